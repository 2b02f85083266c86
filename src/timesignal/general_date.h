#pragma once

#include <QDateTime>
#include <QLocale>

/// The locale's general date-and-time format: short date, a blank, long time to the second.
QString generalDateFormat(const QLocale &locale);
