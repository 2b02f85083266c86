/*
 * Decides by plain comparison whether one second is due, and separately whether a selection can
 * ever come due, which TimeSignal asks before it looks for or keeps an owed send.
 */
#include "schedule.h"

bool scheduledSendDue(const ScheduleSelection &selection, const TimeValues &values)
{
    switch (selection.rate) {
    case RateSecond:
        return true;
    case RateMinute:
        return values.second == 0;
    case RateHour:
        // An unselected minute, -1, equals no clock minute, so nothing falls due.
        return values.second == 0 && selection.minute == values.minute;
    case RateDay:
        return values.second == 0 && selection.minute == values.minute &&
               selection.hour == values.hour;
    default:
        return false;
    }
}

bool schedulesSends(const ScheduleSelection &selection)
{
    // Keeps -1 out of latestDueBetween's due-time arithmetic.
    const bool minute = selection.minute >= 0 && selection.minute < 60;
    const bool hour = selection.hour >= 0 && selection.hour < 24;
    switch (selection.rate) {
    case RateSecond:
    case RateMinute:
        return true;
    case RateHour:
        return minute;
    case RateDay:
        return minute && hour;
    default:
        return false;
    }
}
