#pragma once

#include "serial/port.h"
#include "timesignal/schedule.h"

#include <QString>

#include <optional>

/// The service's choices from a file an administrator writes (ruduzude-service --config FILE):
/// "key = value" lines, "#" starts a comment.
/// The exit status for a config file that cannot be used. Only a person can mend it, so the
/// units do not restart for it (RestartPreventExitStatus); 78 is EX_CONFIG of sysexits.h.
constexpr int kConfigFaultStatus = 78;

struct ServiceConfig
{
    Port port;                       // COM1 to COM9, or a device path
    ScheduleSelection schedule;      // rate, minute and hour as the window's lists index them
    bool holdUnsynchronised = false; // no frame while the kernel says the clock is not synchronised
    bool realTime = false;           // the sender asks for real-time priority
};

/// The file's choices, or why it cannot be used: "FILE:LINE: what is wrong" (or "FILE: ..."
/// for the file as a whole), one line an administrator can act on.
struct ServiceConfigReading
{
    std::optional<ServiceConfig> config;
    QString error;
};

ServiceConfigReading readServiceConfig(const QString &path);
/// The same for text already read; path only names the file in errors.
ServiceConfigReading parseServiceConfig(const QByteArray &text, const QString &path);
