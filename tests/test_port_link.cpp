#include "pty_pair.h"
#include "serial/folder_watch.h"
#include "serial/port_link.h"
#include "serial/serial_writer.h"

#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const QByteArray kFrame("\x18\x05\x06\x0a\x11\x00\x4c\xff", 8);

// A device folder and a lock folder of the test's own; COMn is ttyUSB{n-1} or ttyACM{n-1} there.
struct LinkRig
{
    QTemporaryDir dev;
    QTemporaryDir locks;
    PortLink link{[this](const Port &port) { return comPortDevice(port, dev.path()); },
                  locks.path()};
    SerialWriter writer; // follows the link as the time signal's sender does
    QList<PortEvent> events;

    LinkRig()
    {
        QObject::connect(&link, &PortLink::portEvent, &link,
                         [this](const PortEvent &event) { events << event; });
        QObject::connect(&link, &PortLink::lineChanged, &link, [this](bool open) {
            writer.reset(open ? link.duplicateDescriptor() : -1);
        });
    }
    /// Writes as the sender does, and tells the link of a device found gone.
    Outcome write(const QByteArray &bytes)
    {
        const LineWrite result = writer.write(bytes);
        const Outcome failure = lineWriteFailure(result, QStringLiteral("COM1"), link.openDevice());
        if (result.result == LineWrite::Result::Gone)
            link.lineLost(*failure);
        return failure;
    }
    QString device(const QString &name = QStringLiteral("ttyUSB0")) const
    {
        return dev.filePath(name);
    }
    QList<PortEvent::Kind> kinds() const
    {
        QList<PortEvent::Kind> all;
        for (const PortEvent &event : events)
            all << event.kind;
        return all;
    }
};

// Puts the pseudo-terminal under name the way udev does: at once, or moved into place.
bool plugIn(const PtyPair &pty, const QString &name, bool moved = false)
{
    if (!moved)
        return QFile::link(pty.path(), name);
    const QString aside = name + QStringLiteral(".new");
    return QFile::link(pty.path(), aside) && QFile::rename(aside, name);
}

// Counts the opens of files in the lock folder: each try at the port reads its lock file.
class LockReads
{
public:
    explicit LockReads(const QString &folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_OPEN);
    }
    ~LockReads()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LockReads(const LockReads &) = delete;
    LockReads &operator=(const LockReads &) = delete;

    /// The opens so far; -1 when the folder could not be watched.
    int count()
    {
        if (m_fd < 0)
            return -1;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                m_opens += (event->mask & IN_OPEN) != 0;
            }
        return m_opens;
    }

private:
    int m_fd;
    int m_opens = 0;
};

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

class TestPortLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deviceGoesAndComesBack_data();
    void deviceGoesAndComesBack();
    void latePlug_data();
    void latePlug();
    void portHeldByAnotherProgramIsNotRetried();
    void reopensOnceItsPermissionsAreSet();
    void waitingCostsNothing();
    void eventLines_data();
    void eventLines();
    void restartedWatchTellsNothingOfTheOldFolder_data();
    void restartedWatchTellsNothingOfTheOldFolder();
};

void TestPortLink::deviceGoesAndComesBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("unplugged: node removed and line hung up, then a write")
        << "hung up, then written to";
    QTest::newRow("node removed, nothing written (a daily rate)") << "node removed";
    QTest::newRow("another device took the name") << "replaced";
}

// USB pulled and plugged again: frames resume on their own, with no box and no click.
void TestPortLink::deviceGoesAndComesBack()
{
    QFETCH(QString, how);
    LinkRig rig;
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    QVERIFY(plugIn(*first, rig.device()));
    QVERIFY(!rig.link.open());
    QVERIFY(!rig.write(kFrame));
    QCOMPARE(first->read(1000, 8), kFrame);

    if (how == QLatin1String("replaced")) {
        // udev moves the new node into place under the old name.
        QVERIFY(QFile::remove(rig.device()));
        QVERIFY(plugIn(second, rig.device(), true));
    } else {
        QVERIFY(QFile::remove(rig.device()));
        first->closeMaster();
    }
    if (how.startsWith(QLatin1String("hung up"))) {
        const Outcome gone = rig.write(kFrame);
        QVERIFY(gone.has_value());
        QCOMPARE(gone->number, CommError::kDeviceGone);
        QVERIFY(rig.link.isWaiting());
        QCOMPARE(rig.write(kFrame)->number, CommError::kPortNotOpen); // let go at once
    }
    if (how != QLatin1String("replaced")) {
        QTRY_VERIFY(rig.link.isWaiting());
        QVERIFY(!rig.link.isOpen());
        first.reset();
        QVERIFY(plugIn(second, rig.device()));
    }
    const QList<PortEvent::Kind> expected{PortEvent::Kind::Opened, PortEvent::Kind::Gone,
                                          PortEvent::Kind::Back};
    QTRY_COMPARE_WITH_TIMEOUT(rig.kinds(), expected, 2000);
    QVERIFY(rig.link.isOpen());
    QVERIFY(!rig.link.isWaiting());
    QVERIFY(!rig.write(kFrame));
    QCOMPARE(second.read(1000, 8), kFrame);
    for (const PortEvent &event : rig.events) {
        QCOMPARE(event.portName, QStringLiteral("COM1"));
        QCOMPARE(event.device, rig.device());
        QVERIFY(event.time.isValid());
    }
    const QString goneLine = portEventLine(rig.events[1]);
    QVERIFY2(goneLine.startsWith(QStringLiteral("COM1 (%1) is gone: ").arg(rig.device())) &&
                 goneLine.endsWith(QLatin1String("; it will be reopened when it returns.")),
             qPrintable(goneLine));
}

void TestPortLink::latePlug_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("moved");
    QTest::newRow("ttyUSB0 created") << "ttyUSB0" << false;
    QTest::newRow("ttyACM0 created") << "ttyACM0" << false;
    QTest::newRow("ttyUSB0 moved into place") << "ttyUSB0" << true;
}

// The interface was not plugged in when the port was chosen: it opens when it appears.
void TestPortLink::latePlug()
{
    QFETCH(QString, name);
    QFETCH(bool, moved);
    LinkRig rig;
    const Outcome missing = rig.link.open();
    QVERIFY(missing.has_value());
    QCOMPARE(missing->number, CommError::kDeviceNotFound); // the window's box, as before
    QVERIFY(rig.link.isWaiting());
    const QList<PortEvent::Kind> waiting{PortEvent::Kind::Waiting};
    QCOMPARE(rig.kinds(), waiting);

    PtyPair pty;
    QVERIFY(plugIn(pty, rig.device(name), moved));
    QTRY_VERIFY_WITH_TIMEOUT(rig.link.isOpen(), 2000);
    QCOMPARE(rig.events.last().kind, PortEvent::Kind::Opened);
    QCOMPARE(rig.events.last().device, rig.device(name));
    QVERIFY(!rig.write(kFrame));
    QCOMPARE(pty.read(1000, 8), kFrame);
}

// Another program took the port while we waited: we leave it alone until the operator
// chooses the port again, and then it opens at once.
void TestPortLink::portHeldByAnotherProgramIsNotRetried()
{
    LinkRig rig;
    QCOMPARE(rig.link.open()->number, CommError::kDeviceNotFound);
    // The other program has the device open and its lock written when the name appears.
    PtyPair pty;
    QProcess other;
    other.setStandardInputFile(pty.path());
    other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(other.waitForStarted());
    const QString lock = lockFilePath(rig.locks.path(), rig.device());
    QFile lockFile(lock);
    QVERIFY(lockFile.open(QIODevice::WriteOnly));
    lockFile.write(QByteArray::number(other.processId()).rightJustified(10) + '\n');
    lockFile.close();
    QVERIFY(plugIn(pty, rig.device()));
    QTRY_COMPARE(rig.events.last().kind, PortEvent::Kind::Failed);
    QCOMPARE(rig.events.size(), 2);
    QVERIFY(rig.events.last().description.contains(QLatin1String("in use by another program")));

    // More changes to the name find nobody trying. Every try reads the lock; a watch of the
    // test's own sees the changes in the same turn of the event loop as the link's would.
    LockReads reads(rig.locks.path());
    FolderWatch seen;
    QVERIFY(seen.watch(rig.dev.path()));
    bool replugged = false;
    connect(&seen, &FolderWatch::appeared, this, [&replugged] { replugged = true; });
    QVERIFY(QFile::remove(rig.device()));
    QVERIFY(plugIn(pty, rig.device()));
    QTRY_VERIFY(replugged);
    QCOMPARE(reads.count(), 0);
    QCOMPARE(rig.events.size(), 2);
    QVERIFY(!rig.link.isWaiting());
    QVERIFY(!rig.link.isOpen());

    // Chosen at once while it is held: one failure, no wait.
    QVERIFY(!rig.link.setPort(Port::com(1)));
    QCOMPARE(rig.link.open()->number, CommError::kDeviceBusy);
    QVERIFY(!rig.link.isWaiting());

    other.kill();
    other.waitForFinished();
    QVERIFY(!rig.link.setPort(Port::com(1)));
    QVERIFY(!rig.link.open());
    QVERIFY(!rig.write(kFrame));
    QCOMPARE(pty.read(1000, 8), kFrame);
}

// udev creates the node first and sets its group and mode just after: the open refused at the
// creation succeeds at the change of attributes.
void TestPortLink::reopensOnceItsPermissionsAreSet()
{
    if (geteuid() != 0)
        QSKIP("only root can refuse a device to another user and then grant it");
    QTemporaryDir dev;
    QTemporaryDir locks;
    QCOMPARE(::chmod(dev.path().toLocal8Bit().constData(), 0755), 0);
    QCOMPARE(::chmod(locks.path().toLocal8Bit().constData(), 01777), 0);
    const QByteArray device = dev.filePath(QStringLiteral("ttyUSB0")).toLocal8Bit();
    PtyPair pty;
    const QByteArray target = pty.path().toLocal8Bit();
    QCOMPARE(::chmod(target.constData(), 0600), 0);

    // The child, as another user, reports each event as a letter: Opened, Gone, Back, Failed,
    // Waiting; then whether a frame went out.
    int report[2] = {-1, -1};
    QCOMPARE(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        PortLink link([&dev](const Port &port) { return comPortDevice(port, dev.path()); },
                      locks.path());
        QEventLoop loop;
        QObject::connect(&link, &PortLink::portEvent, &link, [&](const PortEvent &event) {
            (void)!::write(report[1], &"OGBFW"[int(event.kind)], 1);
            if (link.isOpen())
                loop.quit();
        });
        (void)link.open(); // the events tell how it went
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        SerialWriter writer(link.duplicateDescriptor());
        const char *result =
            writer.write(kFrame).result == LineWrite::Result::Taken ? " sent" : " not sent";
        (void)link.close(); // no destructor runs after _exit: leave no lock file behind
        (void)!::write(report[1], result, strlen(result));
        _exit(0);
    }
    ::close(report[1]);
    const auto readUntil = [&report](char last) {
        QByteArray got;
        char c = 0;
        while (!got.endsWith(last) && ::read(report[0], &c, 1) == 1)
            got += c;
        return got;
    };
    const QByteArray first = readUntil('W');
    int status = 0;
    if (first.isEmpty() && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 3)
        QSKIP("this machine does not let the test become another user");
    QCOMPARE(first, QByteArray("W")); // not there yet: waiting, no failure
    QVERIFY(QFile::link(pty.path(), QString::fromLocal8Bit(device)));
    QCOMPARE(readUntil('F'), QByteArray("F")); // there, but refused
    QCOMPARE(::chmod(target.constData(), 0666), 0);
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    QCOMPARE(::utimensat(AT_FDCWD, device.constData(), now, AT_SYMLINK_NOFOLLOW), 0);
    QByteArray rest;
    for (char buffer[64]; const ssize_t n = ::read(report[0], buffer, sizeof buffer);) {
        if (n < 0)
            break;
        rest.append(buffer, int(n));
    }
    ::close(report[0]);
    waitpid(child, &status, 0);
    QCOMPARE(rest, QByteArray("O sent"));
    QCOMPARE(pty.read(1000, 8), kFrame);
}

// While the link waits, nothing runs: no timer, only the watch on the device folder, which the
// event loop polls; the process uses next to no processor time.
void TestPortLink::waitingCostsNothing()
{
    LinkRig rig;
    QVERIFY(rig.link.open().has_value());
    QVERIFY(rig.link.isWaiting());
    for (const QTimer *timer : rig.link.findChildren<QTimer *>())
        QVERIFY(!timer->isActive());
    int watching = 0;
    for (const QSocketNotifier *notifier : rig.link.findChildren<QSocketNotifier *>())
        watching += notifier->isEnabled();
    QCOMPARE(watching, 1);

    const double before = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.1, qPrintable(QStringLiteral("%1 s of processor time").arg(used)));
}

void TestPortLink::eventLines_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("line");
    QTest::newRow("gone") << int(PortEvent::Kind::Gone)
                          << "COM3 (/dev/ttyUSB2) is gone: writing to it failed (Input/output "
                             "error)."
                          << "COM3 (/dev/ttyUSB2) is gone: writing to it failed "
                             "(Input/output error); it will be reopened when it returns.";
    QTest::newRow("a description on two lines stays one line")
        << int(PortEvent::Kind::Failed) << "COM3 will not open:\nno device."
        << "COM3 will not open: no device.";
}

// One line per event on standard error, so that a service manager's journal keeps them.
void TestPortLink::eventLines()
{
    QFETCH(int, kind);
    QFETCH(QString, description);
    QFETCH(QString, line);
    const PortEvent event{PortEvent::Kind(kind), QStringLiteral("COM3"),
                          QStringLiteral("/dev/ttyUSB2"), description,
                          QDateTime::currentDateTime()};
    QCOMPARE(portEventLine(event), line);
}

void TestPortLink::restartedWatchTellsNothingOfTheOldFolder_data()
{
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("watch another folder") << false;
    QTest::newRow("stop, then watch another folder") << true;
}

// A receiver that moves the watch while names of the old folder are still unread: the new
// descriptor gets the old one's number, and none of those names may come out as the new
// folder's.
void TestPortLink::restartedWatchTellsNothingOfTheOldFolder()
{
    QFETCH(bool, stopFirst);
    QTemporaryDir oldFolder;
    QTemporaryDir newFolder;
    FolderWatch watch;
    QVERIFY(watch.watch(oldFolder.path()));
    QStringList told;
    connect(&watch, &FolderWatch::appeared, &watch, [&](const QString &name) {
        told << name;
        if (watch.folder() == oldFolder.path()) {
            if (stopFirst)
                watch.stop();
            QVERIFY(watch.watch(newFolder.path()));
        }
    });
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyUSB2"})
        QVERIFY(QFile(oldFolder.filePath(QLatin1String(name))).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
    QVERIFY(QFile(newFolder.filePath(QStringLiteral("ttyACM0"))).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(told.contains(QStringLiteral("ttyACM0")), 10000);
    QCOMPARE(told, QStringList({QStringLiteral("ttyUSB0"), QStringLiteral("ttyACM0")}));
}

QTEST_GUILESS_MAIN(TestPortLink)
#include "test_port_link.moc"
