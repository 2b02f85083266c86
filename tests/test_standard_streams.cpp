#include "private_devices.h"
#include "process/standard_streams.h"
#include "pty_pair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Program { Window, Service };
// What the program finds on its standard streams when it starts.
enum class Streams { Closed, FullPipe, ClosedPipe, PausedTerminal };

struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { QVERIFY(::pipe2(fds, O_CLOEXEC) == 0); }
    ~Pipe()
    {
        closeReader();
        closeWriter();
    }
    void closeReader()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWriter()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    // Filled through a description of its own, so the writer's end stays blocking.
    void fill()
    {
        const int own = ::open(qPrintable(QStringLiteral("/proc/self/fd/%1").arg(fds[1])),
                               O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(own >= 0);
        const QByteArray block(4096, 'x');
        while (::write(own, block.constData(), size_t(block.size())) > 0) {
        }
        while (::write(own, "x", 1) > 0) {
        }
        ::close(own);
        QVERIFY(!(::fcntl(fds[1], F_GETFL) & O_NONBLOCK));
    }
    QByteArray drain()
    {
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        QByteArray all;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }
};

// One of the two programs, its settings and devices its own, COM1 a pseudo-terminal.
struct Launch
{
    QTemporaryDir config;
    PrivateDevices devices;
    QProcess process;
    QString device() const { return devices.hostPath(QStringLiteral("ttyUSB0")); }

    void start(Program program, std::function<void()> streams)
    {
        QFile settings(config.filePath(QStringLiteral("RUDIzuza.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Startup]\nRezadavo=1\nDurizIdezav=0\n");
        settings.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // The window's single-copy lock and socket stay in the test's own folder too.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(config.path());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child after QProcess has set its streams, before the program starts; the
        // namespace's set-up writes to none of them.
        devices.start(
            process,
            QString::fromUtf8(program == Program::Window ? RUDUZUDE_PROGRAM : RUDUZUDE_SERVICE_BIN),
            {}, std::move(streams));
        QVERIFY(process.waitForStarted());
    }
    void stop()
    {
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(devices.lockFiles(), QStringList());
    }
};

int countFrames(PtyPair &clock, int frames)
{
    return int(clock.read(5000 + 1500 * frames, 8 * frames).size() / 8);
}

} // namespace

class TestStandardStreams : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ownDescriptionLeavesTheSharedOneAlone();
    void fullPipeLosesLinesAndSaysSo_data();
    void fullPipeLosesLinesAndSaysSo();
    void programKeepsSending_data();
    void programKeepsSending();
    void lostLinesAreSaidWhenStandardErrorReadsAgain();
};

// The shell's description of a pipe or terminal stays blocking for everyone else.
void TestStandardStreams::ownDescriptionLeavesTheSharedOneAlone()
{
    Pipe pipe;
    const int standardError = ::dup(pipe.fds[1]);
    QVERIFY(makeOwnNonBlocking(standardError));
    QVERIFY(::fcntl(standardError, F_GETFL) & O_NONBLOCK);
    QVERIFY(!(::fcntl(pipe.fds[1], F_GETFL) & O_NONBLOCK));
    QCOMPARE(::write(standardError, "a\n", 2), 2);
    QCOMPARE(pipe.drain(), QByteArray("a\n"));
    ::close(standardError);

    QTemporaryDir folder;
    const int file = ::open(qPrintable(folder.filePath(QStringLiteral("log"))),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    QVERIFY(!makeOwnNonBlocking(file)); // a file keeps its O_APPEND
    QVERIFY(::fcntl(file, F_GETFL) & O_APPEND);
    ::close(file);
}

void TestStandardStreams::fullPipeLosesLinesAndSaysSo_data()
{
    QTest::addColumn<bool>("ownDescription");
    QTest::newRow("shared blocking description") << false;
    QTest::newRow("own non-blocking description") << true;
}

// A pipe nobody reads: each line returns at once as lost; once read, the count comes first.
void TestStandardStreams::fullPipeLosesLinesAndSaysSo()
{
    QFETCH(bool, ownDescription);
    Pipe pipe;
    pipe.fill();
    if (ownDescription)
        QVERIFY(makeOwnNonBlocking(pipe.fds[1]));
    LineWriter writer(pipe.fds[1]);
    QVERIFY(!writer.write("ruduzude: one\n"));
    QVERIFY(!writer.write("ruduzude: two\n"));
    QVERIFY(!writer.write("ruduzude: three\n"));

    // The count goes out once, before the next line that gets through, and starts again.
    QVERIFY(!pipe.drain().isEmpty());
    QVERIFY(writer.write("ruduzude: four\n"));
    QCOMPARE(pipe.drain(), QByteArray("ruduzude: 3 log lines were lost: standard error could not "
                                      "take them at the time.\nruduzude: four\n"));
    QVERIFY(writer.write("ruduzude: five\n"));
    QCOMPARE(pipe.drain(), QByteArray("ruduzude: five\n"));
}

void TestStandardStreams::programKeepsSending_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<Streams>("streams");
    QTest::newRow("window, 0-2 closed") << Program::Window << Streams::Closed;
    QTest::newRow("window, stderr a full pipe") << Program::Window << Streams::FullPipe;
    QTest::newRow("window, stderr a closed pipe") << Program::Window << Streams::ClosedPipe;
    QTest::newRow("window, stderr a paused terminal") << Program::Window << Streams::PausedTerminal;
    QTest::newRow("service, 0-2 closed") << Program::Service << Streams::Closed;
    QTest::newRow("service, stderr a full pipe") << Program::Service << Streams::FullPipe;
    QTest::newRow("service, stderr a closed pipe") << Program::Service << Streams::ClosedPipe;
    QTest::newRow("service, stderr a paused terminal")
        << Program::Service << Streams::PausedTerminal;
}

// Closed streams, a standard error nobody reads or nobody reads any more: frames flow past
// the log lines that follow the first frame, and SIGTERM still ends it cleanly.
void TestStandardStreams::programKeepsSending()
{
    QFETCH(Program, program);
    QFETCH(Streams, streams);
    PtyPair clock;
    QVERIFY(clock.isValid());
    Launch launch;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(QFile::link(clock.path(), launch.device()));
    Pipe pipe;
    if (streams == Streams::FullPipe)
        pipe.fill();
    if (streams == Streams::ClosedPipe)
        pipe.closeReader();
    PtyPair terminal;
    int paused = -1;
    if (streams == Streams::PausedTerminal) {
        // As Ctrl+S does: the terminal takes no more output until resumed.
        paused =
            ::open(QFile::encodeName(terminal.path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(paused >= 0);
        QCOMPARE(::tcflow(paused, TCOOFF), 0);
    }
    const int errorEnd = paused >= 0 ? paused : pipe.fds[1];
    if (streams == Streams::Closed)
        launch.start(program, [] {
            ::close(0);
            ::close(1);
            ::close(2);
        });
    else
        launch.start(program, [errorEnd] { ::dup2(errorEnd, 2); });
    if (QTest::currentTestFailed())
        return;
    pipe.closeWriter();

    QCOMPARE(countFrames(clock, 3), 3);
    QCOMPARE(launch.process.state(), QProcess::Running);
    launch.stop();
    if (paused >= 0)
        ::close(paused);
}

// The service's standard error full from the start: once someone reads it again, the next
// event's line comes after the count of lines lost meanwhile.
void TestStandardStreams::lostLinesAreSaidWhenStandardErrorReadsAgain()
{
    PtyPair clock;
    Launch launch;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(QFile::link(clock.path(), launch.device()));
    Pipe pipe;
    pipe.fill();
    const int errorEnd = pipe.fds[1];
    launch.start(Program::Service, [errorEnd] { ::dup2(errorEnd, 2); });
    pipe.closeWriter();
    QCOMPARE(countFrames(clock, 2), 2);

    QVERIFY(!pipe.drain().isEmpty());
    // An unplug is the next event.
    QVERIFY(QFile::remove(launch.device()));
    clock.closeMaster();
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains("is gone") && waited.elapsed() < 10000) {
        pollfd readable{pipe.fds[0], POLLIN, 0};
        ::poll(&readable, 1, 100);
        log += pipe.drain();
    }
    QVERIFY2(log.startsWith("ruduzude-service: "), log.constData());
    QVERIFY2(log.contains(" log lines were lost: standard error could not take them at the "
                          "time.\nruduzude-service: COM1 ("),
             log.constData());
    QVERIFY2(log.contains("is gone"), log.constData());
    launch.stop();
}

QTEST_GUILESS_MAIN(TestStandardStreams)
#include "test_standard_streams.moc"
