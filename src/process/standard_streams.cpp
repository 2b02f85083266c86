#include "standard_streams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

void prepareStandardStreams()
{
    // A closed 0, 1 or 2 would go to the next open(): a stop-signal pipe or the port would
    // then take a log line, or a library's message, for its own.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    makeOwnNonBlocking(STDERR_FILENO);
}

bool makeOwnNonBlocking(int fd)
{
    // Setting O_NONBLOCK on fd itself would change it for the shell and every other process
    // that shares the description. A regular file is never reopened: it would lose O_APPEND and
    // its offset, and it does not block anyway.
    struct stat before
    {
    };
    if (::fstat(fd, &before) != 0 || !(S_ISFIFO(before.st_mode) || S_ISCHR(before.st_mode)))
        return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0)
        return false;
    struct stat after
    {
    };
    const bool same =
        ::fstat(own, &after) == 0 && after.st_dev == before.st_dev && after.st_ino == before.st_ino;
    // dup2 leaves the number inheritable, as a standard stream is.
    const bool moved = same && ::dup2(own, fd) == fd;
    ::close(own);
    return moved;
}

namespace {

// How much of data the descriptor takes at once, never waiting: -1 for nothing.
qsizetype writeWithoutWaiting(int fd, const char *data, qsizetype size)
{
    for (;;) {
        // A socket (the journal's stream) is asked per call, its description untouched.
        ssize_t n = ::send(fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && !(flags & O_NONBLOCK)) {
                // Shared and blocking: only a descriptor that says it has room gets the line.
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
                    return -1;
            }
            n = ::write(fd, data, size_t(size));
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : qsizetype(n);
    }
}

// Said with the program's prefix of the line it comes before.
QByteArray lostNotice(qint64 lost, const QByteArray &nextLine)
{
    const qsizetype colon = nextLine.indexOf(": ");
    const QByteArray prefix = colon < 0 ? QByteArray() : nextLine.left(colon + 2);
    return prefix + QByteArray::number(lost) + (lost == 1 ? " log line was" : " log lines were") +
           " lost: standard error could not take them at the time.\n";
}

} // namespace

bool LineWriter::write(const QByteArray &line)
{
    std::lock_guard lock(m_mutex);
    if (!finishPending()) {
        ++m_lost;
        return false;
    }
    if (m_lost > 0) {
        if (!writeNow(lostNotice(m_lost, line))) {
            ++m_lost;
            return false;
        }
        m_lost = 0;
        // The notice went out only in part: it is finished first, and this line is lost.
        if (!m_pending.isEmpty()) {
            m_lost = 1;
            return false;
        }
    }
    if (!writeNow(line)) {
        ++m_lost;
        return false;
    }
    return true;
}

// Starts bytes if the descriptor takes any of them now; a part it did not take is pending.
bool LineWriter::writeNow(const QByteArray &bytes)
{
    const qsizetype done = writeWithoutWaiting(m_fd, bytes.constData(), bytes.size());
    if (done < 0)
        return false;
    m_pending = bytes.mid(done);
    return true;
}

// A line that went out in part is finished before any other starts, or lines would mix.
bool LineWriter::finishPending()
{
    if (m_pending.isEmpty())
        return true;
    const qsizetype done = writeWithoutWaiting(m_fd, m_pending.constData(), m_pending.size());
    if (done > 0)
        m_pending.remove(0, done);
    return m_pending.isEmpty();
}
