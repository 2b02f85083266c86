#pragma once

#include <QByteArray>

#include <mutex>

/// Makes the standard streams safe before anything else runs: opens /dev/null on each of
/// descriptors 0, 1 and 2 that is closed (so no pipe or port takes its number), ignores SIGPIPE
/// (a reader gone from standard error must not end the program), and gives standard error a
/// non-blocking file description of the process's own where it can. Call first in main().
void prepareStandardStreams();

/// Gives fd a file description of this process's own, opened anew and non-blocking, when fd is a
/// pipe or a terminal; the description others share is left as it was. False where this
/// cannot be done (a socket, a regular file, no /proc); fd is then unchanged.
bool makeOwnNonBlocking(int fd);

/// Writes whole lines to a descriptor and never waits for it: a line it cannot take at once is
/// counted as lost, and the count is said in a line of its own before the next line that gets
/// through. Safe to call from any thread.
class LineWriter
{
public:
    explicit LineWriter(int fd) : m_fd(fd) {}

    /// Writes line (ending in a line break) if the descriptor takes it now; false when lost.
    bool write(const QByteArray &line);

private:
    bool writeNow(const QByteArray &bytes);
    bool finishPending();

    int m_fd;
    std::mutex m_mutex;
    QByteArray m_pending; // the unwritten end of a line that went out only in part
    qint64 m_lost = 0;
};
