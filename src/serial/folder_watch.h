#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

/// Tells which names in one folder appear or go (inotify on Linux). While nothing happens it
/// costs nothing: no timer, one descriptor the event loop polls.
class FolderWatch : public QObject
{
    Q_OBJECT
public:
    explicit FolderWatch(QObject *parent = nullptr);
    ~FolderWatch() override;

    /// Watches folder instead of any earlier one; false (and not watching) when it cannot.
    bool watch(const QString &folder);
    void stop();
    bool isWatching() const { return m_fd >= 0; }
    QString folder() const { return m_folder; }
    /// Why the last watch() failed.
    QString errorString() const { return m_error; }

Q_SIGNALS:
    /// A name was created or moved in, or its owner or mode changed (udev sets them after
    /// creating a device node).
    void appeared(const QString &name);
    /// A name was removed or moved away.
    void disappeared(const QString &name);
    /// Too much happened at once and some names were not told: look again at the ones that
    /// matter.
    void lostTrack();
    /// The folder itself was removed or moved: the watch has ended.
    void folderGone();

private:
    void readEvents();

    int m_fd = -1;
    // Counts watches: a new descriptor may get the number of the one just closed.
    quint64 m_generation = 0;
    QSocketNotifier *m_notifier = nullptr;
    QString m_folder;
    QString m_error;
};
