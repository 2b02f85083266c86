/*
 * Builds the wording for messages about a stored choice; the sentence for a value that cannot be
 * used names its key through the same lookup as any other caller of describe().
 */
#include "setting_key.h"

#include <QHash>

namespace SettingKey {

QString describe(const QString &key)
{
    static const QHash<QString, QString> kShown{{kPort, QStringLiteral("COM Port #")},
                                                {kRate, QStringLiteral("Update Every")},
                                                {kHour, QStringLiteral("Hour")},
                                                {kMinute, QStringLiteral("Minute")}};
    const auto it = kShown.find(key);
    // A key outside the table still gets a name: its own text in quotes.
    if (it == kShown.end())
        return QStringLiteral("\"%1\"").arg(key);
    return QStringLiteral("\"%1\" (key %2)").arg(it.value(), key);
}

QString notRestored(const QString &key, const QString &holds)
{
    // Both texts go in with one arg() call, so a "%1" inside the stored value is shown as it
    // stands.
    return QStringLiteral("The saved choice %1 holds %2. It was not restored; choose it again to "
                          "save it anew.")
        .arg(describe(key), holds);
}

} // namespace SettingKey
