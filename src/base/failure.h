#pragma once

#include <QString>

#include <optional>

/// A failed platform operation: a number and a text the operator can read.
struct Failure
{
    int number = 0;
    QString description;
};

/// What an operation that can fail returns: nothing on success.
using Outcome = std::optional<Failure>;
