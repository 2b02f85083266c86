#pragma once

#include <QString>

/// Whether c would act on a terminal or the journal rather than show: control characters,
/// line and paragraph separators, bidirectional overrides and the byte-order mark.
inline bool isHiddenCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

/// text with each such character as an escape (ESC as \x1b, a byte-order mark as \ufeff),
/// so a value read from a file can neither forge a log line nor hide in it.
inline QString escapedText(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isHiddenCharacter(u))
            shown += c;
        else if (u == u'\t')
            shown += QLatin1String("\\t");
        else if (u == u'\r')
            shown += QLatin1String("\\r");
        else if (u == u'\n')
            shown += QLatin1String("\\n");
        else if (u < 0x100)
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

/// A value from a file as a message quotes it: escaped, and cut after maxChars with a mark
/// that says how much was left out.
inline QString shownValue(QStringView value, qsizetype maxChars = 60)
{
    if (value.size() <= maxChars)
        return escapedText(value);
    return escapedText(value.left(maxChars)) +
           QStringLiteral("... (%1 more characters)").arg(value.size() - maxChars);
}
