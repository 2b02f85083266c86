#include "as_other_user.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "serial/serial_writer.h"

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
    return [com1, missingDir](int n) {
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

private:
    QTemporaryDir m_nowhere;
};

void TestCommPort::everyByteValueArrivesUnchanged()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    QVERIFY(!port.open());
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
    const int fd = ::open(pty.path().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios line{};
    QCOMPARE(tcgetattr(fd, &line), 0);
    ::close(fd);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR), tcflag_t(0));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(line.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
}

void TestCommPort::failures_data()
{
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
    CommPort holder(resolverFor(pty.path(), m_nowhere.path()));
    CommPort port(resolverFor(com1, m_nowhere.path()));

    Outcome outcome;
    if (situation == QLatin1String("missing")) {
        QVERIFY(!port.setPortNumber(2));
        outcome = port.open();
    } else if (situation == QLatin1String("busy")) {
        QVERIFY(!holder.open());
        outcome = port.open();
    } else if (situation == QLatin1String("closed")) {
        SerialWriter writer(port.duplicateDescriptor());
        outcome = lineWriteFailure(writer.write(QByteArray("\x01\xff", 2)), "COM1", com1);
    } else if (situation == QLatin1String("notatty") || situation == QLatin1String("locked")) {
        outcome = port.open();
    } else {
        outcome = port.setPortNumber(10);
    }
    QVERIFY(outcome.has_value());
    QCOMPARE(outcome->number, number);
    for (const QString &word : descriptionMentions)
        QVERIFY2(outcome->description.contains(word), qPrintable(outcome->description));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.duplicateDescriptor(), -1);
}

void TestCommPort::closeThenReopen()
{
    PtyPair pty;
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    QVERIFY(!port.open());
    QVERIFY(port.setPortNumber(2).has_value()); // not while open
    QVERIFY(!port.close());
    QVERIFY(!port.isOpen());
    QVERIFY(!port.open());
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
    QCOMPARE(::chmod(device.constData(), 0666), 0);
    CommPort port(resolverFor(pty.path(), m_nowhere.path()));
    const auto rawOpen = [&device] {
        const int fd = ::open(device.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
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

    QVERIFY(!port.close());
    QCOMPARE(runAsOtherUser(rawOpen).report, QByteArray("opened"));
}

void TestCommPort::deviceMapping_data()
{
    QTest::addColumn<QStringList>("present");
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
    for (const QString &name : present) {
        QFile f(dev.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(comPortDevice(number, dev.path()), dev.filePath(expected));
    QCOMPARE(comPortName(number), QStringLiteral("COM%1").arg(number));
}

QTEST_GUILESS_MAIN(TestCommPort)
#include "test_comm_port.moc"
