#pragma once

#include "timesignal/tick_source.h"

#include <functional>
#include <limits>
#include <utility>

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

/// The kernel's clocks and timer on a time line the test moves, following fs/timerfd.c:
/// - timerfd_settime with TFD_TIMER_CANCEL_ON_SET puts the timer on the kernel's cancel list,
///   and it stays there after it fires: a set of the wall clock cancels it whether it is armed
///   or has fired and not been armed again (timerfd_clock_was_set() walks the list, it does
///   not look at the timer). A read then fails with ECANCELED;
/// - the next timerfd_settime of a cancelled timer arms it all the same, but fails with
///   ECANCELED (timerfd_setup(): `if (timerfd_canceled(ctx)) return -ECANCELED;`), and that
///   takes the cancel, as a read does;
/// - a set that leaves the offset of the wall clock to the monotonic one as the kernel last
///   took it cancels nothing;
/// - a resume from suspend moves the wall clock on by the time slept, not the monotonic one,
///   and cancels as a set does (timerfd_resume()).
/// The timer's descriptor is a real eventfd, readable while the kernel's timer would be.
class FakeKernelClock final : public KernelClock
{
public:
    static constexpr qint64 kSecond = 1'000'000'000;

    explicit FakeKernelClock(qint64 realtimeNs) : m_real(realtimeNs) {}
    ~FakeKernelClock() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    qint64 now(Base base) override { return base == Base::Realtime ? m_real : m_mono; }
    int createTimer() override
    {
        if (refuseCreate)
            return -EMFILE;
        m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_mightCancel = m_armed = false;
        m_ticks = 0;
        m_moffs = offset();
        ++timersCreated;
        return m_fd;
    }
    void closeTimer(int fd) override
    {
        ::close(fd);
        m_fd = -1;
    }
    int armTimer(int, qint64 realtimeNs) override
    {
        if (auto hook = std::exchange(beforeArm, {}))
            hook();
        ++arms;
        if (refuseArm)
            return EINVAL;
        m_mightCancel = true;
        m_ticks = 0;
        m_armed = true;
        m_target = realtimeNs;
        const bool cancelled = takeCancel();
        checkExpiry();
        update();
        return cancelled ? ECANCELED : 0;
    }
    void disarmTimer(int) override
    {
        // Armed without CANCEL_ON_SET: off the cancel list. A cancel not yet taken stays.
        m_mightCancel = m_armed = false;
        m_ticks = 0;
        update();
    }
    TimerRead readTimer(int) override
    {
        ++reads;
        if (takeCancel()) {
            m_ticks = 0;
            update();
            return TimerRead::Cancelled;
        }
        if (m_ticks == 0)
            return TimerRead::Nothing;
        m_ticks = 0;
        update();
        return TimerRead::Expired;
    }
    /// clock_settime on the wall clock.
    void setWallClock(qint64 realtimeNs)
    {
        m_real = realtimeNs;
        if (m_mightCancel && m_moffs != offset()) {
            m_moffs = kCancelled;
            ++m_ticks;
        }
        checkExpiry();
        update();
    }
    /// The computer slept and wakes up.
    void resume(qint64 sleptNs) { setWallClock(m_real + sleptNs); }
    /// Time passes.
    void advance(qint64 ns)
    {
        if (ns <= 0)
            return;
        m_real += ns;
        m_mono += ns;
        checkExpiry();
        update();
    }
    /// Time passes until the armed timer expires, and a little more for the wake-up.
    bool runToExpiry(qint64 wakeLatencyNs = 50'000)
    {
        if (!m_armed)
            return false;
        advance(m_target - m_real + wakeLatencyNs);
        return true;
    }
    bool armed() const { return m_armed; }
    qint64 target() const { return m_target; }

    std::function<void()> beforeArm; // runs once, at the next arming
    int reads = 0;
    int arms = 0;
    int timersCreated = 0;
    bool refuseArm = false;    // timerfd_settime fails with EINVAL
    bool refuseCreate = false; // timerfd_create fails with EMFILE

private:
    static constexpr qint64 kCancelled = std::numeric_limits<qint64>::max();

    qint64 offset() const { return m_real - m_mono; }
    // timerfd_canceled(): a cancel is taken once, and the offset it leaves is the new one.
    bool takeCancel()
    {
        if (!m_mightCancel || m_moffs != kCancelled)
            return false;
        m_moffs = offset();
        return true;
    }
    void checkExpiry()
    {
        if (m_armed && m_real >= m_target) {
            m_armed = false;
            ++m_ticks;
        }
    }
    // The descriptor is readable while the kernel holds ticks for it.
    void update()
    {
        if (m_fd < 0)
            return;
        quint64 count = 0;
        [[maybe_unused]] const auto n = ::read(m_fd, &count, sizeof count);
        if (m_ticks > 0) {
            const quint64 one = 1;
            [[maybe_unused]] const auto w = ::write(m_fd, &one, sizeof one);
        }
    }

    qint64 m_real = 0;
    qint64 m_mono = 1000 * kSecond;
    int m_fd = -1;
    bool m_mightCancel = false; // on the kernel's cancel list
    bool m_armed = false;       // the hrtimer runs
    quint64 m_ticks = 0;
    qint64 m_moffs = 0; // the offset the kernel last took; kCancelled after a set
    qint64 m_target = 0;
};
