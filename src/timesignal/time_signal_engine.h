#pragma once

#include "base/failure.h"
#include "clock.h"
#include "frame_sender.h"
#include "schedule.h"
#include "serial/port_link.h"
#include "time_signal.h"

#include <QLocale>
#include <QObject>
#include <QThread>

class KernelClock;

/// What a port choice did, step by step; an outcome is empty when its step worked.
struct PortChoice
{
    bool wasOpen = false; // a port was open, so it was closed first
    Outcome close;
    Outcome setPort;
    Outcome open;
};

/// What the time signal needs from outside.
struct TimeSignalSetup
{
    const Clock &clock; // read on the sender's thread
    DeviceResolver devices = systemDevice;
    QLocale locale = QLocale::system();
    KernelClock *kernel = nullptr; // the clocks and timer the tick uses; the system's if none
    QString lockDir = systemLockDir();
    PortAudience audience = PortAudience::Window; // who the port's texts advise
};

/// The time signal, in two halves. Its port manager (a PortLink) lives here, on the thread of
/// whoever owns the engine, at that thread's priority: it opens, locks, watches and reopens
/// the port, and every call on it returns its outcome at once. The sender (FrameSender) runs
/// on a thread of its own and only ticks and writes; each opened line reaches it as a
/// descriptor of its own through a queued call, and what it reports comes back queued. No
/// call here waits for the sender. Signals are emitted on the owner's thread.
class TimeSignalEngine : public QObject
{
    Q_OBJECT
public:
    explicit TimeSignalEngine(const TimeSignalSetup &setup, QObject *parent = nullptr);
    /// Stops the sender, lets its thread end and closes the port.
    ~TimeSignalEngine() override;

    /// Asks for real-time priority for the sender's thread; realTimeRequested says what came
    /// of it. Only where an administrator has said so: a desktop user is refused it.
    void requestRealTime();
    /// Starts the tick: the first comes at once, then one at each change of second.
    void start();
    /// Stops the tick; a tick running now still ends.
    void stop();

    /// The update rate, minute and hour as the pickers stand now; read at every tick.
    void setSchedule(const ScheduleSelection &selection) { m_shared.schedule.store(selection); }

    /// The port choice: closes the open port, sets the new one, opens it; the outcome of each
    /// step, in that order.
    PortChoice choosePort(const Port &port);
    bool portIsOpen() const { return m_port->isOpen(); }
    /// True while the port waits for its device to appear or to return.
    bool portIsWaiting() const { return m_port->isWaiting(); }

    /// UPDATE NOW: the frame held now goes at once, and the new second's frame at the next
    /// tick; frameWritten says when the first has gone.
    void updateNow();
    /// One tick at once, as at a change of second.
    void tick();
    /// How many ticks have run to their end; what they reported was posted to this thread
    /// before the count moved on. Never waits.
    quint64 ticksRun() const { return m_shared.ticksRun.load(std::memory_order_acquire); }
    /// When the last frame was taken by a line (ms since the epoch); 0 for none. Never waits.
    qint64 lastFrameMsecs() const { return m_shared.lastFrameMs.load(std::memory_order_relaxed); }
    /// Whether frameWritten comes for every frame (the window's lamp notice needs each), or
    /// only for the first a port takes, after it opened or after a frame it did not take: a
    /// service at the rate Second is then not woken every second.
    void reportEveryFrame(bool every)
    {
        m_shared.everyFrame.store(every, std::memory_order_relaxed);
    }

Q_SIGNALS:
    /// A new second: the general date text to show. Comes only while someone listens: it
    /// wakes this thread every second.
    void ticked(const QString &dateText);
    /// A frame (with its terminator) reached the port open now, at writtenMs of the clock;
    /// see reportEveryFrame.
    void frameWritten(const QByteArray &line, qint64 writtenMs);
    /// A send whose frame the port did not take: gone, or stalled.
    void frameNotTaken(const Failure &failure);
    /// A port choice has been carried out.
    void portChosen(const Port &port, const PortChoice &choice);
    /// The port opened, went, came back or failed; the link reopens it by itself. Comes
    /// through the event loop, after the call that caused it has returned.
    void portEvent(const PortEvent &event);
    /// A send jumped over by the clock was made up for (the frame went just before this).
    void caughtUp(const CatchUp &catchUp);
    /// The clock has come to show a year before 2000 (sendable false: nothing goes out) or
    /// one from 2000 on again; shows is the second it shows.
    void clockRangeChanged(bool sendable, const QDateTime &shows);
    /// What came of requestRealTime; why is the system's reason when it was refused.
    void realTimeRequested(bool granted, const QString &why);
    /// The kernel refused the sender its precise timer (why: the system's reason) and a
    /// portable one ticks instead; or (precise) the kernel timer ticks again.
    void tickTimerChanged(bool precise, const QString &why);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void handOverLine(bool open);
    void onFrameWritten(const QByteArray &line, qint64 writtenMs, quint64 generation);
    void onFrameNotTaken(const LineWrite &write, quint64 generation);

    /// Runs the sender's events, then deletes it there. Two atomics order the hand-overs that
    /// Qt's own locks make, in a way a race detector sees too: the owner's last use of the
    /// sender's connections before its deletion, and the sender's end before the owner's
    /// cleanup after wait().
    class SenderThread final : public QThread
    {
    public:
        FrameSender *const sender; // lives here; reached only through queued calls
        explicit SenderThread(FrameSender *sender) : sender(sender) {}
        /// Ends its event loop; whatever this thread did before comes before the sender's end.
        void end();
        bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

    protected:
        void run() override;

    private:
        std::atomic<bool> m_ending{false};
        std::atomic<bool> m_ended{false};
    };

    SenderShared m_shared; // outlives the sender's thread
    PortLink *m_port;
    SenderThread m_thread;
    quint64 m_generation = 0; // counts the lines handed over; the sender's reports name one
    SenderCalls m_calls;
};
