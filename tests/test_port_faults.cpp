#include "as_other_user.h"
#include "form_rig.h"
#include "select_list.h"
#include "serial/comm_port.h"
#include "timesignal/time_frame.h"
#include "write_through.h"

#include <QDir>
#include <QLabel>
#include <QTest>

#include <QTimer>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestPortFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deviceVanishesWhileOpen();
    void deviceLinkRemovedWhileOpen();
    void stalledDeviceNeverBlocks();
    void staleFramesAreDroppedAfterAStall_data();
    void staleFramesAreDroppedAfterAStall();
    void hungUpDeviceIsGone();
    void notASerialDevice_data();
    void notASerialDevice();
    void deviceWithoutPermission();
    void refusedThoughItsModeAllows_data();
    void refusedThoughItsModeAllows();
    void devicesThatAreNoLinesAreNeverOpened_data();
    void devicesThatAreNoLinesAreNeverOpened();
};

// The far end goes away (USB pulled): every send fails quietly, the tick and display go on.
void TestPortFaults::deviceVanishesWhileOpen()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.Form_Load(); // COM1, Second
    QVERIFY(form.engine()->portIsOpen());
    rig.tickAt(QTime(10, 0, 0));
    QCOMPARE(rig.com1.read(500, 8).size(), 8);
    form.Timer2_Timer(); // the notice has ended

    rig.com1.closeMaster();
    for (int s = 1; s <= 5; ++s) {
        rig.tickAt(QTime(10, 0, s));
        QVERIFY(form.TimeDis->text().endsWith(QStringLiteral("10:00:0%1").arg(s)));
    }
    form.Command1_Click();
    rig.settle();
    QVERIFY(rig.alerts.boxes.isEmpty());
    QVERIFY(form.Message->isHidden());     // nothing reached the clock
    QVERIFY(!form.engine()->portIsOpen()); // let go, and awaited
    QVERIFY(form.engine()->portIsWaiting());

    // Choosing the port again says what is wrong, and the rest goes on.
    form.CommSel->setCurrentIndex(1);
    form.CommSel->setCurrentIndex(0);
    QCOMPARE(rig.alerts.boxes.size(), 2);
    QVERIFY2(
        rig.alerts.boxes[1].startsWith(QLatin1String("COM1 will not open: there is no device")),
        qPrintable(rig.alerts.boxes[1]));
    rig.tickAt(QTime(10, 0, 6));
    QVERIFY(form.TimeDis->text().endsWith(QLatin1String("10:00:06")));
}

// The device node goes while the port is open: the open port keeps working.
void TestPortFaults::deviceLinkRemovedWhileOpen()
{
    PtyPair pty;
    QTemporaryDir dev;
    const QString link = dev.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(QFile::link(pty.path(), link));
    CommPort port([&link](const Port &) { return link; });
    QVERIFY(!port.open());
    SerialWriter writer(port.duplicateDescriptor());
    QVERIFY(QFile::remove(link));
    QVERIFY(!writeThrough(writer, "\x01\xFF"));
    QCOMPARE(pty.read(500, 2), QByteArray("\x01\xFF"));
    QVERIFY(!port.close());
    const Outcome reopen = port.open();
    QVERIFY(reopen.has_value());
    QCOMPARE(reopen->number, CommError::kDeviceNotFound);
}

// Nobody reads the far end until its buffer is full: writes fail, and never wait.
void TestPortFaults::stalledDeviceNeverBlocks()
{
    PtyPair pty;
    CommPort port([&pty](const Port &) { return pty.path(); });
    QVERIFY(!port.open());
    SerialWriter writer(port.duplicateDescriptor());
    const QByteArray frame = BuildTimeFrame(QDateTime::currentDateTime()).bytes + char(0xFF);
    int written = 0;
    Outcome failure;
    for (int i = 0; i < 100000 && !failure; ++i) {
        failure = writeThrough(writer, frame);
        written += !failure;
    }
    QVERIFY2(failure.has_value(), "a full line buffer must show as a failed write");
    QCOMPARE(failure->number, CommError::kWriteIncomplete);
    QVERIFY(written > 0);

    // Once the far end reads again, the next frame goes out whole and on its own.
    while (!pty.read(100).isEmpty()) {
    }
    QVERIFY(!writeThrough(writer, frame));
    const QByteArray after = pty.read(500, 8);
    QCOMPARE(after, frame);
}

void TestPortFaults::staleFramesAreDroppedAfterAStall_data()
{
    QTest::addColumn<int>("queuedFrames");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("expectedAtMost");
    // The far end's own receive buffer (4095 bytes on a pseudo-terminal) has taken its part
    // already; what was still queued for it must not follow.
    QTest::newRow("a stall that queued a thousand frames") << 1000 << 300 << 4095 + 8;
    // Two frames of one tick (scheduled, then UPDATE NOW) both go out.
    QTest::newRow("two frames of one tick") << 1 << 0 << 16;
}

// The far end stops reading for a while and frames queue up; when it reads again, the frame of
// the moment arrives, not a burst of old ones before it.
void TestPortFaults::staleFramesAreDroppedAfterAStall()
{
    QFETCH(int, queuedFrames);
    QFETCH(int, pauseMs);
    QFETCH(int, expectedAtMost);
    PtyPair pty;
    CommPort port([&pty](const Port &) { return pty.path(); });
    QVERIFY(!port.open());
    SerialWriter writer(port.duplicateDescriptor());
    const QByteArray old = BuildTimeFrame(QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0))).bytes;
    const QByteArray now = BuildTimeFrame(QDateTime(QDate(2024, 5, 6), QTime(10, 17, 0))).bytes;
    for (int i = 0; i < queuedFrames; ++i)
        QVERIFY(!writeThrough(writer, old + char(0xFF)));
    QTest::qSleep(pauseMs);
    QVERIFY(!writeThrough(writer, now + char(0xFF)));

    QByteArray arrived;
    for (QByteArray part; !(part = pty.read(300)).isEmpty();)
        arrived += part;
    QVERIFY2(arrived.size() <= expectedAtMost, qPrintable(QString::number(arrived.size())));
    QVERIFY(arrived.endsWith(now + char(0xFF)));
    if (pauseMs == 0)
        QCOMPARE(arrived, old + char(0xFF) + now + char(0xFF));
}

// USB pulled while open: the write says the device is gone, not that the line was slow.
void TestPortFaults::hungUpDeviceIsGone()
{
    PtyPair pty;
    CommPort port([&pty](const Port &) { return pty.path(); });
    QVERIFY(!port.open());
    SerialWriter writer(port.duplicateDescriptor());
    pty.closeMaster();
    const Outcome outcome = writeThrough(writer, QByteArray("\x01\xFF", 2), pty.path());
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, CommError::kDeviceGone);
    QVERIFY2(outcome->description.contains(QLatin1String("COM1")) &&
                 outcome->description.contains(pty.path()) &&
                 outcome->description.contains(QLatin1String("gone")),
             qPrintable(outcome->description));
    (void)port.close(); // a hung-up device may not close cleanly; it is let go all the same
    QVERIFY(!port.isOpen());
}

void TestPortFaults::notASerialDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("plain file") << "file" << CommError::kNotSerialDevice << "a plain file";
    QTest::newRow("folder") << "folder" << CommError::kNotSerialDevice << "a folder";
    QTest::newRow("named pipe, nobody reading")
        << "fifo" << CommError::kNotSerialDevice << "a named pipe";
    QTest::newRow("link to /dev/null")
        << "null" << CommError::kNotSerialDevice << "a link to /dev/null";
    QTest::newRow("link to a named pipe")
        << "fifolink" << CommError::kNotSerialDevice << "a named pipe";
    QTest::newRow("link to nothing")
        << "dangling" << CommError::kDeviceNotFound << "there is no device";
}

// Whatever sits behind COMn, the open returns at once and says what it found there.
void TestPortFaults::notASerialDevice()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, mentions);
    QTemporaryDir dev;
    const QString path = dev.filePath(QStringLiteral("ttyUSB0"));
    const QString fifo = dev.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(QFile::rename(fifo, path));
    } else if (kind == QLatin1String("null")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else if (kind == QLatin1String("fifolink")) {
        QVERIFY(QFile::link(fifo, path));
    } else {
        QVERIFY(QFile::link(dev.filePath(QStringLiteral("gone")), path));
    }
    CommPort port([&path](const Port &) { return path; });
    const Outcome outcome = port.open();
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, number);
    QVERIFY2(outcome->description.startsWith(QLatin1String("COM1 will not open: ")) &&
                 outcome->description.contains(path) && outcome->description.contains(mentions),
             qPrintable(outcome->description));
    QVERIFY(!port.isOpen());
}

void TestPortFaults::deviceWithoutPermission()
{
    PtyPair pty;
    const QByteArray device = pty.path().toLocal8Bit();
    int result[2] = {-1, -1};
    QCOMPARE(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
        // As a user without the right to the device, as an operator outside "dialout" would be.
        ::close(result[0]);
        if (geteuid() == 0) {
            chown(device.constData(), 0, 0);
            chmod(device.constData(), 0600);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
        } else {
            chmod(device.constData(), 0);
        }
        CommPort port([&device](const Port &) { return QString::fromLocal8Bit(device); });
        const Outcome outcome = port.open();
        const QByteArray report =
            outcome ? QByteArray::number(outcome->number) + ' ' + outcome->description.toUtf8()
                    : QByteArray("opened");
        write(result[1], report.constData(), size_t(report.size()));
        _exit(0);
    }
    ::close(result[1]);
    int status = 0;
    waitpid(child, &status, 0);
    char buffer[1024] = {};
    const ssize_t n = read(result[0], buffer, sizeof buffer - 1);
    ::close(result[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        QSKIP("this machine does not let the test become an unprivileged user");
    const QString report = QString::fromUtf8(buffer, int(std::max<ssize_t>(n, 0)));
    QVERIFY2(report.startsWith(QString::number(CommError::kNoPermission)), qPrintable(report));
    QVERIFY(report.contains(QLatin1String("\"dialout\"")));
    QVERIFY(report.contains(pty.path()));
}

void TestPortFaults::refusedThoughItsModeAllows_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QStringList>("mentions");
    QTest::addColumn<QStringList>("never");
    QTest::newRow("the service: its unit's device list, and the drop-in that widens it")
        << true
        << QStringList{"device list of the sandbox",
                       "systemctl edit",
                       "[Service]",
                       "DeviceAllow=",
                       "ttyAMA0 rw",
                       "next start"}
        << QStringList{"in use", "log out", "choose"};
    QTest::newRow("the window") << false
                                << QStringList{"refuses", "though its permissions allow it"}
                                << QStringList{"in use", "dialout"};
}

// The kernel refuses a device whose mode lets us in, as a service unit's device list does
// (DevicePolicy=closed). Here a mount without device access refuses it the same way, in a
// mount namespace of the test's own: the text names that cause, never "in use".
void TestPortFaults::refusedThoughItsModeAllows()
{
    QFETCH(bool, service);
    if (geteuid() != 0)
        QSKIP("needs root, for a mount namespace of the test's own");
    PtyPair pty;
    QVERIFY(pty.isValid());
    struct stat node = {};
    QCOMPARE(::stat(pty.path().toLocal8Bit().constData(), &node), 0);
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toLocal8Bit();
    const OtherUserRun run = [&] {
        int result[2] = {-1, -1};
        if (pipe(result) != 0)
            return OtherUserRun{};
        const pid_t child = fork();
        if (child == 0) {
            ::close(result[0]);
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", folder.constData(), "tmpfs", MS_NODEV, "mode=0755") != 0)
                _exit(3);
            const QString device = dir.filePath(QStringLiteral("ttyAMA0"));
            if (::mknod(device.toLocal8Bit().constData(), S_IFCHR | 0666, node.st_rdev) != 0)
                _exit(3);
            CommPort port([&device](const Port &) { return device; }, dir.path(),
                          service ? PortAudience::Service : PortAudience::Window);
            const Outcome outcome = port.open();
            const QByteArray report = outcome ? outcome->description.toUtf8() : "opened";
            _exit(::write(result[1], report.constData(), size_t(report.size())) == report.size()
                      ? 0
                      : 4);
        }
        ::close(result[1]);
        OtherUserRun done;
        char buffer[4096];
        for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
            done.report.append(buffer, int(n));
        ::close(result[0]);
        int status = 0;
        waitpid(child, &status, 0);
        done.ran = WIFEXITED(status) && WEXITSTATUS(status) != 3;
        return done;
    }();
    if (!run.ran)
        QSKIP("this machine gives the test no mount namespace of its own");
    const QString report = QString::fromUtf8(run.report);
    QFETCH(QStringList, mentions);
    QFETCH(QStringList, never);
    for (const QString &word : mentions)
        QVERIFY2(report.contains(word), qPrintable(report));
    for (const QString &word : never)
        QVERIFY2(!report.contains(word, Qt::CaseInsensitive), qPrintable(report));
}

void TestPortFaults::devicesThatAreNoLinesAreNeverOpened_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("as /dev/zero") << 1 << 5 << "class \"mem\"";
    QTest::newRow("as /dev/kmsg") << 1 << 11 << "class \"mem\"";
    QTest::newRow("as /dev/loop-control") << 10 << 237 << "not a serial device";
    QTest::newRow("as /dev/watchdog, which a mere open arms") << 10 << 130 << "not a serial device";
}

// Some devices act on the open alone: whatever is not a terminal is refused before any open,
// and no lock file is made for it.
void TestPortFaults::devicesThatAreNoLinesAreNeverOpened()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, mentions);
    QTemporaryDir dev;
    QTemporaryDir lockDir;
    const QString path = dev.filePath(QStringLiteral("ttyUSB0"));
    // A node of our own for the same device: what opens it is seen on it alone.
    if (::mknod(path.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(major, minor)) != 0)
        QSKIP("this machine does not let the test make a device node");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, path.toLocal8Bit().constData(), IN_OPEN) >= 0);
    CommPort port([&path](const Port &) { return path; }, lockDir.path(), PortAudience::Service);
    const Outcome outcome = port.open();
    char events[4096];
    const ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);
    QCOMPARE(seen, ssize_t(-1)); // nothing opened it
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, CommError::kNotSerialDevice);
    QVERIFY2(outcome->description.contains(mentions) && outcome->description.contains(path),
             qPrintable(outcome->description));
    // The service's text says what it does, never the window's advice.
    QVERIFY2(!outcome->description.contains(QLatin1String("Choose")),
             qPrintable(outcome->description));
    QCOMPARE(QDir(lockDir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_MAIN(TestPortFaults)
#include "test_port_faults.moc"
