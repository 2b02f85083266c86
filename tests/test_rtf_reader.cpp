/*
 * Feeds RTF and plain text to readRtf() and checks the QTextDocument it fills: first the text,
 * then character and paragraph formats, tables, files from word processors, and input built to be
 * deep, huge or slow to lay out. Most cases are byte strings in data rows, read into a fresh
 * document and examined through the helpers textOf(), formatAt() and tablesOf(). The last test
 * goes through loadHelpFile() with real files and checks the message shown when the help cannot be
 * read.
 */
#include "rtf/help_file.h"
#include "rtf/rtf_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the document's text with one line per paragraph. The result of readRtf() is left aside, as
// these rows compare only the text.
QString textOf(const QByteArray &rtf)
{
    QTextDocument document;
    readRtf(rtf, document);
    // Raw text keeps no-break spaces and line separators as they are.
    return document.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// The formats at the first character of marker in the document.
struct Found
{
    QTextCharFormat character;
    QTextBlockFormat block;
    bool ok = false;
};

// The marker must lie within one paragraph, and its first occurrence counts, so a test's marker
// should not appear earlier in the text. Case matters: "B" does not match "b".
Found formatAt(const QTextDocument &document, const QString &marker)
{
    const QTextCursor hit = document.find(marker, 0, QTextDocument::FindCaseSensitively);
    // Leaves ok false, so a caller can tell a missing marker from a default format.
    if (hit.isNull())
        return {};
    QTextCursor at(hit.block());
    // A cursor's charFormat() describes the character before it, so it is placed one past the
    // start: for a marker at position 5 it stands at 6 and reports the character at 5.
    at.setPosition(hit.selectionStart() + 1);
    return {at.charFormat(), hit.block().blockFormat(), true};
}

} // namespace

class TestRtfReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void text_data();
    void text();
    void formats_data();
    void formats();
    void tablesAreGrids_data();
    void tablesAreGrids();
    void wordProcessorFiles_data();
    void wordProcessorFiles();
    void hostileInputEndsWithinLimits_data();
    void hostileInputEndsWithinLimits();
    void layoutWorkIsBounded_data();
    void layoutWorkIsBounded();
    void helpFileProblemsShowAMessage_data();
    void helpFileProblemsShowAMessage();
};

void TestRtfReader::text_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    QTest::newRow("paragraphs") << QByteArray("{\\rtf1 Hello\\par World}") << "Hello\nWorld";
    // Two spaces follow \b0: the first only ends the control word, the second is text.
    QTest::newRow("one delimiting space belongs to the word")
        << QByteArray("{\\rtf1\\b1 bold\\b0  x}") << "bold x";
    // The parameter ends at the first character that is not a digit, so x is text although no
    // space comes before it.
    QTest::newRow("parameter ends the word without a space")
        << QByteArray("{\\rtf1\\fs20x}") << "x";
    QTest::newRow("hex escape in 1252")
        << QByteArray("{\\rtf1\\ansi caf\\'e9 \\'80}") << u"café €"_qs;
    // Bytes above 127 mean what the document's code page says; this row and the next use pages
    // other than 1252.
    QTest::newRow("hex escape in 1250")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1250 \\'9a\\'e8\\'f8}") << u"ščř"_qs;
    QTest::newRow("hex escape in 1251")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}") << u"Привет"_qs;
    // The closing brace has to end the font name when the semicolon is missing, without swallowing
    // the text that follows.
    QTest::newRow("font name without its semicolon")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial}}\\f0 A}") << "A";
    // The same byte C0 twice: under page 1252 it is the Latin À, and under the font's charset 204
    // the Cyrillic А. The two letters of the expected text only look alike in part; the second is
    // not a Latin A.
    QTest::newRow("font charset overrides the document's page")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset204 Arial Cyr;}}"
                      "\\'c0{\\f1\\'c0}}")
        << u"ÀА"_qs;
    QTest::newRow("unicode with stand-in") << QByteArray("{\\rtf1 \\u8364?}") << u"€"_qs;
    // The parameter is a signed 16-bit number: -3913 + 65536 = 61623, which is F0B7 in
    // hexadecimal.
    QTest::newRow("negative unicode") << QByteArray("{\\rtf1 \\u-3913?}") << u"\uF0B7"_qs;
    // -10179 and -8704 become D83D and DE00, the two halves of U+1F600. The question mark after
    // each half is skipped and must not keep the halves apart; the exclamation mark is ordinary
    // text.
    QTest::newRow("surrogate pair")
        << QByteArray("{\\rtf1 \\u-10179?\\u-8704?!}") << QString::fromUcs4(U"\U0001F600!");
    // A hex escape counts as one character to skip, so both are dropped, and the space after the
    // second is text.
    QTest::newRow("uc2 skips two stand-in bytes")
        << QByteArray("{\\rtf1\\uc2 \\u8364\\'80\\'80 after}") << u"€ after"_qs;
    // Inside the group two characters are skipped; after its brace the count is one again, so only
    // the question mark goes and y stays.
    QTest::newRow("uc is scoped to its group")
        << QByteArray("{\\rtf1{\\uc2 \\u8364 xx}\\u8364?y}") << u"€€y"_qs;
    QTest::newRow("uc0 skips nothing") << QByteArray("{\\rtf1\\uc0 \\u8364 x}") << u"€x"_qs;
    // The three bytes after the delimiting space are a pair of braces and a backslash. They are
    // passed over by count and never parsed; parsing them would upset the groups.
    QTest::newRow("bin skipped by count") << QByteArray("{\\rtf1 A\\bin3 {}\\ B}") << "A B";
    // The star marks a destination that may be ignored when unknown, and that covers the groups
    // nested in it.
    QTest::newRow("unknown starred destination")
        << QByteArray("{\\rtf1 A{\\*\\foo hidden {\\b deeper}}B}") << "AB";
    QTest::newRow("tables and info are not text")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                      "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author Me}}Text}")
        << "Text";
    QTest::newRow("pictures and objects are not text")
        << QByteArray("{\\rtf1 A{\\pict\\pngblip 89504e47}{\\object\\objemb{\\*\\objdata 01}"
                      "{\\result{\\pict 00}}}{\\*\\shppict{\\pict 00}}{\\nonshppict{\\pict 00}}B}")
        << "AB";
    QTest::newRow("field shows its result, never its target")
        << QByteArray("{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK \"http://example.com\"}"
                      "{\\fldrslt here}}.}")
        << "See here.";
    QTest::newRow("list markers") << QByteArray("{\\rtf1{\\listtext\\'95\\tab}Item}")
                                  << u"•\tItem"_qs;
    // Charset 2 marks a symbol font, where byte B7 is the bullet and not the middle dot it would
    // be in page 1252.
    QTest::newRow("symbol font bullet")
        << QByteArray("{\\rtf1{\\fonttbl{\\f3\\fnil\\fcharset2 Symbol;}}{\\pntext\\f3\\'b7\\tab}x}")
        << u"•\tx"_qs;
    // \~ gives a no-break space and \line a line separator within the paragraph, which is why the
    // helper compares raw text.
    QTest::newRow("special characters")
        << QByteArray("{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote"
                      "\\~\\tab|\\line|\\\\\\{\\}}")
        << u"—–•‘’“”\u00A0\t|\u2028|\\{}"_qs;
    QTest::newRow("hidden text") << QByteArray("{\\rtf1 A{\\v hidden}B\\v x\\v0 C}") << "ABC";
    // CR and LF by themselves are dropped, but a backslash directly before a line end means a new
    // paragraph.
    QTest::newRow("line breaks in the file are not text")
        << QByteArray("{\\rtf1 one\r\ntwo\\\npar}") << "onetwo\npar";
    // Closing braces with no open group are ignored and do not end the reading, so the B still
    // shows.
    QTest::newRow("stray closing braces") << QByteArray("{\\rtf1 A}}}B") << "AB";
    QTest::newRow("missing closing braces") << QByteArray("{\\rtf1{\\b A{\\i B") << "AB";
    // With only one hex digit before the end there is no byte to decode, and the digit is kept as
    // text.
    QTest::newRow("cut off inside an escape") << QByteArray("{\\rtf1 A\\'e") << "Ae";
    // The mark has to be skipped before the opening {\rtf is looked for, otherwise the file would
    // show as plain text.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\\rtf1 A}") << "A";
    QTest::newRow("not RTF: plain text") << QByteArray("Hello\n{World}") << "Hello\n{World}";
    // A lone E9 is not valid UTF-8, so the text is read as 1252; in the next row C3 A9 is valid
    // and gives the same letter.
    QTest::newRow("not RTF, not UTF-8: read as 1252") << QByteArray("caf\xe9") << u"café"_qs;
    QTest::newRow("not RTF, UTF-8") << QByteArray("caf\xc3\xa9") << u"café"_qs;
    QTest::newRow("empty file") << QByteArray() << "";
}

void TestRtfReader::text()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QCOMPARE(textOf(rtf), expected);
}

void TestRtfReader::formats_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // The colour table opens with an empty entry, so colour 0 is automatic, 1 is red and 2 is
    // blue.
    const QByteArray tables =
        "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern Courier New;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";
    // Wraps a body in a complete document whose default font is font 0, Arial. The rows therefore
    // need only the control words they are about.
    auto doc = [&tables](const char *body) {
        return QByteArray("{\\rtf1\\ansi\\deff0") + tables + body + "}";
    };
    QTest::newRow("bold") << doc("\\b B\\b0  N") << "B"
                          << "bold" << QVariant(true);
    QTest::newRow("bold off") << doc("\\b B\\b0  N") << "N"
                              << "bold" << QVariant(false);
    QTest::newRow("group restores") << doc("{\\b B} N") << "N"
                                    << "bold" << QVariant(false);
    QTest::newRow("plain resets") << doc("\\b\\i\\fs40 x\\plain N") << "N"
                                  << "italic" << QVariant(false);
    QTest::newRow("italic") << doc("\\i I") << "I"
                            << "italic" << QVariant(true);
    QTest::newRow("underline") << doc("\\ul U") << "U"
                               << "underline" << QVariant(true);
    QTest::newRow("double underline") << doc("\\uldb U") << "U"
                                      << "underline" << QVariant(true);
    QTest::newRow("ulnone") << doc("\\ul x\\ulnone N") << "N"
                            << "underline" << QVariant(false);
    QTest::newRow("strike") << doc("\\strike S") << "S"
                            << "strike" << QVariant(true);
    // \fs counts half points, so 40 is 20 pt. The next two rows are held to limits: 3276 would be
    // 1638 pt and shows at 72, and 1 would be half a point and shows at 4.
    QTest::newRow("size in half points") << doc("\\fs40 Big") << "Big"
                                         << "size" << QVariant(20.0);
    QTest::newRow("huge type shows at 72 pt") << doc("\\fs3276 Big") << "Big"
                                              << "size" << QVariant(72.0);
    QTest::newRow("tiny type shows at 4 pt") << doc("\\fs1 Small") << "Small"
                                             << "size" << QVariant(4.0);
    QTest::newRow("default size is 12 pt") << doc("Txt") << "Txt"
                                           << "size" << QVariant(12.0);
    QTest::newRow("colour") << doc("\\cf1 Red") << "Red"
                            << "colour" << QVariant(QColor(255, 0, 0));
    // An empty QVariant stands for no colour set at all, which differs from an explicit black. A
    // colour number past the end of the table is treated the same way.
    QTest::newRow("colour 0 is automatic") << doc("\\cf0 Auto") << "Auto"
                                           << "colour" << QVariant();
    QTest::newRow("colour past the table is automatic") << doc("\\cf9 Auto") << "Auto"
                                                        << "colour" << QVariant();
    QTest::newRow("font family") << doc("\\f1 Mono") << "Mono"
                                 << "family" << QVariant("Courier New");
    QTest::newRow("default font") << doc("Txt") << "Txt"
                                  << "family" << QVariant("Arial");
    QTest::newRow("centred") << doc("\\qc C\\par") << "C"
                             << "align" << QVariant(int(Qt::AlignHCenter));
    QTest::newRow("right") << doc("\\qr R") << "R"
                           << "align" << QVariant(int(Qt::AlignRight));
    QTest::newRow("justified") << doc("\\qj J") << "J"
                               << "align" << QVariant(int(Qt::AlignJustify));
    QTest::newRow("pard resets") << doc("\\qc C\\par\\pard L") << "L"
                                 << "align" << QVariant(int(Qt::AlignLeft));
    // Distances are in twips, 1440 to the inch, and come out at 96 pixels to the inch, so they are
    // divided by 15: 720 gives 48, and the first line's -360 gives -24.
    QTest::newRow("left indent") << doc("\\li720 I") << "I"
                                 << "left" << QVariant(48.0);
    QTest::newRow("hanging first line") << doc("\\li720\\fi-360 I") << "I"
                                        << "indent" << QVariant(-24.0);
    // No tab stop is given here, so the paragraph gets one at its left indent, and the text after
    // the bullet lines up with the lines below it.
    QTest::newRow("hanging line tabs to the indent") << doc("\\li720\\fi-360 \\'95\\tab I") << "I"
                                                     << "firstTab" << QVariant(48.0);
    // Here the stops come from the file, and the first one counts: 1500 / 15 = 100.
    QTest::newRow("explicit tab stops") << doc("\\tx1500\\tx3000 a\\tab I") << "I"
                                        << "firstTab" << QVariant(100.0);
    QTest::newRow("space before") << doc("\\sb240 S") << "S"
                                  << "before" << QVariant(16.0);
    QTest::newRow("space after") << doc("\\sa120 S") << "S"
                                 << "after" << QVariant(8.0);
}

void TestRtfReader::formats()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, marker);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    QTextDocument document;
    readRtf(rtf, document);
    const Found f = formatAt(document, marker);
    // Checked first, because a marker that is not found brings default formats, and these would
    // satisfy some rows.
    QVERIFY2(f.ok, qPrintable(document.toPlainText()));
    // Stays empty for a property name that no branch knows. For a colour it also stays empty when
    // no brush is set, since an unset brush would report black. Each branch must yield the same
    // type as the expected value in its rows.
    QVariant got;
    if (property == QLatin1String("bold"))
        got = f.character.fontWeight() == QFont::Bold;
    else if (property == QLatin1String("italic"))
        got = f.character.fontItalic();
    else if (property == QLatin1String("underline"))
        got = f.character.fontUnderline();
    else if (property == QLatin1String("strike"))
        got = f.character.fontStrikeOut();
    else if (property == QLatin1String("size"))
        got = f.character.fontPointSize();
    else if (property == QLatin1String("colour"))
        got = f.character.hasProperty(QTextFormat::ForegroundBrush)
                  ? QVariant(f.character.foreground().color())
                  : QVariant();
    else if (property == QLatin1String("family"))
        got = f.character.fontFamilies().toStringList().value(0);
    else if (property == QLatin1String("align"))
        got = int(f.block.alignment() & Qt::AlignHorizontal_Mask);
    else if (property == QLatin1String("left"))
        got = f.block.leftMargin();
    else if (property == QLatin1String("indent"))
        got = f.block.textIndent();
    else if (property == QLatin1String("before"))
        got = f.block.topMargin();
    else if (property == QLatin1String("firstTab"))
        got = f.block.tabPositions().value(0).position;
    else if (property == QLatin1String("after"))
        got = f.block.bottomMargin();
    QCOMPARE(got, expected);
}

// Each table as rows of cells, each cell's paragraphs joined by '|'.
using Grid = QList<QStringList>;

// Looks only at frames directly below the root, so a table nested in another would not be listed.
// Tables come in document order.
QList<Grid> tablesOf(const QTextDocument &document)
{
    QList<Grid> tables;
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        Grid grid;
        for (int row = 0; row < table->rows(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                // Selects from the first to the last position of the cell. A selection's text has
                // a paragraph separator between paragraphs, which becomes '|', so a cell with two
                // paragraphs reads "one|two".
                QTextCursor text = cell.firstCursorPosition();
                text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                cells << text.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('|'));
            }
            grid << cells;
        }
        tables << grid;
    }
    return tables;
}

void TestRtfReader::tablesAreGrids_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QList<Grid>>("tables");
    QTest::addColumn<QString>("after"); // text that follows the last table

    QTest::newRow("two rows of two")
        << QByteArray("{\\rtf1 Before\\par\\trowd\\cellx1000\\cellx2000 a\\cell b\\cell\\row"
                      "\\trowd\\cellx1000\\cellx2000 c\\cell d\\cell\\row\\pard After}")
        << QList<Grid>{{{"a", "b"}, {"c", "d"}}} << "After";
    QTest::newRow("as word processors write it: intbl, paragraphs in a cell")
        << QByteArray("{\\rtf1\\trowd\\trgaph108\\cellx1500\\cellx3000\\pard\\intbl one\\par two"
                      "\\cell\\pard\\intbl {\\b three}\\cell\\row\\pard\\par Next}")
        << QList<Grid>{{{"one|two", "three"}}} << "Next";
    // The table is as wide as its longest row, and the shorter first row is filled up with empty
    // cells.
    QTest::newRow("a longer row adds columns")
        << QByteArray("{\\rtf1\\trowd a\\cell\\row\\trowd b\\cell c\\cell d\\cell\\row}")
        << QList<Grid>{{{"a", "", ""}, {"b", "c", "d"}}} << "";
    // Rows belong to one table only while nothing stands between them.
    QTest::newRow("a paragraph between rows makes two tables")
        << QByteArray("{\\rtf1\\trowd a\\cell\\row\\pard between\\par\\trowd b\\cell\\row}")
        << QList<Grid>{{{"a"}}, {{"b"}}} << "";
    // Neither the second cell nor the row is closed; what has been read so far must still become a
    // table.
    QTest::newRow("a row never ended still shows")
        << QByteArray("{\\rtf1\\trowd\\intbl a\\cell b}") << QList<Grid>{{{"a", "b"}}} << "";
    // Of 70 cells, 63 keep their own column. The 64th takes the remaining 7 as paragraphs, so no
    // text is lost to the limit on columns.
    QTest::newRow("cells past 64 go into the last")
        << QByteArray("{\\rtf1\\trowd ") + QByteArray("x\\cell ").repeated(70) + "\\row}"
        << QList<Grid>{{QStringList(63, QStringLiteral("x")) << QStringLiteral("x|x|x|x|x|x|x")}}
        << "";
}

void TestRtfReader::tablesAreGrids()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QList<Grid>, tables);
    QFETCH(QString, after);
    QTextDocument document;
    // A true result says that the document was taken in whole, with nothing cut off.
    QVERIFY(readRtf(rtf, document));
    QCOMPARE(tablesOf(document), tables);
    if (!after.isEmpty())
        QVERIFY2(document.lastBlock().text().endsWith(after), qPrintable(document.toPlainText()));
    // Formats reach the cells.
    if (rtf.contains("{\\b three}"))
        QCOMPARE(formatAt(document, QStringLiteral("three")).character.fontWeight(),
                 int(QFont::Bold));
}

void TestRtfReader::wordProcessorFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("lines"); // paragraphs that must be there
    QTest::addColumn<QString>("boldWord");
    QTest::addColumn<QString>("italicWord");
    QTest::addColumn<QString>("centredWord");
    QTest::addColumn<QColor>("redWord");

    // The build supplies the folder as a macro. The three files hold the same help text as
    // different programs save it, so all rows expect the same.
    const QDir data(QStringLiteral(RUDUZUDE_TEST_DATA));
    QTest::newRow("WordPad") << data.filePath("wordpad.rtf")
                             << QStringList{"Master clock help", u"Größe – 10 €"_qs} << "bold"
                             << "italic"
                             << "Master" << QColor(255, 0, 0);
    QTest::newRow("TextEdit") << data.filePath("textedit.rtf")
                              << QStringList{"Master clock help", u"Größe – 10 €"_qs} << "bold"
                              << "italic"
                              << "Master" << QColor(255, 0, 0);
    QTest::newRow("LibreOffice") << data.filePath("libreoffice.rtf")
                                 << QStringList{"Master clock help", u"Größe – 10 €"_qs} << "bold"
                                 << "italic"
                                 << "Master" << QColor(255, 0, 0);
}

void TestRtfReader::wordProcessorFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, lines);
    QFETCH(QString, boldWord);
    QFETCH(QString, italicWord);
    QFETCH(QString, centredWord);
    QFETCH(QColor, redWord);

    QFile f(file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
    QTextDocument document;
    QVERIFY(readRtf(f.readAll(), document));
    const QStringList shown = document.toPlainText().split(QLatin1Char('\n'));
    // Whole paragraphs are compared, so stray characters in a line from an unknown control word
    // make this fail.
    for (const QString &line : lines)
        QVERIFY2(shown.contains(line), qPrintable(document.toPlainText()));
    QCOMPARE(formatAt(document, boldWord).character.fontWeight(), int(QFont::Bold));
    QVERIFY(formatAt(document, italicWord).character.fontItalic());
    QCOMPARE(formatAt(document, centredWord).block.alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
    // Looks at the first "red" in the text; case matters, so a capitalised word does not count.
    QCOMPARE(formatAt(document, QStringLiteral("red")).character.foreground().color(), redWord);
    // The heading must be larger than 12 pt, the size used when a file gives none.
    QVERIFY(formatAt(document, QStringLiteral("Master")).character.fontPointSize() > 12);
}

void TestRtfReader::hostileInputEndsWithinLimits_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("shows");
    // What readRtf() should return: true if all the text was taken, false if a limit cut it short.
    QTest::addColumn<bool>("whole");

    // A reader that called itself for every brace could run out of stack here. The text on both
    // sides of the nest must survive.
    QTest::newRow("100000 groups deep")
        << QByteArray("{\\rtf1 A") + QByteArray(100000, '{') + "B" + QByteArray(100000, '}') + "C}"
        << "ABC" << true;
    QTest::newRow("100000 groups never closed")
        << QByteArray("{\\rtf1 A") + QByteArray(100000, '{') + "B"
        << "AB" << true;
    QTest::newRow("skipped destination 100000 deep")
        << QByteArray("{\\rtf1 A{\\*\\x") + QByteArray(100000, '{') + QByteArray(100000, '}') +
               "}B}"
        << "AB" << true;
    // About 31 million characters, more than the reader takes. The beginning must still show, and
    // the result must say that the rest is missing.
    QTest::newRow("30 MB of text is cut short")
        << QByteArray("{\\rtf1 ") + QByteArray(30 * 1024 * 1024, 'x') + "}"
        << "xxxx" << false;
    QTest::newRow("a million paragraphs are cut short")
        << QByteArray("{\\rtf1 ") + QByteArray("p\\par ").repeated(1000000) + "}"
        << "p\np" << false;
    // Numbers beyond the range of an int, and a binary length far past the end of the data. The
    // text to look for is empty and matches anything, so this row is about ending, the result and
    // the size.
    QTest::newRow("huge numbers") << QByteArray(
                                         "{\\rtf1\\fs99999999999999\\uc99999999999 \\u99999999999 A"
                                         "\\bin99999999999}")
                                  << "" << true;
    QTest::newRow("a colour table of a million entries")
        << QByteArray("{\\rtf1{\\colortbl") + QByteArray("\\red1;").repeated(1000000) + "}A}"
        << "A" << true;
    // Switches the code page before every single byte, mostly to numbers that name no page, so a
    // costly lookup for each switch would add up. The first page is 0, and its byte must show as
    // é.
    QByteArray pages;
    for (int i = 0; i < 20000; ++i)
        pages += "\\ansicpg" + QByteArray::number(i) + " \\'e9";
    QTest::newRow("twenty thousand code pages")
        << QByteArray("{\\rtf1 ") + pages + "}" << QString(QChar(0xE9)) << true;
    // The word is unknown and is dropped with the space that ends it, so A and B stand together.
    QTest::newRow("a control word of 100000 letters")
        << QByteArray("{\\rtf1 A\\") + QByteArray(100000, 'a') + " B}"
        << "AB" << true;
}

void TestRtfReader::hostileInputEndsWithinLimits()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, shows);
    QFETCH(bool, whole);
    QTextDocument document;
    QCOMPARE(readRtf(rtf, document), whole);
    QVERIFY(document.toPlainText().startsWith(shows));
    // The count includes the separator after each paragraph, hence both limits are added; the 1 is
    // for the final separator that even an empty document has.
    QVERIFY(document.characterCount() <= RtfLimits{}.maxCharacters + RtfLimits{}.maxParagraphs + 1);
}

// What a layout costs grows with a block's length, its changes of format, its type size and
// the cells of a table, which is laid out whole: files built to blow these up once took
// seconds to minutes to show.
void TestRtfReader::layoutWorkIsBounded_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("starts");
    // 3276 half points are 1638 pt. At that size a few words would fill a page each.
    QTest::newRow("10 KB of 1638-point words")
        << QByteArray("{\\rtf1\\fs3276 ") + QByteArray("a ").repeated(5000) + "}"
        << "a a";
    // 100000 runs, each in a format different from its neighbours, while the test accepts 2000
    // changes.
    QTest::newRow("50000 runs {\\b a}{\\i b}")
        << QByteArray("{\\rtf1 ") + QByteArray("{\\b a}{\\i b}").repeated(50000) + "}"
        << "abab";
    QTest::newRow("one paragraph of a megabyte")
        << QByteArray("{\\rtf1 ") + QByteArray("word ").repeated(200000) + "}"
        << "word word";
    // 6000 cells, against the 1000 the test accepts, so most of the rows have to show in some
    // other way than as table cells.
    QTest::newRow("a table of 3000 rows")
        << QByteArray("{\\rtf1 ") + QByteArray("\\trowd x\\cell y\\cell\\row ").repeated(3000) + "}"
        << "";
}

void TestRtfReader::layoutWorkIsBounded()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, starts);
    QTextDocument document;
    // True is required even though formats, sizes and tables are reduced: simplifying the look
    // does not count as cutting the text.
    QVERIFY(readRtf(rtf, document));
    QVERIFY(document.toPlainText().startsWith(starts));
    qsizetype formatRanges = 0;
    qsizetype longestBlock = 0;
    qreal largestType = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The length includes the paragraph separator, so the bound of 8193 below means 8192
        // characters of text.
        longestBlock = std::max<qsizetype>(longestBlock, block.length());
        const QList<QTextLayout::FormatRange> ranges = block.textFormats();
        // A block in a single format has no change and counts as 0; the lower bound keeps a block
        // without ranges from counting as -1.
        formatRanges += std::max<qsizetype>(ranges.size() - 1, 0);
        for (const QTextLayout::FormatRange &range : ranges)
            largestType = std::max(largestType, range.format.fontPointSize());
    }
    // Rows times columns, added up over all tables, so splitting one large table into several does
    // not get round the bound.
    int cells = 0;
    for (QTextFrame *frame : document.rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            cells += table->rows() * table->columns();
    QVERIFY2(formatRanges <= 2000, qPrintable(QString::number(formatRanges)));
    QVERIFY2(longestBlock <= 8193, qPrintable(QString::number(longestBlock)));
    QVERIFY(largestType <= 72);
    QVERIFY2(cells <= 1000, qPrintable(QString::number(cells)));
    // Nothing of the text is lost on the way.
    const QString shown = document.toPlainText().remove(QChar(0x200B));
    QCOMPARE(shown.count(QLatin1Char('x')), rtf.count("x\\cell"));
}

void TestRtfReader::helpFileProblemsShowAMessage_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << "missing"
                             << "was not found in the folder";
    QTest::newRow("a folder of that name") << "folder"
                                           << "is not a file";
    QTest::newRow("a pipe of that name") << "fifo"
                                         << "is not a file";
    QTest::newRow("unreadable") << "unreadable"
                                << "could not be read";
    QTest::newRow("plain text") << "plain"
                                << "just words";
}

void TestRtfReader::helpFileProblemsShowAMessage()
{
    QFETCH(QString, situation);
    QFETCH(QString, says);
    // File permissions do not hold root back, so the file would be read and the expected message
    // would not come.
    if (situation == QLatin1String("unreadable") && geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vedorivid.txt"));
    if (situation == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Vedorivid.txt")));
    } else if (situation == QLatin1String("fifo")) {
        // Opening a pipe to read can wait for a writer that never comes, so this row ends only if
        // the kind of file is checked before it is opened. mkfifo() returns 0 on success.
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (situation != QLatin1String("missing")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just words");
        f.close();
        // The permissions go only after the text is written and the file closed; without any, a
        // later open for reading is refused.
        if (situation == QLatin1String("unreadable"))
            f.setPermissions(QFileDevice::Permissions());
    }
    // The name passed on is relative, so it is looked up in the current folder. The old folder is
    // restored before the checks, because a failing check returns at once and would leave the
    // process in a folder about to be deleted.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QTextDocument document;
    loadHelpFile(document, QStringLiteral("Vedorivid.txt"));
    QDir::setCurrent(before);
    const QString shown = document.toPlainText();
    QVERIFY2(shown.contains(says), qPrintable(shown));
    // Each problem message must name both the file and the folder searched, the latter with the
    // platform's separators. The plain file shows its own words, so neither is expected there.
    if (situation != QLatin1String("plain")) {
        QVERIFY(shown.contains(QLatin1String("Vedorivid.txt")));
        QVERIFY(shown.contains(QDir::toNativeSeparators(dir.path())));
    }
}

// Runs on a QCoreApplication, without a display: the tests read the document's contents and show
// no widget.
QTEST_GUILESS_MAIN(TestRtfReader)
#include "test_rtf_reader.moc"
