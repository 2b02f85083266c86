#include "frame_sender.h"

#include "tick_source.h"

#include <pthread.h>
#include <sched.h>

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

quint64 SharedSchedule::pack(const ScheduleSelection &selection)
{
    return field(selection.rate) | field(selection.minute) << 16 | field(selection.hour) << 32;
}

void SharedSchedule::store(const ScheduleSelection &selection)
{
    m_packed.store(pack(selection), std::memory_order_relaxed);
}

ScheduleSelection SharedSchedule::load() const
{
    const quint64 packed = m_packed.load(std::memory_order_relaxed);
    return {unfield(packed, 0), unfield(packed, 16), unfield(packed, 32)};
}

FrameSender::FrameSender(const Clock &clock, const QLocale &locale, SenderShared &shared,
                         KernelClock *kernel)
    : m_signal(clock, locale), m_shared(shared), m_kernel(kernel), m_clock(clock)
{
}

FrameSender::~FrameSender() = default;

// Made here, on the sender's own thread: the timer's slack and its notifier belong to it.
void FrameSender::start()
{
    if (!m_ticks) {
        m_ticks = m_kernel ? new TickSource(*m_kernel, this) : new TickSource(this);
        connect(m_ticks, &TickSource::clockSet, this,
                [this](qint64 stepNs) { m_signal.clockSet(stepNs / 1'000'000); });
        connect(m_ticks, &TickSource::tick, this, &FrameSender::tick);
        connect(m_ticks, &TickSource::kernelTimerChanged, this, &FrameSender::tickTimerChanged);
    }
    m_ticks->start();
}

void FrameSender::stop()
{
    if (m_ticks)
        m_ticks->stop();
}

void FrameSender::useLine(int fd, quint64 generation)
{
    m_line.reset(fd);
    m_generation = generation;
    m_lineTook = false;
}

void FrameSender::sendFrame()
{
    const LineWrite write = m_line.write(m_signal.line());
    const bool took = write.result == LineWrite::Result::Taken;
    if (took) {
        const qint64 writtenMs = m_clock.msecsSinceEpoch();
        m_shared.lastFrameMs.store(writtenMs, std::memory_order_relaxed);
        // A report wakes the owner's thread: only when someone needs each frame, or news. It
        // carries the time of the write, which a busy owner would otherwise see late.
        if (m_shared.everyFrame.load(std::memory_order_relaxed) || !m_lineTook)
            Q_EMIT frameWritten(m_signal.line(), writtenMs, m_generation);
    } else if (write.result != LineWrite::Result::NoLine) {
        Q_EMIT frameNotTaken(write, m_generation);
    }
    m_lineTook = took;
}

void FrameSender::updateNow()
{
    m_signal.requestUpdate();
    // A year the frame cannot carry: the clock would be set wrong.
    if (!m_signal.tooEarly())
        sendFrame();
}

// At the second only the clock check and the write come before the rest: the next second's
// frame is made ready right after, so the thread sleeps once a second, to the second itself.
void FrameSender::tick()
{
    const TickDecision decision = m_signal.tick(m_shared.schedule.load());
    if (decision.changed) {
        if (decision.scheduledSend)
            sendFrame();
        if (decision.forcedSend)
            sendFrame();
    }
    m_signal.prepare(m_shared.schedule.load());
    if (decision.changed) {
        if (m_shared.reportTicks.load(std::memory_order_relaxed))
            Q_EMIT ticked(m_signal.dateText());
        if (decision.caughtUp)
            Q_EMIT caughtUp(*decision.caughtUp);
        if (decision.tooEarlyBegan || decision.tooEarlyEnded)
            Q_EMIT clockRangeChanged(decision.tooEarlyEnded, m_signal.tickedTime());
    }
    m_shared.ticksRun.fetch_add(1, std::memory_order_release);
}

// A busy core must not hold the frame up where the administrator allows it: the thread sleeps
// all but a few microseconds a second.
void FrameSender::requestRealTime()
{
    const sched_param realTime{1};
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
    Q_EMIT realTimeRequested(error == 0, error);
}
