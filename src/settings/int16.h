#pragma once

#include "base/failure.h"

#include <QString>

#include <variant>

/// A stored text read as a 16-bit signed integer, or why it cannot be.
using Int16Reading = std::variant<qint16, Failure>;

/// Accepts an optional sign and decimal digits, with blanks around them; nothing else.
/// key only names the setting in the failure's description.
Int16Reading toInt16(const QString &key, const QString &text);

namespace ConversionError {
inline constexpr int kOverflow = 6;
inline constexpr int kNotANumber = 13;
inline constexpr int kNoSuchEntry = 380;
} // namespace ConversionError
