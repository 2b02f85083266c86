#include "form_rig.h"
#include "select_list.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using Entries = QMap<QString, QString>;

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formLoad_data();
    void formLoad();
    void unusableSettingsFile_data();
    void unusableSettingsFile();
    void unusableSettingsFileInARealBox();
    void tabOrderSkipsDisabledLists();
    void picture_data();
    void picture();
};

void TestStartup::formLoad_data()
{
    QTest::addColumn<Entries>("stored");
    QTest::addColumn<QStringList>("boxes");     // a fragment of each box, in order
    QTest::addColumn<QList<int>>("selections"); // CommSel, UpdateRate, HourSet, MinuteSet
    QTest::addColumn<QList<bool>>("enabled");   // HourSet, MinuteSet, At:, Hour, Minute
    QTest::addColumn<QString>("openDevice");    // "com1", "com3" or "" for none
    QTest::addColumn<Entries>("storedAfter");

    const QList<bool> allOff{false, false, false, false, false};
    const QList<bool> allOn{true, true, true, true, true};
    const Entries firstStart{
        {"Rezadavo", "1"}, {"DurizIdezav", "0"}, {"HourVal", "0"}, {"MinuteVal", "0"}};
    auto with = [](Entries base, const Entries &changes) {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            base[it.key()] = it.value();
        return base;
    };

    QTest::newRow("empty store") << Entries{} << QStringList{} << QList<int>{0, 0, 0, 0} << allOff
                                 << "com1" << firstStart;
    QTest::newRow("Day at 07:30 on COM3")
        << Entries{{"Rezadavo", "3"}, {"DurizIdezav", "3"}, {"HourVal", "07"}, {"MinuteVal", "30"}}
        << QStringList{} << QList<int>{2, 3, 7, 30} << allOn << "com3"
        << Entries{{"Rezadavo", "3"}, {"DurizIdezav", "3"}, {"HourVal", "7"}, {"MinuteVal", "30"}};
    QTest::newRow("Hour at minute 15")
        << Entries{{"DurizIdezav", "2"}, {"MinuteVal", "15"}} << QStringList{}
        << QList<int>{0, 2, 0, 15} << QList<bool>{false, true, true, false, true} << "com1"
        << with(firstStart, {{"DurizIdezav", "2"}, {"MinuteVal", "15"}});
    QTest::newRow("abc under DurizIdezav")
        << Entries{{"DurizIdezav", "abc"}}
        << QStringList{"The saved choice \"Update Every\" (key DurizIdezav) holds \"abc\""}
        << QList<int>{0, -1, 0, 0} << allOn << "com1" << with(firstStart, {{"DurizIdezav", "abc"}});
    QTest::newRow("24 under HourVal")
        << Entries{{"HourVal", "24"}} << QStringList{"\"Hour\" (key HourVal) holds 24"}
        << QList<int>{0, 0, -1, 0} << allOff << "com1" << with(firstStart, {{"HourVal", "24"}});
    for (const char *port : {"0", "10", "-3"}) {
        QTest::addRow("%s under Rezadavo: no port, no box", port)
            << Entries{{"Rezadavo", port}} << QStringList{} << QList<int>{-1, 0, 0, 0} << allOff
            << "" << with(firstStart, {{"Rezadavo", port}});
    }
    QTest::newRow("abc under Rezadavo")
        << Entries{{"Rezadavo", "abc"}}
        << QStringList{"\"COM Port #\" (key Rezadavo) holds \"abc\""} << QList<int>{-1, 0, 0, 0}
        << allOff << "" << with(firstStart, {{"Rezadavo", "abc"}});
    QTest::newRow("two bad values, in step order")
        << Entries{{"MinuteVal", "99999"}, {"Rezadavo", ""}}
        << QStringList{"\"COM Port #\" (key Rezadavo) holds \"\"",
                       "\"Minute\" (key MinuteVal) holds 99999"}
        << QList<int>{-1, 0, 0, -1} << allOff << ""
        << with(firstStart, {{"Rezadavo", ""}, {"MinuteVal", "99999"}});
    QTest::newRow("restored port will not open")
        << Entries{{"Rezadavo", "2"}} << QStringList{"COM2 will not open"} << QList<int>{1, 0, 0, 0}
        << allOff << "" << with(firstStart, {{"Rezadavo", "2"}});
    QTest::newRow("-1 under UpdateRate: no selection, no box")
        << Entries{{"DurizIdezav", "-1"}} << QStringList{} << QList<int>{0, -1, 0, 0} << allOn
        << "com1" << with(firstStart, {{"DurizIdezav", "-1"}});
    QTest::newRow("-1 under HourVal: no selection, no box")
        << Entries{{"HourVal", "-1"}} << QStringList{} << QList<int>{0, 0, -1, 0} << allOff
        << "com1" << with(firstStart, {{"HourVal", "-1"}});
}

void TestStartup::formLoad()
{
    QFETCH(Entries, stored);
    QFETCH(QStringList, boxes);
    QFETCH(QList<int>, selections);
    QFETCH(QList<bool>, enabled);
    QFETCH(QString, openDevice);
    QFETCH(Entries, storedAfter);

    FormRig rig;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        rig.sandbox.set(it.key(), it.value());
    Form1 &form = *rig.form;
    form.Form_Load();

    QCOMPARE(rig.alerts.boxes.size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i)
        QVERIFY2(rig.alerts.boxes[i].contains(boxes[i]), qPrintable(rig.alerts.boxes[i]));
    QCOMPARE((QList<int>{form.CommSel->currentIndex(), form.UpdateRate->currentIndex(),
                         form.HourSet->currentIndex(), form.MinuteSet->currentIndex()}),
             selections);
    QCOMPARE(
        (QList<bool>{form.HourSet->isEnabled(), form.MinuteSet->isEnabled(),
                     form.Label3->isEnabled(), form.Label4->isEnabled(), form.Label5->isEnabled()}),
        enabled);
    QCOMPARE(form.MSComm1.isOpen(), !openDevice.isEmpty());
    if (!openDevice.isEmpty())
        QCOMPARE(form.MSComm1.devicePath(),
                 openDevice == QLatin1String("com1") ? rig.com1.path() : rig.com3.path());
    for (auto it = storedAfter.begin(); it != storedAfter.end(); ++it)
        QCOMPARE(rig.sandbox.value(it.key()), it.value());
}

void TestStartup::unusableSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("savedAfter"); // the first-start choices reach a new file
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("binary garbage") << "garbage" << true;
}

// One box names the file, before any other; the window then starts as at the first start.
void TestStartup::unusableSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, savedAfter);
    FormRig rig;
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(rig.sandbox.file()).constData(), 0600), 0);
    else
        rig.sandbox.writeRaw(QByteArray("\x7f"
                                        "ELF\x02\x01\x01\0\0\0[Startup]\nHourVal=5\n",
                                        24));
    Form1 &form = *rig.form;
    form.Form_Load();

    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY2(rig.alerts.boxes[0].contains(rig.sandbox.file()), qPrintable(rig.alerts.boxes[0]));
    QCOMPARE((QList<int>{form.CommSel->currentIndex(), form.UpdateRate->currentIndex(),
                         form.HourSet->currentIndex(), form.MinuteSet->currentIndex()}),
             (QList<int>{0, 0, 0, 0}));
    QVERIFY(form.MSComm1.isOpen());
    // Later choices bring no second box.
    form.HourSet->setCurrentIndex(4);
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QCOMPARE(QFileInfo(rig.sandbox.file()).isFile(), savedAfter);
    if (savedAfter) {
        QCOMPARE(rig.sandbox.value(QStringLiteral("HourVal")), QStringLiteral("4"));
        QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("1"));
    }
}

// The real warning box, whose nested event loop runs the window's timers meanwhile.
void TestStartup::unusableSettingsFileInARealBox()
{
    SettingsSandbox sandbox;
    QCOMPARE(mkfifo(QFile::encodeName(sandbox.file()).constData(), 0600), 0);
    SystemClock clock;
    MessageBoxAlerts alerts;
    PtyPair com1;
    Form1 form(
        {clock, alerts, [&com1](int n) { return n == 1 ? com1.path() : QString(); }, QLocale::c()});
    QStringList shown;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, &closer, [&shown] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();
    form.Form_Load();
    closer.stop();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains(sandbox.file()), qPrintable(shown[0]));
    QCOMPARE(form.CommSel->currentIndex(), 0);
    QVERIFY(form.MSComm1.isOpen());
}

void TestStartup::tabOrderSkipsDisabledLists()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.Form_Load(); // Second: both pickers disabled
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Command1->setFocus();
    QList<QWidget *> visited;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    QCOMPARE(visited,
             (QList<QWidget *>{form.CommSel, form.HelpButton, form.UpdateRate, form.Command1}));

    form.UpdateRate->setCurrentIndex(3);
    form.Command1->setFocus();
    visited.clear();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    // As the window reads: top to bottom, left to right.
    QCOMPARE(visited, (QList<QWidget *>{form.CommSel, form.HelpButton, form.UpdateRate,
                                        form.HourSet, form.MinuteSet, form.Command1}));
    // A focused auto-default button counts as the default one while it has the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(!form.Command1->isDefault() && !form.HelpButton->isDefault());
}

// The colour that covers most of a control's visible area.
static QColor dominantColour(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor(best);
}

void TestStartup::picture_data()
{
    QTest::addColumn<bool>("duringNotice");
    QTest::newRow("at start") << false;
    QTest::newRow("during the lamp notice") << true;
}

void TestStartup::picture()
{
    QFETCH(bool, duringNotice);
    FormRig rig;
    Form1 &form = *rig.form;
    form.Form_Load();
    if (duringNotice) {
        form.UpdateRate->setCurrentIndex(3); // pickers enabled
        form.Command1_Click();
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage image = form.grab().toImage();
    QCOMPARE(image.size() / image.devicePixelRatio(), QSize(447, 144));
    image.save(QStringLiteral("form1-%1.png").arg(duringNotice ? "notice" : "start"));

    const QColor face = form.palette().color(QPalette::Button);
    const QColor cyan(0, 255, 255);
    struct Expect
    {
        QWidget *control;
        QColor colour;
    };
    QList<Expect> expected{{form.TimeDis, Qt::black},
                           {form.Command1, QColor(224, 224, 224)},
                           {form.HelpButton, QColor(224, 224, 224)},
                           {form.Label1, face},
                           {form.Label2, face},
                           {form.CommSel, cyan},
                           {form.UpdateRate, cyan},
                           {form.Image1, QColor(0, 0, 128)}};
    if (duringNotice)
        expected << Expect{form.HourSet, cyan} << Expect{form.MinuteSet, cyan};
    for (const Expect &e : expected) {
        QVERIFY(e.control->isVisible());
        QCOMPARE(dominantColour(image, e.control->geometry()).name(), e.colour.name());
    }
    if (duringNotice) {
        // Only the part below the shortened button shows, in green.
        const QRect shown = form.Message->geometry().intersected(
            QRect(0, form.Command1->geometry().bottom() + 1, 447, 144));
        QCOMPARE(dominantColour(image, shown).name(), QColor(0, 255, 0).name());
    } else {
        QVERIFY(form.Message->isHidden());
    }
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
