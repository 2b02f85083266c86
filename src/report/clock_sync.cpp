#include "clock_sync.h"

#include <QTimer>

#include <sys/timex.h>

ClockSync kernelClockSync()
{
    // modes 0 only reads, so any user may ask; about a microsecond. A unit's system-call
    // filter can still refuse it: that is no answer, and must not pass for "synchronised".
    timex state{};
    const int clockState = adjtimex(&state);
    if (clockState == -1)
        return ClockSync::Unknown;
    const bool synchronised = clockState != TIME_ERROR && !(state.status & STA_UNSYNC);
    return synchronised ? ClockSync::Synchronised : ClockSync::Unsynchronised;
}

ClockSyncWatch::ClockSyncWatch(Probe probe, QObject *parent)
    : QObject(parent), m_probe(std::move(probe)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &ClockSyncWatch::check);
}

void ClockSyncWatch::start(int intervalMs)
{
    check();
    // Seconds do not matter here: let the event loop fold this wake-up into others. A very
    // coarse timer rounds to whole seconds, which would make a shorter interval none at all.
    m_timer->setTimerType(intervalMs >= 1000 ? Qt::VeryCoarseTimer : Qt::CoarseTimer);
    m_timer->start(intervalMs);
}

void ClockSyncWatch::stop()
{
    m_timer->stop();
}

void ClockSyncWatch::check()
{
    const ClockSync state = m_probe();
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT changed(state);
}
