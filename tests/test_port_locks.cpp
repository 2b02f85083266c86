#include "as_other_user.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "write_through.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The lock this process takes: its pid in ten characters, as UUCP programs write it.
QByteArray ourLock()
{
    return QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10) + '\n';
}

QByteArray readLock(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The pid of a process that has just ended.
pid_t deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

/// Lock files in a folder of the test's own, the way other serial programs leave them.
class TestPortLocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void lockFileNames_data();
    void lockFileNames();
    void lockOfAnotherProgram_data();
    void lockOfAnotherProgram();
    void missingDeviceWithALockHasNoDevice();
    void staleLockThisUserCannotRemove();
    void lockTakenWhileStaleOneIsRemoved_data();
    void lockTakenWhileStaleOneIsRemoved();
    void holderRunByServiceManager_data();
    void holderRunByServiceManager();

private:
    QProcess m_otherProgram; // a running program of another name
};

void TestPortLocks::initTestCase()
{
    m_otherProgram.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(m_otherProgram.waitForStarted());
}

void TestPortLocks::cleanupTestCase()
{
    m_otherProgram.kill();
    m_otherProgram.waitForFinished();
}

void TestPortLocks::lockFileNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("lockFile");
    QTest::newRow("USB serial") << "/dev/ttyUSB0"
                                << "/run/lock/LCK..ttyUSB0";
    QTest::newRow("CDC-ACM") << "/dev/ttyACM8"
                             << "/run/lock/LCK..ttyACM8";
    QTest::newRow("below /dev") << "/dev/pts/3"
                                << "/run/lock/LCK..pts_3";
}

// The names other serial programs (and Qt's own lock) use, so each sees the other's lock.
void TestPortLocks::lockFileNames()
{
    QFETCH(QString, device);
    QFETCH(QString, lockFile);
    QCOMPARE(lockFilePath(QStringLiteral("/run/lock"), device), lockFile);
}

void TestPortLocks::lockOfAnotherProgram_data()
{
    QTest::addColumn<QString>("content"); // %1 stands for the holder's pid
    QTest::addColumn<QString>("holder");  // "other", "init" or "dead"
    QTest::addColumn<int>("number");      // 0: the port opens
    QTest::newRow("UUCP lock of a running program of another name")
        << "%1\n"
        << "other" << CommError::kDeviceBusy;
    QTest::newRow("Qt lock of a running program of another name")
        << "%1\nminicom\nhost\n"
        << "other" << CommError::kDeviceBusy;
    QTest::newRow("lock of a running process of another user") << "%1\n"
                                                               << "init" << CommError::kDeviceBusy;
    QTest::newRow("named pipe where the lock file should be") << "fifo"
                                                              << "" << CommError::kDeviceBusy;
    QTest::newRow("UUCP lock of a program that has ended") << "%1\n"
                                                           << "dead" << 0;
    QTest::newRow("Qt lock of a program that has ended") << "%1\nruduzude\nhost\n"
                                                         << "dead" << 0;
    QTest::newRow("lock with no pid in it") << "locked\n"
                                            << "" << 0;
    QTest::newRow("empty lock file") << ""
                                     << "" << 0;
}

// A lock whose process runs keeps the port for it, whatever that process is called; only the
// lock of a process that has ended is taken over.
void TestPortLocks::lockOfAnotherProgram()
{
    QFETCH(QString, content);
    QFETCH(QString, holder);
    QFETCH(int, number);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir lockDir;
    const QString lock = lockFilePath(lockDir.path(), pty.path());
    if (content == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(lock.toLocal8Bit().constData(), 0644), 0);
    } else {
        const qint64 pid = holder == QLatin1String("other")  ? m_otherProgram.processId()
                           : holder == QLatin1String("init") ? 1
                                                             : deadPid();
        const QString text = content.contains(QLatin1String("%1")) ? content.arg(pid, 10) : content;
        QVERIFY(writeFile(lock, text.toLatin1()));
    }

    CommPort port([&pty](int) { return pty.path(); }, lockDir.path());
    const Outcome outcome = port.open();
    if (number == 0) {
        QVERIFY2(!outcome, qPrintable(outcome->description));
        // Taken over: the lock is ours while the port is open, and goes with it.
        QCOMPARE(readLock(lock), ourLock());
        SerialWriter writer(port.duplicateDescriptor());
        QVERIFY(!writeThrough(writer, "\x07"));
        QCOMPARE(pty.read(500, 1), QByteArray("\x07"));
        QVERIFY(!port.close());
        QVERIFY(!QFile::exists(lock));
        return;
    }
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, number);
    QVERIFY2(outcome->description.startsWith(QLatin1String("COM1 will not open: ")) &&
                 outcome->description.contains(pty.path()),
             qPrintable(outcome->description));
    if (holder == QLatin1String("other"))
        QVERIFY2(outcome->description.contains(QStringLiteral("another program (sleep, process %1)")
                                                   .arg(m_otherProgram.processId())),
                 qPrintable(outcome->description));
    QVERIFY(!port.isOpen());
    QVERIFY(QFileInfo::exists(lock) || QFileInfo(lock).isSymLink());
}

// Unplugged, with a lock left behind: what the operator must do is plug it in.
void TestPortLocks::missingDeviceWithALockHasNoDevice()
{
    QTemporaryDir dev;
    QTemporaryDir lockDir;
    const QString device = dev.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(writeFile(lockFilePath(lockDir.path(), device),
                      QByteArray::number(m_otherProgram.processId()) + '\n'));
    CommPort port([&device](int) { return device; }, lockDir.path());
    const Outcome outcome = port.open();
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, CommError::kDeviceNotFound);
}

// A program of another user was killed and left its lock in the shared, sticky lock folder:
// this user may not remove it, and is told whose file it is and how it goes.
void TestPortLocks::staleLockThisUserCannotRemove()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir lockDir;
    const QByteArray folder = lockDir.path().toLocal8Bit();
    const QString lock = lockFilePath(lockDir.path(), pty.path());
    QVERIFY(writeFile(lock, QByteArray::number(deadPid()).rightJustified(10) + '\n'));
    QCOMPARE(::chmod(pty.path().toLocal8Bit().constData(), 0666), 0);
    // As root the child runs as another user and meets the sticky bit, as in /run/lock;
    // otherwise a folder this user may not write refuses the removal the same way.
    QCOMPARE(::chmod(folder.constData(), geteuid() == 0 ? 01777 : 0555), 0);
    const OtherUserRun run = runAsOtherUser([&] {
        CommPort port([&pty](int) { return pty.path(); }, lockDir.path());
        const Outcome outcome = port.open();
        return outcome ? QByteArray::number(outcome->number) + ' ' + outcome->description.toUtf8()
                       : QByteArray("opened");
    });
    ::chmod(folder.constData(), 0700);
    if (!run.ran)
        QSKIP("this machine does not let the test become another user");
    const QString report = QString::fromUtf8(run.report);
    QVERIFY2(report.startsWith(QString::number(CommError::kStaleLock)), qPrintable(report));
    const QString owner = geteuid() == 0 ? QStringLiteral("root") : qEnvironmentVariable("USER");
    for (const QString &word : {QStringLiteral("no longer runs"), lock, pty.path(),
                                QStringLiteral("sudo rm ") + lock, owner})
        QVERIFY2(report.contains(word), qPrintable(report));
    QVERIFY(QFile::exists(lock));
}

void TestPortLocks::lockTakenWhileStaleOneIsRemoved_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("opens");
    QTest::newRow("nothing happens") << QString() << true;
    QTest::newRow("another program removes it") << QStringLiteral("remove") << true;
    QTest::newRow("another program replaces it") << QStringLiteral("replace") << false;
    QTest::newRow("another program takes it after removing it")
        << QStringLiteral("retake") << false;
}

// Another program that finds the same stale lock may remove it and take the port between our
// look at the lock and our removal: its new lock must stay, and the port is its.
void TestPortLocks::lockTakenWhileStaleOneIsRemoved()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, opens);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir lockDir;
    const QString lock = lockFilePath(lockDir.path(), pty.path());
    QVERIFY(writeFile(lock, QByteArray::number(deadPid()).rightJustified(10) + '\n'));
    const QByteArray live =
        QByteArray::number(m_otherProgram.processId()).rightJustified(10) + '\n';
    portLockTesting::beforeStaleRemoval = [&] {
        if (meanwhile == QLatin1String("remove") || meanwhile == QLatin1String("retake"))
            QVERIFY(QFile::remove(lock));
        if (meanwhile == QLatin1String("retake"))
            QVERIFY(writeFile(lock, live));
        if (meanwhile == QLatin1String("replace")) {
            // Written aside and moved over the stale one, as a careful program does.
            QVERIFY(writeFile(lock + QStringLiteral(".new"), live));
            QCOMPARE(::rename(qPrintable(lock + QStringLiteral(".new")), qPrintable(lock)), 0);
        }
    };
    CommPort port([&pty](int) { return pty.path(); }, lockDir.path());
    const Outcome outcome = port.open();
    portLockTesting::beforeStaleRemoval = {};
    if (opens) {
        QVERIFY2(!outcome, qPrintable(outcome->description));
        QCOMPARE(readLock(lock), ourLock());
        QVERIFY(!port.close());
    } else {
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->number, CommError::kDeviceBusy);
        QVERIFY2(outcome->description.contains(
                     QStringLiteral("process %1").arg(m_otherProgram.processId())),
                 qPrintable(outcome->description));
        QFile kept(lock);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), live);
    }
    // Nothing of ours is left in the lock folder.
    const QStringList left = QDir(lockDir.path()).entryList(QDir::Files | QDir::System);
    QCOMPARE(left, opens ? QStringList() : QStringList({QFileInfo(lock).fileName()}));
}

void TestPortLocks::holderRunByServiceManager_data()
{
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("userUnit");
    QTest::newRow("system template instance")
        << QByteArray("0::/system.slice/system-ruduzude.slice/ruduzude@hall.service\n")
        << "ruduzude@hall.service" << false;
    QTest::newRow("a user's own unit")
        << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                      "ruduzude.service\n")
        << "ruduzude.service" << true;
    QTest::newRow("cgroup v1: the systemd hierarchy's line")
        << QByteArray("12:cpu,cpuacct:/\n1:name=systemd:/system.slice/gpsd.service\n")
        << "gpsd.service" << false;
    QTest::newRow("a program in a login session: no unit to stop")
        << QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n") << QString() << false;
    QTest::newRow("the user's service manager itself")
        << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/init.scope\n") << QString()
        << false;
    QTest::newRow("nothing readable") << QByteArray() << QString() << false;
}

// A port held by a service: the box names the command that stops that unit.
void TestPortLocks::holderRunByServiceManager()
{
    QFETCH(QByteArray, cgroup);
    bool userUnit = false;
    QTEST(serviceUnitFromCgroup(cgroup, &userUnit), "unit");
    QTEST(userUnit, "userUnit");
    const QString text = portInUseText(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                       QStringLiteral("ruduzude-service, process 42"),
                                       QStringLiteral("sudo systemctl stop ruduzude@hall.service"));
    QCOMPARE(text, QStringLiteral("COM1 will not open: /dev/ttyUSB0 is in use by another program "
                                  "(ruduzude-service, process 42). It runs as a service: stop it "
                                  "with \"sudo systemctl stop ruduzude@hall.service\" (and disable "
                                  "it if it should not come back), then choose the port again."));
}

QTEST_GUILESS_MAIN(TestPortLocks)
#include "test_port_locks.moc"
