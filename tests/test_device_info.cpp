#include "form_rig.h"
#include "select_list.h"
#include "serial/device_info.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Creates missing parent folders first, and reports a short write as failure. Empty text still
// creates the file, since 0 bytes written equals size 0.
bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The target need not exist yet, so links may be made before what they point to. It returns false
// if the name is already taken.
bool link(const QString &target, const QString &name)
{
    QDir().mkpath(QFileInfo(name).absolutePath());
    return QFile::link(target, name);
}

// A folder laid out as the kernel's /sys shows a USB-serial adapter (FTDI, usb-serial port
// below the interface), a CDC-ACM adapter with no serial number (the tty right below the
// interface), a board's own serial port and a virtual terminal.
struct FakeSys
{
    // The tree is deleted with this object, so it must outlive each lookup made in it.
    QTemporaryDir root;
    QString path(const QString &name) const { return root.filePath(name); }

    FakeSys()
    {
        const QString usb = path(QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1"));
        const QString ftdi = usb + QStringLiteral("/1-2");
        // Each attribute ends in a newline, as in the real /sys; the expected texts have none, so
        // the lookup has to strip it.
        writeFile(ftdi + QStringLiteral("/idVendor"), "0403\n");
        writeFile(ftdi + QStringLiteral("/idProduct"), "6001\n");
        writeFile(ftdi + QStringLiteral("/manufacturer"), "FTDI\n");
        writeFile(ftdi + QStringLiteral("/product"), "FT232R USB UART\n");
        writeFile(ftdi + QStringLiteral("/serial"), "A10K3ZQ1\n");
        // The port folder lies two levels below the one holding idVendor, so the lookup must climb
        // from the device link's target to find the USB attributes.
        const QString port = ftdi + QStringLiteral("/1-2:1.0/ttyUSB0");
        QDir().mkpath(port);
        // The driver's name is the last part of this link's target, here ftdi_sio.
        link(path(QStringLiteral("bus/usb-serial/drivers/ftdi_sio")), port + "/driver");
        QDir().mkpath(path(QStringLiteral("bus/usb-serial/drivers/ftdi_sio")));
        link(port, path(QStringLiteral("class/tty/ttyUSB0/device")));

        const QString acm = usb + QStringLiteral("/1-3");
        writeFile(acm + QStringLiteral("/idVendor"), "2341\n");
        writeFile(acm + QStringLiteral("/idProduct"), "0043\n");
        // With no manufacturer file, the description starts at the product name.
        writeFile(acm + QStringLiteral("/product"), "Clock Interface\n");
        QDir().mkpath(acm + QStringLiteral("/1-3:1.0"));
        QDir().mkpath(path(QStringLiteral("bus/usb/drivers/cdc_acm")));
        link(path(QStringLiteral("bus/usb/drivers/cdc_acm")), acm + "/1-3:1.0/driver");
        // This device link ends at the interface itself, just one level below the USB attributes.
        link(acm + QStringLiteral("/1-3:1.0"), path(QStringLiteral("class/tty/ttyACM0/device")));

        const QString board = path(QStringLiteral("devices/platform/serial8250"));
        QDir().mkpath(board);
        QDir().mkpath(path(QStringLiteral("bus/platform/drivers/serial8250")));
        link(path(QStringLiteral("bus/platform/drivers/serial8250")), board + "/driver");
        link(board, path(QStringLiteral("class/tty/ttyS0/device")));

        // A class entry without a device link: the kernel knows the name but shows no hardware for
        // it.
        QDir().mkpath(path(QStringLiteral("class/tty/tty1")));
    }
};

} // namespace

// Which adapter is which: what the kernel says about the device behind a port.
class TestDeviceInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with describesDevice by its _data suffix and runs that test once per row.
    void describesDevice_data();
    void describesDevice();
    void portListNamesDevices();
};

void TestDeviceInfo::describesDevice_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("text");
    QTest::newRow("USB-serial adapter")
        << "ttyUSB0"
        << "FTDI FT232R USB UART, serial A10K3ZQ1 (USB 0403:6001, driver ftdi_sio)";
    QTest::newRow("by-id link: followed")
        << "by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQ1-if00-port0"
        << "FTDI FT232R USB UART, serial A10K3ZQ1 (USB 0403:6001, driver ftdi_sio)";
    QTest::newRow("CDC-ACM, no maker, no serial")
        << "ttyACM0"
        << "Clock Interface, no serial number (USB 2341:0043, driver cdc_acm)";
    QTest::newRow("board's serial port") << "ttyS0"
                                         << "a serial port with no USB (driver serial8250)";
    QTest::newRow("virtual terminal")
        << "tty1"
        << "a device with no hardware behind it that the kernel names (a pseudo-terminal, or no "
           "serial port)";
    // ttyUSB5 gets neither a node nor a class entry.
    QTest::newRow("nothing there") << "ttyUSB5"
                                   << "no device";
}

void TestDeviceInfo::describesDevice()
{
    FakeSys sys;
    QTemporaryDir dev;
    // Empty plain files are enough as nodes, because the details come from the tree under the sys
    // root.
    for (const char *node : {"ttyUSB0", "ttyACM0", "ttyS0", "tty1"})
        QVERIFY(writeFile(dev.filePath(QString::fromLatin1(node)), {}));
    QVERIFY(
        link(dev.filePath(QStringLiteral("ttyUSB0")),
             dev.filePath(QStringLiteral("by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQ1-if00-port0"))));
    QFETCH(QString, node);
    QTEST(describeDevice(dev.filePath(node), sys.root.path()), "text");
}

// The window's port list: each entry's tooltip names what is behind it, looked up when the
// list opens; the entries' texts stay COM1 to COM9.
void TestDeviceInfo::portListNamesDevices()
{
    FakeSys sys;
    FormRig rig(QLocale::c(), sys.root.path());
    // COM1's pseudo-terminal shows up as the FTDI adapter's port once the list opens.
    const QString pts = QFileInfo(rig.com1.path()).fileName();
    // Made after the form exists but before the list opens, so the tooltip can be right only if
    // the lookup happens on opening. For a path ending in /5, the entry is class/tty/5/device,
    // which leads through ttyUSB0's own link to the FTDI port.
    QVERIFY(link(sys.path(QStringLiteral("class/tty/ttyUSB0/device")),
                 sys.path(QStringLiteral("class/tty/%1/device").arg(pts))));
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    SelectList *list = rig.form->CommSel;
    QTest::mouseClick(list, Qt::LeftButton);
    // Wait for the popup before reading tooltips, as they are filled in when it opens.
    QTRY_VERIFY(list->view()->isVisible());
    const auto tip = [list](int entry) {
        return list->itemData(entry, Qt::ToolTipRole).toString();
    };
    QCOMPARE(tip(0), "COM1: " + rig.com1.path() +
                         ", FTDI FT232R USB UART, serial A10K3ZQ1 (USB 0403:6001, driver "
                         "ftdi_sio)");
    // Nothing is created at ttyUSB1, so COM2 keeps its path and reads as absent.
    QCOMPARE(tip(1), "COM2: " + rig.dev.filePath(QStringLiteral("ttyUSB1")) + ", no device");
    QCOMPARE(list->itemText(0), QStringLiteral("COM1"));
    list->hidePopup();
}

QTEST_MAIN(TestDeviceInfo)
#include "test_device_info.moc"
