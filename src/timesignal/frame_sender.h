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

/// What the sender and its owner share, owned by the owner so that it outlives the sender's
/// thread: settings the owner may change at any moment, counts the sender keeps. Atomics only:
/// neither side ever waits for the other.
struct SenderShared
{
    SharedSchedule schedule;
    std::atomic<bool> everyFrame{true};   // report every frame, not only the first of a line
    std::atomic<bool> reportTicks{false}; // emit ticked: it wakes a receiver every second
    std::atomic<qint64> lastFrameMs{0};   // the clock at the last frame a line took; 0: none
    std::atomic<quint64> ticksRun{0};     // ticks run to their end
};

/// The time-critical half of the time signal, on a thread of its own: at each change of
/// second it takes the frame made ready a second before and writes it to the line in one
/// write, then makes the next second's frame ready and sleeps until that second.
/// Nothing else runs here: the port is opened, locked and watched on the owner's thread and
/// handed over as a descriptor (useLine). The owner calls its slots queued and hears from it
/// through its signals, queued too; nobody waits for it.
class FrameSender : public QObject
{
    Q_OBJECT
public:
    /// shared.ticksRun moves on at the end of each tick, after what it reported was posted.
    FrameSender(const Clock &clock, const QLocale &locale, SenderShared &shared,
                KernelClock *kernel);
    ~FrameSender() override;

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
    /// A frame (with its terminator) was taken by the line of this generation, at writtenMs of
    /// the clock: each one, or only the first a line takes (SenderShared::everyFrame).
    void frameWritten(const QByteArray &line, qint64 writtenMs, quint64 generation);
    /// A frame the line of this generation did not take; a Gone line has been let go.
    void frameNotTaken(const LineWrite &write, quint64 generation);
    /// A send jumped over by the clock was made up for (the frame went just before this).
    void caughtUp(const CatchUp &catchUp);
    /// The clock has come to show a year before 2000 (sendable false: nothing goes out) or
    /// one from 2000 on again; shows is the second it shows.
    void clockRangeChanged(bool sendable, const QDateTime &shows);
    /// What came of requestRealTime: error is the system's error number when refused.
    void realTimeRequested(bool granted, int error);
    /// The kernel refused its timer (error: the system's error number) and a portable timer
    /// ticks instead, or (precise) the kernel timer ticks again.
    void tickTimerChanged(bool precise, int error);

private:
    void sendFrame();

    TimeSignal m_signal;
    SenderShared &m_shared;
    KernelClock *m_kernel;
    TickSource *m_ticks = nullptr;
    const Clock &m_clock;
    SerialWriter m_line;
    quint64 m_generation = 0;
    bool m_lineTook = false; // the line took the last frame written to it
};
Q_DECLARE_METATYPE(LineWrite)

/// The owner's calls to a FrameSender on the sender's thread: signals connected to its slots
/// before that thread starts, so that each call crosses through the event queue with its
/// arguments copied, and nothing made on one thread is read on the other outside it.
class SenderCalls : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void start();
    void stop();
    void useLine(int fd, quint64 generation);
    void updateNow();
    void tick();
    void requestRealTime();
};
