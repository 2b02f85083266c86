#pragma once

#include "timesignal/clock.h"

#include <mutex>

/// A clock the test sets by hand; safe to set while the time signal's thread reads it.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2003, 11, 28), QTime(17, 42, 9)))
        : m_now(std::move(start))
    {
    }
    qint64 msecsSinceEpoch() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now.toMSecsSinceEpoch();
    }
    // In the zone the set time carries, so a test can run in any zone.
    QDateTime localTime(qint64 msecsSinceEpoch) const override
    {
        std::lock_guard lock(m_mutex);
        ++m_conversions;
        return m_now.addMSecs(msecsSinceEpoch - m_now.toMSecsSinceEpoch());
    }
    void set(const QDateTime &now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    void advance(qint64 ms)
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addMSecs(ms);
    }
    /// How many times a date-time was worked out from a reading.
    int conversions() const
    {
        std::lock_guard lock(m_mutex);
        return m_conversions;
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    mutable int m_conversions = 0;
};
