#pragma once

#include "timesignal/general_date.h"

/// The date-time as the time display shows it in this locale.
inline QString shownDate(const QDateTime &dateTime, const QLocale &locale)
{
    return locale.toString(dateTime, generalDateFormat(locale));
}
