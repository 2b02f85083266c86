/*
 * Decides which groups of an RTF file are left out, and collects what the file declares about
 * fonts, colours and code pages. The reader passes in the words and bytes of the font and colour
 * tables one at a time, and a font's name or a colour is stored at its ';'. Text read later finds
 * its font, colour and decoder by index. The font table therefore has to be read before the text
 * whose bytes it helps to decode.
 */
#include "rtf_destinations.h"

#include <algorithm>

namespace {

// Bounds on what a file can make the reader hold, however it is written.
constexpr size_t kMaxTableEntries = 4096;
constexpr size_t kMaxCodePages = 16;

} // namespace

// The match is exact, case included. A destination that is not listed lets its text through:
// fldrslt, listtext and pntext are absent, so a field's result and the flat text of a list item's
// bullet or number are shown, while fldinst drops the field's instruction.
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

void RtfTables::fontWord(QByteArrayView word, int param)
{
    // Within the font table \f opens an entry instead of choosing a font. At 4096 fonts an index
    // already present can still be redefined, but a new one sets m_fontEntry to -1, and the words
    // and bytes after it are dropped until the next \f.
    if (word == "f") {
        m_fontEntry = m_fonts.size() < kMaxTableEntries || m_fonts.count(param) ? param : -1;
        m_fontName.clear();
        return;
    }
    if (m_fontEntry < 0)
        return;
    // The first property creates the entry, before its name is known; family stays empty until
    // commitFontName().
    FontEntry &font = m_fonts[m_fontEntry];
    if (word == "fcharset")
        font.codePage = CodePage::forCharset(param);
    else if (word == "fswiss")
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

void RtfTables::fontByte(char byte)
{
    // The name is kept as raw bytes until it is complete, because decoding it needs the code page
    // that \fcharset gives the entry.
    if (byte == ';')
        commitFontName();
    else if (m_fontEntry >= 0)
        m_fontName.append(byte);
}

void RtfTables::endFontGroup()
{
    // After a ';' the name is already stored and m_fontName is empty; committing again here would
    // replace the family with an empty string.
    if (!m_fontName.isEmpty())
        commitFontName();
}

void RtfTables::commitFontName()
{
    if (m_fontEntry < 0)
        return;
    FontEntry &font = m_fonts[m_fontEntry];
    // A codePage of 0 means that the font names none of its own, so its name is read in the
    // document's code page.
    font.family =
        CodePage(font.codePage ? font.codePage : documentCodePage).decode(m_fontName).trimmed();
    // The reader looks at this flag to turn the Symbol font's bullet byte into a real bullet
    // character.
    font.symbol = font.family.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
    m_fontName.clear();
}

void RtfTables::colorWord(QByteArrayView word, int param)
{
    if (word == "red")
        m_red = std::clamp(param, 0, 255);
    else if (word == "green")
        m_green = std::clamp(param, 0, 255);
    else if (word == "blue")
        m_blue = std::clamp(param, 0, 255);
}

void RtfTables::colorByte(char byte)
{
    if (byte != ';' || m_colors.size() >= kMaxTableEntries)
        return;
    // An entry with no component at all is the automatic colour, kept as an invalid QColor so that
    // later indexes still count right. "{\colortbl;\red255;}" gives an invalid entry 0 and entry 1
    // as (255, 0, 0), the missing green and blue counting as 0.
    m_colors.push_back(m_red < 0 && m_green < 0 && m_blue < 0
                           ? QColor()
                           : QColor(std::max(m_red, 0), std::max(m_green, 0), std::max(m_blue, 0)));
    m_red = m_green = m_blue = -1;
}

const FontEntry *RtfTables::font(int f) const
{
    // Negative indexes are never stored, so with no \deff in the file the lookup of -1 finds
    // nothing and the result is null. An index the table lacks gives null too, not the default
    // font.
    const auto it = m_fonts.find(f >= 0 ? f : defaultFont);
    return it == m_fonts.end() ? nullptr : &it->second;
}

const CodePage &RtfTables::codePage(int f)
{
    int number = documentCodePage;
    if (const FontEntry *entry = font(f); entry && entry->codePage)
        number = entry->codePage;
    // Decoders are made on first use and kept by page number. Once 16 are held, a new number is
    // served by page 1252, which may itself be added then as the seventeenth. The reference handed
    // out stays valid, since a std::map does not move its elements.
    auto it = m_codePages.find(number);
    if (it == m_codePages.end()) {
        // A file naming page after page gets no decoder for each.
        if (m_codePages.size() >= kMaxCodePages)
            number = 1252;
        it = m_codePages.try_emplace(number, number).first;
    }
    return it->second;
}

QColor RtfTables::color(int i) const
{
    // Index 0, and any the table lacks, is the automatic colour.
    return i > 0 && i < int(m_colors.size()) ? m_colors[i] : QColor();
}
