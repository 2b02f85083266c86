#include "time_signal_engine.h"

#include "tick_source.h"

#include <type_traits>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

namespace {

quint64 field(int value)
{
    return quint64(quint16(qint16(value)));
}

int unfield(quint64 packed, int shift)
{
    return qint16(quint16(packed >> shift));
}

} // namespace

quint64 TimeSignalEngine::pack(const ScheduleSelection &selection)
{
    return field(selection.rate) | field(selection.minute) << 16 | field(selection.hour) << 32;
}

TimeSignalEngine::TimeSignalEngine(const TimeSignalSetup &setup, QObject *parent)
    : QObject(parent), m_signal(setup.clock, setup.locale),
      m_port(new PortLink(setup.devices, systemLockDir(), this)),
      m_ticks(setup.kernel ? new TickSource(*setup.kernel, this) : new TickSource(this)),
      m_schedule(pack({}))
{
    connect(m_port, &PortLink::portEvent, this, &TimeSignalEngine::portEvent);
    connect(m_ticks, &TickSource::aboutToTick, this, &TimeSignalEngine::prepareNextSecond);
    connect(m_ticks, &TickSource::tick, this, &TimeSignalEngine::tickNow);
}

TimeSignalEngine::~TimeSignalEngine() = default;

// Runs work on the engine's thread and waits for it; at once when called there.
template <typename F> auto TimeSignalEngine::inEngineThread(F &&work)
{
    using Result = std::invoke_result_t<F>;
    if (QThread::currentThread() == thread())
        return work();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(this, std::forward<F>(work), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            this, [&result, &work] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

void TimeSignalEngine::start()
{
    inEngineThread([this] { m_ticks->start(); });
}

void TimeSignalEngine::stop()
{
    inEngineThread([this] { m_ticks->stop(); });
}

void TimeSignalEngine::setSchedule(const ScheduleSelection &selection)
{
    m_schedule.store(pack(selection), std::memory_order_relaxed);
}

ScheduleSelection TimeSignalEngine::schedule() const
{
    const quint64 packed = m_schedule.load(std::memory_order_relaxed);
    return {unfield(packed, 0), unfield(packed, 16), unfield(packed, 32)};
}

// The port's every use is here and in SendTimeFrame.
PortChoice TimeSignalEngine::choosePort(int portNumber)
{
    return inEngineThread([this, portNumber] {
        PortChoice choice;
        choice.wasOpen = m_port->isOpen();
        if (choice.wasOpen)
            choice.close = m_port->close();
        choice.setPortNumber = m_port->setPortNumber(portNumber);
        choice.open = m_port->open();
        Q_EMIT portChosen(portNumber, choice);
        return choice;
    });
}

bool TimeSignalEngine::portIsOpen()
{
    return inEngineThread([this] { return m_port->isOpen(); });
}

bool TimeSignalEngine::portIsWaiting()
{
    return inEngineThread([this] { return m_port->isWaiting(); });
}

QString TimeSignalEngine::portDevice()
{
    return inEngineThread([this] { return m_port->devicePath(); });
}

Outcome TimeSignalEngine::closePort()
{
    return inEngineThread([this] { return m_port->close(); });
}

Outcome TimeSignalEngine::writeToPort(const QByteArray &bytes)
{
    return inEngineThread([this, &bytes] { return m_port->write(bytes); });
}

void TimeSignalEngine::SendTimeFrame()
{
    const Outcome failure = m_port->write(m_signal.line());
    if (failure)
        Q_EMIT frameNotTaken(*failure);
    else
        Q_EMIT frameWritten(m_signal.line());
}

void TimeSignalEngine::updateNow()
{
    inEngineThread([this] {
        m_signal.requestUpdate();
        // A year the frame cannot carry: the clock would be set wrong.
        if (!m_signal.tooEarly())
            SendTimeFrame();
    });
}

void TimeSignalEngine::prepareNextSecond()
{
    m_signal.prepare(schedule());
}

// At the second only the clock check and the write come before the signals.
void TimeSignalEngine::tickNow()
{
    const TickDecision decision = m_signal.tick(schedule());
    if (!decision.changed)
        return;
    m_secondsTicked.fetch_add(1, std::memory_order_relaxed);
    if (decision.scheduledSend)
        SendTimeFrame();
    if (decision.forcedSend)
        SendTimeFrame();
    Q_EMIT ticked(m_signal.TimeNow());
    if (decision.caughtUp)
        Q_EMIT caughtUp(*decision.caughtUp);
    if (decision.tooEarlyBegan || decision.tooEarlyEnded)
        Q_EMIT clockRangeChanged(decision.tooEarlyEnded, m_signal.tickedTime());
}

void TimeSignalEngine::Timer3_Timer()
{
    inEngineThread([this] { tickNow(); });
}

QString TimeSignalEngine::TimeNow()
{
    return inEngineThread([this] { return m_signal.TimeNow(); });
}

QByteArray TimeSignalEngine::TimeString()
{
    return inEngineThread([this] { return m_signal.TimeString(); });
}

bool TimeSignalEngine::UpdateFlag()
{
    return inEngineThread([this] { return m_signal.UpdateFlag(); });
}

TimeSignalThread::TimeSignalThread(const TimeSignalSetup &setup) : m_setup(setup)
{
    setObjectName(QStringLiteral("time signal"));
    start();
    m_ready.acquire();
}

TimeSignalThread::~TimeSignalThread()
{
    quit();
    wait();
}

void TimeSignalThread::run()
{
#ifdef Q_OS_LINUX
    // A busy core must not hold the frame up: the lowest real-time priority, where the process
    // may have it (root, a granted RLIMIT_RTPRIO, a service's CPUSchedulingPolicy). The thread
    // sleeps all but a few microseconds a second. Refused: it stays as it is.
    const sched_param realTime{1};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
#endif
    // Made, run and ended here: its timer, its port and their notifiers belong to this thread.
    TimeSignalEngine engine(m_setup);
    m_engine = &engine;
    m_ready.release();
    exec();
    engine.stop();
    m_engine = nullptr;
}
