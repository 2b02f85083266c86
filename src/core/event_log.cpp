#include "event_log.h"

#include "standard_streams.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#else
#define STDERR_FILENO 2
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
        // One write per line, never waiting: lines of two processes on one journal stream do not
        // interleave, and a standard error nobody reads does not hold the program up.
        static LineWriter writer(STDERR_FILENO);
        writer.write((line + QLatin1Char('\n')).toLocal8Bit());
    };
}
