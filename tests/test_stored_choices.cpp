/*
 * Checks how the stored start-up choices are read back from a settings file when no window is
 * involved. Each table row gives raw lines for the [Startup] group, the five numbers expected from
 * them and the "key=value" pairs that must be reported as failures. The test writes those lines
 * into a sandbox, reads them through readStoredChoices() and compares. A second test runs the same
 * reading over an absent and a filled file and checks that the disk stays as it was.
 */
#include "settings/stored_choices.h"
#include "settings_sandbox.h"

#include <QFileInfo>
#include <QTest>

class TestStoredChoices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsAsTheWindowDoes_data();
    void readsAsTheWindowDoes();
    void neverWrites();
};

void TestStoredChoices::readsAsTheWindowDoes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("read");            // storedPort, port, rate, hour, minute
    QTest::addColumn<QStringList>("failedKeyValue"); // "key=value" named by each failure, in order

    QTest::newRow("empty store: the defaults")
        << QByteArray() << QList<int>{1, 1, 0, 0, 0} << QStringList{};
    QTest::newRow("Day at 07:30 on COM3, hand-edited 07")
        << QByteArray("Rezadavo=3\nDurizIdezav=3\nHourVal= 07 \nMinuteVal=30\n")
        << QList<int>{3, 3, 3, 7, 30} << QStringList{};
    QTest::newRow("last entries of each list")
        << QByteArray("Rezadavo=9\nDurizIdezav=3\nHourVal=23\nMinuteVal=59\n")
        << QList<int>{9, 9, 3, 23, 59} << QStringList{};
    // A value that cannot be read also gives -1, as in "rate abc" below, so only the empty failure
    // list tells "unset" from "bad".
    QTest::newRow("-1: unset, no failure")
        << QByteArray("DurizIdezav=-1\nHourVal=-1\nMinuteVal=-1\n") << QList<int>{1, 1, -1, -1, -1}
        << QStringList{};
    // A readable number outside the ports on offer stays in storedPort while port becomes 0: "10"
    // gives {10, 0, 0, 0, 0}.
    for (const char *port : {"0", "10", "-3"})
        QTest::addRow("port %s: kept, names no port, no failure", port)
            << QByteArray("Rezadavo=") + port << QList<int>{QByteArray(port).toInt(), 0, 0, 0, 0}
            << QStringList{};
    QTest::newRow("port abc") << QByteArray("Rezadavo=abc") << QList<int>{0, 0, 0, 0, 0}
                              << QStringList{"Rezadavo=abc"};
    // The number must be refused, not cut to 16 bits, which would turn 70000 into 4464.
    QTest::newRow("port 70000: outside 16 bits")
        << QByteArray("Rezadavo=70000") << QList<int>{0, 0, 0, 0, 0}
        << QStringList{"Rezadavo=70000"};
    QTest::newRow("rate abc: the rest still read")
        << QByteArray("DurizIdezav=abc\nHourVal=5\nMinuteVal=6") << QList<int>{1, 1, -1, 5, 6}
        << QStringList{"DurizIdezav=abc"};
    QTest::newRow("rate 4: no such entry")
        << QByteArray("DurizIdezav=4") << QList<int>{1, 1, -1, 0, 0}
        << QStringList{"DurizIdezav=4"};
    QTest::newRow("rate -2") << QByteArray("DurizIdezav=-2") << QList<int>{1, 1, -1, 0, 0}
                             << QStringList{"DurizIdezav=-2"};
    QTest::newRow("hour 24: the minute still read")
        << QByteArray("HourVal=24\nMinuteVal=45") << QList<int>{1, 1, 0, -1, 45}
        << QStringList{"HourVal=24"};
    QTest::newRow("minute 60") << QByteArray("MinuteVal=60") << QList<int>{1, 1, 0, 0, -1}
                               << QStringList{"MinuteVal=60"};
    // A missing key gives hour 0, but a key present with no text is a failure and gives -1.
    QTest::newRow("empty text is no default")
        << QByteArray("HourVal=") << QList<int>{1, 1, 0, -1, 0} << QStringList{"HourVal="};
    // QSettings splits an unquoted comma into a string list; the failure must still show the text
    // as "1, 2".
    QTest::newRow("a list in the file")
        << QByteArray("MinuteVal=1, 2") << QList<int>{1, 1, 0, 0, -1}
        << QStringList{"MinuteVal=1, 2"};
    // The file lists the keys in reverse, so the expected order cannot come from the file. Neither
    // 1.5 is rounded nor 0x10 taken as hexadecimal.
    QTest::newRow("every value bad: four failures in key order")
        << QByteArray("MinuteVal=x\nHourVal=99\nDurizIdezav=1.5\nRezadavo=0x10")
        << QList<int>{0, 0, -1, -1, -1}
        << QStringList{"Rezadavo=0x10", "DurizIdezav=1.5", "HourVal=99", "MinuteVal=x"};
}

void TestStoredChoices::readsAsTheWindowDoes()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, read);
    QFETCH(QStringList, failedKeyValue);

    SettingsSandbox sandbox;
    // With no bytes the file is never created, so that row reads a store that does not exist yet.
    if (!file.isEmpty())
        sandbox.writeRaw("[Startup]\n" + file + "\n");
    const StoredChoices choices = readStoredChoices(SettingsStore());
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE((QList<int>{choices.storedPort, choices.port, choices.schedule.rate,
                         choices.schedule.hour, choices.schedule.minute}),
             read);
    // QCOMPARE leaves the test on a mismatch, so the index into failures() below stays in range.
    QCOMPARE(choices.failures().size(), failedKeyValue.size());
    for (int i = 0; i < failedKeyValue.size(); ++i) {
        const QString key = failedKeyValue[i].section(QLatin1Char('='), 0, 0);
        const QString value = failedKeyValue[i].section(QLatin1Char('='), 1);
        const QString text = choices.failures()[i].description;
        QVERIFY2(text.contains(SettingKey::describe(key)), qPrintable(text));
        QVERIFY2(text.contains(value), qPrintable(text));
    }
}

// The window writes back what it restores; the headless reading must not, not even the
// defaults into an empty store.
void TestStoredChoices::neverWrites()
{
    SettingsSandbox sandbox;
    readStoredChoices(SettingsStore());
    QVERIFY(!QFileInfo::exists(sandbox.file()));
    QCOMPARE(QDir(sandbox.folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{});

    const QByteArray content("[Startup]\nRezadavo=+3\nDurizIdezav=abc\nHourVal= 07\n");
    sandbox.writeRaw(content);
    // With an old time stamp, even a rewrite of identical bytes would show.
    const QDateTime longAgo(QDate(2020, 1, 1), QTime(0, 0));
    {
        // ReadWrite keeps the content, where WriteOnly alone would truncate it. The block closes
        // the file before the store is read.
        QFile written(sandbox.file());
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    readStoredChoices(SettingsStore());
    QFile file(sandbox.file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(QFileInfo(sandbox.file()).lastModified(), longAgo);
    // A lock or temporary file left beside the settings would show up here.
    QCOMPARE(QDir(sandbox.folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"RUDIzuza.conf"});
}

QTEST_GUILESS_MAIN(TestStoredChoices)
#include "test_stored_choices.moc"
