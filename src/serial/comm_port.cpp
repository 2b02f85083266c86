#include "comm_port.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace {

Failure notFound(const QString &port, const QString &device)
{
    const QString advice =
        portAudience() == PortAudience::Window
            ? QStringLiteral("choose the port its driver was given.")
            : QStringLiteral("that the service's port names it (a /dev/serial/by-id/ name "
                             "follows the adapter).");
    return {CommError::kDeviceNotFound,
            QStringLiteral("%1 will not open: there is no device %2. Check that the clock's USB "
                           "interface is plugged in and ")
                    .arg(port, device) +
                advice};
}

Failure notSerial(const QString &port, const QString &device, const QString &what)
{
    const QFileInfo info(device);
    const QString shown =
        info.isSymLink() ? QStringLiteral("%1 (a link to %2)").arg(device, info.symLinkTarget())
                         : device;
    return {CommError::kNotSerialDevice,
            QStringLiteral("%1 will not open: %2 is not a serial device but %3. Choose the port "
                           "the clock's USB interface was given.")
                .arg(port, shown, what)};
}

bool noPermissionFor(const QString &device)
{
    return ::access(device.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

// Looks at the path without opening it: a FIFO or a folder must never reach open().
Outcome checkDevice(const QString &port, const QString &device)
{
    struct stat info = {};
    if (::stat(device.toLocal8Bit().constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return notFound(port, device);
        return {}; // the open says what is wrong
    }
    if (S_ISCHR(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return notSerial(port, device, QStringLiteral("a folder"));
    if (S_ISFIFO(info.st_mode))
        return notSerial(port, device, QStringLiteral("a named pipe"));
    if (S_ISSOCK(info.st_mode))
        return notSerial(port, device, QStringLiteral("a socket"));
    if (S_ISBLK(info.st_mode))
        return notSerial(port, device, QStringLiteral("a disk device"));
    return notSerial(port, device, QStringLiteral("a plain file"));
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

CommPort::CommPort(DeviceResolver resolver, QString lockDir)
    : m_resolver(std::move(resolver)), m_lockDir(std::move(lockDir))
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
        return Failure{CommError::kCloseFailed,
                       QStringLiteral("%1 (%2) did not close cleanly: %3")
                           .arg(comPortName(m_portNumber), device, errorText(error))};
    return {};
}

Outcome CommPort::setPortNumber(int portNumber)
{
    if (isOpen())
        return Failure{CommError::kPortAlreadyOpen,
                       QStringLiteral("%1 is still open; the port cannot be changed now.")
                           .arg(comPortName(m_portNumber))};
    if (!isUsablePortNumber(portNumber))
        return Failure{
            CommError::kInvalidPortNumber,
            QStringLiteral("There is no port number %1; choose COM1 to COM9.").arg(portNumber)};
    m_portNumber = portNumber;
    return {};
}

Outcome CommPort::open()
{
    const QString port = comPortName(m_portNumber);
    if (isOpen())
        return Failure{CommError::kPortAlreadyOpen,
                       QStringLiteral("%1 is already open.").arg(port)};
    const QString device = devicePath();
    if (Outcome unusable = checkDevice(port, device))
        return unusable;
    QString lock;
    if (Outcome locked = takePortLock(m_lockDir, device, port, &lock))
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
            return fail(notFound(port, device));
        case EACCES:
        case EPERM:
            if (noPermissionFor(device))
                return fail({CommError::kNoPermission,
                             QStringLiteral("%1 will not open: you have no permission to use "
                                            "%2. Ask for your user to be added to the "
                                            "\"dialout\" group, then log out and in again.")
                                 .arg(port, device)});
            return fail({CommError::kDeviceBusy, portInUseText(port, device)});
        case EBUSY:
            return fail({CommError::kDeviceBusy, portInUseText(port, device)});
        default:
            return fail(
                {CommError::kPortWillNotOpen,
                 QStringLiteral("%1 (%2) will not open: %3").arg(port, device, errorText(error))});
        }
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return fail(notSerial(port, device, QStringLiteral("a device that is not a terminal")));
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
