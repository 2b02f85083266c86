#include "fake_clock.h"
#include "fake_kernel_clock.h"
#include "line_frames.h"
#include "pty_pair.h"
#include "report/link_monitor.h"
#include "report/status_text.h"
#include "serial/comm_port.h"
#include "shown_date.h"
#include "timesignal/time_frame.h"
#include "timesignal/time_signal_engine.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

Q_DECLARE_METATYPE(ScheduleSelection)

namespace {

QByteArray lineAt(const QDateTime &time)
{
    return BuildTimeFrame(time).bytes + char(0xFF);
}

// Runs one tick on the sender's thread and waits, without a call into that thread, until it
// has run; what it reported is then in this thread's queue.
bool tickAndWait(TimeSignalEngine &engine)
{
    const quint64 before = engine.ticksRun();
    engine.tick();
    const QDeadlineTimer deadline(10000);
    while (engine.ticksRun() == before && !deadline.hasExpired())
        QThread::usleep(100);
    return engine.ticksRun() != before;
}

// A fake clock that, once held, keeps the next reader on another thread waiting inside its
// read until it is let go: a sender stuck in its tick.
class HeldClock final : public Clock
{
public:
    explicit HeldClock(const QDateTime &now) : m_clock(now) {}
    qint64 msecsSinceEpoch() const override
    {
        std::unique_lock lock(m_mutex);
        if (m_hold) {
            m_inside = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_hold; });
        }
        return m_clock.msecsSinceEpoch();
    }
    QDateTime localTime(qint64 msecs) const override { return m_clock.localTime(msecs); }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
        m_inside = false;
    }
    bool waitUntilInside()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_inside; });
    }
    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }

private:
    FakeClock m_clock;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_hold = false;
    mutable bool m_inside = false;
};

} // namespace

class TestTimeSignalEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framesEachSecondFromTheSendersThread();
    void portChoice_data();
    void portChoice();
    void nothingWaitsForAStuckSender();
    void frameToAPortSinceClosedIsNotReported();
    void sendsThenTellsInTheTicksOrder();
    void goneDeviceIsReportedOnceAndAwaited();
    void scheduleKeepsEveryChoice_data();
    void scheduleKeepsEveryChoice();
    void sleepAndClockSets_data();
    void sleepAndClockSets();
    void refusedTimerIsSaidOnceOnTheOwnersThread();
};

// The engine alone, as a service without a window runs it: the sender on its own thread, the
// real clock, frames on a real pseudo-terminal, and what it says arriving on this thread.
void TestTimeSignalEngine::framesEachSecondFromTheSendersThread()
{
    PtyPair pty;
    SystemClock clock;
    TimeSignalEngine engine({clock, [&pty](const Port &) { return pty.path(); }});
    QList<QThread *> receivedOn;
    QStringList shown;
    connect(&engine, &TimeSignalEngine::ticked, this, [&](const QString &text) {
        receivedOn << QThread::currentThread();
        shown << text;
    });
    QList<QByteArray> written;
    connect(&engine, &TimeSignalEngine::frameWritten, this,
            [&written](const QByteArray &line) { written << line; });

    const PortChoice choice = engine.choosePort(Port::com(1));
    QVERIFY(!choice.wasOpen && !choice.close && !choice.setPort && !choice.open);
    engine.setSchedule({RateSecond, -1, -1});
    engine.start();
    QTRY_VERIFY_WITH_TIMEOUT(written.size() >= 3, 5000);
    engine.stop();
    const QList<QDateTime> frames = framesIn(pty.read(500));
    QVERIFY2(frames.size() >= 3, qPrintable(QString::number(frames.size())));
    for (qsizetype i = 1; i < frames.size(); ++i)
        QCOMPARE(frames[i - 1].secsTo(frames[i]), 1);
    QCOMPARE(written.first(), lineAt(frames.first()));
    QVERIFY(!shown.isEmpty());
    QVERIFY(receivedOn.count(QThread::currentThread()) == receivedOn.size());
    // Stopped means stopped: no tick runs through the next change of second.
    const quint64 ticks = engine.ticksRun();
    QTest::qWait(1100);
    QCOMPARE(engine.ticksRun(), ticks);
    QCOMPARE(pty.read(50), QByteArray());
}

void TestTimeSignalEngine::portChoice_data()
{
    QTest::addColumn<QList<int>>("choices"); // the last one is looked at
    QTest::addColumn<bool>("wasOpen");
    QTest::addColumn<int>("setNumberFailure");
    QTest::addColumn<int>("openFailure");
    QTest::addColumn<bool>("openAfter");
    QTest::newRow("first choice opens") << QList<int>{1} << false << 0 << 0 << true;
    QTest::newRow("same again: closed and opened again")
        << QList<int>{1, 1} << true << 0 << 0 << true;
    QTest::newRow("a missing device after an open one")
        << QList<int>{1, 2} << true << 0 << CommError::kDeviceNotFound << false;
    QTest::newRow("a number out of range: the earlier number opens")
        << QList<int>{1, 0} << true << CommError::kInvalidPortNumber << 0 << true;
}

// The choice's outcome comes back at once, and the sender writes to the port chosen last.
void TestTimeSignalEngine::portChoice()
{
    QFETCH(QList<int>, choices);
    QFETCH(bool, wasOpen);
    QFETCH(int, setNumberFailure);
    QFETCH(int, openFailure);
    QFETCH(bool, openAfter);
    PtyPair com1;
    QTemporaryDir dev;
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59)));
    TimeSignalEngine engine({clock, [&](const Port &port) {
                                 const int n = port.comNumber();
                                 return n == 1
                                            ? com1.path()
                                            : dev.filePath(QStringLiteral("ttyUSB%1").arg(n - 1));
                             }});
    QList<int> chosen;
    connect(&engine, &TimeSignalEngine::portChosen, this,
            [&chosen](const Port &port) { chosen << port.comNumber(); });
    PortChoice choice;
    for (const int n : choices)
        choice = engine.choosePort(Port::com(n));
    QCOMPARE(choice.wasOpen, wasOpen);
    QVERIFY(!choice.close);
    QCOMPARE(choice.setPort ? choice.setPort->number : 0, setNumberFailure);
    QCOMPARE(choice.open ? choice.open->number : 0, openFailure);
    QCOMPARE(engine.portIsOpen(), openAfter);
    QCOMPARE(chosen, choices);

    engine.setSchedule({RateSecond, -1, -1});
    QVERIFY(tickAndWait(engine));
    const QByteArray line = lineAt(clock.now());
    QCOMPARE(com1.read(500, openAfter ? line.size() : -1), openAfter ? line : QByteArray());
}

// A sender stuck in its tick holds nobody up: every call the window and the service make
// returns, and the sender catches up with them in order once it moves again.
void TestTimeSignalEngine::nothingWaitsForAStuckSender()
{
    PtyPair com1;
    PtyPair com3;
    HeldClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59)));
    TimeSignalEngine engine({clock, [&](const Port &port) {
                                 const int n = port.comNumber();
                                 return n == 1 ? com1.path() : n == 3 ? com3.path() : QString();
                             }});
    engine.setSchedule({RateSecond, -1, -1});
    QVERIFY(!engine.choosePort(Port::com(1)).open);
    QList<QByteArray> written;
    connect(&engine, &TimeSignalEngine::frameWritten, this,
            [&written](const QByteArray &line) { written << line; });

    clock.hold();
    engine.tick();
    QVERIFY(clock.waitUntilInside());
    QElapsedTimer calls;
    calls.start();
    QVERIFY(!engine.choosePort(Port::com(3)).open);
    QVERIFY(engine.portIsOpen());
    engine.setSchedule({RateMinute, -1, -1});
    engine.updateNow();
    engine.stop();
    engine.start();
    const qint64 spent = calls.elapsed();
    QCoreApplication::processEvents();
    QVERIFY(written.isEmpty());
    clock.letGo();
    // The held tick ends, then UPDATE NOW sends the held frame on the port chosen meanwhile.
    QTRY_COMPARE(written.size(), 1);
    QCOMPARE(com3.read(1000, 8), lineAt(clock.now()));
    QVERIFY2(spent < 5000, qPrintable(QString::number(spent))); // a hang, not a speed goal
}

// The frame of a tick that was under way when its port closed goes to the old line, but is not
// reported: it must not light the lamp notice for the port chosen since.
void TestTimeSignalEngine::frameToAPortSinceClosedIsNotReported()
{
    PtyPair com1;
    PtyPair com3;
    HeldClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59)));
    TimeSignalEngine engine({clock, [&](const Port &port) {
                                 const int n = port.comNumber();
                                 return n == 1 ? com1.path() : n == 3 ? com3.path() : QString();
                             }});
    engine.setSchedule({RateSecond, -1, -1});
    QVERIFY(!engine.choosePort(Port::com(1)).open);
    QList<QByteArray> written;
    connect(&engine, &TimeSignalEngine::frameWritten, this,
            [&written](const QByteArray &line) { written << line; });

    clock.hold();
    engine.tick();
    QVERIFY(clock.waitUntilInside());
    QVERIFY(!engine.choosePort(Port::com(3)).open);
    const quint64 ticks = engine.ticksRun();
    clock.letGo();
    // The held tick writes to COM1's line, which the sender lets go of next; the tick after
    // it, in the same second, sends nothing.
    QTRY_COMPARE(engine.ticksRun(), ticks + 1);
    QVERIFY(tickAndWait(engine));
    QCoreApplication::processEvents();
    QVERIFY(written.isEmpty());
    QCOMPARE(com3.read(100), QByteArray());

    engine.updateNow();
    QTRY_COMPARE(written.size(), 1);
    QCOMPARE(com3.read(1000, 8), lineAt(clock.now()));
}

// Within a tick: the scheduled send, the forced one, then the new second for the display.
void TestTimeSignalEngine::sendsThenTellsInTheTicksOrder()
{
    PtyPair pty;
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59, 500)));
    TimeSignalEngine engine({clock, [&pty](const Port &) { return pty.path(); }, QLocale::c()});
    QStringList events;
    connect(&engine, &TimeSignalEngine::frameWritten, this,
            [&](const QByteArray &line) { events << QStringLiteral("wrote ") + line.toHex(); });
    connect(&engine, &TimeSignalEngine::ticked, this,
            [&](const QString &text) { events << QStringLiteral("showed ") + text; });
    QVERIFY(!engine.choosePort(Port::com(1)).open);
    engine.setSchedule({RateMinute, -1, -1});

    engine.updateNow();           // no frame yet: the terminator alone
    QVERIFY(tickAndWait(engine)); // 10:41:59: the forced send only
    clock.set(QDateTime(QDate(2024, 5, 6), QTime(10, 42, 0, 2)));
    engine.updateNow();
    QVERIFY(tickAndWait(engine)); // 10:42:00: scheduled, then forced
    QVERIFY(tickAndWait(engine)); // the same second: UPDATE NOW was answered

    const auto textOf = [](const QTime &t) {
        return shownDate(QDateTime(QDate(2024, 5, 6), t), QLocale::c());
    };
    const QByteArray at59 = lineAt(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59)));
    const QByteArray at00 = lineAt(QDateTime(QDate(2024, 5, 6), QTime(10, 42, 0)));
    QTRY_COMPARE(events.size(), 7);
    QCOMPARE(events,
             (QStringList{QStringLiteral("wrote ff"), QStringLiteral("wrote ") + at59.toHex(),
                          QStringLiteral("showed ") + textOf(QTime(10, 41, 59)),
                          QStringLiteral("wrote ") + at59.toHex(),
                          QStringLiteral("wrote ") + at00.toHex(),
                          QStringLiteral("wrote ") + at00.toHex(),
                          QStringLiteral("showed ") + textOf(QTime(10, 42, 0))}));
    QCOMPARE(pty.read(500, 41).toHex(' '),
             (QByteArray("\xFF") + at59 + at59 + at00 + at00).toHex(' '));
}

// The far end goes away while open: the write that finds it gone is reported once, the port
// manager lets the port go and awaits it, and no frame is counted as written.
void TestTimeSignalEngine::goneDeviceIsReportedOnceAndAwaited()
{
    PtyPair pty;
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59)));
    TimeSignalEngine engine({clock, [&pty](const Port &) { return pty.path(); }});
    QList<int> notTaken;
    connect(&engine, &TimeSignalEngine::frameNotTaken, this,
            [&notTaken](const Failure &failure) { notTaken << failure.number; });
    QList<PortEvent::Kind> events;
    connect(&engine, &TimeSignalEngine::portEvent, this,
            [&events](const PortEvent &event) { events << event.kind; });
    int written = 0;
    connect(&engine, &TimeSignalEngine::frameWritten, this, [&written] { ++written; });
    QVERIFY(!engine.choosePort(Port::com(1)).open);
    pty.closeMaster();
    engine.setSchedule({RateSecond, -1, -1});
    engine.updateNow();
    QVERIFY(tickAndWait(engine)); // the scheduled send and the forced one find no line now
    QTRY_VERIFY(events.contains(PortEvent::Kind::Gone));
    QCOMPARE(notTaken, QList<int>{CommError::kDeviceGone});
    QVERIFY(!engine.portIsOpen());
    QCOMPARE(written, 0);
}

void TestTimeSignalEngine::scheduleKeepsEveryChoice_data()
{
    QTest::addColumn<ScheduleSelection>("selection");
    QTest::addColumn<QTime>("at");
    QTest::addColumn<bool>("sends");
    QTest::newRow("nothing chosen") << ScheduleSelection{} << QTime(10, 0) << false;
    QTest::newRow("Day at 23:59") << ScheduleSelection{RateDay, 59, 23} << QTime(23, 59) << true;
    QTest::newRow("Day at 23:59, a minute early")
        << ScheduleSelection{RateDay, 59, 23} << QTime(23, 58) << false;
    QTest::newRow("Hour, no hour") << ScheduleSelection{RateHour, 0, -1} << QTime(10, 0) << true;
    QTest::newRow("out of range rate") << ScheduleSelection{4, 0, 0} << QTime(0, 0) << false;
}

// The last schedule set is the one the sender's tick follows, whatever its values.
void TestTimeSignalEngine::scheduleKeepsEveryChoice()
{
    QFETCH(ScheduleSelection, selection);
    QFETCH(QTime, at);
    QFETCH(bool, sends);
    PtyPair com1;
    FakeClock clock(QDateTime(QDate(2024, 5, 6), at));
    TimeSignalEngine engine({clock, [&com1](const Port &) { return com1.path(); }});
    QVERIFY(!engine.choosePort(Port::com(1)).open);
    engine.setSchedule({RateSecond, 1, 2});
    engine.setSchedule(selection);
    QVERIFY(tickAndWait(engine));
    const QByteArray line = lineAt(clock.now());
    QCOMPARE(com1.read(500, sends ? line.size() : -1), sends ? line : QByteArray());
}

namespace {

constexpr qint64 kSecondNs = FakeKernelClock::kSecond;
constexpr qint64 kMsNs = 1'000'000;

// The local time as the fake kernel's wall clock shows it, in one zone.
class KernelWallClock final : public Clock
{
public:
    KernelWallClock(FakeKernelClock &kernel, const QTimeZone &zone) : m_kernel(kernel), m_zone(zone)
    {
    }
    qint64 msecsSinceEpoch() const override
    {
        return m_kernel.now(KernelClock::Base::Realtime) / kMsNs;
    }
    QDateTime localTime(qint64 msecs) const override
    {
        return QDateTime::fromMSecsSinceEpoch(msecs, m_zone);
    }

private:
    FakeKernelClock &m_kernel;
    QTimeZone m_zone;
};

enum class Jump { Resume, Set };

void pump()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace

Q_DECLARE_METATYPE(Jump)

void TestTimeSignalEngine::sleepAndClockSets_data()
{
    QTest::addColumn<ScheduleSelection>("schedule");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<Jump>("jump");
    QTest::addColumn<qint64>("byNs");
    QTest::addColumn<QList<QTime>>("frames"); // sent in the four seconds after the jump
    QTest::addColumn<QTime>("missed");        // said as caught up; invalid when nothing was
    QTest::addColumn<qint64>("atNs");         // how far into its second the jump comes
    QTest::addColumn<qint64>("noticedNs");    // how long until the sender runs after it

    const QTimeZone utc = QTimeZone::utc();
    const auto at = [&utc](int h, int m, int s) {
        return QDateTime(QDate(2024, 5, 6), QTime(h, m, s), utc);
    };
    const qint64 minute = 60 * kSecondNs;
    QTest::newRow("Minute, asleep 5 min over :00: one frame at the next second")
        << ScheduleSelection{RateMinute, -1, -1} << at(10, 4, 10) << Jump::Resume << 5 * minute
        << QList<QTime>{QTime(10, 9, 13)} << QTime(10, 9, 0) << 700 * kMsNs << qint64(0);
    QTest::newRow("Hour at :30, asleep 10 min over it")
        << ScheduleSelection{RateHour, 30, -1} << at(10, 25, 0) << Jump::Resume << 10 * minute
        << QList<QTime>{QTime(10, 35, 3)} << QTime(10, 30, 0) << 700 * kMsNs << qint64(0);
    QTest::newRow("Day at 03:00, asleep all night")
        << ScheduleSelection{RateDay, 0, 3} << at(23, 10, 0).addDays(-1) << Jump::Resume
        << (8 * 60 + 35) * minute << QList<QTime>{QTime(7, 45, 3)} << QTime(3, 0, 0) << 700 * kMsNs
        << qint64(0);
    QTest::newRow("Minute, set forward onto 10:05:00.5: 10:05:01 at its start")
        << ScheduleSelection{RateMinute, -1, -1} << at(10, 4, 57) << Jump::Set << 1 * kSecondNs
        << QList<QTime>{QTime(10, 5, 1)} << QTime(10, 5, 0) << 700 * kMsNs << qint64(0);
    QTest::newRow("Second, asleep: each frame at its own second's start")
        << ScheduleSelection{RateSecond, -1, -1} << at(10, 4, 10) << Jump::Resume << minute
        << QList<QTime>{QTime(10, 5, 13), QTime(10, 5, 14), QTime(10, 5, 15), QTime(10, 5, 16)}
        << QTime() << 700 * kMsNs << qint64(0);
    QTest::newRow("Minute, set back over :00: nothing made up")
        << ScheduleSelection{RateMinute, -1, -1} << at(10, 4, 10) << Jump::Set << -3 * minute
        << QList<QTime>{} << QTime() << 700 * kMsNs << qint64(0);
    const ScheduleSelection dayAt3{RateDay, 0, 3};
    QTest::newRow("Day at 03:00, set back 1 s at 03:00:00.999: 03:00:00 again at its start")
        << dayAt3 << at(2, 59, 58) << Jump::Set << -kSecondNs << QList<QTime>{QTime(3, 0, 0)}
        << QTime() << 999 * kMsNs << qint64(50'000);
    QTest::newRow("the same, the sender held until the clock is in 03:00:00 again: at once")
        << dayAt3 << at(2, 59, 58) << Jump::Set << -kSecondNs << QList<QTime>{QTime(3, 0, 0)}
        << QTime() << 999 * kMsNs << 1500 * qint64(1000);
    QTest::newRow("Second, set forward 0.5 s at .300: every second its frame")
        << ScheduleSelection{RateSecond, -1, -1} << at(10, 4, 10) << Jump::Set << kSecondNs / 2
        << QList<QTime>{QTime(10, 4, 13), QTime(10, 4, 14), QTime(10, 4, 15), QTime(10, 4, 16)}
        << QTime() << 300 * kMsNs << qint64(50'000);
    QTest::newRow("Second, set back 1.5 s at .700: every second from the next its frame")
        << ScheduleSelection{RateSecond, -1, -1} << at(10, 4, 10) << Jump::Set << -3 * kSecondNs / 2
        << QList<QTime>{QTime(10, 4, 12), QTime(10, 4, 13), QTime(10, 4, 14), QTime(10, 4, 15)}
        << QTime() << 700 * kMsNs << qint64(50'000);
}

// The sender on the kernel model: after the computer sleeps or its clock is set, every frame
// leaves at the start of the second it carries, a due send jumped over goes once, and the
// bytes reach a real pseudo-terminal.
void TestTimeSignalEngine::sleepAndClockSets()
{
    QFETCH(ScheduleSelection, schedule);
    QFETCH(QDateTime, start);
    QFETCH(Jump, jump);
    QFETCH(qint64, byNs);
    QFETCH(QList<QTime>, frames);
    QFETCH(QTime, missed);
    QFETCH(qint64, atNs);
    QFETCH(qint64, noticedNs);
    PtyPair pty;
    FakeKernelClock kernel(start.toMSecsSinceEpoch() * kMsNs + 300 * kMsNs);
    KernelWallClock clock(kernel, QTimeZone::utc());
    // The sender alone, on this thread, so that the kernel model moves in step with it.
    CommPort port([&pty](const Port &) { return pty.path(); });
    QVERIFY(!port.open());
    SenderShared shared;
    shared.schedule.store(schedule);
    shared.reportTicks = true;
    FrameSender sender(clock, QLocale::c(), shared, &kernel);
    sender.useLine(port.duplicateDescriptor(), 1);
    QList<std::pair<qint64, QByteArray>> written; // the wall clock at each write, the line
    connect(&sender, &FrameSender::frameWritten, this, [&](const QByteArray &line) {
        written.append({kernel.now(KernelClock::Base::Realtime), line});
    });
    QList<CatchUp> caught;
    connect(&sender, &FrameSender::caughtUp, this, [&caught](const CatchUp &c) { caught << c; });
    QString shown;
    connect(&sender, &FrameSender::ticked, this, [&shown](const QString &text) { shown = text; });
    sender.start();
    pump();
    for (int s = 0; s < 2; ++s) {
        QVERIFY(kernel.runToExpiry());
        pump();
    }
    written.clear();
    pty.read(200);

    kernel.advance(atNs);
    const QDateTime from = clock.now();
    if (jump == Jump::Resume)
        kernel.resume(byNs);
    else
        kernel.setWallClock(kernel.now(KernelClock::Base::Realtime) + byNs);
    kernel.advance(noticedNs);
    const QDateTime landed = clock.now();
    pump();
    QCOMPARE(shown, shownDate(landed, QLocale::c())); // shown at once
    for (int s = 0; s < 4; ++s) {
        QVERIFY(kernel.runToExpiry());
        pump();
    }

    QList<QTime> sent;
    QByteArray lines;
    for (const auto &[when, line] : written) {
        const QDateTime carried = clock.localTime(when / kMsNs);
        QCOMPARE(line, lineAt(carried));
        const qint64 intoSecond = when % kSecondNs;
        QVERIFY2(
            intoSecond <= 2 * kMsNs,
            qPrintable(QStringLiteral("%1 ms into its second").arg(intoSecond / double(kMsNs))));
        sent << carried.time();
        lines += line;
    }
    QCOMPARE(sent, frames);
    QCOMPARE(pty.read(500, lines.size()).toHex(' '), lines.toHex(' '));
    QCOMPARE(caught.size(), missed.isValid() ? 1 : 0);
    if (missed.isValid()) {
        QCOMPARE(caught[0].missed.time(), missed);
        QCOMPARE(caught[0].from.time(), from.time().addMSecs(-from.time().msec()));
        QCOMPARE(caught[0].to.time(), landed.time().addMSecs(-landed.time().msec()));
    }
    sender.stop();
}

// A kernel that will not arm the sender's timer: the frames go on with the portable timer, and
// the log says so once, written on the owner's thread, however often the kernel timer is
// tried again and refused.
void TestTimeSignalEngine::refusedTimerIsSaidOnceOnTheOwnersThread()
{
    // Just before a second the model never reaches: the portable timer fires every
    // millisecond, so the kernel timer is tried again many times a second.
    FakeKernelClock kernel(1'714'989'600 * kSecondNs - 500'000);
    kernel.refuseArm = true;
    FakeClock clock;
    TimeSignalEngine engine({clock, [](const Port &) { return QString(); }, QLocale::c(), &kernel});
    QStringList lines;
    QList<QThread *> writtenOn;
    const EventLog log(QStringLiteral("test"), [&](const QString &line) {
        lines << line;
        writtenOn << QThread::currentThread();
    });
    LinkMonitor monitor(&engine, {clock, log, [] { return ClockSync::Synchronised; }});
    engine.start();
    QTRY_VERIFY(engine.ticksRun() > 5 * TickSource::kRetrySeconds);
    QCoreApplication::processEvents();
    const QString refused = QStringLiteral("test: ") +
                            tickTimerText(false, QString::fromLocal8Bit(std::strerror(EINVAL)));
    QCOMPARE(lines, QStringList{refused});
    QCOMPARE(writtenOn, QList<QThread *>{QThread::currentThread()});
    engine.stop();
}

QTEST_GUILESS_MAIN(TestTimeSignalEngine)
#include "test_time_signal_engine.moc"
