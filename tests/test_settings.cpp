/*
 * Tests a settings store by giving it a settings file in a chosen state, calling it, and comparing
 * the file's bytes and the reported outcomes with what is expected. Tests that use a sandbox build
 * it before any store, because the store must find the sandbox's file at its own location. An
 * empty Outcome means success or nothing to report, and a filled one carries the text for the
 * operator. Some cases run the store in a child, as another user, on a full disk or in two
 * processes at once. Two smaller tables cover number conversion and the states of the schedule
 * controls.
 */
#include "as_other_user.h"
#include "full_disk.h"
#include "schedule_controls.h"
#include "settings/int16.h"
#include "settings/settings_store.h"
#include "settings/startup.h"
#include "settings_sandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// QtTest finds the tests through the private slots. A slot ending in _data fills a table, and the
// slot of the same name without the suffix runs once for each row, fetching columns by name. A
// column name in QFETCH must therefore match its addColumn, type included.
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
    void writeChangesOnlyItsLine_data();
    void writeChangesOnlyItsLine();
    void readsAndWritesWhatQSettingsDoes_data();
    void readsAndWritesWhatQSettingsDoes();
    void notAPlainFileIsNeverOpened_data();
    void notAPlainFileIsNeverOpened();
    void fileThatTurnsBadMidRunIsReportedOnce();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void boxQuotesOnlyTheStartOfALongValue();
    void commentAfterAValue_data();
    void commentAfterAValue();
    void restoreWritesNothing_data();
    void restoreWritesNothing();
    void fullDiskLeavesTheFileAsItWas_data();
    void fullDiskLeavesTheFileAsItWas();
    void twoProcessesLoseNoWrite();
    void listIndex_data();
    void listIndex();
    void atControlStates_data();
    void atControlStates();
};

void TestSettings::conversion_data()
{
    QTest::addColumn<QString>("text");
    // One int column serves both outcomes, so ok decides how it is read: 7 with true is a
    // converted value, while an error number with false is a failure's number.
    QTest::addColumn<int>("expected"); // the value, or the failure's number
    QTest::addColumn<bool>("ok");

    QTest::newRow("7") << "7" << 7 << true;
    QTest::newRow("07 reads as 7") << "07" << 7 << true;
    QTest::newRow("-1") << "-1" << -1 << true;
    QTest::newRow("+5") << "+5" << 5 << true;
    QTest::newRow("blanks around") << " 12 " << 12 << true;
    // The two ends of the 16-bit range must convert. The rows for -32769 and 70000 lie outside it
    // and must report overflow instead of wrapping: 70000 cut to 16 bits would come out as 4464.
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
    // This is too long even for a 64-bit parse, yet it must count as overflow and not as "not a
    // number", so the two failures can't be told apart by whether a wide conversion succeeded.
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
        // The alternative is checked before std::get, which throws on the wrong one. A failed
        // QVERIFY returns from the test function, so the next line is not reached then.
        QVERIFY(std::holds_alternative<qint16>(reading));
        QCOMPARE(int(std::get<qint16>(reading)), expected);
        return;
    }
    QVERIFY(std::holds_alternative<Failure>(reading));
    const Failure &failure = std::get<Failure>(reading);
    QCOMPARE(failure.number, expected);
    // The operator learns which choice, as the window names it, its key and what it held.
    QVERIFY2(failure.description.contains(QLatin1String("\"Hour\" (key HourVal)")),
             qPrintable(failure.description));
    // For the "empty" row this holds trivially, since each string contains the empty string. It
    // has force for rows such as "abc" or "70000".
    QVERIFY(failure.description.contains(text.trimmed()));
}

void TestSettings::readsDefaultsFromAnEmptyStore()
{
    SettingsSandbox sandbox;
    SettingsStore store;
    // The fallback is passed as a number and comes back as text, the same form a stored value has.
    QCOMPARE(store.ReadSetting(SettingKey::kPort, 1), QStringLiteral("1"));
    QCOMPARE(store.ReadSetting(SettingKey::kRate, 0), QStringLiteral("0"));
    // Reading alone must not create the file.
    QVERIFY(!QFile::exists(sandbox.file()));
    // This ties the sandbox to the store: if the paths differed, the tests would work on some
    // other settings file. cleanPath removes differences in spelling, such as doubled separators.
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
    // The store is still alive here, so the entry must have reached the file during WriteSetting
    // and not in a destructor or a later flush.
    QVERIFY2(content.contains("[Startup]\nHourVal=7"), content.constData());
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), QStringLiteral("7"));

    // What an operator put in by hand comes back as it stands, a list included.
    sandbox.writeRaw("[Startup]\nHourVal=07\nMinuteVal=1, 2\n");
    // The same store object sees the new text, so it has to go back to the file for a read and not
    // answer from what it wrote earlier. "07" also shows that reading does not normalise numbers.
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
    // Permission bits do not stop root, so the two rows built on them would see the write succeed.
    // The "blocked" row does not depend on permissions and runs for root too.
    if (how != QLatin1String("blocked") && geteuid() == 0)
        QSKIP("root may write to read-only files and folders");
    SettingsSandbox sandbox;
    SettingsStore store;
    if (how == QLatin1String("folder")) {
        QFile::setPermissions(sandbox.folder(), QFile::ReadOwner | QFile::ExeOwner);
    } else if (how == QLatin1String("file")) {
        // The first write creates the file, which is then made read-only while its folder stays
        // writable. Replacing the file by a rename would be possible in such a folder, but the
        // write must still fail.
        QVERIFY(!store.WriteSetting(SettingKey::kRate, QStringLiteral("1")));
        QFile::setPermissions(sandbox.file(), QFile::ReadOwner);
    } else {
        sandbox.blockWrites();
    }
    const Outcome outcome = store.WriteSetting(SettingKey::kRate, QStringLiteral("2"));
    // Permissions are put back before the first check, because a failed check returns at once and
    // would leave a folder from which nothing can be removed.
    QFile::setPermissions(sandbox.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sandbox.allowWrites();
    QVERIFY(outcome.has_value());
    QVERIFY2(outcome->description.contains(QLatin1String("RUDIzuza.conf")),
             qPrintable(outcome->description));
    // The message has to name the setting both as the operator sees it and by its key in the file.
    QVERIFY(outcome->description.contains(QLatin1String("\"Update Every\" (key DurizIdezav)")));
}

// Whatever else the file holds stays byte for byte: only the written key's line changes, or
// one line is added.
void TestSettings::writeChangesOnlyItsLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // with HourVal written as 7

    // The mark and the stray line are not settings, but they must come through unchanged, and the
    // mark must not hide the group that follows.
    QTest::newRow("byte order mark, comment and stray text before the group")
        << QByteArray("\xEF\xBB\xBF# my clock\nstray words\n[Startup]\nHourVal=3\nMinuteVal=5\n")
        << QByteArray("\xEF\xBB\xBF# my clock\nstray words\n[Startup]\nHourVal=7\nMinuteVal=5\n");
    QTest::newRow("other groups, keys and comments")
        << QByteArray("[General]\nmine=1\n\n[Startup]\n; note\nHourVal=3\nOther=x\n[Later]\na=b\n")
        << QByteArray("[General]\nmine=1\n\n[Startup]\n; note\nHourVal=7\nOther=x\n[Later]\na=b\n");
    // The bytes after "caf" are not valid UTF-8 and the @Variant text is cut short. Decoding and
    // re-encoding the whole file would alter them, so lines of other keys have to be copied as raw
    // bytes.
    QTest::newRow("values it could not restore, in other keys")
        << QByteArray("[Startup]\nDurizIdezav=caf\xe9\xff\nRezadavo=@Variant(\\0\\0\\0\\x7f)\n")
        << QByteArray("[Startup]\nDurizIdezav=caf\xe9\xff\nRezadavo=@Variant(\\0\\0\\0\\x7f)\n"
                      "HourVal=7\n");
    // The new line goes directly after MinuteVal=5, ahead of the blank line and the comment that
    // belongs to the next group. The unterminated last line also stays unterminated, as it is not
    // the one written.
    QTest::newRow("new key goes after the group's last entry")
        << QByteArray("[Startup]\nMinuteVal=5\n\n; about the rest\n[Other]\nx=1")
        << QByteArray("[Startup]\nMinuteVal=5\nHourVal=7\n\n; about the rest\n[Other]\nx=1");
    // The open last line must be ended first, or the new group header would be glued to "x=1". A
    // blank line then separates the groups.
    QTest::newRow("no group yet, last line unterminated")
        << QByteArray("[Other]\nx=1") << QByteArray("[Other]\nx=1\n\n[Startup]\nHourVal=7\n");
    // An added line takes the line ends the file already uses; a bare "\n" here would leave the
    // file mixed.
    QTest::newRow("Windows line ends") << QByteArray("[Startup]\r\nMinuteVal=5\r\n")
                                       << QByteArray("[Startup]\r\nMinuteVal=5\r\nHourVal=7\r\n");
    // The indent and the blanks around the equals sign stay, while the blanks after the old value
    // go with it: "  HourVal = 03  " becomes "  HourVal = 7".
    QTest::newRow("blanks around the equals sign")
        << QByteArray("[Startup]\n  HourVal = 03  \n") << QByteArray("[Startup]\n  HourVal = 7\n");
    // The group itself appears twice. Changing the first entry would have no visible effect,
    // because a read would still return the 2 from the second.
    QTest::newRow("key twice: the last one is the one read")
        << QByteArray("[Startup]\nHourVal=1\n[Startup]\nHourVal=2\n")
        << QByteArray("[Startup]\nHourVal=1\n[Startup]\nHourVal=7\n");
    QTest::newRow("same key in another group")
        << QByteArray("[Other]\nHourVal=1\n")
        << QByteArray("[Other]\nHourVal=1\n\n[Startup]\nHourVal=7\n");
}

void TestSettings::writeChangesOnlyItsLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    SettingsSandbox sandbox;
    sandbox.writeRaw(before);
    SettingsStore store;
    // None of these files may count as unreadable; otherwise the store would set the file aside
    // and the comparison below would test something else.
    QVERIFY(!store.problem());
    const Outcome outcome = store.WriteSetting(SettingKey::kHour, QStringLiteral("7"));
    // On success there is no description to reach through the Outcome, so the message falls back
    // to an empty string.
    QVERIFY2(!outcome, outcome ? qPrintable(outcome->description) : "");
    QCOMPARE(sandbox.raw(), after);
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), QStringLiteral("7"));
}

// A file QSettings wrote reads the same through the store, and the other way round.
void TestSettings::readsAndWritesWhatQSettingsDoes_data()
{
    QTest::addColumn<QString>("text");
    // These texts need quoting or escaping in an INI file, or look as if they do. "1, 2" is one
    // string here, which unquoted would come back from QSettings as a list, and " 7 " would lose
    // its blanks.
    for (const char *text : {"7", "-12", "", " 7 ", "1, 2", "a\"b", "back\\slash", "tab\there",
                             "semi;colon", "x=y", "@at", "#hash", "caf\u00e9 \u20ac"})
        QTest::newRow(text) << QString::fromUtf8(text);
    QTest::newRow("line break") << QStringLiteral("a\nb");
}

void TestSettings::readsAndWritesWhatQSettingsDoes()
{
    QFETCH(QString, text);
    SettingsSandbox sandbox;
    sandbox.set(SettingKey::kMinute, text);
    SettingsStore store;
    QCOMPARE(store.ReadSetting(SettingKey::kMinute, 0), text);

    // The second direction uses another key than the first, so the value read back cannot be a
    // leftover of the one set above.
    QVERIFY(!store.WriteSetting(SettingKey::kHour, text));
    QCOMPARE(sandbox.value(SettingKey::kHour), text);
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), text);
}

// A FIFO there once blocked the program for good before its window showed.
void TestSettings::notAPlainFileIsNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a device") << "device";
}

void TestSettings::notAPlainFileIsNeverOpened()
{
    QFETCH(QString, kind);
    SettingsSandbox sandbox;
    const QByteArray path = QFile::encodeName(sandbox.file());
    // Opening a FIFO for reading normally waits until some process opens it for writing, and none
    // does here. A store that opened the path would hang the test instead of failing it.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(sandbox.file()));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), sandbox.file()));

    SettingsStore store;
    const Outcome problem = store.problem();
    // The problem is known as soon as the store is built, before any read or write.
    QVERIFY(problem);
    QVERIFY2(problem->description.contains(sandbox.file()), qPrintable(problem->description));
    QCOMPARE(store.ReadSetting(SettingKey::kPort, 1), QStringLiteral("1"));
    // Reported once: the choices live on in memory, silently, and the path is left alone.
    QVERIFY(!store.WriteSetting(SettingKey::kPort, QStringLiteral("3")));
    QVERIFY(!store.WriteSetting(SettingKey::kPort, QStringLiteral("4")));
    // The latest value must win over both the earlier 3 and the fallback 1, although neither write
    // reached the disk.
    QCOMPARE(store.ReadSetting(SettingKey::kPort, 1), QStringLiteral("4"));
    struct stat info;
    // lstat looks at the path itself and does not follow the link to the device. The path must
    // still exist and must not have been replaced by a regular file.
    QCOMPARE(lstat(path.constData(), &info), 0);
    QVERIFY(!S_ISREG(info.st_mode));
}

void TestSettings::fileThatTurnsBadMidRunIsReportedOnce()
{
    SettingsSandbox sandbox;
    SettingsStore store;
    // A good write first proves that the store began on a usable file, so the failure below comes
    // from the swap and not from the start.
    QVERIFY(!store.WriteSetting(SettingKey::kRate, QStringLiteral("1")));
    QVERIFY(!store.problem());
    QVERIFY(QFile::remove(sandbox.file()));
    QCOMPARE(mkfifo(QFile::encodeName(sandbox.file()).constData(), 0600), 0);

    // Here the problem appears only after construction, so it is the write that has to notice it
    // and report it. The next write stays silent.
    const Outcome first = store.WriteSetting(SettingKey::kRate, QStringLiteral("2"));
    QVERIFY(first);
    QVERIFY2(first->description.contains(sandbox.file()), qPrintable(first->description));
    QVERIFY(!store.WriteSetting(SettingKey::kRate, QStringLiteral("3")));
    QVERIFY(!QFileInfo(sandbox.file()).isFile());
}

// Such a file once read as "no entries" and was then overwritten.
void TestSettings::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    // A fragment the message must contain, so that each kind of file is refused for its own
    // reason.
    QTest::addColumn<QString>("why");
    QByteArray garbage(2048, '\0');
    // The multiplier is odd, so each run of 256 bytes holds every byte value once, zero included.
    // The 2048 bytes repeat that run eight times, and the content is the same on each test run.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 256);
    QTest::newRow("binary garbage") << garbage << "binary";
    QTest::newRow("text without a setting") << QByteArray("hello world\n") << "not a single";
    // The head of this file is valid, so only its size can be the reason: 20 bytes plus 7000 lines
    // of 10 bytes make 70020, above the 65536 of 64 KB.
    QTest::newRow("over 64 KB") << QByteArray("[Startup]\nHourVal=5\n") +
                                       QByteArray("; padding\n").repeated(7000)
                                << "64 KB";
}

void TestSettings::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    SettingsSandbox sandbox;
    sandbox.writeRaw(content);
    SettingsStore store;
    const Outcome problem = store.problem();
    QVERIFY(problem);
    QVERIFY2(problem->description.contains(sandbox.file()) && problem->description.contains(why),
             qPrintable(problem->description));

    const QStringList aside =
        QDir(sandbox.folder()).entryList({QStringLiteral("RUDIzuza.conf.*")}, QDir::Files);
    // Exactly one copy, named after the settings file with a suffix. The operator must be able to
    // find it, so the message has to give its name.
    QCOMPARE(aside.size(), 1);
    QVERIFY(problem->description.contains(aside.first()));
    QFile kept(QDir(sandbox.folder()).filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The copy is complete, even for the file over the size limit.
    QCOMPARE(kept.readAll(), content);

    // An empty store from here on.
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), QStringLiteral("0"));
    QVERIFY(!store.WriteSetting(SettingKey::kHour, QStringLiteral("7")));
    // The new file holds only the written entry, so nothing of the refused content leaks into it.
    QCOMPARE(sandbox.raw(), QByteArray("[Startup]\nHourVal=7\n"));
}

// A megabyte in one value once made a box that took half a minute to show.
void TestSettings::boxQuotesOnlyTheStartOfALongValue()
{
    // Two texts of 1048576 characters reach the two kinds of failure: the x's are not a number and
    // the 9's overflow. Both messages must be cut short, yet still show the first 30 characters.
    for (const QString &text :
         {QString(1 << 20, QLatin1Char('x')), QString(1 << 20, QLatin1Char('9'))}) {
        const Int16Reading reading = toInt16(SettingKey::kHour, text);
        const QString description = std::get<Failure>(reading).description;
        QVERIFY2(description.size() < 300, qPrintable(description.left(300)));
        QVERIFY(description.contains(text.left(30)));
    }
}

// An unquoted ';' starts a comment, as QSettings reads it; a write keeps the comment.
void TestSettings::commentAfterAValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("read");         // what QSettings reads too
    QTest::addColumn<QByteArray>("afterFive"); // the line once 5 is written

    QTest::newRow("port with a comment")
        << QByteArray("Rezadavo=4 ; COM4") << "4" << QByteArray("Rezadavo=5 ; COM4");
    QTest::newRow("no blank before it")
        << QByteArray("Rezadavo=4;COM4") << "4" << QByteArray("Rezadavo=5;COM4");
    QTest::newRow("tab before it")
        << QByteArray("Rezadavo = 4\t; hall") << "4" << QByteArray("Rezadavo = 5\t; hall");
    QTest::newRow("nothing after it")
        << QByteArray("Rezadavo=4 ;") << "4" << QByteArray("Rezadavo=5 ;");
    // The value is empty, so there is nothing to replace: 5 is inserted between the equals sign
    // and the semicolon.
    QTest::newRow("only a comment: empty")
        << QByteArray("Rezadavo=;4") << "" << QByteArray("Rezadavo=5;4");
    // The semicolon is inside the quotes, so the whole quoted text is the value. It is replaced
    // together with its quotes, and no comment is left over.
    QTest::newRow("quoted ; is the value's")
        << QByteArray("Rezadavo=\"4;x\"") << "4;x" << QByteArray("Rezadavo=5");
    QTest::newRow("quoted value, then a comment")
        << QByteArray("Rezadavo=\"4\" ; c") << "4" << QByteArray("Rezadavo=5 ; c");
    // The comment begins at the semicolon, so a quote after it must not be taken for the start of
    // a quoted value.
    QTest::newRow("quote inside the comment")
        << QByteArray("Rezadavo=4 ; \"q") << "4" << QByteArray("Rezadavo=5 ; \"q");
    // Since # does not start a comment after a value, " # x" belongs to the old value and
    // disappears with it.
    QTest::newRow("# is no comment there")
        << QByteArray("Rezadavo=4 # x") << "4 # x" << QByteArray("Rezadavo=5");
    QTest::newRow("list, then a comment")
        << QByteArray("Rezadavo=4, 5 ; c") << "4, 5" << QByteArray("Rezadavo=5 ; c");
}

void TestSettings::commentAfterAValue()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, read);
    QFETCH(QByteArray, afterFive);
    SettingsSandbox sandbox;
    // The HourVal line after the tested one shows whether a quote or comment was read past the end
    // of its line.
    sandbox.writeRaw("[Startup]\n" + line + "\nHourVal=5\n");
    // The same file through QSettings, which joins a list as the store shows it.
    const QVariant qsettings =
        QSettings(sandbox.file(), QSettings::IniFormat).value(QStringLiteral("Startup/Rezadavo"));
    // QSettings returns an unquoted value with commas as a list, so "4, 5" has to be joined again
    // before it can be compared with the store's text.
    QCOMPARE(qsettings.typeId() == QMetaType::QStringList
                 ? qsettings.toStringList().join(QStringLiteral(", "))
                 : qsettings.toString(),
             read);

    SettingsStore store;
    QCOMPARE(store.ReadSetting(SettingKey::kPort, 1), read);
    QCOMPARE(store.ReadSetting(SettingKey::kHour, 0), QStringLiteral("5"));
    QVERIFY(!store.WriteSetting(SettingKey::kPort, QStringLiteral("5")));
    QCOMPARE(sandbox.raw(), "[Startup]\n" + afterFive + "\nHourVal=5\n");
}

namespace {

// A snapshot that shows more than changed content. A file rewritten with the same bytes gets a new
// modification time, and one replaced by a renamed copy gets another inode, so comparing all
// fields catches both.
struct FileState
{
    QByteArray bytes;
    ino_t inode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    qint64 modified = 0; // nanoseconds
    bool operator==(const FileState &) const = default;
};

// Whatever can't be read keeps its default value. Taking a snapshot does not disturb the next one,
// because reading leaves the modification time alone.
FileState fileState(const QString &path)
{
    FileState state;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    struct stat info;
    if (stat(QFile::encodeName(path).constData(), &info) == 0) {
        state.inode = info.st_ino;
        state.links = info.st_nlink;
        state.owner = info.st_uid;
        // The seconds are widened before they are multiplied, as nanoseconds since 1970 need 64
        // bits. For example, 2 s and 5 ns give 2000000005.
        state.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return state;
}

} // namespace

// The start-up reads the four choices and selects them, and each selection writes its value
// back: nothing may reach the file. Only a choice of the operator's writes, and when that
// fails it fails once. Run as another user than the file's owner when the test is root.
void TestSettings::restoreWritesNothing_data()
{
    QTest::addColumn<QString>("how");
    // Whether the operator's own choice can be saved in this setup. The restore must leave the
    // file untouched in either case.
    QTest::addColumn<bool>("writable");
    QTest::newRow("read-only file") << "file" << false;
    QTest::newRow("read-only folder") << "folder" << false;
    QTest::newRow("hard link, another user's file") << "link" << true;
}

void TestSettings::restoreWritesNothing()
{
    QFETCH(QString, how);
    QFETCH(bool, writable);
    SettingsSandbox sandbox;
    // The values are chosen so that a careless write-back would show: 05 would become 5, the
    // comment could be lost, and MinuteVal, which is absent, would be added with its default.
    sandbox.writeRaw("; the hall clock\n[Startup]\nRezadavo=4 ; COM4\nDurizIdezav=1\n"
                     "HourVal=05\n");
    const QByteArray folder = QFile::encodeName(sandbox.folder());
    const QByteArray file = QFile::encodeName(sandbox.file());
    const QString link = sandbox.folder() + QStringLiteral("/link.conf");
    // The second name is made for each row, so the file starts with two links. Replacing it by a
    // rename would leave the old inode to link.conf alone and show up as a new inode with one
    // link.
    QCOMPARE(::link(file.constData(), QFile::encodeName(link).constData()), 0);
    const bool root = geteuid() == 0;
    // As root the child is "nobody": the folder must let it in, and root keeps the file.
    if (how == QLatin1String("file")) {
        QCOMPARE(chmod(file.constData(), 0444), 0);
        QCOMPARE(chmod(folder.constData(), root ? 0755 : 0700), 0);
    } else if (how == QLatin1String("folder")) {
        QCOMPARE(chmod(file.constData(), 0666), 0);
        // The file itself may be written here, but no new file, such as a lock or a temporary
        // copy, can be created beside it.
        QCOMPARE(chmod(folder.constData(), 0555), 0);
    } else {
        QCOMPARE(chmod(file.constData(), 0666), 0);
        QCOMPARE(chmod(folder.constData(), 0777), 0);
    }
    // Taken after the permissions are set, so that it describes the file as the child will find
    // it.
    const FileState before = fileState(sandbox.file());

    // The child sends back one line for each key, with the text it read and " box" added if
    // writing it back reported a failure. The checks are made here in the parent, from that
    // report.
    const OtherUserRun restore = runAsOtherUser([] {
        SettingsStore store;
        const QList<QPair<QString, int>> keys{{SettingKey::kPort, 1},
                                              {SettingKey::kRate, 0},
                                              {SettingKey::kHour, 0},
                                              {SettingKey::kMinute, 0}};
        QByteArray report;
        for (const auto &[key, fallback] : keys) {
            const QString read = store.ReadSetting(key, fallback);
            // Restored as the window does: the number it read.
            const bool box =
                store.WriteSetting(key, QString::number(read.trimmed().toInt())).has_value();
            report += read.toUtf8() + (box ? " box\n" : "\n");
        }
        return report;
    });
    // A snapshot between the two runs keeps the effect of the restore apart from that of the
    // choice.
    const FileState afterRestore = fileState(sandbox.file());
    const OtherUserRun choice = runAsOtherUser([] {
        return SettingsStore().WriteSetting(SettingKey::kRate, QStringLiteral("2")) ? "box"
                                                                                    : "saved";
    });
    const FileState after = fileState(sandbox.file());
    // Reopened before the skip and the checks, since each of them can leave the function and the
    // folder must be writable again to be cleared.
    chmod(folder.constData(), 0700);
    if (!restore.ran || !choice.ran)
        QSKIP("this machine would not let the test run as another user");

    // Port, rate, hour and minute in that order, the last from its fallback, and no "box" on any
    // line, even where the file could not be written.
    QCOMPARE(restore.report, QByteArray("4\n1\n05\n0\n"));
    QCOMPARE(afterRestore, before);
    QCOMPARE(choice.report, writable ? QByteArray("saved") : QByteArray("box"));
    if (writable) {
        QCOMPARE(QSettings(sandbox.file(), QSettings::IniFormat)
                     .value(QStringLiteral("Startup/DurizIdezav"))
                     .toString(),
                 QStringLiteral("2"));
        return;
    }
    QCOMPARE(after, before);
    // Hidden files are listed too, so a forgotten lock or temporary file with a leading dot would
    // be found. After sorting, the capital R comes before the small l.
    QStringList files = QDir(sandbox.folder()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, (QStringList{QStringLiteral("RUDIzuza.conf"), QStringLiteral("link.conf")}));
}

// A tiny file system of its own, in a mount namespace of the child's, full: the write fails,
// and the file stays byte for byte as it was. Once a buffered write failed unseen there, and
// the empty file it left replaced the old one.
void TestSettings::fullDiskLeavesTheFileAsItWas_data()
{
    QTest::addColumn<int>("pagesLeft");
    // With no page left, not even the lock file fits. With one page left, the lock can be made,
    // and the failure comes later, when the new content is written.
    QTest::newRow("no room at all") << 0;
    QTest::newRow("room for the lock file only") << 1;
}

void TestSettings::fullDiskLeavesTheFileAsItWas()
{
    QFETCH(int, pagesLeft);
    const QByteArray original("# my clock, set by hand\n[Startup]\nRezadavo=4\nDurizIdezav=1\n"
                              "HourVal=5\n");
    // The helper program gets a key, the first value and the number of writes, here a single write
    // of 2 over the stored 1.
    const FullDiskRun run =
        runOnFullDisk(original, pagesLeft, QStringLiteral(RUDUZUDE_SETTINGS_WRITER),
                      {SettingKey::kRate, QStringLiteral("2"), QStringLiteral("1")});
    if (!run.skipped.isEmpty())
        QSKIP(qPrintable(run.skipped));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QLatin1String("could not be written")), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QLatin1String("left as it was")), qPrintable(run.errors));
    // The content is read after the failed write, so an empty or half-written file in place of the
    // old one would fail here.
    QCOMPARE(run.after, original);
    // Neither the half-written file nor the lock stays behind.
    QCOMPARE(run.listing, QByteArray("RUDIzuza.conf\n"));
}

// Two windows choosing at once, each a process of its own, each writing its own key: each
// finds its last value still there before every write, and both keys end on their last one.
void TestSettings::twoProcessesLoseNoWrite()
{
    SettingsSandbox sandbox;
    sandbox.writeRaw("; two windows\n[Startup]\nRezadavo=4\n");
    constexpr int kWrites = 300;
    QProcess hours;
    QProcess minutes;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The children look for their settings under this folder, so both work on the sandbox's file
    // and not on the user's own.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.folder());
    for (QProcess *writer : {&hours, &minutes})
        writer->setProcessEnvironment(env);
    // The hours run from 1000 to 1299 and the minutes from 5000 to 5299. The ranges do not
    // overlap, so a value that landed under the wrong key would be recognised.
    hours.start(QStringLiteral(RUDUZUDE_SETTINGS_WRITER),
                {SettingKey::kHour, QStringLiteral("1000"), QString::number(kWrites)});
    minutes.start(QStringLiteral(RUDUZUDE_SETTINGS_WRITER),
                  {SettingKey::kMinute, QStringLiteral("5000"), QString::number(kWrites)});
    for (QProcess *writer : {&hours, &minutes}) {
        // Fails after two minutes, so two writers waiting for each other cannot hang the test.
        QVERIFY(writer->waitForFinished(120000));
        QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
    }
    // Only the beginning is compared, because which process adds its key first is a matter of
    // timing.
    QVERIFY(sandbox.raw().startsWith("; two windows\n[Startup]\nRezadavo=4\n"));
    QCOMPARE(sandbox.value(SettingKey::kHour), QString::number(1000 + kWrites - 1));
    QCOMPARE(sandbox.value(SettingKey::kMinute), QString::number(5000 + kWrites - 1));
}

void TestSettings::listIndex_data()
{
    QTest::addColumn<QString>("stored"); // empty: no entry
    QTest::addColumn<int>("expected");   // the index, or the failure's number
    QTest::addColumn<bool>("ok");
    QTest::newRow("no entry: default 0") << "" << 0 << true;
    QTest::newRow("last entry") << "23" << 23 << true;
    QTest::newRow("-1: no selection") << "-1" << -1 << true;
    // The list has 24 entries, so 0 to 23 are valid and 24 is the first index past the end. -1 is
    // accepted as "no selection", which makes -2 the first value too low.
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
    // An empty text means that no entry is written at all, so the read falls back to the default;
    // a stored empty value would be a different case.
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
    // Each coarser rate needs more of the time: Second and Minute use none of the controls, Hour
    // uses the minute with its label, and Day uses both hour and minute.
    QTest::newRow("Second") << 0 << true << QList<bool>{false, false, false, false, false};
    QTest::newRow("Minute") << 1 << true << QList<bool>{false, false, false, false, false};
    QTest::newRow("Hour") << 2 << true << QList<bool>{false, true, true, false, true};
    QTest::newRow("Day") << 3 << true << QList<bool>{true, true, true, true, true};
    // For -1 and 4 the function returns nothing, meaning the controls stay as they are. That
    // differs from Second, which returns a state with everything off.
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
    // Rows without a change have no states to compare; the has_value check above already covers
    // them.
    if (got)
        QCOMPARE((QList<bool>{got->hourSet, got->minuteSet, got->atLabel, got->hourLabel,
                              got->minuteLabel}),
                 states);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file included below is
// required because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
