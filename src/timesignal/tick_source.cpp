#include "tick_source.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qint64 kNsPerSecond = 1'000'000'000;

qint64 floorSecond(qint64 ns)
{
    return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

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
        const int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void closeTimer(int fd) override { ::close(fd); }
    int armTimer(int fd, qint64 realtimeNs) override
    {
        itimerspec at{};
        at.it_value = toTimespec(realtimeNs);
        return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr) == 0
                   ? 0
                   : errno;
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
};

} // namespace

KernelClock &systemKernelClock()
{
    static LinuxKernelClock kernel;
    return kernel;
}

TickSource::TickSource(KernelClock &kernel, QObject *parent) : QObject(parent), m_kernel(kernel)
{
    // The default 50 us slack would be added to every wake-up of the portable timer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    m_fallback = new QTimer(this);
    m_fallback->setTimerType(Qt::PreciseTimer);
    m_fallback->setSingleShot(true);
    connect(m_fallback, &QTimer::timeout, this, &TickSource::fire);
    m_offset = wallOffset();
    const int fd = m_kernel.createTimer();
    if (fd >= 0)
        useKernelTimer(fd);
    else
        fallBack(-fd);
}

TickSource::~TickSource()
{
    delete m_notifier; // before the descriptor it watches
    if (m_fd >= 0)
        m_kernel.closeTimer(m_fd);
}

void TickSource::useKernelTimer(int fd)
{
    m_fd = fd;
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    m_notifier->setEnabled(m_active);
    connect(m_notifier, &QSocketNotifier::activated, this, &TickSource::onKernelTimer);
}

// A timer the kernel would not arm never fires: the ticks go on with the portable timer rather
// than stop without a word.
void TickSource::fallBack(int error)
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
    m_fallbackTicks = 0;
    // Said once for each time it is given up; a system without the timer has nothing to say.
    if (!m_refusalSaid && error != ENOSYS)
        m_unsaidRefusal = error;
    sayFallBack();
}

void TickSource::sayFallBack()
{
    if (!m_active || m_unsaidRefusal == 0)
        return;
    Q_EMIT kernelTimerChanged(false, std::exchange(m_unsaidRefusal, 0));
    m_refusalSaid = true;
}

void TickSource::start()
{
    m_active = true;
    if (m_notifier)
        m_notifier->setEnabled(true);
    sayFallBack();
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
    m_fallback->stop();
}

qint64 TickSource::wallSecond()
{
    return floorSecond(m_kernel.now(KernelClock::Base::Realtime));
}

qint64 TickSource::wallOffset()
{
    return m_kernel.now(KernelClock::Base::Realtime) - m_kernel.now(KernelClock::Base::Monotonic);
}

void TickSource::fire()
{
    m_firePending = false;
    if (!m_active)
        return;
    // Taken at every tick, so that the clock's slewing between sets does not add up to a step.
    const qint64 offset = wallOffset();
    if (std::exchange(m_setPending, false))
        Q_EMIT clockSet(offset - m_offset);
    m_offset = offset;
    m_tickedSecond = wallSecond();
    Q_EMIT tick();
    if (m_active)
        arm();
}

// A tick asked for here is dropped when the kernel timer's tick came first: both see the
// same new second, and a second ticks once.
void TickSource::askTick(bool clockWasSet)
{
    m_setPending = m_setPending || clockWasSet;
    if (!m_firePending) {
        m_firePending = true;
        QTimer::singleShot(0, this, &TickSource::firePending);
    }
}

void TickSource::firePending()
{
    if (m_firePending)
        fire();
}

void TickSource::arm()
{
    if (m_fd < 0 && !retryKernelTimer()) {
        armFallback();
        return;
    }
    const qint64 before = wallSecond();
    const int error = m_kernel.armTimer(m_fd, (before + 1) * kNsPerSecond);
    if (error == ECANCELED) {
        // The wall clock was set since the timer last fired: the kernel keeps a fired timer on
        // its cancel list, and tells of the set at the next arming. Read, in case it still
        // holds the cancel, then follow the set like any other.
        (void)m_kernel.readTimer(m_fd);
        askTick(true);
        return;
    }
    if (error != 0) {
        fallBack(error);
        armFallback();
        return;
    }
    if (m_refusalSaid) {
        m_refusalSaid = false;
        Q_EMIT kernelTimerChanged(true, 0);
    }
    // The kernel cancels only timers it knows to be armed for a set: one that came between
    // the reading and the first arming leaves the timer aimed at the old time line. A tick
    // that ran into the next second has missed that second's boundary.
    const qint64 after = wallSecond();
    if (after != before || after != m_tickedSecond)
        askTick(false);
}

// A refusal may pass (descriptors run out, say): the kernel timer is tried again now and then.
bool TickSource::retryKernelTimer()
{
    if (++m_fallbackTicks < kRetrySeconds)
        return false;
    m_fallbackTicks = 0;
    const int fd = m_kernel.createTimer();
    if (fd < 0)
        return false;
    useKernelTimer(fd);
    m_fallback->stop();
    return true;
}

// Aimed at the second itself: a wake-up short of it (a set of the clock, a timer that came
// early) ticks in the same second, which the tick passes over, and aims again.
void TickSource::armFallback()
{
    const qint64 now = m_kernel.now(KernelClock::Base::Realtime);
    const qint64 untilNextNs = (floorSecond(now) + 1) * kNsPerSecond - now;
    m_fallback->start(int((untilNextNs + 999'999) / 1'000'000));
}

void TickSource::onKernelTimer()
{
    const KernelClock::TimerRead read = m_kernel.readTimer(m_fd);
    if (read == KernelClock::TimerRead::Nothing || !m_active)
        return;
    // Cancelled: the wall clock was set, and the tick must follow it now.
    m_setPending = m_setPending || read == KernelClock::TimerRead::Cancelled;
    fire();
}
