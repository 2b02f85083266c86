// A test whose body fails, crashes or is killed while the real service runs, for
// test_service's check that the service does not outlive it. Not a test of the suite itself.
#include "service_process.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>

class ServiceLeftBehind : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failedCheck();
    void crash();
    void killed();

private:
    PtyPair m_com1;
};

namespace {

// The service sends on COM1; its pid is said on a line of its own.
bool startService(ServiceProcess &service, const PtyPair &com1)
{
    service.store("Rezadavo=1");
    if (!service.plug(1, com1))
        return false;
    service.start();
    if (!service.waitForLog(QStringLiteral(") is open."), 20000))
        return false;
    std::printf("service pid %lld\n", service.pid());
    std::fflush(stdout);
    return true;
}

} // namespace

void ServiceLeftBehind::failedCheck()
{
    ServiceProcess service;
    QVERIFY(startService(service, m_com1));
    QVERIFY2(false, "the body fails while the service runs");
}

void ServiceLeftBehind::crash()
{
    ServiceProcess service;
    QVERIFY(startService(service, m_com1));
    std::abort();
}

void ServiceLeftBehind::killed()
{
    ServiceProcess service;
    QVERIFY(startService(service, m_com1));
    for (;;)
        QTest::qWait(1000); // until the test that started this one kills it
}

QTEST_GUILESS_MAIN(ServiceLeftBehind)
#include "service_left_behind.moc"
