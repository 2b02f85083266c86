#include "event_log.h"

#include "base/shown_text.h"
#include "standard_streams.h"

#include <QByteArrayList>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any line of ours; a value that got this long was cut before it flooded the log.
constexpr qsizetype kMaxLineChars = 2000;

} // namespace

EventLog::EventLog(QString programName, Sink sink, bool journal)
    : m_prefix(programName + QStringLiteral(": ")), m_sink(std::move(sink)), m_journal(journal)
{
}

void EventLog::write(const QString &message, Level level) const
{
    // One event, one line: a line break inside a message would split it in the journal, and
    // a control character from a file's value could forge or hide text on a terminal.
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = shownValue(line, kMaxLineChars);
    if (m_journal)
        m_sink(QStringLiteral("<%1>").arg(int(level)) + line);
    else
        m_sink(m_prefix + line);
}

bool EventLog::standardErrorIsJournal()
{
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
