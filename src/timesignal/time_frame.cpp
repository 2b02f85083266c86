#include "time_frame.h"

int checkValue(const TimeValues &v)
{
    return v.year ^ v.month ^ v.day ^ v.hour ^ v.minute ^ v.second;
}

TimeFrame BuildTimeFrame(const QDateTime &captured)
{
    const QDate date = captured.date();
    const QTime time = captured.time();
    TimeFrame frame;
    // The year goes out as its last two decimal digits: the clock carries no century.
    frame.values = {date.year() % 100, date.month(),  date.day(),
                    time.hour(),       time.minute(), time.second()};
    const TimeValues &v = frame.values;
    for (const int value : {v.year, v.month, v.day, v.hour, v.minute, v.second, checkValue(v)})
        frame.bytes.append(char(value));
    return frame;
}
