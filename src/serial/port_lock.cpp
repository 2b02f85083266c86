#include "port_lock.h"

#include "comm_port.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

enum class Holder { None, Alive, Gone, Unreadable };

// UUCP locks hold the pid as ten padded digits; Qt's hold it on the first line. Either way the
// first word is the pid. A lock file with no pid in it protects nothing.
Holder lockHolder(const QByteArray &path, struct stat *info, pid_t *pid)
{
    // O_NONBLOCK: a FIFO planted under the lock's name must not hang the open.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Holder::None : Holder::Unreadable;
    char text[64] = {};
    ssize_t got = -1;
    if (::fstat(fd, info) == 0 && S_ISREG(info->st_mode))
        got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got < 0)
        return Holder::Unreadable;
    bool ok = false;
    const qint64 number =
        QByteArray(text, int(got)).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok || number <= 0 || number > std::numeric_limits<pid_t>::max())
        return Holder::Gone;
    *pid = pid_t(number);
    // EPERM: the process lives but belongs to another user.
    return ::kill(*pid, 0) == 0 || errno == EPERM ? Holder::Alive : Holder::Gone;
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
        name = QString::fromLocal8Bit(comm.readAll().trimmed());
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("%1, process %2").arg(name).arg(pid);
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

QString userName(uid_t uid)
{
    if (const passwd *entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

} // namespace

Outcome checkPortLock(const QString &lockDir, const QString &device, const QString &portName)
{
    const QString path = lockFilePath(lockDir, device);
    const QByteArray local = path.toLocal8Bit();
    struct stat info = {};
    pid_t pid = 0;
    switch (lockHolder(local, &info, &pid)) {
    case Holder::None:
        return {};
    case Holder::Alive:
        return Failure{CommError::kDeviceBusy,
                       portInUseText(portName, device, processText(pid), stopCommand(pid))};
    case Holder::Unreadable:
        return Failure{CommError::kDeviceBusy,
                       QStringLiteral("%1 will not open: the lock file %2 cannot be read, so %3 "
                                      "may be in use by another program. Ask an administrator "
                                      "to look at that file.")
                           .arg(portName, path, device)};
    case Holder::Gone:
        break;
    }
    // Another program may take the lock between the look above and the removal: the file is
    // first moved to a name of our own and looked at again there, so only a stale one goes.
    const QByteArray aside = local + ".stale." + QByteArray::number(qint64(::getpid()));
    if (portLockTesting::beforeStaleRemoval)
        portLockTesting::beforeStaleRemoval();
    if (::rename(local.constData(), aside.constData()) == 0) {
        struct stat asideInfo = {};
        switch (lockHolder(aside, &asideInfo, &pid)) {
        case Holder::None:
        case Holder::Gone:
            ::unlink(aside.constData());
            return {};
        case Holder::Alive:
        case Holder::Unreadable:
            // Put back where its owner left it, unless a newer lock has come meanwhile.
            if (::link(aside.constData(), local.constData()) == 0 || errno == EEXIST)
                ::unlink(aside.constData());
            else
                ::rename(aside.constData(), local.constData());
            return checkPortLock(lockDir, device, portName);
        }
    }
    if (errno == ENOENT)
        return {};
    const QString owner = userName(info.st_uid);
    return Failure{CommError::kStaleLock,
                   QStringLiteral("%1 will not open: a lock file left by a program that no longer "
                                  "runs holds %2. Only %3, who owns the lock file %4, or an "
                                  "administrator can remove it (sudo rm %4); ")
                           .arg(portName, device, owner, path) +
                       thenRetry()};
}
Outcome takePortLock(const QString &lockDir, const QString &device, const QString &portName,
                     QString *heldPath)
{
    heldPath->clear();
    const QString path = lockFilePath(lockDir, device);
    const QByteArray local = path.toLocal8Bit();
    const QByteArray draft = local + ".new." + QByteArray::number(qint64(::getpid()));
    const QByteArray text = QByteArray::number(qint64(::getpid())).rightJustified(10) + '\n';
    // Another program may take it between our look and our link: then we look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Outcome held = checkPortLock(lockDir, device, portName))
            return held;
        ::unlink(draft.constData());
        const int fd =
            ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return {}; // no lock files here: others' were honoured, the open keeps the port
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        const bool linked = written && ::link(draft.constData(), local.constData()) == 0;
        const int error = errno;
        ::unlink(draft.constData());
        if (linked) {
            *heldPath = path;
            return {};
        }
        if (!written || error != EEXIST)
            return {};
    }
    return checkPortLock(lockDir, device, portName);
}
#else
Outcome checkPortLock(const QString &, const QString &, const QString &)
{
    return {};
}

Outcome takePortLock(const QString &, const QString &, const QString &, QString *heldPath)
{
    heldPath->clear();
    return {};
}
#endif
