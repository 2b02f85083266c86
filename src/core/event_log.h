#pragma once

#include <QString>

#include <functional>

/// One line per event for an administrator: on standard error, where a service manager's
/// journal picks it up; never to a file.
class EventLog
{
public:
    using Sink = std::function<void(const QString &line)>;

    /// Lines go to sink, each prefixed with "programName: ".
    explicit EventLog(QString programName, Sink sink = standardError());

    void write(const QString &message) const;

    /// Writes each line to standard error at once, in one piece.
    static Sink standardError();

private:
    QString m_prefix;
    Sink m_sink;
};
