#include "link_monitor.h"

#include "timesignal/time_signal_engine.h"

namespace {

// A refusal needs a person; a gone or awaited device may come back by itself.
EventLog::Level levelOf(PortEvent::Kind kind)
{
    switch (kind) {
    case PortEvent::Kind::Failed:
        return EventLog::Level::Error;
    case PortEvent::Kind::Gone:
    case PortEvent::Kind::Waiting:
    case PortEvent::Kind::Notice:
        return EventLog::Level::Warning;
    case PortEvent::Kind::Opened:
    case PortEvent::Kind::Back:
        break;
    }
    return EventLog::Level::Info;
}

} // namespace

LinkMonitor::LinkMonitor(TimeSignalEngine *engine, const Setup &setup, QObject *parent)
    : QObject(parent), m_engine(engine), m_clock(setup.clock), m_log(setup.log),
      m_clockSync(new ClockSyncWatch(setup.clockSync, this))
{
    // The engine's sender and port events arrive through this thread's event loop.
    connect(engine, &TimeSignalEngine::portChosen, this, &LinkMonitor::onPortChosen);
    connect(engine, &TimeSignalEngine::portEvent, this, &LinkMonitor::onPortEvent);
    connect(engine, &TimeSignalEngine::frameWritten, this, &LinkMonitor::onFrameWritten);
    connect(engine, &TimeSignalEngine::frameNotTaken, this, &LinkMonitor::onFrameNotTaken);
    connect(engine, &TimeSignalEngine::caughtUp, this, &LinkMonitor::onCaughtUp);
    connect(engine, &TimeSignalEngine::clockRangeChanged, this, &LinkMonitor::onClockRange);
    connect(engine, &TimeSignalEngine::tickTimerChanged, this, &LinkMonitor::onTickTimer);
    connect(m_clockSync, &ClockSyncWatch::changed, this, &LinkMonitor::onClockSync);
}

void LinkMonitor::start()
{
    // The C library reads a zone named in TZ once: later changes need a restart.
    std::optional<QString> tz;
    if (qEnvironmentVariableIsSet("TZ"))
        tz = qEnvironmentVariable("TZ");
    if (const QString line = timeZoneSourceText(tz); !line.isEmpty() && !m_zoneSaid)
        m_log.write(line);
    m_zoneSaid = true;
    m_clockSync->start();
}

void LinkMonitor::stop()
{
    m_clockSync->stop();
}

void LinkMonitor::onPortChosen(const Port &port, const PortChoice &choice)
{
    m_status.port = port;
    // A port that is not there is awaited (its Waiting event said since when); any other
    // outcome of a new choice ends an earlier wait.
    if (!choice.open || choice.open->number != CommError::kDeviceNotFound)
        m_status.goneSince = {};
    m_firstFrameSaid = false;
    Q_EMIT statusChanged();
}

void LinkMonitor::onPortEvent(const PortEvent &event)
{
    m_log.write(portEventLine(event), levelOf(event.kind));
    m_status.device = event.device;
    switch (event.kind) {
    case PortEvent::Kind::Opened:
    case PortEvent::Kind::Back:
        m_status.goneSince = {};
        m_firstFrameSaid = false;
        break;
    case PortEvent::Kind::Gone:
    case PortEvent::Kind::Waiting:
        if (!m_status.goneSince.isValid())
            m_status.goneSince = event.time;
        break;
    case PortEvent::Kind::Failed:
    case PortEvent::Kind::Notice:
        break;
    }
    Q_EMIT statusChanged();
}

// Stamped with the write's own time: this thread may take the report a while later.
void LinkMonitor::onFrameWritten(const QByteArray &, qint64 writtenMs)
{
    m_status.lastFramePort = m_status.port;
    m_status.lastFrame = m_clock.localTime(writtenMs);
    if (m_stallSaid)
        m_log.write(framesAgainText(m_status.port, m_status.lastFrame));
    else if (!m_firstFrameSaid)
        m_log.write(firstFrameText(m_status.port, m_status.lastFrame));
    m_firstFrameSaid = true;
    m_stallSaid = false;
    Q_EMIT statusChanged();
}

void LinkMonitor::onFrameNotTaken(const Failure &failure)
{
    // No port, or one gone or awaited, has had its own line already; a stalled line would
    // fail every second, so it is said once until frames get through again.
    if (failure.number != CommError::kWriteIncomplete || m_stallSaid)
        return;
    m_log.write(frameNotTakenText(m_status.port, m_status.device), EventLog::Level::Warning);
    m_stallSaid = true;
}

void LinkMonitor::refresh()
{
    const qint64 last = m_engine->lastFrameMsecs();
    // Only frames since the first one this port took are its own.
    if (!m_status.lastFrame.isValid() || m_status.lastFramePort != m_status.port ||
        last <= m_status.lastFrame.toMSecsSinceEpoch())
        return;
    m_status.lastFrame = m_clock.localTime(last);
    Q_EMIT statusChanged();
}

void LinkMonitor::onClockSync(ClockSync state)
{
    m_status.clockSync = state;
    m_log.write(clockSyncText(state, m_framesHeld), state == ClockSync::Synchronised
                                                        ? EventLog::Level::Info
                                                        : EventLog::Level::Warning);
    Q_EMIT statusChanged();
}

void LinkMonitor::onCaughtUp(const CatchUp &catchUp)
{
    m_log.write(catchUpText(catchUp.missed, catchUp.from, catchUp.to));
}

void LinkMonitor::onClockRange(bool sendable, const QDateTime &shows)
{
    m_status.clockTooEarly = sendable ? QDate() : shows.date();
    // A clock far in the past needs a person; its end is news.
    if (sendable)
        m_log.write(clockSendableAgainText(shows));
    else
        m_log.write(clockTooEarlyText(shows.date()), EventLog::Level::Warning);
    Q_EMIT statusChanged();
}

// Said from this thread: the sender only posts it, and never waits for the log.
void LinkMonitor::onTickTimer(bool precise, const QString &why)
{
    m_log.write(tickTimerText(precise, why),
                precise ? EventLog::Level::Info : EventLog::Level::Warning);
}
