#include "form_rig.h"
#include "full_disk.h"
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
    void framesFlowWhileAStartUpBoxWaits_data();
    void framesFlowWhileAStartUpBoxWaits();
    void secondWindowKeepsTheFirstOnesChoice();
    void startOnAFullDiskLeavesTheFile();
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

    const QList<bool> allOff{false, false, false, false, false};
    const QList<bool> allOn{true, true, true, true, true};

    QTest::newRow("empty store") << Entries{} << QStringList{} << QList<int>{0, 0, 0, 0} << allOff
                                 << "com1";
    QTest::newRow("Day at 07:30 on COM3")
        << Entries{{"Rezadavo", "3"}, {"DurizIdezav", "3"}, {"HourVal", "07"}, {"MinuteVal", "30"}}
        << QStringList{} << QList<int>{2, 3, 7, 30} << allOn << "com3";
    QTest::newRow("Hour at minute 15")
        << Entries{{"DurizIdezav", "2"}, {"MinuteVal", "15"}} << QStringList{}
        << QList<int>{0, 2, 0, 15} << QList<bool>{false, true, true, false, true} << "com1";
    QTest::newRow("abc under DurizIdezav")
        << Entries{{"DurizIdezav", "abc"}}
        << QStringList{"The saved choice \"Update Every\" (key DurizIdezav) holds \"abc\""}
        << QList<int>{0, -1, 0, 0} << allOn << "com1";
    QTest::newRow("24 under HourVal")
        << Entries{{"HourVal", "24"}} << QStringList{"\"Hour\" (key HourVal) holds 24"}
        << QList<int>{0, 0, -1, 0} << allOff << "com1";
    for (const char *port : {"0", "10", "-3"}) {
        QTest::addRow("%s under Rezadavo: no port, no box", port)
            << Entries{{"Rezadavo", port}} << QStringList{} << QList<int>{-1, 0, 0, 0} << allOff
            << "";
    }
    QTest::newRow("abc under Rezadavo")
        << Entries{{"Rezadavo", "abc"}}
        << QStringList{"\"COM Port #\" (key Rezadavo) holds \"abc\""} << QList<int>{-1, 0, 0, 0}
        << allOff << "";
    QTest::newRow("two bad values, in step order")
        << Entries{{"MinuteVal", "99999"}, {"Rezadavo", ""}}
        << QStringList{"\"COM Port #\" (key Rezadavo) holds \"\"",
                       "\"Minute\" (key MinuteVal) holds 99999"}
        << QList<int>{-1, 0, 0, -1} << allOff << "";
    QTest::newRow("restored port will not open")
        << Entries{{"Rezadavo", "2"}} << QStringList{"COM2 will not open"} << QList<int>{1, 0, 0, 0}
        << allOff << "";
    QTest::newRow("-1 under UpdateRate: no selection, no box")
        << Entries{{"DurizIdezav", "-1"}} << QStringList{} << QList<int>{0, -1, 0, 0} << allOn
        << "com1";
    QTest::newRow("-1 under HourVal: no selection, no box")
        << Entries{{"HourVal", "-1"}} << QStringList{} << QList<int>{0, 0, -1, 0} << allOff
        << "com1";
    QTest::newRow("a comment after the port")
        << Entries{{"Rezadavo", "3 ; the clock in the hall"}} << QStringList{}
        << QList<int>{2, 0, 0, 0} << allOff << "com3";
}

// The start-up restores what it read and writes nothing back: the file stays byte for byte
// (a missing one stays missing), whatever could or could not be restored.
void TestStartup::formLoad()
{
    QFETCH(Entries, stored);
    QFETCH(QStringList, boxes);
    QFETCH(QList<int>, selections);
    QFETCH(QList<bool>, enabled);
    QFETCH(QString, openDevice);

    FormRig rig;
    QByteArray before;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        before += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    if (!stored.isEmpty())
        rig.sandbox.writeRaw("# kept as it is\n[Startup]\n" + before);
    const QByteArray raw = rig.sandbox.raw();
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
    QCOMPARE(form.engine()->portIsOpen(), !openDevice.isEmpty());
    rig.deliver();
    if (openDevice == QLatin1String("com1"))
        QVERIFY(
            rig.log.contains(QStringLiteral("ruduzude: COM1 (%1) is open.").arg(rig.com1.path())));
    else if (!openDevice.isEmpty())
        QVERIFY(
            rig.log.contains(QStringLiteral("ruduzude: COM3 (%1) is open.").arg(rig.com3.path())));
    QCOMPARE(rig.sandbox.raw(), raw);
    QCOMPARE(QFileInfo::exists(rig.sandbox.file()), !stored.isEmpty());
}

void TestStartup::unusableSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("savedAfter"); // a later choice reaches a new file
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
    QVERIFY(form.engine()->portIsOpen());
    // Later choices bring no second box.
    form.HourSet->setCurrentIndex(4);
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QCOMPARE(QFileInfo(rig.sandbox.file()).isFile(), savedAfter);
    if (savedAfter)
        QCOMPARE(rig.sandbox.raw(), QByteArray("[Startup]\nHourVal=4\n"));
}

// The real warning box, whose nested event loop runs the window's timers meanwhile.
void TestStartup::unusableSettingsFileInARealBox()
{
    SettingsSandbox sandbox;
    QCOMPARE(mkfifo(QFile::encodeName(sandbox.file()).constData(), 0600), 0);
    SystemClock clock;
    MessageBoxAlerts alerts;
    PtyPair com1;
    Form1 form({clock, alerts,
                [&com1](const Port &port) {
                    const int n = port.comNumber();
                    return n == 1 ? com1.path() : QString();
                },
                QLocale::c()});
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
    QVERIFY(form.engine()->portIsOpen());
}

void TestStartup::framesFlowWhileAStartUpBoxWaits_data()
{
    QTest::addColumn<QByteArray>("stored"); // "fifo" for a FIFO at the settings path
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("frames");
    QTest::newRow("settings path a FIFO") << QByteArray("fifo") << "is not a plain file" << true;
    QTest::newRow("hour that cannot be read")
        << QByteArray("[Startup]\nRezadavo=1\nDurizIdezav=0\nHourVal=abc\n") << "HourVal" << true;
    // No rate, no scheduled send: but the port is open while the box waits.
    QTest::newRow("rate that cannot be read")
        << QByteArray("[Startup]\nRezadavo=1\nDurizIdezav=abc\n") << "DurizIdezav" << false;
}

// A real box waits for OK while a real pseudo-terminal behind COM1 receives the time.
void TestStartup::framesFlowWhileAStartUpBoxWaits()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, box);
    QFETCH(bool, frames);
    SettingsSandbox sandbox;
    if (stored == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(sandbox.file()).constData(), 0600), 0);
    else
        sandbox.writeRaw(stored);
    SystemClock clock;
    MessageBoxAlerts alerts;
    PtyPair com1;
    Form1 form({clock, alerts,
                [&com1](const Port &port) {
                    const int n = port.comNumber();
                    return n == 1 ? com1.path() : QString();
                },
                QLocale::c()});
    QStringList shown;
    QByteArray received;
    bool openWhileWaiting = false;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        auto *waiting = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!waiting || !waiting->isVisible())
            return;
        shown << waiting->text();
        openWhileWaiting = form.engine()->portIsOpen();
        // Two changes of second with the box up.
        received = com1.read(frames ? 4000 : 2200, 16);
        waiting->button(QMessageBox::Ok)->click();
    });
    closer.start();
    form.Form_Load();
    closer.stop();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains(box), qPrintable(shown[0]));
    QVERIFY(openWhileWaiting);
    QCOMPARE(received.size(), frames ? 16 : 0);
}

namespace {

// A box that waits while something else happens, as a real one would.
class WaitingAlerts final : public Alerts
{
public:
    explicit WaitingAlerts(std::function<void()> meanwhile) : m_meanwhile(std::move(meanwhile)) {}
    void warn(const QString &text) override
    {
        boxes << text;
        if (m_meanwhile)
            std::exchange(m_meanwhile, nullptr)();
    }
    QStringList boxes;

private:
    std::function<void()> m_meanwhile;
};

} // namespace

// Window A holds COM3; window B starts and says it is in use; while that box waits, the
// operator moves A to COM1. B read COM3 and wrote it back once its box closed: the next start
// used the wrong port.
void TestStartup::secondWindowKeepsTheFirstOnesChoice()
{
    FormRig rig;
    rig.sandbox.writeRaw("[Startup]\nRezadavo=3\nDurizIdezav=1\n");
    Form1 &a = *rig.form;
    a.Form_Load();
    QVERIFY(a.engine()->portIsOpen());

    WaitingAlerts alerts([&a] { a.CommSel->setCurrentIndex(0); });
    Form1 b({rig.clock, alerts,
             [&rig](const Port &port) {
                 const int n = port.comNumber();
                 return n == 1 ? rig.com1.path() : n == 3 ? rig.com3.path() : "";
             },
             QLocale::c(), false, [](const QString &) {}, [] { return ClockSync::Synchronised; }});
    b.Form_Load();
    QCOMPARE(alerts.boxes.size(), 1);
    QVERIFY2(alerts.boxes[0].contains(QLatin1String("COM3")), qPrintable(alerts.boxes[0]));
    QCOMPARE(a.CommSel->currentIndex(), 0);
    QCOMPARE(rig.sandbox.raw(), QByteArray("[Startup]\nRezadavo=1\nDurizIdezav=1\n"));
}

// The real program, started and stopped with its settings on a full file system: merely
// starting it once left the file as "[Startup]" and "MinuteVal=0", and it then sent every
// second instead of every minute.
void TestStartup::startOnAFullDiskLeavesTheFile()
{
    // Port 12 names no listed port: no box holds the start-up up.
    const QByteArray original("; the hall clock\n[Startup]\nRezadavo=12\nDurizIdezav=1\n"
                              "HourVal=5\n");
    const FullDiskRun run = runOnFullDisk(original, 0, QStringLiteral(RUDUZUDE_PROGRAM), {}, 3);
    if (!run.skipped.isEmpty())
        QSKIP(qPrintable(run.skipped));
    // 0: stopped cleanly by the signal, so its start-up had run to its end.
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.after, original);
    QCOMPARE(run.listing, QByteArray("RUDIzuza.conf\n"));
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
        QTRY_VERIFY(!form.Message->isHidden()); // once the frame has gone
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage image = form.grab().toImage();
    QCOMPARE(image.size() / image.devicePixelRatio(), QSize(447, 144));
    // Kept for a look only when asked for: a test writes nothing outside its own folders.
    if (const QString folder = qEnvironmentVariable("RUDUZUDE_TEST_PICTURES"); !folder.isEmpty())
        image.save(QDir(folder).filePath(
            QStringLiteral("form1-%1.png").arg(duringNotice ? "notice" : "start")));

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
