#include "time_signal_engine.h"

#include <QMetaMethod>

#include <cstring>

TimeSignalEngine::TimeSignalEngine(const TimeSignalSetup &setup, QObject *parent)
    : QObject(parent), m_port(new PortLink(setup.devices, setup.lockDir, setup.audience, this)),
      m_thread(new FrameSender(setup.clock, setup.locale, m_shared, setup.kernel))
{
    qRegisterMetaType<LineWrite>();
    m_thread.setObjectName(QStringLiteral("time signal"));
    m_thread.sender->moveToThread(&m_thread);

    // A port event comes after the call that caused it has returned, as the sender's reports
    // do: whoever chose the port has its outcome before any line about it.
    connect(m_port, &PortLink::portEvent, this, &TimeSignalEngine::portEvent, Qt::QueuedConnection);
    connect(m_port, &PortLink::lineChanged, this, &TimeSignalEngine::handOverLine);

    connect(m_thread.sender, &FrameSender::ticked, this, &TimeSignalEngine::ticked);
    connect(m_thread.sender, &FrameSender::frameWritten, this, &TimeSignalEngine::onFrameWritten);
    connect(m_thread.sender, &FrameSender::frameNotTaken, this, &TimeSignalEngine::onFrameNotTaken);
    connect(m_thread.sender, &FrameSender::caughtUp, this, &TimeSignalEngine::caughtUp);
    connect(m_thread.sender, &FrameSender::clockRangeChanged, this,
            &TimeSignalEngine::clockRangeChanged);
    connect(m_thread.sender, &FrameSender::realTimeRequested, this,
            [this](bool granted, int error) {
                Q_EMIT realTimeRequested(
                    granted, granted ? QString() : QString::fromLocal8Bit(std::strerror(error)));
            });
    connect(m_thread.sender, &FrameSender::tickTimerChanged, this, [this](bool precise, int error) {
        Q_EMIT tickTimerChanged(precise,
                                precise ? QString() : QString::fromLocal8Bit(std::strerror(error)));
    });
    connect(&m_calls, &SenderCalls::start, m_thread.sender, &FrameSender::start);
    connect(&m_calls, &SenderCalls::stop, m_thread.sender, &FrameSender::stop);
    connect(&m_calls, &SenderCalls::useLine, m_thread.sender, &FrameSender::useLine);
    connect(&m_calls, &SenderCalls::updateNow, m_thread.sender, &FrameSender::updateNow);
    connect(&m_calls, &SenderCalls::tick, m_thread.sender, &FrameSender::tick);
    connect(&m_calls, &SenderCalls::requestRealTime, m_thread.sender,
            &FrameSender::requestRealTime);
    // Every connection is made before the thread starts.
    m_thread.start();
}

// Its timer and descriptor are closed on its own thread, after its event loop has ended.
void TimeSignalEngine::SenderThread::run()
{
    exec();
    (void)m_ending.load(std::memory_order_acquire);
    delete sender;
    m_ended.store(true, std::memory_order_release);
}

void TimeSignalEngine::SenderThread::end()
{
    m_ending.store(true, std::memory_order_release);
    quit();
}

// The sender's thread ends first, so no write follows the port's close.
TimeSignalEngine::~TimeSignalEngine()
{
    m_thread.end();
    m_thread.wait();
    if (!m_thread.hasEnded())
        qWarning("the time signal's thread did not end");
    delete m_port;
}

void TimeSignalEngine::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TimeSignalEngine::ticked))
        m_shared.reportTicks.store(true, std::memory_order_relaxed);
}

void TimeSignalEngine::requestRealTime()
{
    Q_EMIT m_calls.requestRealTime();
}

void TimeSignalEngine::start()
{
    Q_EMIT m_calls.start();
}

void TimeSignalEngine::stop()
{
    Q_EMIT m_calls.stop();
}

void TimeSignalEngine::updateNow()
{
    Q_EMIT m_calls.updateNow();
}

void TimeSignalEngine::tick()
{
    Q_EMIT m_calls.tick();
}

PortChoice TimeSignalEngine::choosePort(const Port &port)
{
    PortChoice choice;
    choice.wasOpen = m_port->isOpen();
    if (choice.wasOpen)
        choice.close = m_port->close();
    choice.setPort = m_port->setPort(port);
    choice.open = m_port->open();
    Q_EMIT portChosen(port, choice);
    return choice;
}

// Each line opened gets a descriptor of its own for the sender, which closes the one before on
// its thread; reports about an earlier line are left unsaid.
void TimeSignalEngine::handOverLine(bool open)
{
    const int fd = open ? m_port->duplicateDescriptor() : -1;
    Q_EMIT m_calls.useLine(fd, ++m_generation);
}

void TimeSignalEngine::onFrameWritten(const QByteArray &line, qint64 writtenMs, quint64 generation)
{
    if (generation == m_generation)
        Q_EMIT frameWritten(line, writtenMs);
}

void TimeSignalEngine::onFrameNotTaken(const LineWrite &write, quint64 generation)
{
    if (generation != m_generation)
        return;
    const Outcome failure = lineWriteFailure(write, m_port->port().name(), m_port->openDevice());
    if (!failure)
        return;
    if (write.result == LineWrite::Result::Gone)
        m_port->lineLost(*failure);
    Q_EMIT frameNotTaken(*failure);
}
