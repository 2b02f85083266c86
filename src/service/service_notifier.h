#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

/// Tells a service manager how the service is doing, with the notify protocol: one datagram
/// per message on the socket named by NOTIFY_SOCKET. Does nothing when that is unset.
class ServiceNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject *parent = nullptr);
    ~ServiceNotifier() override;

    bool isActive() const { return m_fd >= 0; }
    /// Whether the manager asked for keep-alives (WATCHDOG_USEC, for this process).
    bool watchdogWanted() const { return m_watchdogMs > 0; }

    /// READY=1: start-up is over.
    void ready();
    /// STOPPING=1: the service is on its way out.
    void stopping();
    /// STATUS=text, sent only when it changed and at most once a second (50 ms of slack for the
    /// tick's jitter); a change within the second goes out when it is over, the latest only.
    void setStatus(const QString &text);
    /// The work went on: WATCHDOG=1 when the next progress might come later than half the
    /// watchdog's time after the last ping.
    void progressed();

    static constexpr int kStatusIntervalMs = 1000;
    static constexpr int kStatusSlackMs = 50;
    static constexpr int kProgressMs = 1000; // the time signal ticks once a second

private:
    bool send(const QByteArray &message);
    void sendStatus();

    int m_fd = -1;
    QByteArray m_address; // sockaddr_un bytes
    qint64 m_watchdogMs = 0;
    QElapsedTimer m_sincePing;
    QString m_status;
    QString m_sentStatus;
    QElapsedTimer m_sinceStatus;
    QTimer *m_statusTimer;
};
