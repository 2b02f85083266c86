/*
 * Checks the seven frame bytes built from a local date and time, and the text shown for the same
 * moment. Data rows go straight to BuildTimeFrame, while one case runs a TimeSignal on a fake
 * clock to show that the text follows the locale and the frame does not. The last case asks of
 * shownDate that its text moves with the second and not within it.
 */
#include "fake_clock.h"
#include "serial/comm_port.h"
#include "shown_date.h"
#include "timesignal/time_frame.h"
#include "timesignal/time_signal.h"

#include <QTest>

class TestTimeFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void frameBytes_data();
    void frameBytes();
    void twelveHourTextGivesTwentyFourHourFrame();
    void generalDateTextChangesEverySecond_data();
    void generalDateTextChangesEverySecond();
};

void TestTimeFrame::frameBytes_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QByteArray>("expected");

    // The first six bytes are the year modulo 100, month, day, hour, minute and second; the
    // seventh is their exclusive or. Here 03^0b^1c^11^2a^09 gives 26, all in hexadecimal.
    QTest::newRow("worked example 2003-11-28 17:42:09")
        << QDateTime(QDate(2003, 11, 28), QTime(17, 42, 9))
        << QByteArray::fromHex("030b1c112a0926");
    QTest::newRow("new year 2000: five zero bytes, none lost")
        << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)) << QByteArray::fromHex("00010100000000");
    QTest::newRow("last second of 2099") << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59))
                                         << QByteArray::fromHex("630c1f173b3b67");
    QTest::newRow("1999 gives 99") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))
                                   << QByteArray::fromHex("630c1f173b3b67");
    QTest::newRow("2100 gives year 0")
        << QDateTime(QDate(2100, 1, 1), QTime(0, 0, 0)) << QByteArray::fromHex("00010100000000");
    QTest::newRow("leap day 2024")
        << QDateTime(QDate(2024, 2, 29), QTime(12, 0, 1)) << QByteArray::fromHex("18021d0c00010a");
}

void TestTimeFrame::frameBytes()
{
    QFETCH(QDateTime, when);
    QFETCH(QByteArray, expected);
    const TimeFrame frame = BuildTimeFrame(when);
    QCOMPARE(frame.bytes.toHex(' '), expected.toHex(' '));
    QCOMPARE(frame.bytes.size(), 7);
    QCOMPARE(frame.values.second, when.time().second());
    // Each value is at most 99 and fits in seven bits, so their exclusive or does too. The check
    // byte can therefore never equal the ff that ends a line.
    QVERIFY(checkValue(frame.values) < 128);
}

void TestTimeFrame::twelveHourTextGivesTwentyFourHourFrame()
{
    FakeClock clock(QDateTime(QDate(2003, 11, 28), QTime(17, 42, 9)));
    TimeSignal signal(clock, QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(signal.tick({}).changed);
    // The text says 5:42:09 PM, yet the frame's hour byte below is hexadecimal 11, which is 17.
    QVERIFY2(signal.dateText().contains(QLatin1String("5:42:09")), qPrintable(signal.dateText()));
    QVERIFY(signal.dateText().contains(QLatin1String("PM")));
    QCOMPARE(signal.frame(), QByteArray::fromHex("030b1c112a0926"));
}

void TestTimeFrame::generalDateTextChangesEverySecond_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("en_US, 12-hour") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

void TestTimeFrame::generalDateTextChangesEverySecond()
{
    QFETCH(QLocale, locale);
    const QDateTime t(QDate(2024, 3, 5), QTime(9, 7, 59));
    const QString before = shownDate(t, locale);
    QVERIFY2(!before.contains(QLatin1String("UTC")), qPrintable(before)); // no zone: it must fit
    QVERIFY(before != shownDate(t.addSecs(1), locale));
    // t has no milliseconds, so this reaches 09:07:59.999, the last instant of the same second.
    QCOMPARE(before, shownDate(t.addMSecs(999 - t.time().msec()), locale));
}

QTEST_GUILESS_MAIN(TestTimeFrame)
#include "test_time_frame.moc"
