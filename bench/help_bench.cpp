// Measures how long the help window takes from its creation until it is shown and its whole
// document laid out, for the real help file and for files built to be costly: huge type,
// many short runs, a megabyte. Beside each, the same document given to Qt's own importer
// (QTextEdit::setHtml of the HTML our document turns into) as a baseline.
//   help_bench [--rounds N] [part of a file's name ...]

#include "form2.h"
#include "rtf/rtf_reader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The name is both the row's label and the text the command line filters on; the bytes are written
// to disk for the help window and also parsed directly.
struct Case
{
    const char *name;
    QByteArray rtf;
};

// Appends whole units while the closing brace still fits, so the result stays within size unless
// head alone is too long. With a 14-byte head, the unit "a " and size 10000, it stops at 9998
// bytes after 4992 units; the brace makes 9999.
QByteArray repeatedTo(const QByteArray &head, const QByteArray &unit, qsizetype size)
{
    QByteArray rtf = head;
    rtf.reserve(size + unit.size() + 1);
    while (rtf.size() + unit.size() + 1 <= size)
        rtf += unit;
    return rtf + '}';
}

// Each row defines its own cell edges again, as RTF keeps row layout with the row; the space after
// each control word ends it and is not text.
QByteArray tableFile(int rows)
{
    QByteArray rtf = "{\\rtf1 ";
    for (int r = 0; r < rows; ++r) {
        rtf += "\\trowd\\cellx1500\\cellx3000\\cellx4500 ";
        for (int c = 0; c < 3; ++c)
            rtf +=
                "\\intbl cell " + QByteArray::number(r) + "." + QByteArray::number(c) + "\\cell ";
        rtf += "\\row ";
    }
    return rtf + '}';
}

std::vector<Case> cases()
{
    QFile help(QStringLiteral(RUDUZUDE_HELP_FILE));
    help.open(QIODevice::ReadOnly);
    const QByteArray paragraph =
        "\\pard\\sa120\\fs20 In {\\b COM Port #} choose the port that the clock's {\\i USB} "
        "interface was given; the port opens as soon as you choose it, at 9600 baud.\\par\n"
        "\\pard\\sa120\\fs24\\b\\cf1 A heading\\par\n";
    // The colour table's empty first entry is the default colour, so \cf1 in the paragraph picks
    // the dark blue.
    const QByteArray head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
                            "{\\colortbl;\\red0\\green0\\blue128;}\n";
    // \fs counts half-points, so 3276 gives 1638 points. The pair of runs is 12 bytes, so 5000
    // repeats come to about 60 KB.
    return {{"the help file", help.readAll()},
            {"10 KB, 5000 words at 1638 points", repeatedTo("{\\rtf1\\fs3276 ", "a ", 10'000)},
            {"60 KB, 5000 runs {\\b a}{\\i b}",
             "{\\rtf1 " + QByteArray("{\\b a}{\\i b}").repeated(5000) + "}"},
            {"200 KB, a table of 2000 rows", tableFile(2000)},
            {"1 MB, runs {\\b a}{\\i b}", repeatedTo("{\\rtf1 ", "{\\b a}{\\i b}", 1 << 20)},
            {"1 MB, paragraphs", repeatedTo(head, paragraph, 1 << 20)}};
}

// Both are milliseconds from the same start, so laidOut includes shown.
struct Times
{
    double shown = 0;   // the window exposed with its first screen painted
    double laidOut = 0; // the whole document laid out
};

// The caller starts the timer before it creates the window, so construction and loading count too.
// A window that is not exposed in time is only reported; its figures are still returned.
Times settle(const QElapsedTimer &since, QWidget *window, QTextEdit *view)
{
    Times times;
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        std::fprintf(stderr, "the window did not show\n");
    // repaint() paints at once, where update() would only queue the work and leave it out of the
    // shown time.
    view->viewport()->repaint();
    times.shown = since.nsecsElapsed() / 1e6;
    // The whole document, not only what shows; the load may have given the view a new one.
    view->document()->documentLayout()->documentSize();
    QCoreApplication::processEvents();
    times.laidOut = since.nsecsElapsed() / 1e6;
    return times;
}

// The window finds its file through the current folder, so that is switched before the timer
// starts and restored after the window is gone.
Times ours(const QString &folder)
{
    const QString before = QDir::currentPath();
    QDir::setCurrent(folder);
    QElapsedTimer timer;
    timer.start();
    auto *help = new Form2();
    const Times times = settle(timer, help, help->RichTextBox1);
    delete help;
    QDir::setCurrent(before);
    return times;
}

Times baseline(const QString &html)
{
    QElapsedTimer timer;
    timer.start();
    auto *edit = new QTextEdit();
    edit->setReadOnly(true);
    // Line wrapping, and so the layout cost, depends on this width.
    edit->resize(490, 386);
    edit->setHtml(html);
    const Times times = settle(timer, edit, edit);
    delete edit;
    return times;
}

// Takes a copy to sort, and needs at least one value. An even count gives the upper middle one: of
// four values, the third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Runs per file (median shown)."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    parser.addOption(roundsOption);
    parser.addPositionalArgument(QStringLiteral("name"),
                                 QStringLiteral("Only the files whose name holds this."));
    parser.process(app);
    const QStringList only = parser.positionalArguments();
    // Text that is not a number converts to 0 and so becomes one round, which keeps median() from
    // getting an empty list.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    std::printf("| file | ours: shown, ms | ours: all laid out, ms | setHtml: shown, ms "
                "| setHtml: all laid out, ms | ratio, all laid out | read alone, ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Case &c : cases()) {
        const QString name = QString::fromUtf8(c.name);
        // With names given, a case runs if its name contains at least one of them,
        // case-sensitively.
        if (!only.isEmpty() && std::none_of(only.begin(), only.end(), [&](const QString &part) {
                return name.contains(part);
            }))
            continue;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("Vedorivid.txt")));
        file.open(QIODevice::WriteOnly);
        file.write(c.rtf);
        // Closing flushes the bytes, so the window reads the complete file.
        file.close();
        QTextDocument converted;
        QElapsedTimer reading;
        reading.start();
        // Times parsing alone, with no window; the same document then supplies the baseline's
        // HTML, whose making is not timed.
        readRtf(c.rtf, converted);
        const double readMs = reading.nsecsElapsed() / 1e6;
        const QString html = converted.toHtml();

        std::vector<double> oursShown, oursAll, baseShown, baseAll;
        for (int i = 0; i < rounds; ++i) {
            // Alternating the two within a round lets a slow spell of the machine fall on both.
            const Times o = ours(dir.path());
            const Times b = baseline(html);
            oursShown.push_back(o.shown);
            oursAll.push_back(o.laidOut);
            baseShown.push_back(b.shown);
            baseAll.push_back(b.laidOut);
        }
        // The ratio divides the two medians: 2.00 means ours took twice as long as setHtml.
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f |\n", c.name, median(oursShown),
                    median(oursAll), median(baseShown), median(baseAll),
                    median(oursAll) / median(baseAll), readMs);
        // Shows each row as soon as it is done, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    return 0;
}
