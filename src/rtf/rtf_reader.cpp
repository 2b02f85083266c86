#include "rtf_reader.h"

#include "code_page.h"

#include <QColor>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace {

enum class Destination { Text, Skip, FontTable, ColorTable };

struct CharState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    int vertical = 0; // 1 superscript, -1 subscript
    int halfPoints = 24;
    int color = 0;
    int background = 0;
    int font = -1; // -1: the document's default font

    bool operator==(const CharState &) const = default;
};

struct ParaState
{
    Qt::Alignment align = Qt::AlignLeft;
    int left = 0; // twips
    int right = 0;
    int first = 0;
    int before = 0;
    int after = 0;
    std::vector<int> tabs; // \tx stops, in twips

    bool operator==(const ParaState &) const = default;
};

struct GroupState
{
    CharState chr;
    ParaState para;
    Destination destination = Destination::Text;
    int unicodeSkip = 1; // \uc: bytes that stand in for each \u character
};

struct FontEntry
{
    QString family;
    QFont::StyleHint hint = QFont::AnyStyle;
    int codePage = 0;
    bool symbol = false;
};

// Destinations that hold no text to show: tables read elsewhere, page furniture, pictures,
// objects, document information, and everything that names a file or a link target.
bool isSkippedDestination(QByteArrayView word)
{
    static const QByteArrayView kSkipped[] = {"stylesheet",
                                              "info",
                                              "pict",
                                              "object",
                                              "header",
                                              "headerl",
                                              "headerr",
                                              "headerf",
                                              "footer",
                                              "footerl",
                                              "footerr",
                                              "footerf",
                                              "footnote",
                                              "annotation",
                                              "fldinst",
                                              "xe",
                                              "tc",
                                              "txe",
                                              "rxe",
                                              "template",
                                              "listtable",
                                              "listoverridetable",
                                              "revtbl",
                                              "filetbl",
                                              "pn",
                                              "shp",
                                              "shpinst",
                                              "nonshppict",
                                              "do",
                                              "datafield",
                                              "objdata",
                                              "result",
                                              "bkmkstart",
                                              "bkmkend",
                                              "atnid",
                                              "atnauthor",
                                              "private",
                                              "pgdsctbl",
                                              "rsidtbl",
                                              "generator",
                                              "xmlnstbl",
                                              "themedata",
                                              "colorschememapping",
                                              "latentstyles",
                                              "datastore",
                                              "userprops",
                                              "docvar",
                                              "ftnsep",
                                              "ftnsepc",
                                              "aftnsep",
                                              "aftnsepc",
                                              "ftncn",
                                              "aftncn",
                                              "pntxta",
                                              "pntxtb"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

bool isUnderlineOn(QByteArrayView word)
{
    static const QByteArrayView kUnderlines[] = {
        "ul",         "uld",       "uldash",     "uldashd", "uldashdd", "uldb",
        "ulhwave",    "ulldash",   "ulth",       "ulthd",   "ulthdash", "ulthdashd",
        "ulthdashdd", "ulthldash", "ululdbwave", "ulw",     "ulwave"};
    return std::find(std::begin(kUnderlines), std::end(kUnderlines), word) != std::end(kUnderlines);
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

// Bounds on what a file can make the reader hold, however it is written.
constexpr size_t kMaxTableEntries = 4096;
constexpr qsizetype kMaxPending = 65536;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void breakLongWords(QString &text, int &wordLength);

class Reader
{
public:
    Reader(const QByteArray &data, QTextDocument &document, const RtfLimits &limits)
        : m_data(data), m_cursor(&document), m_limits(limits)
    {
    }

    bool run();

private:
    GroupState &state() { return m_stack.back(); }
    void openGroup();
    void closeGroup();
    void readControl();
    void controlWord(QByteArrayView word, bool hasParam, int param);
    void controlSymbol(char symbol);
    bool characterFormat(QByteArrayView word, bool hasParam, int param);
    bool paragraphFormat(QByteArrayView word, bool hasParam, int param);
    bool special(QByteArrayView word);
    void textByte(char byte);
    void appendText(const QString &text);
    void flushBytes();
    void flushText();
    void endParagraph();
    bool skipping();
    const CodePage &codePage();
    QTextCharFormat charFormat(const CharState &chr) const;
    static QTextBlockFormat blockFormat(const ParaState &para);
    void applyBlockFormat(const ParaState &para);
    void commitFontName();

    const QByteArray &m_data;
    qsizetype m_pos = 0;
    QTextCursor m_cursor;
    RtfLimits m_limits;
    std::vector<GroupState> m_stack{GroupState{}};
    int m_sharedDepth = 0; // groups past maxDepth, sharing the deepest state
    int m_pendingSkip = 0; // stand-in bytes still to drop after a \u
    bool m_starred = false;
    bool m_cellPending = false;
    bool m_truncated = false;

    int m_documentCodePage = 1252;
    std::map<int, CodePage> m_codePages;
    int m_defaultFont = -1;
    std::map<int, FontEntry> m_fonts;
    int m_fontEntry = -1;
    QByteArray m_fontName;
    std::vector<QColor> m_colors;
    int m_red = -1, m_green = -1, m_blue = -1;

    QByteArray m_bytes; // text bytes not yet decoded
    QString m_run;      // decoded text not yet in the document, all in one format:
    CharState m_runChar;
    ParaState m_runPara;
    std::optional<ParaState> m_blockPara; // what the current paragraph was given last
    qsizetype m_characters = 0;
    qsizetype m_paragraphs = 1;
    int m_wordLength = 0;
};

bool Reader::run()
{
    m_cursor.document()->clear();
    m_cursor.movePosition(QTextCursor::Start);
    if (m_data.startsWith("\xEF\xBB\xBF"))
        m_pos = 3;
    while (m_pos < m_data.size() && !m_truncated) {
        const char c = m_data[m_pos++];
        switch (c) {
        case '{':
            flushBytes();
            openGroup();
            break;
        case '}':
            flushBytes();
            closeGroup();
            break;
        case '\\':
            readControl();
            break;
        case '\r':
        case '\n':
            break;
        case '\t':
            flushBytes();
            controlWord("tab", false, 0);
            break;
        default:
            textByte(c);
        }
    }
    flushText();
    return !m_truncated;
}

void Reader::openGroup()
{
    m_pendingSkip = 0;
    m_starred = false;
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
    const Destination leaving = state().destination;
    if (leaving == Destination::FontTable && !m_fontName.isEmpty())
        commitFontName(); // a name the file did not end with ';'

    m_stack.pop_back();
    if (leaving == Destination::FontTable && state().destination != Destination::FontTable)
        m_fontEntry = -1;
}

void Reader::readControl()
{
    if (m_pos >= m_data.size())
        return;
    const char first = m_data[m_pos];
    if (!isLetter(first)) {
        ++m_pos;
        controlSymbol(first);
        return;
    }
    const qsizetype start = m_pos;
    while (m_pos < m_data.size() && isLetter(m_data[m_pos]))
        ++m_pos;
    // Words are at most 32 letters; a longer one is nothing we know.
    const QByteArrayView word(m_data.constData() + start, std::min<qsizetype>(m_pos - start, 33));

    bool negative = false;
    if (m_pos < m_data.size() && m_data[m_pos] == '-') {
        negative = true;
        ++m_pos;
    }
    bool hasParam = false;
    qint64 value = 0;
    while (m_pos < m_data.size() && m_data[m_pos] >= '0' && m_data[m_pos] <= '9') {
        hasParam = true;
        value = std::min<qint64>(value * 10 + (m_data[m_pos] - '0'), qint64(1) << 40);
        ++m_pos;
    }
    if (negative && !hasParam)
        --m_pos; // a lone '-' is text, not part of the word
    if (m_pos < m_data.size() && m_data[m_pos] == ' ')
        ++m_pos; // the delimiting space belongs to the word
    value = std::clamp<qint64>(negative ? -value : value, std::numeric_limits<int>::min(),
                               std::numeric_limits<int>::max());
    controlWord(word, hasParam, int(value));
}

bool Reader::skipping()
{
    return state().destination == Destination::Skip;
}

void Reader::controlSymbol(char symbol)
{
    if (symbol == '\'') {
        const int high = m_pos < m_data.size() ? hexValue(m_data[m_pos]) : -1;
        const int low = m_pos + 1 < m_data.size() ? hexValue(m_data[m_pos + 1]) : -1;
        if (high < 0 || low < 0)
            return;
        m_pos += 2;
        textByte(char(high * 16 + low));
        return;
    }
    if (symbol == '*') {
        m_starred = true;
        return;
    }
    if (skipping())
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
        m_pos += std::clamp<qsizetype>(hasParam ? param : 0, 0, m_data.size() - m_pos);
        return;
    }
    const bool starred = std::exchange(m_starred, false);
    if (skipping())
        return;
    flushBytes();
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
    if (state().destination == Destination::FontTable) {
        if (word == "f") {
            m_fontEntry = m_fonts.size() < kMaxTableEntries || m_fonts.count(param) ? param : -1;
            m_fontName.clear();
        } else if (word == "fcharset" && m_fontEntry >= 0) {
            m_fonts[m_fontEntry].codePage = CodePage::forCharset(param);
        } else if (m_fontEntry >= 0) {
            FontEntry &font = m_fonts[m_fontEntry];
            if (word == "fswiss")
                font.hint = QFont::SansSerif;
            else if (word == "froman")
                font.hint = QFont::Serif;
            else if (word == "fmodern")
                font.hint = QFont::TypeWriter;
            else if (word == "fscript")
                font.hint = QFont::Cursive;
            else if (word == "fdecor")
                font.hint = QFont::Decorative;
        }
        return;
    }
    if (state().destination == Destination::ColorTable) {
        if (word == "red")
            m_red = std::clamp(param, 0, 255);
        else if (word == "green")
            m_green = std::clamp(param, 0, 255);
        else if (word == "blue")
            m_blue = std::clamp(param, 0, 255);
        return;
    }
    if (characterFormat(word, hasParam, param) || paragraphFormat(word, hasParam, param) ||
        special(word))
        return;
    if (word == "fonttbl")
        state().destination = Destination::FontTable;
    else if (word == "colortbl")
        state().destination = Destination::ColorTable;
    else if (word == "ansicpg")
        m_documentCodePage = param;
    else if (word == "deff")
        m_defaultFont = param;
    else if (word == "pc")
        m_documentCodePage = 437;
    else if (word == "pca")
        m_documentCodePage = 850;
}

bool Reader::characterFormat(QByteArrayView word, bool hasParam, int param)
{
    CharState &chr = state().chr;
    const bool on = !hasParam || param != 0;
    if (word == "plain") {
        chr = CharState{};
        chr.font = m_defaultFont;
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
        chr.halfPoints = hasParam ? std::clamp(param, 2, 3276) : 24;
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
    else
        return false;
    return true;
}

bool Reader::special(QByteArrayView word)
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
        {"zwj", 0x200D},       {"zwnj", 0x200C},    {"ltrmark", 0x200E}, {"rtlmark", 0x200F}};
    for (const Symbol &symbol : kSymbols) {
        if (word == symbol.word) {
            appendText(QString(QChar(symbol.character)));
            return true;
        }
    }
    if (word == "par" || word == "sect" || word == "page") {
        m_cellPending = false;
        endParagraph();
    } else if (word == "cell" || word == "nestcell") {
        m_cellPending = true; // a tab, unless the row ends here
    } else if (word == "row" || word == "nestrow") {
        m_cellPending = false;
        endParagraph();
    } else {
        return false;
    }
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
        if (byte == ';')
            commitFontName();
        else if (m_fontEntry >= 0)
            m_fontName.append(byte);
        return;
    case Destination::ColorTable:
        if (byte == ';' && m_colors.size() < kMaxTableEntries) {
            m_colors.push_back(
                m_red < 0 && m_green < 0 && m_blue < 0
                    ? QColor()
                    : QColor(std::max(m_red, 0), std::max(m_green, 0), std::max(m_blue, 0)));
            m_red = m_green = m_blue = -1;
        }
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

void Reader::commitFontName()
{
    if (m_fontEntry < 0)
        return;
    FontEntry &font = m_fonts[m_fontEntry];
    font.family =
        CodePage(font.codePage ? font.codePage : m_documentCodePage).decode(m_fontName).trimmed();
    font.symbol = font.family.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
    m_fontName.clear();
}

const CodePage &Reader::codePage()
{
    int number = m_documentCodePage;
    const int font = state().chr.font >= 0 ? state().chr.font : m_defaultFont;
    if (const auto it = m_fonts.find(font); it != m_fonts.end() && it->second.codePage)
        number = it->second.codePage;
    auto it = m_codePages.find(number);
    if (it == m_codePages.end()) {
        // A file naming page after page gets no decoder for each.
        if (m_codePages.size() >= 16)
            number = 1252;
        it = m_codePages.try_emplace(number, number).first;
    }
    return it->second;
}

void Reader::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    QString text = codePage().decode(m_bytes);
    m_bytes.clear();
    const int font = state().chr.font >= 0 ? state().chr.font : m_defaultFont;
    if (const auto it = m_fonts.find(font); it != m_fonts.end() && it->second.symbol)
        text.replace(QChar(0x00B7), QChar(0x2022)); // Symbol's bullet, as lists use it
    appendText(text);
}

void Reader::appendText(const QString &text)
{
    if (state().chr.hidden || state().destination != Destination::Text)
        return;
    // A run holds one format: a change of format ends it.
    if (!m_run.isEmpty() && (m_runChar != state().chr || m_runPara != state().para))
        flushText();
    if (m_run.isEmpty()) {
        m_runChar = state().chr;
        m_runPara = state().para;
    }
    if (m_cellPending) {
        m_cellPending = false;
        m_run.append(QLatin1Char('\t'));
    }
    m_run.append(text);
    if (m_run.size() >= kMaxPending)
        flushText();
}

void Reader::flushText()
{
    flushBytes();
    if (m_run.isEmpty())
        return;
    const qsizetype room = m_limits.maxCharacters - m_characters;
    if (m_run.size() > room) {
        m_run.truncate(std::max<qsizetype>(room, 0));
        m_truncated = true;
    }
    breakLongWords(m_run, m_wordLength);
    m_characters += m_run.size();
    m_cursor.insertText(m_run, charFormat(m_runChar));
    // The paragraph takes the format in force at its text: the file's last '}' must not reset it.
    applyBlockFormat(m_runPara);
    m_run.clear();
}

void Reader::applyBlockFormat(const ParaState &para)
{
    if (m_blockPara == para)
        return;
    m_cursor.setBlockFormat(blockFormat(para));
    m_blockPara = para;
}

void Reader::endParagraph()
{
    flushText();
    m_wordLength = 0;
    if (++m_paragraphs > m_limits.maxParagraphs) {
        m_truncated = true;
        return;
    }
    applyBlockFormat(state().para);
    m_cursor.insertBlock(blockFormat(state().para), charFormat(state().chr));
    m_blockPara = state().para;
}

QTextCharFormat Reader::charFormat(const CharState &chr) const
{
    QTextCharFormat format;
    const int fontIndex = chr.font >= 0 ? chr.font : m_defaultFont;
    if (const auto it = m_fonts.find(fontIndex);
        it != m_fonts.end() && !it->second.family.isEmpty()) {
        format.setFontFamilies({it->second.family});
        format.setFontStyleHint(it->second.hint);
    }
    format.setFontWeight(chr.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(chr.italic);
    format.setFontUnderline(chr.underline);
    format.setFontStrikeOut(chr.strike);
    format.setFontPointSize(chr.halfPoints / 2.0);
    if (chr.vertical)
        format.setVerticalAlignment(chr.vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                     : QTextCharFormat::AlignSubScript);
    // Index 0, and any the table lacks, is the automatic colour.
    if (chr.color > 0 && chr.color < int(m_colors.size()) && m_colors[chr.color].isValid())
        format.setForeground(m_colors[chr.color]);
    if (chr.background > 0 && chr.background < int(m_colors.size()) &&
        m_colors[chr.background].isValid())
        format.setBackground(m_colors[chr.background]);
    return format;
}

QTextBlockFormat Reader::blockFormat(const ParaState &para)
{
    // Twips to pixels at 96 dpi, the document's unit.
    auto pixels = [](int twips) { return twips / 15.0; };
    QTextBlockFormat format;
    format.setAlignment(para.align);
    format.setLeftMargin(pixels(std::max(para.left, 0)));
    format.setRightMargin(pixels(std::max(para.right, 0)));
    format.setTextIndent(pixels(para.first));
    format.setTopMargin(pixels(std::max(para.before, 0)));
    format.setBottomMargin(pixels(std::max(para.after, 0)));
    QList<QTextOption::Tab> tabs;
    // A hanging first line tabs to the left indent, as list items expect.
    if (para.first < 0 && para.left > 0)
        tabs.append(QTextOption::Tab(pixels(para.left), QTextOption::LeftTab));
    for (const int tab : para.tabs)
        tabs.append(QTextOption::Tab(pixels(tab), QTextOption::LeftTab));
    std::sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab &a, const QTextOption::Tab &b) {
        return a.position < b.position;
    });
    if (!tabs.isEmpty())
        format.setTabPositions(tabs);
    return format;
}

// Text layout takes time by the square of a word's length: give every long run of letters a
// break opportunity. The zero-width space shows nothing.
void breakLongWords(QString &text, int &wordLength)
{
    constexpr int kLongestWord = 1000;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = std::as_const(text)[i];
        if (c.isSpace() || c == QChar(0x200B)) {
            wordLength = 0;
        } else if (++wordLength >= kLongestWord) {
            text.insert(++i, QChar(0x200B));
            wordLength = 0;
        }
    }
}

QString plainText(const QByteArray &data)
{
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(data);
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
        if (text[i] == QLatin1Char('\n') && ++lines > limits.maxParagraphs)
            end = i;
    }
    const bool whole = end == text.size();
    text.truncate(end);
    int wordLength = 0;
    breakLongWords(text, wordLength);
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    QTextCursor(&document).insertText(text, format);
    return whole;
}
