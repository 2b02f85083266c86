#include "private_devices.h"
#include "pty_pair.h"
#include "serial/comm_port.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

class TestStopSignals : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SKIP_WITHOUT_PRIVATE_DEVICES(); }
    void stopReleasesThePort_data();
    void stopReleasesThePort();
    void stormOfStopSignals_data();
    void stormOfStopSignals();
};

void TestStopSignals::stopReleasesThePort_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("boxAtStart");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM while a box waits at start-up") << int(SIGTERM) << true;
}

// The real program, stopped the way a session or a service manager stops it.
void TestStopSignals::stopReleasesThePort()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, boxAtStart);
    PtyPair clock;
    QVERIFY(clock.isValid());
    PrivateDevices devices;
    QTemporaryDir config;
    QVERIFY(devices.plug(QStringLiteral("ttyUSB0"), clock));
    const QString device = devices.hostPath(QStringLiteral("ttyUSB0"));
    QFile settings(config.filePath(QStringLiteral("RUDIzuza.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // A rate that cannot be read back gives a box after the port has opened.
    settings.write(boxAtStart ? "[Startup]\nRezadavo=1\nDurizIdezav=abc\n"
                              : "[Startup]\nRezadavo=1\nDurizIdezav=0\n");
    settings.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // The window's single-copy lock and socket stay in the test's own folder too.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(config.path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    devices.start(program, QStringLiteral(RUDUZUDE_PROGRAM));
    QVERIFY(program.waitForStarted());

    if (boxAtStart) {
        QTRY_VERIFY_WITH_TIMEOUT(!devices.lockFiles().isEmpty(), 10000);
        QTest::qWait(300);
    } else {
        // Every second a frame: the port is open and the program runs its event loop.
        QCOMPARE(clock.read(10000, 8).size(), 8);
        QVERIFY(!devices.lockFiles().isEmpty());
    }
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QCOMPARE(devices.lockFiles(), QStringList());
    CommPort again([&device](const Port &) { return device; }, devices.lockFolder());
    const Outcome opened = again.open();
    QVERIFY2(!opened, opened ? qPrintable(opened->description) : "");
}

void TestStopSignals::stormOfStopSignals_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("the service") << QStringLiteral(RUDUZUDE_SERVICE_BIN);
    QTest::newRow("the window") << QStringLiteral(RUDUZUDE_PROGRAM);
}

// A session's end or an impatient administrator may send stop signals without pause: the stop
// is still a clean one, every time, and the exit is the program's own.
void TestStopSignals::stormOfStopSignals()
{
    QFETCH(QString, program);
    PtyPair clock;
    QVERIFY(clock.isValid());
    PrivateDevices devices;
    QTemporaryDir config;
    QVERIFY(devices.plug(QStringLiteral("ttyUSB0"), clock));
    QFile settings(config.filePath(QStringLiteral("RUDIzuza.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Startup]\nRezadavo=1\nDurizIdezav=0\n");
    settings.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());
    for (int run = 0; run < 10; ++run) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(config.path());
        devices.start(process, program);
        QVERIFY(process.waitForStarted());
        clock.read(50);
        QCOMPARE(clock.read(10000, 8).size(), 8);
        const pid_t pid = pid_t(process.processId());
        const pid_t storm = fork();
        if (storm == 0) {
            const int signals[] = {SIGTERM, SIGINT, SIGHUP};
            for (int i = 0; i < 200000 && ::kill(pid, signals[i % 3]) == 0; ++i) {
            }
            _exit(0);
        }
        QVERIFY(process.waitForFinished(10000));
        ::kill(storm, SIGKILL);
        ::waitpid(storm, nullptr, 0);
        // What the program said last, a sanitizer's report among it, tells why a run failed.
        const QString said = QString::fromLocal8Bit(process.readAllStandardError().right(4000));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("run %1 ended by a signal\n%2").arg(run).arg(said)));
        QVERIFY2(
            process.exitCode() == 0,
            qPrintable(
                QStringLiteral("run %1 exit %2\n%3").arg(run).arg(process.exitCode()).arg(said)));
        QCOMPARE(devices.lockFiles(), QStringList());
    }
}

QTEST_MAIN(TestStopSignals)
#include "test_stop_signals.moc"
