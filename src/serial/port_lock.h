#pragma once

#include "base/failure.h"

#include <QString>

#include <functional>

/// Who reads the serial layer's texts, and so what they advise once the cause is put right:
/// the window's operator chooses the port again; the service takes it at its next start.
enum class PortAudience { Window, Service };
void setPortAudience(PortAudience audience);
PortAudience portAudience();

/// The folder where serial-port lock files live on this system: /run/lock, else /var/lock.
QString systemLockDir();

/// The lock file programs look for before they use device: LCK..ttyUSB0 for /dev/ttyUSB0, and
/// LCK..pts_3 for /dev/pts/3.
QString lockFilePath(const QString &lockDir, const QString &device);

/// "COM1 will not open: /dev/ttyUSB0 is in use by another program. ...", naming the holder
/// ("minicom, process 4321") when it is known, and the command that stops it when a service
/// manager runs it.
QString portInUseText(const QString &portName, const QString &device,
                      const QString &holder = QString(), const QString &stopCommand = QString());

/// The unit that runs a process, from its /proc/PID/cgroup text: "ruduzude@hall.service",
/// with userUnit set for one of a user's own service manager; empty when it is no service.
QString serviceUnitFromCgroup(const QByteArray &cgroupText, bool *userUnit);

/// Looks at the lock file of device in lockDir before the port is opened. A lock whose process
/// still runs, whatever its name, keeps the port for it (kDeviceBusy); a lock of a process that
/// has ended is removed, or, when this user may not remove it, reported as such. portName is
/// the name the operator sees, for the texts.
Outcome checkPortLock(const QString &lockDir, const QString &device, const QString &portName);

/// Takes the lock of device in lockDir for this process: a lock file in the UUCP way (the pid,
/// ten characters wide), made whole under another name and linked into place, so no other
/// program ever reads half of it or takes the same lock at the same moment. A held lock is
/// reported as checkPortLock does. *heldPath is the file to remove when the port closes; it
/// stays empty when the folder takes no files (a read-only or missing /run/lock): the port is
/// then kept by its exclusive open alone.
Outcome takePortLock(const QString &lockDir, const QString &device, const QString &portName,
                     QString *heldPath);

namespace portLockTesting {
/// Runs between the look at a stale lock and its removal, where another program may take it.
extern std::function<void()> beforeStaleRemoval;
} // namespace portLockTesting
