/*
 * Checks CommPort against a pseudo-terminal: the bytes and line settings that reach the device,
 * the error number of each failure, the hold on an open port, and how a Port turns into a name and
 * a device path. Each CommPort gets a resolver that leads COM1 to the test's own terminal. open(),
 * setPort() and close() return an Outcome that is empty on success, hence QVERIFY(!port.open()).
 * Bytes go out through a SerialWriter on a duplicate of the port's descriptor, so the port must be
 * open before the writer is made.
 */
#include "as_other_user.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "serial/serial_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Each test puts a pseudo-terminal behind COM1; other numbers lead nowhere.
static DeviceResolver resolverFor(const QString &com1, const QString &missingDir)
{
    // Both strings are captured by value, since the resolver is used after this function has
    // returned. COM2 becomes missingDir/ttyUSB1.
    return [com1, missingDir](const Port &port) {
        const int n = port.comNumber();
        return n == 1 ? com1 : QStringLiteral("%1/ttyUSB%2").arg(missingDir).arg(n - 1);
    };
}

class TestCommPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyByteValueArrivesUnchanged();
    void lineIsSetTo9600RawEightNoneOne();
    void failures_data();
    void failures();
    void closeThenReopen();
    void programsWithoutLockAreKeptOut();
    void deviceMapping_data();
    void deviceMapping();
    void portNames_data();
    void portNames();
    void portsAreEqualByWhatTheyName();
    void pathPortFollowsItsLink();

private:
    // Stays empty, so a device looked up in it is missing.
    QTemporaryDir m_nowhere;
};

void TestCommPort::everyByteValueArrivesUnchanged()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    QVERIFY(!port.open());
    // The 256 values include 0x0A, which a line with output processing on would send as 0x0D 0x0A,
    // and zero, which would cut short anything handled as a C string.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    SerialWriter writer(port.duplicateDescriptor());
    QCOMPARE(writer.write(all).result, LineWrite::Result::Taken);
    // Handed over at once: no event loop has run since the write.
    QCOMPARE(pty.read(1000, all.size()).toHex(), all.toHex());
}

void TestCommPort::lineIsSetTo9600RawEightNoneOne()
{
    PtyPair pty;
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    QVERIFY(!port.open());
    // Line settings belong to the terminal, not to one descriptor, so this second open sees what
    // port.open() has set. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    const int fd = ::open(pty.path().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios line{};
    QCOMPARE(tcgetattr(fd, &line), 0);
    ::close(fd);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    // The bits in each mask must be zero: without PARENB there is no parity, without CSTOPB one
    // stop bit, without CRTSCTS no hardware flow control.
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR), tcflag_t(0));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(line.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
}

void TestCommPort::failures_data()
{
    // The situation picks the branch in failures(). The description must contain every listed
    // word; an empty list leaves only the number to check.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("number");
    QTest::addColumn<QStringList>("descriptionMentions");

    QTest::newRow("missing device")
        << "missing" << CommError::kDeviceNotFound << QStringList{"COM2", "ttyUSB1"};
    QTest::newRow("held by another program")
        << "busy" << CommError::kDeviceBusy << QStringList{"COM1", "another program"};
    QTest::newRow("write on a closed port") << "closed" << CommError::kPortNotOpen << QStringList{};
    QTest::newRow("not a serial device")
        << "notatty" << CommError::kNotSerialDevice
        << QStringList{"COM1", "plain-file", "not a serial device"};
    QTest::newRow("a terminal that will not open")
        << "locked" << CommError::kPortWillNotOpen << QStringList{"COM1"};
    QTest::newRow("number outside COM1 to COM9")
        << "number" << CommError::kInvalidPortNumber << QStringList{"10"};
}

void TestCommPort::failures()
{
    QFETCH(QString, situation);
    QFETCH(int, number);
    QFETCH(QStringList, descriptionMentions);

    PtyPair pty;
    // A locked terminal has a path but refuses to open, which sets this case apart from a missing
    // device.
    PtyPair locked(PtyPair::Slave::Locked);
    QTemporaryDir dir;
    QString com1 = pty.path();
    if (situation == QLatin1String("locked"))
        com1 = locked.path();
    if (situation == QLatin1String("notatty")) {
        com1 = dir.filePath(QStringLiteral("plain-file"));
        QFile f(com1);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The holder leads to pty in every row, so in the busy row both ports name the same device and
    // the second open() meets the first one's hold.
    CommPort holder(resolverFor(pty.path(), m_nowhere.path()));
    CommPort port(resolverFor(com1, m_nowhere.path()));

    Outcome outcome;
    if (situation == QLatin1String("missing")) {
        // Choosing COM2 succeeds although nothing is there; the device is looked for only in
        // open(). Number 10, in the last branch, is refused by setPort() itself.
        QVERIFY(!port.setPort(Port::com(2)));
        outcome = port.open();
    } else if (situation == QLatin1String("busy")) {
        QVERIFY(!holder.open());
        outcome = port.open();
    } else if (situation == QLatin1String("closed")) {
        // The port was never opened, so the writer gets -1 as its descriptor. The failed write is
        // then turned into an Outcome, to be checked like the others.
        SerialWriter writer(port.duplicateDescriptor());
        outcome = lineWriteFailure(writer.write(QByteArray("\x01\xff", 2)), "COM1", com1);
    } else if (situation == QLatin1String("notatty") || situation == QLatin1String("locked")) {
        outcome = port.open();
    } else {
        outcome = port.setPort(Port::com(10));
    }
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, number);
    for (const QString &word : descriptionMentions)
        QVERIFY2(outcome->description.contains(word), qPrintable(outcome->description));
    // Whatever failed, the port must be left closed with no descriptor to hand out.
    QVERIFY(!port.isOpen());
    QCOMPARE(port.duplicateDescriptor(), -1);
}

void TestCommPort::closeThenReopen()
{
    PtyPair pty;
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    QVERIFY(!port.open());
    QVERIFY(port.setPort(Port::com(2)).has_value()); // not while open
    QVERIFY(!port.close());
    QVERIFY(!port.isOpen());
    QVERIFY(!port.open());
    // A new writer on a new duplicate: the descriptor has to come from the second open().
    SerialWriter writer(port.duplicateDescriptor());
    QCOMPARE(writer.write("\x05").result, LineWrite::Result::Taken);
    QCOMPARE(pty.read(500, 1), QByteArray("\x05"));
}

// A program that takes no lock file still finds the port taken while we hold it.
void TestCommPort::programsWithoutLockAreKeptOut()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QByteArray device = pty.path().toLocal8Bit();
    // Every user may now open the device as far as its mode goes, so a refusal below comes from
    // the port's hold and not from file permissions.
    QCOMPARE(::chmod(device.constData(), 0666), 0);
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    const auto rawOpen = [&device] {
        const int fd = ::open(device.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        // errno is turned into text at once, before another call can change it.
        const QByteArray result = fd >= 0 ? QByteArray("opened") : QByteArray(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return result;
    };

    QVERIFY(!port.open());
    OtherUserRun held = runAsOtherUser(rawOpen);
    if (!held.ran)
        QSKIP("this machine does not let the test become another user");
    QCOMPARE(held.report, QByteArray(strerror(EBUSY)));

    // The same open by the same user succeeds after close(), which shows that the hold was the
    // cause and that close() releases it.
    QVERIFY(!port.close());
    QCOMPARE(runAsOtherUser(rawOpen).report, QByteArray("opened"));
}

void TestCommPort::deviceMapping_data()
{
    QTest::addColumn<QStringList>("present");
    // COM numbers start at 1 and device numbers at 0, so COM3 looks for ttyUSB2 and COM9 for
    // ttyACM8. With neither present the ttyUSB name is still returned, for an error message to
    // show.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing there: ttyUSB") << QStringList{} << 1 << "ttyUSB0";
    QTest::newRow("ttyUSB present") << QStringList{"ttyUSB2"} << 3 << "ttyUSB2";
    QTest::newRow("only ttyACM present") << QStringList{"ttyACM8"} << 9 << "ttyACM8";
    QTest::newRow("both present: ttyUSB wins")
        << QStringList{"ttyUSB0", "ttyACM0"} << 1 << "ttyUSB0";
    QTest::newRow("another number's ACM does not count")
        << QStringList{"ttyACM1"} << 1 << "ttyUSB0";
}

void TestCommPort::deviceMapping()
{
    QFETCH(QStringList, present);
    QFETCH(int, number);
    QFETCH(QString, expected);
    QTemporaryDir dev;
    // Plain files are enough here: the mapping goes by which names exist and opens no terminal.
    for (const QString &name : present) {
        QFile f(dev.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(comPortDevice(Port::com(number), dev.path()), dev.filePath(expected));
}

void TestCommPort::portNames_data()
{
    QTest::addColumn<Port>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("COM1") << Port::com(1) << "COM1" << true;
    QTest::newRow("COM9") << Port::com(9) << "COM9" << true;
    // An invalid number keeps its place in the name, so a message can say COM10. A port that was
    // never chosen has number 0.
    QTest::newRow("number 0") << Port::com(0) << "COM0" << false;
    QTest::newRow("number 10") << Port::com(10) << "COM10" << false;
    QTest::newRow("none chosen") << Port() << "COM0" << false;
    QTest::newRow("a path, named as written")
        << Port::atPath(QStringLiteral("/dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0"))
        << "/dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0" << true;
    QTest::newRow("an empty path is none") << Port::atPath(QString()) << "COM0" << false;
}

void TestCommPort::portNames()
{
    QFETCH(Port, port);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(port.name(), name);
    QCOMPARE(port.isValid(), valid);
}

// COM3 and the path that leads to COM3's device are two ports, not one.
void TestCommPort::portsAreEqualByWhatTheyName()
{
    QCOMPARE(Port::com(3), Port::com(3));
    QVERIFY(Port::com(3) != Port::com(4));
    QVERIFY(Port::com(3) != Port::atPath(QStringLiteral("/dev/ttyUSB2")));
    QCOMPARE(Port::atPath(QStringLiteral("/dev/ttyUSB2")),
             Port::atPath(QStringLiteral("/dev/ttyUSB2")));
    QCOMPARE(Port(), Port::com(0));
}

// A by-id name leads to whichever node its adapter has now; while it leads nowhere, the name
// itself is what the operator looks for.
void TestCommPort::pathPortFollowsItsLink()
{
    QTemporaryDir dev;
    QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("serial/by-id")));
    const QString byId = dev.filePath(QStringLiteral("serial/by-id/usb-clock"));
    const Port port = Port::atPath(byId);
    // Nothing exists at byId yet, so the path comes back as it was given.
    QCOMPARE(comPortDevice(port, dev.path()), byId);
    for (const QString &node : {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB4")}) {
        QFile f(dev.filePath(node));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // QFile::link() does not replace an existing file, so the link of the round before has to
        // go first. In the first round there is none to remove.
        QFile::remove(byId);
        // The target is relative to the link's own folder: from serial/by-id, ../../ttyUSB4 is
        // ttyUSB4 in dev.
        QVERIFY(QFile::link(QStringLiteral("../../") + node, byId));
        QCOMPARE(comPortDevice(port, dev.path()), dev.filePath(node));
    }
}

QTEST_GUILESS_MAIN(TestCommPort)
#include "test_comm_port.moc"
