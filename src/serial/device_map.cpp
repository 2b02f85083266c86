#include "device_map.h"

#include <QFileInfo>
#include <QtGlobal>

QString comPortDevice(const Port &port, const QString &devDir)
{
    if (port.isPath()) {
        // A by-id link is replaced when its adapter comes back under another ttyUSB number.
        const QString target = QFileInfo(port.path()).canonicalFilePath();
        return target.isEmpty() ? port.path() : target;
    }
    const int number = port.comNumber();
    const QString usb = QStringLiteral("%1/ttyUSB%2").arg(devDir).arg(number - 1);
    const QString acm = QStringLiteral("%1/ttyACM%2").arg(devDir).arg(number - 1);
    // Most USB-serial chips show up as ttyUSB; CDC-ACM interfaces as ttyACM.
    if (!QFileInfo::exists(usb) && QFileInfo::exists(acm))
        return acm;
    return usb;
}

QString systemDevice(const Port &port)
{
    return comPortDevice(port);
}
