#pragma once

#include "base/failure.h"

#include <QString>

/// The operator's four choices, per user, under the application "RUDIzuza" and the section
/// "Startup": the registry under the current user on Windows, ~/.config/RUDIzuza.conf on Linux.
class SettingsStore
{
public:
    /// The text stored under key, or the default's decimal text when there is none.
    QString ReadSetting(const QString &key, int defaultValue) const;
    /// Stores text under key at once; fails when it did not reach the store.
    Outcome WriteSetting(const QString &key, const QString &text);
    /// The file (or registry path) that holds the settings.
    QString location() const;
};

namespace SettingKey {
inline const QString kPort = QStringLiteral("Rezadavo");
inline const QString kRate = QStringLiteral("DurizIdezav");
inline const QString kHour = QStringLiteral("HourVal");
inline const QString kMinute = QStringLiteral("MinuteVal");
} // namespace SettingKey
