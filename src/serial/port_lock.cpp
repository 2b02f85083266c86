#include "port_lock.h"

#include "comm_port.h"

#include "base/shown_text.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

PortAudience g_audience = PortAudience::Window; // set once at start

QString thenRetry()
{
    return g_audience == PortAudience::Window
               ? QStringLiteral("then choose the port again.")
               : QStringLiteral("the service takes the port at its next start.");
}

} // namespace

void setPortAudience(PortAudience audience)
{
    g_audience = audience;
}

PortAudience portAudience()
{
    return g_audience;
}

QString systemLockDir()
{
    const QString run = QStringLiteral("/run/lock");
    return QFileInfo(run).isDir() ? run : QStringLiteral("/var/lock");
}

QString portInUseText(const QString &portName, const QString &device, const QString &holder,
                      const QString &stopCommand)
{
    const QString program = holder.isEmpty() ? QStringLiteral("another program")
                                             : QStringLiteral("another program (%1)").arg(holder);
    const QString what =
        QStringLiteral("%1 will not open: %2 is in use by %3.").arg(portName, device, program);
    if (!stopCommand.isEmpty())
        return what + QStringLiteral(" It runs as a service: stop it with \"%1\" (and disable "
                                     "it if it should not come back), %2")
                          .arg(stopCommand, thenRetry());
    return what + QStringLiteral(" Close that program, ") + thenRetry();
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

std::function<void()> portLockTesting::beforeStaleRemoval;

#ifdef Q_OS_UNIX
namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString userName(uid_t uid)
{
    if (const passwd *entry = ::getpwuid(uid))
        return shownValue(QString::fromLocal8Bit(entry->pw_name), 32);
    return QStringLiteral("user %1").arg(uid);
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

// "minicom, process 4321", so the operator knows what to close; the pid alone when the
// process's name cannot be read.
QString processText(pid_t pid)
{
    // The program file's name from the command line: comm keeps only 15 characters
    // ("ruduzude-servic").
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QString name;
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray program = cmdline.read(4096).split('\0').value(0);
        name = QString::fromLocal8Bit(program.mid(program.lastIndexOf('/') + 1));
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (name.isEmpty() && comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.read(64).trimmed());
    // Anyone names their own processes: the name is shown, never obeyed by a terminal.
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("%1, process %2").arg(shownValue(name, 40)).arg(pid);
}

// "sudo systemctl stop ruduzude@hall.service" for a process a service manager runs.
QString stopCommand(pid_t pid)
{
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!cgroup.open(QIODevice::ReadOnly))
        return {};
    bool userUnit = false;
    const QString unit = serviceUnitFromCgroup(cgroup.read(65536), &userUnit);
    if (unit.isEmpty())
        return {};
    return userUnit ? QStringLiteral("systemctl --user stop %1").arg(unit)
                    : QStringLiteral("sudo systemctl stop %1").arg(unit);
}

// Whether these credentials may write to the device node, as its mode bits say. A node with
// an access control list is taken as usable: its mode bits do not tell.
bool mayWrite(const QByteArray &device, const struct stat &node, uid_t uid, gid_t gid,
              const QList<gid_t> &groups)
{
    if (uid == 0 || ::getxattr(device.constData(), "system.posix_acl_access", nullptr, 0) > 0)
        return true;
    if (node.st_uid == uid)
        return node.st_mode & S_IWUSR;
    if (node.st_gid == gid || groups.contains(node.st_gid))
        return node.st_mode & S_IWGRP;
    return node.st_mode & S_IWOTH;
}

QList<uint> numbersAfter(const QByteArray &status, const QByteArray &field)
{
    QList<uint> numbers;
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith(field))
            continue;
        for (const QByteArray &word : line.mid(field.size()).simplified().split(' ')) {
            bool ok = false;
            const uint n = word.toUInt(&ok);
            if (ok)
                numbers << n;
        }
    }
    return numbers;
}

// Why a live process that a lock names cannot be the device's holder; empty when it may be.
// Anyone can write a lock naming pid 1, or a process of their own, into the shared folder.
QString notTheHolder(pid_t pid, uid_t lockOwner, const QByteArray &device, const struct stat &node)
{
    // Where its open files can be seen (our own user's processes; any process for root), they
    // decide. A program caught between writing its lock and opening the device finds the
    // port held exclusively by us, and its open fails rather than both writing.
    const QByteArray fdDir = "/proc/" + QByteArray::number(qint64(pid)) + "/fd";
    if (DIR *dir = ::opendir(fdDir.constData())) {
        bool hasIt = false;
        while (const dirent *entry = ::readdir(dir)) {
            struct stat open = {};
            if (entry->d_name[0] != '.' &&
                ::stat((fdDir + '/' + entry->d_name).constData(), &open) == 0 &&
                S_ISCHR(open.st_mode) && open.st_rdev == node.st_rdev) {
                hasIt = true;
                break;
            }
        }
        ::closedir(dir);
        return hasIt
                   ? QString()
                   : QStringLiteral("it does not have %1 open").arg(QString::fromLocal8Bit(device));
    }
    // Otherwise its credentials, where they can be read: a lock written by another user than
    // the process's, or naming a process that may not use the device, holds nothing.
    QFile statusFile(QStringLiteral("/proc/%1/status").arg(pid));
    if (statusFile.open(QIODevice::ReadOnly)) {
        const QByteArray status = statusFile.read(16384);
        const QList<uint> uids = numbersAfter(status, "Uid:");
        const QList<uint> gids = numbersAfter(status, "Gid:");
        if (uids.size() == 4 && gids.size() == 4) {
            if (lockOwner != 0 && !uids.contains(lockOwner))
                return QStringLiteral("the process runs as %1, not as the lock file's owner")
                    .arg(userName(uids[1]));
            QList<gid_t> groups;
            for (const uint g : numbersAfter(status, "Groups:"))
                groups << gid_t(g);
            if (!mayWrite(device, node, uids[3], gids[3], groups))
                return QStringLiteral("it runs as %1, who may not use %2")
                    .arg(userName(uids[3]), QString::fromLocal8Bit(device));
            return {};
        }
    }
    // A process hidden from us (a sandbox's ProtectProc): the lock file's owner, as the
    // user database knows it, must at least be allowed to use the device.
    if (lockOwner == 0)
        return {};
    const passwd *user = ::getpwuid(lockOwner);
    if (!user)
        return {};
    const QByteArray name = user->pw_name;
    const gid_t primary = user->pw_gid;
    int count = 64;
    QList<gid_t> groups(count);
    if (::getgrouplist(name.constData(), primary, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(name.constData(), primary, groups.data(), &count) < 0)
            return {};
    }
    groups.resize(count);
    if (!mayWrite(device, node, lockOwner, primary, groups))
        return QStringLiteral("its owner may not use %1").arg(QString::fromLocal8Bit(device));
    return {};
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
                      int *error, bool *leftAside, QByteArray *asidePath)
{
    const QByteArray aside = local + ".aside." + randomSuffix();
    if (portLockTesting::beforeStaleRemoval)
        portLockTesting::beforeStaleRemoval();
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
        *leftAside = true;
        *asidePath = aside;
    }
    return Cleared::Yes;
}

} // namespace

Outcome takePortLock(const QString &lockDir, const QString &device, const QString &portName,
                     QString *heldPath, QStringList *notes)
{
    heldPath->clear();
    const QString path = lockFilePath(lockDir, device);
    const QByteArray local = path.toLocal8Bit();
    const QByteArray deviceName = device.toLocal8Bit();
    struct stat node = {};
    ::stat(deviceName.constData(), &node);
    const QByteArray text = QByteArray::number(qint64(::getpid())).rightJustified(10) + '\n';
    // Another program may take it between our look and our link: then we look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const LockLook look = lookAtLock(local);
        QString found;
        switch (look.kind) {
        case LockLook::Kind::None:
            break;
        case LockLook::Kind::Live:
            if (const QString why = notTheHolder(look.pid, look.owner, deviceName, node);
                !why.isEmpty()) {
                found = QStringLiteral("the lock of %1, which cannot hold %2: %3")
                            .arg(processText(look.pid), device, why);
                break;
            }
            return Failure{
                CommError::kDeviceBusy,
                portInUseText(portName, device, processText(look.pid), stopCommand(look.pid))};
        case LockLook::Kind::Ended:
            found = QStringLiteral("the lock of process %1, which has ended").arg(look.pid);
            break;
        case LockLook::Kind::NotALock:
            found = QStringLiteral("no lock file but %1").arg(look.what);
            break;
        }
        if (!found.isEmpty()) {
            const QString said = QStringLiteral("%1: %2 (owned by %3) is %4")
                                     .arg(portName, path, userName(look.owner), found);
            int error = 0;
            bool leftAside = false;
            QByteArray aside;
            switch (clearLockName(local, deviceName, node, &error, &leftAside, &aside)) {
            case Cleared::Refilled:
                continue;
            case Cleared::Stuck:
                notes->append(
                    said + QStringLiteral("; it does not keep the port from this program. ") +
                    noLockFile(portName, QStringLiteral("this user may not remove %1 (%2); "
                                                        "an administrator can (sudo rm %1)")
                                             .arg(path, errorText(error))));
                return {};
            case Cleared::Yes:
                notes->append(said + (leftAside ? QStringLiteral("; it was moved aside to %1.")
                                                      .arg(QString::fromLocal8Bit(aside))
                                                : QStringLiteral("; it was removed.")));
                break;
            }
        }
        // The lock is written whole under a name nobody can know beforehand, then linked into
        // place, so no other program reads half of it or has the name ready for us.
        QByteArray draft;
        int fd = -1;
        for (int name = 0; name < 4 && fd < 0; ++name) {
            draft = local + ".draft." + randomSuffix();
            fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            notes->append(noLockFile(portName, QStringLiteral("no lock file can be made in %1 (%2)")
                                                   .arg(lockDir, errorText(errno))));
            return {};
        }
        // Readable by every program that looks, whatever the umask.
        ::fchmod(fd, 0644);
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        const int writeError = errno;
        ::close(fd);
        const bool linked = written && ::link(draft.constData(), local.constData()) == 0;
        const int error = written ? errno : writeError;
        ::unlink(draft.constData());
        if (linked) {
            *heldPath = path;
            return {};
        }
        if (!written || error != EEXIST) {
            notes->append(
                noLockFile(portName, QStringLiteral("the lock file %1 cannot be made (%2)")
                                         .arg(path, errorText(error))));
            return {};
        }
    }
    notes->append(noLockFile(portName, QStringLiteral("%1 changed under this program three "
                                                      "times while it took the lock")
                                           .arg(path)));
    return {};
}
#else
Outcome takePortLock(const QString &, const QString &, const QString &, QString *heldPath,
                     QStringList *)
{
    heldPath->clear();
    return {};
}
#endif
