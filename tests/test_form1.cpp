#include "alerts.h"
#include "form_rig.h"
#include "line_frames.h"
#include "report/status_text.h"
#include "select_list.h"
#include "shown_date.h"
#include "timesignal/time_frame.h"
#include "twips.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {

QByteArray frameAt(const QDate &date, const QTime &time)
{
    return BuildTimeFrame(QDateTime(date, time)).bytes + char(0xFF);
}

} // namespace

class TestForm1 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everySecondItsFrame();
    void updateNowSendsHeldFrameThenNewOne();
    void scheduledAndForcedInOneTickGiveSixteenBytes();
    void lampNoticeHeightsAndVisibility();
    void noNoticeWhenNothingWasWritten();
    void lampNoticeEndsWithoutPort_data();
    void lampNoticeEndsWithoutPort();
    void tickSourceIsLiveWhenCreated();
    void firstTickAfterStartUpSends();
    void tooltipAndLogFollowTheLink();
    void wrongClockAndJumpsAreTold();
    void busyWindowLosesNoFrame_data();
    void busyWindowLosesNoFrame();
    void heldKeyIsOnePress_data();
    void heldKeyIsOnePress();
};

void TestForm1::everySecondItsFrame()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->UpdateRate->setCurrentIndex(0);
    const QDate day = rig.clock.now().date();
    QByteArray expected;
    for (const QTime &t : {QTime(10, 41, 58), QTime(10, 41, 59), QTime(10, 42, 0)}) {
        rig.tickAt(t);
        rig.tickAt(t.addMSecs(400)); // the same second again: nothing more
        expected += frameAt(day, t);
    }
    QCOMPARE(rig.com1.read(500, expected.size()).toHex(' '), expected.toHex(' '));
    QCOMPARE(rig.com1.read(50), QByteArray());
    QCOMPARE(rig.form->TimeDis->text(), shownDate(QDateTime(day, QTime(10, 42, 0)), QLocale::c()));
    QVERIFY(rig.form->TimeDis->text().contains(QLatin1String("10:42:00")));
}

void TestForm1::updateNowSendsHeldFrameThenNewOne()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    const QDate day = rig.clock.now().date();
    // No frame yet: the terminator goes alone, and a full frame at the next new second.
    rig.form->Command1->click();
    QCOMPARE(rig.com1.read(500, 1).toHex(), QByteArray("ff"));
    rig.tickAt(QTime(10, 41, 58));
    QCOMPARE(rig.com1.read(500, 8), frameAt(day, QTime(10, 41, 58)));

    // Two presses within a second: two sends at once, one at the next new second.
    rig.form->Command1->click();
    rig.form->Command1->click();
    QCOMPARE(rig.com1.read(500, 16), frameAt(day, QTime(10, 41, 58)).repeated(2));
    rig.tickAt(QTime(10, 41, 58, 500));
    QCOMPARE(rig.com1.read(50), QByteArray());
    rig.tickAt(QTime(10, 41, 59));
    QCOMPARE(rig.com1.read(500, 8), frameAt(day, QTime(10, 41, 59)));
    rig.tickAt(QTime(10, 42, 0));
    QCOMPARE(rig.com1.read(50), QByteArray()); // no rate chosen: nothing scheduled
}

void TestForm1::scheduledAndForcedInOneTickGiveSixteenBytes()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->UpdateRate->setCurrentIndex(1); // Minute
    rig.tickAt(QTime(10, 41, 59));
    rig.form->Command1_Click();
    QCOMPARE(rig.com1.read(500, 8).size(), 8);
    rig.tickAt(QTime(10, 42, 0));
    const QByteArray frame = frameAt(rig.clock.now().date(), QTime(10, 42, 0));
    QCOMPARE(rig.com1.read(500, 16).toHex(' '), (frame + frame).toHex(' '));
}

// What the operator sees after pressing UPDATE NOW: the notice below the shortened button until
// 59.5 s after the send, then the button taller than at the start.
void TestForm1::lampNoticeHeightsAndVisibility()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.CommSel->setCurrentIndex(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    rig.tickAt(QTime(10, 41, 58)); // no rate chosen: nothing sent
    const QByteArray frame = frameAt(rig.clock.now().date(), QTime(10, 41, 58));
    QCOMPARE(form.Command1->height(), twips(795));
    QVERIFY(!form.Message->isVisible());

    QElapsedTimer sinceSend;
    sinceSend.start();
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    QCOMPARE(rig.com1.read(500, 8), frame);
    QTRY_VERIFY(form.Message->isVisible());
    // The notice ends 59.5 s after the send: no sooner, and no later than its start.
    const int left = form.Timer2->remainingTime();
    QVERIFY2(left <= 59500 && left >= 59500 - sinceSend.elapsed() - 1,
             qPrintable(QStringLiteral("ends in %1 ms").arg(left)));
    QCOMPARE(form.Command1->height(), twips(390));
    // The button keeps its place: the label shows below it.
    QCOMPARE(form.Command1->geometry().topLeft(), twipsRect(4800, 360, 0, 0).topLeft());
    QCOMPARE(form.Message->geometry(), twipsRect(4800, 720, 1695, 450));

    // A second send counts from its full length again.
    QTRY_VERIFY(form.Timer2->remainingTime() < left);
    const int before = form.Timer2->remainingTime();
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    QCOMPARE(rig.com1.read(500, 8), frame);
    QTRY_VERIFY(form.Timer2->remainingTime() > before);
    QVERIFY(form.Message->isVisible());

    // Its time comes, as the event loop would tell it 59.5 s on.
    const auto expire = [&form] {
        QTimerEvent due(form.Timer2->timerId());
        QCoreApplication::sendEvent(form.Timer2, &due);
    };
    expire();
    QVERIFY(!form.Message->isVisible());
    QCOMPARE(form.Command1->height(), twips(920));
    QVERIFY(!form.Timer2->isActive());

    QTest::mouseClick(form.Command1, Qt::LeftButton);
    QTRY_VERIFY(form.Message->isVisible());
    QCOMPARE(form.Command1->height(), twips(390));
    expire();
    QVERIFY(!form.Message->isVisible());
    QCOMPARE(form.Command1->height(), twips(920));
}

void TestForm1::noNoticeWhenNothingWasWritten()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.UpdateRate->setCurrentIndex(0);
    form.Command1_Click();
    rig.tickAt(QTime(10, 41, 59));
    QCOMPARE(rig.alerts.boxes, QStringList());
    QCOMPARE(form.Command1->height(), twips(795));
    QVERIFY(form.Message->isHidden());
    QVERIFY(!form.Timer2->isActive());
    QVERIFY(!form.TimeDis->text().isEmpty()); // the display goes on all the same
    QVERIFY(rig.alerts.boxes.isEmpty());

    // A notice that is on stays as it was when a later write fails.
    form.CommSel->setCurrentIndex(0);
    form.Command1_Click();
    rig.settle();
    QVERIFY(!form.Message->isHidden());
    rig.com1.closeMaster(); // the device goes
    form.Timer2_Timer();
    form.Command1_Click();
    rig.settle();
    QVERIFY(form.Message->isHidden());
    QCOMPARE(form.Command1->height(), twips(920));
}

void TestForm1::lampNoticeEndsWithoutPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("noticeStays");
    QTest::newRow("a port that will not open") << 4 << false;
    QTest::newRow("a port whose device is missing") << 2 << false;
    QTest::newRow("another port that opens") << 3 << true;
}

// Lit by a frame on COM1, the notice goes off when the next choice leaves no port open.
void TestForm1::lampNoticeEndsWithoutPort()
{
    QFETCH(int, port);
    QFETCH(bool, noticeStays);
    FormRig rig;
    Form1 &form = *rig.form;
    form.CommSel->setCurrentIndex(0);
    rig.tickAt(QTime(10, 41, 58)); // no rate chosen: nothing sent
    form.Command1_Click();
    rig.settle();
    QVERIFY(!form.Message->isHidden());

    form.CommSel->setCurrentIndex(port - 1);
    rig.settle();
    QCOMPARE(form.Message->isHidden(), !noticeStays);
    QCOMPARE(form.Timer2->isActive(), noticeStays);
    QCOMPARE(form.Command1->height(), twips(noticeStays ? 390 : 920));
}

void TestForm1::tickSourceIsLiveWhenCreated()
{
    SettingsSandbox sandbox;
    FakeClock clock;
    RecordingAlerts alerts;
    Form1 form({clock, alerts, [](const Port &) { return QString(); }, QLocale::c()});
    QTRY_VERIFY_WITH_TIMEOUT(!form.TimeDis->text().isEmpty(), 2500);
}

// The stored port and rate are in force by the first tick, so it sends at once.
void TestForm1::firstTickAfterStartUpSends()
{
    SettingsSandbox sandbox;
    PtyPair pty;
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 58))); // stands still
    RecordingAlerts alerts;
    Form1 form({clock, alerts, [&pty](const Port &) { return pty.path(); }, QLocale::c()});
    form.Form_Load(); // first start: COM1, "Second"
    form.show();
    QTRY_VERIFY(!form.Message->isHidden());
    QCOMPARE(pty.read(500, 8), frameAt(QDate(2024, 5, 6), QTime(10, 41, 58)));
    QVERIFY(alerts.boxes.isEmpty());
}

// No control of its own: the time display's tooltip and standard error tell when the last
// frame went out, that a port is awaited and when it came, and that the clock is not kept right.
void TestForm1::tooltipAndLogFollowTheLink()
{
    FormRig rig;
    Form1 &form = *rig.form;
    QCOMPARE(form.TimeDis->toolTip(), QStringLiteral("No frame has gone out yet."));

    form.CommSel->setCurrentIndex(0);
    form.UpdateRate->setCurrentIndex(0);
    rig.tickAt(QTime(10, 42, 0));
    QVERIFY(rig.log.contains(QStringLiteral("ruduzude: COM1 (%1) is open.").arg(rig.com1.path())));
    QVERIFY(
        rig.log.contains(QStringLiteral("ruduzude: First frame to COM1 at 10:42:00, 6 May 2024.")));
    QCOMPARE(form.TimeDis->toolTip(), QStringLiteral("Last frame to COM1 at 10:42:00, 6 May 2024"));

    // COM2 is not plugged in: one box, then the port is awaited and opened when it appears.
    rig.clockSync = ClockSync::Unsynchronised;
    form.linkMonitor()->start();
    form.CommSel->setCurrentIndex(1);
    rig.settle();
    QCOMPARE(rig.alerts.boxes.size(), 1);
    const QString com2 = rig.dev.filePath(QStringLiteral("ttyUSB1"));
    QTRY_VERIFY(
        form.TimeDis->toolTip().startsWith(QStringLiteral("COM2 (%1) is gone since ").arg(com2)));
    QVERIFY(form.TimeDis->toolTip().contains(QStringLiteral("Last frame to COM1 at 10:42:00")));
    QVERIFY(form.TimeDis->toolTip().endsWith(clockSyncText(ClockSync::Unsynchronised)));
    QVERIFY(
        rig.log.contains(QStringLiteral("ruduzude: ") + clockSyncText(ClockSync::Unsynchronised)));

    PtyPair plugged;
    QVERIFY(QFile::link(plugged.path(), com2));
    QTRY_VERIFY(rig.log.contains(QStringLiteral("ruduzude: COM2 (%1) is open.").arg(com2)));
    rig.tickAt(QTime(10, 42, 1));
    QCOMPARE(plugged.read(500, 8).size(), 8);
    QTRY_VERIFY(form.TimeDis->toolTip().startsWith(
        QStringLiteral("Last frame to COM2 at 10:42:01, 6 May 2024")));
    QCOMPARE(rig.alerts.boxes.size(), 1);
}

// A clock in 1970 sends nothing and says so in the tooltip and the log; set right, it sends at
// the next second's start; a later jump over a due send makes it up once and says so.
void TestForm1::wrongClockAndJumpsAreTold()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.linkMonitor()->start();
    if (qEnvironmentVariableIsSet("TZ"))
        QCOMPARE(rig.log.count(QStringLiteral("ruduzude: ") +
                               timeZoneSourceText(qEnvironmentVariable("TZ"))),
                 1);
    form.CommSel->setCurrentIndex(0);
    form.UpdateRate->setCurrentIndex(1); // every minute
    rig.clock.set(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0)));
    rig.tickNow();
    form.Command1->click();
    rig.clock.advance(1000);
    rig.tickNow();
    QCOMPARE(rig.com1.read(300), QByteArray());
    const QString tooEarly = QStringLiteral("The computer's clock says 1 Jan 1970; no frame is "
                                            "sent until it shows a year from 2000 on.");
    QVERIFY2(form.TimeDis->toolTip().startsWith(tooEarly), qPrintable(form.TimeDis->toolTip()));
    QCOMPARE(rig.log.count(QStringLiteral("ruduzude: ") + tooEarly), 1);
    QVERIFY(form.TimeDis->text().contains(QLatin1String("00:00:01")));

    const QDate day(2024, 5, 6);
    rig.clock.set(QDateTime(day, QTime(10, 41, 58, 400)));
    rig.tickNow();
    QCOMPARE(rig.com1.read(200), QByteArray()); // not mid-second
    rig.tickAt(QTime(10, 41, 59, 1));
    QCOMPARE(rig.com1.read(500, 8), frameAt(day, QTime(10, 41, 59)));
    QCOMPARE(form.TimeDis->toolTip(), QStringLiteral("Last frame to COM1 at 10:41:59, 6 May 2024"));
    QVERIFY(rig.log.contains(
        QStringLiteral("ruduzude: The computer's clock shows 10:41:58, 6 May 2024 now; frames go "
                       "out again.")));

    rig.tickAt(QTime(10, 47, 30, 500)); // asleep over 10:42:00 ... 10:47:00
    QCOMPARE(rig.com1.read(200), QByteArray());
    rig.tickAt(QTime(10, 47, 31, 1));
    rig.tickAt(QTime(10, 47, 32, 1));
    QCOMPARE(rig.com1.read(500, 16), frameAt(day, QTime(10, 47, 31)));
    QVERIFY(rig.log.contains(QStringLiteral(
        "ruduzude: Caught up the 10:47:00 send missed while the clock jumped from 10:41:59, "
        "6 May 2024 to 10:47:30, 6 May 2024.")));
}

void TestForm1::busyWindowLosesNoFrame_data()
{
    QTest::addColumn<bool>("modalBox");
    QTest::newRow("window thread asleep") << false;
    QTest::newRow("warning box left open") << true;
}

// Whatever holds the window up, the clock gets its frame every second, on time or not at all
// late enough to lose one.
void TestForm1::busyWindowLosesNoFrame()
{
    QFETCH(bool, modalBox);
    // Long enough to span two whole seconds wherever in a second it starts.
    constexpr int kBusyMs = 2500;
    SettingsSandbox sandbox;
    PtyPair pty;
    SystemClock clock;
    MessageBoxAlerts boxes;
    Form1 form({clock, boxes, [&pty](const Port &) { return pty.path(); }});
    form.CommSel->setCurrentIndex(0);
    form.UpdateRate->setCurrentIndex(0);
    form.show();
    // Reads the line with the window's event loop running until the frames satisfy done.
    QByteArray line;
    const auto framesUntil = [&](auto done) {
        QTRY_VERIFY_WITH_TIMEOUT((line += pty.read(10), done(framesIn(line))), 5000);
    };
    framesUntil([](const QList<QDateTime> &frames) { return !frames.isEmpty(); });
    if (QTest::currentTestFailed())
        return;

    const QDateTime busyFrom = QDateTime::currentDateTime();
    if (modalBox) {
        // A choice that cannot be saved: the real box, closed later as an operator would.
        bool boxWasOpen = false;
        QTimer::singleShot(kBusyMs, Qt::PreciseTimer, qApp, [&boxWasOpen] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxWasOpen = true;
                box->accept();
            }
        });
        // A folder where the settings file is (or would be): the write fails, even for root.
        QFile::remove(sandbox.file());
        QVERIFY(QDir().mkdir(sandbox.file()));
        form.HourSet->setCurrentIndex(3); // disabled at "Second", still stored
        QDir().rmdir(sandbox.file());
        QVERIFY(boxWasOpen);
    } else {
        QThread::msleep(kBusyMs);
    }
    const QDateTime busyUntil = QDateTime::currentDateTime();
    QVERIFY(busyFrom.msecsTo(busyUntil) >= kBusyMs - 100);
    // The frames of the busy seconds, then the first of a second after them.
    framesUntil([&busyUntil](const QList<QDateTime> &frames) {
        return !frames.isEmpty() && frames.last() > busyUntil;
    });
    if (QTest::currentTestFailed())
        return;

    const QList<QDateTime> frames = framesIn(line);
    for (qsizetype i = 1; i < frames.size(); ++i)
        QVERIFY2(
            frames[i - 1].secsTo(frames[i]) == 1,
            qPrintable(frames[i - 1].toString() + QStringLiteral(" then ") + frames[i].toString()));
    // Frames carry whole seconds: the first one's second began before the block did.
    QVERIFY(frames.first() <= busyFrom.addMSecs(-busyFrom.time().msec()));
    // The display comes through the window's event loop, which may not have run yet if the
    // last frame was already there: it catches up to the last frame's second, or a later one.
    const auto showsFromLastFrame = [&form, last = frames.last()] {
        const QString shown = form.TimeDis->text();
        for (int s = 0; s <= 60; ++s)
            if (shown == shownDate(last.addSecs(s), QLocale::system()))
                return true;
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(showsFromLastFrame(), qPrintable(form.TimeDis->text()), 30000);
}

void TestForm1::heldKeyIsOnePress_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// UPDATE NOW has the focus after start-up. A key held down repeats, as the window system sends
// it: a release and a press marked as repeats, 40 ms apart. One frame goes for the whole hold;
// each new press sends again at once.
void TestForm1::heldKeyIsOnePress()
{
    QFETCH(int, key);
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.form->activateWindow();
    QTRY_COMPARE(QApplication::focusWidget(), rig.form->Command1);
    rig.tickAt(QTime(10, 41, 58));
    QCOMPARE(rig.com1.read(200), QByteArray());
    const QByteArray frame = frameAt(rig.clock.now().date(), QTime(10, 41, 58));
    QWindow *window = rig.form->windowHandle();
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        QCoreApplication::sendEvent(window, &event);
    };
    for (int press = 0; press < 2; ++press) {
        send(QEvent::KeyPress, false);
        for (int repeat = 0; repeat < 12; ++repeat) {
            QTest::qWait(40);
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        send(QEvent::KeyRelease, false);
        QCOMPARE(rig.com1.read(500, frame.size()).toHex(' '), frame.toHex(' '));
        QCOMPARE(rig.com1.read(200), QByteArray());
    }
}

QTEST_MAIN(TestForm1)
#include "test_form1.moc"
