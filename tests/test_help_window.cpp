/*
 * Presses the main form's help button inside a scratch working folder and checks the window that
 * comes up: its fixed shape, its reuse while open, its discard on close, where it looks for its
 * text, its legibility on a dark palette and its end together with the main window. The scratch
 * folder is made before any form, because the help file is looked for in the current directory,
 * and a test that needs a text writes it before the press that reads it. Two tests build the
 * window directly, to choose the program folder or to measure its pixels. Where a window is
 * expected to die or be reused, a QPointer watches it, turning null on destruction.
 */
#include "contrast.h"
#include "form2.h"
#include "form_rig.h"

#include "select_list.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace {

// Runs the test in a folder of its own that holds the help file.
class HelpFolder
{
public:
    // The old directory is saved in the initializer list, before the body changes it; otherwise
    // the destructor would return to the scratch folder.
    HelpFolder() : m_before(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    // Runs before m_dir is destroyed, so the process has left the folder by the time it is
    // deleted.
    ~HelpFolder() { QDir::setCurrent(m_before); }
    void write(const QByteArray &content)
    {
        // Truncate makes a second write replace the first text entirely, which the tests rely on
        // to tell a fresh read from an old one.
        QFile f(m_dir.filePath(QStringLiteral("Vedorivid.txt")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_before;
};

} // namespace

// Qt Test runs the private slots in this order; a slot ending in _data supplies the rows for the
// slot of the same name without it.
class TestHelpWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowAndViewer();
    void secondPressBringsTheSameWindowWithoutReading();
    void closingDiscardsAndTheNextPressReadsAgain();
    void missingFileSaysWhereItLooked();
    void helpFileIsLookedForInOrder_data();
    void helpFileIsLookedForInOrder();
    void colouredHelpReadsUnderDarkColours();
    void closingTheMainWindowEndsTheProgram();
    void mainWindowTicksWhileHelpIsOpen();
};

void TestHelpWindow::windowAndViewer()
{
    HelpFolder folder;
    folder.write("{\\rtf1 {\\b Help} text}");
    FormRig rig;
    rig.form->HelpButton_Click();
    Form2 *help = rig.form->helpWindow();
    QVERIFY(help && help->isVisible());
    QCOMPARE(help->windowTitle(), QStringLiteral("Velto USB Help"));
    QCOMPARE(help->size(), QSize(490, 386));
    // Equal minimum and maximum sizes mean the operator cannot resize the window.
    QCOMPARE(help->minimumSize(), help->maximumSize());
    QCOMPARE(help->RichTextBox1->geometry(), QRect(0, 0, 489, 385));
    QVERIFY(help->RichTextBox1->isReadOnly());
    QCOMPARE(help->RichTextBox1->toPlainText(), QStringLiteral("Help text"));
    QVERIFY(help->parent() == nullptr);
    QVERIFY(!help->isModal());
    QVERIFY(help->testAttribute(Qt::WA_QuitOnClose));
    const Qt::WindowFlags flags = help->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // focusWidget() is null until a window of the program is active, so the focus check has to
    // wait for this.
    QVERIFY(QTest::qWaitForWindowActive(help));
    QCOMPARE(QApplication::focusWidget(), help->RichTextBox1);
    help->close();
}

void TestHelpWindow::secondPressBringsTheSameWindowWithoutReading()
{
    HelpFolder folder;
    folder.write("{\\rtf1 first}");
    FormRig rig;
    rig.form->HelpButton_Click();
    QPointer<Form2> help = rig.form->helpWindow();
    // The file changes between the presses, so a second read would show up as "second" in the open
    // window.
    folder.write("{\\rtf1 second}");
    rig.form->HelpButton->click();
    QCOMPARE(rig.form->helpWindow(), help.data());
    QCOMPARE(help->RichTextBox1->toPlainText(), QStringLiteral("first"));
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Counts the windows themselves: a stray second one would go unnoticed if helpWindow() still
    // returned the first.
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget *w) { return qobject_cast<Form2 *>(w) != nullptr; }),
             1);
    help->close();
}

void TestHelpWindow::closingDiscardsAndTheNextPressReadsAgain()
{
    HelpFolder folder;
    folder.write("{\\rtf1 first}");
    FormRig rig;
    rig.form->HelpButton_Click();
    QPointer<Form2> help = rig.form->helpWindow();
    help->close();
    // The window is destroyed from the event loop, not inside close(), so this spins the loop
    // until the pointer turns null.
    QTRY_VERIFY(help.isNull());
    folder.write("{\\rtf1 second}");
    rig.form->HelpButton_Click();
    QCOMPARE(rig.form->helpWindow()->RichTextBox1->toPlainText(), QStringLiteral("second"));
    rig.form->helpWindow()->close();
}

void TestHelpWindow::missingFileSaysWhereItLooked()
{
    HelpFolder folder;
    FormRig rig;
    rig.form->HelpButton_Click();
    const QString shown = rig.form->helpWindow()->RichTextBox1->toPlainText();
    QVERIFY2(shown.contains(QLatin1String("\"Vedorivid.txt\" was not found")), qPrintable(shown));
    QVERIFY(shown.contains(QDir::toNativeSeparators(folder.path())));
    // and where the running program would have it installed
    const QDir program(QCoreApplication::applicationDirPath());
    QVERIFY(shown.contains(QDir::toNativeSeparators(program.absolutePath())));
    // cleanPath folds the "..": a program in /opt/x/bin gives /opt/x/share/ruduzude, the form in
    // which the message must name it.
    QVERIFY(shown.contains(QDir::toNativeSeparators(
        QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/ruduzude"))))));
    rig.form->helpWindow()->close();
}

void TestHelpWindow::helpFileIsLookedForInOrder_data()
{
    QTest::addColumn<QStringList>("holders"); // the folders that hold a help file
    QTest::addColumn<QString>("shown");       // whose file is shown; empty for none
    QTest::newRow("working folder first")
        << QStringList{"working", "program", "installed"} << "working";
    QTest::newRow("installed with the program") << QStringList{"installed"} << "installed";
    QTest::newRow("beside the program, as in a build") << QStringList{"program"} << "program";
    QTest::newRow("beside the program before installed")
        << QStringList{"program", "installed"} << "program";
    QTest::newRow("nowhere") << QStringList{} << "";
}

// A program installed under some prefix: <prefix>/bin holds it, <prefix>/share/ruduzude its
// help file; it is started from a folder of the operator's.
void TestHelpWindow::helpFileIsLookedForInOrder()
{
    QFETCH(QStringList, holders);
    QFETCH(QString, shown);
    HelpFolder working;
    QTemporaryDir prefix;
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    const QString installed = prefix.filePath(QStringLiteral("share/ruduzude"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(installed));
    const QHash<QString, QString> folders{{QStringLiteral("working"), working.path()},
                                          {QStringLiteral("program"), bin},
                                          {QStringLiteral("installed"), installed}};
    for (const QString &holder : holders) {
        // Each file holds the name of its own folder, so the text shown tells which folder won.
        QFile file(QDir(folders.value(holder)).filePath(QStringLiteral("Vedorivid.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\\rtf1 " + holder.toLatin1() + "}");
    }

    // The second argument takes the place of the program's folder; the installed folder follows
    // from it, as <prefix>/bin/../share/ruduzude.
    Form2 help(QStringLiteral("Vedorivid.txt"), bin);
    help.show();
    const QString text = help.RichTextBox1->toPlainText();
    if (!shown.isEmpty()) {
        QCOMPARE(text, shown);
        return;
    }
    // Reached only by the "nowhere" row, whose message must name all three folders searched.
    QVERIFY2(text.contains(QLatin1String("\"Vedorivid.txt\" was not found")), qPrintable(text));
    for (const QString &folder : folders)
        QVERIFY2(text.contains(QDir::toNativeSeparators(folder)), qPrintable(text));
}

// Headings in dark colours, and no page colour: a dark desktop must not put them on dark.
void TestHelpWindow::colouredHelpReadsUnderDarkColours()
{
    // Comes before the window, so the dark palette is in place when the window is built.
    DarkPalette dark;
    HelpFolder folder;
    folder.write("{\\rtf1{\\colortbl;\\red0\\green0\\blue128;\\red128\\green0\\blue0;}"
                 "\\fs28\\cf1 Navy heading\\par\\cf2 Dark red heading\\par"
                 "\\cf0\\fs20 Text in no colour of its own\\par}");
    Form2 help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QWidget *page = help.RichTextBox1->viewport();
    // The viewport is grabbed rather than the whole window, so that block rectangles, which are in
    // document coordinates, fit the picture while nothing is scrolled.
    const QImage shot = page->grab().toImage();
    QTextDocument *document = help.RichTextBox1->document();
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty())
            continue;
        ++lines;
        const QRect area = document->documentLayout()->blockBoundingRect(block).toRect();
        const TextOnGround seen = measureText(shot, area);
        // Without enough text pixels the ratio below would be measured on a blank area and mean
        // nothing.
        QVERIFY2(seen.textPixels > 20, qPrintable(block.text()));
        // 4.5:1 is the WCAG minimum contrast for text of normal size.
        QVERIFY2(seen.ratio() >= 4.5,
                 qPrintable(QStringLiteral("%1: %2 on %3, %4:1")
                                .arg(block.text(), seen.text.name(), seen.ground.name())
                                .arg(seen.ratio(), 0, 'f', 2)));
    }
    // Guards against a loop that passes because it found no text to measure.
    QCOMPARE(lines, 3);
}

// Closing the main window ends the program, the help window with it: a real event loop
// tells when the last window is gone.
void TestHelpWindow::closingTheMainWindowEndsTheProgram()
{
    HelpFolder folder;
    FormRig rig;
    // The rig gives up ownership here, because WA_DeleteOnClose makes the form delete itself; two
    // owners would destroy it twice.
    QPointer<Form1> form = rig.form.release();
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->HelpButton_Click();
    QPointer<Form2> help = form->helpWindow();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

    QTimer::singleShot(0, qApp, [&] { form->close(); }); // destroys it, with port and timers
    // A limit for the case where the program does not end: after ten seconds exec() returns 2 and
    // the comparison fails instead of hanging.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(2); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(lastClosed.count(), 1);
    // Deletions still queued when the loop ended are carried out now, before the pointers are
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form.isNull());
    QVERIFY(help.isNull());
}

void TestHelpWindow::mainWindowTicksWhileHelpIsOpen()
{
    HelpFolder folder;
    // Two mebibytes of text in one paragraph make the help window heavy to load and lay out while
    // the main form has to keep sending.
    folder.write("{\\rtf1 " + QByteArray(2 * 1024 * 1024, 'x') + "}");
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->UpdateRate->setCurrentIndex(0);
    rig.form->HelpButton_Click();
    rig.tickAt(QTime(12, 0, 0));
    rig.form->Command1_Click();
    // One frame of 8 bytes from the tick and one from the button make 16.
    QCOMPARE(rig.com1.read(500, 16).size(), 16);
    QVERIFY(!rig.form->Message->isHidden());
    rig.form->helpWindow()->close();
}

// Supplies main() with an application object; the moc output is included after it because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestHelpWindow)
#include "test_help_window.moc"
