#include "settings/int16.h"
#include "settings/schedule_controls.h"
#include "settings/settings_store.h"
#include "settings/startup.h"
#include "settings_sandbox.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

class TestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void conversion_data();
    void conversion();
    void readsDefaultsFromAnEmptyStore();
    void writeIsStoredAtOnceUnderStartup();
    void failedWriteNamesTheFile_data();
    void failedWriteNamesTheFile();
    void listIndex_data();
    void listIndex();
    void atControlStates_data();
    void atControlStates();
};

void TestSettings::conversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // the value, or the failure's number
    QTest::addColumn<bool>("ok");

    QTest::newRow("7") << "7" << 7 << true;
    QTest::newRow("07 reads as 7") << "07" << 7 << true;
    QTest::newRow("-1") << "-1" << -1 << true;
    QTest::newRow("+5") << "+5" << 5 << true;
    QTest::newRow("blanks around") << " 12 " << 12 << true;
    QTest::newRow("lowest") << "-32768" << -32768 << true;
    QTest::newRow("highest") << "32767" << 32767 << true;
    QTest::newRow("empty") << "" << ConversionError::kNotANumber << false;
    QTest::newRow("abc") << "abc" << ConversionError::kNotANumber << false;
    QTest::newRow("lone sign") << "-" << ConversionError::kNotANumber << false;
    QTest::newRow("fraction") << "1.5" << ConversionError::kNotANumber << false;
    QTest::newRow("hex") << "0x10" << ConversionError::kNotANumber << false;
    QTest::newRow("blank inside") << "1 2" << ConversionError::kNotANumber << false;
    QTest::newRow("Arabic-Indic digits")
        << QString::fromUtf8("\u0663") << ConversionError::kNotANumber << false;
    QTest::newRow("70000") << "70000" << ConversionError::kOverflow << false;
    QTest::newRow("-32769") << "-32769" << ConversionError::kOverflow << false;
    QTest::newRow("longer than 64 bits")
        << "99999999999999999999999" << ConversionError::kOverflow << false;
}

void TestSettings::conversion()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QFETCH(bool, ok);
    const Int16Reading reading = toInt16(QStringLiteral("HourVal"), text);
    if (ok) {
        QVERIFY(std::holds_alternative<qint16>(reading));
        QCOMPARE(int(std::get<qint16>(reading)), expected);
        return;
    }
    QVERIFY(std::holds_alternative<Failure>(reading));
    const Failure &failure = std::get<Failure>(reading);
    QCOMPARE(failure.number, expected);
    // The operator learns which setting and what it held.
    QVERIFY2(failure.description.contains(QLatin1String("\"HourVal\"")),
             qPrintable(failure.description));
    QVERIFY(failure.description.contains(text.trimmed()));
}

void TestSettings::readsDefaultsFromAnEmptyStore()
{
    SettingsSandbox sandbox;
    SettingsStore store;
    QCOMPARE(store.ReadSetting(SettingKey::kPort, 1), QStringLiteral("1"));
    QCOMPARE(store.ReadSetting(SettingKey::kRate, 0), QStringLiteral("0"));
    QVERIFY(!QFile::exists(sandbox.file()));
    QCOMPARE(QDir::cleanPath(store.location()), QDir::cleanPath(sandbox.file()));
}

void TestSettings::writeIsStoredAtOnceUnderStartup()
{
    SettingsSandbox sandbox;
    SettingsStore store;
    QVERIFY(!store.WriteSetting(SettingKey::kHour, QStringLiteral("7")));
    QFile file(sandbox.file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.contains("[Startup]\nHourVal=7"), content.constData());
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), QStringLiteral("7"));

    // What an operator put in by hand comes back as it stands, a list included.
    sandbox.writeRaw("[Startup]\nHourVal=07\nMinuteVal=1, 2\n");
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), QStringLiteral("07"));
    QCOMPARE(store.ReadSetting(SettingKey::kMinute, 0), QStringLiteral("1, 2"));
}

void TestSettings::failedWriteNamesTheFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("read-only file") << "file";
    QTest::newRow("read-only folder, no file yet") << "folder";
    QTest::newRow("a file where the folder should be") << "blocked";
}

void TestSettings::failedWriteNamesTheFile()
{
    QFETCH(QString, how);
    if (how != QLatin1String("blocked") && geteuid() == 0)
        QSKIP("root may write to read-only files and folders");
    SettingsSandbox sandbox;
    SettingsStore store;
    if (how == QLatin1String("folder")) {
        QFile::setPermissions(sandbox.folder(), QFile::ReadOwner | QFile::ExeOwner);
    } else if (how == QLatin1String("file")) {
        QVERIFY(!store.WriteSetting(SettingKey::kRate, QStringLiteral("1")));
        QFile::setPermissions(sandbox.file(), QFile::ReadOwner);
    } else {
        sandbox.blockWrites();
    }
    const Outcome outcome = store.WriteSetting(SettingKey::kRate, QStringLiteral("2"));
    QFile::setPermissions(sandbox.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sandbox.allowWrites();
    QVERIFY(outcome.has_value());
    QVERIFY2(outcome->description.contains(QLatin1String("RUDIzuza.conf")),
             qPrintable(outcome->description));
}

void TestSettings::listIndex_data()
{
    QTest::addColumn<QString>("stored"); // empty: no entry
    QTest::addColumn<int>("expected");   // the index, or the failure's number
    QTest::addColumn<bool>("ok");
    QTest::newRow("no entry: default 0") << "" << 0 << true;
    QTest::newRow("last entry") << "23" << 23 << true;
    QTest::newRow("-1: no selection") << "-1" << -1 << true;
    QTest::newRow("one past the end") << "24" << ConversionError::kNoSuchEntry << false;
    QTest::newRow("below -1") << "-2" << ConversionError::kNoSuchEntry << false;
    QTest::newRow("not a number") << "abc" << ConversionError::kNotANumber << false;
}

void TestSettings::listIndex()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    QFETCH(bool, ok);
    SettingsSandbox sandbox;
    if (!stored.isEmpty())
        sandbox.set(SettingKey::kHour, stored);
    const ListReading reading = readListIndex(SettingsStore(), SettingKey::kHour, 24);
    if (ok)
        QCOMPARE(std::get<int>(reading), expected);
    else
        QCOMPARE(std::get<Failure>(reading).number, expected);
}

void TestSettings::atControlStates_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<QList<bool>>("states"); // HourSet, MinuteSet, At:, Hour, Minute
    QTest::newRow("Second") << 0 << true << QList<bool>{false, false, false, false, false};
    QTest::newRow("Minute") << 1 << true << QList<bool>{false, false, false, false, false};
    QTest::newRow("Hour") << 2 << true << QList<bool>{false, true, true, false, true};
    QTest::newRow("Day") << 3 << true << QList<bool>{true, true, true, true, true};
    QTest::newRow("no selection") << -1 << false << QList<bool>{};
    QTest::newRow("out of range") << 4 << false << QList<bool>{};
}

void TestSettings::atControlStates()
{
    QFETCH(int, rate);
    QFETCH(bool, changes);
    QFETCH(QList<bool>, states);
    const auto got = atControlStatesFor(rate);
    QCOMPARE(got.has_value(), changes);
    if (got)
        QCOMPARE((QList<bool>{got->hourSet, got->minuteSet, got->atLabel, got->hourLabel,
                              got->minuteLabel}),
                 states);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
