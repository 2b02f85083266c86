#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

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

    /// READY=1: start-up is over.
    void ready();
    /// STOPPING=1: the service is on its way out.
    void stopping();
    /// STATUS=text, sent only when it changed and at most once a second (50 ms of slack for the
    /// tick's jitter); a change that comes too soon goes with the next one, the latest only.
    void setStatus(const QString &text);
    /// Keep-alives from the work's own progress: at every half of the watchdog's time,
    /// WATCHDOG=1 only when the count went on since the last look. A stuck worker stops them,
    /// and the service manager restarts the service.
    void watchProgress(std::function<quint64()> count);

    static constexpr int kStatusIntervalMs = 1000;
    static constexpr int kStatusSlackMs = 50;
    static constexpr int kRetryFirstMs = 50;
    static constexpr int kRetryMaxMs = 3200;

private:
    /// Sends, or keeps the message for a retry when the manager's queue is full: READY=1 that
    /// was lost would leave "systemctl start" waiting until it times out.
    void post(const QByteArray &message);
    /// Sends what waits, oldest first; false while the queue is still full.
    bool flush();
    void sendStatus();

    int m_fd = -1;
    QByteArray m_address; // sockaddr_un bytes
    qint64 m_watchdogMs = 0;
    std::function<quint64()> m_progress;
    quint64 m_lastProgress = 0;
    QString m_status;
    QString m_sentStatus;
    QElapsedTimer m_sinceStatus;
    QTimer *m_statusTimer;
    QList<QByteArray> m_pending; // not yet taken by a full queue
    QTimer *m_retryTimer;
};
