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
    delete m_notifier; // before the descriptor it watches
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
    // The first tick comes as soon as events flow, not at the next change of second.
    QTimer::singleShot(0, this, [this] {
        if (m_active)
            Q_EMIT tick();
    });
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
        m_boundary = qint64(now.tv_sec) + 1;
        // Wake a little early: the event loop takes a while to hand the wake-up over, and the
        // rest of the way is slept on the kernel's own clock (see onKernelTimer).
        itimerspec next{};
        next.it_value.tv_sec = now.tv_sec;
        next.it_value.tv_nsec = 1'000'000'000L - kKernelLeadNs;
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
    const ssize_t got = ::read(m_fd, &expirations, sizeof expirations);
    if (got < 0 && errno == EAGAIN)
        return; // nothing expired
    if (!m_active)
        return;
    // ECANCELED: the wall clock was set, and the tick must follow it now.
    if (got > 0)
        sleepToBoundary();
#else
    if (!m_active)
        return;
#endif
    // The tick first: arming the next second can wait until the frame is out.
    Q_EMIT tick();
    if (m_active)
        arm();
}

// The timer woke us the lead short of the second: sleep out the rest, never more.
void TickSource::sleepToBoundary()
{
#ifdef Q_OS_LINUX
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 leftNs = (m_boundary - qint64(now.tv_sec)) * 1'000'000'000LL - now.tv_nsec;
    if (leftNs <= 0 || leftNs > 2 * kKernelLeadNs)
        return;
    const timespec boundary{time_t(m_boundary), 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &boundary, nullptr) == EINTR) {
    }
#endif
}

void TickSource::onFallbackTimer()
{
    if (!m_active)
        return;
    arm();
    Q_EMIT tick();
}
