#pragma once

#include "base/failure.h"
#include "device_map.h"

#include <QByteArray>
#include <QSerialPort>

/// Failure numbers of the serial component.
namespace CommError {
inline constexpr int kInvalidPortNumber = 8002;
inline constexpr int kPortAlreadyOpen = 8005;
inline constexpr int kPortWillNotOpen = 8012; // any open failure without a number of its own
inline constexpr int kPortNotOpen = 8018;
inline constexpr int kWriteIncomplete = 8020;
inline constexpr int kCloseFailed = 8021;
inline constexpr int kDeviceNotFound = 8030;
inline constexpr int kDeviceBusy = 8031;
inline constexpr int kNoPermission = 8032;
} // namespace CommError

/// The serial component: one port, chosen by number, opened at 9600 baud 8N1 without
/// flow control, written to and never read.
class CommPort
{
public:
    explicit CommPort(DeviceResolver resolver = systemDevice);
    CommPort(const CommPort &) = delete;
    CommPort &operator=(const CommPort &) = delete;

    bool isOpen() const { return m_port.isOpen(); }
    Outcome close();
    /// The next open uses COMn for n; 1 to 9, and only while closed.
    Outcome setPortNumber(int portNumber);
    Outcome open();
    /// Hands every byte (0 to 255) to the operating system before it returns.
    Outcome write(const QByteArray &bytes);

    /// The device behind the current number, as the operator should look for it.
    QString devicePath() const { return m_resolver(m_portNumber); }

private:
    Failure openFailure(const QString &device) const;

    DeviceResolver m_resolver;
    QSerialPort m_port;
    int m_portNumber = 1;
};
