#pragma once

#include "time_frame.h"

/// The selected indices of the three schedule lists; -1 where nothing is selected.
struct ScheduleSelection
{
    int rate = -1; // 0 Second, 1 Minute, 2 Hour, 3 Day
    int minute = -1;
    int hour = -1;
    bool operator==(const ScheduleSelection &) const = default;
};

enum UpdateRateIndex { RateSecond = 0, RateMinute = 1, RateHour = 2, RateDay = 3 };

/// Whether a new second with these values calls for a scheduled send.
bool scheduledSendDue(const ScheduleSelection &selection, const TimeValues &values);

/// Whether the selection calls for any scheduled send at all.
bool schedulesSends(const ScheduleSelection &selection);
