#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

/// The seconds that the frames arriving on the line carry, in order; anything that is not a
/// whole frame is passed over.
inline QList<QDateTime> framesIn(const QByteArray &bytes)
{
    QList<QDateTime> times;
    for (const QByteArray &frame : bytes.split(char(0xFF))) {
        if (frame.size() != 7)
            continue;
        const auto v = [&frame](int i) { return int(quint8(frame[i])); };
        times << QDateTime(QDate(2000 + v(0), v(1), v(2)), QTime(v(3), v(4), v(5)));
    }
    return times;
}
