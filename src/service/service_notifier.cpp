#include "service_notifier.h"

#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent), m_statusTimer(new QTimer(this)), m_retryTimer(new QTimer(this))
{
    m_statusTimer->setSingleShot(true);
    connect(m_statusTimer, &QTimer::timeout, this, &ServiceNotifier::sendStatus);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        // Longer and longer waits for a manager that does not read: at most one a few seconds.
        if (!flush())
            m_retryTimer->start(qMin(2 * m_retryTimer->interval(), kRetryMaxMs));
    });
    // The protocol is one datagram per message on a local socket: no library needed for it.
    QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@') ||
        size_t(path.size()) >= sizeof address.sun_path)
        return;
    if (path[0] == '@')
        path[0] = '\0'; // an abstract socket
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    m_address = QByteArray(reinterpret_cast<const char *>(&address), int(length));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool ok = false;
    const qint64 usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (ok && usec > 0 && (pid.isEmpty() || pid.toLongLong() == ::getpid()))
        m_watchdogMs = qMax<qint64>(1, usec / 1000);
}

ServiceNotifier::~ServiceNotifier()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ServiceNotifier::ready()
{
    post("READY=1");
}

void ServiceNotifier::stopping()
{
    m_statusTimer->stop();
    post("STOPPING=1");
}

void ServiceNotifier::setStatus(const QString &text)
{
    // With no manager listening, no timer either.
    if (!isActive())
        return;
    m_status = text;
    if (m_status == m_sentStatus) {
        m_statusTimer->stop();
        return;
    }
    const qint64 since = m_sinceStatus.isValid() ? m_sinceStatus.elapsed() : kStatusIntervalMs;
    // Frames come once a second give or take a millisecond: one a hair early still goes now.
    if (since >= kStatusIntervalMs - kStatusSlackMs) {
        m_statusTimer->stop();
        sendStatus();
        return;
    }
    // Too soon after the last: the latest goes with the next change that may go, or a second
    // from now. Timed from the last send instead, it would lock onto that phase and cost a
    // wake-up of its own every second.
    if (!m_statusTimer->isActive())
        m_statusTimer->start(kStatusIntervalMs);
}

void ServiceNotifier::sendStatus()
{
    if (m_status == m_sentStatus)
        return;
    // A line break would end the STATUS field early.
    QString line = m_status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    post("STATUS=" + line.toUtf8());
    m_sentStatus = m_status;
    m_sinceStatus.start();
}

void ServiceNotifier::watchProgress(std::function<quint64()> count)
{
    if (m_watchdogMs <= 0)
        return;
    m_progress = std::move(count);
    m_lastProgress = m_progress();
    // One look every half of the watchdog's time: no wake-up per tick.
    auto *look = new QTimer(this);
    connect(look, &QTimer::timeout, this, [this] {
        const quint64 now = m_progress();
        if (now == m_lastProgress)
            return;
        m_lastProgress = now;
        post("WATCHDOG=1");
    });
    look->start(int(qBound<qint64>(1, m_watchdogMs / 2, qint64(INT_MAX))));
}

void ServiceNotifier::post(const QByteArray &message)
{
    if (m_fd < 0)
        return;
    // Only the latest status and one keep-alive are worth keeping.
    if (message.startsWith("STATUS=") || message == "WATCHDOG=1") {
        const QByteArray kind = message.left(message.indexOf('=') + 1);
        m_pending.removeIf([&kind](const QByteArray &old) { return old.startsWith(kind); });
    }
    m_pending << message;
    if (m_retryTimer->isActive() || flush())
        return;
    m_retryTimer->start(kRetryFirstMs);
}

bool ServiceNotifier::flush()
{
    while (!m_pending.isEmpty()) {
        const QByteArray &message = m_pending.first();
        ssize_t sent = -1;
        do {
            // Never waits: a manager that does not read must not stall the service.
            sent = ::sendto(m_fd, message.constData(), size_t(message.size()),
                            MSG_NOSIGNAL | MSG_DONTWAIT,
                            reinterpret_cast<const sockaddr *>(m_address.constData()),
                            socklen_t(m_address.size()));
        } while (sent < 0 && errno == EINTR);
        // A full queue empties as the manager reads; anything else (no manager any more)
        // will not mend by waiting.
        if (sent < 0 && (errno == EAGAIN || errno == ENOBUFS))
            return false;
        m_pending.removeFirst();
    }
    return true;
}
