#include "service_runner.h"

#include "core/event_log.h"
#include "core/time_signal_engine.h"
#include "service_messages.h"

#include <QCoreApplication>

ServiceRunner::ServiceRunner(const ServiceSetup &setup, QObject *parent)
    : QObject(parent), m_log(setup.log), m_devices(setup.devices), m_version(setup.version),
      m_signal(std::make_unique<TimeSignalThread>(
          TimeSignalSetup{setup.clock, setup.devices, QLocale::system()})),
      m_monitor(
          new LinkMonitor(m_signal->engine(), {setup.clock, setup.log, setup.clockSync}, this))
{
    connect(m_signal->engine(), &TimeSignalEngine::portEvent, this, &ServiceRunner::onPortEvent);
}

ServiceRunner::~ServiceRunner() = default;

bool ServiceRunner::start(const SettingsStore &store)
{
    // Only a missing file means the first-start choices.
    if (const Outcome problem = store.problem()) {
        m_log.write(problem->description + QLatin1Char(' ') + ServiceMessage::unusableSettings());
        return false;
    }
    const StoredChoices choices = readStoredChoices(store);
    for (const Failure &failure : choices.failures)
        m_log.write(failure.description);
    if (const QString why = ServiceMessage::nothingToSend(choices); !why.isEmpty()) {
        m_log.write(why);
        return false;
    }
    m_log.write(ServiceMessage::started(m_version, choices.port, m_devices(choices.port),
                                        choices.schedule));
    m_monitor->start();
    TimeSignalEngine *engine = m_signal->engine();
    engine->setSchedule(choices.schedule);
    const PortChoice choice = engine->choosePort(choices.port);
    // The port's own lines come queued from the time signal's thread: out before any other.
    QCoreApplication::sendPostedEvents(m_monitor);
    // A missing device is awaited; a port another program holds is not tried again in a loop.
    if (choice.open && choice.open->number != CommError::kDeviceNotFound) {
        m_log.write(ServiceMessage::portRefused());
        return false;
    }
    m_port = choices.port;
    engine->start();
    return true;
}

// A device that came back held by another program, or refused: the link no longer waits, and
// a service that stayed up without sending would look healthy to its service manager.
void ServiceRunner::onPortEvent(const PortEvent &event)
{
    if (event.kind != PortEvent::Kind::Failed || !m_signal)
        return;
    TimeSignalEngine *engine = m_signal->engine();
    if (engine->portIsOpen() || engine->portIsWaiting())
        return;
    m_log.write(ServiceMessage::portRefused());
    Q_EMIT cannotSend();
}

void ServiceRunner::stop(int signalNumber)
{
    // A second signal while the first is handled has nothing left to stop.
    if (!m_signal)
        return;
    const bool wasOpen = m_signal->engine()->portIsOpen();
    m_monitor->stop();
    m_signal.reset(); // stops the tick and releases the port on its own thread
    m_log.write(ServiceMessage::stopping(signalNumber, wasOpen ? m_port : 0));
}
