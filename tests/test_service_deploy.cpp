#include "service_config.h"
#include "service_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The service as an administrator deploys it: a config file naming the port by a stable link,
// a service manager listening on its notify socket and its journal stream, several clocks.
class TestServiceDeploy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsLinkAcrossRenumbering();
    void waitsForLinkFolder();
    void notifiesServiceManager();
    void readyReachesBusyManager();
    void journalPriorities_data();
    void journalPriorities();
    void twoInstancesTwoClocks();
    void realTimeOnlyWhenAsked_data();
    void realTimeOnlyWhenAsked();
};

namespace {

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A config in the service's folder naming port, every second.
QString writeConfig(ServiceProcess &service, const QString &port, const QByteArray &more = {})
{
    const QString config = service.path(QStringLiteral("clock.conf"));
    writeFile(config, "# test clock\nport = " + port.toLocal8Bit() + "\nrate = second\n" + more);
    return config;
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket bound to a path.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray local = path.toLocal8Bit();
        qstrncpy(address.sun_path, local.constData(), sizeof address.sun_path);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    bool isValid() const { return m_bound; }
    QString path() const { return m_path; }
    // The next datagram, or empty when none came in time.
    QByteArray next(int timeoutMs)
    {
        pollfd wait = {m_fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1)
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }
    // Fills the queue with datagrams from another socket until the kernel refuses more, as a
    // manager busy elsewhere lets it fill; returns how many went in.
    int fill()
    {
        const int other = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, m_path.toLocal8Bit().constData(), sizeof address.sun_path);
        int sent = 0;
        while (::sendto(other, "FILLER=1", 8, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&address),
                        sizeof address) == 8)
            ++sent;
        ::close(other);
        return sent;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
};

// Whether a thread of this user may take real-time priority here, as the service's may.
bool realTimeAllowed()
{
    bool allowed = false;
    std::thread probe([&allowed] {
        const sched_param realTime{1};
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
    });
    probe.join();
    return allowed;
}

// Each thread of the process by name, with its scheduling policy (0 normal, 1 FIFO).
QMap<QString, int> threadPolicies(qint64 pid)
{
    QMap<QString, int> policies;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        // The fields after the name in brackets; the policy is the 41st field of the line.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        policies.insert(QString::fromLocal8Bit(comm.readAll().trimmed()),
                        fields.value(41 - 3).toInt());
    }
    return policies;
}

} // namespace

// A by-id-like link names the port: the service waits while it leads nowhere, opens its
// target when it appears, and after the adapter went and came back under another name (the
// link now leads to another device node) it follows the link to the new node.
void TestServiceDeploy::followsLinkAcrossRenumbering()
{
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(QDir(service.path({})).mkpath(QStringLiteral("serial/by-id")));
    const QString link = service.path(QStringLiteral("serial/by-id/usb-Clock_Maker_A10K-port0"));
    service.start({QStringLiteral("--config"), writeConfig(service, link)});
    QVERIFY(service.waitForLog(link + " (" + link +
                               ") is not there; it will be opened when it "
                               "appears."));
    QVERIFY(!service.log().contains(QStringLiteral("will not open")));
    QVERIFY(!service.log().contains(QStringLiteral("choose the port")));

    auto first = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(first->path(), link));
    QCOMPARE(first->read(3500, 8).size(), 8);
    QVERIFY(service.waitForLog(link + " (" + first->path() + ") is open."));

    // Unplugged: its node goes; the link is left dangling, then udev removes it.
    first->closeMaster();
    QVERIFY(service.waitForLog(link + " (" + first->path() + ") is gone", 5000));
    QVERIFY(QFile::remove(link));
    first.reset();
    PtyPair second;
    QVERIFY(QFile::link(second.path(), link));
    QCOMPARE(second.read(3500, 8).size(), 8);
    QVERIFY(service.waitForLog(link + " (" + second.path() + ") is back and open again."));
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
}

// udev removes /dev/serial/by-id with the last adapter and makes it anew with the next: the
// service waits for the folder, then for the link in it.
void TestServiceDeploy::waitsForLinkFolder()
{
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(QDir(service.path({})).mkpath(QStringLiteral("serial/by-id")));
    const QString folder = service.path(QStringLiteral("serial/by-id"));
    const QString link = folder + QStringLiteral("/usb-Clock_Maker_A10K-port0");
    service.start({QStringLiteral("--config"), writeConfig(service, link)});
    QVERIFY(service.waitForLog(QStringLiteral("it will be opened when it appears.")));
    // The folder goes while the service waits in it, then comes back with the link.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir(service.path(QStringLiteral("serial"))).removeRecursively());
    QTest::qWait(300);
    PtyPair clock;
    QVERIFY(QDir(service.path({})).mkpath(QStringLiteral("serial/by-id")));
    QVERIFY(QFile::link(clock.path(), link));
    QVERIFY2(clock.read(3500, 8).size() == 8, qPrintable(service.log()));
    QVERIFY(service.waitForLog(link + " (" + clock.path() + ") is open."));
    QVERIFY(service.isRunning());
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
}

// Type=notify: READY=1 once the port is open, a STATUS line naming port and last frame that
// changes at most once a second, and WATCHDOG=1 from the time signal's ticks.
void TestServiceDeploy::notifiesServiceManager()
{
    PtyPair clock;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    NotifySocket manager(service.path(QStringLiteral("notify")));
    QVERIFY(manager.isValid());
    service.setEnvironment(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    service.setEnvironment(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("2000000"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    service.start({QStringLiteral("--config"), writeConfig(service, clock.path())});

    QCOMPARE(manager.next(5000), QByteArray("READY=1"));
    qInfo("READY=1 after %lld ms", sinceStart.elapsed());
    QVERIFY(service.waitForLog(QStringLiteral(") is open.")));
    QList<qint64> statusTimes;
    QList<QByteArray> statuses;
    int pings = 0;
    QElapsedTimer listening;
    listening.start();
    while (listening.elapsed() < 4500) {
        const QByteArray message = manager.next(3000);
        QVERIFY2(!message.isEmpty(), "the service fell silent");
        if (message.startsWith("STATUS=")) {
            statusTimes << listening.elapsed();
            statuses << message;
        } else {
            QCOMPARE(message, QByteArray("WATCHDOG=1"));
            ++pings;
        }
    }
    // A 2 s watchdog is fed at each second in which the tick went on: about four in 4.5 s.
    QVERIFY2(pings >= 2, qPrintable(QString::number(pings)));
    QVERIFY(statuses.size() >= 3);
    const QByteArray prefix = "STATUS=" + clock.path().toLocal8Bit() + " (" +
                              clock.path().toLocal8Bit() + "): last frame ";
    for (qsizetype i = 1; i < statuses.size(); ++i) {
        QVERIFY2(statuses[i].startsWith(prefix), statuses[i].constData());
        QVERIFY(statuses[i] != statuses[i - 1]);
        // The sender's clock and ours differ in phase only: 900 ms leaves room for that.
        QVERIFY2(statusTimes[i] - statusTimes[i - 1] >= 900,
                 qPrintable(QString::number(statusTimes[i] - statusTimes[i - 1])));
    }
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
    QByteArray last;
    for (QByteArray message = manager.next(0); !message.isEmpty(); message = manager.next(0))
        last = message;
    QCOMPARE(last, QByteArray("STOPPING=1"));
}

// A manager whose queue is full when the service is ready: READY=1 still arrives once the
// manager reads, or "systemctl start" would wait until its time-out and fail the unit.
void TestServiceDeploy::readyReachesBusyManager()
{
    PtyPair clock;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    NotifySocket manager(service.path(QStringLiteral("notify")));
    QVERIFY(manager.isValid());
    const int fillers = manager.fill();
    QVERIFY(fillers > 0);
    service.setEnvironment(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    service.start({QStringLiteral("--config"), writeConfig(service, clock.path())});
    QVERIFY(service.waitForLog(QStringLiteral(") is open.")));
    QCOMPARE(clock.read(3000, 8).size(), 8); // running, and told nobody yet

    for (int i = 0; i < fillers; ++i)
        QCOMPARE(manager.next(1000), QByteArray("FILLER=1"));
    QByteArray first = manager.next(5000);
    QCOMPARE(first, QByteArray("READY=1"));
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
}

void TestServiceDeploy::journalPriorities_data()
{
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QByteArray>("configText");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");

    // The journal names the program itself; one event is one line at one priority.
    QTest::newRow("journal: missing device is one warning, start is news")
        << true << QByteArray("port = %MISSING%\n")
        << QStringList{"<6>started", "<4>%MISSING% (%MISSING%) is not there"} << 0;
    QTest::newRow("journal: a config fault is an error, not retried")
        << true << QByteArray("port = COM1\nrate = weekly\n")
        << QStringList{"<3>%CONFIG%:2: rate \"weekly\""} << kConfigFaultStatus;
    QTest::newRow("stderr redirected elsewhere: names, no priorities")
        << false << QByteArray("port = %MISSING%\n")
        << QStringList{"ruduzude-service: started", "ruduzude-service: %MISSING% (%MISSING%) is "
                                                    "not there"}
        << 0;
}

// JOURNAL_STREAM names the journal's stream by device and inode; only when it is standard
// error does each line start with its priority.
void TestServiceDeploy::journalPriorities()
{
    QFETCH(bool, journal);
    QFETCH(QByteArray, configText);
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(QDir(service.path({})).mkpath(QStringLiteral("by-id")));
    const QString missing = service.path(QStringLiteral("by-id/usb-none"));
    const QString config = service.path(QStringLiteral("clock.conf"));
    QVERIFY(writeFile(config, configText.replace("%MISSING%", missing.toLocal8Bit())));
    const QString stream = service.path(QStringLiteral("journal"));
    const QString other = service.path(QStringLiteral("other"));
    QVERIFY(writeFile(stream, {}) && writeFile(other, {}));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(journal ? stream : other).constData(), &info), 0);
    service.setEnvironment(QStringLiteral("JOURNAL_STREAM"),
                           QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
    service.setStandardErrorFile(stream);
    service.start({QStringLiteral("--config"), config});

    QFETCH(QStringList, lines);
    const auto written = [&stream] {
        QFile file(stream);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    for (QString expected : lines) {
        expected.replace(QStringLiteral("%MISSING%"), missing);
        expected.replace(QStringLiteral("%CONFIG%"), config);
        QTRY_VERIFY2_WITH_TIMEOUT(written().contains(QLatin1Char('\n') + expected) ||
                                      written().startsWith(expected),
                                  qPrintable(written()), 5000);
    }
    for (const QString &line : written().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QCOMPARE(line.startsWith(QLatin1Char('<')), journal);
        QCOMPARE(line.contains(QLatin1String("ruduzude-service:")), !journal);
        QVERIFY2(!line.contains(QLatin1String("will not open")), qPrintable(line));
    }
    QFETCH(int, status);
    if (status == 0)
        service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), status);
}

// One instance per master clock: two services at once, each on its own port.
void TestServiceDeploy::twoInstancesTwoClocks()
{
    PtyPair hall;
    PtyPair gym;
    ServiceProcess first;
    ServiceProcess second;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    first.start({QStringLiteral("--config"), writeConfig(first, hall.path())});
    second.start({QStringLiteral("--config"), writeConfig(second, gym.path())});
    QCOMPARE(hall.read(3500, 16).size(), 16);
    QCOMPARE(gym.read(3500, 16).size(), 16);
    QVERIFY(first.isRunning() && second.isRunning());
    first.signal(SIGTERM);
    second.signal(SIGTERM);
    QCOMPARE(first.waitForExit(), 0);
    QCOMPARE(second.waitForExit(), 0);
    QVERIFY(first.log().contains(hall.path() + QStringLiteral(" released.")));
    QVERIFY(second.log().contains(gym.path() + QStringLiteral(" released.")));
}

void TestServiceDeploy::realTimeOnlyWhenAsked_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("configLine");
    QTest::addColumn<bool>("asked");
    QTest::newRow("not asked for") << QStringList{} << QByteArray() << false;
    QTest::newRow("asked for on the command line")
        << QStringList{"--realtime"} << QByteArray() << true;
    QTest::newRow("asked for in the config file")
        << QStringList{} << QByteArray("realtime = yes\n") << true;
}

// Real-time priority is the administrator's to give: asked for only when told, for the sender's
// thread alone, and what came of it is said once.
void TestServiceDeploy::realTimeOnlyWhenAsked()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, configLine);
    QFETCH(bool, asked);
    PtyPair clock;
    ServiceProcess service;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    service.start(options + QStringList{QStringLiteral("--config"),
                                        writeConfig(service, clock.path(), configLine)});
    QCOMPARE(clock.read(3000, 16).size(), 16); // two frames: it has been ticking for a second
    const QString granted = QStringLiteral("runs at real-time priority");
    const QString refused = QStringLiteral("Real-time priority was asked for but refused");
    const bool allowed = realTimeAllowed();
    if (asked)
        QVERIFY2(service.waitForLog(allowed ? granted : refused), qPrintable(service.log()));
    const QString log = service.log();
    QCOMPARE(log.count(granted), asked && allowed ? 1 : 0);
    QCOMPARE(log.count(refused), asked && !allowed ? 1 : 0);
    const QMap<QString, int> policies = threadPolicies(service.pid());
    QVERIFY2(policies.contains(QStringLiteral("time signal")),
             qPrintable(policies.keys().join(',')));
    for (auto it = policies.begin(); it != policies.end(); ++it)
        QCOMPARE(it.value(), it.key() == QLatin1String("time signal") && asked && allowed
                                 ? SCHED_FIFO
                                 : SCHED_OTHER);
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
}

QTEST_GUILESS_MAIN(TestServiceDeploy)
#include "test_service_deploy.moc"
