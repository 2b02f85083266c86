/*
 * Builds the QTextDocument from the text and the paragraph, cell and row ends that the reader
 * reports. Text gathers as runs in the current paragraph. Outside a table a paragraph goes into
 * the document when it ends; inside one it waits in its cell, and the cell in its row, until the
 * whole row is put in. Reaching the character or paragraph limit sets m_truncated: the adding
 * calls then return at once and the reader stops. finish() has to come last, as it puts in what is
 * still gathered and closes the edit block opened by the constructor.
 */
#include "rtf_document.h"

#include "rtf_destinations.h"

#include <QTextDocument>
#include <QTextTable>

#include <algorithm>

namespace {

// Each change of format within a paragraph is one more item to shape at layout, and a file
// can hold hundreds of thousands: past this many, text keeps the format before it.
constexpr qsizetype kMaxFormatChanges = 2000;
constexpr int kMaxColumns = 64;
constexpr qsizetype kLongestBlock = 8192;
// A table is laid out whole, at about a third of a millisecond a cell: past this many cells
// in the document, rows show as lines with the cells apart by tabs.
constexpr qsizetype kMaxTableCells = 1000;

// Twips to pixels at 96 dpi, the document's unit.
qreal pixels(int twips)
{
    // There are 1440 twips and 96 pixels to the inch, hence 15 twips to a pixel: 720 twips give 48
    // pixels.
    return twips / 15.0;
}

QTextBlockFormat blockFormat(const ParaState &para)
{
    // Negative margins and spacing are raised to 0, but the first-line indent may be negative,
    // which makes a hanging indent. With left 360 and first -360 the margin is 24 pixels, the
    // indent -24, and a tab stop at 24 lines up the text after a bullet.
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
    // The \tx stops come in file order and the indent's stop was put before them, so only sorting
    // brings them into order of position.
    std::sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab &a, const QTextOption::Tab &b) {
        return a.position < b.position;
    });
    if (!tabs.isEmpty())
        format.setTabPositions(tabs);
    return format;
}

} // namespace

RtfDocumentBuilder::RtfDocumentBuilder(QTextDocument &document, const RtfTables &tables,
                                       const RtfLimits &limits)
    : m_cursor(&document), m_tables(tables), m_limits(limits)
{
    document.clear();
    m_cursor.movePosition(QTextCursor::Start);
    // Inside an edit block the cursor does not measure its place after each insertion, which
    // laid the growing paragraph out again every time.
    m_cursor.beginEditBlock();
}

void RtfDocumentBuilder::addText(const QString &text, const CharState &chr, const ParaState &para)
{
    if (m_truncated || text.isEmpty())
        return;
    QString piece = text;
    const qsizetype room = m_limits.maxCharacters - m_characters;
    if (piece.size() > room) {
        piece.truncate(std::max<qsizetype>(room, 0));
        m_truncated = true;
    }
    breakLongWords(piece, m_wordLength);
    // This counts the added break characters too, so the total can pass maxCharacters and room can
    // be negative at the next call.
    m_characters += piece.size();
    for (qsizetype at = 0; at < piece.size() && !m_truncated;) {
        // The paragraph is shorter than kLongestBlock here, so each pass takes at least one
        // character. 20000 characters added to an empty paragraph go in as 8192, 8192 and 3616.
        const qsizetype take = std::min(piece.size() - at, kLongestBlock - m_paragraph.length);
        appendRun(QStringView(piece).sliced(at, take), chr, para);
        at += take;
        // A block is laid out whole: a huge paragraph goes in as several, so that the first
        // screen shows without waiting for the rest.
        if (m_paragraph.length >= kLongestBlock)
            endParagraph(chr, para);
    }
}

void RtfDocumentBuilder::appendRun(QStringView text, const CharState &chr, const ParaState &para)
{
    m_paragraph.para = para;
    m_paragraph.hasText = true;
    m_paragraph.length += text.size();
    std::vector<Run> &runs = m_paragraph.runs;
    // The count of changes runs over the whole document. A paragraph's first run is not counted
    // and keeps its own format even past the limit.
    const bool sameFormat =
        !runs.empty() && (runs.back().chr == chr || m_formatChanges >= kMaxFormatChanges);
    if (sameFormat) {
        runs.back().text += text;
        return;
    }
    if (!runs.empty())
        ++m_formatChanges;
    runs.push_back({text.toString(), chr});
}

void RtfDocumentBuilder::countParagraph()
{
    // A word cannot run on across a paragraph's end, so its length starts again from 0.
    m_wordLength = 0;
    if (++m_paragraphs > m_limits.maxParagraphs)
        m_truncated = true;
}

void RtfDocumentBuilder::endParagraph(const CharState &chr, const ParaState &para)
{
    if (m_truncated)
        return;
    // The paragraph takes the format in force at its end.
    Paragraph ended = std::exchange(m_paragraph, Paragraph{});
    ended.para = para;
    countParagraph();
    if (para.inTable) {
        m_cell.push_back(std::move(ended));
        return;
    }
    // Cells that no \row has closed go in first, so that they stay above this paragraph.
    if (!m_row.empty() || !m_cell.empty())
        putRow();
    m_table = nullptr; // a paragraph between rows ends the table
    fill(m_cursor, ended);
    // The next paragraph's block is opened at once; fill() sets its format again when that
    // paragraph ends. At the paragraph limit no further block is opened.
    if (!m_truncated)
        m_cursor.insertBlock(blockFormat(para), charFormat(chr));
}

void RtfDocumentBuilder::endCell()
{
    if (m_truncated)
        return;
    // The paragraph goes in even when it is empty: an empty cell has to hold its place, or the
    // cells after it would move one column to the left.
    m_cell.push_back(std::exchange(m_paragraph, Paragraph{}));
    m_row.push_back(std::exchange(m_cell, Cell{}));
    countParagraph();
}

void RtfDocumentBuilder::endRow(const std::vector<int> &cellRights)
{
    if (m_truncated)
        return;
    // Text after the last \cell becomes a cell of its own. Without text there is nothing to close,
    // and calling endCell() would add an empty column.
    if (m_paragraph.hasText)
        endCell();
    m_cellRights = cellRights;
    putRow();
}

void RtfDocumentBuilder::putRow()
{
    if (!m_cell.empty())
        m_row.push_back(std::exchange(m_cell, Cell{}));
    if (m_row.empty())
        return;
    // Cells past the last column go into it.
    while (m_row.size() > size_t(kMaxColumns)) {
        // Working from the back keeps the reading order: with 66 cells, the 66th is appended to
        // the 65th, and both then to the 64th.
        Cell extra = std::move(m_row.back());
        m_row.pop_back();
        for (Paragraph &p : extra)
            m_row.back().push_back(std::move(p));
    }
    const int columns = int(m_row.size());
    // With 998 cells used, a row of two still fits and a row of three goes in as a line. Such a
    // row is not counted, so a narrower one after it may still become a table row.
    if (m_tableCells + columns > kMaxTableCells) {
        putRowAsLine();
        return;
    }
    m_tableCells += columns;
    if (!m_table) {
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(3);
        format.setCellSpacing(0);
        // Widths are set only when the row gives one boundary for each column, and only by the row
        // that starts the table. Boundaries are right edges, so a width is the distance from the
        // previous one: 1440 and 4320 give 96 and 192 pixels. A boundary that does not advance
        // still gets 15 twips, one pixel.
        if (m_cellRights.size() == size_t(columns)) {
            QList<QTextLength> widths;
            int left = 0;
            for (const int right : m_cellRights) {
                widths << QTextLength(QTextLength::FixedLength, pixels(std::max(right - left, 15)));
                left = std::max(left, right);
            }
            format.setColumnWidthConstraints(widths);
        }
        m_table = m_cursor.insertTable(1, columns, format);
    } else {
        m_table->appendRows(1);
        // A wider row widens the whole table, and the rows above get empty cells. A narrower row
        // leaves its last cells empty.
        if (columns > m_table->columns())
            m_table->appendColumns(columns - m_table->columns());
    }
    const int row = m_table->rows() - 1;
    for (int column = 0; column < columns; ++column) {
        QTextCursor cell = m_table->cellAt(row, column).firstCursorPosition();
        bool first = true;
        for (const Paragraph &paragraph : m_row[column]) {
            if (!first)
                cell.insertBlock();
            first = false;
            fill(cell, paragraph);
        }
    }
    m_row.clear();
    // The cursor moves on to the block after the table, where the next paragraph outside it
    // belongs.
    m_cursor = m_table->lastCursorPosition();
    m_cursor.movePosition(QTextCursor::NextBlock);
}

void RtfDocumentBuilder::putRowAsLine()
{
    // Joins all paragraphs of the row with tabs; a tab goes in only once there is a run before it,
    // so empty cells at the start add none. The line takes the paragraph format of the row's last
    // paragraph.
    Paragraph line;
    for (Cell &cell : m_row) {
        for (Paragraph &paragraph : cell) {
            if (!line.runs.empty())
                line.runs.push_back({QStringLiteral("\t"), line.runs.back().chr});
            line.para = paragraph.para;
            for (Run &run : paragraph.runs)
                line.runs.push_back(std::move(run));
        }
    }
    m_row.clear();
    // The next row that fits has to start a new table below this line; joining the old one would
    // put it above.
    m_table = nullptr;
    line.para.inTable = false;
    fill(m_cursor, line);
    m_cursor.insertBlock();
}

void RtfDocumentBuilder::fill(QTextCursor &cursor, const Paragraph &paragraph)
{
    // This formats the block the cursor is in, so callers move to a fresh block first.
    cursor.setBlockFormat(blockFormat(paragraph.para));
    for (const Run &run : paragraph.runs)
        cursor.insertText(run.text, charFormat(run.chr));
}

bool RtfDocumentBuilder::finish()
{
    const bool wasTruncated = m_truncated;
    m_truncated = false; // what was gathered before the limit still goes in
    // Text left in an open cell joins that cell, so that putRow() places it in the table and not
    // below it.
    if (m_paragraph.hasText && m_paragraph.para.inTable)
        m_cell.push_back(std::exchange(m_paragraph, Paragraph{}));
    if (!m_row.empty() || !m_cell.empty())
        putRow();
    if (m_paragraph.hasText)
        fill(m_cursor, m_paragraph);
    m_paragraph = {};
    m_cursor.endEditBlock();
    m_truncated = wasTruncated;
    return !m_truncated;
}

QTextCharFormat RtfDocumentBuilder::charFormat(const CharState &chr) const
{
    QTextCharFormat format;
    // Fonts and colours are looked up when the paragraph goes in, not when its text was added.
    // What the tables lack is left unset, so the document's defaults show.
    if (const FontEntry *font = m_tables.font(chr.font); font && !font->family.isEmpty()) {
        format.setFontFamilies({font->family});
        format.setFontStyleHint(font->hint);
    }
    format.setFontWeight(chr.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(chr.italic);
    format.setFontUnderline(chr.underline);
    format.setFontStrikeOut(chr.strike);
    format.setFontPointSize(chr.halfPoints / 2.0);
    if (chr.vertical)
        format.setVerticalAlignment(chr.vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                     : QTextCharFormat::AlignSubScript);
    if (const QColor color = m_tables.color(chr.color); color.isValid())
        format.setForeground(color);
    if (const QColor background = m_tables.color(chr.background); background.isValid())
        format.setBackground(background);
    return format;
}

void breakLongWords(QString &text, int &wordLength)
{
    constexpr int kLongestWord = 1000;
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == QChar(0x200B)) {
            // A space, or a break opportunity already there, ends the word.
            wordLength = 0;
        } else if (++wordLength >= kLongestWord) {
            // The break goes in after the 1000th character: a word of 2500 gets one after 1000 and
            // one after 2000, and wordLength is left at 500 for the text that follows.
            out += QStringView(text).sliced(copied, i + 1 - copied);
            out += QChar(0x200B); // shows nothing
            copied = i + 1;
            wordLength = 0;
        }
    }
    // Nothing was inserted, so the text stays as it is, without a copy.
    if (copied == 0)
        return;
    out += QStringView(text).sliced(copied);
    text = out;
}
