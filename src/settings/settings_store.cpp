/*
 * Keeps one text per key in an INI file, or in a hash for the rest of the run once the file proves
 * unusable. The first read, write or problem() call runs open(), which fixes the path and judges
 * the file once. After that the file's content is not cached: a read parses it afresh, and a write
 * reads it again under the lock before replacing it. Each read also leaves its result in m_read,
 * where the next write of that key uses it up to tell a restore from a new choice. Nothing here
 * clears m_inMemory once it is set.
 */
#include "settings_store.h"

#include "ini_file.h"
#include "int16.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kApplication = QStringLiteral("RUDIzuza");
const QString kSection = QStringLiteral("Startup");
// One code for every failure built here; only the text tells them apart.
constexpr int kFileError = 75;

} // namespace

Outcome SettingsStore::problem() const
{
    // m_problem is set only in there. Trouble that a later write meets is returned by that write
    // and does not show up here.
    open();
    return m_problem;
}

QString SettingsStore::remember(const QString &key, const QString &text) const
{
    // Defaults are noted as well: when a key has no entry, writing its default straight back
    // leaves the file without one. A second read replaces the note of the first.
    m_read.insert(key, text);
    return text;
}

// "07" read and 7 restored is the same choice.
bool SettingsStore::writesBackWhatWasRead(const QString &key, const QString &text)
{
    const auto it = m_read.constFind(key);
    if (it == m_read.cend())
        return false;
    // Copied out first, because the erase makes the iterator invalid.
    const QString read = it.value();
    m_read.erase(it); // later writes are the operator's, even of the same value
    if (read == text)
        return true;
    // Texts that differ match only when both convert: "07" and "7" both give 7. A stored "abc"
    // followed by a write of "0" is a new choice and goes to the file.
    const Int16Reading readNumber = toInt16(key, read);
    const Int16Reading number = toInt16(key, text);
    return std::holds_alternative<qint16>(readNumber) && std::holds_alternative<qint16>(number) &&
           std::get<qint16>(readNumber) == std::get<qint16>(number);
}

namespace {

struct FileRead
{
    // content is filled only for Regular and error only for Unreadable. Missing comes first as the
    // default, so an empty result means there is no file.
    enum State { Missing, Regular, NotRegular, TooLarge, Unreadable } state = Missing;
    QByteArray content;
    QString error;
};

// Never opens anything but a regular file: a FIFO there would block for good.
FileRead readSettingsFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    // stat() follows links, so a link to a regular file passes as one.
    if (stat(name.constData(), &info) != 0) {
        // ENOTDIR means that a part of the path is not a folder, so no file can be there either.
        // Other errors, such as a denied search of a folder, do not prove it absent.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return {FileRead::Unreadable, {}, QString::fromLocal8Bit(strerror(errno))};
    }
    if (!S_ISREG(info.st_mode))
        return {FileRead::NotRegular, {}, {}};
    if (info.st_size > kMaxSettingsFileBytes)
        return {FileRead::TooLarge, {}, {}};
    // The path may have changed since stat(): O_NONBLOCK keeps a FIFO from holding up the open
    // itself, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {FileRead::Unreadable, {}, QString::fromLocal8Bit(strerror(errno))};
    FileRead read{FileRead::Regular, {}, {}};
    // Swapped for something else since the look above: still nothing but a regular file.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {FileRead::NotRegular, {}, {}};
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal came before any byte was read; the read is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Replaces the whole result, so the part read so far is never taken for the full
            // content.
            read = {FileRead::Unreadable, {}, QString::fromLocal8Bit(strerror(errno))};
            break;
        }
        if (got == 0)
            break;
        read.content.append(buffer, got);
        // The file can grow after the size check, so the limit is held against the bytes that
        // arrive too: 65536 pass, 65537 do not. At most one buffer is held beyond the limit.
        if (read.content.size() > kMaxSettingsFileBytes) {
            read = {FileRead::TooLarge, {}, {}};
            break;
        }
    }
    ::close(fd);
    return read;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString notAPlainFile(const QString &path)
{
    return QStringLiteral("%1 is not a plain file, so Ruduzude cannot keep your choices in it. "
                          "They apply until the program ends, but will not come back at the "
                          "next start. Remove or rename it to have them saved.")
        .arg(shown(path));
}

QString unreadable(const QString &path, const QString &error)
{
    return QStringLiteral("The settings file %1 could not be read (%2). Ruduzude leaves it as it "
                          "is: your choices apply until the program ends, but will not be saved.")
        .arg(shown(path), error);
}

// A reader that may not change the file says only what is wrong with it.
QString leftAlone(const QString &path, const QString &why)
{
    return QStringLiteral("The settings file %1 cannot be used (%2); it is left as it is.")
        .arg(shown(path), why);
}

QString lockError(const QLockFile &lock, const QString &path)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        // The wait is in milliseconds and shown in whole seconds: 3000 gives 3.
        return QStringLiteral("another program held %1.lock for over %2 seconds")
            .arg(shown(path))
            .arg(kSettingsLockWaitMs / 1000);
    case QLockFile::PermissionError:
        return QStringLiteral("%1.lock could not be made: permission denied").arg(shown(path));
    default:
        return QStringLiteral("%1.lock could not be made").arg(shown(path));
    }
}

// QLockFile's own wait sleeps ever longer between looks, so a writer that takes the lock again
// and again would keep a waiting one out for good; short looks at random times get in.
bool lockWithin(QLockFile &lock, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!lock.tryLock(0)) {
        // Only a lock held by someone else can come free by waiting, so other errors end the loop
        // at once. The deadline is looked at after a failed try, so there is at least one try even
        // with a timeout of 0.
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        // The upper bound is exclusive: 1 to 7 ms.
        QThread::msleep(QRandomGenerator::global()->bounded(1, 8));
    }
    return true;
}

QString setAsideName(const QString &path)
{
    const QString base = path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // exists() follows links and reports a dangling one as absent, hence the second test; rename()
    // would replace such a link. If the name with the time is taken, the next ones tried end in
    // -2, -3 and so on.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

} // namespace

QString SettingsStore::location() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + kApplication + QStringLiteral(".conf");
}

Failure SettingsStore::keepInMemory(const QString &why) const
{
    // Switches the store over and builds the report in one step, so no caller can do one without
    // the other. From here on reads and writes use m_memory.
    m_inMemory = true;
    return Failure{kFileError, why};
}

void SettingsStore::open() const
{
    if (m_opened)
        return;
    // Set before the look, so that each early return below also counts as the one look.
    m_opened = true;
    m_path = location();
    const FileRead read = readSettingsFile(m_path);
    QString reason;
    switch (read.state) {
    case FileRead::Missing:
        // No file is the normal first start: m_problem stays empty and the first write creates the
        // folder and the file.
        return;
    case FileRead::NotRegular:
        m_problem = keepInMemory(m_access == Access::ReadOnly
                                     ? leftAlone(m_path, QStringLiteral("it is not a plain file"))
                                     : notAPlainFile(m_path));
        return;
    case FileRead::Unreadable:
        m_problem = keepInMemory(
            m_access == Access::ReadOnly
                ? leftAlone(m_path, QStringLiteral("it could not be read: %1").arg(read.error))
                : unreadable(m_path, read.error));
        return;
    case FileRead::TooLarge:
        reason = QStringLiteral("it is larger than %1 KB").arg(kMaxSettingsFileBytes / 1024);
        break;
    case FileRead::Regular:
        reason = IniFile::unreadableReason(read.content);
        if (reason.isEmpty())
            return;
        break;
    }
    // Reached with reason set, either for a file that is too large or for content that is no
    // settings file. Setting it aside would change the folder, which ReadOnly rules out.
    if (m_access == Access::ReadOnly) {
        m_problem = keepInMemory(leftAlone(m_path, reason));
        return;
    }
    // Nothing is lost: the file goes aside under a new name and the store starts empty.
    const QString aside = setAsideName(m_path);
    // The new name is in the same folder, so only the directory entry changes and the bytes stay
    // where they are. If the path is a link, the link is renamed and not its target.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) !=
        0) {
        m_problem = keepInMemory(
            QStringLiteral("The settings file %1 is not one Ruduzude can read (%2), and it "
                           "could not be renamed to keep it (%3). Ruduzude leaves it as it is: "
                           "your choices apply until the program ends, but will not be saved.")
                .arg(shown(m_path), reason, QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    // m_inMemory stays false here: the path is free again, and the next write makes a new file
    // there.
    m_problem = Failure{kFileError,
                        QStringLiteral("The settings file %1 is not one Ruduzude can read (%2). "
                                       "It was kept as %3, and Ruduzude starts with its "
                                       "first-start choices and saves them anew.")
                            .arg(shown(m_path), reason, shown(aside))};
}

QString SettingsStore::ReadSetting(const QString &key, int defaultValue) const
{
    open();
    const QString fallback = QString::number(defaultValue);
    // Nothing from the file is carried into m_memory, so a key not yet written there gives the
    // default.
    if (m_inMemory)
        return remember(key, m_memory.value(key, fallback));
    const FileRead read = readSettingsFile(m_path);
    // The file may have changed since open(). A read then falls back to the default without a
    // report and without leaving the file for good; that switch is left to the next write.
    if (read.state != FileRead::Regular || !IniFile::unreadableReason(read.content).isEmpty())
        return remember(key, fallback);
    return remember(
        key, IniFile::value(read.content, kSection.toLatin1(), key.toUtf8()).value_or(fallback));
}

Outcome SettingsStore::WriteSetting(const QString &key, const QString &text)
{
    open();
    // Comes before any work on the file, so a restore makes no folder and takes no lock.
    if (writesBackWhatWasRead(key, text))
        return {};
    if (m_inMemory) {
        m_memory.insert(key, text); // the file's trouble was reported once already
        return {};
    }
    // For trouble that may pass, such as a held lock or a full disk. Unlike keepInMemory() it does
    // not switch the store over: the text is not kept, and the next write tries the file again.
    auto cannotWrite = [&](const QString &why) {
        return Failure{kFileError,
                       QStringLiteral("The choice %1 could not be written to %2 (%3). The file "
                                      "is left as it was. Check that the file and its folder "
                                      "exist and may be written by you, and that the disk is "
                                      "not full.")
                           .arg(SettingKey::describe(key), shown(m_path), why)};
    };

    // The lock file lies in the same folder, so the folder has to exist before the lock is tried.
    QDir().mkpath(QFileInfo(m_path).path());
    // Read, changed and written under the lock: a write in another process in between would
    // otherwise be lost.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lockWithin(lock, kSettingsLockWaitMs))
        return cannotWrite(lockError(lock, m_path));

    // Judged again under the lock, since the look in open() may be long past and another program
    // may have replaced the file.
    const FileRead read = readSettingsFile(m_path);
    QString trouble;
    if (read.state == FileRead::NotRegular) {
        trouble = notAPlainFile(m_path);
    } else if (read.state == FileRead::Unreadable) {
        trouble = unreadable(m_path, read.error);
    } else if (read.state == FileRead::TooLarge ||
               !IniFile::unreadableReason(read.content).isEmpty()) {
        trouble = QStringLiteral("The settings file %1 was changed into one Ruduzude cannot "
                                 "read. Ruduzude leaves it as it is: your choices apply until "
                                 "the program ends, but will not be saved.")
                      .arg(shown(m_path));
    }
    if (!trouble.isEmpty()) {
        // The text is kept although the call reports a failure, so a later ReadSetting() returns
        // it. Writes after this one go to memory and report nothing.
        m_memory.insert(key, text);
        return keepInMemory(trouble);
    }

    const QByteArray content =
        IniFile::withValue(read.content, kSection.toLatin1(), key.toUtf8(), text);
    // Written aside and renamed over the old file only when every byte reached the disk.
    // Unbuffered: a buffered write that fails for a full disk is only seen by commit(), which
    // then still renames the short file over the old one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotWrite(file.errorString());
    // A write of fewer bytes than asked counts as failed, like an error.
    if (file.write(content) != content.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        // Taken before cancelWriting(), which puts an error text of its own in place of the cause.
        const QString why = file.errorString();
        file.cancelWriting();
        return cannotWrite(why);
    }
    // The lock is let go only when the function returns, so it covers the rename as well.
    if (!file.commit())
        return cannotWrite(file.errorString());
    return {};
}
