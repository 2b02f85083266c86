// Races between our own code on two threads, each one the suite must still see through the
// suppressions in tsan.supp: run under ThreadSanitizer, each case must end with a report.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>

// Outside the anonymous namespace: a variable nothing reads, the compiler could drop its stores.
int g_raced = 0;

namespace {

// Relaxed: tells the main thread the other side has written, without ordering the two writes.
std::atomic<bool> g_written{false};

void writeFromMainAfterTheOtherThread()
{
    while (!g_written.load(std::memory_order_relaxed))
        QThread::yieldCurrentThread();
    g_raced = 2;
}

class Receiver : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void take(const QString &text)
    {
        g_raced = int(text.size());
        g_written.store(true, std::memory_order_relaxed);
    }
};

class Sender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void told(const QString &text);
};

class Writer : public QThread
{
protected:
    void run() override
    {
        g_raced = 1;
        g_written.store(true, std::memory_order_relaxed);
        exec();
    }
};

// Each case races with the main thread through a different way into another thread.
const std::map<QString, std::function<void()>> kCases{
    {QStringLiteral("queued call to a worker"),
     [] {
         QThread worker;
         QObject target;
         target.moveToThread(&worker);
         worker.start();
         QMetaObject::invokeMethod(
             &target,
             [] {
                 g_raced = 1;
                 g_written.store(true, std::memory_order_relaxed);
             },
             Qt::QueuedConnection);
         writeFromMainAfterTheOtherThread();
         worker.quit();
         worker.wait();
     }},
    {QStringLiteral("queued signal with an argument"),
     [] {
         QThread worker;
         Sender sender;
         Receiver receiver;
         receiver.moveToThread(&worker);
         QObject::connect(&sender, &Sender::told, &receiver, &Receiver::take);
         worker.start();
         Q_EMIT sender.told(QStringLiteral("frame"));
         writeFromMainAfterTheOtherThread();
         worker.quit();
         worker.wait();
     }},
    {QStringLiteral("thread's own run"),
     [] {
         Writer writer;
         writer.start();
         writeFromMainAfterTheOtherThread();
         writer.quit();
         writer.wait();
     }},
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto found = kCases.find(which);
    if (found == kCases.end()) {
        std::fprintf(stderr, "no such case: %s\n", qPrintable(which));
        return 2;
    }
    found->second();
    return 0;
}

#include "tsan_races_seen.moc"
