#pragma once

#include "int16.h"
#include "settings_store.h"

/// What the start-up restores into a list: an index (-1 for no selection) or why it cannot.
using ListReading = std::variant<int, Failure>;

/// Reads key with its default and checks the index against a list of entryCount entries.
ListReading readListIndex(const SettingsStore &store, const QString &key, int entryCount);

/// Reads the stored port number ("Rezadavo", default 1); any 16-bit value is a reading.
Int16Reading readPortNumber(const SettingsStore &store);

/// Whether a stored port number names one of COM1 to COM9.
inline bool isListedPort(int portNumber)
{
    return portNumber >= 1 && portNumber <= 9;
}
