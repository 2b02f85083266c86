#include "service_runner.h"

#include "core/event_log.h"
#include "core/tick_source.h"
#include "port_keeper.h"
#include "service_messages.h"

ServiceRunner::ServiceRunner(const ServiceSetup &setup, QObject *parent)
    : QObject(parent), m_clock(setup.clock), m_log(setup.log), m_devices(setup.devices),
      m_version(setup.version), m_port(new PortKeeper(setup.devices, this)),
      m_tick(new TickSource(this)), m_clockSync(new ClockSyncWatch(setup.clockSync, this)),
      m_signal(setup.clock, m_port->port())
{
    connect(m_port, &PortKeeper::opened, this, &ServiceRunner::onOpened);
    connect(m_port, &PortKeeper::back, this, &ServiceRunner::onBack);
    connect(m_port, &PortKeeper::gone, this, &ServiceRunner::onGone);
    connect(m_port, &PortKeeper::failed, this, &ServiceRunner::onOpenFailed);
    connect(m_tick, &TickSource::tick, this, &ServiceRunner::onTick);
    connect(m_clockSync, &ClockSyncWatch::changed, this, &ServiceRunner::onClockSync);
}

ServiceRunner::~ServiceRunner() = default;

bool ServiceRunner::start(const SettingsStore &store)
{
    m_choices = readStoredChoices(store);
    for (const Failure &failure : std::as_const(m_choices.failures))
        m_log.write(failure.description);
    if (const QString why = ServiceMessage::nothingToSend(m_choices); !why.isEmpty()) {
        m_log.write(why);
        return false;
    }
    m_status.port = m_choices.port;
    m_status.device = m_devices(m_choices.port);
    m_log.write(
        ServiceMessage::started(m_version, m_choices.port, m_status.device, m_choices.schedule));
    m_clockSync->start();
    m_port->open(m_choices.port);
    startSending();
    return true;
}

void ServiceRunner::stop(int signalNumber)
{
    // A second signal while the first is handled has nothing left to stop.
    if (!m_tick->isActive())
        return;
    m_tick->stop();
    m_clockSync->stop();
    const bool wasOpen = m_port->port().isOpen();
    m_port->release();
    m_log.write(ServiceMessage::stopping(signalNumber, wasOpen ? m_status.port : 0));
}

void ServiceRunner::startSending()
{
    m_tick->start();
}

void ServiceRunner::onTick()
{
    const TickDecision decision = m_signal.tick(m_choices.schedule);
    // No UPDATE NOW here, so only the schedule sends.
    if (decision.scheduledSend && m_port->port().isOpen()) {
        if (m_signal.writeFrame())
            onFrameWritten();
        else
            onFrameFailed();
    }
    // After the frame: the port's housekeeping must not delay it.
    m_port->poll();
}

void ServiceRunner::onFrameWritten()
{
    m_status.lastFramePort = m_status.port;
    m_status.lastFrame = m_clock.now();
    if (m_writeFailureSaid)
        m_log.write(ServiceMessage::framesAgain(m_status.port, m_status.lastFrame));
    else if (!m_firstFrameSaid)
        m_log.write(ServiceMessage::firstFrame(m_status.port, m_status.lastFrame));
    m_firstFrameSaid = true;
    m_writeFailureSaid = false;
}

void ServiceRunner::onFrameFailed()
{
    if (m_port->checkGone())
        return;
    // A stalled device fails every second; once in the journal is enough.
    if (!m_writeFailureSaid)
        m_log.write(ServiceMessage::frameNotWritten(m_status.port, m_status.device));
    m_writeFailureSaid = true;
}

void ServiceRunner::onOpened()
{
    m_status.device = m_port->device();
    m_status.goneSince = {};
    m_log.write(ServiceMessage::opened(m_status.port, m_status.device));
}

void ServiceRunner::onBack()
{
    m_status.device = m_port->device();
    m_status.goneSince = {};
    m_firstFrameSaid = false;
    m_log.write(ServiceMessage::back(m_status.port, m_status.device));
}

void ServiceRunner::onGone()
{
    m_status.goneSince = m_clock.now();
    m_log.write(ServiceMessage::gone(m_status.port, m_status.device));
}

void ServiceRunner::onOpenFailed(const Failure &failure, bool waitForDevice)
{
    m_log.write(ServiceMessage::openFailed(failure, waitForDevice));
}

void ServiceRunner::onClockSync(bool synchronised)
{
    m_status.clockSynchronised = synchronised;
    m_log.write(clockSyncText(synchronised));
}
