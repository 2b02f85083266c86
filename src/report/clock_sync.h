#pragma once

#include <QObject>

#include <functional>

class QTimer;

/// What the kernel says of the system clock: kept synchronised (NTP or similar), not, or
/// nothing at all (a sandbox's system-call filter can refuse the question).
enum class ClockSync { Synchronised, Unsynchronised, Unknown };
Q_DECLARE_METATYPE(ClockSync)

/// Asks the kernel; Unknown when it will not answer, never taken for Synchronised.
ClockSync kernelClockSync();

/// Watches whether the system clock is synchronised and says so once per change, and once at
/// start when it is not (or cannot be told). The probe stands in for the kernel in tests.
class ClockSyncWatch : public QObject
{
    Q_OBJECT
public:
    using Probe = std::function<ClockSync()>;

    explicit ClockSyncWatch(Probe probe = kernelClockSync, QObject *parent = nullptr);

    /// Checks now, then every intervalMs.
    void start(int intervalMs = kDefaultIntervalMs);
    void stop();
    /// Asks the probe once; emits changed() when the answer differs from the last one.
    void check();
    ClockSync state() const { return m_state; }

    static constexpr int kDefaultIntervalMs = 10'000;

Q_SIGNALS:
    void changed(ClockSync state);

private:
    Probe m_probe;
    QTimer *m_timer = nullptr;
    ClockSync m_state = ClockSync::Synchronised; // until told otherwise: that is not news
};
