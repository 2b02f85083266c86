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

/// The lock file other programs look for before they use device: LCK..ttyUSB0 for
/// /dev/ttyUSB0, named the way Qt Serial Port names the one it takes.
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

namespace portLockTesting {
/// Runs between the look at a stale lock and its removal, where another program may take it.
extern std::function<void()> beforeStaleRemoval;
} // namespace portLockTesting
