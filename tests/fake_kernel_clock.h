#pragma once

#include "core/tick_source.h"

#include <functional>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

/// The kernel's clocks and timer as the kernel documents them, on a time line the test moves:
/// - a set of the wall clock cancels a CANCEL_ON_SET timer armed before it (read gives
///   ECANCELED), not one armed after it;
/// - a sleep to a wall-clock time follows a set made meanwhile, a monotonic sleep does not;
/// - a resume from suspend moves the wall clock on by the time slept, not the monotonic one,
///   and cancels CANCEL_ON_SET timers as a set does.
/// The timer's descriptor is a real eventfd, so the event loop sees it like a timerfd.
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
        m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return m_fd;
    }
    void closeTimer(int fd) override
    {
        ::close(fd);
        m_fd = -1;
    }
    bool armTimer(int, qint64 realtimeNs) override
    {
        if (auto hook = std::exchange(beforeArm, {}))
            hook();
        if (refuseArm)
            return false;
        m_armed = true;
        m_target = realtimeNs;
        m_offsetAtArm = m_real - m_mono;
        m_expired = m_cancelled = false;
        drain();
        checkExpiry();
        return true;
    }
    void disarmTimer(int) override
    {
        m_armed = m_expired = m_cancelled = false;
        drain();
    }
    TimerRead readTimer(int) override
    {
        drain();
        if (m_cancelled) {
            m_cancelled = false;
            m_offsetAtArm = m_real - m_mono;
            return TimerRead::Cancelled;
        }
        if (m_expired) {
            m_expired = m_armed = false;
            return TimerRead::Expired;
        }
        return TimerRead::Nothing;
    }
    void sleepUntil(Base base, qint64 ns) override
    {
        ++sleeps;
        if (auto hook = std::exchange(duringSleep, {}))
            hook();
        advance(ns - now(base));
    }

    /// clock_settime on the wall clock.
    void setWallClock(qint64 realtimeNs)
    {
        m_real = realtimeNs;
        if (m_armed && m_offsetAtArm != m_real - m_mono) {
            m_cancelled = true;
            signal();
        }
        checkExpiry();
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
    }
    /// Time passes until the armed timer expires, and a little more for the wake-up.
    bool runToExpiry(qint64 wakeLatencyNs = 50'000)
    {
        if (!m_armed || m_expired)
            return false;
        advance(m_target - m_real + wakeLatencyNs);
        return true;
    }
    bool armed() const { return m_armed && !m_expired; }
    qint64 target() const { return m_target; }

    std::function<void()> beforeArm;   // runs once, at the next arming
    std::function<void()> duringSleep; // runs once, as the next sleep begins
    int sleeps = 0;
    bool refuseArm = false; // timerfd_settime fails

private:
    void checkExpiry()
    {
        if (m_armed && !m_expired && m_real >= m_target) {
            m_expired = true;
            signal();
        }
    }
    void signal()
    {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(m_fd, &one, sizeof one);
    }
    void drain()
    {
        quint64 count = 0;
        [[maybe_unused]] const auto n = ::read(m_fd, &count, sizeof count);
    }

    qint64 m_real = 0;
    qint64 m_mono = 1000 * kSecond;
    int m_fd = -1;
    bool m_armed = false;
    bool m_expired = false;
    bool m_cancelled = false;
    qint64 m_target = 0;
    qint64 m_offsetAtArm = 0;
};
