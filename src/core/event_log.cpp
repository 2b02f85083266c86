#include "event_log.h"

#include <QByteArrayList>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

EventLog::EventLog(QString programName, Sink sink, bool levelPrefix)
    : m_prefix(programName + QStringLiteral(": ")), m_sink(std::move(sink)),
      m_levelPrefix(levelPrefix)
{
}

void EventLog::write(const QString &message, Level level) const
{
    // One event, one line: a line break inside a message would split it in the journal.
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (m_levelPrefix)
        m_sink(QStringLiteral("<%1>").arg(int(level)) + m_prefix + line);
    else
        m_sink(m_prefix + line);
}

bool EventLog::standardErrorIsJournal()
{
#ifdef Q_OS_UNIX
    // "device:inode" of the stream the journal gave; a redirected stderr no longer matches.
    const QList<QByteArray> parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat info = {};
    if (!deviceOk || !inodeOk || ::fstat(STDERR_FILENO, &info) != 0)
        return false;
    return qulonglong(info.st_dev) == device && qulonglong(info.st_ino) == inode;
#else
    return false;
#endif
}

EventLog::Sink EventLog::standardError()
{
    return [](const QString &line) {
        const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
#ifdef Q_OS_UNIX
        // One write() per line: lines of two processes on one journal stream never interleave,
        // and nothing waits in a buffer when the service is stopped.
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(STDERR_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
#else
        std::fputs(bytes.constData(), stderr);
        std::fflush(stderr);
#endif
    };
}
