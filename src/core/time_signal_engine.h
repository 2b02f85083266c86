#pragma once

#include "base/failure.h"
#include "clock.h"
#include "schedule.h"
#include "serial/port_link.h"
#include "time_signal.h"

#include <QLocale>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>

class KernelClock;
class TickSource;

/// What a port choice did, step by step; an outcome is empty when its step worked.
struct PortChoice
{
    bool wasOpen = false; // a port was open, so it was closed first
    Outcome close;
    Outcome setPortNumber;
    Outcome open;
};

/// What the time signal needs from outside.
struct TimeSignalSetup
{
    const Clock &clock; // read on the engine's thread
    DeviceResolver devices = systemDevice;
    QLocale locale = QLocale::system();
    KernelClock *kernel = nullptr; // the clocks and timer the tick uses; the system's if none
};

/// The time signal: the tick, the schedule decision, the port and every write to it, with no
/// window. Runs on the thread it was made on (see TimeSignalThread); its public functions may
/// be called from any thread, and it never waits for its caller: its signals reach a receiver
/// on another thread queued. A window or a background service constructs it, starts it, hands
/// it the operator's four choices (choosePort, setSchedule) and shows or records what its
/// signals say. The calls that wait for an outcome run on the engine's thread: make them only
/// while that thread runs its events (between TimeSignalThread's construction and destruction).
class TimeSignalEngine : public QObject
{
    Q_OBJECT
public:
    explicit TimeSignalEngine(const TimeSignalSetup &setup, QObject *parent = nullptr);
    ~TimeSignalEngine() override;

    /// Starts the tick: the first comes at once, then one at each change of second.
    void start();
    /// Stops the tick; when it returns, no tick is running or will run.
    void stop();

    /// The update rate, minute and hour as the pickers stand now; read at every tick.
    void setSchedule(const ScheduleSelection &selection);
    ScheduleSelection schedule() const;

    /// The port choice: closes the open port, sets the number, opens it. Waits for the
    /// outcome of each step, in that order.
    PortChoice choosePort(int portNumber);
    bool portIsOpen();
    /// True while the port waits for its device to appear or to return.
    bool portIsWaiting();
    /// The device behind the current port number.
    QString portDevice();
    /// Closes the port, as when the device is given up.
    Outcome closePort();
    /// Writes bytes of the caller's own to the port (not a frame); waits for the outcome.
    Outcome writeToPort(const QByteArray &bytes);

    /// UPDATE NOW: sends the frame held now at once, and the new second's frame at the next
    /// tick. Returns when the first is written.
    void updateNow();
    /// Runs one tick at once, as at a change of second; waits until it is done.
    void Timer3_Timer();

    /// How many new seconds the tick has seen; any thread may read it, nothing waits.
    quint64 secondsTicked() const { return m_secondsTicked.load(std::memory_order_relaxed); }

    QString TimeNow();
    QByteArray TimeString();
    bool UpdateFlag();

Q_SIGNALS:
    /// A new second: the general date text to show.
    void ticked(const QString &timeNow);
    /// A frame (with its terminator) reached the port.
    void frameWritten(const QByteArray &line);
    /// A send whose frame the port did not take: none open, gone, or stalled.
    void frameNotTaken(const Failure &failure);
    /// A port choice has been carried out.
    void portChosen(int portNumber, const PortChoice &choice);
    /// The port opened, went, came back or failed; the link reopens it by itself.
    void portEvent(const PortEvent &event);
    /// A send jumped over by the clock was made up for (the frame went just before this).
    void caughtUp(const CatchUp &catchUp);
    /// The clock has come to show a year before 2000 (sendable false: nothing goes out) or
    /// one from 2000 on again; shows is the second it shows.
    void clockRangeChanged(bool sendable, const QDateTime &shows);

private:
    template <typename F> auto inEngineThread(F &&work);
    void prepareNextSecond();
    void tickNow();
    void SendTimeFrame();

    static quint64 pack(const ScheduleSelection &selection);

    TimeSignal m_signal;
    PortLink *m_port; // only the engine's thread touches it
    TickSource *m_ticks = nullptr;
    std::atomic<quint64> m_schedule;
    std::atomic<quint64> m_secondsTicked{0};
};

/// A thread of its own that makes a TimeSignalEngine, runs its events and, when the owner
/// goes, stops it and closes its port there.
class TimeSignalThread final : public QThread
{
    Q_OBJECT
public:
    explicit TimeSignalThread(const TimeSignalSetup &setup);
    ~TimeSignalThread() override;

    TimeSignalEngine *engine() const { return m_engine; }

protected:
    void run() override;

private:
    TimeSignalSetup m_setup;
    TimeSignalEngine *m_engine = nullptr;
    QSemaphore m_ready;
};

/// The engine's serial component as another thread sees it: each call runs on the engine's
/// thread and waits for its outcome.
class EnginePort
{
public:
    EnginePort() = default;
    explicit EnginePort(TimeSignalEngine *engine) : m_engine(engine) {}

    bool isOpen() const { return m_engine->portIsOpen(); }
    QString devicePath() const { return m_engine->portDevice(); }
    PortChoice choose(int portNumber) { return m_engine->choosePort(portNumber); }
    Outcome close() { return m_engine->closePort(); }
    Outcome write(const QByteArray &bytes) { return m_engine->writeToPort(bytes); }

private:
    TimeSignalEngine *m_engine = nullptr;
};
