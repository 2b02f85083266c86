#include "general_date.h"

#include <QRegularExpression>

QString generalDateFormat(const QLocale &locale)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The zone name ("UTC", "CEST") would not fit the display; the frame carries no zone either.
    // With the brackets some languages put around it ("H:mm:ss (t)").
    static const QRegularExpression zone(QStringLiteral("\\s*[(\\[]?(?<!')\\bt+\\b(?!')[)\\]]?"));
    timeFormat = timeFormat.remove(zone).trimmed();
    // The change test needs a text that moves every second.
    if (!timeFormat.contains(QLatin1Char('s')))
        timeFormat = QStringLiteral("HH:mm:ss");
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + timeFormat;
}
