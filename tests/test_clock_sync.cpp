#include "report/clock_sync.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestClockSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportsEachChangeOnce_data();
    void reportsEachChangeOnce();
    void watchesOnItsOwnUntilStopped();
};

// The kernel's answers at successive checks ('S' synchronised, 'U' not, '?' no answer) and
// what is reported.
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
    QTest::newRow("refused from the start: said once, not taken for synchronised") << "???"
                                                                                   << "?";
    QTest::newRow("refused, then answered") << "S??U"
                                            << "?U";
}

void TestClockSync::reportsEachChangeOnce()
{
    QFETCH(QString, answers);
    QFETCH(QString, reported);

    int asked = 0;
    const auto state = [](QChar c) {
        return c == QLatin1Char('S')   ? ClockSync::Synchronised
               : c == QLatin1Char('U') ? ClockSync::Unsynchronised
                                       : ClockSync::Unknown;
    };
    const auto letter = [](ClockSync s) {
        return s == ClockSync::Synchronised     ? QLatin1Char('S')
               : s == ClockSync::Unsynchronised ? QLatin1Char('U')
                                                : QLatin1Char('?');
    };
    ClockSyncWatch watch([&] { return state(answers.at(asked++)); });
    QSignalSpy changes(&watch, &ClockSyncWatch::changed);
    QString said;
    for (int i = 0; i < answers.size(); ++i) {
        watch.check();
        while (!changes.isEmpty())
            said += letter(changes.takeFirst().at(0).value<ClockSync>());
        QCOMPARE(watch.state(), state(answers.at(i)));
    }
    QCOMPARE(said, reported);
    QCOMPARE(asked, answers.size());
}

// start() asks at once (so a start without sync is said at once), then on its own timer.
void TestClockSync::watchesOnItsOwnUntilStopped()
{
    int asked = 0;
    ClockSyncWatch watch(
        [&] { return ++asked < 3 ? ClockSync::Synchronised : ClockSync::Unsynchronised; });
    QSignalSpy changes(&watch, &ClockSyncWatch::changed);
    constexpr int kIntervalMs = 200;
    QElapsedTimer since;
    since.start();
    watch.start(kIntervalMs);
    QCOMPARE(asked, 1);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 5000);
    // Asked once an interval, not at every turn of the event loop (a timer may run out a
    // little early, never often).
    QVERIFY2(asked <= since.elapsed() / (kIntervalMs * 9 / 10) + 2,
             qPrintable(QStringLiteral("asked %1 times in %2 ms").arg(asked).arg(since.elapsed())));
    QCOMPARE(changes.at(0).at(0).value<ClockSync>(), ClockSync::Unsynchronised);
    watch.stop();
    const int askedWhenStopped = asked;
    // A timer of the same interval, started now, runs out twice: one still running in the
    // watch would have asked again before.
    QTimer reference;
    reference.setTimerType(Qt::PreciseTimer);
    QSignalSpy runOut(&reference, &QTimer::timeout);
    reference.start(kIntervalMs);
    QTRY_COMPARE(runOut.size(), 2);
    QCOMPARE(asked, askedWhenStopped);
}

QTEST_GUILESS_MAIN(TestClockSync)
#include "test_clock_sync.moc"
