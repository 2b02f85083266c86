// Measures how close to the change of second a frame leaves: our tick source, the 1 ms poll
// it replaces, and a bare clock_nanosleep as the machine's floor, each against a
// pseudo-terminal. Also start-up to first frame, resident memory after a minute, and the
// time to open a 1 MB help file.

#include "alerts.h"
#include "core/clock.h"
#include "core/tick_source.h"
#include "core/time_signal.h"
#include "form1.h"
#include "form2.h"
#include "serial/comm_port.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
    std::vector<double> wake, written, arrived;
    long wakeUps = 0;
    double seconds = 0;
    ThreadUsage usage;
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

class Meter
{
public:
    Meter(FarEnd &far, const Clock &clock)
        : m_port([&far](int) { return far.path(); }), m_signal(clock, m_port)
    {
        m_port.open();
    }
    // One wake-up of the path under test: the tick, and the send when a new second came.
    void wake()
    {
        ++m_samples.wakeUps;
        const double woke = wallNow();
        if (!m_signal.tick({RateSecond, -1, -1}).scheduledSend)
            return;
        m_signal.writeFrame();
        const double written = wallNow();
        // The first new second is found wherever the start fell: not a boundary to measure.
        if (std::exchange(m_first, false))
            return;
        m_samples.wake.push_back(msPastSecond(woke));
        m_samples.written.push_back(msPastSecond(written));
    }
    Samples &samples() { return m_samples; }

private:
    CommPort m_port;
    TimeSignal m_signal;
    Samples m_samples;
    bool m_first = true;
};

void runEventLoopFor(double seconds)
{
    QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

Samples finished(Meter &meter, const ThreadUsage &before, double seconds)
{
    Samples s = meter.samples();
    const ThreadUsage after = threadUsage();
    s.usage = {after.cpuSeconds - before.cpuSeconds, after.switches - before.switches};
    s.seconds = seconds;
    return s;
}

// Runs the event loop with a wake-up source that calls the meter.
template <typename Source, typename Signal>
Samples measureInEventLoop(double seconds, Meter &meter, Source &source, Signal signal)
{
    QObject::connect(&source, signal, &source, [&meter] { meter.wake(); });
    const ThreadUsage before = threadUsage();
    source.start();
    runEventLoopFor(seconds);
    source.stop();
    return finished(meter, before, seconds);
}

Samples measureOurs(double seconds, FarEnd &far, const Clock &clock)
{
    Meter meter(far, clock);
    TickSource source;
    return measureInEventLoop(seconds, meter, source, &TickSource::tick);
}

Samples measurePoll(double seconds, FarEnd &far, const Clock &clock)
{
    Meter meter(far, clock);
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    return measureInEventLoop(seconds, meter, poll, &QTimer::timeout);
}

Samples measureFloor(double seconds, FarEnd &far, const Clock &clock)
{
    Meter meter(far, clock);
    const ThreadUsage before = threadUsage();
    const double end = wallNow() + seconds;
    while (wallNow() < end) {
        timespec next{};
        clock_gettime(CLOCK_REALTIME, &next);
        next.tv_sec += 1;
        next.tv_nsec = 0;
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        meter.wake();
    }
    return finished(meter, before, seconds);
}

void printRow(const char *name, const char *what, const std::vector<double> &v)
{
    const Stats s = statsOf(v);
    std::printf("| %-13s | %-17s | %7.3f | %7.3f | %7.3f | %7.3f |\n", name, what, s.median, s.p95,
                s.p99, s.max);
}

// Steps the wall clock by nothing: the kernel still tells every CANCEL_ON_SET timer.
void measureClockStep()
{
    TickSource source;
    double stepped = 0, followed = 0;
    QObject::connect(&source, &TickSource::tick, &source, [&] {
        if (stepped > 0 && followed == 0)
            followed = wallNow();
    });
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
                    source.usesKernelTimer() ? "" : " (portable timer)");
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
    auto *form = new Form1({clock, alerts, [&far](int) { return far.path(); }});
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
    parser.process(app);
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
    std::printf("Frame timing, %g s per method%s; delays in ms after the change of second.\n\n",
                seconds, load.joinable() ? ", other core busy" : ", idle machine");
    std::printf("| method        | delay of          | median  | p95     | p99     | max     |\n");
    std::printf("|---------------|-------------------|---------|---------|---------|---------|\n");

    struct Method
    {
        const char *name;
        Samples (*run)(double, FarEnd &, const Clock &);
    };
    std::vector<std::pair<const char *, Samples>> results;
    for (const Method &m : {Method{"ours", measureOurs}, Method{"1 ms poll", measurePoll},
                            Method{"floor", measureFloor}}) {
        FarEnd far;
        Samples s = m.run(seconds, far, clock);
        usleep(50000);
        const std::vector<double> arrivals = far.takeArrivals();
        for (size_t i = 1; i < arrivals.size(); ++i) // the first is the start's
            s.arrived.push_back(msPastSecond(arrivals[i]));
        if (dump) {
            std::printf("| %-13s | every wake-up, ms: ", m.name);
            for (const double w : s.wake)
                std::printf("%.3f ", w);
            std::printf("\n");
        }
        printRow(m.name, "wake-up", s.wake);
        printRow(m.name, "write returned", s.written);
        printRow(m.name, "last byte arrived", s.arrived);
        results.emplace_back(m.name, s);
    }

    std::printf(
        "\n| method        | wake-ups/s (ticks) | wake-ups/s (kernel) | CPU %% of a core |\n");
    std::printf("|---------------|--------------------|---------------------|-----------------|\n");
    for (const auto &[name, s] : results)
        std::printf("| %-13s | %18.1f | %19.1f | %15.3f |\n", name, s.wakeUps / s.seconds,
                    s.usage.switches / s.seconds, 100.0 * s.usage.cpuSeconds / s.seconds);

    const Stats ours = statsOf(results[0].second.wake);
    const Stats poll = statsOf(results[1].second.wake);
    const Stats floor = statsOf(results[2].second.wake);
    std::printf(
        "\nOurs against the 1 ms poll: median %.2fx, p99 %.2fx, wake-ups %.4fx, CPU %.3fx\n",
        ours.median / poll.median, ours.p99 / poll.p99,
        double(results[0].second.wakeUps) / results[1].second.wakeUps,
        results[0].second.usage.cpuSeconds / std::max(1e-9, results[1].second.usage.cpuSeconds));
    std::printf("Ours against the floor:     median %.2fx, p99 %.2fx\n", ours.median / floor.median,
                ours.p99 / floor.p99);

    measureClockStep();
    measureWindow(parser.isSet(QStringLiteral("quick")) ? 0 : 60, clock);
    measureHelpLoad();

    stopLoad = true;
    if (load.joinable())
        load.join();
    return 0;
}
