#include "device_map.h"

#include <QFileInfo>
#include <QtGlobal>

QString comPortName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString comPortDevice(int portNumber, const QString &devDir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(devDir);
    return comPortName(portNumber);
#else
    const QString usb = QStringLiteral("%1/ttyUSB%2").arg(devDir).arg(portNumber - 1);
    const QString acm = QStringLiteral("%1/ttyACM%2").arg(devDir).arg(portNumber - 1);
    // Most USB-serial chips show up as ttyUSB; CDC-ACM interfaces as ttyACM.
    if (!QFileInfo::exists(usb) && QFileInfo::exists(acm))
        return acm;
    return usb;
#endif
}

QString systemDevice(int portNumber)
{
    static const QString devDir = [] {
        const QString dir = qEnvironmentVariable("RUDUZUDE_DEV_DIR");
        return dir.isEmpty() ? QStringLiteral("/dev") : dir;
    }();
    return comPortDevice(portNumber, devDir);
}
