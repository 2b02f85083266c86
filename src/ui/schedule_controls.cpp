/*
 * Looks up control states by update rate; the flags follow the field order of AtControlStates.
 */
#include "schedule_controls.h"

#include "timesignal/schedule.h"

std::optional<AtControlStates> atControlStatesFor(int rate)
{
    switch (rate) {
    case RateSecond:
    case RateMinute:
        // All five are spelled out because the fields default to true.
        return AtControlStates{false, false, false, false, false};
    case RateHour: // the minute alone
        return AtControlStates{false, true, true, false, true};
    case RateDay:
        return AtControlStates{true, true, true, true, true};
    default:
        return std::nullopt;
    }
}
