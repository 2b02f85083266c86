/*
 * Checks the service's configuration at four depths: text parsed in memory, files read from disk,
 * the whole program run on a faulty file, and a runner whose clock state is given by the test. The
 * parser and the file reader both return a reading that holds either a config or an error text, so
 * the tests look at config first and then at values or message. The name /etc/r.conf is passed to
 * the parser along with the text and comes back in the expected messages. The last two tests use a
 * pseudo-terminal in place of a serial port, so they can count the bytes that go out.
 */
#include "fake_clock.h"
#include "process/event_log.h"
#include "report/status_text.h"
#include "serial/device_map.h"
#include "service_config.h"
#include "service_process.h"
#include "service_runner.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <QTest>

#include <sys/stat.h>

// The service's config file, as an administrator writes it by hand.
class TestServiceConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds a data function by its name: the slot's name plus _data. Rename both together,
    // or the test runs without its rows and its fetches fail.
    void takesValues_data();
    void takesValues();
    void namesFileLineAndFault_data();
    void namesFileLineAndFault();
    void unusableFile_data();
    void unusableFile();
    void badFileEndsProgramBeforeSending();
    void holdUnsynchronised_data();
    void holdUnsynchronised();
};

void TestServiceConfig::takesValues_data()
{
    // Column names and types are checked at run time, not by the compiler. Each row must stream
    // its values in this order and with exactly these types, which is why the rates are cast to
    // int.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Port>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<bool>("realTime");

    QTest::newRow("port alone: every second, as the first start")
        << QByteArray("port = COM3\n") << Port::com(3) << int(RateSecond) << 0 << 0 << false
        << false;
    // The third line has leading spaces, no space around the equals sign and a trailing comment,
    // yet gives COM9. The value Day is matched in any case too, and 07 reads as plain 7.
    QTest::newRow("comments, blanks, CRLF, any case of COM and keys")
        << QByteArray("# the hall clock\r\n\r\n  Port=com9   # FTDI\r\nRATE = Day\r\nhour=07\r\n"
                      "minute = 30\r\n")
        << Port::com(9) << int(RateDay) << 7 << 30 << false << false;
    // With an hourly rate and no hour key the hour stays 0. Minute 59 is the highest value
    // accepted.
    QTest::newRow("by-id path, hourly, held while unsynchronised, real time")
        << QByteArray("port = /dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0\nrate = hour\n"
                      "minute = 59\nhold-unsynchronised = yes\nrealtime = yes\n")
        << Port::atPath(QStringLiteral("/dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0"))
        << int(RateHour) << 0 << 59 << true << true;
    // The three bytes EF BB BF before the key are skipped. In the literal, the hex escape ends at
    // the p because that is no hex digit; a key starting with a to f would be swallowed into it.
    QTest::newRow("one byte-order mark, as some editors save UTF-8")
        << QByteArray("\xef\xbb\xbfport = COM2\n") << Port::com(2) << int(RateSecond) << 0 << 0
        << false << false;
    QTest::newRow("last line without line break")
        << QByteArray("port = COM1\nrate = minute") << Port::com(1) << int(RateMinute) << 0 << 0
        << false << false;
}

void TestServiceConfig::takesValues()
{
    QFETCH(QByteArray, text);
    const ServiceConfigReading reading = parseServiceConfig(text, QStringLiteral("/etc/r.conf"));
    // A failed check returns from the test here and prints the parser's error, so the lines below
    // never dereference an empty config.
    QVERIFY2(reading.config, qPrintable(reading.error));
    QTEST(reading.config->port, "port");
    QTEST(reading.config->schedule.rate, "rate");
    QTEST(reading.config->schedule.hour, "hour");
    QTEST(reading.config->schedule.minute, "minute");
    QTEST(reading.config->holdUnsynchronised, "hold");
    QTEST(reading.config->realTime, "realTime");
}

// Each row pins the whole message, so rewording an error in the parser means changing it here as
// well.
void TestServiceConfig::namesFileLineAndFault_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // The fault belongs to no single line, so the message has the file name without a line number.
    QTest::newRow("no port at all")
        << QByteArray("# nothing yet\nrate = second\n")
        << "/etc/r.conf: no port (add a line such as \"port = COM1\" or "
           "\"port = /dev/serial/by-id/...\")";
    QTest::newRow("COM10")
        << QByteArray("port = COM10\n")
        << "/etc/r.conf:1: port \"COM10\" is neither COM1 to COM9 nor a device path starting "
           "with / (such as /dev/serial/by-id/...)";
    QTest::newRow("relative path")
        << QByteArray("\n\nport = ttyUSB0\n")
        << "/etc/r.conf:3: port \"ttyUSB0\" is neither COM1 to COM9 nor a device path starting "
           "with / (such as /dev/serial/by-id/...)";
    QTest::newRow("rate misspelt")
        << QByteArray("port = COM1\nrate = seconds\n")
        << "/etc/r.conf:2: rate \"seconds\" is not one of second, minute, hour, day";
    QTest::newRow("hour 24") << QByteArray("port = COM1\nhour = 24\n")
                             << "/etc/r.conf:2: hour \"24\" is not a number from 0 to 23";
    QTest::newRow("minute -1") << QByteArray("port = COM1\nminute = -1\n")
                               << "/etc/r.conf:2: minute \"-1\" is not a number from 0 to 59";
    QTest::newRow("minute with a unit") << QByteArray("minute = 5min\nport = COM1\n")
                                        << "/etc/r.conf:1: minute \"5min\" is not a number from 0 "
                                           "to 59";
    QTest::newRow("hold: true is not yes")
        << QByteArray("port = COM1\nhold-unsynchronised = true\n")
        << "/etc/r.conf:2: hold-unsynchronised \"true\" is neither yes nor no";
    QTest::newRow("unknown key")
        << QByteArray("port = COM1\nbaud = 9600\n")
        << "/etc/r.conf:2: unknown key \"baud\" (known: port, rate, hour, minute, "
           "hold-unsynchronised, realtime)";
    QTest::newRow("realtime: on is not yes")
        << QByteArray("port = COM1\nrealtime = on\n")
        << "/etc/r.conf:2: realtime \"on\" is neither yes nor no";
    QTest::newRow("no equals sign") << QByteArray("port COM1\n")
                                    << "/etc/r.conf:1: \"port COM1\" is not a \"key = value\" line";
    // The comment is taken off before the value is looked at, which leaves nothing after the
    // equals sign.
    QTest::newRow("empty value") << QByteArray("port =   # to do\n")
                                 << "/etc/r.conf:1: port has no value";
    QTest::newRow("no key") << QByteArray("= COM1\n") << "/etc/r.conf:1: a value without a key";
    QTest::newRow("a key twice: which one is meant is unclear")
        << QByteArray("port = COM1\nrate = day\nPort = COM2\n")
        << "/etc/r.conf:3: port is given a second time";
    // The length is given because the text holds a zero byte, at which the array would otherwise
    // end: 12 characters up to the line break plus 3 control bytes make 15.
    QTest::newRow("binary data") << QByteArray("port = COM1\n\0\1\2", 15)
                                 << "/etc/r.conf: binary data, not a config file";
    // What a file holds goes into the log: it must neither act on a terminal nor flood it.
    QTest::newRow("control characters are shown as escapes")
        << QByteArray("port = COM1\nrate = sec\x1b[2Jond\rstarted\n")
        << "/etc/r.conf:2: rate \"sec\\x1b[2Jond\\rstarted\" is not one of second, minute, "
           "hour, day";
    // The first 60 characters are shown and the rest is counted: 1000 - 60 = 940.
    QTest::newRow("a long value is cut with a mark")
        << QByteArray("port = COM1\nrate = ") + QByteArray(1000, 'x') + "\n"
        << "/etc/r.conf:2: rate \"" + QString(60, QLatin1Char('x')) +
               "... (940 more characters)\" is not one of second, minute, hour, day";
    // Just one mark is skipped at the start; the second becomes part of the key, which is then
    // unknown.
    QTest::newRow("a byte-order mark twice: the second one is named")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbfport = COM1\n")
        << "/etc/r.conf:1: unknown key \"\\ufeffport\": it holds an invisible byte-order mark "
           "(U+FEFF, shown as \\ufeff); save the file without it (known: port, rate, hour, "
           "minute, hold-unsynchronised, realtime)";
}

void TestServiceConfig::namesFileLineAndFault()
{
    QFETCH(QByteArray, text);
    const ServiceConfigReading reading = parseServiceConfig(text, QStringLiteral("/etc/r.conf"));
    // One fault means no config at all, even when other lines were valid.
    QVERIFY(!reading.config);
    QTEST(reading.error, "error");
}

void TestServiceConfig::unusableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    // The test has no branch for this kind, so nothing is created at the path. The %1 in each
    // message is replaced by that path.
    QTest::newRow("missing") << "missing"
                             << "%1: no such file";
    QTest::newRow("a folder") << "folder"
                              << "%1: not a plain file";
    QTest::newRow("too big") << "big"
                             << "%1: over 64 KB, not a config file";
    // A plain blocking open of a pipe for reading waits until somebody writes, so a reader that
    // opened it that way would hang here.
    QTest::newRow("a named pipe, nobody writing: no wait") << "fifo"
                                                           << "%1: not a plain file";
}

void TestServiceConfig::unusableFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.conf"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("r.conf")));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    if (kind == QLatin1String("big")) {
        // The file object lives in this block so that its destructor writes out the buffer and
        // closes the file before it is read below. The 70 KB are above the 64 KB limit.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(70 * 1024, '#'));
    }
    const ServiceConfigReading reading = readServiceConfig(path);
    QVERIFY(!reading.config);
    QFETCH(QString, error);
    QCOMPARE(reading.error, error.arg(path));
}

// A config with a fault: the program says where, ends with the status its units do not restart
// for, and the port it could have opened (named before the fault) gets nothing.
void TestServiceConfig::badFileEndsProgramBeforeSending()
{
    PtyPair clock;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    const QString config = service.path(QStringLiteral("hall.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("port = " + clock.path().toLocal8Bit() + "\nrate = sekunde\n");
    // Closing flushes the text to disk; the service is another process and could otherwise find an
    // empty file.
    file.close();

    service.start({QStringLiteral("--config"), config});
    QCOMPARE(service.waitForExit(), kConfigFaultStatus);
    // The log is compared as a whole, so this must be the one line written: a start message before
    // it would fail the test.
    QCOMPARE(service.log(), QStringLiteral("ruduzude-service: %1:2: rate \"sekunde\" is not one "
                                           "of second, minute, hour, day\n")
                                .arg(config));
    // Read after the program has ended, so an empty result covers its whole run.
    QCOMPARE(clock.read(300), QByteArray());
}

// Frames are held back in just two of the five rows: hold is set and the state is anything but
// Synchronised. Unknown counts like Unsynchronised.
void TestServiceConfig::holdUnsynchronised_data()
{
    QTest::addColumn<bool>("hold");
    QTest::addColumn<ClockSync>("state");
    QTest::addColumn<bool>("sends");
    using enum ClockSync;
    QTest::newRow("hold, clock not synchronised: nothing goes out")
        << true << Unsynchronised << false;
    QTest::newRow("hold, clock's state unknown: nothing goes out") << true << Unknown << false;
    QTest::newRow("hold, clock synchronised: frames") << true << Synchronised << true;
    QTest::newRow("no hold (default), clock not synchronised: frames")
        << false << Unsynchronised << true;
    QTest::newRow("no hold, clock's state unknown: frames") << false << Unknown << true;
}

// hold-unsynchronised = yes: no frame while the kernel says the clock is not synchronised.
void TestServiceConfig::holdUnsynchronised()
{
    QFETCH(bool, hold);
    QFETCH(ClockSync, state);
    PtyPair com1;
    FakeClock clock(QDateTime(QDate(2026, 12, 15), QTime(7, 30)));
    QStringList lines;
    const EventLog log(QStringLiteral("test"), [&lines](const QString &line) { lines << line; });
    // The opener ignores the port it is asked for and returns the pseudo-terminal's path, so COM1
    // in the config reaches no real device. The runner uses the locals above by reference, so they
    // must be declared before it to outlive it.
    ServiceRunner runner(
        {clock, log, [&com1](const Port &) { return com1.path(); }, [state] { return state; }});
    ServiceConfig config;
    config.port = Port::com(1);
    config.schedule = {RateSecond, 0, 0};
    config.holdUnsynchronised = hold;
    QVERIFY(runner.start(config));

    QByteArray got;
    // Stops as soon as 8 bytes, one frame, are in. When nothing is sent, all ten rounds run, so
    // silence is checked for at least 400 ms. The wait keeps the event loop running.
    for (int i = 0; i < 10 && got.size() < 8; ++i) {
        QTest::qWait(40);
        got += com1.read(1);
    }
    QFETCH(bool, sends);
    QCOMPARE(got.size(), sends ? 8 : 0);
    // One line on the clock, and it says what the service does: held, or sent all the same.
    const QStringList clockLines = lines.filter(
        QRegularExpression(QStringLiteral("^test: (The|Whether the) computer's clock")));
    // A synchronised clock is not worth a line; both other states must give exactly one, whose
    // wording depends on hold.
    if (state == ClockSync::Synchronised)
        QCOMPARE(clockLines, QStringList());
    else
        QCOMPARE(clockLines, QStringList{QStringLiteral("test: ") + clockSyncText(state, hold)});
    runner.stop(SIGTERM);
}

// Builds a main with a core application, so no display is needed. The moc include after it is
// required because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestServiceConfig)
#include "test_service_config.moc"
