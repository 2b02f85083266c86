/*
 * Reads and edits INI text held in memory, following the format of QSettings, so that one value
 * can change while the other bytes stay as they were. lineAt() cuts out and classifies one line,
 * and forEachLine() runs it over the text while tracking whether the wanted section is open.
 * value() and withValue() both search through that walk; decodedValue() then turns raw bytes into
 * text, and escaped() turns text into bytes that decodedValue() can read back. No state is kept
 * between calls, and no file is opened here.
 */
#include "ini_file.h"

#include <QStringList>

namespace IniFile {
namespace {

enum class LineKind { Blank, Comment, Section, Entry, Stray };

// One line as offsets into the caller's buffer; name is a view into it, so a Line is valid only
// while that buffer lives unchanged. For "rate=2\r\n" at offset 0, end is 6, next is 8, valueStart
// is 5 and valueEnd is 6.
struct Line
{
    qsizetype start = 0; // first byte
    qsizetype end = 0;   // past the last byte, line break excluded
    qsizetype next = 0;  // first byte of the next line
    LineKind kind = LineKind::Blank;
    QByteArrayView name;      // the section's or the key's
    qsizetype valueStart = 0; // an entry's value
    qsizetype valueEnd = 0;   // up to a comment after it, or to end
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == '\r'))
        text.chop(1);
    return text;
}

// Where an unquoted ';' starts a comment in the line, as QSettings reads it; a backslash
// hides the character after it. end when there is none.
qsizetype commentStart(QByteArrayView content, qsizetype from, qsizetype end)
{
    // Offsets are absolute, and from must lie outside quotes. In the text "a;b" ; note, with its
    // quotes, the ';' at 2 is skipped and 6 is returned.
    bool quoted = false;
    for (qsizetype at = from; at < end; ++at) {
        const char c = content[at];
        if (c == '\\')
            ++at;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return at;
    }
    return end;
}

Line lineAt(QByteArrayView content, qsizetype start)
{
    Line line;
    line.start = start;
    const qsizetype newline = content.indexOf('\n', start);
    // next is past start even for a last line without a line break, which is what brings
    // forEachLine() to its end.
    line.next = newline < 0 ? content.size() : newline + 1;
    line.end = newline < 0 ? content.size() : newline;
    if (line.end > start && content[line.end - 1] == '\r')
        --line.end;

    qsizetype first = start;
    while (first < line.end && isBlank(content[first]))
        ++first;
    if (first == line.end)
        return line;
    const QByteArrayView text = content.sliced(first, line.end - first);
    if (text.front() == ';' || text.front() == '#') {
        line.kind = LineKind::Comment;
    } else if (text.front() == '[') {
        const qsizetype close = text.lastIndexOf(']');
        line.kind = LineKind::Section;
        // Without a closing bracket the name runs to the end of the line, so "[ui" still opens
        // section "ui".
        line.name = trimmed(text.sliced(1, (close > 0 ? close : text.size()) - 1));
    } else if (const qsizetype equals =
                   text.first(commentStart(content, first, line.end) - first).indexOf('=');
               equals >= 0) {
        // The '=' was looked for only ahead of a comment, so "note ; a=b" is Stray. The first one
        // splits: "a=b=c" has the name "a" and the value "b=c".
        line.kind = LineKind::Entry;
        line.name = trimmed(text.first(equals));
        line.valueStart = first + equals + 1;
        while (line.valueStart < line.end && isBlank(content[line.valueStart]))
            ++line.valueStart;
        line.valueEnd = commentStart(content, line.valueStart, line.end);
        // Before a comment the blanks belong to neither; without one they stay the value's.
        if (line.valueEnd < line.end)
            while (line.valueEnd > line.valueStart && isBlank(content[line.valueEnd - 1]))
                --line.valueEnd;
    } else {
        line.kind = LineKind::Stray;
    }
    return line;
}

qsizetype firstLineStart(QByteArrayView content)
{
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first line and hide
    // a section header there.
    return content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

// Calls visit(line, inSection) for every line, in order.
template <typename Visit>
void forEachLine(QByteArrayView content, QByteArrayView section, Visit visit)
{
    // Lines ahead of the first header belong to no section. A header counts as inside its own
    // section, and a section that appears twice is open both times.
    bool inSection = false;
    for (qsizetype at = firstLineStart(content); at < content.size();) {
        const Line line = lineAt(content, at);
        if (line.kind == LineKind::Section)
            inSection = line.name == section;
        visit(line, inSection);
        at = line.next;
    }
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// QSettings' own escapes; a comma outside quotes separates the items of a list, and blanks
// outside quotes around an item are not part of it.
QStringList unescaped(const QString &raw)
{
    QStringList items;
    QString item;
    qsizetype kept = 0; // the item's characters that no trimming may take
    bool quoted = false;
    // Drops trailing blanks, but never below kept, so blanks that were quoted or escaped survive.
    // For "a " , b with quotes around the first item, the items are "a " with its blank and "b".
    auto endItem = [&] {
        while (item.size() > kept && item.back().isSpace())
            item.chop(1);
        items << item;
        item.clear();
        kept = 0;
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            endItem();
        } else if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            const QChar e = raw[++i];
            switch (e.unicode()) {
            case 'a':
                item += QChar(0x07);
                break;
            case 'b':
                item += QChar(0x08);
                break;
            case 'f':
                item += QChar(0x0C);
                break;
            case 'n':
                item += QChar(0x0A);
                break;
            case 'r':
                item += QChar(0x0D);
                break;
            case 't':
                item += QChar(0x09);
                break;
            case 'v':
                item += QChar(0x0B);
                break;
            case 'x': {
                // Stops at four digits, which is as much as code can hold, or at the first
                // character that is not a hex digit: \x41g gives "A" and then "g".
                char16_t code = 0;
                int digits = 0;
                while (digits < 4 && i + 1 < raw.size() && hexDigit(raw[i + 1]) >= 0) {
                    code = char16_t(code * 16 + hexDigit(raw[++i]));
                    ++digits;
                }
                item += QChar(code);
                break;
            }
            default:
                item += e;
            }
            kept = item.size();
        } else if (quoted) {
            item += c;
            kept = item.size();
        } else if (!c.isSpace() || item.size() > 0) {
            item += c;
        }
    }
    endItem();
    return items;
}

QString decodedValue(QByteArrayView raw)
{
    QString text = QString::fromUtf8(raw).trimmed();
    // List items are joined again with one fixed separator, so 1,2 and 1 , 2 both read as "1, 2".
    if (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\\')) ||
        text.contains(QLatin1Char(',')))
        text = unescaped(text).join(QStringLiteral(", "));
    // A doubled '@' stands for a text that really begins with one, as opposed to a typed value
    // such as the next case.
    if (text.startsWith(QLatin1String("@@")))
        return text.sliced(1);
    // The prefix has 11 characters and the bracket makes 12: "@ByteArray(abc)" has 15, which
    // leaves the 3 of "abc".
    if (text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(QLatin1Char(')')))
        return text.sliced(11, text.size() - 12);
    return text;
}

bool isPlain(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                           (u >= 'A' && u <= 'Z') || u == '-' || u == '+' || u == '.' || u == '_';
        if (!plain)
            return false;
    }
    return true;
}

QByteArray escaped(QString text)
{
    // Must come before the quoting, so that "@home" is stored as "@@home" in quotes and
    // decodedValue() takes one '@' off again.
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    // Empty text counts as plain and is written as nothing after the '='.
    if (isPlain(text))
        return text.toUtf8();
    QString out = QStringLiteral("\"");
    for (const QChar c : std::as_const(text)) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            // Four digits, padded with zeros, because unescaped() reads up to four: with fewer, a
            // following "2" would be taken into the code.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

} // namespace

QString unreadableReason(QByteArrayView content)
{
    for (const char c : content) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // letters would pass for binary data.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return QStringLiteral("it holds binary data");
    }
    bool stray = false;
    bool entries = false;
    forEachLine(content, {}, [&](const Line &line, bool) {
        stray |= line.kind == LineKind::Stray;
        entries |= line.kind == LineKind::Section || line.kind == LineKind::Entry;
    });
    // Stray lines are tolerated next to a section or an entry. Empty text, or comments alone, is
    // readable too.
    if (stray && !entries)
        return QStringLiteral("it holds text but not a single setting");
    return {};
}

std::optional<QString> value(QByteArrayView content, QByteArrayView section, QByteArrayView key)
{
    // The walk does not stop at a match, so the last of several equal keys wins. No match gives
    // nullopt, while "key=" gives an empty text.
    std::optional<Line> found;
    forEachLine(content, section, [&](const Line &line, bool inSection) {
        if (inSection && line.kind == LineKind::Entry && line.name == key)
            found = line;
    });
    if (!found)
        return std::nullopt;
    return decodedValue(content.sliced(found->valueStart, found->valueEnd - found->valueStart));
}

QByteArray withValue(const QByteArray &content, QByteArrayView section, QByteArrayView key,
                     const QString &text)
{
    std::optional<Line> found;
    qsizetype sectionEnd = -1; // where a new entry goes: after the section's last entry
    bool sawText = false;
    QByteArray lineBreak = "\n";
    bool firstLine = true;
    forEachLine(content, section, [&](const Line &line, bool inSection) {
        // The first line's break is used for whatever gets added, so a CRLF file stays one.
        if (firstLine && line.end < line.next && content[line.end] == '\r')
            lineBreak = "\r\n";
        firstLine = false;
        sawText |= line.kind != LineKind::Blank;
        if (!inSection)
            return;
        // Comments and blank lines do not move the spot, so a new entry lands ahead of those that
        // trail the section.
        if (line.kind == LineKind::Section || line.kind == LineKind::Entry)
            sectionEnd = line.next;
        if (line.kind == LineKind::Entry && line.name == key)
            found = line;
    });

    QByteArray result = content;
    // Only the value's bytes change: "rate = 2 ; note" becomes "rate = 3 ; note". The entry is the
    // one value() would read, as the last match wins here too.
    if (found)
        return result.replace(found->valueStart, found->valueEnd - found->valueStart,
                              escaped(text));

    const QByteArray entry = key.toByteArray() + '=' + escaped(text) + lineBreak;
    const bool unterminated = !content.isEmpty() && !content.endsWith('\n');
    if (sectionEnd >= 0) {
        // The open last line must be closed first, or the entry would run on from it: "[ui]\na=1"
        // becomes "[ui]\na=1\nb=2\n".
        if (sectionEnd == content.size() && unterminated)
            return result + lineBreak + entry;
        return result.insert(sectionEnd, entry);
    }
    // The first break closes an open last line, the second leaves an empty line ahead of the new
    // section. Empty content gets neither and starts with the header.
    if (unterminated)
        result += lineBreak;
    if (sawText)
        result += lineBreak;
    return result + '[' + section.toByteArray() + ']' + lineBreak + entry;
}

} // namespace IniFile
