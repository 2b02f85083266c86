#pragma once

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

/// Puts the per-user settings store in a folder of the test's own: XDG_CONFIG_HOME points
/// there while the sandbox lives.
class SettingsSandbox
{
public:
    SettingsSandbox()
        : m_previous(qgetenv("XDG_CONFIG_HOME")),
          m_hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        pointAt(m_dir.path());
    }
    ~SettingsSandbox()
    {
        if (m_hadPrevious)
            qputenv("XDG_CONFIG_HOME", m_previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    SettingsSandbox(const SettingsSandbox &) = delete;
    SettingsSandbox &operator=(const SettingsSandbox &) = delete;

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
        pointAt(blocker.fileName());
    }
    void allowWrites() { pointAt(m_dir.path()); }

    /// Writes the file as an operator's editor would.
    void writeRaw(const QByteArray &content)
    {
        QFile f(file());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }
    /// The file's bytes, or a null array when there is none.
    QByteArray raw() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    void pointAt(const QString &folder)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
        // For whatever still asks QSettings for the per-user store.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    }

    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};
