#pragma once

#include "base/failure.h"
#include "settings_store.h"
#include "timesignal/schedule.h"

#include <QList>

#include <optional>

/// The four stored choices, converted and checked: what the window restores and the service
/// runs with. Reading never writes the store.
struct StoredChoices
{
    int storedPort = 0;         // the number read from "Rezadavo"; 0 when it did not convert
    int port = 0;               // COM1 to COM9 as 1 to 9; 0 when the stored number names none
    ScheduleSelection schedule; // -1 for a choice that is unset or could not be read
    // Why a stored value could not be read, one per key.
    std::optional<Failure> portFailure;
    std::optional<Failure> rateFailure;
    std::optional<Failure> hourFailure;
    std::optional<Failure> minuteFailure;

    /// The failures in key order.
    QList<Failure> failures() const;
};

/// Reads "Rezadavo", "DurizIdezav", "HourVal" and "MinuteVal" in that order.
StoredChoices readStoredChoices(const SettingsStore &store);

/// The number of entries of each list, as the window has them.
namespace ListSize {
inline constexpr int kRate = 4;
inline constexpr int kHour = 24;
inline constexpr int kMinute = 60;
} // namespace ListSize
