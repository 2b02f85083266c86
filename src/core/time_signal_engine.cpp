#include "time_signal_engine.h"

#include <QMetaMethod>

#include <cstring>

TimeSignalEngine::TimeSignalEngine(const TimeSignalSetup &setup, QObject *parent)
    : QObject(parent), m_port(new PortLink(setup.devices, setup.lockDir, this)),
      m_sender(new FrameSender(setup.clock, setup.locale, m_schedule, setup.kernel))
{
    qRegisterMetaType<LineWrite>();
    m_thread.setObjectName(QStringLiteral("time signal"));
    m_sender->moveToThread(&m_thread);
    // Its timer and descriptor are closed on its own thread, after its event loop has ended.
    connect(&m_thread, &QThread::finished, m_sender, &QObject::deleteLater);

    // A port event comes after the call that caused it has returned, as the sender's reports
    // do: whoever chose the port has its outcome before any line about it.
    connect(m_port, &PortLink::portEvent, this, &TimeSignalEngine::portEvent,
            Qt::QueuedConnection);
    connect(m_port, &PortLink::lineChanged, this, &TimeSignalEngine::handOverLine);

    connect(m_sender, &FrameSender::frameWritten, this, &TimeSignalEngine::onFrameWritten);
    connect(m_sender, &FrameSender::frameNotTaken, this, &TimeSignalEngine::onFrameNotTaken);
    connect(m_sender, &FrameSender::caughtUp, this, &TimeSignalEngine::caughtUp);
    connect(m_sender, &FrameSender::clockRangeChanged, this,
            &TimeSignalEngine::clockRangeChanged);
    connect(m_sender, &FrameSender::realTimeRequested, this, [this](bool granted, int error) {
        Q_EMIT realTimeRequested(granted,
                                 granted ? QString() : QString::fromLocal8Bit(std::strerror(error)));
    });
    m_thread.start();
}

// The sender's thread ends first, so no write follows the port's close.
TimeSignalEngine::~TimeSignalEngine()
{
    m_thread.quit();
    m_thread.wait();
    delete m_port;
}

void TimeSignalEngine::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TimeSignalEngine::ticked) && !m_tickedRelay)
        m_tickedRelay = connect(m_sender, &FrameSender::ticked, this, &TimeSignalEngine::ticked);
}

void TimeSignalEngine::requestRealTime()
{
    QMetaObject::invokeMethod(m_sender, &FrameSender::requestRealTime, Qt::QueuedConnection);
}

void TimeSignalEngine::start()
{
    QMetaObject::invokeMethod(m_sender, &FrameSender::start, Qt::QueuedConnection);
}

void TimeSignalEngine::stop()
{
    QMetaObject::invokeMethod(m_sender, &FrameSender::stop, Qt::QueuedConnection);
}

void TimeSignalEngine::updateNow()
{
    QMetaObject::invokeMethod(m_sender, &FrameSender::updateNow, Qt::QueuedConnection);
}

void TimeSignalEngine::tick()
{
    QMetaObject::invokeMethod(m_sender, &FrameSender::tick, Qt::QueuedConnection);
}

PortChoice TimeSignalEngine::choosePort(int portNumber)
{
    PortChoice choice;
    choice.wasOpen = m_port->isOpen();
    if (choice.wasOpen)
        choice.close = m_port->close();
    choice.setPortNumber = m_port->setPortNumber(portNumber);
    choice.open = m_port->open();
    Q_EMIT portChosen(portNumber, choice);
    return choice;
}

// Each line opened gets a descriptor of its own for the sender, which closes the one before on
// its thread; reports about an earlier line are left unsaid.
void TimeSignalEngine::handOverLine(bool open)
{
    const int fd = open ? m_port->duplicateDescriptor() : -1;
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(
        m_sender, [sender = m_sender, fd, generation] { sender->useLine(fd, generation); },
        Qt::QueuedConnection);
}

void TimeSignalEngine::onFrameWritten(const QByteArray &line, quint64 generation)
{
    if (generation == m_generation)
        Q_EMIT frameWritten(line);
}

void TimeSignalEngine::onFrameNotTaken(const LineWrite &write, quint64 generation)
{
    if (generation != m_generation)
        return;
    const Outcome failure =
        lineWriteFailure(write, comPortName(m_port->portNumber()), m_port->openDevice());
    if (!failure)
        return;
    if (write.result == LineWrite::Result::Gone)
        m_port->lineLost(*failure);
    Q_EMIT frameNotTaken(*failure);
}
