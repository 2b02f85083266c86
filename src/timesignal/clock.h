#pragma once

#include <QDateTime>

/// Where the program reads the local wall-clock time; tests put a fake one in its place.
/// The time signal reads it on its own thread.
class Clock
{
public:
    virtual ~Clock() = default;
    /// Milliseconds since the epoch: a cheap reading, taken at each change of second.
    virtual qint64 msecsSinceEpoch() const = 0;
    /// The local date-time of that instant, as this clock's time zone shows it.
    virtual QDateTime localTime(qint64 msecsSinceEpoch) const = 0;
    QDateTime now() const { return localTime(msecsSinceEpoch()); }
};

class SystemClock final : public Clock
{
public:
    qint64 msecsSinceEpoch() const override;
    QDateTime localTime(qint64 msecsSinceEpoch) const override
    {
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    }
};
