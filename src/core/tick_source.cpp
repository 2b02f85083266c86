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

namespace {

constexpr qint64 kNsPerSecond = 1'000'000'000;

qint64 floorSecond(qint64 ns)
{
    return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

#ifdef Q_OS_LINUX
timespec toTimespec(qint64 ns)
{
    const qint64 s = floorSecond(ns);
    return {time_t(s), long(ns - s * kNsPerSecond)};
}

clockid_t clockOf(KernelClock::Base base)
{
    return base == KernelClock::Base::Realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC;
}

class LinuxKernelClock final : public KernelClock
{
public:
    qint64 now(Base base) override
    {
        timespec ts{};
        clock_gettime(clockOf(base), &ts);
        return qint64(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
    }
    int createTimer() override
    {
        return timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    }
    void closeTimer(int fd) override { ::close(fd); }
    bool armTimer(int fd, qint64 realtimeNs) override
    {
        itimerspec at{};
        at.it_value = toTimespec(realtimeNs);
        return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr) == 0;
    }
    void disarmTimer(int fd) override
    {
        // A timer left armed only wakes a disabled notifier: nothing to do if this fails.
        const itimerspec off{};
        (void)timerfd_settime(fd, 0, &off, nullptr);
    }
    TimerRead readTimer(int fd) override
    {
        quint64 expirations = 0;
        if (::read(fd, &expirations, sizeof expirations) > 0)
            return TimerRead::Expired;
        return errno == ECANCELED ? TimerRead::Cancelled : TimerRead::Nothing;
    }
    void sleepUntil(Base base, qint64 ns) override
    {
        const timespec at = toTimespec(ns);
        while (clock_nanosleep(clockOf(base), TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
};
#else
class PortableKernelClock final : public KernelClock
{
public:
    qint64 now(Base) override { return QDateTime::currentMSecsSinceEpoch() * 1'000'000; }
    int createTimer() override { return -1; }
    void closeTimer(int) override {}
    bool armTimer(int, qint64) override { return false; }
    void disarmTimer(int) override {}
    TimerRead readTimer(int) override { return TimerRead::Nothing; }
    void sleepUntil(Base, qint64) override {}
};
#endif

} // namespace

KernelClock &systemKernelClock()
{
#ifdef Q_OS_LINUX
    static LinuxKernelClock kernel;
#else
    static PortableKernelClock kernel;
#endif
    return kernel;
}

TickSource::TickSource(KernelClock &kernel, QObject *parent) : QObject(parent), m_kernel(kernel)
{
#ifdef Q_OS_LINUX
    // The default 50 us slack would be added to every wake-up of this thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
    m_fd = m_kernel.createTimer();
    if (m_fd < 0) {
        useFallbackTimer();
        return;
    }
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &TickSource::onKernelTimer);
}

// The kernel timer is given up for good: a timer the kernel would not arm never fires, and
// the ticks would stop without a word.
void TickSource::useFallbackTimer()
{
    if (m_notifier) {
        // Not deleted here: this may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        m_kernel.closeTimer(m_fd);
        m_fd = -1;
    }
    m_fallback = new QTimer(this);
    m_fallback->setTimerType(Qt::PreciseTimer);
    m_fallback->setSingleShot(true);
    connect(m_fallback, &QTimer::timeout, this, &TickSource::onFallbackTimer);
}

TickSource::~TickSource()
{
    delete m_notifier; // before the descriptor it watches
    if (m_fd >= 0)
        m_kernel.closeTimer(m_fd);
}

void TickSource::start()
{
    m_active = true;
    if (m_notifier)
        m_notifier->setEnabled(true);
    // The first tick comes as soon as events flow, not at the next change of second.
    m_firePending = false;
    QTimer::singleShot(0, this, &TickSource::fire);
}

void TickSource::stop()
{
    m_active = false;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_kernel.disarmTimer(m_fd);
    }
    if (m_fallback)
        m_fallback->stop();
}

qint64 TickSource::wallSecond()
{
    return floorSecond(m_kernel.now(KernelClock::Base::Realtime));
}

void TickSource::fire()
{
    m_firePending = false;
    if (!m_active)
        return;
    m_tickedSecond = wallSecond();
    Q_EMIT tick();
    if (m_active)
        arm();
}

// A tick asked for from arm() is dropped when the kernel timer's tick came first: both see the
// same new second, and a second ticks once.
void TickSource::firePending()
{
    if (m_firePending)
        fire();
}

void TickSource::arm()
{
    if (m_fd < 0) {
        const int untilNext = 1000 - int(QDateTime::currentMSecsSinceEpoch() % 1000);
        // Aim short of the boundary, then take a short shot onto it.
        m_fallback->start(untilNext > 30 ? untilNext - 10 : untilNext);
        return;
    }
    const qint64 before = wallSecond();
    m_boundary = before + 1;
    if (!m_kernel.armTimer(m_fd, m_boundary * kNsPerSecond - kLeadNs)) {
        useFallbackTimer();
        arm();
        return;
    }
    // The kernel cancels only timers armed before a set: one that came between the reading
    // and the arming leaves the timer aimed at the old time line. A tick that ran into the
    // next second has missed that second's boundary.
    const qint64 after = wallSecond();
    if ((after != before || after != m_tickedSecond) && !m_firePending) {
        m_firePending = true;
        QTimer::singleShot(0, this, &TickSource::firePending);
    }
}

void TickSource::onKernelTimer()
{
    const KernelClock::TimerRead read = m_kernel.readTimer(m_fd);
    if (read == KernelClock::TimerRead::Nothing || !m_active)
        return;
    if (read == KernelClock::TimerRead::Expired) {
        Q_EMIT aboutToTick();
        sleepToBoundary();
    }
    // Cancelled: the wall clock was set, and the tick must follow it now.
    fire();
}

// Sleeps out the rest of the way to the boundary on the monotonic clock, which a set of the
// wall clock does not stretch; then the wall clock is asked again.
void TickSource::sleepToBoundary()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 left = m_boundary * kNsPerSecond - m_kernel.now(KernelClock::Base::Realtime);
        // Past it, or so far off that the clock was set back: tick now, the tick reads it.
        if (left <= 0 || left > 2 * kLeadNs)
            return;
        m_kernel.sleepUntil(KernelClock::Base::Monotonic,
                            m_kernel.now(KernelClock::Base::Monotonic) + left);
    }
}

void TickSource::onFallbackTimer()
{
    if (!m_active)
        return;
    // The shot short of the second: time to get the coming second ready.
    if (1000 - QDateTime::currentMSecsSinceEpoch() % 1000 <= 30)
        Q_EMIT aboutToTick();
    m_tickedSecond = wallSecond();
    arm();
    Q_EMIT tick();
}
