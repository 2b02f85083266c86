#include "clock_sync.h"

#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/timex.h>
#endif

bool kernelClockSynchronised()
{
#ifdef Q_OS_LINUX
    // modes 0 only reads, so any user may ask; about a microsecond.
    timex state{};
    const int clockState = adjtimex(&state);
    if (clockState == -1)
        return true; // cannot tell: say nothing rather than cry wolf
    return clockState != TIME_ERROR && !(state.status & STA_UNSYNC);
#else
    return true;
#endif
}

ClockSyncWatch::ClockSyncWatch(Probe probe, QObject *parent)
    : QObject(parent), m_probe(std::move(probe)), m_timer(new QTimer(this))
{
    // Seconds do not matter here; let the event loop fold this wake-up into others.
    m_timer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &ClockSyncWatch::check);
}

void ClockSyncWatch::start(int intervalMs)
{
    check();
    m_timer->start(intervalMs);
}

void ClockSyncWatch::stop()
{
    m_timer->stop();
}

void ClockSyncWatch::check()
{
    const bool synchronised = m_probe();
    if (synchronised == m_synchronised)
        return;
    m_synchronised = synchronised;
    Q_EMIT changed(synchronised);
}
