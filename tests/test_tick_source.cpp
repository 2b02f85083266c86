#include "fake_kernel_clock.h"
#include "timesignal/tick_source.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <ctime>

namespace {

constexpr qint64 kSecond = FakeKernelClock::kSecond;
constexpr qint64 kMs = 1'000'000;

// 2024-05-06 10:00:00 UTC.
constexpr qint64 kStart = 1'714'989'600 * kSecond;

enum class SetMoment { WhileWaiting, BeforeArming, BeforeItsTick, WhileTicking };
enum class Refusal { Arming, Creating };

// Lets the event loop see what the fake kernel made readable.
void pump()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace

Q_DECLARE_METATYPE(SetMoment)
Q_DECLARE_METATYPE(Refusal)

class TestTickSource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstTickAtOnceThenEachNewSecond();
    void stoppedSourceIsSilent();
    void oneWakeUpAtEachSecond();
    void clockSetIsFollowed_data();
    void clockSetIsFollowed();
    void realClockSetEndsTheWait();
    void refusedKernelTimerFallsBackAndComesBack_data();
    void refusedKernelTimerFallsBackAndComesBack();
};

void TestTickSource::firstTickAtOnceThenEachNewSecond()
{
    TickSource source;
    QList<qint64> seconds;
    connect(&source, &TickSource::tick, this,
            [&seconds] { seconds << QDateTime::currentSecsSinceEpoch(); });
    QSignalSpy fellBack(&source, &TickSource::kernelTimerChanged);
    source.start();
    QVERIFY(seconds.isEmpty()); // it comes from the event loop, not from start()
    QTRY_COMPARE_WITH_TIMEOUT(seconds.size(), 3, 3000);
    // The ticks after the first come one to each new second.
    QVERIFY(seconds[2] > seconds[1]);
    QCOMPARE(fellBack.count(), 0); // the kernel's timer drove them
}

void TestTickSource::refusedKernelTimerFallsBackAndComesBack_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("error");
    QTest::newRow("arming refused") << Refusal::Arming << EINVAL;
    QTest::newRow("no timer given") << Refusal::Creating << EMFILE;
}

// A kernel timer the kernel would not arm never fires: the ticks go on with the portable
// timer rather than stop after the first, that is said once, and the kernel timer is tried
// again until it is back.
void TestTickSource::refusedKernelTimerFallsBackAndComesBack()
{
    QFETCH(Refusal, refusal);
    QFETCH(int, error);
    // Half a millisecond before a second that never comes: the portable timer, aimed at the
    // model's second, fires every millisecond.
    FakeKernelClock kernel(kStart - 500'000);
    bool &refuse = refusal == Refusal::Arming ? kernel.refuseArm : kernel.refuseCreate;
    refuse = true;
    TickSource source(kernel);
    QSignalSpy said(&source, &TickSource::kernelTimerChanged);
    int ticks = 0;
    connect(&source, &TickSource::tick, this, [&ticks] { ++ticks; });
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3 * TickSource::kRetrySeconds, 10000);
    QCOMPARE(said.count(), 1); // tried again, refused again, said once
    QCOMPARE(said[0], (QVariantList{false, error}));

    refuse = false;
    QTRY_COMPARE_WITH_TIMEOUT(said.count(), 2, 10000);
    QCOMPARE(said[1], (QVariantList{true, 0}));
    ticks = 0;
    QVERIFY(kernel.runToExpiry());
    pump();
    QCOMPARE(ticks, 1);
}

void TestTickSource::stoppedSourceIsSilent()
{
    TickSource source;
    QSignalSpy ticks(&source, &TickSource::tick);
    source.start();
    source.stop();
    QTest::qWait(1300);
    QCOMPARE(ticks.count(), 0);
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 2500);
}

// The thread sleeps once a second: the timer wakes it at the second itself, and the tick
// comes then, with nothing more until the next second.
void TestTickSource::oneWakeUpAtEachSecond()
{
    FakeKernelClock kernel(kStart + 300 * kMs);
    TickSource source(kernel);
    QList<qint64> ticks;
    connect(&source, &TickSource::tick, this,
            [&] { ticks << kernel.now(KernelClock::Base::Realtime); });
    source.start();
    pump();
    QCOMPARE(ticks, QList<qint64>{kStart + 300 * kMs});
    for (int s = 1; s <= 3; ++s) {
        ticks.clear();
        const int readsBefore = kernel.reads;
        QVERIFY(kernel.armed());
        QCOMPARE(kernel.target(), kStart + s * kSecond);
        QVERIFY(kernel.runToExpiry());
        pump();
        QCOMPARE(ticks, QList<qint64>{kStart + s * kSecond + 50'000});
        QCOMPARE(kernel.reads - readsBefore, 1);
    }
}

void TestTickSource::clockSetIsFollowed_data()
{
    QTest::addColumn<SetMoment>("moment");
    QTest::addColumn<qint64>("stepNs");
    const QList<std::pair<const char *, SetMoment>> moments{
        {"while the timer waits", SetMoment::WhileWaiting},
        {"between reading the clock and arming", SetMoment::BeforeArming},
        {"between the wake-up and its tick", SetMoment::BeforeItsTick},
        {"while the tick runs", SetMoment::WhileTicking}};
    const QList<std::pair<const char *, qint64>> steps{{"back an hour", -3600 * kSecond},
                                                       {"back 2 s", -2 * kSecond},
                                                       {"forward 1.5 s", 1500 * kMs},
                                                       {"forward an hour", 3600 * kSecond}};
    for (const auto &[momentName, moment] : moments)
        for (const auto &[stepName, step] : steps)
            QTest::addRow("%s, %s", momentName, stepName) << moment << step;
}

// Wherever in the second the wall clock is set, the next tick follows within 10 ms, and the
// ticks after it fall on the whole seconds of the new time line. A set after the timer fired
// and before it is armed again makes the kernel refuse that arming with ECANCELED.
void TestTickSource::clockSetIsFollowed()
{
    QFETCH(SetMoment, moment);
    QFETCH(qint64, stepNs);
    FakeKernelClock kernel(kStart + 300 * kMs);
    TickSource source(kernel);
    QList<qint64> ticks;
    QList<qint64> steps;
    connect(&source, &TickSource::clockSet, this, [&steps](qint64 step) { steps << step; });
    QSignalSpy fellBack(&source, &TickSource::kernelTimerChanged);
    bool setOnTick = false;
    qint64 setAt = -1; // the wall clock just after the set
    qsizetype ticksBeforeSet = 0;
    auto setClock = [&] {
        kernel.setWallClock(kernel.now(KernelClock::Base::Realtime) + stepNs);
        setAt = kernel.now(KernelClock::Base::Realtime);
        ticksBeforeSet = ticks.size();
    };
    connect(&source, &TickSource::tick, this, [&] {
        ticks << kernel.now(KernelClock::Base::Realtime);
        if (std::exchange(setOnTick, false)) {
            kernel.advance(200'000); // the frame is being written
            setClock();
        }
    });
    source.start();
    pump();
    QVERIFY(kernel.runToExpiry());
    pump();
    QCOMPARE(ticks.size(), 2);

    switch (moment) {
    case SetMoment::WhileWaiting:
        kernel.advance(400 * kMs);
        setClock();
        break;
    case SetMoment::BeforeArming:
        kernel.beforeArm = setClock;
        QVERIFY(kernel.runToExpiry());
        break;
    case SetMoment::BeforeItsTick:
        QVERIFY(kernel.runToExpiry());
        setClock();
        break;
    case SetMoment::WhileTicking:
        setOnTick = true;
        QVERIFY(kernel.runToExpiry());
        break;
    }
    pump();
    QVERIFY(setAt >= 0);
    // A set is no refusal: the kernel timer stays; the set is told, by how much it moved.
    QCOMPARE(fellBack.count(), 0);
    QCOMPARE(kernel.timersCreated, 1);
    QCOMPARE(steps, QList<qint64>{stepNs});
    QVERIFY2(ticks.size() > ticksBeforeSet, "no tick after the set");
    const qint64 followedAfter = ticks[ticksBeforeSet] - setAt;
    QVERIFY2(followedAfter >= 0 && followedAfter <= 10 * kMs,
             qPrintable(QStringLiteral("followed after %1 ms").arg(followedAfter / 1e6)));

    // Then on, each tick at the start of its second.
    for (int s = 0; s < 3; ++s) {
        const qsizetype before = ticks.size();
        QVERIFY(kernel.runToExpiry());
        pump();
        QCOMPARE(ticks.size(), before + 1);
        const qint64 intoSecond = ticks.last() - (ticks.last() / kSecond) * kSecond;
        QVERIFY2(intoSecond < kMs, qPrintable(QString::number(intoSecond)));
    }
}

// The real kernel: setting the wall clock (to itself) ends the timer's wait at once, well before
// the second is over. Only when asked for: even a set to itself clears the kernel's
// synchronisation state and shows as a step to an NTP daemon.
void TestTickSource::realClockSetEndsTheWait()
{
    if (qEnvironmentVariable("RUDUZUDE_TEST_SET_CLOCK") != QLatin1String("1"))
        QSKIP("sets the machine's real clock; run with RUDUZUDE_TEST_SET_CLOCK=1 to include it");
    TickSource source;
    QList<qint64> ticks;
    connect(&source, &TickSource::tick, this,
            [&ticks] { ticks << QDateTime::currentMSecsSinceEpoch(); });
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 2500);
    // Early in a second, so the set's tick cannot be taken for the second's own.
    while (QDateTime::currentMSecsSinceEpoch() % 1000 > 300)
        QTest::qWait(20);
    ticks.clear();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (clock_settime(CLOCK_REALTIME, &now) != 0)
        QSKIP(qPrintable(QStringLiteral("the wall clock cannot be set here: %1")
                             .arg(QString::fromLocal8Bit(strerror(errno)))));
    const qint64 setSecond = qint64(now.tv_sec);
    QTRY_VERIFY_WITH_TIMEOUT(!ticks.isEmpty(), 2000);
    QCOMPARE(ticks.first() / 1000, setSecond);
}

QTEST_GUILESS_MAIN(TestTickSource)
#include "test_tick_source.moc"
