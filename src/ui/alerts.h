#pragma once

#include <QString>

/// The beep and the modal warning box; tests put a recorder in their place.
class Alerts
{
public:
    virtual ~Alerts() = default;
    /// Beeps, then shows text in a warning box and waits for OK.
    virtual void warn(const QString &text) = 0;
};

/// The real thing: the system beep and a QMessageBox titled "Ruduzude".
class MessageBoxAlerts final : public Alerts
{
public:
    void warn(const QString &text) override;
};
