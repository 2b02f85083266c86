/*
 * Tells whether a second's time values match the selected rate, so that a frame is due.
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
        // With minute 15, 09:15:00 and 10:15:00 are due, 09:15:01 is not.
        return values.second == 0 && selection.minute == values.minute;
    case RateDay:
        return values.second == 0 && selection.minute == values.minute &&
               selection.hour == values.hour;
    default:
        return false;
    }
}
