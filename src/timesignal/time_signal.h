#pragma once

#include "clock.h"
#include "schedule.h"
#include "time_frame.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

/// A scheduled send that the clock jumped over, made up for at the next change of second.
struct CatchUp
{
    QDateTime missed; // the latest due send jumped over
    QDateTime from;   // the last second ticked before the jump
    QDateTime to;     // the second the clock landed in
};

/// What one tick found.
struct TickDecision
{
    bool changed = false;            // a new second (not the leap second): shows its date text
    bool scheduledSend = false;      // the update rate calls for a frame now
    bool forcedSend = false;         // UPDATE NOW asked for one; comes after the scheduled one
    std::optional<CatchUp> caughtUp; // the scheduled send makes up for one jumped over
    bool tooEarlyBegan = false;      // the clock shows a year before 2000 now: nothing goes out
    bool tooEarlyEnded = false;      // it shows a year from 2000 on again
};

/// The time signal's reckoning without port or thread: captures each new second of the epoch,
/// builds its frame and decides what to send. The work that takes time (the date text, the
/// frame) is done ahead by prepare(), so that the tick at the second only reads the clock.
///
/// Every frame leaves at the start of the second it carries: a tick that lands late in its
/// second after a jump of the clock sends nothing, and what was due goes at the next second.
/// A forward jump over due sends makes one send at the next change of second; a step back that
/// enters a due second again sends it again. A clock before 2000 sends nothing (the frame's
/// year has no century); the leap second 23:59:60 is held.
class TimeSignal
{
public:
    explicit TimeSignal(const Clock &clock, const QLocale &locale = QLocale::system());

    /// Gets the date text, frame and schedule decision of the second after the one ticked
    /// last ready.
    void prepare(const ScheduleSelection &selection);
    /// The wall clock was set (or the computer resumed): it moved by stepMs. Comes before the
    /// tick that follows the set.
    void clockSet(qint64 stepMs);
    /// One tick: does nothing unless the clock shows a new second since the last one. The
    /// frame is the one of the second the clock shows now, whatever was prepared.
    TickDecision tick(const ScheduleSelection &selection);
    /// UPDATE NOW: the next changing tick sends the frame of its new second as well.
    void requestUpdate() { m_updateRequested = true; }

    const QString &dateText() const { return m_dateText; }
    const QByteArray &frame() const { return m_frame; }
    /// What one send writes: the frame and its terminator.
    const QByteArray &line() const { return m_line; }
    /// True while the clock shows a year before 2000, when no frame may go out.
    bool tooEarly() const { return m_tooEarly; }
    /// The local time of the second last ticked.
    QDateTime tickedTime() const { return localOf(m_tickedSecond); }

    /// How far into its second a tick after a jump may come and still send: the ordinary
    /// tick comes within a millisecond.
    static constexpr qint64 kOnTimeMs = 5;
    static constexpr int kFirstSendableYear = 2000;

private:
    struct Second
    {
        qint64 epochSecond = 0;
        bool valid = false;
        bool leap = false;     // 23:59:60, which the conversion shows as the next 00:00:00
        bool tooEarly = false; // a year the frame cannot carry
        QString text;
        TimeFrame frame;
        QByteArray line;
        ScheduleSelection selection;
        bool scheduled = false;
    };
    Second build(qint64 epochSecond, const ScheduleSelection &selection) const;
    bool isNewSecond(qint64 second, qint64 intoSecondMs);
    void takeSecond(qint64 second, const ScheduleSelection &selection);
    bool outOfYearRange(TickDecision &decision, bool first);
    bool landedLate(qint64 second, qint64 previous, qint64 intoSecondMs,
                    const ScheduleSelection &selection);
    void decideSends(TickDecision &decision, const ScheduleSelection &selection);
    std::optional<qint64> latestDueBetween(qint64 after, qint64 before,
                                           const ScheduleSelection &selection) const;
    void noteJumpOver(qint64 from, qint64 to, const ScheduleSelection &selection);
    QDateTime localOf(qint64 epochSecond) const { return m_clock.localTime(epochSecond * 1000); }

    const Clock &m_clock;
    QLocale m_locale;
    QString m_format; // the general date format, worked out once
    Second m_prepared;
    qint64 m_tickedSecond = 0;
    bool m_ticked = false;
    QString m_dateText;
    QByteArray m_frame;
    QByteArray m_line = QByteArray(1, kFrameTerminator);
    bool m_updateRequested = false;
    bool m_tooEarly = false;
    bool m_clockSet = false;          // a set of the clock came since the last tick
    qint64 m_steppedBackMs = 0;       // how far it was set back, if it was
    bool m_sendOwed = false;          // a send goes at the next tick that may send
    std::optional<CatchUp> m_catchUp; // what that send makes up for, to be said
};
