/*
 * Turns inotify records for one folder into signals. watch() opens a descriptor and gives it to a
 * socket notifier; the event loop then calls readEvents(), which reads until nothing is left and
 * emits a signal per change. Receivers may call watch() or stop() from inside a signal, so stop()
 * raises m_generation and readEvents() leaves once the number differs.
 */
#include "folder_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

FolderWatch::FolderWatch(QObject *parent) : QObject(parent) {}

FolderWatch::~FolderWatch()
{
    stop();
}

void FolderWatch::stop()
{
    // Not deleted here: stop() may run inside the notifier's own signal.
    if (m_notifier) {
        // Disabled before the close below: until its deferred deletion the notifier would still
        // poll a descriptor number that may be reused.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ++m_generation;
    m_folder.clear();
}

bool FolderWatch::watch(const QString &folder)
{
    stop();
    // Non-blocking, so that the read loop in readEvents() ends when the queue is empty instead of
    // stalling the event loop.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(fd, folder.toLocal8Bit().constData(), kMask) < 0) {
        // The text is made before close(), which may change errno.
        m_error = QStringLiteral("%1 cannot be watched: %2")
                      .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_folder = folder;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    return true;
}

void FolderWatch::readEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const int fd = m_fd;
        const quint64 generation = m_generation;
        if (fd < 0)
            return;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // A receiver may stop or restart the watch: the buffer is ours, the events may not be.
            if (event->mask & IN_Q_OVERFLOW)
                Q_EMIT lostTrack();
            if (m_generation != generation)
                return;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Nothing more will come from this folder, even when one of its name returns.
                stop();
                // Emitted after stop(), so a receiver can start a new watch here without it being
                // ended again; folder() is already empty by then.
                Q_EMIT folderGone();
                return;
            }
            // Events about the folder itself, such as a change of its mode, carry no name.
            if (event->len == 0)
                continue;
            const QString name = QString::fromLocal8Bit(event->name);
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                Q_EMIT disappeared(name);
            else
                Q_EMIT appeared(name);
            if (m_generation != generation)
                return;
        }
    }
}
