#pragma once

#include <QByteArray>
#include <QDateTime>

/// The six date-time values that a frame carries.
struct TimeValues
{
    int year = 0; // last two decimal digits
    int month = 0;
    int day = 0;
    int hour = 0; // 24-hour clock
    int minute = 0;
    int second = 0;
};

struct TimeFrame
{
    TimeValues values;
    QByteArray bytes; // seven bytes: the six values and their XOR check
};

/// Builds the frame for a captured local date-time.
TimeFrame BuildTimeFrame(const QDateTime &captured);

/// XOR of the six values; always below 128.
int checkValue(const TimeValues &v);

/// The byte that ends every frame on the line.
inline constexpr char kFrameTerminator = char(0xFF);
