#include "as_other_user.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "write_through.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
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
    void attackerOfAnotherUser_data();
    void attackerOfAnotherUser();
    void draftNameCannotBeTakenFirst();
    void noLockFileIsSaid();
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
    QTest::addColumn<QString>("content"); // %1 stands for the named pid; or what is there
    QTest::addColumn<QString>("holder");  // "holding", "idle", "init" or "dead"
    QTest::addColumn<bool>("otherOwner"); // the file belongs to another user (65533)
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("said"); // in the note, or in the failure
    QTest::newRow("UUCP lock of a program of another name that has the device open")
        << "%1\n"
        << "holding" << false << false << "another program (sleep, process";
    QTest::newRow("Qt lock of a program of another name that has the device open")
        << "%1\nminicom\nhost\n"
        << "holding" << false << false << "another program (sleep";
    QTest::newRow("lock of a running program that does not have the device open")
        << "%1\n"
        << "idle" << false << true << "which cannot hold";
    QTest::newRow("lock naming pid 1, written by another user")
        << "%1\n"
        << "init" << true << true << "owned by user 65533";
    QTest::newRow("UUCP lock of a program that has ended")
        << "%1\n"
        << "dead" << false << true << "which has ended";
    QTest::newRow("Qt lock of a program that has ended")
        << "%1\nruduzude\nhost\n"
        << "dead" << false << true << "which has ended";
    QTest::newRow("lock with no pid in it")
        << "locked\n"
        << "" << true << true << "a file with no process number in it";
    QTest::newRow("empty lock file") << ""
                                     << "" << true << true << "an empty file";
    QTest::newRow("named pipe where the lock file should be")
        << "fifo"
        << "" << true << true << "no lock file but a named pipe";
    QTest::newRow("link to a file of someone else's")
        << "link"
        << "" << true << true << "no lock file but a symbolic link";
    QTest::newRow("link to a live lock")
        << "livelink"
        << "holding" << true << true << "no lock file but a symbolic link";
    QTest::newRow("empty folder") << "folder"
                                  << "" << true << true << "no lock file but a folder";
    QTest::newRow("folder with a file in it") << "fullfolder"
                                              << "" << true << true << "moved aside";
    QTest::newRow("file nobody may read") << "unreadable"
                                          << "" << true << true << "owned by";
}

// A lock whose process runs and has the device open keeps the port for it, whatever that
// process is called. Anything else at the lock's name, whoever put it there, never keeps the
// port: it is set aside, never followed or written through, and the note says whose it was.
void TestPortLocks::lockOfAnotherProgram()
{
    QFETCH(QString, content);
    QFETCH(QString, holder);
    QFETCH(bool, otherOwner);
    QFETCH(bool, opens);
    QFETCH(QString, said);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir lockDir;
    QTemporaryDir elsewhere;
    const QString lock = lockFilePath(lockDir.path(), pty.path());
    const QByteArray local = lock.toLocal8Bit();
    QProcess holding; // another program with the device open, as minicom would have
    holding.setStandardInputFile(pty.path());
    if (holder == QLatin1String("holding")) {
        holding.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(holding.waitForStarted());
    }
    const qint64 pid = holder == QLatin1String("holding") ? holding.processId()
                       : holder == QLatin1String("idle")  ? m_otherProgram.processId()
                       : holder == QLatin1String("init")  ? 1
                                                          : deadPid();
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    QVERIFY(writeFile(target, "precious\n"));
    if (content == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(local.constData(), 0644), 0);
    } else if (content == QLatin1String("link")) {
        QVERIFY(QFile::link(target, lock));
    } else if (content == QLatin1String("livelink")) {
        QVERIFY(writeFile(target, QByteArray::number(pid).rightJustified(10) + '\n'));
        QVERIFY(QFile::link(target, lock));
    } else if (content == QLatin1String("folder") || content == QLatin1String("fullfolder")) {
        QVERIFY(QDir().mkdir(lock));
        if (content == QLatin1String("fullfolder"))
            QVERIFY(writeFile(lock + QStringLiteral("/inside"), "x"));
    } else if (content == QLatin1String("unreadable")) {
        QVERIFY(writeFile(lock, QByteArray::number(pid).rightJustified(10) + '\n'));
        QCOMPARE(::chmod(local.constData(), 0), 0);
    } else {
        const QString text = content.contains(QLatin1String("%1")) ? content.arg(pid, 10) : content;
        QVERIFY(writeFile(lock, text.toLatin1()));
    }
    if (otherOwner && geteuid() == 0)
        QCOMPARE(::lchown(local.constData(), 65533, 65533), 0);

    CommPort port([&pty](const Port &) { return pty.path(); }, lockDir.path());
    const Outcome outcome = port.open();
    holding.kill();
    holding.waitForFinished();
    QVERIFY2(QFile::exists(target) && readLock(target) != ourLock(), "followed a link");
    if (opens) {
        QVERIFY2(!outcome, qPrintable(outcome->description));
        const QString notes = port.notes().join(QLatin1Char('\n'));
        QVERIFY2(notes.contains(said) && notes.contains(lock), qPrintable(notes));
        if (otherOwner && geteuid() == 0)
            QVERIFY2(notes.contains(QLatin1String("owned by user 65533")), qPrintable(notes));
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
    QCOMPARE(outcome->number, CommError::kDeviceBusy);
    QVERIFY2(outcome->description.startsWith(QLatin1String("COM1 will not open: ")) &&
                 outcome->description.contains(pty.path()) && outcome->description.contains(said),
             qPrintable(outcome->description));
    QVERIFY(!port.isOpen());
    QVERIFY(QFileInfo::exists(lock));
}

// A user who may not use the device plants locks in the shared lock folder, naming a process
// of their own that runs: a service of another user, root or not, still gets its port.
void TestPortLocks::attackerOfAnotherUser_data()
{
    QTest::addColumn<bool>("victimIsRoot");
    QTest::addColumn<QString>("planted");
    QTest::newRow("root, lock naming the attacker's process") << true << "live";
    QTest::newRow("root, lock naming pid 1") << true << "init";
    QTest::newRow("root, named pipe") << true << "fifo";
    QTest::newRow("unprivileged, lock naming the attacker's process") << false << "live";
    QTest::newRow("unprivileged, empty file") << false << "empty";
    QTest::newRow("unprivileged, link") << false << "link";
}

void TestPortLocks::attackerOfAnotherUser()
{
    QFETCH(bool, victimIsRoot);
    QFETCH(QString, planted);
    if (geteuid() != 0)
        QSKIP("needs root, to run the attacker and the victim as users of their own");
    // A real process of the attacker: an unused uid, no account needed. Started before the
    // pseudo-terminal exists, so it cannot inherit it.
    QProcess attacker;
    attacker.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65533"), QStringLiteral("--regid=65533"),
                    QStringLiteral("--clear-groups"), QStringLiteral("sleep"),
                    QStringLiteral("600")});
    QVERIFY(attacker.waitForStarted());
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir lockDir;
    const QByteArray folder = lockDir.path().toLocal8Bit();
    const QString lock = lockFilePath(lockDir.path(), pty.path());
    // The device is the group's of the victim (as dialout is a service's), not the attacker's.
    QCOMPARE(::chown(pty.path().toLocal8Bit().constData(), 0, 65534), 0);
    QCOMPARE(::chmod(pty.path().toLocal8Bit().constData(), 0660), 0);
    QCOMPARE(::chmod(folder.constData(), 01777), 0);
    const auto plant = [&] {
        const QByteArray path = lock.toLocal8Bit();
        if (planted == QLatin1String("fifo"))
            return ::mkfifo(path.constData(), 0644) == 0;
        if (planted == QLatin1String("link"))
            return ::symlink("/dev/zero", path.constData()) == 0;
        const qint64 pid = planted == QLatin1String("init") ? 1 : attacker.processId();
        return writeFile(lock, planted == QLatin1String("empty")
                                   ? QByteArray()
                                   : QByteArray::number(pid).rightJustified(10) + '\n');
    };
    QVERIFY(plant());
    QCOMPARE(::lchown(lock.toLocal8Bit().constData(), 65533, 65533), 0);
    const auto open = [&] {
        CommPort port([&pty](const Port &) { return pty.path(); }, lockDir.path());
        const Outcome outcome = port.open();
        const QByteArray notes = port.notes().join(QLatin1Char('\n')).toUtf8();
        return outcome ? "refused " + outcome->description.toUtf8() : "opened " + notes;
    };
    QByteArray report;
    if (victimIsRoot) {
        report = open();
    } else {
        // A service's own user in the device's group, as the units run it.
        const OtherUserRun run = runAsOtherUser(open);
        report = run.report;
    }
    attacker.kill();
    attacker.waitForFinished();
    ::chmod(folder.constData(), 0700);
    QVERIFY2(report.startsWith("opened "), report.constData());
    QVERIFY2(report.contains("owned by user 65533"), report.constData());
    if (!victimIsRoot)
        // The sticky folder keeps the attacker's file; the port is kept by its exclusive open.
        QVERIFY2(report.contains("exclusive open alone"), report.constData());
}

// The draft of the lock file has a name nobody can take first: names of the old, predictable
// kind made beforehand change nothing, and the lock is made.
void TestPortLocks::draftNameCannotBeTakenFirst()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir lockDir;
    const QString lock = lockFilePath(lockDir.path(), pty.path());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (const QString &suffix : {QStringLiteral(".new."), QStringLiteral(".stale.")})
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), lock + suffix + pid));
    CommPort port([&pty](const Port &) { return pty.path(); }, lockDir.path());
    const Outcome outcome = port.open();
    QVERIFY2(!outcome, qPrintable(outcome->description));
    QCOMPARE(readLock(lock), ourLock());
    QCOMPARE(port.notes(), QStringList());
}

// Where no lock file can be made, the port still opens, and the note says what keeps it.
void TestPortLocks::noLockFileIsSaid()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir parent;
    const QString missing = parent.filePath(QStringLiteral("no-such-folder"));
    CommPort port([&pty](const Port &) { return pty.path(); }, missing);
    const Outcome outcome = port.open();
    QVERIFY2(!outcome, qPrintable(outcome->description));
    const QString notes = port.notes().join(QLatin1Char('\n'));
    QVERIFY2(notes.contains(QLatin1String("exclusive open alone")) && notes.contains(missing),
             qPrintable(notes));
}

// Unplugged, with a lock left behind: what the operator must do is plug it in.
void TestPortLocks::missingDeviceWithALockHasNoDevice()
{
    QTemporaryDir dev;
    QTemporaryDir lockDir;
    const QString device = dev.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(writeFile(lockFilePath(lockDir.path(), device),
                      QByteArray::number(m_otherProgram.processId()) + '\n'));
    CommPort port([&device](const Port &) { return device; }, lockDir.path());
    const Outcome outcome = port.open();
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, CommError::kDeviceNotFound);
}

// A program of another user was killed and left its lock in the shared, sticky lock folder:
// this user may not remove it, yet it keeps nothing; the note says whose file it is.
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
        CommPort port([&pty](const Port &) { return pty.path(); }, lockDir.path());
        const Outcome outcome = port.open();
        return outcome ? "refused " + outcome->description.toUtf8()
                       : "opened " + port.notes().join(QLatin1Char('\n')).toUtf8();
    });
    ::chmod(folder.constData(), 0700);
    if (!run.ran)
        QSKIP("this machine does not let the test become another user");
    const QString report = QString::fromUtf8(run.report);
    QVERIFY2(report.startsWith(QLatin1String("opened ")), qPrintable(report));
    const QString owner = geteuid() == 0 ? QStringLiteral("root") : qEnvironmentVariable("USER");
    for (const QString &word :
         {QStringLiteral("which has ended"), lock, QStringLiteral("sudo rm ") + lock, owner,
          QStringLiteral("exclusive open alone")})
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
    // The program that takes the port meanwhile has it open, as one that holds it does.
    QProcess taker;
    taker.setStandardInputFile(pty.path());
    taker.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(taker.waitForStarted());
    const auto stopTaker = qScopeGuard([&taker] {
        taker.kill();
        taker.waitForFinished();
    });
    const QByteArray live = QByteArray::number(taker.processId()).rightJustified(10) + '\n';
    PortLockHooks hooks;
    bool hookRan = false;
    hooks.beforeStaleRemoval = [&] {
        hookRan = true;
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
    CommPort port([&pty](const Port &) { return pty.path(); }, lockDir.path(), PortAudience::Window,
                  hooks);
    const Outcome outcome = port.open();
    QVERIFY(hookRan); // the race is only tried where the lock's removal runs
    if (opens) {
        QVERIFY2(!outcome, qPrintable(outcome->description));
        QCOMPARE(readLock(lock), ourLock());
        QVERIFY(!port.close());
    } else {
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->number, CommError::kDeviceBusy);
        QVERIFY2(outcome->description.contains(QStringLiteral("process %1").arg(taker.processId())),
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
    const auto text = [](PortAudience audience) {
        return portInUseText(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), audience,
                             QStringLiteral("ruduzude-service, process 42"),
                             QStringLiteral("sudo systemctl stop ruduzude@hall.service"));
    };
    const QString said = QStringLiteral(
        "COM1 will not open: /dev/ttyUSB0 is in use by another program (ruduzude-service, "
        "process 42). It runs as a service: stop it with \"sudo systemctl stop "
        "ruduzude@hall.service\" (and disable it if it should not come back), ");
    QCOMPARE(text(PortAudience::Window), said + QStringLiteral("then choose the port again."));
    QCOMPARE(text(PortAudience::Service),
             said + QStringLiteral("the service takes the port at its next start."));
}

QTEST_GUILESS_MAIN(TestPortLocks)
#include "test_port_locks.moc"
