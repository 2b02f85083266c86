#include "port_lock.h"

#include "comm_port.h"
#include "lock_holder.h"

#include "base/shown_text.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString thenRetry(PortAudience audience)
{
    return audience == PortAudience::Window
               ? QStringLiteral("then choose the port again.")
               : QStringLiteral("the service takes the port at its next start.");
}

} // namespace

QString systemLockDir()
{
    const QString run = QStringLiteral("/run/lock");
    return QFileInfo(run).isDir() ? run : QStringLiteral("/var/lock");
}

QString portInUseText(const QString &portName, const QString &device, PortAudience audience,
                      const QString &holder, const QString &stopCommand)
{
    const QString program = holder.isEmpty() ? QStringLiteral("another program")
                                             : QStringLiteral("another program (%1)").arg(holder);
    const QString what =
        QStringLiteral("%1 will not open: %2 is in use by %3.").arg(portName, device, program);
    if (!stopCommand.isEmpty())
        return what + QStringLiteral(" It runs as a service: stop it with \"%1\" (and disable "
                                     "it if it should not come back), %2")
                          .arg(stopCommand, thenRetry(audience));
    return what + QStringLiteral(" Close that program, ") + thenRetry(audience);
}

QString serviceUnitFromCgroup(const QByteArray &cgroupText, bool *userUnit)
{
    // "0::/system.slice/system-ruduzude.slice/ruduzude@hall.service" (cgroup v2); with v1 the
    // systemd hierarchy's line names the same path.
    for (const QByteArray &line : cgroupText.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3 || !(fields[0] == "0" || fields[1] == "name=systemd"))
            continue;
        const QByteArray path = line.mid(fields[0].size() + fields[1].size() + 2).trimmed();
        const QByteArray unit = path.mid(path.lastIndexOf('/') + 1);
        if (!unit.endsWith(".service") || unit.startsWith("user@"))
            return {};
        if (userUnit)
            *userUnit = path.contains("/user@");
        return QString::fromLocal8Bit(unit);
    }
    return {};
}

QString lockFilePath(const QString &lockDir, const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return lockDir + QStringLiteral("/LCK..") + name;
}

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOfFile(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device node");
    return QStringLiteral("a file");
}

// What is at a lock's name. The lock folder is writable by every user, so anything may be
// there: it is never followed, never waited for, and only a regular file with a process
// number in it is a lock.
struct LockLook
{
    enum class Kind { None, Live, Ended, NotALock };
    Kind kind = Kind::None;
    pid_t pid = 0;
    uid_t owner = 0;
    QString what; // for NotALock: what is there instead
};

LockLook lookAtLock(const QByteArray &path)
{
    LockLook look;
    struct stat entry = {};
    if (::lstat(path.constData(), &entry) != 0) {
        if (errno != ENOENT) {
            look.kind = LockLook::Kind::NotALock;
            look.what =
                QStringLiteral("a name that cannot be looked at (%1)").arg(errorText(errno));
        }
        return look;
    }
    look.kind = LockLook::Kind::NotALock;
    look.owner = entry.st_uid;
    if (!S_ISREG(entry.st_mode)) {
        look.what = kindOfFile(entry.st_mode);
        return look;
    }
    // O_NOFOLLOW, O_NONBLOCK and a look at what was opened: whatever is swapped in after the
    // look above is neither followed nor waited for.
    const int fd =
        ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        look.what = QStringLiteral("a file that cannot be read (%1)").arg(errorText(errno));
        return look;
    }
    struct stat opened = {};
    char text[128] = {};
    ssize_t got = -1;
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (regular)
        got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (!regular) {
        look.what = kindOfFile(opened.st_mode);
        return look;
    }
    look.owner = opened.st_uid;
    if (got < 0) {
        look.what = QStringLiteral("a file that cannot be read (%1)").arg(errorText(errno));
        return look;
    }
    if (got == 0) {
        look.what = QStringLiteral("an empty file");
        return look;
    }
    // UUCP locks hold the pid as ten padded digits; Qt's hold it on the first line. Either
    // way the first word is the pid.
    bool ok = false;
    const qint64 number =
        QByteArray(text, int(got)).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok || number <= 0 || number > std::numeric_limits<pid_t>::max()) {
        look.what = QStringLiteral("a file with no process number in it");
        return look;
    }
    look.pid = pid_t(number);
    // EPERM: the process lives but belongs to another user.
    look.kind =
        ::kill(look.pid, 0) == 0 || errno == EPERM ? LockLook::Kind::Live : LockLook::Kind::Ended;
    return look;
}

QByteArray randomSuffix()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
}

QString noLockFile(const QString &portName, const QString &why)
{
    return QStringLiteral("%1 is kept for this program by its exclusive open alone: %2; programs "
                          "that only look for lock files do not see that it is in use.")
        .arg(portName, why);
}

// What to do with the thing at the lock's name that holds nothing.
enum class Cleared { Yes, Refilled, Stuck };

// Moves what is at the lock's name aside, to a name nobody can guess, and looks at it again
// there: a lock that another program wrote meanwhile is put back. rename() moves a link or a
// folder itself, never what it leads to.
Cleared clearLockName(const QByteArray &local, const QByteArray &device, const struct stat &node,
                      const PortLockHooks &hooks, int *error, QByteArray *asidePath)
{
    const QByteArray aside = local + ".aside." + randomSuffix();
    if (hooks.beforeStaleRemoval)
        hooks.beforeStaleRemoval();
    if (::rename(local.constData(), aside.constData()) != 0) {
        *error = errno;
        return errno == ENOENT ? Cleared::Yes : Cleared::Stuck;
    }
    const LockLook again = lookAtLock(aside);
    if (again.kind == LockLook::Kind::Live &&
        notTheHolder(again.pid, again.owner, device, node).isEmpty()) {
        // Put back where its owner left it, unless a newer lock has come meanwhile.
        if (::link(aside.constData(), local.constData()) == 0 || errno == EEXIST)
            ::unlink(aside.constData());
        else
            ::rename(aside.constData(), local.constData());
        return Cleared::Refilled;
    }
    if (::unlink(aside.constData()) != 0 && ::rmdir(aside.constData()) != 0) {
        // A folder with something in it: it stays, under the other name.
        *asidePath = aside;
    }
    return Cleared::Yes;
}

// What was found at the lock's name that keeps nothing, for the note.
QString whatItIs(const LockLook &look, const QString &device, const QString &notHolder)
{
    switch (look.kind) {
    case LockLook::Kind::Live:
        return QStringLiteral("the lock of %1, which cannot hold %2: %3")
            .arg(processText(look.pid), device, notHolder);
    case LockLook::Kind::Ended:
        return QStringLiteral("the lock of process %1, which has ended").arg(look.pid);
    case LockLook::Kind::NotALock:
    case LockLook::Kind::None:
        break;
    }
    return QStringLiteral("no lock file but %1").arg(look.what);
}

// Writes our lock whole under a name nobody can know beforehand and links it into place, so
// no other program reads half of it or has the name ready for us. 0 when it is in place;
// EEXIST when another lock came first; otherwise why no lock file can be made.
int linkNewLock(const QByteArray &local)
{
    const QByteArray text = QByteArray::number(qint64(::getpid())).rightJustified(10) + '\n';
    QByteArray draft;
    int fd = -1;
    for (int name = 0; name < 4 && fd < 0; ++name) {
        draft = local + ".draft." + randomSuffix();
        fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    // Readable by every program that looks, whatever the umask.
    ::fchmod(fd, 0644);
    int error = ::write(fd, text.constData(), size_t(text.size())) == text.size() ? 0 : EIO;
    ::close(fd);
    if (error == 0 && ::link(draft.constData(), local.constData()) != 0)
        error = errno;
    ::unlink(draft.constData());
    return error;
}

} // namespace

Outcome takePortLock(const QString &lockDir, const QString &device, const QString &portName,
                     PortAudience audience, QString *heldPath, QStringList *notes,
                     const PortLockHooks &hooks)
{
    heldPath->clear();
    const QString path = lockFilePath(lockDir, device);
    const QByteArray local = path.toLocal8Bit();
    const QByteArray deviceName = device.toLocal8Bit();
    struct stat node = {};
    ::stat(deviceName.constData(), &node);
    // Another program may take it between our look and our link: then we look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const LockLook look = lookAtLock(local);
        QString why;
        if (look.kind == LockLook::Kind::Live) {
            why = notTheHolder(look.pid, look.owner, deviceName, node);
            if (why.isEmpty())
                return Failure{CommError::kDeviceBusy,
                               portInUseText(portName, device, audience, processText(look.pid),
                                             stopCommand(look.pid))};
        }
        if (look.kind != LockLook::Kind::None) {
            const QString said =
                QStringLiteral("%1: %2 (owned by %3) is %4")
                    .arg(portName, path, userName(look.owner), whatItIs(look, device, why));
            int error = 0;
            QByteArray aside;
            const Cleared cleared = clearLockName(local, deviceName, node, hooks, &error, &aside);
            if (cleared == Cleared::Refilled)
                continue;
            if (cleared == Cleared::Stuck) {
                notes->append(
                    said + QStringLiteral("; it does not keep the port from this program. ") +
                    noLockFile(portName, QStringLiteral("this user may not remove %1 (%2); "
                                                        "an administrator can (sudo rm %1)")
                                             .arg(path, errorText(error))));
                return {};
            }
            notes->append(said + (aside.isEmpty() ? QStringLiteral("; it was removed.")
                                                  : QStringLiteral("; it was moved aside to %1.")
                                                        .arg(QString::fromLocal8Bit(aside))));
        }
        const int error = linkNewLock(local);
        if (error == 0) {
            *heldPath = path;
            return {};
        }
        if (error != EEXIST) {
            notes->append(noLockFile(portName, QStringLiteral("no lock file can be made in %1 (%2)")
                                                   .arg(lockDir, errorText(error))));
            return {};
        }
    }
    notes->append(noLockFile(portName, QStringLiteral("%1 changed under this program three "
                                                      "times while it took the lock")
                                           .arg(path)));
    return {};
}
