#pragma once

#include <QDateTime>
#include <QLocale>

/// The locale's general date-and-time format: short date, a blank, long time to the second.
QString generalDateFormat(const QLocale &locale);

/// The date-time written in that format.
QString generalDateText(const QDateTime &dateTime, const QLocale &locale);
