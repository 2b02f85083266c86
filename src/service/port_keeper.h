#pragma once

#include "serial/comm_port.h"

#include <QElapsedTimer>
#include <QObject>

/// Keeps the service's port open: opens it, notices when its device goes, and reopens it
/// when it comes back. Driven by poll() once a tick, so waiting costs no wake-up of its own.
class PortKeeper : public QObject
{
    Q_OBJECT
public:
    explicit PortKeeper(DeviceResolver devices, QObject *parent = nullptr);

    CommPort &port() { return m_port; }
    int portNumber() const { return m_portNumber; }
    QString device() const { return m_port.devicePath(); }

    /// Opens COMn; reports opened() or failed().
    void open(int portNumber);
    /// When the open port's device has gone, releases the port to await its return, and
    /// says so; true then.
    bool checkGone();
    /// Once a tick: notices a device that went, reopens one that is back or whose retry is due.
    void poll();
    /// Closes the port for good.
    void release();

Q_SIGNALS:
    void opened();
    void back();
    void gone();
    /// The port did not open; waitForDevice tells whether its device is missing.
    void failed(const Failure &failure, bool waitForDevice);

private:
    enum class State { Closed, Open, Waiting, Retrying };
    void attempt(bool afterGone);

    static constexpr int kRetryMs = 2000;

    CommPort m_port;
    int m_portNumber = 0;
    State m_state = State::Closed;
    bool m_wasGone = false;
    QString m_lastFailure; // said once, until something changes
    QElapsedTimer m_sinceAttempt;
};
