#pragma once

#include "private_devices.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

/// What a program did to the settings file on a full file system.
struct FullDiskRun
{
    QString skipped;    // why it could not run here; empty when it ran
    int exitCode = -1;  // the program's; 128 + n when signal n ended it
    QByteArray after;   // the settings file's bytes once it ended
    QByteArray listing; // the other names in the folder, one a line
    QString errors;     // the program's standard error
};

/// Runs program with the settings folder on a tiny tmpfs, mounted in a private mount namespace
/// of a child (unshare; as root, or as root of a new user namespace), holding settings and
/// filled up to pagesLeft free pages. With stopAfterSeconds, the program gets SIGTERM then.
/// Its /dev has no serial port and its /run/lock is the test's (PrivateDevices); it ends with
/// the test.
inline FullDiskRun runOnFullDisk(const QByteArray &settings, int pagesLeft, const QString &program,
                                 const QStringList &arguments, int stopAfterSeconds = 0)
{
    FullDiskRun run;
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        run.skipped = QStringLiteral("unshare (util-linux) is not installed");
        return run;
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("full"));
    QDir(dir.path()).mkdir(QStringLiteral("dev"));
    QDir(dir.path()).mkdir(QStringLiteral("lock"));
    QFile original(dir.filePath(QStringLiteral("original")));
    original.open(QIODevice::WriteOnly);
    original.write(settings);
    original.close();

    // Fills the file system page by page, then frees pagesLeft of them.
    const QString script =
        QStringLiteral(
            "set -e; full=\"$1\"; mount -t tmpfs -o size=32k tmpfs \"$full\"; "
            "cp \"$2\" \"$full/RUDIzuza.conf\"; i=0; "
            "while dd if=/dev/zero of=\"$full/fill$i\" bs=4096 count=1 2>/dev/null; "
            "do i=$((i+1)); done; rm -f \"$full/fill$i\"; j=0; "
            "while [ $j -lt %1 ]; do rm \"$full/fill$j\"; j=$((j+1)); done; touch \"$3\"; "
            "export XDG_CONFIG_HOME=\"$full\"; status=0; root=$4; shift 5; "
            "set -- setpriv --pdeathsig KILL /bin/sh \"$devices\" \"$root\" \"$@\"; ")
            .arg(pagesLeft) +
        (stopAfterSeconds > 0
             ? QStringLiteral(
                   "\"$@\" & pid=$!; sleep %1; kill -TERM $pid; wait $pid || status=$?; ")
                   .arg(stopAfterSeconds)
             : QStringLiteral("\"$@\" || status=$?; ")) +
        QStringLiteral("cp \"$full/RUDIzuza.conf\" \"$after\"; "
                       "ls -A \"$full\" | grep -v '^fill' >\"$listing\"; exit $status");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("after"), dir.filePath(QStringLiteral("after")));
    env.insert(QStringLiteral("listing"), dir.filePath(QStringLiteral("listing")));
    env.insert(QStringLiteral("devices"), QStringLiteral(RUDUZUDE_PRIVATE_DEVICES));
    // The window's single-copy lock and socket stay in the test's own folder too.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    endWithTheTest(child);
    child.setProcessEnvironment(env);
    const QStringList unshare =
        geteuid() == 0 ? QStringList{QStringLiteral("--mount")}
                       : QStringList{QStringLiteral("--map-root-user"), QStringLiteral("--mount")};
    child.start(QStringLiteral("unshare"),
                unshare +
                    QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script,
                                QStringLiteral("sh"), dir.filePath(QStringLiteral("full")),
                                original.fileName(), dir.filePath(QStringLiteral("mounted")),
                                dir.path(), QString(), program} +
                    arguments);
    child.waitForFinished(120000);
    run.errors = QString::fromLocal8Bit(child.readAllStandardError());
    if (!QFile::exists(dir.filePath(QStringLiteral("mounted")))) {
        run.skipped = QStringLiteral("no private tmpfs here: ") + run.errors;
        return run;
    }
    run.exitCode = child.exitCode();
    QFile after(dir.filePath(QStringLiteral("after")));
    if (after.open(QIODevice::ReadOnly))
        run.after = after.readAll();
    QFile listing(dir.filePath(QStringLiteral("listing")));
    if (listing.open(QIODevice::ReadOnly))
        run.listing = listing.readAll();
    return run;
}
