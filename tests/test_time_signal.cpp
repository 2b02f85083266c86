#include "core/general_date.h"
#include "core/schedule.h"
#include "core/time_signal.h"
#include "fake_clock.h"

#include <QTest>
#include <QTimeZone>

class TestTimeSignal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scheduleDecision_data();
    void scheduleDecision();
    void tickActsOnlyOnANewSecond();
    void clockSteps_data();
    void clockSteps();
    void daylightSaving_data();
    void daylightSaving();
    void forcedUpdate();
    void centuryAndLeapDay_data();
    void centuryAndLeapDay();
    void lineOfOneSend();
    void preparedAheadOfTheSecond_data();
    void preparedAheadOfTheSecond();
};

void TestTimeSignal::scheduleDecision_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("minuteIndex");
    QTest::addColumn<int>("hourIndex");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("due");

    QTest::newRow("Second: any second") << 0 << -1 << -1 << QTime(10, 41, 37) << true;
    QTest::newRow("Minute: second 0") << 1 << -1 << -1 << QTime(10, 42, 0) << true;
    QTest::newRow("Minute: second 1") << 1 << -1 << -1 << QTime(10, 42, 1) << false;
    QTest::newRow("Hour: chosen minute") << 2 << 42 << -1 << QTime(3, 42, 0) << true;
    QTest::newRow("Hour: other minute") << 2 << 41 << -1 << QTime(3, 42, 0) << false;
    QTest::newRow("Hour: chosen minute, second 1") << 2 << 42 << -1 << QTime(3, 42, 1) << false;
    QTest::newRow("Hour: no minute chosen") << 2 << -1 << 3 << QTime(3, 0, 0) << false;
    QTest::newRow("Day: chosen time") << 3 << 30 << 2 << QTime(2, 30, 0) << true;
    QTest::newRow("Day: other hour") << 3 << 30 << 2 << QTime(14, 30, 0) << false;
    QTest::newRow("Day: no hour chosen") << 3 << 0 << -1 << QTime(0, 0, 0) << false;
    QTest::newRow("no rate") << -1 << 0 << 0 << QTime(0, 0, 0) << false;
    QTest::newRow("rate out of range") << 4 << 0 << 0 << QTime(0, 0, 0) << false;
}

void TestTimeSignal::scheduleDecision()
{
    QFETCH(int, rate);
    QFETCH(int, minuteIndex);
    QFETCH(int, hourIndex);
    QFETCH(QTime, time);
    QFETCH(bool, due);
    const TimeValues values{24, 5, 6, time.hour(), time.minute(), time.second()};
    QCOMPARE(scheduledSendDue({rate, minuteIndex, hourIndex}, values), due);
}

void TestTimeSignal::tickActsOnlyOnANewSecond()
{
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59, 10)));
    TimeSignal signal(clock);
    QCOMPARE(signal.TimeString(), QByteArray());
    QVERIFY(signal.tick({0, -1, -1}).changed);
    const QString first = signal.TimeNow();
    clock.advance(500);
    const TickDecision same = signal.tick({0, -1, -1});
    QVERIFY(!same.changed && !same.scheduledSend);
    QCOMPARE(signal.TimeNow(), first);
    clock.advance(500);
    QVERIFY(signal.tick({0, -1, -1}).scheduledSend);
    QCOMPARE(signal.TimeString().at(5), char(0));
}

void TestTimeSignal::clockSteps_data()
{
    QTest::addColumn<qint64>("stepSeconds");
    QTest::newRow("back one second") << qint64(-1);
    QTest::newRow("back one hour") << qint64(-3600);
    QTest::newRow("forward one hour") << qint64(3600);
    QTest::newRow("forward a day") << qint64(86400);
}

// The schedule follows the clock as it now reads, wherever it was set to.
void TestTimeSignal::clockSteps()
{
    QFETCH(qint64, stepSeconds);
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 42, 0)));
    TimeSignal signal(clock);
    const ScheduleSelection minuteRate{RateMinute, -1, -1};
    QVERIFY(signal.tick(minuteRate).scheduledSend);
    clock.set(clock.now().addSecs(stepSeconds));
    const TickDecision after = signal.tick(minuteRate);
    QVERIFY(after.changed);
    QCOMPARE(after.scheduledSend, clock.now().time().second() == 0);
    QCOMPARE(BuildTimeFrame(clock.now()).bytes, signal.TimeString());
}

void TestTimeSignal::daylightSaving_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("fromUtc");
    QTest::addColumn<QTime>("dayTime");
    QTest::addColumn<int>("sends");

    const QTimeZone utc = QTimeZone::utc();
    QTest::newRow("Berlin, autumn: repeated 02:30 sends twice")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 10, 26), QTime(23, 0), utc)
        << QTime(2, 30) << 2;
    QTest::newRow("Berlin, spring: skipped 02:30 never sends")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 3, 30), QTime(23, 0), utc)
        << QTime(2, 30) << 0;
    QTest::newRow("Berlin, spring: 03:30 sends once")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 3, 30), QTime(23, 0), utc)
        << QTime(3, 30) << 1;
    QTest::newRow("New York, autumn: repeated 01:15 sends twice")
        << QByteArray("America/New_York") << QDateTime(QDate(2024, 11, 3), QTime(4, 0), utc)
        << QTime(1, 15) << 2;
    QTest::newRow("New York, spring: skipped 02:15 never sends")
        << QByteArray("America/New_York") << QDateTime(QDate(2024, 3, 10), QTime(5, 0), utc)
        << QTime(2, 15) << 0;
}

void TestTimeSignal::daylightSaving()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, fromUtc);
    QFETCH(QTime, dayTime);
    QFETCH(int, sends);
    const QTimeZone local(zone);
    QVERIFY(local.isValid());
    FakeClock clock;
    TimeSignal signal(clock, QLocale::c());
    const ScheduleSelection day{RateDay, dayTime.minute(), dayTime.hour()};
    int sent = 0;
    // Four hours of ticks, one for each second, across the change.
    for (qint64 s = 0; s < 4 * 3600; ++s) {
        clock.set(fromUtc.addSecs(s).toTimeZone(local));
        const TickDecision decision = signal.tick(day);
        QVERIFY(decision.changed);
        sent += decision.scheduledSend;
    }
    QCOMPARE(sent, sends);
}

void TestTimeSignal::centuryAndLeapDay_data()
{
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QByteArray>("frameAfter");
    QTest::newRow("2099 to 2100: year 0") << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59))
                                          << QByteArray::fromHex("00010100000000");
    QTest::newRow("into 29 February 2024") << QDateTime(QDate(2024, 2, 28), QTime(23, 59, 59))
                                           << QByteArray::fromHex("18021d00000007");
    QTest::newRow("out of 29 February 2024") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))
                                             << QByteArray::fromHex("1803010000001a");
}

void TestTimeSignal::centuryAndLeapDay()
{
    QFETCH(QDateTime, before);
    QFETCH(QByteArray, frameAfter);
    FakeClock clock(before);
    TimeSignal signal(clock);
    const ScheduleSelection minuteRate{RateMinute, -1, -1};
    QVERIFY(!signal.tick(minuteRate).scheduledSend);
    clock.advance(1000);
    QVERIFY(signal.tick(minuteRate).scheduledSend);
    QCOMPARE(signal.TimeString().toHex(' '), frameAfter.toHex(' '));
}

void TestTimeSignal::forcedUpdate()
{
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0)));
    TimeSignal signal(clock);
    signal.requestUpdate();
    signal.requestUpdate();
    QVERIFY(signal.UpdateFlag());
    const TickDecision decision = signal.tick({RateSecond, -1, -1});
    QVERIFY(decision.scheduledSend && decision.forcedSend);
    QVERIFY(!signal.UpdateFlag());
    clock.advance(1000);
    QVERIFY(!signal.tick({RateSecond, -1, -1}).forcedSend);
}

void TestTimeSignal::lineOfOneSend()
{
    FakeClock clock(QDateTime(QDate(2003, 11, 28), QTime(17, 42, 9)));
    TimeSignal signal(clock);
    // Before the first new second there is no frame: the terminator goes alone.
    QCOMPARE(signal.line().toHex(), QByteArray("ff"));
    signal.tick({});
    QCOMPARE(signal.line().toHex(' '), QByteArray("03 0b 1c 11 2a 09 26 ff"));
}

void TestTimeSignal::preparedAheadOfTheSecond_data()
{
    QTest::addColumn<QTime>("prepareAt");
    QTest::addColumn<QTime>("tickAt");
    QTest::addColumn<int>("rateAtTick");
    QTest::addColumn<int>("minuteAtTick");
    QTest::addColumn<QTime>("frameOf");
    QTest::addColumn<bool>("due");
    QTest::addColumn<bool>("builtAtTick");

    // Prepared with the rate "Hour" at minute 42, normally just before 10:42:00.
    const QTime early(10, 41, 59, 999);
    QTest::newRow("on time: the prepared frame goes")
        << early << QTime(10, 42, 0, 0) << 2 << 42 << QTime(10, 42, 0) << true << false;
    QTest::newRow("picker changed since: the schedule as it stands now")
        << early << QTime(10, 42, 0, 0) << 2 << 41 << QTime(10, 42, 0) << false << false;
    QTest::newRow("rate changed since")
        << early << QTime(10, 42, 0, 0) << 0 << -1 << QTime(10, 42, 0) << true << false;
    QTest::newRow("early wake-up came late: still ready for the second begun")
        << QTime(10, 42, 0, 4) << QTime(10, 42, 0, 5) << 2 << 42 << QTime(10, 42, 0) << true
        << false;
    QTest::newRow("woke late: the second it leaves in")
        << early << QTime(10, 42, 1, 3) << 2 << 42 << QTime(10, 42, 1) << false << true;
    QTest::newRow("clock set back an hour")
        << early << QTime(9, 42, 0, 0) << 2 << 42 << QTime(9, 42, 0) << true << true;
    QTest::newRow("clock set forward half an hour")
        << early << QTime(11, 12, 0, 400) << 2 << 12 << QTime(11, 12, 0) << true << true;
}

// The slow part of a second (its text and frame) is built ahead; the tick still sends the
// second the clock shows when it runs.
void TestTimeSignal::preparedAheadOfTheSecond()
{
    QFETCH(QTime, prepareAt);
    QFETCH(QTime, tickAt);
    QFETCH(int, rateAtTick);
    QFETCH(int, minuteAtTick);
    QFETCH(QTime, frameOf);
    QFETCH(bool, due);
    QFETCH(bool, builtAtTick);
    const QDate day(2024, 5, 6);
    FakeClock clock(QDateTime(day, QTime(10, 41, 59, 200)));
    TimeSignal signal(clock, QLocale::c());
    signal.tick({RateHour, 42, -1});
    clock.set(QDateTime(day, prepareAt));
    signal.prepare({RateHour, 42, -1});
    // Nothing is shown or sent for a second before it has come.
    QCOMPARE(signal.TimeString(), BuildTimeFrame(QDateTime(day, QTime(10, 41, 59))).bytes);

    clock.set(QDateTime(day, tickAt));
    const int conversionsBefore = clock.conversions();
    const TickDecision decision = signal.tick({rateAtTick, minuteAtTick, -1});
    QVERIFY(decision.changed);
    QCOMPARE(decision.scheduledSend, due);
    QCOMPARE(signal.TimeString().toHex(' '),
             BuildTimeFrame(QDateTime(day, frameOf)).bytes.toHex(' '));
    QCOMPARE(signal.TimeNow(), generalDateText(QDateTime(day, frameOf), QLocale::c()));
    QCOMPARE(clock.conversions() > conversionsBefore, builtAtTick);
}

QTEST_GUILESS_MAIN(TestTimeSignal)
#include "test_time_signal.moc"
