/*
 * Gathers the port and three list choices from the store in one pass. A value that cannot be used
 * leaves its field at 0 or -1 and its failure beside it, so one bad entry does not keep the others
 * from being read.
 */
#include "stored_choices.h"

#include "startup.h"

namespace {

// The index read, or -1 (unset) with the failure recorded.
int readIndex(const SettingsStore &store, const QString &key, int entryCount,
              std::optional<Failure> &failure)
{
    const ListReading reading = readListIndex(store, key, entryCount);
    if (const auto *why = std::get_if<Failure>(&reading)) {
        failure = *why;
        return -1;
    }
    return std::get<int>(reading);
}

} // namespace

QList<Failure> StoredChoices::failures() const
{
    QList<Failure> all;
    for (const auto &failure : {portFailure, rateFailure, hourFailure, minuteFailure})
        if (failure)
            all << *failure;
    return all;
}

StoredChoices readStoredChoices(const SettingsStore &store)
{
    StoredChoices choices;
    const Int16Reading port = readPortNumber(store);
    if (const auto *failure = std::get_if<Failure>(&port))
        choices.portFailure = *failure;
    else
        choices.storedPort = std::get<qint16>(port);
    // A stored 12 gives storedPort 12 and port 0, with no failure. After a failed conversion
    // storedPort is still 0, which is not listed either.
    if (isListedPort(choices.storedPort))
        choices.port = choices.storedPort;

    // A missing key reads as 0, the first entry; -1 comes from a stored -1 or a failure.
    choices.schedule.rate =
        readIndex(store, SettingKey::kRate, ListSize::kRate, choices.rateFailure);
    choices.schedule.hour =
        readIndex(store, SettingKey::kHour, ListSize::kHour, choices.hourFailure);
    choices.schedule.minute =
        readIndex(store, SettingKey::kMinute, ListSize::kMinute, choices.minuteFailure);
    return choices;
}
