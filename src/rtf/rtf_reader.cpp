/*
 * Reads an RTF file, or plain text when the data does not start like RTF, into a QTextDocument.
 * Tokens drive a stack of group states: '{' copies the top state, '}' drops it, and control words
 * change it. The top state's destination decides whether a byte is dropped, goes to the font or
 * colour table, or is gathered as text. Gathered bytes are decoded with the font in force and
 * handed to the document builder, so they have to be flushed before a control word or a group's
 * end changes that state. Reading stops early once the builder has reached a limit.
 */
#include "rtf_reader.h"

#include "rtf_destinations.h"
#include "rtf_document.h"
#include "rtf_tokens.h"

#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// What a group saves: it starts with a copy of the outer group's state, and its changes are gone
// when it closes.
struct GroupState
{
    CharState chr;
    ParaState para;
    Destination destination = Destination::Text;
    int unicodeSkip = 1; // \uc: bytes that stand in for each \u character
};

bool isUnderlineOn(QByteArrayView word)
{
    static const QByteArrayView kUnderlines[] = {
        "ul",         "uld",       "uldash",     "uldashd", "uldashdd", "uldb",
        "ulhwave",    "ulldash",   "ulth",       "ulthd",   "ulthdash", "ulthdashd",
        "ulthdashdd", "ulthldash", "ululdbwave", "ulw",     "ulwave"};
    return std::find(std::begin(kUnderlines), std::end(kUnderlines), word) != std::end(kUnderlines);
}

// Text bytes are decoded in pieces of at most this many.
constexpr qsizetype kMaxPending = 65536;
// Type between 4 and 72 points: a 1638-point letter took seconds to lay out, for nothing.
constexpr int kSmallestHalfPoints = 8;
constexpr int kLargestHalfPoints = 144;
// The same number as the builder's kMaxColumns: a row of 70 cells with 70 boundaries comes down to
// 64 of both, so its widths still match its columns.
constexpr size_t kMaxCells = 64;

// Reads groups and control words, keeps the state of each group, and hands the text with its
// formats to the document builder.
class Reader
{
public:
    // The builder keeps a reference to m_tables and so sees what is read into them later. For the
    // same reason a Reader must stay where it was made: the builder of a moved one would still
    // look into the old tables.
    Reader(const QByteArray &data, QTextDocument &document, const RtfLimits &limits)
        : m_tokens(data), m_limits(limits), m_builder(document, m_tables, limits)
    {
    }

    bool run();

private:
    // The stack is never empty, as closeGroup() keeps the last state. The reference does not
    // outlast a push or a pop.
    GroupState &state() { return m_stack.back(); }
    void openGroup();
    void closeGroup();
    void controlWord(QByteArrayView word, bool hasParam, int param);
    void controlSymbol(char symbol);
    bool characterFormat(QByteArrayView word, bool hasParam, int param);
    bool paragraphFormat(QByteArrayView word, bool hasParam, int param);
    bool special(QByteArrayView word, int param);
    void textByte(char byte);
    void appendText(const QString &text);
    void flushBytes();

    RtfTokenizer m_tokens;
    RtfLimits m_limits;
    RtfTables m_tables;
    RtfDocumentBuilder m_builder;
    std::vector<GroupState> m_stack{GroupState{}};
    int m_sharedDepth = 0; // groups past maxDepth, sharing the deepest state
    int m_pendingSkip = 0; // stand-in bytes still to drop after a \u
    bool m_starred = false;
    std::vector<int> m_cellRights; // \cellx of the row being defined
    QByteArray m_bytes;            // text bytes not yet decoded
};

// True when the whole file went in, false when a limit cut it short. Both ways out call finish(),
// without which the builder's edit block would stay open.
bool Reader::run()
{
    while (!m_builder.full()) {
        const RtfToken token = m_tokens.next();
        switch (token.kind) {
        case RtfToken::End:
            flushBytes();
            return m_builder.finish();
        case RtfToken::GroupStart:
            // The bytes so far belong to the outer group, and are flushed while its state is still
            // on top.
            flushBytes();
            openGroup();
            break;
        case RtfToken::GroupEnd:
            flushBytes();
            closeGroup();
            break;
        case RtfToken::Word:
            controlWord(token.word, token.hasParam, token.param);
            break;
        case RtfToken::Symbol:
            controlSymbol(token.byte);
            break;
        case RtfToken::Byte:
            textByte(token.byte);
            break;
        }
    }
    flushBytes();
    m_builder.finish();
    return false;
}

void Reader::openGroup()
{
    m_pendingSkip = 0;
    m_starred = false;
    // Past maxDepth only a counter grows, so deep nesting costs no memory. Changes made in such a
    // group go to the deepest stored state and stay until that one closes.
    if (int(m_stack.size()) >= m_limits.maxDepth) {
        ++m_sharedDepth;
        return;
    }
    m_stack.push_back(m_stack.back());
}

void Reader::closeGroup()
{
    m_pendingSkip = 0;
    if (m_sharedDepth > 0) {
        --m_sharedDepth;
        return;
    }
    if (m_stack.size() <= 1)
        return; // a stray '}': nothing to close
    // The destination is read before the pop. A font's inner group inherits FontTable, so its end
    // stores a name that lacks its ';'; only when the group outside is no font table is the
    // current entry let go.
    const Destination leaving = state().destination;
    if (leaving == Destination::FontTable)
        m_tables.endFontGroup();
    m_stack.pop_back();
    if (leaving == Destination::FontTable && state().destination != Destination::FontTable)
        m_tables.leaveFontTable();
}

void Reader::controlSymbol(char symbol)
{
    if (symbol == '*') {
        m_starred = true;
        return;
    }
    if (state().destination == Destination::Skip)
        return;
    if (m_pendingSkip > 0) {
        --m_pendingSkip;
        return;
    }
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        textByte(symbol);
        break;
    case '~':
        appendText(QString(QChar(0x00A0)));
        break;
    case '_':
        appendText(QString(QChar(0x2011)));
        break;
    case '-':
        appendText(QString(QChar(0x00AD)));
        break;
    case '\r':
    case '\n':
        // A backslash before a line end means \par, and goes the same way as the word itself.
        controlWord("par", false, 0);
        break;
    case '\t':
        controlWord("tab", false, 0);
        break;
    default:
        break;
    }
}

void Reader::controlWord(QByteArrayView word, bool hasParam, int param)
{
    if (word == "bin") {
        // Raw bytes follow, whatever the destination: step over them.
        flushBytes();
        // These bytes may contain braces and backslashes. Read as tokens they would upset the
        // groups, so they are stepped over even in a skipped group.
        m_tokens.skip(hasParam ? param : 0);
        return;
    }
    // The mark of \* holds for the next word only, and is taken back even where that word is then
    // skipped.
    const bool starred = std::exchange(m_starred, false);
    if (state().destination == Destination::Skip)
        return;
    // The bytes gathered so far must be decoded and formatted before the word changes anything: in
    // "abc\b def" the first part stays light. A skipped group gathers no bytes, so returning
    // before this loses nothing.
    flushBytes();
    // A word after \* is skipped whether it is known or not. Skip applies to the rest of the group
    // and is inherited by the groups inside it.
    if (starred || isSkippedDestination(word)) {
        state().destination = Destination::Skip;
        return;
    }
    if (m_pendingSkip > 0 && word != "u") {
        --m_pendingSkip;
        return;
    }
    if (word == "u") {
        // A 16-bit signed UTF-16 unit; stand-in bytes follow for readers without Unicode.
        appendText(QString(QChar(char16_t(param))));
        m_pendingSkip = state().unicodeSkip;
        return;
    }
    if (word == "uc") {
        state().unicodeSkip = std::clamp(param, 0, 16);
        return;
    }
    // The tables come before the format words, because \f here names the entry being defined. Sent
    // on to characterFormat() it would change the font of the text.
    if (state().destination == Destination::FontTable) {
        m_tables.fontWord(word, param);
        return;
    }
    if (state().destination == Destination::ColorTable) {
        m_tables.colorWord(word, param);
        return;
    }
    if (characterFormat(word, hasParam, param) || paragraphFormat(word, hasParam, param) ||
        special(word, param))
        return;
    if (word == "fonttbl")
        state().destination = Destination::FontTable;
    else if (word == "colortbl")
        state().destination = Destination::ColorTable;
    else if (word == "ansicpg")
        m_tables.documentCodePage = param;
    else if (word == "deff")
        m_tables.defaultFont = param;
    else if (word == "pc")
        m_tables.documentCodePage = 437;
    else if (word == "pca")
        m_tables.documentCodePage = 850;
}

bool Reader::characterFormat(QByteArrayView word, bool hasParam, int param)
{
    CharState &chr = state().chr;
    // A switch without a number is on and only 0 turns it off: \b and \b1 start bold, \b0 ends it.
    const bool on = !hasParam || param != 0;
    if (word == "plain") {
        chr = CharState{};
        chr.font = m_tables.defaultFont;
    } else if (word == "b") {
        chr.bold = on;
    } else if (word == "i") {
        chr.italic = on;
    } else if (isUnderlineOn(word)) {
        chr.underline = on;
    } else if (word == "ulnone") {
        chr.underline = false;
    } else if (word == "strike" || word == "striked") {
        chr.strike = on;
    } else if (word == "v") {
        chr.hidden = on;
    } else if (word == "fs") {
        // The size is in half-points, so \fs20 is 10 points; without a number it is 24, the same
        // 12 points that \plain sets.
        chr.halfPoints = hasParam ? std::clamp(param, kSmallestHalfPoints, kLargestHalfPoints) : 24;
    } else if (word == "cf") {
        chr.color = param;
    } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
        chr.background = param;
    } else if (word == "f") {
        chr.font = param;
    } else if (word == "super") {
        chr.vertical = 1;
    } else if (word == "sub") {
        chr.vertical = -1;
    } else if (word == "nosupersub") {
        chr.vertical = 0;
    } else {
        return false;
    }
    return true;
}

bool Reader::paragraphFormat(QByteArrayView word, bool hasParam, int param)
{
    ParaState &para = state().para;
    // 31680 twips are 22 inches, or 2112 pixels; the clamp keeps a file from asking for a larger
    // indent, spacing or tab position.
    const int twips = hasParam ? std::clamp(param, -31680, 31680) : 0;
    if (word == "pard")
        para = ParaState{};
    else if (word == "ql")
        para.align = Qt::AlignLeft;
    else if (word == "qr")
        para.align = Qt::AlignRight;
    else if (word == "qc")
        para.align = Qt::AlignHCenter;
    else if (word == "qj")
        para.align = Qt::AlignJustify;
    else if (word == "li")
        para.left = twips;
    else if (word == "ri")
        para.right = twips;
    else if (word == "fi")
        para.first = twips;
    else if (word == "sb")
        para.before = twips;
    else if (word == "sa")
        para.after = twips;
    else if (word == "tx" && para.tabs.size() < 64)
        para.tabs.push_back(twips);
    else if (word == "intbl")
        para.inTable = true;
    else
        return false;
    return true;
}

// Handles words that stand for one character, and the ends of paragraphs, cells and rows. It is
// reached only while the destination is Text, so such words in a table or skipped group do not
// touch the document.
bool Reader::special(QByteArrayView word, int param)
{
    struct Symbol
    {
        QByteArrayView word;
        char16_t character;
    };
    static const Symbol kSymbols[] = {
        {"tab", u'\t'},        {"line", 0x2028},    {"emdash", 0x2014},  {"endash", 0x2013},
        {"bullet", 0x2022},    {"lquote", 0x2018},  {"rquote", 0x2019},  {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
        {"zwj", 0x200D},       {"zwnj", 0x200C},    {"ltrmark", 0x200E}, {"rtlmark", 0x200F},
        {"nestcell", u'\t'}};
    for (const Symbol &symbol : kSymbols) {
        if (word == symbol.word) {
            appendText(QString(QChar(symbol.character)));
            return true;
        }
    }
    // Section and page ends become ordinary paragraph ends. Rows of a nested table do too, with
    // \nestcell as a tab between their cells.
    if (word == "par" || word == "sect" || word == "page" || word == "nestrow")
        m_builder.endParagraph(state().chr, state().para);
    else if (word == "cell")
        m_builder.endCell();
    else if (word == "row")
        m_builder.endRow(m_cellRights);
    else if (word == "trowd")
        m_cellRights.clear();
    else if (word == "cellx" && m_cellRights.size() < kMaxCells)
        m_cellRights.push_back(std::clamp(param, 0, 31680));
    else
        return false;
    return true;
}

void Reader::textByte(char byte)
{
    if (m_pendingSkip > 0) {
        --m_pendingSkip;
        return;
    }
    switch (state().destination) {
    case Destination::Skip:
        return;
    case Destination::FontTable:
        m_tables.fontByte(byte);
        return;
    case Destination::ColorTable:
        m_tables.colorByte(byte);
        return;
    case Destination::Text:
        if (byte == '\0')
            return;
        m_bytes.append(byte);
        if (m_bytes.size() >= kMaxPending)
            flushBytes();
        return;
    }
}

void Reader::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    // The font in force now decides the decoder, which is why a change of font has to wait for
    // this call.
    QString text = m_tables.codePage(state().chr.font).decode(m_bytes);
    m_bytes.clear();
    if (const FontEntry *font = m_tables.font(state().chr.font); font && font->symbol)
        text.replace(QChar(0x00B7), QChar(0x2022)); // Symbol's bullet, as lists use it
    appendText(text);
}

void Reader::appendText(const QString &text)
{
    if (state().chr.hidden || state().destination != Destination::Text)
        return;
    m_builder.addText(text, state().chr, state().para);
}

QString plainText(const QByteArray &data)
{
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(data);
    // Bytes in an older encoding are seldom valid UTF-8: an 0xE9 followed by a space is an error,
    // and the whole file is then read as Windows-1252, where it is "é". Pure ASCII reads the same
    // either way.
    if (!utf8.hasError())
        return text;
    return CodePage(1252).decode(data);
}

} // namespace

bool looksLikeRtf(const QByteArray &data)
{
    QByteArrayView view(data);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    while (!view.isEmpty() &&
           (view[0] == ' ' || view[0] == '\r' || view[0] == '\n' || view[0] == '\t'))
        view = view.sliced(1);
    return view.startsWith("{\\rtf");
}

bool readRtf(const QByteArray &data, QTextDocument &document, const RtfLimits &limits)
{
    // Nobody undoes the loading of a file: keeping each step for it costs time and memory.
    document.setUndoRedoEnabled(false);
    if (looksLikeRtf(data))
        return Reader(data, document, limits).run();

    document.clear();
    QString text = plainText(data);
    qsizetype end = std::min(text.size(), limits.maxCharacters);
    qsizetype lines = 1;
    for (qsizetype i = 0; i < end; ++i) {
        // Setting end also ends the loop. With a limit of 3, "a\nb\nc\nd" is cut before its third
        // line end and leaves three lines.
        if (text[i] == QLatin1Char('\n') && ++lines > limits.maxParagraphs)
            end = i;
    }
    // This has to be known before the cut, after which the sizes would always agree.
    const bool whole = end == text.size();
    text.truncate(end);
    int wordLength = 0;
    breakLongWords(text, wordLength);
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    QTextCursor(&document).insertText(text, format);
    return whole;
}
