/*
 * Describes a device node from the kernel's sysfs and procfs trees, without opening the node
 * itself. describeDevice follows the path to its tty entry, then to the hardware's folder and
 * driver, and climbs from there to the USB device for maker, model and serial. charDeviceClass
 * starts from the numbers: it asks sysfs, then the tty drivers' table, then a fixed range. No
 * state is kept between calls.
 */
#include "device_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// A file that cannot be opened reads like an empty one, which the caller words as missing.
// simplified() drops the newline that ends a sysfs value and keeps the text on one line.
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
    // The prefix test compares text, so both paths must be canonical. From .../1-2/1-2:1.0/ttyUSB0
    // the climb passes 1-2:1.0 and ends at 1-2, which holds idVendor.
    while (folder.startsWith(sysRoot) && folder.size() > sysRoot.size()) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")))
            return folder;
        folder = QFileInfo(folder).absolutePath();
    }
    return {};
}

} // namespace

QString describeDevice(const QString &devicePath, const QString &sysRoot)
{
    const QString node = QFileInfo(devicePath).canonicalFilePath();
    if (node.isEmpty())
        return QStringLiteral("no device");
    const QString name = QFileInfo(node).fileName();
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    const QString tty = QStringLiteral("%1/class/tty/%2").arg(sysRoot, name);
    const QString device = QFileInfo(tty + QStringLiteral("/device")).canonicalFilePath();
    // An empty root would be a prefix of every path, and the climb would then circle at "/"
    // forever.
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
    // With one of the two missing, trimmed() removes the joining space; with both missing an empty
    // entry is still added for first() to replace.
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
    // Both texts go in with one arg() call, so a "%2" inside a maker's name is not taken for a
    // place marker.
    return QStringLiteral("%1 (%2)").arg(what.join(QStringLiteral(", ")),
                                         ids.join(QStringLiteral(", ")));
}

QString charDeviceClass(unsigned major, unsigned minor, const QString &sysRoot,
                        const QString &procRoot)
{
    const QString node = QStringLiteral("%1/dev/char/%2:%3").arg(sysRoot).arg(major).arg(minor);
    const QString subsystem = QFileInfo(node + QStringLiteral("/subsystem")).symLinkTarget();
    if (!subsystem.isEmpty())
        return QFileInfo(subsystem).fileName();
    // "pty_slave  /dev/pts  136 0-1048575 pty:slave": name, node, major, minors, type.
    QFile drivers(procRoot + QStringLiteral("/tty/drivers"));
    if (drivers.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = drivers.read(65536).split('\n');
        bool any = false;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 5)
                continue;
            any = true;
            // Fields are counted from the end, so extra words in front do not shift them. For
            // 136:3 the sample line gives major 136 and minors 0 to 1048575, hence "tty".
            const QList<QByteArray> range = words[words.size() - 2].split('-');
            bool majorOk = false;
            bool firstOk = false;
            const unsigned driverMajor = words[words.size() - 3].toUInt(&majorOk);
            const unsigned first = range.value(0).toUInt(&firstOk);
            const unsigned last = range.size() > 1 ? range[1].toUInt() : first;
            if (majorOk && firstOk && driverMajor == major && minor >= first && minor <= last)
                return QStringLiteral("tty");
        }
        // A table without one usable line proves nothing, so it falls through to the fixed majors.
        if (any)
            return QStringLiteral("none");
    }
    // Neither can be read (a sandbox without /proc/tty): the pseudo-terminal slaves' majors
    // are fixed in the kernel (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
    if (major >= 136 && major <= 143)
        return QStringLiteral("tty");
    return {};
}
