#pragma once

#include <QMetaType>
#include <QString>

/// A port as the operator names it: COMn (the window's list, a service's "port = COM3"), or
/// a device given by path (a service's "port = /dev/serial/by-id/...").
class Port
{
public:
    /// No port chosen.
    Port() = default;
    static Port com(int number) { return Port(number, QString()); }
    static Port atPath(const QString &path) { return Port(0, path); }

    /// n for COMn; 0 for a path.
    int comNumber() const { return m_number; }
    /// The device's path; empty for COMn.
    const QString &path() const { return m_path; }
    bool isPath() const { return !m_path.isEmpty(); }
    /// COM1 to COM9, or a path.
    bool isValid() const { return isPath() || (m_number >= 1 && m_number <= 9); }
    /// "COM3", or the path itself.
    QString name() const { return isPath() ? m_path : QStringLiteral("COM%1").arg(m_number); }

    friend bool operator==(const Port &, const Port &) = default;

private:
    Port(int number, const QString &path) : m_number(number), m_path(path) {}

    int m_number = 0;
    QString m_path;
};
Q_DECLARE_METATYPE(Port)
