#pragma once

#include "pty_pair.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

/// Makes process's child end with the test process, however that ends (a crash, a kill by the
/// test runner): destructors cover the rest. more runs in the child too, after that.
inline void endWithTheTest(QProcess &process, std::function<void()> more = {})
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, more = std::move(more)] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // ended before the line above
            ::_exit(127);
        if (more)
            more();
    });
}

/// A real program run in a private mount namespace (private_devices.sh) where /dev holds the
/// test's pseudo-terminals under the names the program looks for, and /run/lock is a folder of
/// the test's, so the machine's devices and lock folder are not touched.
class PrivateDevices
{
public:
    PrivateDevices()
    {
        QDir(m_root.path()).mkpath(QStringLiteral("dev"));
        QDir(m_root.path()).mkpath(QStringLiteral("lock"));
    }

    /// The device as the test opens it, in the folder that is /dev for the program.
    QString hostPath(const QString &name) const
    {
        return m_root.filePath(QStringLiteral("dev/") + name);
    }
    /// The same device as the program names it.
    static QString seenPath(const QString &name) { return QStringLiteral("/dev/") + name; }
    bool plug(const QString &name, const PtyPair &pty)
    {
        return QFile::link(pty.path(), hostPath(name));
    }
    bool unplug(const QString &name) { return QFile::remove(hostPath(name)); }
    /// The folder that is /run/lock for the program.
    QString lockFolder() const { return m_root.filePath(QStringLiteral("lock")); }
    QStringList lockFiles() const
    {
        return QDir(lockFolder()).entryList({QStringLiteral("LCK..*")}, QDir::Files);
    }
    /// A folder of the test's own beside dev and lock, for a working folder and the like.
    QString path(const QString &name) const { return m_root.filePath(name); }

    /// Starts program in the namespace with the same process id; it ends with the test.
    void start(QProcess &process, const QString &program, const QStringList &arguments = {},
               std::function<void()> more = {}) const
    {
        endWithTheTest(process, std::move(more));
        process.start(
            QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral(RUDUZUDE_PRIVATE_DEVICES), m_root.path(), program} +
                arguments);
    }

    /// Why no such namespace can be made here (the script said so); empty when one can.
    static QString unavailable()
    {
        static const QString why = [] {
            PrivateDevices probe;
            QProcess process;
            probe.start(process, QStringLiteral("true"));
            process.waitForFinished(30000);
            // Any other failure is a fault the tests should show, not a reason to skip.
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 77)
                return QString();
            return QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        }();
        return why;
    }

private:
    QTemporaryDir m_root;
};

/// Skips the running test where the programs cannot be given devices of the test's own.
#define SKIP_WITHOUT_PRIVATE_DEVICES()                                                             \
    do {                                                                                           \
        if (const QString why = PrivateDevices::unavailable(); !why.isEmpty())                     \
            QSKIP(qPrintable(why));                                                                \
    } while (false)
