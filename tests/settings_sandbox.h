#pragma once

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

/// Puts the per-user settings store in a folder of the test's own.
class SettingsSandbox
{
public:
    SettingsSandbox()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    QString file() const { return m_dir.filePath(QStringLiteral("RUDIzuza.conf")); }
    QString folder() const { return m_dir.path(); }

    /// The store's entries as the program would read them; absent keys are null.
    QString value(const QString &key) const
    {
        QSettings store(file(), QSettings::IniFormat);
        return store.value(QStringLiteral("Startup/") + key).toString();
    }
    bool contains(const QString &key) const
    {
        return QSettings(file(), QSettings::IniFormat).contains(QStringLiteral("Startup/") + key);
    }
    void set(const QString &key, const QString &text)
    {
        QSettings store(file(), QSettings::IniFormat);
        store.setValue(QStringLiteral("Startup/") + key, text);
    }
    /// Points the store at a place that cannot be written, even by root: a folder where a
    /// file stands. allowWrites() undoes it.
    void blockWrites()
    {
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        blocker.open(QIODevice::WriteOnly);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName());
    }
    void allowWrites()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }

    /// Writes the file as an operator's editor would.
    void writeRaw(const QByteArray &content)
    {
        QFile f(file());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }

private:
    QTemporaryDir m_dir;
};
