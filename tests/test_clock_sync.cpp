#include "core/clock_sync.h"

#include <QSignalSpy>
#include <QTest>

class TestClockSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportsEachChangeOnce_data();
    void reportsEachChangeOnce();
    void watchesOnItsOwnUntilStopped();
};

// The kernel's answers at successive checks ('S' synchronised, 'U' not) and what is reported.
void TestClockSync::reportsEachChangeOnce_data()
{
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("reported");

    QTest::newRow("always synchronised: nothing to say") << "SSSS"
                                                         << "";
    QTest::newRow("unsynchronised from the start: said once") << "UUUU"
                                                              << "U";
    QTest::newRow("lost, then regained") << "SSUUUSS"
                                         << "US";
    QTest::newRow("regained after a start without sync") << "UUS"
                                                         << "US";
    QTest::newRow("flapping: every change") << "USUSU"
                                            << "USUSU";
}

void TestClockSync::reportsEachChangeOnce()
{
    QFETCH(QString, answers);
    QFETCH(QString, reported);

    int asked = 0;
    ClockSyncWatch watch([&] { return answers.at(asked++) == QLatin1Char('S'); });
    QSignalSpy changes(&watch, &ClockSyncWatch::changed);
    QString said;
    for (int i = 0; i < answers.size(); ++i) {
        watch.check();
        while (!changes.isEmpty())
            said += changes.takeFirst().at(0).toBool() ? QLatin1Char('S') : QLatin1Char('U');
        QCOMPARE(watch.isSynchronised(), answers.at(i) == QLatin1Char('S'));
    }
    QCOMPARE(said, reported);
    QCOMPARE(asked, answers.size());
}

// start() asks at once (so a start without sync is said at once), then on its own timer.
void TestClockSync::watchesOnItsOwnUntilStopped()
{
    int asked = 0;
    ClockSyncWatch watch([&] { return ++asked < 3; });
    QSignalSpy changes(&watch, &ClockSyncWatch::changed);
    constexpr int kIntervalMs = 200;
    watch.start(kIntervalMs);
    QCOMPARE(asked, 1);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 5000);
    QCOMPARE(changes.at(0).at(0).toBool(), false);
    watch.stop();
    const int askedWhenStopped = asked;
    QTest::qWait(3 * kIntervalMs); // a timer still running would ask again in this time
    QCOMPARE(asked, askedWhenStopped);
}

QTEST_GUILESS_MAIN(TestClockSync)
#include "test_clock_sync.moc"
