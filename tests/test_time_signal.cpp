/*
 * Drives a TimeSignal from a settable clock and checks, tick by tick, which seconds are sent and
 * what the frame and text then hold. A case sets the clock, may call prepare to build a second
 * ahead, then calls tick with the current schedule and reads its decision. The frame and text
 * follow the last tick, not the last prepare. State carries over between ticks, so a jump is
 * judged against the second ticked before it, and clockSet can announce a step before the next
 * tick. A send belongs to the start of a second; a tick well inside one leaves it to the next.
 */
#include "fake_clock.h"
#include "shown_date.h"
#include "timesignal/schedule.h"
#include "timesignal/time_signal.h"

#include <QFile>
#include <QTest>
#include <QTimeZone>

#include <ctime>

Q_DECLARE_METATYPE(ScheduleSelection)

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
    void jumps_data();
    void jumps();
    void clockBefore2000_data();
    void clockBefore2000();
    void leapSecondSentOnce_data();
    void leapSecondSentOnce();
    void setsDecidedBySecond_data();
    void setsDecidedBySecond();
};

void TestTimeSignal::scheduleDecision_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("minuteIndex");
    QTest::addColumn<int>("hourIndex");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("due");

    // Rates 0 to 3 are Second, Minute, Hour and Day, and an index of -1 means nothing chosen. The
    // indexes are the minute and hour themselves, so 42 matches 03:42 without conversion.
    QTest::newRow("Second: any second") << 0 << -1 << -1 << QTime(10, 41, 37) << true;
    QTest::newRow("Minute: second 0") << 1 << -1 << -1 << QTime(10, 42, 0) << true;
    QTest::newRow("Minute: second 1") << 1 << -1 << -1 << QTime(10, 42, 1) << false;
    QTest::newRow("Hour: chosen minute") << 2 << 42 << -1 << QTime(3, 42, 0) << true;
    QTest::newRow("Hour: other minute") << 2 << 41 << -1 << QTime(3, 42, 0) << false;
    QTest::newRow("Hour: chosen minute, second 1") << 2 << 42 << -1 << QTime(3, 42, 1) << false;
    // The hour matches, but the Hour rate goes by the minute alone; -1 equals no minute, so the
    // incomplete choice does not send.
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
    // Starts 1 ms into 10:41:59, so the first 500 ms stay in that second, at .501, and the next
    // 500 reach 10:42:00.001.
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 41, 59, 1)));
    TimeSignal signal(clock);
    QCOMPARE(signal.frame(), QByteArray());
    QVERIFY(signal.tick({0, -1, -1}).changed);
    const QString first = signal.dateText();
    clock.advance(500);
    const TickDecision same = signal.tick({0, -1, -1});
    QVERIFY(!same.changed && !same.scheduledSend);
    QCOMPARE(signal.dateText(), first);
    clock.advance(500);
    QVERIFY(signal.tick({0, -1, -1}).scheduledSend);
    QCOMPARE(signal.frame().at(5), char(0));
}

void TestTimeSignal::clockSteps_data()
{
    QTest::addColumn<qint64>("stepSeconds");
    // From 10:42:00 this lands on 10:41:59, where the Minute rate is not due; the other three
    // steps land on a second 0 and send again.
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
    QCOMPARE(BuildTimeFrame(clock.now()).bytes, signal.frame());
}

void TestTimeSignal::daylightSaving_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("fromUtc");
    QTest::addColumn<QTime>("dayTime");
    QTest::addColumn<int>("sends");

    const QTimeZone utc = QTimeZone::utc();
    // The window opens at 01:00 summer time. At 01:00 UTC the clock goes from 03:00 back to 02:00,
    // so 02:30 is shown at 00:30 UTC and again at 01:30 UTC, and both count.
    QTest::newRow("Berlin, autumn: repeated 02:30 sends twice")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 10, 26), QTime(23, 0), utc)
        << QTime(2, 30) << 2;
    // Here 01:59:59 is followed by 03:00:00, so no tick reads 02:30. The 03:30 of the next row
    // comes once, at 01:30 UTC.
    QTest::newRow("Berlin, spring: skipped 02:30 never sends")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 3, 30), QTime(23, 0), utc)
        << QTime(2, 30) << 0;
    QTest::newRow("Berlin, spring: 03:30 sends once")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 3, 30), QTime(23, 0), utc)
        << QTime(3, 30) << 1;
    // The window opens at midnight summer time: 01:15 comes at 05:15 UTC and, after the change at
    // 06:00 UTC, once more at 06:15.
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
        // Steps in UTC, where the seconds run on evenly, and converts afterwards; stepping local
        // times would have to cope with the gap and the repeated hour.
        clock.set(fromUtc.addSecs(s).toTimeZone(local));
        const TickDecision decision = signal.tick(day);
        // A second of the repeated hour must count as new although the clock has shown the same
        // reading an hour before.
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
    // 23:59:59 is not second 0, so the Minute rate stays quiet; one second later the whole date
    // has rolled over and the frame sent must show it.
    QVERIFY(!signal.tick(minuteRate).scheduledSend);
    clock.advance(1000);
    QVERIFY(signal.tick(minuteRate).scheduledSend);
    QCOMPARE(signal.frame().toHex(' '), frameAfter.toHex(' '));
}

void TestTimeSignal::forcedUpdate()
{
    FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0)));
    TimeSignal signal(clock);
    signal.requestUpdate();
    signal.requestUpdate(); // twice asked, once sent
    // A forced send does not replace the scheduled one: the same tick sets both flags. It also
    // uses up the request, as the tick a second later shows.
    const TickDecision decision = signal.tick({RateSecond, -1, -1});
    QVERIFY(decision.scheduledSend && decision.forcedSend);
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
    // The second whose frame and text must stand after the tick. builtAtTick then says whether the
    // tick had to build them itself because the prepared second was not the one it met.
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
    // At 10:42:00.004 the second has begun but has not been ticked, so prepare builds 10:42:00
    // itself and not 10:42:01.
    QTest::newRow("early wake-up came late: still ready for the second begun")
        << QTime(10, 42, 0, 4) << QTime(10, 42, 0, 5) << 2 << 42 << QTime(10, 42, 0) << true
        << false;
    // 10:42:00 was prepared but the clock already reads 10:42:01.003, so the prepared frame is of
    // no use and a new one is built. The Hour send at minute 42 was jumped over, and 3 ms still
    // counts as a second's start, so it goes at once.
    QTest::newRow("woke a second late: the skipped 10:42:00 send goes with 10:42:01")
        << early << QTime(10, 42, 1, 3) << 2 << 42 << QTime(10, 42, 1) << true << true;
    // 300 ms is no longer the start of the second, so even the Second rate sends nothing; the
    // frame and text still move on to 10:42:01.
    QTest::newRow("woke late in the next second: nothing goes mid-second")
        << early << QTime(10, 42, 1, 300) << 0 << -1 << QTime(10, 42, 1) << false << true;
    QTest::newRow("clock set back an hour")
        << early << QTime(9, 42, 0, 0) << 2 << 42 << QTime(9, 42, 0) << true << true;
    QTest::newRow("clock set forward half an hour, on a second's start")
        << early << QTime(11, 12, 0, 2) << 2 << 12 << QTime(11, 12, 0) << true << true;
    QTest::newRow("clock set forward half an hour, mid-second: the send waits")
        << early << QTime(11, 12, 0, 400) << 2 << 12 << QTime(11, 12, 0) << false << true;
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
    // Makes 10:41:59 the current second. Minute 41 is not the chosen 42, so nothing is sent, and
    // the frame left here is the one prepare must not disturb.
    signal.tick({RateHour, 42, -1});
    clock.set(QDateTime(day, prepareAt));
    signal.prepare({RateHour, 42, -1});
    // Nothing is shown or sent for a second before it has come.
    QCOMPARE(signal.frame(), BuildTimeFrame(QDateTime(day, QTime(10, 41, 59))).bytes);

    clock.set(QDateTime(day, tickAt));
    // A rise in this count during the tick shows that the tick converted the time itself instead
    // of taking what was prepared.
    const int conversionsBefore = clock.conversions();
    const TickDecision decision = signal.tick({rateAtTick, minuteAtTick, -1});
    QVERIFY(decision.changed);
    QCOMPARE(decision.scheduledSend, due);
    QCOMPARE(signal.frame().toHex(' '), BuildTimeFrame(QDateTime(day, frameOf)).bytes.toHex(' '));
    QCOMPARE(signal.dateText(), shownDate(QDateTime(day, frameOf), QLocale::c()));
    QCOMPARE(clock.conversions() > conversionsBefore, builtAtTick);
}

void TestTimeSignal::jumps_data()
{
    QTest::addColumn<ScheduleSelection>("schedule");
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QDateTime>("landing"); // where the clock jumps to, with its milliseconds
    QTest::addColumn<bool>("sendsAtLanding");
    QTest::addColumn<bool>("sendsNextSecond");
    QTest::addColumn<QDateTime>("missed"); // the catch-up said; invalid when none

    const QDate day(2024, 5, 6);
    const auto at = [day](int h, int m, int s, int ms = 0) {
        return QDateTime(day, QTime(h, m, s, ms));
    };
    const ScheduleSelection minute{RateMinute, -1, -1};
    const ScheduleSelection hourAt30{RateHour, 30, -1};
    const ScheduleSelection dayAt3{RateDay, 0, 3};
    // The first two ticks leave the signal at 10:04:13. The jump to 10:09:30.500 passes five due
    // minutes, 10:05 to 10:09; the latest is named as missed, and one frame goes, at 10:09:31.
    QTest::newRow("Minute, +5 min over :00, lands mid-second: one send at the next second")
        << minute << at(10, 4, 12) << at(10, 9, 30, 500) << false << true << at(10, 9, 0);
    QTest::newRow("Minute, +5 min, lands on a second's start: one send at once")
        << minute << at(10, 4, 12) << at(10, 9, 30, 2) << true << false << at(10, 9, 0);
    // The landing second is itself due, but it is entered 500 ms late, so its send counts as
    // missed and goes with 10:05:01.
    QTest::newRow("Minute, lands at 10:05:00.5: its send at 10:05:01")
        << minute << at(10, 4, 12) << at(10, 5, 0, 500) << false << true << at(10, 5, 0);
    // 1 ms in is on time: the send belongs to the second landed on, so no catch-up is reported
    // although the clock jumped.
    QTest::newRow("Minute, lands on time on :00: the ordinary send")
        << minute << at(10, 4, 12) << at(10, 5, 0, 1) << true << false << QDateTime();
    QTest::newRow("Hour at :30, a 10-minute jump over it")
        << hourAt30 << at(10, 25, 0) << at(10, 35, 0, 700) << false << true << at(10, 30, 0);
    QTest::newRow("Hour at :30, a jump short of it: nothing")
        << hourAt30 << at(10, 25, 0) << at(10, 29, 0, 700) << false << false << QDateTime();
    QTest::newRow("Day at 03:00, slept the night")
        << dayAt3 << at(0, 10, 0).addDays(-1).addSecs(23 * 3600) << at(7, 45, 10, 300) << false
        << true << at(3, 0, 0);
    // 03:00 is passed on both 5 and 6 May; the later one is reported, and one frame stands for
    // both.
    QTest::newRow("Day at 03:00, slept two nights: one send, for the latest")
        << dayAt3 << at(23, 10, 0).addDays(-2) << at(7, 45, 10, 300) << false << true
        << at(3, 0, 0);
    QTest::newRow("Second, lands mid-second: nothing until the next second")
        << ScheduleSelection{RateSecond, -1, -1} << at(10, 4, 12) << at(10, 9, 30, 500) << false
        << true << QDateTime();
    // Going from 10:09:31 back to 10:04:12.500 crosses minutes the clock had already passed, so
    // none of them is owed.
    QTest::newRow("Minute, set back over :00: nothing made up")
        << minute << at(10, 9, 30) << at(10, 4, 12, 500) << false << false << QDateTime();
    // This step back enters a due second 500 ms late, so the send is owed like any late one and
    // goes at 10:04:01.
    QTest::newRow("Minute, set back onto :00 mid-second: sent at :01")
        << minute << at(10, 9, 30) << at(10, 4, 0, 500) << false << true << at(10, 4, 0);
    QTest::newRow("Hour with no minute chosen: nothing")
        << ScheduleSelection{RateHour, -1, -1} << at(10, 25, 0) << at(12, 35, 0, 700) << false
        << false << QDateTime();
    const QTimeZone berlin("Europe/Berlin");
    // Only 50 minutes pass between the two readings, from 00:50 to 01:40 UTC. 02:30 does not exist
    // on this day, so it must not be found as missed, while the 03:30 of the next row does exist
    // and is.
    QTest::newRow("Day at 02:30 over Berlin's skipped hour: no such time, nothing")
        << ScheduleSelection{RateDay, 30, 2} << QDateTime(QDate(2024, 3, 31), QTime(1, 50), berlin)
        << QDateTime(QDate(2024, 3, 31), QTime(3, 40, 0, 600), berlin) << false << false
        << QDateTime();
    QTest::newRow("Day at 03:30 over Berlin's skipped hour")
        << ScheduleSelection{RateDay, 30, 3} << QDateTime(QDate(2024, 3, 31), QTime(1, 50), berlin)
        << QDateTime(QDate(2024, 3, 31), QTime(3, 40, 0, 600), berlin) << false << true
        << QDateTime(QDate(2024, 3, 31), QTime(3, 30), berlin);
}

// A jump of the clock over due sends makes one send, at the start of a second, carrying it.
void TestTimeSignal::jumps()
{
    QFETCH(ScheduleSelection, schedule);
    QFETCH(QDateTime, before);
    QFETCH(QDateTime, landing);
    QFETCH(bool, sendsAtLanding);
    QFETCH(bool, sendsNextSecond);
    QFETCH(QDateTime, missed);
    FakeClock clock(before);
    TimeSignal signal(clock, QLocale::c());
    QVERIFY(signal.tick(schedule).changed);
    clock.advance(1000);
    signal.tick(schedule);
    // The last second ticked before the jump, one after the row's own start; a catch-up must name
    // it as the point it reaches back to.
    const QDateTime from = clock.now();

    clock.set(landing);
    const TickDecision atLanding = signal.tick(schedule);
    QVERIFY(atLanding.changed);
    QCOMPARE(atLanding.scheduledSend, sendsAtLanding);
    // The next second's start, just after the boundary.
    clock.advance(1001 - landing.time().msec());
    const TickDecision next = signal.tick(schedule);
    QVERIFY(next.changed);
    QCOMPARE(next.scheduledSend, sendsNextSecond);
    // A catch-up comes with the tick that sends, so it is looked for there; a row that sends on
    // neither tick must have none.
    const std::optional<CatchUp> caught = sendsAtLanding ? atLanding.caughtUp : next.caughtUp;
    QCOMPARE(caught.has_value(), missed.isValid());
    if (caught) {
        QCOMPARE(caught->missed, missed);
        QCOMPARE(caught->from, from);
        // Integer division drops the milliseconds: a landing at 10:09:30.500 is reported as
        // 10:09:30.000.
        QCOMPARE(caught->to.toMSecsSinceEpoch(), landing.toMSecsSinceEpoch() / 1000 * 1000);
    }
    // Never more than once for one jump.
    for (int s = 0; s < 3; ++s) {
        clock.advance(1000);
        const TickDecision after = signal.tick(schedule);
        // For the slower rates these three seconds hold no due time in any row, so a send here
        // would be a second one for the same jump.
        QCOMPARE(after.scheduledSend, schedule.rate == RateSecond);
        QVERIFY(!after.caughtUp);
    }
}

void TestTimeSignal::clockBefore2000_data()
{
    QTest::addColumn<QDateTime>("early");
    QTest::addColumn<QDateTime>("setTo"); // invalid: the clock runs on by itself
    QTest::addColumn<ScheduleSelection>("scheduleWhenRight");
    QTest::addColumn<bool>("sendsWhenRight");
    const QDateTime set(QDate(2026, 12, 15), QTime(10, 7, 3, 400));
    // Noon is nearly two hours after the corrected reading and twelve after midnight, so a send in
    // these rows comes from the clock having become right, not from the daily time.
    const ScheduleSelection daily{RateDay, 0, 12};
    QTest::newRow("1970, a flat battery")
        << QDateTime(QDate(1970, 1, 1), QTime(0, 0, 5)) << set << daily << true;
    QTest::newRow("1969") << QDateTime(QDate(1969, 12, 31), QTime(23, 0, 5)) << set << daily
                          << true;
    QTest::newRow("1999") << QDateTime(QDate(1999, 6, 1), QTime(8, 0, 5)) << set << daily << true;
    // With no set, three steps of a second from 23:59:57 bring the clock to 2000-01-01 00:00:00 by
    // itself.
    QTest::newRow("1999 runs into 2000")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 57)) << QDateTime() << daily << true;
    // Becoming right does not override an incomplete schedule: without a rate, or without a minute
    // for Hour, the extra frame stays away too.
    QTest::newRow("1970 set right, no rate chosen: still nothing")
        << QDateTime(QDate(1970, 1, 1), QTime(0, 0, 5)) << set << ScheduleSelection{} << false;
    QTest::newRow("1970 set right, hourly with no minute: still nothing")
        << QDateTime(QDate(1970, 1, 1), QTime(0, 0, 5)) << set << ScheduleSelection{RateHour, -1, 3}
        << false;
}

// Nothing goes out while the clock shows a year the frame cannot carry; once it is right, a
// frame goes at the start of the next second, whatever the rate.
void TestTimeSignal::clockBefore2000()
{
    QFETCH(QDateTime, early);
    QFETCH(QDateTime, setTo);
    QFETCH(ScheduleSelection, scheduleWhenRight);
    QFETCH(bool, sendsWhenRight);
    FakeClock clock(early);
    TimeSignal signal(clock, QLocale::c());
    const ScheduleSelection everySecond{RateSecond, -1, -1};
    TickDecision first = signal.tick(everySecond);
    // The second counts as changed so that its text is shown, but even the Second rate does not
    // send. tooEarlyBegan marks the tick that enters this state; the next tick, still too early,
    // must not repeat it.
    QVERIFY(first.changed && first.tooEarlyBegan && !first.scheduledSend);
    QVERIFY(signal.tooEarly());
    QCOMPARE(signal.dateText(), shownDate(early, QLocale::c())); // still shown
    // An explicit request is held to the same rule as the schedule: the next tick neither sends
    // nor reports a forced send.
    signal.requestUpdate();
    clock.advance(1000);
    TickDecision second = signal.tick(everySecond);
    QVERIFY(second.changed && !second.tooEarlyBegan && !second.scheduledSend && !second.forcedSend);

    // Daily at a time far off: the first right second sends all the same.
    const ScheduleSelection daily = scheduleWhenRight;
    if (setTo.isValid()) {
        clock.set(setTo);
        const TickDecision landed = signal.tick(daily);
        // The year can be carried now, but the tick comes 400 ms into 10:07:03, so the frame
        // waits. The 601 ms added below lead to 10:07:04.001.
        QVERIFY(landed.changed && landed.tooEarlyEnded && !landed.scheduledSend);
        clock.advance(1001 - setTo.time().msec());
    } else {
        clock.advance(1000);
        QVERIFY(!signal.tick(daily).scheduledSend); // 23:59:59
        clock.advance(1000);
    }
    const TickDecision right = signal.tick(daily);
    QCOMPARE(right.scheduledSend, sendsWhenRight);
    QVERIFY(!signal.tooEarly());
    QCOMPARE(signal.frame(), BuildTimeFrame(clock.now()).bytes);
    QVERIFY(clock.now().date().year() >= 2000);
    clock.advance(1000);
    // The frame for having become right goes once; after it the schedule alone decides.
    QVERIFY(!signal.tick(daily).scheduledSend);
}

namespace {

// The system's own conversion, under whatever zone TZ names.
class SystemZoneClock final : public Clock
{
public:
    qint64 msecsSinceEpoch() const override { return now; }
    QDateTime localTime(qint64 msecs) const override
    {
        return QDateTime::fromMSecsSinceEpoch(msecs);
    }
    qint64 now = 0;
};

// Sets TZ for as long as the object lives and then puts the earlier state back, so that later
// tests keep their local time. TZ belongs to the whole process, so other threads see the change
// too.
class ZoneForThisProcess
{
public:
    explicit ZoneForThisProcess(const QByteArray &zone) : m_before(qgetenv("TZ"))
    {
        m_wasSet = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // The C library keeps the zone it has read; tzset makes it read TZ again.
        tzset();
    }
    ~ZoneForThisProcess()
    {
        // An unset TZ and an empty one mean different things to the C library, so one that was not
        // set is removed rather than restored as empty.
        if (m_wasSet)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_before;
    bool m_wasSet = false;
};

} // namespace

void TestTimeSignal::leapSecondSentOnce_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QStringList>("sent"); // the frames' times, in the order they went
    QTest::newRow("Second: each second once, 00:00:00 at its own second")
        << int(RateSecond)
        << QStringList{"23:59:58", "23:59:59", "00:00:00", "00:00:01", "00:00:02"};
    QTest::newRow("Minute: the real 00:00:00") << int(RateMinute) << QStringList{"00:00:00"};
}

// In a leap-second zone the clock counts 23:59:60; the frame has no second 60, so nothing goes
// then, and 00:00:00 goes at its own second.
void TestTimeSignal::leapSecondSentOnce()
{
    QFETCH(int, rate);
    QFETCH(QStringList, sent);
    // Without these zone files no second 60 can be produced, so the test is skipped rather than
    // failed.
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/right/UTC")))
        QSKIP("no leap-second zones installed (tzdata's right/)");
    const ZoneForThisProcess zone("right/UTC");
    // The leap second at the end of 2016: 23:59:60 is 1483228826 in this zone.
    constexpr qint64 kLeap = 1'483'228'826;
    SystemZoneClock clock;
    TimeSignal signal(clock, QLocale::c());
    QStringList went;
    qint64 sentZeroAt = 0;
    // This zone's count includes the leap seconds, so 23:59:60 has a number of its own and
    // 00:00:00 is kLeap + 1. The run covers 23:59:57 to 00:00:02.
    for (qint64 s = kLeap - 3; s <= kLeap + 3; ++s) {
        clock.now = s * 1000 + 999; // prepared just before the second
        signal.prepare({rate, -1, -1});
        clock.now = s * 1000 + 1;
        const TickDecision decision = signal.tick({rate, -1, -1});
        if (!decision.scheduledSend)
            continue;
        const QString time =
            QDateTime::fromMSecsSinceEpoch(s * 1000).time().toString(QStringLiteral("HH:mm:ss"));
        if (s > kLeap - 3)
            went << time;
        if (time == QLatin1String("00:00:00"))
            sentZeroAt = s;
        QCOMPARE(signal.frame().at(5), char(time.right(2).toInt()));
    }
    QCOMPARE(went, sent);
    // The list alone would not show a single 00:00:00 sent one second early, during 23:59:60.
    QCOMPARE(sentZeroAt, kLeap + 1);
}

void TestTimeSignal::setsDecidedBySecond_data()
{
    QTest::addColumn<qint64>("stepMs");     // the set, told before the tick that follows it
    QTest::addColumn<QTime>("setAt");       // the clock when it is set
    QTest::addColumn<qint64>("noticedMs");  // how long after it the tick comes
    QTest::addColumn<QList<QTime>>("sent"); // the frames' seconds, from the set on

    // Day at 03:00; 03:00:00 was sent at its start.
    QTest::newRow("back 1 s at 03:00:00.999, noticed at once: again at 03:00:00's start")
        << qint64(-1000) << QTime(3, 0, 0, 999) << qint64(0) << QList<QTime>{QTime(3, 0, 0)};
    // The set leads from 03:00:00.999 to 02:59:59.999, and the tick comes 2 ms later, at
    // 03:00:00.001. The clock has entered the due second anew, so it is sent again although the
    // display already shows that second.
    QTest::newRow("the same, noticed once the clock is in 03:00:00 again: again at once")
        << qint64(-1000) << QTime(3, 0, 0, 999) << qint64(2) << QList<QTime>{QTime(3, 0, 0)};
    QTest::newRow("back 2.5 s at 03:00:00.600: again at 03:00:00's start")
        << qint64(-2500) << QTime(3, 0, 0, 600) << qint64(0) << QList<QTime>{QTime(3, 0, 0)};
    // From .900 to .400 the clock stays within the second, so the send already made still stands
    // for it.
    QTest::newRow("back 0.5 s within 03:00:00: not entered again, nothing")
        << qint64(-500) << QTime(3, 0, 0, 900) << qint64(0) << QList<QTime>{};
    QTest::newRow("forward 0.3 s within 03:00:00: nothing")
        << qint64(300) << QTime(3, 0, 0, 200) << qint64(0) << QList<QTime>{};
    // Lands at 03:00:00.500, a due second entered again but too late for its start, so the send
    // moves on and the frame carries 03:00:01.
    QTest::newRow("back 1 s at 03:00:01.500, into 03:00:00 late: a frame at 03:00:01's start")
        << qint64(-1000) << QTime(3, 0, 1, 500) << qint64(0) << QList<QTime>{QTime(3, 0, 1)};
}

// Each decision is by the second of the epoch the clock shows and by the sets it is told of,
// not by what the display shows: a step back that enters a due second again sends it again,
// once, at the start of that second.
void TestTimeSignal::setsDecidedBySecond()
{
    QFETCH(qint64, stepMs);
    QFETCH(QTime, setAt);
    QFETCH(qint64, noticedMs);
    QFETCH(QList<QTime>, sent);
    const QDate day(2024, 5, 6);
    const ScheduleSelection daily{RateDay, 0, 3};
    FakeClock clock(QDateTime(day, QTime(2, 59, 59)));
    TimeSignal signal(clock, QLocale::c());
    signal.tick(daily);
    QList<QTime> went;
    // Ticks as the tick source gives them: one at each second's start, one when told of a set.
    auto tick = [&] {
        signal.prepare(daily);
        const TickDecision decision = signal.tick(daily);
        if (decision.scheduledSend)
            went << clock.now().time().addMSecs(-clock.now().time().msec());
    };
    clock.set(QDateTime(day, QTime(3, 0, 0)));
    tick();
    QCOMPARE(went, QList<QTime>{QTime(3, 0, 0)});
    went.clear();
    // The row set at 03:00:01.500 needs that second's own tick first, as the clock would have
    // passed its start before the set.
    if (setAt.second() == 1) {
        clock.set(QDateTime(day, QTime(3, 0, 1)));
        tick();
    }
    clock.set(QDateTime(day, setAt).addMSecs(stepMs + noticedMs));
    // Told after the clock has moved and before the tick, so that the tick can tell a step back
    // into a second from never having left it. By the second shown alone, 03:00:00.999 set back
    // 1000 ms and read 2 ms later looks like the same 03:00:00.
    signal.clockSet(stepMs);
    tick();
    // Then each second's start for a while.
    for (int s = 0; s < 4; ++s) {
        // Moves to the next whole second: 1 ms from .999, a full 1000 ms from .000.
        clock.set(QDateTime(clock.now().date(), clock.now().time())
                      .addMSecs(1000 - clock.now().time().msec()));
        tick();
    }
    QCOMPARE(went, sent);
}

QTEST_GUILESS_MAIN(TestTimeSignal)
#include "test_time_signal.moc"
