#include "core/time_frame.h"
#include "form_rig.h"
#include "select_list.h"
#include "serial/comm_port.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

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
    void deviceWithoutPermission();
};

// The far end goes away (USB pulled): every send fails quietly, the tick and display go on.
void TestPortFaults::deviceVanishesWhileOpen()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.Form_Load(); // COM1, Second
    QVERIFY(form.MSComm1.isOpen());
    rig.tickAt(QTime(10, 0, 0));
    QCOMPARE(rig.com1.read(500, 8).size(), 8);
    form.Timer2_Timer(); // the notice has ended

    rig.com1.closeMaster();
    for (int s = 1; s <= 5; ++s) {
        rig.tickAt(QTime(10, 0, s));
        QVERIFY(form.TimeDis->text().endsWith(QStringLiteral("10:00:0%1").arg(s)));
    }
    form.Command1_Click();
    QVERIFY(rig.alerts.boxes.isEmpty());
    QVERIFY(form.Message->isHidden()); // nothing reached the clock
    QVERIFY(form.MSComm1.write(QByteArray(1, char(0xFF))).has_value());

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
    CommPort port([&link](int) { return link; });
    QVERIFY(!port.open());
    QVERIFY(QFile::remove(link));
    QVERIFY(!port.write("\x01\xFF"));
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
    CommPort port([&pty](int) { return pty.path(); });
    QVERIFY(!port.open());
    const QByteArray frame = BuildTimeFrame(QDateTime::currentDateTime()).bytes + char(0xFF);
    int written = 0;
    Outcome failure;
    for (int i = 0; i < 100000 && !failure; ++i) {
        failure = port.write(frame);
        written += !failure;
    }
    QVERIFY2(failure.has_value(), "a full line buffer must show as a failed write");
    QCOMPARE(failure->number, CommError::kWriteIncomplete);
    QVERIFY(written > 0);

    // Once the far end reads again, the next frame goes out whole and on its own.
    while (!pty.read(100).isEmpty()) {
    }
    QVERIFY(!port.write(frame));
    const QByteArray after = pty.read(500, 8);
    QCOMPARE(after, frame);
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
        CommPort port([&device](int) { return QString::fromLocal8Bit(device); });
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

QTEST_MAIN(TestPortFaults)
#include "test_port_faults.moc"
