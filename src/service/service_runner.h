#pragma once

#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/status_text.h"
#include "core/time_signal.h"
#include "serial/device_map.h"
#include "settings/stored_choices.h"

#include <QObject>

class EventLog;
class PortKeeper;
class TickSource;

/// What the service needs from outside; tests pass their own.
struct ServiceSetup
{
    const Clock &clock;
    const EventLog &log;
    DeviceResolver devices = systemDevice;
    ClockSyncWatch::Probe clockSync = kernelClockSynchronised;
    QString version = QStringLiteral(RUDUZUDE_VERSION);
};

/// The background service: the stored choices, the time signal and the port, with every
/// event as a log line. Never writes the settings.
class ServiceRunner : public QObject
{
    Q_OBJECT
public:
    explicit ServiceRunner(const ServiceSetup &setup, QObject *parent = nullptr);
    ~ServiceRunner() override;

    /// Reads the stored choices, logs what is wrong with them, opens the port and starts
    /// sending. False, with a log line, when the choices can never send a frame.
    bool start(const SettingsStore &store);
    /// Stops sending and releases the port; signalNumber names the cause in the log.
    void stop(int signalNumber);

    const LinkStatus &status() const { return m_status; }

private:
    // The time signal: tick, schedule decision and write. Only these two drive it.
    void startSending();
    void onTick();

    // What the time signal, the port and the clock report.
    void onFrameWritten();
    void onFrameFailed();
    void onOpened();
    void onBack();
    void onGone();
    void onOpenFailed(const Failure &failure, bool waitForDevice);
    void onClockSync(bool synchronised);

    const Clock &m_clock;
    const EventLog &m_log;
    DeviceResolver m_devices;
    QString m_version;
    StoredChoices m_choices;
    LinkStatus m_status;
    bool m_firstFrameSaid = false;
    bool m_writeFailureSaid = false;

    PortKeeper *m_port;
    TickSource *m_tick;
    ClockSyncWatch *m_clockSync;
    TimeSignal m_signal;
};
