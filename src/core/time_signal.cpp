#include "time_signal.h"

#include "general_date.h"
#include "serial/comm_port.h"
#include "time_frame.h"

TimeSignal::TimeSignal(const Clock &clock, CommPort &port, const QLocale &locale)
    : m_clock(clock), m_port(port), m_locale(locale), m_format(generalDateFormat(locale))
{
}

TickDecision TimeSignal::tick(const ScheduleSelection &selection)
{
    // One reading serves the change test and the capture, so both see the same second.
    const QDateTime now = m_clock.now();
    QString text = m_locale.toString(now, m_format);
    if (text == m_timeNow)
        return {};

    m_timeNow = std::move(text);
    const TimeFrame frame = BuildTimeFrame(now);
    m_timeString = frame.bytes;

    TickDecision decision;
    decision.changed = true;
    decision.scheduledSend = scheduledSendDue(selection, frame.values);
    decision.forcedSend = m_updateFlag;
    m_updateFlag = false;
    return decision;
}

bool TimeSignal::writeFrame()
{
    return !m_port.write(m_timeString + kFrameTerminator).has_value();
}
