#include "core/tick_source.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

class TestTickSource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstTickAtOnceThenEachNewSecond();
    void stoppedSourceIsSilent();
};

void TestTickSource::firstTickAtOnceThenEachNewSecond()
{
    TickSource source;
    QList<qint64> seconds;
    connect(&source, &TickSource::tick, this,
            [&seconds] { seconds << QDateTime::currentSecsSinceEpoch(); });
    source.start();
    QVERIFY(seconds.isEmpty()); // it comes from the event loop, not from start()
    QTRY_COMPARE_WITH_TIMEOUT(seconds.size(), 3, 3000);
    // The ticks after the first come one to each new second.
    QVERIFY(seconds[2] > seconds[1]);
#ifdef Q_OS_LINUX
    QVERIFY(source.usesKernelTimer());
#endif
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

QTEST_GUILESS_MAIN(TestTickSource)
#include "test_tick_source.moc"
