#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Who a lock file names, and whether that process can be the holder of a device: anyone can
// write a lock naming pid 1, or a process of their own, into the shared lock folder.

/// "minicom, process 4321", so the operator knows what to close; the pid alone when the
/// process's name cannot be read. The name is shown escaped: anyone names their processes.
QString processText(pid_t pid);

/// "sudo systemctl stop ruduzude@hall.service" for a process a service manager runs; empty
/// for any other.
QString stopCommand(pid_t pid);

/// The user's name as the user database has it, or "user 1001".
QString userName(uid_t uid);

/// Why the live process pid, named by a lock file that lockOwner owns, cannot be the holder of
/// the device node (device, node); empty when it may be.
QString notTheHolder(pid_t pid, uid_t lockOwner, const QByteArray &device, const struct stat &node);
