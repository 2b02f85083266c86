#pragma once

#include "serial/serial_writer.h"

/// Writes as the time signal's sender does, through a descriptor of the port's own, and gives
/// the failure as the engine reports it for COM1 at device.
inline Outcome writeThrough(SerialWriter &writer, const QByteArray &bytes,
                            const QString &device = QString())
{
    return lineWriteFailure(writer.write(bytes), QStringLiteral("COM1"), device);
}
