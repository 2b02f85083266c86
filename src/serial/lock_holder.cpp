#include "lock_holder.h"

#include "base/shown_text.h"
#include "port_lock.h"

#include <QFile>
#include <QList>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>

namespace {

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

} // namespace

QString userName(uid_t uid)
{
    if (const passwd *entry = ::getpwuid(uid))
        return shownValue(QString::fromLocal8Bit(entry->pw_name), 32);
    return QStringLiteral("user %1").arg(uid);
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
