#pragma once

#include <QRect>

/// Window geometry is laid out in twips: 15 make one pixel at 96 dpi.
constexpr int twips(int value)
{
    return (value + 7) / 15;
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}
