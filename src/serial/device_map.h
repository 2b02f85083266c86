#pragma once

#include <QString>

#include <functional>

/// Maps the port number the operator chose (COM1 is 1) to the device the system opens.
using DeviceResolver = std::function<QString(int portNumber)>;

/// COMn on Windows; on Linux /dev/ttyUSB{n-1}, or /dev/ttyACM{n-1} when only that one exists.
/// devDir stands in for /dev in tests. For kPathPort: the path's target, its links followed
/// anew at each call (so a renumbered adapter is found), or the path itself while it leads nowhere.
QString comPortDevice(int portNumber, const QString &devDir = QStringLiteral("/dev"));

/// The devices of this machine: comPortDevice under /dev.
QString systemDevice(int portNumber);

/// "COM3" for 3: the name the operator sees; the path itself for kPathPort.
QString comPortName(int portNumber);

/// The port number that stands for a device given by path (a service's config file may name
/// /dev/serial/by-id/... instead of COMn). One such path per process.
inline constexpr int kPathPort = 100;

/// Makes kPathPort stand for path; an empty path ends that. Call before any port is opened.
void setPortPath(const QString &path);
QString portPath();

/// Whether portNumber names a port: COM1 to COM9, or kPathPort once a path is set.
bool isUsablePortNumber(int portNumber);
