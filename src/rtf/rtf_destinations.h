#pragma once

#include "code_page.h"

#include <QByteArray>
#include <QColor>
#include <QFont>

#include <map>
#include <vector>

/// Where the text of a group goes.
enum class Destination { Text, Skip, FontTable, ColorTable };

/// Destinations that hold no text to show: tables read elsewhere, page furniture, pictures,
/// objects, document information, and everything that names a file or a link target.
bool isSkippedDestination(QByteArrayView word);

struct FontEntry
{
    QString family;
    QFont::StyleHint hint = QFont::AnyStyle;
    int codePage = 0;
    bool symbol = false;
};

/// The font and colour tables and the code pages, as the file declares them.
class RtfTables
{
public:
    int documentCodePage = 1252;
    int defaultFont = -1;

    void fontWord(QByteArrayView word, int param);
    void fontByte(char byte);
    /// A font group ends: a name the file did not end with ';' counts all the same.
    void endFontGroup();
    void leaveFontTable() { m_fontEntry = -1; }

    void colorWord(QByteArrayView word, int param);
    void colorByte(char byte);

    /// The font in force for font index f (-1: the document's default), if the table has it.
    const FontEntry *font(int f) const;
    /// The decoder for text in font f.
    const CodePage &codePage(int f);
    /// The colour at index i, or an invalid colour for the automatic one.
    QColor color(int i) const;

private:
    void commitFontName();

    std::map<int, CodePage> m_codePages;
    std::map<int, FontEntry> m_fonts;
    int m_fontEntry = -1;
    QByteArray m_fontName;
    std::vector<QColor> m_colors;
    int m_red = -1, m_green = -1, m_blue = -1;
};
