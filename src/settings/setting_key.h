#pragma once

#include <QString>

/// The keys of the operator's four choices in the settings file, and how a message names them.
namespace SettingKey {
inline const QString kPort = QStringLiteral("Rezadavo");
inline const QString kRate = QStringLiteral("DurizIdezav");
inline const QString kHour = QStringLiteral("HourVal");
inline const QString kMinute = QStringLiteral("MinuteVal");

/// The choice as the window names it, with its key for whoever edits the file:
/// "Update Every" (key DurizIdezav).
QString describe(const QString &key);

/// "The saved choice <key> holds <holds>. It was not restored; choose it again ...": a stored
/// value the start-up could not use.
QString notRestored(const QString &key, const QString &holds);
} // namespace SettingKey
