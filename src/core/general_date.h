#pragma once

#include <QDateTime>
#include <QLocale>

/// The date-time as the locale writes it: short date, a blank, long time to the second.
QString generalDateText(const QDateTime &dateTime, const QLocale &locale);
