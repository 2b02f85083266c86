#include "time_signal.h"

#include "general_date.h"

#include <QTimeZone>

namespace {

qint64 secondOf(qint64 msecsSinceEpoch)
{
    return msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : -((-msecsSinceEpoch + 999) / 1000);
}

// The local date and time read as if on one clock without zone changes: a count of seconds.
qint64 wallSeconds(const QDateTime &local)
{
    return QDateTime(local.date(), local.time(), QTimeZone::utc()).toSecsSinceEpoch();
}

qint64 floorMod(qint64 value, qint64 divisor)
{
    const qint64 r = value % divisor;
    return r < 0 ? r + divisor : r;
}

} // namespace

TimeSignal::TimeSignal(const Clock &clock, const QLocale &locale)
    : m_clock(clock), m_locale(locale), m_format(generalDateFormat(locale))
{
}

TimeSignal::Second TimeSignal::build(qint64 epochSecond, const ScheduleSelection &selection) const
{
    Second s;
    s.epochSecond = epochSecond;
    s.valid = true;
    const QDateTime local = localOf(epochSecond);
    // In a leap-second zone 23:59:60 comes out as the 00:00:00 that follows it.
    const QDateTime next = localOf(epochSecond + 1);
    s.leap = local.date() == next.date() && local.time() == next.time();
    s.tooEarly = local.date().year() < kFirstSendableYear;
    s.text = m_locale.toString(local, m_format);
    s.frame = BuildTimeFrame(local);
    s.line = s.frame.bytes + kFrameTerminator;
    s.selection = selection;
    s.scheduled = scheduledSendDue(selection, s.frame.values);
    return s;
}

void TimeSignal::prepare(const ScheduleSelection &selection)
{
    // The nearest change of second: the wake-up is due just before it, but may come late.
    const qint64 coming = secondOf(m_clock.msecsSinceEpoch() + 500);
    if (!m_prepared.valid || m_prepared.epochSecond != coming)
        m_prepared = build(coming, selection);
}

// The latest second in (after, before) whose local time calls for a scheduled send.
std::optional<qint64> TimeSignal::latestDueBetween(qint64 after, qint64 before,
                                                   const ScheduleSelection &selection) const
{
    if (!schedulesSends(selection))
        return std::nullopt;
    qint64 period = 0;
    qint64 dueAt = 0; // the due time's place within its period
    switch (selection.rate) {
    case RateMinute:
        period = 60;
        break;
    case RateHour:
        period = 3600;
        dueAt = selection.minute * 60;
        break;
    case RateDay:
        period = 86400;
        dueAt = selection.hour * 3600 + selection.minute * 60;
        break;
    default:
        return std::nullopt; // at rate Second the next second sends anyway
    }
    const qint64 last = before - 1;
    const qint64 lastWall = wallSeconds(localOf(last));
    qint64 wanted = lastWall - floorMod(lastWall - dueAt, period);
    // A local time skipped by a change of zone offset is tried a period earlier.
    for (int attempt = 0; attempt < 3; ++attempt, wanted -= period) {
        qint64 candidate = last - (lastWall - wanted);
        for (int fix = 0; fix < 2; ++fix)
            candidate += wanted - wallSeconds(localOf(candidate));
        if (candidate <= after)
            return std::nullopt;
        const QDateTime local = localOf(candidate);
        if (candidate < before && wallSeconds(local) == wanted &&
            scheduledSendDue(selection, BuildTimeFrame(local).values))
            return candidate;
    }
    return std::nullopt;
}

void TimeSignal::noteJumpOver(qint64 from, qint64 to, const ScheduleSelection &selection)
{
    const std::optional<qint64> missed = latestDueBetween(from, to, selection);
    if (!missed)
        return;
    m_sendOwed = true;
    m_catchUp = CatchUp{localOf(*missed), localOf(from), localOf(to)};
}

TickDecision TimeSignal::tick(const ScheduleSelection &selection)
{
    const qint64 msecs = m_clock.msecsSinceEpoch();
    const qint64 second = secondOf(msecs);
    // The same second again: the same text, nothing to do.
    if (m_ticked && second == m_tickedSecond)
        return {};
    // Not made ready just before the second: the clock was set, or the wake-up came late.
    // The frame carries the second it leaves in.
    const bool unprepared = !m_prepared.valid || m_prepared.epochSecond != second;
    if (unprepared)
        m_prepared = build(second, selection);
    else if (m_prepared.selection != selection)
        m_prepared.scheduled = scheduledSendDue(selection, m_prepared.frame.values);
    const bool first = !m_ticked;
    const bool jumped = !first && second != m_tickedSecond + 1;
    const qint64 previous = m_tickedSecond;
    m_ticked = true;
    m_tickedSecond = second;
    // 23:59:59 stays shown through the leap second; the real 00:00:00 follows it.
    if (m_prepared.leap || m_prepared.text == m_dateText)
        return {};

    m_dateText = m_prepared.text;
    m_frame = m_prepared.frame.bytes;
    m_line = m_prepared.line;

    TickDecision decision;
    decision.changed = true;
    if (m_prepared.tooEarly) {
        decision.tooEarlyBegan = !m_tooEarly;
        m_tooEarly = true;
        m_updateRequested = m_sendOwed = false;
        m_catchUp.reset();
        return decision;
    }
    if (m_tooEarly) {
        // Nothing has gone out for a while: the clock is right now, so it goes at once.
        m_tooEarly = false;
        decision.tooEarlyEnded = true;
        m_sendOwed = !first;
    } else if (jumped && second > previous + 1) {
        noteJumpOver(previous, second, selection);
    }
    if ((jumped || (unprepared && !first)) && msecs - second * 1000 > kOnTimeMs) {
        // Landed late in its second: what is due goes at the start of the next one.
        if (m_prepared.scheduled && selection.rate != RateSecond) {
            m_sendOwed = true;
            m_catchUp = CatchUp{localOf(second), localOf(previous), localOf(second)};
        }
        return decision;
    }
    // An owed send still needs a schedule that sends at all.
    m_sendOwed = m_sendOwed && schedulesSends(selection);
    decision.scheduledSend = m_prepared.scheduled || m_sendOwed;
    if (!m_prepared.scheduled && m_sendOwed)
        decision.caughtUp = m_catchUp;
    m_sendOwed = false;
    m_catchUp.reset();
    decision.forcedSend = m_updateRequested;
    m_updateRequested = false;
    return decision;
}
