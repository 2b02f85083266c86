#pragma once

#include "base/failure.h"
#include "device_map.h"
#include "port_lock.h"

#include <QByteArray>
#include <QString>

/// Failure numbers of the serial component.
namespace CommError {
inline constexpr int kInvalidPortNumber = 8002;
inline constexpr int kPortAlreadyOpen = 8005;
inline constexpr int kPortWillNotOpen = 8012; // any open failure without a number of its own
inline constexpr int kPortNotOpen = 8018;
inline constexpr int kWriteIncomplete = 8020; // the line did not take the whole frame now
inline constexpr int kCloseFailed = 8021;
inline constexpr int kDeviceGone = 8022; // the device went away while the port was open
inline constexpr int kDeviceNotFound = 8030;
inline constexpr int kDeviceBusy = 8031;
inline constexpr int kNoPermission = 8032;
inline constexpr int kNotSerialDevice = 8033;
} // namespace CommError

/// The serial component: one port, COMn or a path, opened at 9600 baud 8N1 without
/// flow control, for writing only. The port is kept for this program alone: it takes
/// the port's lock file (and honours another running program's), and opens the tty
/// exclusively. The writes go through a second descriptor (duplicateDescriptor), which a
/// writer on another thread may hold; closing the port makes the tty open to others again.
class CommPort
{
public:
    /// lockDir is where lock files of serial ports live; tests give a folder of their own.
    /// audience decides what the failures' texts advise; lockHooks are the tests' seams.
    explicit CommPort(DeviceResolver resolver = systemDevice, QString lockDir = systemLockDir(),
                      PortAudience audience = PortAudience::Window, PortLockHooks lockHooks = {});
    ~CommPort();
    CommPort(const CommPort &) = delete;
    CommPort &operator=(const CommPort &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    Outcome close();
    /// The next open uses port; COM1 to COM9 or a path, and only while closed.
    Outcome setPort(const Port &port);
    Outcome open();
    /// A descriptor of its own on the open line, for a SerialWriter; -1 when closed or when
    /// the process has no descriptor left.
    int duplicateDescriptor() const;

    /// The device behind the current port, as the operator should look for it.
    QString devicePath() const { return m_resolver(m_port); }
    const Port &port() const { return m_port; }
    PortAudience audience() const { return m_audience; }
    /// The device the open port was opened at; empty while closed.
    QString openDevice() const { return m_openDevice; }
    /// False once the open port's device node is gone or is another device now.
    bool deviceStillThere() const;
    /// What the last open() found at the lock's name that the log should say (a file there
    /// that held nothing and was removed, or why no lock file keeps the port).
    QStringList notes() const { return m_notes; }

private:
    DeviceResolver m_resolver;
    QString m_lockDir;
    PortAudience m_audience;
    PortLockHooks m_lockHooks;
    QString m_heldLock;   // the lock file this port took; empty when none
    QString m_openDevice; // as resolved at open
    QStringList m_notes;
    int m_fd = -1;
    Port m_port = Port::com(1);
};
