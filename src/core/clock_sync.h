#pragma once

#include <QObject>

#include <functional>

class QTimer;

/// Whether the kernel keeps the system clock synchronised (NTP or similar); false when it
/// reports the clock as unsynchronised. True where the platform cannot tell.
bool kernelClockSynchronised();

/// Watches whether the system clock is synchronised and says so once per change, and once at
/// start when it is not. The probe stands in for the kernel in tests.
class ClockSyncWatch : public QObject
{
    Q_OBJECT
public:
    using Probe = std::function<bool()>;

    explicit ClockSyncWatch(Probe probe = kernelClockSynchronised, QObject *parent = nullptr);

    /// Checks now, then every intervalMs.
    void start(int intervalMs = kDefaultIntervalMs);
    void stop();
    /// Asks the probe once; emits changed() when the answer differs from the last one.
    void check();
    bool isSynchronised() const { return m_synchronised; }

    static constexpr int kDefaultIntervalMs = 10'000;

Q_SIGNALS:
    void changed(bool synchronised);

private:
    Probe m_probe;
    QTimer *m_timer = nullptr;
    bool m_synchronised = true; // until told otherwise: a synchronised clock is not news
};
