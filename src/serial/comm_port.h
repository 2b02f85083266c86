#pragma once

#include "base/failure.h"
#include "device_map.h"
#include "port_lock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSerialPort>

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
inline constexpr int kStaleLock = 8034; // a dead program's lock file this user cannot remove
} // namespace CommError

/// The serial component: one port, chosen by number, opened at 9600 baud 8N1 without
/// flow control, written to and never read. On Unix the port is kept for this program alone:
/// a lock file of a running program keeps it out, and the tty is opened exclusively.
class CommPort
{
public:
    /// lockDir is where lock files of serial ports are looked for; tests give a folder of
    /// their own.
    explicit CommPort(DeviceResolver resolver = systemDevice, QString lockDir = systemLockDir());
    CommPort(const CommPort &) = delete;
    CommPort &operator=(const CommPort &) = delete;

    bool isOpen() const { return m_port.isOpen(); }
    Outcome close();
    /// The next open uses COMn for n; 1 to 9, and only while closed.
    Outcome setPortNumber(int portNumber);
    Outcome open();
    /// Hands every byte (0 to 255) to the operating system in one write before it returns.
    /// What earlier writes left queued is dropped first, so a line that stalled and drains
    /// again carries the current frame, not a burst of old ones.
    Outcome write(const QByteArray &bytes);

    /// The device behind the current number, as the operator should look for it.
    QString devicePath() const { return m_resolver(m_portNumber); }
    int portNumber() const { return m_portNumber; }
    /// The device the open port was opened at; empty while closed.
    QString openDevice() const { return m_openDevice; }
    /// False once the open port's device node is gone or is another device now.
    bool deviceStillThere() const;
    /// Makes owner the parent of the port object, so that moving owner to another thread
    /// moves the port with it.
    void setOwner(QObject *owner) { m_port.setParent(owner); }

private:
    Failure openFailure(const QString &device) const;

    DeviceResolver m_resolver;
    QString m_lockDir;
    QSerialPort m_port;
    QString m_openDevice; // as resolved at open
    QElapsedTimer m_sinceWrite;
    int m_portNumber = 1;
};
