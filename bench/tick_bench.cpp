// Measures how soon after the change of second each frame arrives on the far side of a
// pseudo-terminal: the time signal's engine on its thread (also while the window thread is
// kept busy), the 1 ms poll it replaces, and a floor sender that does the same work in the
// fewest steps (sleep to the second, build the frame, one write). Also a set of the wall
// clock, start-up to first frame, resident memory after a minute, and a 1 MB help file.

#include "alerts.h"
#include "form1.h"
#include "form2.h"
#include "rtf/rtf_reader.h"
#include "serial/comm_port.h"
#include "serial/serial_writer.h"
#include "timesignal/clock.h"
#include "timesignal/tick_source.h"
#include "timesignal/time_frame.h"
#include "timesignal/time_signal.h"
#include "timesignal/time_signal_engine.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

double wallNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Milliseconds past the whole second of t.
double msPastSecond(double t)
{
    return (t - std::floor(t)) * 1000.0;
}

struct ThreadUsage
{
    double cpuSeconds = 0;
    long switches = 0; // voluntary: each one is a sleep, so each wake-up
};

ThreadUsage threadUsage()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return {double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6,
            ru.ru_nvcsw};
}

// Every sender and the reader get the same priority, so the methods differ only in their path:
// the one a user gets (normal), or real-time ones with --realtime.
bool g_realTime = false;

bool takeRealTimePriority()
{
    if (!g_realTime)
        return false;
    const sched_param realTime{1};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
}

// Another thread's usage from /proc: CPU time in ns (schedstat) and voluntary switches.
ThreadUsage taskUsage(const QString &tid)
{
    ThreadUsage usage;
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (schedstat.open(QIODevice::ReadOnly))
        usage.cpuSeconds = schedstat.readAll().split(' ').value(0).toDouble() * 1e-9;
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                usage.switches = line.mid(24).trimmed().toLong();
    return usage;
}

// The thread of this process with the given name.
QString taskNamed(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid;
    }
    return {};
}

// The clock's side of the line: timestamps the arrival of each frame's last byte.
class FarEnd
{
public:
    FarEnd()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        openpty(&m_master, &m_slave, name, &raw, nullptr);
        m_path = QString::fromLocal8Bit(name);
        m_thread = std::thread([this] { run(); });
    }
    ~FarEnd()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    QString path() const { return m_path; }
    std::vector<double> takeArrivals()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_arrivals, {});
    }
    double firstArrival()
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals.empty() ? 0 : m_arrivals.front();
    }

private:
    void run()
    {
        // A reader that waits for a core would add its own delay to every method's figures.
        takeRealTimePriority();
        while (!m_stop) {
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            unsigned char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            const double t = wallNow();
            std::lock_guard lock(m_mutex);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == 0xFF)
                    m_arrivals.push_back(t);
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_arrivals;
};

struct Samples
{
    std::vector<double> arrived; // ms after the change of second
    long expected = 0;           // whole seconds the method ran through
    long missed = 0;             // of those, seconds no frame arrived for
    double seconds = 0;
    ThreadUsage usage;       // of the sending thread
    ThreadUsage windowUsage; // of the window's thread, for ours
};

struct Stats
{
    double median = 0, p95 = 0, p99 = 0, max = 0;
};

Stats statsOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) {
        return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95), at(0.99), v.back()};
}

ThreadUsage usageSince(const ThreadUsage &before, const ThreadUsage &after)
{
    return {after.cpuSeconds - before.cpuSeconds, after.switches - before.switches};
}

void runEventLoopFor(double seconds)
{
    QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Keeps the calling (window) thread busy: a help text in huge type, laid out again and again.
void keepBusyFor(double seconds)
{
    QTextDocument document;
    QByteArray rtf = "{\\rtf1\\fs3276 ";
    for (int i = 0; i < 300; ++i)
        rtf += "word" + QByteArray::number(i % 10) + ' ';
    rtf += '}';
    readRtf(rtf, document);
    const double end = wallNow() + seconds;
    qreal width = 400;
    while (wallNow() < end) {
        document.setTextWidth(width = width == 400 ? 401 : 400);
        document.documentLayout()->documentSize();
    }
}

// Ours: the real engine, its sender on its own thread, as the window runs it; this thread is
// the window's.
Samples measureOurs(double seconds, FarEnd &far, bool busyWindow)
{
    SystemClock clock;
    TimeSignalEngine engine({clock, [&far](const Port &) { return far.path(); }});
    QString shown; // what a window would show
    QObject::connect(&engine, &TimeSignalEngine::ticked, &engine,
                     [&shown](const QString &text) { shown = text; });
    (void)engine.choosePort(Port::com(1));
    engine.setSchedule({RateSecond, -1, -1});
    if (g_realTime)
        engine.requestRealTime();
    engine.start();
    QString sender;
    while ((sender = taskNamed("time signal")).isEmpty())
        QThread::usleep(100);
    const ThreadUsage before = taskUsage(sender);
    const ThreadUsage windowBefore = threadUsage();
    if (busyWindow)
        keepBusyFor(seconds);
    else
        runEventLoopFor(seconds);
    Samples s;
    s.usage = usageSince(before, taskUsage(sender));
    s.windowUsage = usageSince(windowBefore, threadUsage());
    engine.stop();
    return s;
}

// The 1 ms poll it replaces, on a thread of its own too, with the same reckoning and port.
Samples measurePoll(double seconds, FarEnd &far)
{
    Samples s;
    std::thread poller([&] {
        takeRealTimePriority();
        SystemClock clock;
        CommPort port([&far](const Port &) { return far.path(); });
        if (const Outcome failed = port.open())
            qFatal("%s", qPrintable(failed->description));
        SerialWriter line(port.duplicateDescriptor());
        TimeSignal signal(clock);
        const ThreadUsage before = threadUsage();
        const double end = wallNow() + seconds;
        while (wallNow() < end) {
            const timespec ms{0, 1'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
            if (signal.tick({RateSecond, -1, -1}).scheduledSend)
                (void)line.write(signal.line()); // a lost frame shows in the reader's figures
        }
        s.usage = usageSince(before, threadUsage());
    });
    poller.join();
    return s;
}

// The floor: what any sender must do. Sleep to the second, build its frame, one write().
Samples measureFloor(double seconds, FarEnd &far)
{
    Samples s;
    std::thread sender([&] {
        takeRealTimePriority();
        const int fd = ::open(far.path().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
        const ThreadUsage before = threadUsage();
        const double end = wallNow() + seconds;
        while (wallNow() < end) {
            timespec next{};
            clock_gettime(CLOCK_REALTIME, &next);
            next.tv_sec += 1;
            next.tv_nsec = 0;
            while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const QByteArray line =
                BuildTimeFrame(QDateTime::fromSecsSinceEpoch(now.tv_sec)).bytes + char(0xFF);
            [[maybe_unused]] const auto n = ::write(fd, line.constData(), size_t(line.size()));
        }
        s.usage = usageSince(before, threadUsage());
        ::close(fd);
    });
    sender.join();
    return s;
}

// Arrival times of one method's run, and the seconds it ran through that got no frame.
void collect(Samples &s, const std::vector<double> &arrivals, double from, double to)
{
    std::vector<long> seconds;
    for (const double t : arrivals) {
        // The frame sent at the start comes mid-second by design: not a boundary to measure.
        if (t < std::floor(from) + 1)
            continue;
        s.arrived.push_back(msPastSecond(t));
        seconds.push_back(long(std::floor(t)));
    }
    s.expected = long(std::floor(to)) - long(std::floor(from)) - 1;
    for (long second = long(std::floor(from)) + 1; second < long(std::floor(to)); ++second)
        s.missed += std::find(seconds.begin(), seconds.end(), second) == seconds.end();
}

void printRow(const char *name, const Samples &s)
{
    const Stats a = statsOf(s.arrived);
    std::printf("| %-20s | %7.3f | %7.3f | %7.3f | %7.3f | %5ld/%-5ld | %10.2f | %9.4f |\n", name,
                a.median, a.p95, a.p99, a.max, s.missed, s.expected, s.usage.switches / s.seconds,
                100.0 * s.usage.cpuSeconds / s.seconds);
}

// Steps the wall clock by nothing: the kernel still tells every CANCEL_ON_SET timer.
void measureClockStep()
{
    TickSource source;
    double stepped = 0, followed = 0;
    bool precise = true;
    QObject::connect(&source, &TickSource::tick, &source, [&] {
        if (stepped > 0 && followed == 0)
            followed = wallNow();
    });
    QObject::connect(&source, &TickSource::kernelTimerChanged, &source,
                     [&precise](bool kernelTimer, int) { precise = kernelTimer; });
    source.start();
    QTimer::singleShot(300, qApp, [&] {
        // Mid-second, so the ordinary tick cannot be mistaken for the answer.
        const double wait = 1.5 - msPastSecond(wallNow()) / 1000.0;
        usleep(useconds_t(std::fmod(wait, 1.0) * 1e6));
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        stepped = wallNow();
        if (clock_settime(CLOCK_REALTIME, &now) != 0) {
            std::printf("\nStepped wall clock: not measured (%s)\n", std::strerror(errno));
            stepped = -1;
        }
    });
    runEventLoopFor(1.2);
    if (stepped > 0 && followed > 0)
        std::printf("\nStepped wall clock followed after: %.3f ms%s\n", (followed - stepped) * 1000,
                    precise ? "" : " (portable timer)");
    else if (stepped > 0)
        std::printf("\nStepped wall clock: no tick within a second\n");
}

class SilentAlerts final : public Alerts
{
public:
    void warn(const QString &text) override { std::printf("warning box: %s\n", qPrintable(text)); }
};

// The real window: load, show, first frame; then resident memory after a minute.
void measureWindow(double minuteSeconds, const Clock &clock)
{
    FarEnd far;
    SilentAlerts alerts;
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QElapsedTimer started;
    started.start();
    const double startWall = wallNow();
    auto *form = new Form1({clock, alerts, [&far](const Port &) { return far.path(); }});
    form->Form_Load();
    form->show();
    while (far.firstArrival() == 0 && started.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    std::printf("\nStart to first frame (window created, settings restored, shown): %.1f ms\n",
                (far.firstArrival() - startWall) * 1000);
    if (minuteSeconds > 0) {
        runEventLoopFor(minuteSeconds);
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS"))
                std::printf("Resident memory after %.0f s with the window running: %s\n",
                            minuteSeconds, line.mid(6).trimmed().constData());
    }
    delete form;
}

void measureHelpLoad()
{
    QTemporaryDir dir;
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
                     "{\\colortbl;\\red0\\green0\\blue128;}\n";
    const QByteArray paragraph =
        "\\pard\\sa120\\fs20 In {\\b COM Port #} choose the port that the clock's {\\i USB} "
        "interface was given; the port opens as soon as you choose it, at 9600 baud.\\par\n"
        "\\pard\\sa120\\fs24\\b\\cf1 A heading\\par\n";
    while (rtf.size() < 1024 * 1024)
        rtf += paragraph;
    rtf += "}";
    QFile file(dir.filePath(QStringLiteral("Vedorivid.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(rtf);
    file.close();
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QElapsedTimer timer;
    timer.start();
    auto *help = new Form2();
    help->show();
    help->RichTextBox1->document()->documentLayout()->documentSize();
    QCoreApplication::processEvents();
    std::printf("Help window with a 1 MB RTF file, read and laid out: %lld ms\n",
                qint64(timer.elapsed()));
    delete help;
    QDir::setCurrent(before);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Frame timing benchmark"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Seconds per method (30)."),
                      QStringLiteral("n"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("load"), QStringLiteral("Keep the other core busy.")});
    parser.addOption({QStringLiteral("quick"), QStringLiteral("Skip the minute for memory.")});
    parser.addOption({QStringLiteral("dump"), QStringLiteral("Print every wake-up delay.")});
    parser.addOption({QStringLiteral("realtime"),
                      QStringLiteral("Every sender and the reader at real-time priority, as "
                                     "the service with realtime = yes.")});
    parser.process(app);
    g_realTime = parser.isSet(QStringLiteral("realtime"));
    const bool dump = parser.isSet(QStringLiteral("dump"));
    const double seconds = std::max(2.0, parser.value(QStringLiteral("seconds")).toDouble());

    std::atomic<bool> stopLoad{false};
    std::thread load;
    if (parser.isSet(QStringLiteral("load")))
        load = std::thread([&stopLoad] {
            volatile unsigned long spin = 0;
            while (!stopLoad)
                spin = spin + 1;
        });

    SystemClock clock;
    std::thread probe([] {
        std::printf("Sending threads and the reader at real-time priority (SCHED_FIFO 1): %s\n",
                    takeRealTimePriority() ? "yes"
                    : g_realTime           ? "refused, all at the normal priority"
                                           : "no, all at the normal priority (as a user gets)");
    });
    probe.join();
    std::printf(
        "Frame timing, %g s per method%s. Arrival of each frame's last byte on the far\n"
        "side of a pseudo-terminal, in ms after the change of second; one reader for all.\n\n",
        seconds, load.joinable() ? ", other core busy" : ", idle machine");
    std::printf("| method               | p50     | p95     | p99     | max     | missed      |"
                " wake-ups/s | CPU %%      |\n");
    std::printf("|----------------------|---------|---------|---------|---------|-------------|"
                "------------|-----------|\n");

    FarEnd far;
    std::vector<std::pair<const char *, Samples>> results;
    auto run = [&](const char *name, auto measure) {
        far.takeArrivals();
        const double from = wallNow();
        Samples s = measure();
        const double to = wallNow();
        usleep(50000);
        s.seconds = to - from;
        collect(s, far.takeArrivals(), from, to);
        if (dump) {
            std::printf("| %-20s | every arrival, ms: ", name);
            for (const double a : s.arrived)
                std::printf("%.3f ", a);
            std::printf("\n");
        }
        printRow(name, s);
        results.emplace_back(name, s);
    };
    run("floor", [&] { return measureFloor(seconds, far); });
    run("ours", [&] { return measureOurs(seconds, far, false); });
    run("ours, window busy", [&] { return measureOurs(seconds, far, true); });
    run("1 ms poll", [&] { return measurePoll(seconds, far); });

    const Stats floor = statsOf(results[0].second.arrived);
    for (size_t i = 1; i < 3; ++i) {
        const Samples &s = results[i].second;
        const Stats ours = statsOf(s.arrived);
        std::printf("\n%s against the floor: p50 %.2fx (goal <= 1.15x), p99 %+.3f ms (goal <= "
                    "+0.3 ms), wake-ups/s %.2f (sender %.2f, goal <= 1.1; window thread %.2f), "
                    "sender CPU %.4f %% (goal <= 0.05 %%), %ld seconds missed",
                    results[i].first, ours.median / floor.median, ours.p99 - floor.p99,
                    (s.usage.switches + s.windowUsage.switches) / s.seconds,
                    s.usage.switches / s.seconds, s.windowUsage.switches / s.seconds,
                    100.0 * s.usage.cpuSeconds / s.seconds, s.missed);
    }
    std::printf("\n");

    measureClockStep();
    measureWindow(parser.isSet(QStringLiteral("quick")) ? 0 : 60, clock);
    measureHelpLoad();

    stopLoad = true;
    if (load.joinable())
        load.join();
    return 0;
}
