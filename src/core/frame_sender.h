#pragma once

#include "clock.h"
#include "schedule.h"
#include "serial/serial_writer.h"
#include "time_signal.h"

#include <QLocale>
#include <QObject>

#include <atomic>

class KernelClock;
class TickSource;

/// The schedule as the pickers stand, shared by the thread that sets it and the one that
/// reads it at every tick; neither ever waits for the other.
class SharedSchedule
{
public:
    void store(const ScheduleSelection &selection);
    ScheduleSelection load() const;

private:
    std::atomic<quint64> m_packed{pack({})};
    static quint64 pack(const ScheduleSelection &selection);
};

/// The time-critical half of the time signal, on a thread of its own: at each change of
/// second it takes the frame made ready just before and writes it to the line in one write.
/// Nothing else runs here: the port is opened, locked and watched on the owner's thread and
/// handed over as a descriptor (useLine). The owner calls its slots queued and hears from it
/// through its signals, queued too; nobody waits for it.
class FrameSender : public QObject
{
    Q_OBJECT
public:
    FrameSender(const Clock &clock, const QLocale &locale, const SharedSchedule &schedule,
                KernelClock *kernel);
    ~FrameSender() override;

    /// How many ticks have run to their end. Any thread may read it, nothing waits: what a
    /// tick reported is posted before this count moves on.
    quint64 ticksRun() const { return m_ticksRun.load(std::memory_order_acquire); }
    /// The clock's reading (ms since the epoch) at the last frame the line took; 0 for none.
    /// Any thread may read it.
    qint64 lastFrameMsecs() const { return m_lastFrameMs.load(std::memory_order_relaxed); }
    /// Whether every frame is reported, or only the first one a line takes (after a handover
    /// or a frame it did not take). Any thread may set it.
    void reportEveryFrame(bool every) { m_everyFrame.store(every, std::memory_order_relaxed); }

    // Called queued from the owner's thread.
    void start();
    void stop();
    /// Writes from now on to fd (-1: nowhere) and closes the descriptor it wrote to before.
    /// generation names the line in what the sender reports about it.
    void useLine(int fd, quint64 generation);
    /// UPDATE NOW: the frame held now at once, and the new second's frame at the next tick.
    void updateNow();
    /// One tick at once, as at a change of second (a tick in the same second does nothing).
    void tick();
    /// Asks for the lowest real-time priority for this thread; says what came of it.
    void requestRealTime();

Q_SIGNALS:
    /// A new second: the general date text to show.
    void ticked(const QString &dateText);
    /// A frame (with its terminator) was taken by the line of this generation; see
    /// reportEveryFrame.
    void frameWritten(const QByteArray &line, quint64 generation);
    /// A frame the line of this generation did not take; a Gone line has been let go.
    void frameNotTaken(const LineWrite &write, quint64 generation);
    /// A send jumped over by the clock was made up for (the frame went just before this).
    void caughtUp(const CatchUp &catchUp);
    /// The clock has come to show a year before 2000 (sendable false: nothing goes out) or
    /// one from 2000 on again; shows is the second it shows.
    void clockRangeChanged(bool sendable, const QDateTime &shows);
    /// What came of requestRealTime: error is the system's error number when refused.
    void realTimeRequested(bool granted, int error);

private:
    void prepareNextSecond();
    void tickNow();
    void sendFrame();

    TimeSignal m_signal;
    const SharedSchedule &m_schedule;
    KernelClock *m_kernel;
    TickSource *m_ticks = nullptr;
    const Clock &m_clock;
    SerialWriter m_line;
    quint64 m_generation = 0;
    bool m_lineTook = false; // the line took the last frame written to it
    std::atomic<bool> m_everyFrame{true};
    std::atomic<qint64> m_lastFrameMs{0};
    std::atomic<quint64> m_ticksRun{0};
};
Q_DECLARE_METATYPE(LineWrite)
