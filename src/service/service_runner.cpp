#include "service_runner.h"

#include "process/event_log.h"
#include "service_config.h"
#include "service_messages.h"
#include "service_notifier.h"
#include "timesignal/time_signal_engine.h"

#include <QCoreApplication>

ServiceRunner::ServiceRunner(const ServiceSetup &setup, QObject *parent)
    : QObject(parent), m_log(setup.log), m_devices(setup.devices), m_version(setup.version),
      m_signal(std::make_unique<TimeSignalEngine>(
          // Nobody chooses a port here: its texts say what the service does instead.
          TimeSignalSetup{.clock = setup.clock,
                          .devices = setup.devices,
                          .locale = QLocale::system(),
                          .audience = PortAudience::Service})),
      m_monitor(new LinkMonitor(m_signal.get(), {setup.clock, setup.log, setup.clockSync}, this)),
      m_notifier(new ServiceNotifier(this)), m_realTime(setup.realTime)
{
    connect(m_signal.get(), &TimeSignalEngine::realTimeRequested, this, &ServiceRunner::onRealTime);
    connect(m_signal.get(), &TimeSignalEngine::portEvent, this, &ServiceRunner::onPortEvent);
    connect(m_monitor, &LinkMonitor::statusChanged, this, &ServiceRunner::onStatusChanged);
    // After the monitor's own connection: its line on the clock comes before what follows.
    connect(m_monitor->clockSyncWatch(), &ClockSyncWatch::changed, this,
            &ServiceRunner::onClockSync);
    // The keep-alive follows the tick itself: a sender stuck in a write stops it, and the
    // service manager restarts the service.
    // Its status takes the last frame's time at each look, not at every frame: a service at
    // the rate Second is not woken every second.
    m_signal->reportEveryFrame(false);
    m_notifier->watchProgress([this] {
        m_monitor->refresh();
        return m_signal->ticksRun();
    });
}

ServiceRunner::~ServiceRunner() = default;

bool ServiceRunner::start(const SettingsStore &store)
{
    // Only a missing file means the first-start choices.
    if (const Outcome problem = store.problem()) {
        m_log.write(problem->description + QLatin1Char(' ') + ServiceMessage::unusableSettings(),
                    EventLog::Level::Error);
        return false;
    }
    const StoredChoices choices = readStoredChoices(store);
    for (const Failure &failure : choices.failures())
        m_log.write(failure.description, EventLog::Level::Warning);
    if (const QString why = ServiceMessage::nothingToSend(choices); !why.isEmpty()) {
        m_log.write(why, EventLog::Level::Error);
        return false;
    }
    return begin(Port::com(choices.port), choices.schedule);
}

bool ServiceRunner::start(const ServiceConfig &config)
{
    m_holdUnsynchronised = config.holdUnsynchronised;
    m_monitor->sayFramesHeldWhenUnsynchronised(m_holdUnsynchronised);
    return begin(config.port, config.schedule);
}

bool ServiceRunner::begin(const Port &port, const ScheduleSelection &schedule)
{
    m_log.write(ServiceMessage::started(m_version, port, m_devices(port), schedule));
    m_log.write(ServiceMessage::deviceText(port, m_devices(port)));
    if (m_holdUnsynchronised)
        m_log.write(ServiceMessage::holdingRule());
    m_schedule = schedule;
    m_monitor->start();
    TimeSignalEngine *engine = m_signal.get();
    engine->setSchedule(scheduleNow());
    const PortChoice choice = engine->choosePort(port);
    // The port's own lines come through the event loop: out before any other.
    QCoreApplication::sendPostedEvents(engine, QEvent::MetaCall);
    // A missing device is awaited; a port another program holds is not tried again in a loop.
    if (choice.open && choice.open->number != CommError::kDeviceNotFound) {
        m_log.write(ServiceMessage::portRefused(), EventLog::Level::Error);
        return false;
    }
    m_port = port;
    if (m_realTime)
        engine->requestRealTime();
    engine->start();
    // Open, or awaited: either way the service does its job from now on.
    m_notifier->ready();
    onStatusChanged();
    return true;
}

void ServiceRunner::onRealTime(bool granted, const QString &why)
{
    if (granted)
        m_log.write(ServiceMessage::realTimeGranted());
    else
        m_log.write(ServiceMessage::realTimeRefused(why), EventLog::Level::Warning);
}

ScheduleSelection ServiceRunner::scheduleNow() const
{
    return holdsFrames() ? ScheduleSelection{} : m_schedule;
}

// A clock whose state cannot be read is not known to be right: held too.
bool ServiceRunner::holdsFrames() const
{
    return m_holdUnsynchronised && m_monitor->clockSyncWatch()->state() != ClockSync::Synchronised;
}

// The monitor's line on the change has said what follows from it.
void ServiceRunner::onClockSync()
{
    if (m_signal)
        m_signal->setSchedule(scheduleNow());
}

void ServiceRunner::onStatusChanged()
{
    if (m_signal && m_port.isValid())
        m_notifier->setStatus(ServiceMessage::statusLine(m_monitor->status(), holdsFrames()));
}

// A device that came back held by another program, or refused: the link no longer waits, and
// a service that stayed up without sending would look healthy to its service manager.
void ServiceRunner::onPortEvent(const PortEvent &event)
{
    // A refusal at start is begin()'s to say, once.
    if (event.kind != PortEvent::Kind::Failed || !m_signal || !m_port.isValid())
        return;
    if (m_signal->portIsOpen() || m_signal->portIsWaiting())
        return;
    m_log.write(ServiceMessage::portRefused(), EventLog::Level::Error);
    Q_EMIT cannotSend();
}

void ServiceRunner::stop(int signalNumber)
{
    // A second signal while the first is handled has nothing left to stop.
    if (!m_signal)
        return;
    m_notifier->stopping();
    const bool wasOpen = m_signal->portIsOpen();
    m_monitor->stop();
    m_signal.reset(); // the sender's thread ends first, then the port is released
    m_log.write(ServiceMessage::stopping(signalNumber, wasOpen ? m_port : Port()));
}
