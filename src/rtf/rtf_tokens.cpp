/*
 * Turns raw RTF bytes into tokens, one per call, with the forward cursor m_pos as the only state
 * that changes between calls. next() handles braces, text and escapes itself and hands over to
 * controlWord() when a letter follows a backslash. The input is only viewed, not copied, so its
 * bytes must outlive the tokenizer and its word tokens.
 */
#include "rtf_tokens.h"

#include <algorithm>
#include <limits>

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

RtfToken token(RtfToken::Kind kind, char byte = 0)
{
    RtfToken t;
    t.kind = kind;
    t.byte = byte;
    return t;
}

} // namespace

RtfTokenizer::RtfTokenizer(QByteArrayView data) : m_data(data)
{
    if (m_data.startsWith("\xEF\xBB\xBF"))
        m_pos = 3;
}

void RtfTokenizer::skip(qsizetype count)
{
    // A negative count moves nothing and one past the end stops there, so m_pos never exceeds the
    // size.
    m_pos += std::clamp<qsizetype>(count, 0, m_data.size() - m_pos);
}

RtfToken RtfTokenizer::next()
{
    while (m_pos < m_data.size()) {
        const char c = m_data[m_pos++];
        switch (c) {
        case '{':
            return token(RtfToken::GroupStart);
        case '}':
            return token(RtfToken::GroupEnd);
        case '\r':
        case '\n':
            continue;
        case '\t': {
            RtfToken tab = token(RtfToken::Word);
            tab.word = "tab";
            return tab;
        }
        case '\\':
            break;
        default:
            return token(RtfToken::Byte, c);
        }
        // A backslash as the last byte ends the loop and gives End.
        if (m_pos >= m_data.size())
            break;
        const char first = m_data[m_pos];
        if (isLetter(first))
            return controlWord();
        ++m_pos;
        if (first != '\'')
            return token(RtfToken::Symbol, first);
        const int high = m_pos < m_data.size() ? hexValue(m_data[m_pos]) : -1;
        const int low = m_pos + 1 < m_data.size() ? hexValue(m_data[m_pos + 1]) : -1;
        // Only the \' is dropped: in \'4g the 4 and g follow as text.
        if (high < 0 || low < 0)
            continue; // a broken escape stands for nothing
        m_pos += 2;
        return token(RtfToken::Byte, char(high * 16 + low));
    }
    return token(RtfToken::End);
}

RtfToken RtfTokenizer::controlWord()
{
    const qsizetype start = m_pos;
    while (m_pos < m_data.size() && isLetter(m_data[m_pos]))
        ++m_pos;
    // Words are at most 32 letters; a longer one is nothing we know.
    RtfToken word = token(RtfToken::Word);
    // Keeping a 33rd letter stops an overlong word from matching a 32-letter one once cut.
    word.word = m_data.sliced(start, std::min<qsizetype>(m_pos - start, 33));
    bool negative = false;
    if (m_pos < m_data.size() && m_data[m_pos] == '-') {
        negative = true;
        ++m_pos;
    }
    qint64 value = 0;
    while (m_pos < m_data.size() && m_data[m_pos] >= '0' && m_data[m_pos] <= '9') {
        word.hasParam = true;
        // The cap stops long digit runs overflowing yet stays above int's range, so 99999999999
        // ends as 2147483647 below.
        value = std::min<qint64>(value * 10 + (m_data[m_pos] - '0'), qint64(1) << 40);
        ++m_pos;
    }
    if (negative && !word.hasParam)
        --m_pos; // a lone '-' is text, not part of the word
    if (m_pos < m_data.size() && m_data[m_pos] == ' ')
        ++m_pos; // the delimiting space belongs to the word
    word.param = int(std::clamp<qint64>(negative ? -value : value, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
    return word;
}
