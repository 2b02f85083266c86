/*
 * Drives the port, rate, hour and minute lists of Form1 and checks what follows: which port ends
 * up open, what is stored, what is logged and which boxes appear. Most tests build a FormRig of
 * their own, whose ports, settings and alerts can be inspected, then select an entry and look at
 * the result. The tests of the list itself put a bare SelectList in a window and count the runs of
 * a handler. Where real modal boxes appear, a BoxCloser must exist before the pick, since a box
 * holds up the test until its button is pressed.
 */
#include "alerts.h"
#include "form_rig.h"
#include "select_list.h"
#include "serial/comm_port.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// Closes each modal box a little after it shows, as an operator would, and keeps its text.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        // A modal box runs an event loop of its own, and timers still fire in it, so this slot
        // gets its turn while the code that raised the box is waiting.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // The text is taken before the click, because the click ends the box and its owner may
            // then destroy it. The box must have an Ok button, or button() returns null.
            texts << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        // The timer repeats, so several boxes in a row are each closed within about 30 ms of
        // showing.
        m_timer.start(30);
    }
    // One entry per box in the order shown, so the size is the number of boxes and a repeated box
    // shows up as a repeated text.
    QStringList texts;

private:
    QTimer m_timer;
};

// Picks an entry the way an operator does, on the real list and its real popup.
void pickWith(SelectList *list, const QString &how, int entry)
{
    // The value of how is matched literally against the strings in the data rows, and anything
    // else, such as "program", falls through to setCurrentIndex(). A QVERIFY that fails in here
    // marks the test as failed but returns only from this helper; the caller goes on.
    QAbstractItemView *view = list->view();
    if (how == QLatin1String("mouse")) {
        // Kept in global coordinates because the popup is a window of its own, and distances
        // between the two need a common origin.
        const QPoint pressedAt = list->mapToGlobal(list->rect().center());
        QTest::mouseClick(list, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        // A release near the press that opened the list is taken as part of that click until
        // the hand moves away, so it goes to the farthest corner of the list first.
        QWidget *viewport = view->viewport();
        // Drawn in by one pixel on each side so that the corners tried below lie inside the
        // viewport.
        const QRect inside = viewport->rect().adjusted(1, 1, -1, -1);
        QPoint away = inside.topLeft();
        // Starts from the top left and keeps whichever corner is farther from the press, so it
        // works whether the popup opens above, below or over the list.
        for (const QPoint &corner : {inside.topRight(), inside.bottomLeft(), inside.bottomRight()})
            if ((viewport->mapToGlobal(corner) - pressedAt).manhattanLength() >
                (viewport->mapToGlobal(away) - pressedAt).manhattanLength())
                away = corner;
        // Ten pixels is Qt's default drag distance; a shorter move could still count as part of
        // the opening click.
        QVERIFY((viewport->mapToGlobal(away) - pressedAt).manhattanLength() > 10);
        QTest::mouseMove(viewport, away);
        // The row's own rectangle gives the height to click at, so the entry must be visible in
        // the popup without scrolling.
        const QPoint at(viewport->width() / 2,
                        view->visualRect(view->model()->index(entry, 0)).center().y());
        QTest::mouseMove(viewport, at);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    } else if (how == QLatin1String("Space, arrow, Enter")) {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        // The open list starts at the current entry, so the signed difference gives the key and
        // the number of presses. From entry 0 to entry 2 it is two Downs; for the entry already
        // chosen it is zero, and Return alone makes the pick.
        const int steps = entry - list->currentIndex();
        for (int i = 0; i < qAbs(steps); ++i)
            QTest::keyClick(view, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(view, Qt::Key_Return);
    } else if (how == QLatin1String("arrow on the closed list")) {
        list->setFocus();
        // One key press moves one entry, so the entry asked for must be a neighbour of the current
        // one.
        QTest::keyClick(list, entry > list->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    } else {
        list->setCurrentIndex(entry);
    }
}

} // namespace

// Keeps no state between tests: every slot builds its own rig or window, so the order in which
// they run does not matter. A slot ending in _data supplies the rows for the slot of the same name
// without that ending.
class TestPortSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choosingAPortOpensAndStoresIt();
    void choosingAnotherClosesTheFirst();
    void choosingTheSameAgainReopens_data();
    void choosingTheSameAgainReopens();
    void onePickRunsTheHandlerOnce_data();
    void onePickRunsTheHandlerOnce();
    void arrowStepsWithBoxesRunOncePerStep();
    void samePickRightAfterTheProgramsCounts();
    void failedPickShowsOneBox_data();
    void failedPickShowsOneBox();
    void portThatWillNotOpen_data();
    void portThatWillNotOpen();
    void failedStoreWriteKeepsThePortOpen();
    void arrowKeysRunTheHandlerForEachEntry();
    void enablingByRate_data();
    void enablingByRate();
    void choicesAreStoredAsIndexes();
    void failedWriteOfAChoiceIsReported();
};

void TestPortSelection::choosingAPortOpensAndStoresIt()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    QVERIFY(rig.form->engine()->portIsOpen());
    // Delivery has to come before the log is searched, otherwise the line about the port might not
    // have arrived yet.
    rig.deliver();
    QVERIFY(rig.log.contains(QStringLiteral("ruduzude: COM1 (%1) is open.").arg(rig.com1.path())));
    // Port numbers count from 1 and list entries from 0, so entry 0 gives port 1, both in the form
    // and in the settings.
    QCOMPARE(rig.form->CommNum, qint16(1));
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("1"));
    QVERIFY(rig.alerts.boxes.isEmpty());
}

void TestPortSelection::choosingAnotherClosesTheFirst()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->CommSel->setCurrentIndex(2);
    rig.deliver();
    QVERIFY(rig.log.contains(QStringLiteral("ruduzude: COM3 (%1) is open.").arg(rig.com3.path())));
    // COM1 is free again: another program may take it.
    CommPort other([&rig](const Port &) { return rig.com1.path(); });
    QVERIFY(!other.open());
    // What the click sends must come out at COM3, which shows that sending follows the new choice
    // and not just the log line.
    rig.form->Command1_Click();
    QCOMPARE(rig.com3.read(500, 1).size(), 1);
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("3"));
}

void TestPortSelection::choosingTheSameAgainReopens_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("keyboard on the open list") << "Space, arrow, Enter";
}

// The operator picks the port already chosen, say after the adapter was replugged: it is
// closed and opened again.
void TestPortSelection::choosingTheSameAgainReopens()
{
    QFETCH(QString, how);
    FormRig rig;
    Form1 &form = *rig.form;
    // Selected before the signal is connected, so this first choice is not among the recorded ones
    // and only the operator's picks are counted.
    form.CommSel->setCurrentIndex(0);
    form.show();
    // Keys reach the list only when its window is active, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QList<int> chosen;
    QList<PortChoice> choices;
    connect(form.engine(), &TimeSignalEngine::portChosen, this,
            [&](const Port &port, const PortChoice &choice) {
                chosen << port.comNumber();
                choices << choice;
            });

    pickWith(form.CommSel, how, 0);
    // The choice may arrive through the event loop, hence the retrying compare. It stops at the
    // first match, but a late second run would still be caught further down, where the list would
    // read 1, 1, 3.
    QTRY_COMPARE(chosen, QList<int>{1});
    // wasOpen tells that COM1 was open when the pick came. The three step results read false when
    // the step went through, which fits the port being open afterwards.
    QVERIFY(choices[0].wasOpen);
    QVERIFY(!choices[0].close && !choices[0].setPort && !choices[0].open);
    QVERIFY(form.engine()->portIsOpen());
    form.Command1_Click();
    QCOMPARE(rig.com1.read(500, 1).size(), 1);

    // A new entry, picked the same way, is one choice too.
    pickWith(form.CommSel, how, 2);
    QTRY_COMPARE(chosen, (QList<int>{1, 3}));
    form.Command1_Click();
    QCOMPARE(rig.com3.read(500, 1).size(), 1);
    QVERIFY(rig.alerts.boxes.isEmpty());
}

void TestPortSelection::onePickRunsTheHandlerOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("entry");     // the list stands at entry 1 before the pick
    QTest::addColumn<bool>("modalBox"); // else the handler runs an event loop of its own
    // Six rows for each kind of handler, twelve in all. The arrow on the closed list has no row
    // for the selected entry, since an arrow key always aims at a different one.
    for (const bool box : {true, false}) {
        const char *handler = box ? "box" : "event loop";
        for (const char *how : {"mouse", "Space, arrow, Enter"}) {
            QTest::addRow("%s, new entry, %s", how, handler) << how << 2 << box;
            QTest::addRow("%s, entry already selected, %s", how, handler) << how << 1 << box;
        }
        QTest::addRow("arrow on the closed list, %s", handler)
            << "arrow on the closed list" << 2 << box;
        QTest::addRow("program's selection, %s", handler) << "program" << 2 << box;
    }
}

// The handler's box (or any event loop it runs) must not make the pick count twice.
void TestPortSelection::onePickRunsTheHandlerOnce()
{
    QFETCH(QString, how);
    QFETCH(int, entry);
    QFETCH(bool, modalBox);
    QWidget window;
    window.resize(300, 200);
    // The window owns the list and deletes it when it goes out of scope.
    auto *list = new SelectList(&window);
    list->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")});
    list->setGeometry(10, 10, 80, 22);
    list->setCurrentIndex(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::qWait(1); // the program's own selection is over

    BoxCloser closer;
    MessageBoxAlerts alerts;
    int runs = 0;
    // Connected only after the program's first selection has settled, so runs starts from zero
    // with the pick itself.
    connect(list, &SelectList::entrySelected, this, [&] {
        ++runs;
        if (modalBox) {
            alerts.warn(QStringLiteral("pick %1").arg(list->currentIndex()));
        } else {
            QEventLoop loop;
            // The nested loop turns for 50 ms, long enough to hand out whatever the pick has
            // queued, which is just when a second run could slip in.
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
    });
    pickWith(list, how, entry);
    QTest::qWait(200); // a second run would come from what is still queued
    QCOMPARE(list->currentIndex(), entry);
    QCOMPARE(runs, 1);
    // The handler puts the current entry into the text, so this also shows that the list already
    // stood at the new entry when the handler ran.
    if (modalBox)
        QCOMPARE(closer.texts, QStringList{QStringLiteral("pick %1").arg(entry)});
}

// The program selects an entry and the operator picks the same one before the event loop has
// turned: the pick is the operator's own and runs the handler too.
void TestPortSelection::samePickRightAfterTheProgramsCounts()
{
    QWidget window;
    window.resize(300, 200);
    auto *list = new SelectList(&window);
    list->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")});
    list->setGeometry(10, 10, 80, 22);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Filling an empty list makes its first entry current; one turn of the event loop lets that
    // settle before the handler is connected.
    QTest::qWait(1);
    int runs = 0;
    connect(list, &SelectList::entrySelected, this, [&runs] { ++runs; });

    // There must be no wait between this selection and the keys below, or the case under test is
    // gone. Both name entry 1, so the two runs expected are one for the program and one for the
    // operator.
    list->setCurrentIndex(1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    QTest::keyClick(list->view(), Qt::Key_Return);
    QTest::qWait(200); // a second run would come from what is still queued
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(runs, 2);
}

void TestPortSelection::arrowStepsWithBoxesRunOncePerStep()
{
    QWidget window;
    auto *list = new SelectList(&window);
    list->addItems(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    list->setCurrentIndex(0);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    BoxCloser closer;
    MessageBoxAlerts alerts;
    // The text is read when the handler runs. A run that came late would name the entry the list
    // had moved on to, so the result checks the timing as well as the count.
    connect(list, &SelectList::entrySelected, this, [&] { alerts.warn(list->currentText()); });
    list->setFocus();
    // From "a" the keys lead to b, c, d and back to c, four steps with four boxes.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up})
        QTest::keyClick(list, key);
    QTest::qWait(200);
    QCOMPARE(closer.texts, (QStringList{QStringLiteral("b"), QStringLiteral("c"),
                                        QStringLiteral("d"), QStringLiteral("c")}));
}

void TestPortSelection::failedPickShowsOneBox_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("keyboard on the open list") << "Space, arrow, Enter";
    QTest::newRow("arrow on the closed list") << "arrow on the closed list";
}

// The whole window with the real box: COM2 has no device behind it.
void TestPortSelection::failedPickShowsOneBox()
{
    QFETCH(QString, how);
    // Everything the form works with is declared before it and so outlives it. The sandbox comes
    // first, so the settings are already isolated when Form_Load() runs.
    SettingsSandbox sandbox;
    PtyPair com1;
    QTemporaryDir dev;
    FakeClock clock{QDateTime(QDate(2024, 5, 6), QTime(10, 41, 58))};
    MessageBoxAlerts alerts;
    // COM1 leads to the pseudo-terminal. Any other number becomes a path in an empty folder: COM2
    // gives ttyUSB1, which does not exist.
    DeviceResolver devices = [&](const Port &port) {
        const int n = port.comNumber();
        return n == 1 ? com1.path() : dev.filePath(QStringLiteral("ttyUSB%1").arg(n - 1));
    };
    Form1 form(Form1Setup{clock, alerts, devices, QLocale::c()});
    form.Form_Load();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.CommSel->currentIndex(), 0);

    // Started only now, so loading and showing the form must raise no box; nothing would press its
    // button.
    BoxCloser closer;
    pickWith(form.CommSel, how, 1);
    // Ten times the closer's interval, so a second box would have time to appear, be closed and be
    // counted.
    QTest::qWait(300);
    QCOMPARE(form.CommSel->currentIndex(), 1);
    // A failing compare leaves the test here, which keeps the access to the first text below
    // within the list.
    QCOMPARE(closer.texts.size(), 1);
    QVERIFY2(closer.texts[0].contains(QLatin1String("COM2 will not open")),
             qPrintable(closer.texts[0]));
    QCOMPARE(sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("2"));
}

void TestPortSelection::portThatWillNotOpen_data()
{
    // Entries count from 0: 1 is COM2 without a device, 2 is COM3 held by another port object, and
    // 3 is the case with the fixed text.
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<QString>("boxText");
    QTest::newRow("missing device") << 1 << false << "COM2 will not open: there is no device";
    QTest::newRow("missing device, COM1 open before")
        << 1 << true << "COM2 will not open: there is no device";
    QTest::newRow("busy device") << 2 << false << "is in use by another program";
    QTest::newRow("busy device, COM1 open before") << 2 << true << "is in use by another program";
    QTest::newRow("8012 gets the fixed text")
        << 3 << false << "The Port will not open. Try rebooting the computer.";
}

void TestPortSelection::portThatWillNotOpen()
{
    QFETCH(int, index);
    QFETCH(bool, openBefore);
    QFETCH(QString, boxText);
    FormRig rig;
    // Takes COM3 before the form can, so that choosing entry 2 finds the device busy. It stays
    // open until the test ends.
    CommPort holder([&rig](const Port &) { return rig.com3.path(); });
    QVERIFY(!holder.open());
    if (openBefore)
        rig.form->CommSel->setCurrentIndex(0);

    rig.form->CommSel->setCurrentIndex(index);
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY2(rig.alerts.boxes[0].startsWith(boxText) || rig.alerts.boxes[0].contains(boxText),
             qPrintable(rig.alerts.boxes[0]));
    // True for the rows with COM1 open before as well: the old port is given up even though the
    // new one fails.
    QVERIFY(!rig.form->engine()->portIsOpen());
    QCOMPARE(rig.form->CommSel->currentIndex(), index);
    // The failed choice stands and is stored as a port number, so entry 2 is kept as "3".
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QString::number(index + 1));
    // Every send fails quietly until a port opens.
    rig.form->Command1_Click();
    QCOMPARE(rig.alerts.boxes.size(), 1);
}

void TestPortSelection::failedStoreWriteKeepsThePortOpen()
{
    FormRig rig;
    rig.sandbox.blockWrites();
    rig.form->CommSel->setCurrentIndex(0);
    // Writes are allowed again before the first check, because a failing check returns at once and
    // would leave them blocked.
    rig.sandbox.allowWrites();
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY2(rig.alerts.boxes[0].contains(QLatin1String("Rezadavo")),
             qPrintable(rig.alerts.boxes[0]));
    QVERIFY(rig.form->engine()->portIsOpen());
}

void TestPortSelection::arrowKeysRunTheHandlerForEachEntry()
{
    FormRig rig;
    rig.form->show();
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->CommSel->setFocus();
    // The box count is read directly after each key without turning the event loop, so the handler
    // must have finished by the time keyClick() returns.
    QTest::keyClick(rig.form->CommSel, Qt::Key_Down); // COM2: no device, one box
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QTest::keyClick(rig.form->CommSel, Qt::Key_Down); // COM3 opens
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY(rig.form->engine()->portIsOpen());
    rig.deliver();
    QVERIFY(rig.log.contains(QStringLiteral("ruduzude: COM3 (%1) is open.").arg(rig.com3.path())));
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("3"));
}

void TestPortSelection::enablingByRate_data()
{
    QTest::addColumn<QList<int>>("rates");   // chosen in turn
    QTest::addColumn<QList<bool>>("states"); // HourSet, MinuteSet, At:, Hour, Minute
    // Second and Minute need no time of day, Hour needs only the minute, and Day needs both. The
    // later rows check that the last rate counts, whichever came before.
    QTest::newRow("Second") << QList<int>{0} << QList<bool>{false, false, false, false, false};
    QTest::newRow("Minute") << QList<int>{1} << QList<bool>{false, false, false, false, false};
    QTest::newRow("Hour") << QList<int>{2} << QList<bool>{false, true, true, false, true};
    QTest::newRow("Day") << QList<int>{3} << QList<bool>{true, true, true, true, true};
    QTest::newRow("Hour after Day")
        << QList<int>{3, 2} << QList<bool>{false, true, true, false, true};
    QTest::newRow("Day after Second")
        << QList<int>{0, 3} << QList<bool>{true, true, true, true, true};
    // Here -1 clears the selection, and clearing it must not enable anything again.
    QTest::newRow("no selection after Second leaves all as they are")
        << QList<int>{0, -1} << QList<bool>{false, false, false, false, false};
    QTest::newRow("no selection at all")
        << QList<int>{} << QList<bool>{true, true, true, true, true};
}

void TestPortSelection::enablingByRate()
{
    QFETCH(QList<int>, rates);
    QFETCH(QList<bool>, states);
    FormRig rig;
    Form1 &form = *rig.form;
    // Set to values other than the first entry, so that a list reset by a change of rate would be
    // noticed at the end.
    form.HourSet->setCurrentIndex(7);
    form.MinuteSet->setCurrentIndex(30);
    for (const int rate : rates)
        form.UpdateRate->setCurrentIndex(rate);
    // The order must match that of the states column: the two lists, then the labels At:, Hour and
    // Minute.
    const QList<bool> got{form.HourSet->isEnabled(), form.MinuteSet->isEnabled(),
                          form.Label3->isEnabled(), form.Label4->isEnabled(),
                          form.Label5->isEnabled()};
    QCOMPARE(got, states);
    // Selections stay as they were, enabled or not.
    QCOMPARE(form.HourSet->currentIndex(), 7);
    QCOMPARE(form.MinuteSet->currentIndex(), 30);
}

void TestPortSelection::choicesAreStoredAsIndexes()
{
    FormRig rig;
    rig.form->UpdateRate->setCurrentIndex(3);
    rig.form->HourSet->setCurrentIndex(7);
    rig.form->MinuteSet->setCurrentIndex(5);
    // These settings hold the entry's index counted from 0, unlike the port, which is stored
    // counted from 1.
    QCOMPARE(rig.sandbox.value(QStringLiteral("DurizIdezav")), QStringLiteral("3"));
    QCOMPARE(rig.sandbox.value(QStringLiteral("HourVal")), QStringLiteral("7")); // shown "07"
    QCOMPARE(rig.sandbox.value(QStringLiteral("MinuteVal")), QStringLiteral("5"));
    // Disabled lists can still be set by the program, and what is set is stored.
    rig.form->UpdateRate->setCurrentIndex(0);
    rig.form->HourSet->setCurrentIndex(23);
    QCOMPARE(rig.sandbox.value(QStringLiteral("HourVal")), QStringLiteral("23"));
    QVERIFY(rig.alerts.boxes.isEmpty());
}

void TestPortSelection::failedWriteOfAChoiceIsReported()
{
    FormRig rig;
    rig.sandbox.blockWrites();
    rig.form->UpdateRate->setCurrentIndex(2);
    rig.form->MinuteSet->setCurrentIndex(15);
    rig.sandbox.allowWrites();
    // One box for each write that failed, in the order of the selections, so the first names the
    // rate and the second the minute.
    QCOMPARE(rig.alerts.boxes.size(), 2);
    QVERIFY(rig.alerts.boxes[0].contains(QLatin1String("could not be saved")));
    QVERIFY(rig.alerts.boxes[0].contains(QLatin1String("DurizIdezav")));
    QVERIFY(rig.alerts.boxes[1].contains(QLatin1String("MinuteVal")));
    // The choice is in force all the same.
    QCOMPARE(rig.form->UpdateRate->currentIndex(), 2);
    // Entry 2 is the hourly rate, which disables the hour list; the new rate took effect although
    // it was not stored.
    QVERIFY(!rig.form->HourSet->isEnabled());
}

// Starts a full QApplication, which the widgets need. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPortSelection)
#include "test_port_selection.moc"
