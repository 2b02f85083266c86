/*
 * Renders a Form1 window and its open lists to images and measures them, then presses keys on the
 * real controls and counts the clicks. Each test builds its own FormRig, so nothing carries over
 * from one to the next. The contrast tests cut the image into named areas, pass each to
 * measureText and compare the ratio with that area's minimum. The other tests compare pixel
 * positions, widths or click counts. Windows must be exposed, or active for the key test, before
 * anything is grabbed or typed.
 */
#include "contrast.h"
#include "form_rig.h"
#include "select_list.h"
#include "twips.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

// One patch of an image to measure, with the contrast it has to reach.
struct Area
{
    QString name;
    // In the coordinates of the image being measured: the form's grab in one test, the list
    // viewport's in the other.
    QRect rect;
    // Lowest ratio that passes, so 4.5 means 4.5:1 and a reading of exactly 4.5 is accepted.
    double minimum;
};

// Builds the failure text, for example "port list: #ffffff on #000000, 21.00:1, 240 text pixels".
// The later arg calls each fill the lowest marker still left, so their order matters.
QString describe(const Area &area, const TextOnGround &seen)
{
    return QStringLiteral("%1: %2 on %3, %4:1, %5 text pixels")
        .arg(area.name, seen.text.name(), seen.ground.name())
        .arg(seen.ratio(), 0, 'f', 2)
        .arg(seen.textPixels);
}

// Inside the frame, and for a list left of its arrow.
QRect textArea(const QWidget *control)
{
    // Trims three pixels off each side to keep the frame out of the measurement: a 100 by 20
    // control gives 94 by 14, and a list of that size then loses 14 more on the right, leaving 80
    // by 14.
    QRect r = control->geometry().adjusted(3, 3, -3, -3);
    if (qobject_cast<const SelectList *>(control))
        r.setRight(r.right() - 14);
    return r;
}

// Opens a list with the keyboard, as an operator would, and moves the cursor to entry.
QAbstractItemView *openAt(SelectList *list, int entry)
{
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    QAbstractItemView *view = list->view();
    // Null means the popup never appeared; callers check for it before using the view.
    if (!QTest::qWaitForWindowExposed(view->window()))
        return nullptr;
    // Moves only downwards, from wherever the cursor starts. The step count is capped at the
    // list's length, so a cursor that does not move ends the loop instead of hanging the test.
    for (int step = 0; step < list->count() && view->currentIndex().row() < entry; ++step)
        QTest::keyClick(view, Qt::Key_Down);
    return view;
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data, and runs it once for each row
// that one adds.
class TestWindowLook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textReadsOnEveryControl_data();
    void textReadsOnEveryControl();
    void openListReads();
    void openListsShowWholeEntries();
    void noticeTextLiesInThePartThatShows();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
};

void TestWindowLook::textReadsOnEveryControl_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("darkAfterStart");
    QTest::newRow("light desktop") << false << false;
    QTest::newRow("dark desktop") << true << false;
    // The window is first shown in the light palette here, so this row covers repainting rather
    // than construction.
    QTest::newRow("desktop turned dark while running") << false << true;
}

void TestWindowLook::textReadsOnEveryControl()
{
    QFETCH(bool, dark);
    QFETCH(bool, darkAfterStart);
    std::optional<DarkPalette> darkColours;
    if (dark)
        darkColours.emplace();
    FormRig rig;
    Form1 &form = *rig.form;
    form.CommSel->setCurrentIndex(0);
    form.UpdateRate->setCurrentIndex(0); // greys the hour and minute pickers
    form.HourSet->setCurrentIndex(0);
    form.MinuteSet->setCurrentIndex(0);
    // The time display is one of the measured areas, so the clock ticks before the window is
    // grabbed.
    rig.tickAt(QTime(10, 41, 58));
    form.Command1_Click(); // the lamp notice
    rig.settle();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (darkAfterStart)
        darkColours.emplace();
    // The window's own ground follows the desktop.
    const QColor ground = QApplication::palette().color(QPalette::Button);
    // A palette change reaches the widgets through events, so the grab is retried until a pixel
    // near the bottom left corner has the new colour. A single grab could still show the old one.
    QTRY_COMPARE(form.grab().toImage().pixelColor(2, form.height() - 2), ground);

    const QImage shot = form.grab().toImage();
    const QRect notice = form.Message->geometry();
    // The notice is measured only below the button that overlaps it. With the button's bottom row
    // at 40 and the notice's at 60, the rectangle starts at 42 and is 17 high, so it covers rows
    // 42 to 58. Disabled lists need only 3:1.
    const QList<Area> areas{
        {QStringLiteral("UPDATE NOW"), textArea(form.Command1), 4.5},
        {QStringLiteral("HELP"), textArea(form.HelpButton), 4.5},
        {QStringLiteral("port list"), textArea(form.CommSel), 4.5},
        {QStringLiteral("rate list"), textArea(form.UpdateRate), 4.5},
        {QStringLiteral("disabled hour list"), textArea(form.HourSet), 3.0},
        {QStringLiteral("disabled minute list"), textArea(form.MinuteSet), 3.0},
        {QStringLiteral("time display"), textArea(form.TimeDis), 4.5},
        {QStringLiteral("lamp notice"),
         QRect(notice.left() + 2, form.Command1->geometry().bottom() + 2, notice.width() - 4,
               notice.bottom() - form.Command1->geometry().bottom() - 3),
         4.5},
        {QStringLiteral("label on the window"), form.Label1->geometry(), 4.5},
    };
    QStringList unreadable;
    for (const Area &area : areas) {
        const TextOnGround seen = measureText(shot, area.rect);
        // Too few text pixels fails as well, or a blank control could pass on its ratio. Failures
        // are collected so that one run names every bad area.
        if (seen.textPixels < 15 || seen.ratio() < area.minimum)
            unreadable << describe(area, seen);
    }
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1String("; "))));
}

void TestWindowLook::openListReads()
{
    DarkPalette dark;
    FormRig rig;
    Form1 &form = *rig.form;
    // The chosen entry differs from entry 2, where the cursor is sent, so the cursor has to be
    // moved by key.
    form.UpdateRate->setCurrentIndex(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAbstractItemView *view = openAt(form.UpdateRate, 2);
    QVERIFY(view);
    const QImage shot = view->viewport()->grab().toImage();
    // Row 2 fills the first; the second is overwritten by each other row and ends up holding the
    // last one's ground.
    QColor cursorGround;
    QColor otherGround;
    for (int row = 0; row < form.UpdateRate->count(); ++row) {
        const Area area{
            form.UpdateRate->itemText(row),
            view->visualRect(view->model()->index(row, 0)).intersected(view->viewport()->rect()),
            4.5};
        const TextOnGround seen = measureText(shot, area.rect);
        QVERIFY2(seen.textPixels > 15 && seen.ratio() >= area.minimum,
                 qPrintable(describe(area, seen)));
        (row == 2 ? cursorGround : otherGround) = seen.ground;
    }
    // The entry under the cursor stands out from the rest.
    QVERIFY2(contrastRatio(cursorGround, otherGround) >= 3.0,
             qPrintable(cursorGround.name() + QLatin1String(" among ") + otherGround.name()));
    form.UpdateRate->hidePopup();
}

// "Se…nd" and "Mi…te" no more: the open list has room for each entry as the style lays it out.
void TestWindowLook::openListsShowWholeEntries()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (SelectList *list : {form.CommSel, form.UpdateRate, form.HourSet, form.MinuteSet}) {
        QAbstractItemView *view = openAt(list, 0);
        QVERIFY(view);
        for (int row = 0; row < list->count(); ++row) {
            // The viewport leaves out the frame and any scroll bar, so its width is what an entry
            // really has. An exact fit passes.
            const int needed = view->sizeHintForIndex(view->model()->index(row, 0)).width();
            QVERIFY2(view->viewport()->width() >= needed,
                     qPrintable(QStringLiteral("%1: %2 wide, needs %3")
                                    .arg(list->itemText(row))
                                    .arg(view->viewport()->width())
                                    .arg(needed)));
        }
        list->hidePopup();
    }
}

// The button covers the notice's top 30 twips: its text is laid out, wrapped and centred, in
// the 420 twips below.
void TestWindowLook::noticeTextLiesInThePartThatShows()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.CommSel->setCurrentIndex(0);
    form.Command1_Click();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.Message->isVisible()); // once the frame has gone
    // QRect's bottom is the last row inside, hence the added one: a button ending at row 40 over a
    // notice starting at 39 covers two rows.
    const int covered = form.Command1->geometry().bottom() + 1 - form.Message->y();
    QCOMPARE(covered, twips(30));

    // The label alone, with the part under the button; inside its one-pixel border.
    const QImage label = form.Message->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // For a label 100 by 32 with two rows covered, this is columns 1 to 98 and rows 2 to 30; row
    // 31 is the border.
    const QRect shows(1, covered, label.width() - 2, label.height() - covered - 1);
    const QRgb ground = qRgb(0, 255, 0);
    // Starts null and grows to the box around every pixel that is not exactly the ground colour.
    // If no text was drawn it stays null, and the contains check below fails.
    QRect text;
    for (int y = 1; y < label.height() - 1; ++y)
        for (int x = 1; x < label.width() - 1; ++x)
            if (label.pixel(x, y) != ground)
                text |= QRect(x, y, 1, 1);
    const QString where = QStringLiteral("text at %1,%2 %3x%4 in %5,%6 %7x%8")
                              .arg(text.x())
                              .arg(text.y())
                              .arg(text.width())
                              .arg(text.height())
                              .arg(shows.x())
                              .arg(shows.y())
                              .arg(shows.width())
                              .arg(shows.height());
    QVERIFY2(shows.contains(text), qPrintable(where));
    // One pixel of difference is allowed because spare space may be odd: 24 rows of text in 29
    // leave 2 and 3.
    QVERIFY2(qAbs((text.top() - shows.top()) - (shows.bottom() - text.bottom())) <= 1,
             qPrintable(where));
    QVERIFY2(qAbs((text.left() - shows.left()) - (shows.right() - text.right())) <= 1,
             qPrintable(where));
    // Wrapped: "TIME LOCK LAMP SHOULD BE LIT" does not fit on one line of this width.
    QVERIFY2(text.height() > QFontMetrics(form.Message->font()).height(), qPrintable(where));
}

void TestWindowLook::keysPressTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("updateClicks");
    QTest::addColumn<int>("helpClicks");
    // Three keys on two buttons make six rows, each expecting one click on the focused button and
    // none on the other. The key is cast to int because the streamed type must match the column's.
    for (const auto &[name, key] :
         {std::pair{"Return", Qt::Key_Return}, std::pair{"keypad Enter", Qt::Key_Enter},
          std::pair{"Space", Qt::Key_Space}}) {
        QTest::addRow("%s on UPDATE NOW", name) << "Command1" << int(key) << 1 << 0;
        QTest::addRow("%s on HELP", name) << "HelpButton" << int(key) << 0 << 1;
    }
    // No button is the window's default: Enter elsewhere presses none.
    QTest::newRow("Return on a list") << "MinuteSet" << int(Qt::Key_Return) << 0 << 0;
}

void TestWindowLook::keysPressTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, updateClicks);
    QFETCH(int, helpClicks);
    FormRig rig;
    Form1 &form = *rig.form;
    form.CommSel->setCurrentIndex(0);
    form.show();
    // Active, not just exposed: a widget takes the keyboard focus only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // HELP would open its window: count the presses only.
    disconnect(form.HelpButton, &QPushButton::clicked, &form, nullptr);
    QSignalSpy update(form.Command1, &QPushButton::clicked);
    QSignalSpy help(form.HelpButton, &QPushButton::clicked);
    // The fallback for any name other than the two buttons.
    QWidget *widget = form.MinuteSet;
    if (focus == QLatin1String("Command1"))
        widget = form.Command1;
    else if (focus == QLatin1String("HelpButton"))
        widget = form.HelpButton;
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key(key));
    // The key click is delivered before keyClick returns, so the counts can be compared at once.
    QCOMPARE(update.count(), updateClicks);
    QCOMPARE(help.count(), helpClicks);
    // UPDATE NOW by the keyboard sends, as by the mouse (before the first tick, the terminator).
    QCOMPARE(rig.com1.read(300).size(), updateClicks);
}

QTEST_MAIN(TestWindowLook)
#include "test_window_look.moc"
