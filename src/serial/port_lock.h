#pragma once

#include "base/failure.h"

#include <QString>
#include <QStringList>

#include <functional>

/// Who reads the serial layer's texts, and so what they advise once the cause is put right:
/// the window's operator chooses the port again; the service takes it at its next start.
enum class PortAudience { Window, Service };

/// The folder where serial-port lock files live on this system: /run/lock, else /var/lock.
QString systemLockDir();

/// The lock file programs look for before they use device: LCK..ttyUSB0 for /dev/ttyUSB0, and
/// LCK..pts_3 for /dev/pts/3.
QString lockFilePath(const QString &lockDir, const QString &device);

/// "COM1 will not open: /dev/ttyUSB0 is in use by another program. ...", naming the holder
/// ("minicom, process 4321") when it is known, and the command that stops it when a service
/// manager runs it.
QString portInUseText(const QString &portName, const QString &device, PortAudience audience,
                      const QString &holder = QString(), const QString &stopCommand = QString());

/// The unit that runs a process, from its /proc/PID/cgroup text: "ruduzude@hall.service",
/// with userUnit set for one of a user's own service manager; empty when it is no service.
QString serviceUnitFromCgroup(const QByteArray &cgroupText, bool *userUnit);

/// Seams on the lock path that tests fill in; the programs leave them empty.
struct PortLockHooks
{
    /// Runs between the look at a lock that holds nothing and its removal, where another
    /// program may take it.
    std::function<void()> beforeStaleRemoval;
};

/// Takes the lock of device in lockDir for this process: a lock file in the UUCP way (the pid,
/// ten characters wide), made whole under a random name and linked into place. A lock whose
/// process runs and can be the device's holder keeps the port for it (kDeviceBusy). Anything
/// else at the lock's name (a lock of a process that ended or cannot hold the device, a link,
/// a named pipe, a folder, an empty or unreadable file) never keeps the port: it is removed,
/// or, when this user may not remove it, the port is kept by its exclusive open alone. Each
/// such case, and a folder that takes no lock file, adds a line to notes. *heldPath is the
/// file to remove when the port closes; empty when no lock file was made. audience decides
/// what a port in use advises.
Outcome takePortLock(const QString &lockDir, const QString &device, const QString &portName,
                     PortAudience audience, QString *heldPath, QStringList *notes,
                     const PortLockHooks &hooks = {});
