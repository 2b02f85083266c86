#pragma once

#include "clock.h"
#include "schedule.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

class CommPort;

/// What one tick found and asks the window to do.
struct TickDecision
{
    bool changed = false;       // a new second: the display shows TimeNow
    bool scheduledSend = false; // the update rate calls for a frame now
    bool forcedSend = false;    // UPDATE NOW asked for one; comes after the scheduled one
};

/// The time signal without its window: captures each new second, builds its frame,
/// decides what to send and writes it.
class TimeSignal
{
public:
    TimeSignal(const Clock &clock, CommPort &port, const QLocale &locale = QLocale::system());

    /// One tick: does nothing unless the general date text has changed since the last one.
    TickDecision tick(const ScheduleSelection &selection);
    /// UPDATE NOW: the next changing tick sends the frame of its new second as well.
    void requestUpdate() { m_updateFlag = true; }
    /// Writes TimeString and the terminator; true only when the port took every byte.
    bool writeFrame();

    const QString &TimeNow() const { return m_timeNow; }
    const QByteArray &TimeString() const { return m_timeString; }
    bool UpdateFlag() const { return m_updateFlag; }

private:
    const Clock &m_clock;
    CommPort &m_port;
    QLocale m_locale;
    QString m_format; // the general date format, worked out once
    QString m_timeNow;
    QByteArray m_timeString;
    bool m_updateFlag = false;
};
