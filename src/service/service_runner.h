#pragma once

#include "report/clock_sync.h"
#include "report/link_monitor.h"
#include "serial/device_map.h"
#include "settings/stored_choices.h"
#include "timesignal/clock.h"

#include <QObject>

#include <memory>

class EventLog;
class ServiceNotifier;
class TimeSignalEngine;
struct ServiceConfig;

/// What the service needs from outside; tests pass their own.
struct ServiceSetup
{
    const Clock &clock;
    const EventLog &log;
    DeviceResolver devices = systemDevice;
    ClockSyncWatch::Probe clockSync = kernelClockSync;
    QString version = QStringLiteral(RUDUZUDE_VERSION);
    bool realTime = false; // the administrator asked for real-time priority for the sender
};

/// The background service: the stored choices handed to the same time signal the window
/// runs, with every event as a log line. Never writes the settings.
class ServiceRunner : public QObject
{
    Q_OBJECT
public:
    explicit ServiceRunner(const ServiceSetup &setup, QObject *parent = nullptr);
    ~ServiceRunner() override;

    /// Reads the stored choices, logs what is wrong with them, opens the port and starts
    /// sending. False, with a log line, when nothing can be sent: the settings file cannot
    /// be used, the choices name no schedule, or the port is held by another program or
    /// refused to this user.
    bool start(const SettingsStore &store);
    /// The same with the choices of an administrator's config file, already checked.
    bool start(const ServiceConfig &config);
    /// Stops sending and releases the port; signalNumber names the cause in the log.
    void stop(int signalNumber);

    const LinkStatus &status() const { return m_monitor->status(); }

Q_SIGNALS:
    /// The port will not open and is no longer awaited: nothing more can be sent.
    void cannotSend();

private:
    bool begin(const Port &port, const ScheduleSelection &schedule);
    void onPortEvent(const PortEvent &event);
    void onRealTime(bool granted, const QString &why);
    void onStatusChanged();
    void onClockSync();
    bool holdsFrames() const;
    /// The schedule the engine follows now: none while frames are held.
    ScheduleSelection scheduleNow() const;

    const EventLog &m_log;
    DeviceResolver m_devices;
    QString m_version;
    std::unique_ptr<TimeSignalEngine> m_signal;
    LinkMonitor *m_monitor;
    ServiceNotifier *m_notifier;
    Port m_port; // none until begin() has opened or awaits it
    ScheduleSelection m_schedule;
    bool m_realTime = false;
    bool m_holdUnsynchronised = false;
};
