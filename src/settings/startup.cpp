/*
 * Reads a choice with its default, converts it through toInt16() and passes a failed conversion on
 * as it is, already naming its key; a list index is then checked against its list.
 */
#include "startup.h"

ListReading readListIndex(const SettingsStore &store, const QString &key, int entryCount)
{
    const QString text = store.ReadSetting(key, 0);
    const Int16Reading reading = toInt16(key, text);
    if (const auto *failure = std::get_if<Failure>(&reading))
        return *failure;
    const int index = std::get<qint16>(reading);
    // With 24 entries, -1 to 23 pass and 24 fails.
    if (index < -1 || index >= entryCount)
        return Failure{ConversionError::kNoSuchEntry,
                       SettingKey::notRestored(
                           key, QStringLiteral("%1, but the list has only the entries 0 to %2")
                                    .arg(index)
                                    .arg(entryCount - 1))};
    return index;
}

Int16Reading readPortNumber(const SettingsStore &store)
{
    return toInt16(SettingKey::kPort, store.ReadSetting(SettingKey::kPort, 1));
}
