#include "comm_port.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// After a good open the port reports "Unknown error"; only a real error is worth a word.
// DTR and RTS do not exist on every device (pseudo-terminals refuse them): not an error.
bool hasRealError(const QSerialPort &port)
{
    const auto error = port.error();
    return error != QSerialPort::NoError && error != QSerialPort::UnsupportedOperationError;
}

bool noPermissionFor(const QString &device)
{
#ifdef Q_OS_UNIX
    return ::access(device.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES;
#else
    Q_UNUSED(device);
    return false;
#endif
}

} // namespace

CommPort::CommPort(DeviceResolver resolver) : m_resolver(std::move(resolver))
{
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
}

Outcome CommPort::close()
{
    if (!m_port.isOpen())
        return Failure{CommError::kPortNotOpen, QStringLiteral("No port is open.")};
    m_port.clearError();
    m_port.close();
    if (hasRealError(m_port))
        return Failure{CommError::kCloseFailed,
                       QStringLiteral("%1 (%2) did not close cleanly: %3")
                           .arg(comPortName(m_portNumber), devicePath(), m_port.errorString())};
    return {};
}

Outcome CommPort::setPortNumber(int portNumber)
{
    if (m_port.isOpen())
        return Failure{CommError::kPortAlreadyOpen,
                       QStringLiteral("%1 is still open; the port cannot be changed now.")
                           .arg(comPortName(m_portNumber))};
    if (portNumber < 1 || portNumber > 9)
        return Failure{
            CommError::kInvalidPortNumber,
            QStringLiteral("There is no port number %1; choose COM1 to COM9.").arg(portNumber)};
    m_portNumber = portNumber;
    return {};
}

Outcome CommPort::open()
{
    if (m_port.isOpen())
        return Failure{CommError::kPortAlreadyOpen,
                       QStringLiteral("%1 is already open.").arg(comPortName(m_portNumber))};
    const QString device = devicePath();
    m_port.setPortName(device);
    m_port.clearError();
    // Write-only: the clock never answers, and nothing unread can pile up.
    if (m_port.open(QIODevice::WriteOnly))
        return {};
    return openFailure(device);
}

Failure CommPort::openFailure(const QString &device) const
{
    const QString port = comPortName(m_portNumber);
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return {CommError::kDeviceNotFound,
                QStringLiteral("%1 will not open: there is no device %2. Check that the clock's "
                               "USB interface is plugged in and choose the port its driver "
                               "was given.")
                    .arg(port, device)};
    case QSerialPort::PermissionError:
        if (noPermissionFor(device))
            return {CommError::kNoPermission,
                    QStringLiteral("%1 will not open: you have no permission to use %2. Ask "
                                   "for your user to be added to the \"dialout\" group, then "
                                   "log out and in again.")
                        .arg(port, device)};
        return {CommError::kDeviceBusy,
                QStringLiteral("%1 will not open: %2 is in use by another program. Close that "
                               "program, then choose the port again.")
                    .arg(port, device)};
    default:
        return {
            CommError::kPortWillNotOpen,
            QStringLiteral("%1 (%2) will not open: %3").arg(port, device, m_port.errorString())};
    }
}

Outcome CommPort::write(const QByteArray &bytes)
{
    if (!m_port.isOpen())
        return Failure{CommError::kPortNotOpen, QStringLiteral("No port is open.")};
    m_port.clearError();
    const qint64 taken = m_port.write(bytes);
    // write() only fills Qt's buffer until the event loop runs; flush hands it over now.
    m_port.flush();
    if (taken == bytes.size() && m_port.bytesToWrite() == 0)
        return {};
    // A stalled device: drop what is left rather than deliver a stale time later.
    m_port.clear(QSerialPort::Output);
    return Failure{
        CommError::kWriteIncomplete,
        QStringLiteral("%1 did not take the whole frame.").arg(comPortName(m_portNumber))};
}
