#include "comm_port.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Anything still queued this long after the last write is stale: a frame takes 8.3 ms on the
// wire at 9600 baud, and two frames of one tick follow each other at once.
constexpr qint64 kStaleAfterMs = 100;

// After a good open the port reports "Unknown error"; only a real error is worth a word.
// DTR and RTS do not exist on every device (pseudo-terminals refuse them): not an error.
bool hasRealError(const QSerialPort &port)
{
    const auto error = port.error();
    return error != QSerialPort::NoError && error != QSerialPort::UnsupportedOperationError;
}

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

#ifdef Q_OS_UNIX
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

// A character device that is no terminal (/dev/null, /dev/zero) fails deep in the open.
bool isCharDeviceButNoTerminal(const QString &device)
{
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd);
    ::close(fd);
    return !terminal;
}

bool isGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}
#else
bool noPermissionFor(const QString &)
{
    return false;
}

Outcome checkDevice(const QString &, const QString &)
{
    return {};
}

bool isCharDeviceButNoTerminal(const QString &)
{
    return false;
}
#endif

} // namespace

CommPort::CommPort(DeviceResolver resolver, QString lockDir)
    : m_resolver(std::move(resolver)), m_lockDir(std::move(lockDir))
{
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
}

Outcome CommPort::close()
{
    if (!m_port.isOpen())
        return Failure{CommError::kPortNotOpen, QStringLiteral("No port is open.")};
#ifdef Q_OS_UNIX
    // A pseudo-terminal outlives our descriptor; leave it open to others again.
    ::ioctl(int(m_port.handle()), TIOCNXCL);
#endif
    m_openDevice.clear();
    m_port.clearError();
    m_port.close();
    if (hasRealError(m_port))
        return Failure{CommError::kCloseFailed,
                       QStringLiteral("%1 (%2) did not close cleanly: %3")
                           .arg(comPortName(m_portNumber), devicePath(), m_port.errorString())};
    return {};
}

Outcome CommPort::setPortNumber(int portNumber)
{
    if (m_port.isOpen())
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
    if (m_port.isOpen())
        return Failure{CommError::kPortAlreadyOpen,
                       QStringLiteral("%1 is already open.").arg(port)};
    const QString device = devicePath();
    if (Outcome unusable = checkDevice(port, device))
        return unusable;
    // Qt takes a lock of its own too, but deletes one whose process has another name.
    if (Outcome locked = checkPortLock(m_lockDir, device, port))
        return locked;
    m_port.setPortName(device);
    m_port.clearError();
    // Write-only: the clock never answers, and nothing unread can pile up.
    if (!m_port.open(QIODevice::WriteOnly))
        return openFailure(device);
#ifdef Q_OS_UNIX
    // Keeps out programs that take no lock file (root is not kept out). A port they could
    // write into at the same time would garble the frames, so it is not used without this.
    if (::ioctl(int(m_port.handle()), TIOCEXCL) != 0) {
        const int error = errno;
        m_port.close();
        return Failure{CommError::kPortWillNotOpen,
                       QStringLiteral("%1 (%2) will not open: it cannot be kept for this program "
                                      "alone: %3")
                           .arg(port, device, QString::fromLocal8Bit(std::strerror(error)))};
    }
#endif
    m_openDevice = device;
    m_sinceWrite.invalidate();
    return {};
}

Failure CommPort::openFailure(const QString &device) const
{
    const QString port = comPortName(m_portNumber);
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return notFound(port, device);
    case QSerialPort::PermissionError:
        if (noPermissionFor(device))
            return {CommError::kNoPermission,
                    QStringLiteral("%1 will not open: you have no permission to use %2. Ask "
                                   "for your user to be added to the \"dialout\" group, then "
                                   "log out and in again.")
                        .arg(port, device)};
        return {CommError::kDeviceBusy, portInUseText(port, device)};
    default:
        if (isCharDeviceButNoTerminal(device))
            return notSerial(port, device, QStringLiteral("a device that is not a terminal"));
        return {
            CommError::kPortWillNotOpen,
            QStringLiteral("%1 (%2) will not open: %3").arg(port, device, m_port.errorString())};
    }
}

bool CommPort::deviceStillThere() const
{
    if (!m_port.isOpen())
        return false;
#ifdef Q_OS_UNIX
    struct stat node = {};
    struct stat open = {};
    if (::stat(m_openDevice.toLocal8Bit().constData(), &node) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    if (::fstat(int(m_port.handle()), &open) != 0)
        return false;
    return node.st_rdev == open.st_rdev;
#else
    return true;
#endif
}

Outcome CommPort::write(const QByteArray &bytes)
{
    const QString port = comPortName(m_portNumber);
    if (!m_port.isOpen())
        return Failure{CommError::kPortNotOpen, QStringLiteral("No port is open.")};
    const auto incomplete = [&port] {
        return Failure{CommError::kWriteIncomplete,
                       QStringLiteral("%1 did not take the whole frame.").arg(port)};
    };
#ifdef Q_OS_UNIX
    // Straight to the descriptor: Qt's own buffer only empties when the event loop runs.
    const int fd = int(m_port.handle());
    // The pending-output count (TIOCOUTQ) is always 0 on a pseudo-terminal, so the age of the
    // last write decides; with nothing queued the flush costs nothing.
    if (m_sinceWrite.isValid() && m_sinceWrite.elapsed() >= kStaleAfterMs)
        ::tcflush(fd, TCOFLUSH);
    ssize_t taken = -1;
    do {
        taken = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (taken < 0 && errno == EINTR);
    const int error = errno;
    m_sinceWrite.start();
    if (taken == bytes.size())
        return {};
    if (taken < 0 && isGone(error))
        return Failure{CommError::kDeviceGone,
                       QStringLiteral("%1 (%2) is gone: writing to it failed (%3).")
                           .arg(port, m_openDevice, QString::fromLocal8Bit(std::strerror(error)))};
    // A stalled line: a part of a frame is worse than none.
    ::tcflush(fd, TCOFLUSH);
    return incomplete();
#else
    m_port.clearError();
    const qint64 taken = m_port.write(bytes);
    // write() only fills Qt's buffer until the event loop runs; flush hands it over now.
    m_port.flush();
    if (taken == bytes.size() && m_port.bytesToWrite() == 0)
        return {};
    if (m_port.error() == QSerialPort::ResourceError)
        return Failure{CommError::kDeviceGone,
                       QStringLiteral("%1 is gone: writing to it failed.").arg(port)};
    m_port.clear(QSerialPort::Output);
    return incomplete();
#endif
}
