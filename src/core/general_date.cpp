#include "general_date.h"

QString generalDateText(const QDateTime &dateTime, const QLocale &locale)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The change test needs a text that moves every second.
    if (!timeFormat.contains(QLatin1Char('s')))
        timeFormat = QStringLiteral("HH:mm:ss");
    return locale.toString(dateTime,
                           locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + timeFormat);
}
