#pragma once

#include "private_devices.h"
#include "pty_pair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

/// The service program as an administrator runs it: no display, no platform plugin, its
/// settings in a folder of the test's own, and its /dev and /run/lock those of a private mount
/// namespace (PrivateDevices).
class ServiceProcess
{
public:
    ServiceProcess() { QDir(m_root.path()).mkpath(QStringLiteral("config")); }
    ~ServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString settingsFile() const { return m_root.filePath(QStringLiteral("config/RUDIzuza.conf")); }
    QString configFolder() const { return m_root.filePath(QStringLiteral("config")); }
    /// COMn's device as the test opens it.
    QString device(int port) const { return m_devices.hostPath(deviceName(port)); }
    /// COMn's device as the service names it.
    static QString seenDevice(int port) { return PrivateDevices::seenPath(deviceName(port)); }
    /// The service's /run/lock.
    QString lockFolder() const { return m_devices.lockFolder(); }

    void store(const QByteArray &startupEntries)
    {
        QFile file(settingsFile());
        file.open(QIODevice::WriteOnly);
        file.write("[Startup]\n" + startupEntries + "\n");
    }
    QByteArray storedBytes() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool plug(int port, const PtyPair &pty) { return m_devices.plug(deviceName(port), pty); }
    bool unplug(int port) { return m_devices.unplug(deviceName(port)); }

    /// The environment's own time zone for the program; unset when tz is empty.
    void setTimeZone(const QString &tz) { m_timeZone = tz; }
    /// A folder of the test's own, removed with it.
    QString path(const QString &name) const { return m_root.filePath(name); }
    /// Extra environment for the next start().
    void setEnvironment(const QString &name, const QString &value) { m_extra.insert(name, value); }
    /// Standard error to a file instead of log(), as a service manager's stream would take it.
    void setStandardErrorFile(const QString &file) { m_process.setStandardErrorFile(file); }

    void start(const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (m_timeZone) {
            env.remove(QStringLiteral("TZ"));
            if (!m_timeZone->isEmpty())
                env.insert(QStringLiteral("TZ"), *m_timeZone);
        }
        env.insert(m_extra);
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
        m_process.setProcessEnvironment(env);
        m_process.setReadChannel(QProcess::StandardError);
        m_devices.start(m_process, QStringLiteral(RUDUZUDE_SERVICE_BIN), arguments);
        m_process.waitForStarted(5000);
    }

    /// Everything written to standard error so far.
    QString log()
    {
        m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_log;
    }
    bool waitForLog(const QString &fragment, int timeoutMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!log().contains(fragment)) {
            if (waited.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return log().contains(fragment);
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void signal(int signalNumber) { ::kill(pid_t(m_process.processId()), signalNumber); }
    qint64 pid() const { return m_process.processId(); }
    /// Its exit code once it has ended by itself, or -1 when it did not end normally in time.
    int waitForExit(int timeoutMs = 5000)
    {
        // It may have ended while the test's own event loop ran.
        const bool ended =
            m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
        if (!ended || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        log();
        return m_process.exitCode();
    }
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }

    /// The lock files that the serial port left in the service's lock folder.
    QStringList lockFiles() const { return m_devices.lockFiles(); }

private:
    static QString deviceName(int port) { return QStringLiteral("ttyUSB%1").arg(port - 1); }

    QTemporaryDir m_root;
    PrivateDevices m_devices;
    QProcessEnvironment m_extra;
    QProcess m_process;
    QString m_log;
    std::optional<QString> m_timeZone;
};
