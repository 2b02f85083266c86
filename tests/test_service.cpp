#include "fake_clock.h"
#include "process/event_log.h"
#include "report/clock_sync.h"
#include "report/status_text.h"
#include "serial/comm_port.h"
#include "serial/port_lock.h"
#include "service_config.h"
#include "service_process.h"
#include "service_runner.h"
#include "settings_sandbox.h"
#include "timesignal/time_frame.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

class TestService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendsEverySecondWithoutDisplay();
    void stopsCleanly_data();
    void stopsCleanly();
    void badStoredValues_data();
    void badStoredValues();
    void unusableSettingsFile_data();
    void unusableSettingsFile();
    void waitsForMissingPort();
    void reopensAfterReplug();
    void busyPortEndsTheService();
    void deviceBackButHeldEndsTheService();
    void commandLine_data();
    void commandLine();
    void followsStoredSchedule_data();
    void followsStoredSchedule();
    void timeZoneFromEnvironmentIsSaid_data();
    void timeZoneFromEnvironmentIsSaid();
    void firstFrameIsStampedWhenWritten();
    void noServiceOutlivesItsTest_data();
    void noServiceOutlivesItsTest();
};

namespace {

struct Frame
{
    QDateTime time;
    bool wellFormed = false;
};

// year (two digits), month, day, hour, minute, second, XOR check, 255.
Frame decode(const QByteArray &bytes)
{
    Frame frame;
    if (bytes.size() != 8 || quint8(bytes[7]) != 0xFF)
        return frame;
    TimeValues v{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]};
    frame.wellFormed = checkValue(v) == bytes[6];
    frame.time = QDateTime(QDate(2000 + v.year, v.month, v.day), QTime(v.hour, v.minute, v.second));
    return frame;
}

QList<Frame> framesIn(const QByteArray &bytes)
{
    QList<Frame> frames;
    for (qsizetype at = 0; at + 8 <= bytes.size(); at += 8)
        frames << decode(bytes.mid(at, 8));
    return frames;
}

} // namespace

// The rate "Second" on COM3: a frame at start and one at every second after, each carrying the
// time it left; nothing needs a display, and the stored (hand-edited) file is left as it was.
void TestService::sendsEverySecondWithoutDisplay()
{
    PtyPair com3;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    service.store("Rezadavo=3\nDurizIdezav=0\nHourVal= 07\nMinuteVal=30");
    const QByteArray stored = service.storedBytes();
    const QDateTime storedTime = QFileInfo(service.settingsFile()).lastModified();
    QVERIFY(service.plug(3, com3));

    service.start();
    const QDateTime started = QDateTime::currentDateTime();
    const QList<Frame> frames = framesIn(com3.read(4700, 4 * 8));
    QVERIFY2(frames.size() == 4, qPrintable(service.log()));
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QVERIFY(frames[i].wellFormed);
        QVERIFY(qAbs(frames[i].time.secsTo(started)) <= 4);
        if (i > 0)
            QCOMPARE(frames[i - 1].time.secsTo(frames[i].time), 1);
    }
    QVERIFY(service.waitForLog(QStringLiteral("First frame to COM3 at ")));
    QCOMPARE(service.log().contains(clockSyncText(ClockSync::Unsynchronised)),
             kernelClockSync() == ClockSync::Unsynchronised);

    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
    const QString log = service.log();
    const QString device = service.seenDevice(3);
    const QStringList expected{
        "ruduzude-service: started (version " RUDUZUDE_VERSION "): COM3 (" + device +
            "), every second.",
        "ruduzude-service: COM3 (" + device + ") is open.",
        "ruduzude-service: First frame to COM3 at ",
        "ruduzude-service: stopped by SIGTERM; COM3 released.",
    };
    qsizetype at = 0;
    for (const QString &line : expected) {
        at = log.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("%1\nnot in order in:\n%2").arg(line, log)));
    }
    QCOMPARE(service.storedBytes(), stored);
    QCOMPARE(QFileInfo(service.settingsFile()).lastModified(), storedTime);
    QCOMPARE(QDir(service.configFolder()).entryList(QDir::Files), QStringList{"RUDIzuza.conf"});
}

void TestService::stopsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("service manager: SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("Ctrl+C: SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("session's end: SIGHUP") << int(SIGHUP) << "SIGHUP";
}

// Exit status 0, the port free for the next program at once, no lock file left behind.
void TestService::stopsCleanly()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);

    PtyPair com1;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(service.plug(1, com1));
    service.start();
    QVERIFY(service.waitForLog(QStringLiteral("COM1 (") + service.seenDevice(1) + ") is open."));
    QCOMPARE(service.lockFiles().size(), 1);

    service.signal(signalNumber);
    QCOMPARE(service.waitForExit(), 0);
    QVERIFY2(service.log().endsWith("ruduzude-service: stopped by " + name + "; COM1 released.\n"),
             qPrintable(service.log()));
    QCOMPARE(service.lockFiles(), QStringList{});
    CommPort next([&service](const Port &port) { return service.device(port.comNumber()); },
                  service.lockFolder());
    const Outcome reopened = next.open();
    QVERIFY2(!reopened, reopened ? qPrintable(reopened->description) : "");
    // An empty store gets no defaults written into it.
    QVERIFY(!QFileInfo::exists(service.settingsFile()));
}

void TestService::badStoredValues_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("exitCode");      // -1: it keeps running
    QTest::addColumn<QStringList>("lines"); // fragments, in this order

    QTest::newRow("rate abc: nothing to send")
        << QByteArray("DurizIdezav=abc") << 1
        << QStringList{"(key DurizIdezav) holds \"abc\"", "No update rate to follow"};
    QTest::newRow("port 10: no port")
        << QByteArray("Rezadavo=10") << 1
        << QStringList{
               "No port to send to: the saved choice \"COM Port #\" (key Rezadavo) holds 10"};
    QTest::newRow("port abc") << QByteArray("Rezadavo=abc") << 1
                              << QStringList{"(key Rezadavo) holds \"abc\"", "No port to send to"};
    QTest::newRow("hourly, minute 60")
        << QByteArray("DurizIdezav=2\nMinuteVal=60") << 1
        << QStringList{"(key MinuteVal) holds 60", "The update rate \"Hour\" needs a minute"};
    QTest::newRow("unused hour 24, every minute: runs")
        << QByteArray("DurizIdezav=1\nHourVal=24") << -1
        << QStringList{"(key HourVal) holds 24", "COM1", "every minute.", "is open."};
    QTest::newRow("two bad values: both said, in key order")
        << QByteArray("MinuteVal=99\nHourVal=x") << -1
        << QStringList{"(key HourVal) holds \"x\"", "(key MinuteVal) holds 99", "every second.",
                       "is open."};
}

void TestService::badStoredValues()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);

    PtyPair com1;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    service.store(stored);
    const QByteArray before = service.storedBytes();
    QVERIFY(service.plug(1, com1));
    service.start();
    QVERIFY2(service.waitForLog(lines.last()), qPrintable(service.log()));
    if (exitCode < 0) {
        QVERIFY(service.isRunning());
        service.signal(SIGTERM);
        QCOMPARE(service.waitForExit(), 0);
    } else {
        QCOMPARE(service.waitForExit(), exitCode);
        QCOMPARE(com1.read(100), QByteArray());
    }
    const QString log = service.log();
    qsizetype at = 0;
    for (const QString &line : lines) {
        at = log.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("%1\nnot in order in:\n%2").arg(line, log)));
    }
    QCOMPARE(service.storedBytes(), before);
}

// Only a missing file means the first-start choices (COM1, every second; see stopsCleanly):
// with one that is there but cannot be used, the stored port is unknown, and COM1 may be
// another program's device. The service says why and ends, and leaves the file as it is.
void TestService::unusableSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("a folder") << "folder"
                              << "it is not a plain file";
    QTest::newRow("a FIFO") << "fifo"
                            << "it is not a plain file";
    QTest::newRow("a link to itself") << "loop"
                                      << "it could not be read";
    QTest::newRow("no read permission") << "mode000"
                                        << "it could not be read";
    QTest::newRow("binary garbage") << "garbage"
                                    << "it holds binary data";
    QTest::newRow("text without a setting") << "text"
                                            << "not a single setting";
}

void TestService::unusableSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    if (kind == QLatin1String("mode000") && geteuid() == 0)
        QSKIP("root reads a file whatever its mode");
    PtyPair com1;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    const QByteArray path = QFile::encodeName(service.settingsFile());
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(service.settingsFile()));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("loop")) {
        QCOMPARE(symlink(path.constData(), path.constData()), 0);
    } else if (kind == QLatin1String("mode000")) {
        service.store("Rezadavo=4");
        QCOMPARE(chmod(path.constData(), 0), 0);
    } else if (kind == QLatin1String("garbage")) {
        QFile file(service.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x7f"
                              "ELF\x02\x01\x01\0\0\0[Startup]\nRezadavo=4\n",
                              25));
    } else {
        QFile file(service.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("port four, please\n");
    }
    struct stat before;
    QCOMPARE(lstat(path.constData(), &before), 0);
    // Never opened here: a FIFO would block the test.
    const bool plain = S_ISREG(before.st_mode) && kind != QLatin1String("mode000");
    const QByteArray bytes = plain ? service.storedBytes() : QByteArray();
    QVERIFY(service.plug(1, com1));

    service.start();
    QCOMPARE(service.waitForExit(), 1);
    const QString log = service.log();
    QVERIFY2(log.contains(service.settingsFile()), qPrintable(log));
    QVERIFY2(log.contains(why), qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("sends nothing and ends with status 1")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("started")), qPrintable(log));
    QCOMPARE(com1.read(100), QByteArray());
    QCOMPARE(service.lockFiles(), QStringList{});
    struct stat after;
    QCOMPARE(lstat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    if (plain)
        QCOMPARE(service.storedBytes(), bytes);
}

// The interface is plugged in after the service started: it opens the port on its own.
void TestService::waitsForMissingPort()
{
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    service.start();
    QVERIFY(service.waitForLog(QStringLiteral("it will be opened when it appears.")));
    // One event, one line: no failure before the wait.
    QVERIFY(!service.log().contains(QStringLiteral("there is no device")));
    QTest::qWait(1200);
    QVERIFY(service.isRunning());

    PtyPair com1;
    QVERIFY(service.plug(1, com1));
    QVERIFY(decode(com1.read(3500, 8)).wellFormed);
    QVERIFY(service.waitForLog(QStringLiteral("COM1 (") + service.seenDevice(1) + ") is open."));
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
}

namespace {

// The service sends on COM2, then the device is pulled: its node goes and its far end hangs
// up. True once the service has said that it waits for the device to return.
bool sendThenUnplugCom2(ServiceProcess &service)
{
    service.store("Rezadavo=2");
    {
        PtyPair first;
        if (!service.plug(2, first))
            return false;
        service.start();
        if (!decode(first.read(3500, 8)).wellFormed || !service.unplug(2))
            return false;
    }
    return service.waitForLog("COM2 (" + service.seenDevice(2) + ") is gone", 3000) &&
           service.waitForLog(QStringLiteral("; it will be reopened when it returns."));
}

} // namespace

// Unplugged and plugged in again: the device node goes, a new one comes under the same name.
void TestService::reopensAfterReplug()
{
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(sendThenUnplugCom2(service));
    const QString device = service.seenDevice(2);
    QVERIFY(service.isRunning());

    PtyPair second;
    QVERIFY(service.plug(2, second));
    QVERIFY(decode(second.read(3500, 8)).wellFormed);
    QVERIFY(service.waitForLog("COM2 (" + device + ") is back and open again."));
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
    QCOMPARE(service.lockFiles(), QStringList{});
}

// Another program holds the port: the service is not left running without sending, nor does
// it try again in a loop; it ends with a failure, which its service manager acts on.
void TestService::busyPortEndsTheService()
{
    PtyPair com1;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(service.plug(1, com1));
    auto holder = std::make_unique<CommPort>(
        [&service](const Port &port) { return service.device(port.comNumber()); },
        service.lockFolder());
    QVERIFY(!holder->open());
    // Its lock by the name the service looks for, as the holder would make it beside the
    // service: a root service is not kept out by the exclusive open alone.
    QFile lock(lockFilePath(service.lockFolder(), service.seenDevice(1)));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10) + "\n");
    lock.close();

    service.start();
    QCOMPARE(service.waitForExit(), 1);
    const QString log = service.log();
    QCOMPARE(log.count(QStringLiteral("is in use by another program")), 1);
    QVERIFY2(log.contains(QStringLiteral("the service ends with status 1")), qPrintable(log));
    // Nobody picks a port for a service: it says what it does instead.
    QVERIFY2(!log.contains(QStringLiteral("choose the port")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("the service takes the port at its next start.")),
             qPrintable(log));
    QCOMPARE(com1.read(100), QByteArray());
}

// The device returns, but another program took it first: the service does not stay up
// without sending.
void TestService::deviceBackButHeldEndsTheService()
{
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    // The lock names this test as the holder; a service in a user namespace of its own may not
    // look at the open files of a process outside it (cap_ptrace_access_check).
    if (::geteuid() != 0)
        QSKIP("needs root: as a user, the service cannot see this test's open files");
    QVERIFY(sendThenUnplugCom2(service));

    // Another program has locked the device's name by the time it returns.
    QFile lock(lockFilePath(service.lockFolder(), service.seenDevice(2)));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10) + "\n");
    lock.close();
    PtyPair second;
    QVERIFY(service.plug(2, second));

    const int status = service.waitForExit();
    lock.remove();
    QVERIFY2(status == 1, qPrintable(service.log()));
    QCOMPARE(second.read(100), QByteArray());
    const QString log = service.log();
    QVERIFY2(log.contains(QStringLiteral("is in use by another program")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("the service ends with status 1")), qPrintable(log));
}

void TestService::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output"); // fragments of standard output

    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringList{"ruduzude-service " RUDUZUDE_VERSION "\n"};
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << QStringList{"Usage:", "--version", "--help",
                                           "It never changes the saved choices."};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1 << QStringList{};
}

// Asking for help or the version opens no port and reads no setting.
void TestService::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);

    PtyPair com1;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(service.plug(1, com1));
    service.start(arguments);
    QCOMPARE(service.waitForExit(), exitCode);
    const QString out = QString::fromLocal8Bit(service.standardOutput());
    for (const QString &fragment : output)
        QVERIFY2(out.contains(fragment), qPrintable(out));
    if (exitCode != 0)
        QVERIFY2(service.log().contains(QStringLiteral("frobnicate")), qPrintable(service.log()));
    QCOMPARE(com1.read(100), QByteArray());
    QVERIFY(!service.log().contains(QStringLiteral("started")));
}

void TestService::followsStoredSchedule_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("sends");

    QTest::newRow("Minute at second 0") << QByteArray("DurizIdezav=1") << QTime(10, 42, 0) << true;
    QTest::newRow("Minute at second 1") << QByteArray("DurizIdezav=1") << QTime(10, 42, 1) << false;
    QTest::newRow("Hour at its minute")
        << QByteArray("DurizIdezav=2\nMinuteVal=42") << QTime(10, 42, 0) << true;
    QTest::newRow("Hour at another minute")
        << QByteArray("DurizIdezav=2\nMinuteVal=43") << QTime(10, 42, 0) << false;
    QTest::newRow("Day at its time")
        << QByteArray("DurizIdezav=3\nHourVal=10\nMinuteVal=42") << QTime(10, 42, 0) << true;
    QTest::newRow("Day, hour and minute not swapped")
        << QByteArray("DurizIdezav=3\nHourVal=0\nMinuteVal=10") << QTime(10, 0, 0) << false;
    QTest::newRow("Day at another hour")
        << QByteArray("DurizIdezav=3\nHourVal=11\nMinuteVal=42") << QTime(10, 42, 0) << false;
}

// The runner in this process on a fake clock: its first tick, at start, sends only when the
// stored schedule says so; what it sends and the clock's state reach the status and the log.
void TestService::followsStoredSchedule()
{
    QFETCH(QByteArray, stored);
    QFETCH(QTime, now);
    QFETCH(bool, sends);

    SettingsSandbox sandbox;
    sandbox.writeRaw("[Startup]\n" + stored + "\n");
    PtyPair com1;
    FakeClock clock(QDateTime(QDate(2026, 12, 15), now));
    QStringList lines;
    const EventLog log(QStringLiteral("test"), [&lines](const QString &line) { lines << line; });
    ServiceRunner runner({clock, log, [&com1](const Port &) { return com1.path(); },
                          [] { return ClockSync::Unsynchronised; }});
    QVERIFY(runner.start(SettingsStore()));

    QByteArray got;
    for (int i = 0; i < 10 && got.size() < 8; ++i) {
        QTest::qWait(40);
        got += com1.read(1);
    }
    QCOMPARE(got.size(), sends ? 8 : 0);
    QVERIFY(lines.contains("test: " + clockSyncText(ClockSync::Unsynchronised)));
    QCOMPARE(runner.status().clockSync, ClockSync::Unsynchronised);
    if (sends) {
        QCOMPARE(decode(got).time, clock.now());
        QCOMPARE(runner.status().lastFrame, clock.now());
        QCOMPARE(runner.status().lastFramePort, Port::com(1));
    } else {
        QVERIFY(!runner.status().lastFrame.isValid());
    }
    runner.stop(SIGTERM);
}

void TestService::timeZoneFromEnvironmentIsSaid_data()
{
    QTest::addColumn<QString>("tz"); // empty: not in the environment
    QTest::newRow("a service unit's TZ=Europe/Berlin") << QStringLiteral("Europe/Berlin");
    QTest::newRow("no TZ: the system's zone, followed") << QString();
}

// With TZ set, the zone is read once; the log says so at start, and says nothing without it.
void TestService::timeZoneFromEnvironmentIsSaid()
{
    QFETCH(QString, tz);
    PtyPair com3;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    service.store("Rezadavo=3\nDurizIdezav=1");
    QVERIFY(service.plug(3, com3));
    service.setTimeZone(tz);
    service.start();
    QVERIFY2(service.waitForLog(QStringLiteral("is open.")), qPrintable(service.log()));
    service.signal(SIGTERM);
    QVERIFY2(service.waitForExit() == 0, qPrintable(service.log()));
    const QString said = QStringLiteral("ruduzude-service: The time zone comes from TZ=");
    if (tz.isEmpty()) {
        QVERIFY2(!service.log().contains(said), qPrintable(service.log()));
    } else {
        QCOMPARE(service.log().count(said), 1);
        QVERIFY(
            service.log().contains(QStringLiteral("ruduzude-service: ") + timeZoneSourceText(tz)));
    }
}

// The sender reports a frame through this thread's event loop: a thread busy elsewhere takes it
// late, and the log still says when the frame went out.
void TestService::firstFrameIsStampedWhenWritten()
{
    PtyPair com1;
    FakeClock clock(QDateTime(QDate(2026, 12, 15), QTime(7, 30)));
    QStringList lines;
    const EventLog log(QStringLiteral("test"), [&lines](const QString &line) { lines << line; });
    ServiceRunner runner({clock, log, [&com1](const Port &) { return com1.path(); }});
    ServiceConfig config;
    config.port = Port::com(1);
    config.schedule = {RateSecond, 0, 0};
    QVERIFY(runner.start(config));

    // Busy: no event is handled here until the frame is out and the clock has moved on.
    QCOMPARE(com1.read(5000, 8).size(), 8);
    clock.advance(5000);
    QTRY_VERIFY2(lines.filter(QStringLiteral("First frame")).size() == 1,
                 qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("First frame")),
             QStringList{QStringLiteral("test: First frame to COM1 at 07:30:00, 15 Dec 2026.")});
    QCOMPARE(runner.status().lastFrame, QDateTime(QDate(2026, 12, 15), QTime(7, 30)));
    runner.stop(SIGTERM);
}

void TestService::noServiceOutlivesItsTest_data()
{
    QTest::addColumn<QString>("function");
    QTest::newRow("a failed check") << "failedCheck";
    QTest::newRow("a crash") << "crash";
    QTest::newRow("killed") << "killed";
}

// A test that started the real service and then fails, crashes or is killed (a sanitizer's
// report, the runner's time-out) leaves no service running after it.
void TestService::noServiceOutlivesItsTest()
{
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QFETCH(QString, function);
    QProcess test;
    endWithTheTest(test);
    test.start(QStringLiteral(RUDUZUDE_SERVICE_LEFT_BEHIND),
               {function, QStringLiteral("-nocrashhandler")});
    QVERIFY(test.waitForStarted());
    QByteArray said;
    const QRegularExpression pidLine(QStringLiteral("service pid (\\d+)\n"));
    QRegularExpressionMatch match;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (said += test.readAllStandardOutput(), match = pidLine.match(QString::fromUtf8(said)))
            .hasMatch(),
        said.constData(), 30000);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(match.captured(1));
    // Gone, or a zombie that only waits for init to reap it.
    const auto running = [&stat] {
        QFile file(stat);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = file.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    if (function == QLatin1String("killed")) {
        QVERIFY(running());
        QCOMPARE(::kill(pid_t(test.processId()), SIGKILL), 0);
    }
    // It may have ended while the check above ran the event loop.
    QVERIFY(test.state() == QProcess::NotRunning || test.waitForFinished(30000));
    QVERIFY(test.exitStatus() == QProcess::CrashExit || test.exitCode() != 0);
    QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
}

QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
