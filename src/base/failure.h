#pragma once

#include <QString>

#include <optional>

/// A failed platform operation: a number and a text the operator can read.
struct Failure
{
    int number = 0;
    QString description;
};

/// What an operation that can fail returns: nothing on success. A result left unread is a
/// failure nobody hears of, so the compiler warns about one.
struct [[nodiscard]] Outcome : std::optional<Failure>
{
    using std::optional<Failure>::optional;
    Outcome(std::optional<Failure> failure) : std::optional<Failure>(std::move(failure)) {}
    using std::optional<Failure>::operator=;
};
