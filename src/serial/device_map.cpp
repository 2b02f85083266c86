#include "device_map.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {

// Set once at start, before the time signal's thread reads it.
QString &pathPortPath()
{
    static QString path;
    return path;
}

} // namespace

void setPortPath(const QString &path)
{
    pathPortPath() = path;
}

QString portPath()
{
    return pathPortPath();
}

bool isUsablePortNumber(int portNumber)
{
    return (portNumber >= 1 && portNumber <= 9) ||
           (portNumber == kPathPort && !pathPortPath().isEmpty());
}

QString comPortName(int portNumber)
{
    if (portNumber == kPathPort && !pathPortPath().isEmpty())
        return pathPortPath();
    return QStringLiteral("COM%1").arg(portNumber);
}

QString comPortDevice(int portNumber, const QString &devDir)
{
    if (portNumber == kPathPort && !pathPortPath().isEmpty()) {
        // A by-id link is replaced when its adapter comes back under another ttyUSB number.
        const QString target = QFileInfo(pathPortPath()).canonicalFilePath();
        return target.isEmpty() ? pathPortPath() : target;
    }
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
    return comPortDevice(portNumber);
}
