#include "clock.h"

#include <ctime>

qint64 SystemClock::msecsSinceEpoch() const
{
    // time() and the coarse clocks may lag the second by up to a tick of the scheduler.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
