/*
 * Opens a pseudo-terminal pair and collects, against a deadline, the bytes that reach its master
 * end. The constructor sets the descriptors and path that the other methods use, and -1 marks an
 * end that is not open.
 */
#include "pty_pair.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair(Slave slave)
{
    if (slave == Slave::Locked) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master >= 0 && grantpt(m_master) == 0)
            m_path = QString::fromLocal8Bit(ptsname(m_master));
        return;
    }
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // m_slave stays open until the destructor, so the master sees no hang-up when the program
    // closes its own descriptor.
    m_path = QString::fromLocal8Bit(name);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

QByteArray PtyPair::read(int timeoutMs, int count)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (m_master >= 0 && (count < 0 || got.size() < count)) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            break;
        pollfd fd{m_master, POLLIN, 0};
        // Without a count, 20 ms of silence after the first byte ends the read. With one, silence
        // does not: read(1000, 8) comes back short only after 1000 ms or when ::read gives
        // nothing.
        if (poll(&fd, 1, count < 0 && !got.isEmpty() ? 20 : left) <= 0) {
            if (count < 0 && !got.isEmpty())
                break;
            continue;
        }
        // Never past count: on a slow machine the next frame may be there already, and it
        // belongs to the next read.
        char buffer[4096];
        const size_t want =
            count < 0 ? sizeof buffer : qMin(sizeof buffer, size_t(count - got.size()));
        const ssize_t n = ::read(m_master, buffer, want);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}
