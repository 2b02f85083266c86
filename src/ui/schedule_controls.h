#pragma once

#include <optional>

/// Enabled states of the controls that set the time of day, by the update rate.
struct AtControlStates
{
    bool hourSet = true;
    bool minuteSet = true;
    bool atLabel = true;     // "At:"
    bool hourLabel = true;   // "Hour"
    bool minuteLabel = true; // "Minute"
};

/// The states a rate asks for; none for a rate that leaves them as they are (-1 and others).
std::optional<AtControlStates> atControlStatesFor(int rate);
