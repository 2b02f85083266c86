#include "stored_choices.h"

#include "startup.h"

namespace {

// The index read, or -1 (unset) with the failure recorded.
int readIndex(const SettingsStore &store, const QString &key, int entryCount,
              QList<Failure> &failures)
{
    const ListReading reading = readListIndex(store, key, entryCount);
    if (const auto *failure = std::get_if<Failure>(&reading)) {
        failures << *failure;
        return -1;
    }
    return std::get<int>(reading);
}

} // namespace

StoredChoices readStoredChoices(const SettingsStore &store)
{
    StoredChoices choices;
    const Int16Reading port = readPortNumber(store);
    if (const auto *failure = std::get_if<Failure>(&port))
        choices.failures << *failure;
    else
        choices.storedPort = std::get<qint16>(port);
    if (isListedPort(choices.storedPort))
        choices.port = choices.storedPort;

    choices.schedule.rate = readIndex(store, SettingKey::kRate, ListSize::kRate, choices.failures);
    choices.schedule.hour = readIndex(store, SettingKey::kHour, ListSize::kHour, choices.failures);
    choices.schedule.minute =
        readIndex(store, SettingKey::kMinute, ListSize::kMinute, choices.failures);
    return choices;
}
