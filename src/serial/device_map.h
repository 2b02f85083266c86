#pragma once

#include <QString>

#include <functional>

/// Maps the port number the operator chose (COM1 is 1) to the device the system opens.
using DeviceResolver = std::function<QString(int portNumber)>;

/// COMn on Windows; on Linux /dev/ttyUSB{n-1}, or /dev/ttyACM{n-1} when only that one exists.
/// devDir stands in for /dev in tests.
QString comPortDevice(int portNumber, const QString &devDir = QStringLiteral("/dev"));

/// The devices of this machine: comPortDevice under /dev, or under the folder named by the
/// environment variable RUDUZUDE_DEV_DIR, where tests put pseudo-terminals.
QString systemDevice(int portNumber);

/// "COM3" for 3: the name the operator sees.
QString comPortName(int portNumber);
