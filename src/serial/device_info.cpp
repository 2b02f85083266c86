#include "device_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString attribute(const QDir &dir, const QString &name)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).simplified();
}

// The USB device above an interface: the first folder upwards that has an idVendor.
QString usbDeviceAbove(QString folder, const QString &sysRoot)
{
    while (folder.startsWith(sysRoot) && folder.size() > sysRoot.size()) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")))
            return folder;
        folder = QFileInfo(folder).absolutePath();
    }
    return {};
}

} // namespace

QString systemSysRoot()
{
    const QString dir = qEnvironmentVariable("RUDUZUDE_SYS_DIR");
    return dir.isEmpty() ? QStringLiteral("/sys") : dir;
}

QString describeDevice(const QString &devicePath, const QString &sysRoot)
{
    const QString node = QFileInfo(devicePath).canonicalFilePath();
    if (node.isEmpty())
        return QStringLiteral("no device");
    const QString name = QFileInfo(node).fileName();
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    const QString tty = QStringLiteral("%1/class/tty/%2").arg(sysRoot, name);
    const QString device = QFileInfo(tty + QStringLiteral("/device")).canonicalFilePath();
    if (root.isEmpty() || device.isEmpty())
        return QStringLiteral("a device with no hardware behind it that the kernel names "
                              "(a pseudo-terminal, or no serial port)");
    const QString driver =
        QFileInfo(QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath()).fileName();
    const QString driverText =
        driver.isEmpty() ? QString() : QStringLiteral("driver %1").arg(driver);
    const QString usb = usbDeviceAbove(device, root);
    if (usb.isEmpty())
        return driverText.isEmpty()
                   ? QStringLiteral("a serial port with no USB")
                   : QStringLiteral("a serial port with no USB (%1)").arg(driverText);
    const QDir dir(usb);
    QStringList what;
    const QString maker = attribute(dir, QStringLiteral("manufacturer"));
    const QString model = attribute(dir, QStringLiteral("product"));
    what << QStringList{maker, model}.join(QLatin1Char(' ')).trimmed();
    if (what.first().isEmpty())
        what.first() = QStringLiteral("a USB adapter that names no maker or model");
    const QString serial = attribute(dir, QStringLiteral("serial"));
    what << (serial.isEmpty() ? QStringLiteral("no serial number")
                              : QStringLiteral("serial %1").arg(serial));
    QStringList ids{QStringLiteral("USB %1:%2")
                        .arg(attribute(dir, QStringLiteral("idVendor")),
                             attribute(dir, QStringLiteral("idProduct")))};
    if (!driverText.isEmpty())
        ids << driverText;
    return QStringLiteral("%1 (%2)").arg(what.join(QStringLiteral(", ")),
                                         ids.join(QStringLiteral(", ")));
}
