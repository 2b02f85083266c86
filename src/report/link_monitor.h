#pragma once

#include "clock_sync.h"
#include "process/event_log.h"
#include "status_text.h"
#include "timesignal/clock.h"

#include <QObject>

struct CatchUp;
struct Failure;
struct PortChoice;
struct PortEvent;
class TimeSignalEngine;

/// What the time signal reports, kept for the people who look after the clock: one log line
/// per event for an administrator, and the state of the link for the operator's tooltip.
/// The window and the service both keep one beside their engine.
class LinkMonitor : public QObject
{
    Q_OBJECT
public:
    struct Setup
    {
        const Clock &clock;
        const EventLog &log;
        ClockSyncWatch::Probe clockSync = kernelClockSync;
    };

    LinkMonitor(TimeSignalEngine *engine, const Setup &setup, QObject *parent = nullptr);

    /// Starts watching whether the computer's clock is synchronised; says where the time zone
    /// comes from when TZ fixes it.
    void start();
    void stop();
    /// The watch whose changes the clock-sync lines report, for an owner that acts on them.
    ClockSyncWatch *clockSyncWatch() const { return m_clockSync; }
    /// Words the clock-sync lines for an owner that sends no frame while the clock is not
    /// known to be synchronised.
    void sayFramesHeldWhenUnsynchronised(bool held) { m_framesHeld = held; }

    const LinkStatus &status() const { return m_status; }
    /// The status as the time display's tooltip shows it.
    QString text() const { return statusText(m_status); }
    /// Takes the time of the last frame from the engine, for an owner that is not told of
    /// every frame (see TimeSignalEngine::reportEveryFrame); statusChanged when it moved on.
    void refresh();

Q_SIGNALS:
    void statusChanged();

private:
    void onPortChosen(const Port &port, const PortChoice &choice);
    void onPortEvent(const PortEvent &event);
    void onFrameWritten(const QByteArray &line, qint64 writtenMs);
    void onFrameNotTaken(const Failure &failure);
    void onClockSync(ClockSync state);
    void onCaughtUp(const CatchUp &catchUp);
    void onClockRange(bool sendable, const QDateTime &shows);
    void onTickTimer(bool precise, const QString &why);

    TimeSignalEngine *m_engine;
    const Clock &m_clock;
    const EventLog &m_log;
    ClockSyncWatch *m_clockSync;
    LinkStatus m_status;
    bool m_firstFrameSaid = false;
    bool m_stallSaid = false;
    bool m_zoneSaid = false;
    bool m_framesHeld = false;
};
