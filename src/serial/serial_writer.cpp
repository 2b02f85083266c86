#include "serial_writer.h"

#include "comm_port.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// Anything still queued this long after the last write is stale: a frame takes 8.3 ms on the
// wire at 9600 baud, and two frames of one tick follow each other at once.
constexpr qint64 kStaleAfterNs = 100'000'000;

qint64 monotonicNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool isGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

} // namespace

void SerialWriter::reset(int fd)
{
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCOFLUSH);
        ::close(m_fd);
    }
    m_fd = fd;
    m_lastWriteNs = -1;
}

LineWrite SerialWriter::write(const QByteArray &bytes)
{
    if (m_fd < 0)
        return {LineWrite::Result::NoLine};
    // The pending-output count (TIOCOUTQ) is always 0 on a pseudo-terminal, so the age of the
    // last write decides; with nothing queued the flush costs nothing.
    const qint64 now = monotonicNs();
    if (m_lastWriteNs >= 0 && now - m_lastWriteNs >= kStaleAfterNs)
        ::tcflush(m_fd, TCOFLUSH);
    m_lastWriteNs = now;
    ssize_t taken = -1;
    do {
        taken = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    } while (taken < 0 && errno == EINTR);
    const int error = errno;
    if (taken == bytes.size())
        return {};
    if (taken < 0 && isGone(error)) {
        reset();
        return {LineWrite::Result::Gone, error};
    }
    // A stalled line: a part of a frame is worse than none.
    ::tcflush(m_fd, TCOFLUSH);
    return {LineWrite::Result::Incomplete};
}

Outcome lineWriteFailure(const LineWrite &write, const QString &portName, const QString &device)
{
    switch (write.result) {
    case LineWrite::Result::Taken:
        return {};
    case LineWrite::Result::Incomplete:
        return Failure{CommError::kWriteIncomplete,
                       QStringLiteral("%1 did not take the whole frame.").arg(portName)};
    case LineWrite::Result::Gone:
        return Failure{
            CommError::kDeviceGone,
            QStringLiteral("%1 (%2) is gone: writing to it failed (%3).")
                .arg(portName, device, QString::fromLocal8Bit(std::strerror(write.error)))};
    case LineWrite::Result::NoLine:
        break;
    }
    return Failure{CommError::kPortNotOpen, QStringLiteral("No port is open.")};
}
