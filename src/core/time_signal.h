#pragma once

#include "clock.h"
#include "schedule.h"
#include "time_frame.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

/// What one tick found.
struct TickDecision
{
    bool changed = false;       // a new second: the display shows TimeNow
    bool scheduledSend = false; // the update rate calls for a frame now
    bool forcedSend = false;    // UPDATE NOW asked for one; comes after the scheduled one
};

/// The time signal's reckoning without port or thread: captures each new second, builds its
/// frame and decides what to send. The work that takes time (the date text, the frame) can be
/// done ahead by prepare(), so that the tick at the second only reads the clock.
class TimeSignal
{
public:
    explicit TimeSignal(const Clock &clock, const QLocale &locale = QLocale::system());

    /// Gets the coming second's date text, frame and schedule decision ready.
    void prepare(const ScheduleSelection &selection);
    /// One tick: does nothing unless the general date text has changed since the last one.
    /// The frame is the one of the second the clock shows now, whatever was prepared.
    TickDecision tick(const ScheduleSelection &selection);
    /// UPDATE NOW: the next changing tick sends the frame of its new second as well.
    void requestUpdate() { m_updateFlag = true; }

    const QString &TimeNow() const { return m_timeNow; }
    const QByteArray &TimeString() const { return m_timeString; }
    bool UpdateFlag() const { return m_updateFlag; }
    /// What one send writes: TimeString and the terminator.
    const QByteArray &line() const { return m_line; }

private:
    struct Second
    {
        qint64 epochSecond = 0;
        bool valid = false;
        QString text;
        TimeFrame frame;
        QByteArray line;
        ScheduleSelection selection;
        bool scheduled = false;
    };
    Second build(qint64 epochSecond, const ScheduleSelection &selection) const;

    const Clock &m_clock;
    QLocale m_locale;
    QString m_format; // the general date format, worked out once
    Second m_prepared;
    qint64 m_tickedSecond = 0;
    bool m_ticked = false;
    QString m_timeNow;
    QByteArray m_timeString;
    QByteArray m_line = QByteArray(1, kFrameTerminator);
    bool m_updateFlag = false;
};
