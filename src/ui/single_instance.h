#pragma once

#include <QObject>

class QLocalServer;
class QLocalSocket;

/// One running window per user and settings file. The first start becomes the running copy
/// and listens; a later start asks it to come to the front and ends. Its lock and socket live
/// only in a folder that is the user's alone (owned, mode 0700).
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// key tells copies apart (the settings file); the socket and its lock go in folder, by
    /// default the user's runtime folder ($XDG_RUNTIME_DIR), or, when there is none that is
    /// the user's alone, a private folder in the user's cache folder.
    explicit SingleInstance(const QString &key, const QString &folder = {},
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim { Running, HandedOver, Unguarded };
    /// Running: this is the copy that runs. HandedOver: the running copy was asked to come
    /// forward. Unguarded: neither could be done; run all the same (unguardedReason says why).
    Claim claim();
    /// Why claim() returned Unguarded, for the log.
    QString unguardedReason() const { return m_why; }

Q_SIGNALS:
    /// Another start asked this copy to come to the front; activationToken is the desktop's
    /// token that start was given (XDG_ACTIVATION_TOKEN), empty when none.
    void activationRequested(const QString &activationToken);

private:
    bool takeLock();
    bool handOver() const;
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QString m_folder;
    QString m_socketPath;
    QString m_why;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};
