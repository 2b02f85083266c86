#pragma once

#include "port.h"

#include <QString>

#include <functional>

/// Maps the port the operator chose to the device the system opens.
using DeviceResolver = std::function<QString(const Port &port)>;

/// /dev/ttyUSB{n-1}, or /dev/ttyACM{n-1} when only that one exists.
/// devDir stands in for /dev in tests. For a path: its target, its links followed anew at each
/// call (so a renumbered adapter is found), or the path itself while it leads nowhere.
QString comPortDevice(const Port &port, const QString &devDir = QStringLiteral("/dev"));

/// The devices of this machine: comPortDevice under /dev.
QString systemDevice(const Port &port);
