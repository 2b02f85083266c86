#include "tick_source.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

TickSource::TickSource(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    // The default 50 us slack would be added to every wake-up of this thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    m_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        m_notifier->setEnabled(false);
        connect(m_notifier, &QSocketNotifier::activated, this, &TickSource::onKernelTimer);
        return;
    }
#endif
    m_fallback = new QTimer(this);
    m_fallback->setTimerType(Qt::PreciseTimer);
    m_fallback->setSingleShot(true);
    connect(m_fallback, &QTimer::timeout, this, &TickSource::onFallbackTimer);
}

TickSource::~TickSource()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void TickSource::start()
{
    m_active = true;
    if (m_notifier)
        m_notifier->setEnabled(true);
    arm();
}

void TickSource::stop()
{
    m_active = false;
    if (m_notifier) {
        m_notifier->setEnabled(false);
#ifdef Q_OS_LINUX
        const itimerspec off{};
        timerfd_settime(m_fd, 0, &off, nullptr);
#endif
    }
    if (m_fallback)
        m_fallback->stop();
}

void TickSource::arm()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        itimerspec next{};
        next.it_value.tv_sec = now.tv_sec + 1;
        // CANCEL_ON_SET: a step of the wall clock ends the wait at once.
        timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &next, nullptr);
        return;
    }
#endif
    const int untilNext = 1000 - int(QDateTime::currentMSecsSinceEpoch() % 1000);
    // Aim short of the boundary, then take a short shot onto it.
    m_fallback->start(untilNext > 30 ? untilNext - 10 : untilNext);
}

void TickSource::onKernelTimer()
{
#ifdef Q_OS_LINUX
    quint64 expirations = 0;
    // Fails with ECANCELED when the clock was set: that is a reason to tick too.
    [[maybe_unused]] const ssize_t got = ::read(m_fd, &expirations, sizeof expirations);
#endif
    if (!m_active)
        return;
    arm();
    Q_EMIT tick();
}

void TickSource::onFallbackTimer()
{
    if (!m_active)
        return;
    arm();
    Q_EMIT tick();
}
