#include "time_signal.h"

#include "general_date.h"

namespace {

qint64 secondOf(qint64 msecsSinceEpoch)
{
    return msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : -((-msecsSinceEpoch + 999) / 1000);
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
    const QDateTime local = m_clock.localTime(epochSecond * 1000);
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

TickDecision TimeSignal::tick(const ScheduleSelection &selection)
{
    const qint64 second = secondOf(m_clock.msecsSinceEpoch());
    // The same second again: the same text, nothing to do.
    if (m_ticked && second == m_tickedSecond)
        return {};
    // A set of the clock or a late wake-up: the frame carries the second it leaves in.
    if (!m_prepared.valid || m_prepared.epochSecond != second)
        m_prepared = build(second, selection);
    else if (m_prepared.selection != selection)
        m_prepared.scheduled = scheduledSendDue(selection, m_prepared.frame.values);
    m_ticked = true;
    m_tickedSecond = second;
    if (m_prepared.text == m_timeNow)
        return {};

    m_timeNow = m_prepared.text;
    m_timeString = m_prepared.frame.bytes;
    m_line = m_prepared.line;

    TickDecision decision;
    decision.changed = true;
    decision.scheduledSend = m_prepared.scheduled;
    decision.forcedSend = m_updateFlag;
    m_updateFlag = false;
    return decision;
}
