#pragma once

#include <QString>

#include <functional>

/// One line per event for an administrator: on standard error, where a service manager's
/// journal picks it up; never to a file.
class EventLog
{
public:
    using Sink = std::function<void(const QString &line)>;
    /// How much a line needs a person, as syslog counts: errors 3, warnings 4, news 6.
    enum class Level { Error = 3, Warning = 4, Info = 6 };

    /// Lines go to sink, each prefixed with "programName: ". For the journal, each starts with
    /// "<N>" instead, the level as the journal reads it off a line; the journal names the
    /// program itself.
    explicit EventLog(QString programName, Sink sink = standardError(), bool journal = false);

    void write(const QString &message, Level level = Level::Info) const;

    /// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and
    /// inode), so that level prefixes are read as such rather than shown.
    static bool standardErrorIsJournal();

    /// Writes each line to standard error at once, in one piece.
    static Sink standardError();

private:
    QString m_prefix;
    Sink m_sink;
    bool m_journal = false;
};
