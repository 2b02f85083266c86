#include "comm_port.h"

#include "base/shown_text.h"
#include "device_info.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace {

Failure notFound(const QString &port, const QString &device, PortAudience audience)
{
    const QString advice =
        audience == PortAudience::Window
            ? QStringLiteral("choose the port its driver was given.")
            : QStringLiteral("that the service's port names it (a /dev/serial/by-id/ name "
                             "follows the adapter).");
    return {CommError::kDeviceNotFound,
            QStringLiteral("%1 will not open: there is no device %2. Check that the clock's USB "
                           "interface is plugged in and ")
                    .arg(port, device) +
                advice};
}

Failure notSerial(const QString &port, const QString &device, PortAudience audience,
                  const QString &what)
{
    const QFileInfo info(device);
    const QString shown =
        info.isSymLink() ? QStringLiteral("%1 (a link to %2)").arg(device, info.symLinkTarget())
                         : device;
    const QString advice =
        audience == PortAudience::Window
            ? QStringLiteral("Choose the port the clock's USB interface was given.")
            : QStringLiteral("The service sends nothing there; its port must name the clock's "
                             "serial line (COMn, or a /dev/serial/by-id/ name).");
    return {CommError::kNotSerialDevice,
            QStringLiteral("%1 will not open: %2 is not a serial device but %3. ")
                    .arg(port, shown, what) +
                advice};
}

// Whether our own user and groups may write to the node, as its mode bits say; a node with
// an access control list is taken as writable, its mode bits do not tell.
bool modeAllows(const QByteArray &device, const struct stat &node)
{
    if (::geteuid() == 0 ||
        ::getxattr(device.constData(), "system.posix_acl_access", nullptr, 0) > 0)
        return true;
    if (node.st_uid == ::geteuid())
        return node.st_mode & S_IWUSR;
    bool inGroup = node.st_gid == ::getegid();
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int i = 0; i < count && !inGroup; ++i)
        inGroup = groups[i] == node.st_gid;
    if (inGroup)
        return node.st_mode & S_IWGRP;
    return node.st_mode & S_IWOTH;
}

// An open refused with EACCES or EPERM. When the node's mode lets this user write, the
// refusal came from elsewhere: under systemd that is the unit's device list (DevicePolicy=
// and DeviceAllow=, a cgroup device filter that answers EPERM whatever the mode); we take a
// mode that allows us as that sign, which a sandbox of another kind (an LSM) also gives.
Failure refused(const QString &port, const QString &device, PortAudience audience,
                const struct stat &node)
{
    const bool window = audience == PortAudience::Window;
    if (!modeAllows(device.toLocal8Bit(), node)) {
        if (window)
            return {CommError::kNoPermission,
                    QStringLiteral("%1 will not open: you have no permission to use %2. Ask for "
                                   "your user to be added to the \"dialout\" group, then log "
                                   "out and in again.")
                        .arg(port, device)};
        return {CommError::kNoPermission,
                QStringLiteral("%1 will not open: the service's user may not use %2 (its mode "
                               "and group leave this user out). The service needs the device's "
                               "group, usually \"dialout\" (SupplementaryGroups=dialout in its "
                               "unit); it takes the port at its next start.")
                    .arg(port, device)};
    }
    if (window)
        return {CommError::kNoPermission,
                QStringLiteral("%1 will not open: the system refuses %2 to this program, though "
                               "its permissions allow it (a sandbox or a security policy).")
                    .arg(port, device)};
    bool userUnit = false;
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    QString unit = cgroup.open(QIODevice::ReadOnly)
                       ? serviceUnitFromCgroup(cgroup.read(65536), &userUnit)
                       : QString();
    if (unit.isEmpty())
        unit = QStringLiteral("ruduzude@NAME.service");
    const QString edit = userUnit ? QStringLiteral("systemctl --user edit %1").arg(unit)
                                  : QStringLiteral("sudo systemctl edit %1").arg(unit);
    return {CommError::kNoPermission,
            QStringLiteral("%1 will not open: %2 is refused by the device list of the sandbox "
                           "the service runs in (its unit lets it use only the devices it "
                           "names), though the device's permissions allow it. To add it: "
                           "\"%3\", with the lines \"[Service]\" and \"DeviceAllow=%2 rw\"; "
                           "the service takes the port at its next start.")
                .arg(port, device, edit)};
}

// Looks at the path without opening it: a FIFO or a folder must never reach open(), and
// neither must a device that is not a terminal, since some act on the open alone
// (/dev/watchdog arms the machine's watchdog).
Outcome checkDevice(const QString &port, const QString &device, PortAudience audience)
{
    struct stat info = {};
    if (::stat(device.toLocal8Bit().constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return notFound(port, device, audience);
        return {}; // the open says what is wrong
    }
    if (S_ISCHR(info.st_mode)) {
        const QString kind = charDeviceClass(major(info.st_rdev), minor(info.st_rdev));
        if (kind == QLatin1String("tty"))
            return {};
        if (kind.isEmpty())
            return notSerial(port, device, audience,
                             QStringLiteral("a device the kernel does not say is a terminal "
                                            "(neither /sys/dev/char nor /proc/tty/drivers "
                                            "names it)"));
        if (kind == QLatin1String("none"))
            return notSerial(port, device, audience,
                             QStringLiteral("a device that no tty driver serves"));
        return notSerial(
            port, device, audience,
            QStringLiteral("a device of the kernel's class \"%1\"").arg(shownValue(kind, 40)));
    }
    if (S_ISDIR(info.st_mode))
        return notSerial(port, device, audience, QStringLiteral("a folder"));
    if (S_ISFIFO(info.st_mode))
        return notSerial(port, device, audience, QStringLiteral("a named pipe"));
    if (S_ISSOCK(info.st_mode))
        return notSerial(port, device, audience, QStringLiteral("a socket"));
    if (S_ISBLK(info.st_mode))
        return notSerial(port, device, audience, QStringLiteral("a disk device"));
    return notSerial(port, device, audience, QStringLiteral("a plain file"));
}

// 9600 baud, 8 data bits, no parity, one stop bit, no flow control of either kind, raw.
bool setLine(int fd)
{
    termios line = {};
    if (::tcgetattr(fd, &line) != 0)
        return false;
    ::cfmakeraw(&line);
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    return ::tcsetattr(fd, TCSANOW, &line) == 0;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

CommPort::CommPort(DeviceResolver resolver, QString lockDir, PortAudience audience,
                   PortLockHooks lockHooks)
    : m_resolver(std::move(resolver)), m_lockDir(std::move(lockDir)), m_audience(audience),
      m_lockHooks(std::move(lockHooks))
{
}

CommPort::~CommPort()
{
    (void)close();
}

Outcome CommPort::close()
{
    if (m_fd < 0)
        return Failure{CommError::kPortNotOpen, QStringLiteral("No port is open.")};
    // A writer may still hold its own descriptor: the tty is open to others again from now,
    // and its queued output goes so that no close waits for a stalled line.
    ::ioctl(m_fd, TIOCNXCL);
    ::tcflush(m_fd, TCOFLUSH);
    const int closed = ::close(m_fd);
    const int error = errno;
    m_fd = -1;
    if (!m_heldLock.isEmpty())
        ::unlink(m_heldLock.toLocal8Bit().constData());
    m_heldLock.clear();
    const QString device = std::exchange(m_openDevice, QString());
    if (closed != 0 && error != EINTR)
        return Failure{CommError::kCloseFailed, QStringLiteral("%1 (%2) did not close cleanly: %3")
                                                    .arg(m_port.name(), device, errorText(error))};
    return {};
}

Outcome CommPort::setPort(const Port &port)
{
    if (isOpen())
        return Failure{
            CommError::kPortAlreadyOpen,
            QStringLiteral("%1 is still open; the port cannot be changed now.").arg(m_port.name())};
    if (!port.isValid())
        return Failure{CommError::kInvalidPortNumber,
                       QStringLiteral("There is no port number %1; choose COM1 to COM9.")
                           .arg(port.comNumber())};
    m_port = port;
    return {};
}

Outcome CommPort::open()
{
    const QString port = m_port.name();
    if (isOpen())
        return Failure{CommError::kPortAlreadyOpen,
                       QStringLiteral("%1 is already open.").arg(port)};
    const QString device = devicePath();
    if (Outcome unusable = checkDevice(port, device, m_audience))
        return unusable;
    m_notes.clear();
    QString lock;
    if (Outcome locked =
            takePortLock(m_lockDir, device, port, m_audience, &lock, &m_notes, m_lockHooks))
        return locked;
    const auto fail = [&lock](Failure failure) -> Outcome {
        if (!lock.isEmpty())
            ::unlink(lock.toLocal8Bit().constData());
        return failure;
    };
    // Write-only: the clock never answers, and nothing unread can pile up. Non-blocking: a
    // stalled line must never hold the writer.
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            return fail(notFound(port, device, m_audience));
        case EACCES:
        case EPERM: {
            struct stat node = {};
            ::stat(device.toLocal8Bit().constData(), &node);
            return fail(refused(port, device, m_audience, node));
        }
        case EBUSY:
            return fail({CommError::kDeviceBusy, portInUseText(port, device, m_audience)});
        default:
            return fail(
                {CommError::kPortWillNotOpen,
                 QStringLiteral("%1 (%2) will not open: %3").arg(port, device, errorText(error))});
        }
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return fail(
            notSerial(port, device, m_audience, QStringLiteral("a device that is not a terminal")));
    }
    // Without a lock file of ours, an exclusive hold that only root's open got past is
    // another program's: two lockless root copies must not both write. (With our lock taken,
    // the flag may be a crashed holder's, left on a tty that stays open elsewhere.)
    int exclusive = 0;
    if (lock.isEmpty() && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        ::close(fd);
        return fail({CommError::kDeviceBusy, portInUseText(port, device, m_audience)});
    }
    // Keeps out programs that take no lock file (root is not kept out). A port they could
    // write into at the same time would garble the frames, so it is not used without this.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::close(fd);
        return fail({CommError::kPortWillNotOpen,
                     QStringLiteral("%1 (%2) will not open: it cannot be kept for this program "
                                    "alone: %3")
                         .arg(port, device, errorText(error))});
    }
    if (!setLine(fd)) {
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return fail({CommError::kPortWillNotOpen,
                     QStringLiteral("%1 (%2) will not open: its line cannot be set to 9600 baud "
                                    "8N1: %3")
                         .arg(port, device, errorText(error))});
    }
    m_fd = fd;
    m_heldLock = lock;
    m_openDevice = device;
    return {};
}

int CommPort::duplicateDescriptor() const
{
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

bool CommPort::deviceStillThere() const
{
    if (m_fd < 0)
        return false;
    struct stat node = {};
    struct stat open = {};
    if (::stat(m_openDevice.toLocal8Bit().constData(), &node) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    if (::fstat(m_fd, &open) != 0)
        return false;
    return node.st_rdev == open.st_rdev;
}
