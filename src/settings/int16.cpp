#include "int16.h"

#include "setting_key.h"

#include <limits>

namespace {

// A hand-edited file may hold anything: a box quotes only the start of it.
QString quotedStart(const QString &text)
{
    constexpr qsizetype kShown = 40;
    if (text.size() <= kShown)
        return text;
    const qsizetype cut = text[kShown - 1].isHighSurrogate() ? kShown - 1 : kShown;
    return text.first(cut) + QChar(0x2026);
}

} // namespace

Int16Reading toInt16(const QString &key, const QString &text)
{
    const QString trimmed = text.trimmed();
    int start = 0;
    if (!trimmed.isEmpty() && (trimmed[0] == QLatin1Char('-') || trimmed[0] == QLatin1Char('+')))
        start = 1;
    bool digitsOnly = trimmed.size() > start;
    for (int i = start; digitsOnly && i < trimmed.size(); ++i)
        digitsOnly = trimmed[i] >= QLatin1Char('0') && trimmed[i] <= QLatin1Char('9');
    if (!digitsOnly)
        return Failure{
            ConversionError::kNotANumber,
            SettingKey::notRestored(
                key, QStringLiteral("\"%1\", which is not a whole number").arg(quotedStart(text)))};

    bool fits = false;
    // Digits only, so the one way toLongLong can fail is a number too long for it.
    const qlonglong value = trimmed.toLongLong(&fits);
    if (!fits || value < std::numeric_limits<qint16>::min() ||
        value > std::numeric_limits<qint16>::max())
        return Failure{
            ConversionError::kOverflow,
            SettingKey::notRestored(
                key,
                QStringLiteral("%1, which is outside -32768 to 32767").arg(quotedStart(trimmed)))};
    return qint16(value);
}
