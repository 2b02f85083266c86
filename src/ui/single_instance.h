#pragma once

#include <QObject>

#include <memory>

class QLocalServer;
class QLockFile;

/// One running window per user and settings file. The first start becomes the running copy
/// and listens; a later start asks it to come to the front and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// key tells copies apart (the settings file); the socket and its lock go in folder, by
    /// default the user's runtime folder.
    explicit SingleInstance(const QString &key, const QString &folder = {},
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim { Running, HandedOver, Unguarded };
    /// Running: this is the copy that runs. HandedOver: the running copy was asked to come
    /// forward. Unguarded: neither could be done (no runtime folder); run all the same.
    Claim claim();
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    /// Another start asked this copy to come to the front.
    void activationRequested();

private:
    bool handOver() const;
    void onNewConnection();

    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
