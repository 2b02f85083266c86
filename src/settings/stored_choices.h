#pragma once

#include "base/failure.h"
#include "core/schedule.h"
#include "settings_store.h"

#include <QList>

/// The four stored choices read without a window, converted and checked exactly as the
/// window's start-up does. Reading never writes the store.
struct StoredChoices
{
    int storedPort = 0;         // the number read from "Rezadavo"; 0 when it did not convert
    int port = 0;               // COM1 to COM9 as 1 to 9; 0 when the stored number names none
    ScheduleSelection schedule; // -1 for a choice that is unset
    QList<Failure> failures;    // one per stored value that could not be read, in key order
};

/// Reads "Rezadavo", "DurizIdezav", "HourVal" and "MinuteVal" in that order.
StoredChoices readStoredChoices(const SettingsStore &store);

/// The number of entries of each list, as the window has them.
namespace ListSize {
inline constexpr int kRate = 4;
inline constexpr int kHour = 24;
inline constexpr int kMinute = 60;
} // namespace ListSize
