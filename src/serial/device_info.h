#pragma once

#include <QString>

/// What is behind a device node, as the kernel's device information tells it, so an operator
/// can tell two adapters apart: "FTDI FT232R USB UART, serial A10K3ZQ1 (USB 0403:6001,
/// driver ftdi_sio)", "a serial port with no USB (driver serial8250)", or "no device" when
/// nothing is there. Links (by-id names) are followed. sysRoot stands in for /sys in tests.
QString describeDevice(const QString &devicePath, const QString &sysRoot = QStringLiteral("/sys"));

/// The kernel's class of the character device major:minor: "tty" for a terminal (a serial
/// line, a pseudo-terminal), "mem" for /dev/zero, "misc" for /dev/watchdog. Read from
/// sysRoot/dev/char/MAJ:MIN/subsystem, or, for a node that has none there (a pseudo-terminal's
/// slave), from the tty drivers' majors and minors in procRoot/tty/drivers ("tty", or "none"
/// for a device no tty driver serves); empty when neither tells.
QString charDeviceClass(unsigned major, unsigned minor,
                        const QString &sysRoot = QStringLiteral("/sys"),
                        const QString &procRoot = QStringLiteral("/proc"));
