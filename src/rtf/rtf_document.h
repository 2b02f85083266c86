#pragma once

#include "rtf_reader.h"

#include <QString>
#include <QTextCursor>

#include <vector>

class QTextTable;
class RtfTables;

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
    bool inTable = false;  // \intbl: the paragraph belongs to a table cell

    bool operator==(const ParaState &) const = default;
};

/// Fills a document paragraph by paragraph. A paragraph's runs are gathered first and go in
/// when it ends, all inside one edit block: nothing is laid out while the file is read.
/// Table cells gather the same way and go in as a QTextTable row at the row's end.
class RtfDocumentBuilder
{
public:
    RtfDocumentBuilder(QTextDocument &document, const RtfTables &tables, const RtfLimits &limits);

    void addText(const QString &text, const CharState &chr, const ParaState &para);
    /// The paragraph ends; chr and para are what the next one starts with.
    void endParagraph(const CharState &chr, const ParaState &para);
    void endCell();
    /// The row ends; cellRights are its \cellx boundaries, in twips.
    void endRow(const std::vector<int> &cellRights);
    /// Puts in whatever is still gathered; false when text was cut short at a limit.
    bool finish();
    /// Whether a limit was reached: the rest of the file need not be read.
    bool full() const { return m_truncated; }

private:
    struct Run
    {
        QString text;
        CharState chr;
    };
    struct Paragraph
    {
        ParaState para;
        bool hasText = false; // para is that of its text
        qsizetype length = 0;
        std::vector<Run> runs;
    };
    using Cell = std::vector<Paragraph>;

    void appendRun(QStringView text, const CharState &chr, const ParaState &para);
    void countParagraph();
    void fill(QTextCursor &cursor, const Paragraph &paragraph);
    void putRow();
    void putRowAsLine();
    QTextCharFormat charFormat(const CharState &chr) const;

    QTextCursor m_cursor;
    const RtfTables &m_tables;
    RtfLimits m_limits;
    Paragraph m_paragraph; // the one being read
    Cell m_cell;           // earlier paragraphs of the cell being read
    std::vector<Cell> m_row;
    std::vector<int> m_cellRights;
    QTextTable *m_table = nullptr; // the table the next row joins
    qsizetype m_characters = 0;
    qsizetype m_paragraphs = 1;
    qsizetype m_formatChanges = 0;
    qsizetype m_tableCells = 0;
    int m_wordLength = 0;
    bool m_truncated = false;
};

/// Text layout takes time by the square of a word's length: gives every long run of letters a
/// break opportunity. wordLength carries over from the text before.
void breakLongWords(QString &text, int &wordLength);
