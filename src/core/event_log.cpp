#include "event_log.h"

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

EventLog::EventLog(QString programName, Sink sink)
    : m_prefix(programName + QStringLiteral(": ")), m_sink(std::move(sink))
{
}

void EventLog::write(const QString &message) const
{
    // One event, one line: a line break inside a message would split it in the journal.
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_sink(m_prefix + line);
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
