#include "time_signal.h"

#include "general_date.h"

#include <QTimeZone>

#include <utility>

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
    const qint64 coming = (m_ticked ? m_tickedSecond : secondOf(m_clock.msecsSinceEpoch())) + 1;
    if (!m_prepared.valid || m_prepared.epochSecond != coming)
        m_prepared = build(coming, selection);
}

void TimeSignal::clockSet(qint64 stepMs)
{
    m_clockSet = true;
    if (stepMs < 0)
        m_steppedBackMs = qMax(m_steppedBackMs, -stepMs);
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

// Another second than the one ticked last is new. So is the same one after a step back that
// may have taken the clock out of it and into it again: the set is noticed at once, but the
// tick that follows may come after the clock has run on into the second it left. A tick
// within kOnTimeMs of the second's start after a longer step back takes it as entered again.
bool TimeSignal::isNewSecond(qint64 second, qint64 intoSecondMs)
{
    const qint64 steppedBack = std::exchange(m_steppedBackMs, 0);
    if (!m_ticked || second != m_tickedSecond)
        return true;
    return intoSecondMs <= kOnTimeMs && steppedBack > intoSecondMs;
}

// The second prepared if it is this one, else built now: the frame carries the second it
// leaves in. The schedule is the one that stands now.
void TimeSignal::takeSecond(qint64 second, const ScheduleSelection &selection)
{
    if (!m_prepared.valid || m_prepared.epochSecond != second) {
        m_prepared = build(second, selection);
    } else if (m_prepared.selection != selection) {
        m_prepared.selection = selection;
        m_prepared.scheduled = scheduledSendDue(selection, m_prepared.frame.values);
    }
}

// A year the frame cannot carry: nothing goes out, and nothing owed goes later. The first
// second from 2000 on sends at once: nothing has gone for a while.
bool TimeSignal::outOfYearRange(TickDecision &decision, bool first)
{
    if (m_prepared.tooEarly) {
        decision.tooEarlyBegan = !m_tooEarly;
        m_tooEarly = true;
        m_updateRequested = m_sendOwed = false;
        m_catchUp.reset();
        return true;
    }
    if (m_tooEarly) {
        m_tooEarly = false;
        decision.tooEarlyEnded = true;
        m_sendOwed = !first;
    }
    return false;
}

// After a jump (a set, a resume, a tick that skipped seconds) the tick may land anywhere in
// its second: late in it, what is due goes at the start of the next one.
bool TimeSignal::landedLate(qint64 second, qint64 previous, qint64 intoSecondMs,
                            const ScheduleSelection &selection)
{
    if (intoSecondMs <= kOnTimeMs)
        return false;
    if (m_prepared.scheduled && selection.rate != RateSecond) {
        m_sendOwed = true;
        m_catchUp = CatchUp{localOf(second), localOf(previous), localOf(second)};
    }
    return true;
}

void TimeSignal::decideSends(TickDecision &decision, const ScheduleSelection &selection)
{
    // An owed send still needs a schedule that sends at all.
    m_sendOwed = m_sendOwed && schedulesSends(selection);
    decision.scheduledSend = m_prepared.scheduled || m_sendOwed;
    if (!m_prepared.scheduled && m_sendOwed)
        decision.caughtUp = m_catchUp;
    m_sendOwed = false;
    m_catchUp.reset();
    decision.forcedSend = m_updateRequested;
    m_updateRequested = false;
}

TickDecision TimeSignal::tick(const ScheduleSelection &selection)
{
    const qint64 msecs = m_clock.msecsSinceEpoch();
    const qint64 second = secondOf(msecs);
    const qint64 intoSecondMs = msecs - second * 1000;
    const bool clockWasSet = std::exchange(m_clockSet, false);
    if (!isNewSecond(second, intoSecondMs))
        return {};
    takeSecond(second, selection);
    const bool first = !m_ticked;
    const qint64 previous = m_tickedSecond;
    const bool jumped = !first && (clockWasSet || second != previous + 1);
    m_ticked = true;
    m_tickedSecond = second;
    // 23:59:59 stays shown through the leap second; the real 00:00:00 follows it.
    if (m_prepared.leap)
        return {};

    m_dateText = m_prepared.text;
    m_frame = m_prepared.frame.bytes;
    m_line = m_prepared.line;

    TickDecision decision;
    decision.changed = true;
    if (outOfYearRange(decision, first))
        return decision;
    if (jumped && !decision.tooEarlyEnded && second > previous + 1)
        noteJumpOver(previous, second, selection);
    if (jumped && landedLate(second, previous, intoSecondMs, selection))
        return decision;
    decideSends(decision, selection);
    return decision;
}
