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

QString systemLockDir()
{
    const QString run = QStringLiteral("/run/lock");
    return QFileInfo(run).isDir() ? run : QStringLiteral("/var/lock");
}

QString portInUseText(const QString &portName, const QString &device, const QString &holder)
{
    const QString program = holder.isEmpty() ? QStringLiteral("another program")
                                             : QStringLiteral("another program (%1)").arg(holder);
    return QStringLiteral("%1 will not open: %2 is in use by %3. Close that program, then "
                          "choose the port again.")
        .arg(portName, device, program);
}

QString lockFilePath(const QString &lockDir, const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return lockDir + QStringLiteral("/LCK..") + name;
}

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
        return Failure{CommError::kDeviceBusy, portInUseText(portName, device, processText(pid))};
    case Holder::Unreadable:
        return Failure{CommError::kDeviceBusy,
                       QStringLiteral("%1 will not open: the lock file %2 cannot be read, so %3 "
                                      "may be in use by another program. Ask an administrator "
                                      "to look at that file.")
                           .arg(portName, path, device)};
    case Holder::Gone:
        break;
    }
    if (::unlink(local.constData()) == 0 || errno == ENOENT)
        return {};
    const QString owner = userName(info.st_uid);
    return Failure{CommError::kStaleLock,
                   QStringLiteral("%1 will not open: a lock file left by a program that no longer "
                                  "runs holds %2. Only %3, who owns the lock file %4, or an "
                                  "administrator can remove it (sudo rm %4); then choose the "
                                  "port again.")
                       .arg(portName, device, owner, path)};
}
#else
Outcome checkPortLock(const QString &, const QString &, const QString &)
{
    return {};
}
#endif
