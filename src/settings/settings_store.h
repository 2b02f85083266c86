#pragma once

#include "base/failure.h"
#include "setting_key.h"

#include <QHash>
#include <QString>

/// The operator's four choices, per user, under the application "RUDIzuza" and the section
/// "Startup" of ~/.config/RUDIzuza.conf (or $XDG_CONFIG_HOME/RUDIzuza.conf).
///
/// Only a regular file of at most kMaxSettingsFileBytes is read or written, and a
/// write changes only the line of its key, under "<file>.lock" as QSettings takes it, so
/// that writers in other processes lose nothing. A file that cannot be used makes the store
/// keep the choices in memory for the rest of the run; see problem().
///
/// The first write of a key with the value read for it is the start-up restoring what it
/// read: it writes nothing, so the file, its owner and its links stay as they are.
class SettingsStore
{
public:
    /// ReadOnly never changes the file, not even to keep an unreadable one aside; its
    /// problem() then only says what is wrong with the file.
    enum class Access { ReadWrite, ReadOnly };
    explicit SettingsStore(Access access = Access::ReadWrite) : m_access(access) {}

    /// The text stored under key, or the default's decimal text when there is none.
    QString ReadSetting(const QString &key, int defaultValue) const;
    /// Stores text under key at once; fails when it did not reach the store, which is then
    /// left as it was.
    Outcome WriteSetting(const QString &key, const QString &text);
    /// The file that holds the settings.
    QString location() const;
    /// What the store found wrong with the file itself when it first looked at it, for the
    /// start-up to report once: not a plain file, not readable, or not a settings file (then
    /// kept aside under a new name). Empty when the file is fine or absent.
    Outcome problem() const;

private:
    void open() const;
    Failure keepInMemory(const QString &why) const;
    QString remember(const QString &key, const QString &text) const;
    bool writesBackWhatWasRead(const QString &key, const QString &text);

    Access m_access;
    mutable bool m_opened = false;
    mutable QString m_path;
    mutable Outcome m_problem;
    mutable bool m_inMemory = false; // the file is left alone for the rest of the run
    mutable QHash<QString, QString> m_memory;
    mutable QHash<QString, QString> m_read; // per key, what was read and not yet written
};

/// How long a write waits for another process that holds the lock.
inline constexpr int kSettingsLockWaitMs = 3000;

/// A real store is under 1 KB; a larger file is not read.
inline constexpr qint64 kMaxSettingsFileBytes = 64 * 1024;
