#pragma once

#include <QApplication>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QRect>

#include <cmath>

/// WCAG relative luminance of an sRGB colour.
inline double relativeLuminance(const QColor &colour)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

/// WCAG contrast ratio, 1 to 21.
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

/// Text drawn on a plain ground, as a reader sees it in a rendered picture: the ground is the
/// commonest colour in the area, the text the colour that stands out most from it (the
/// inside of a stroke; its smoothed edges lie in between).
struct TextOnGround
{
    QColor ground;
    QColor text;
    int textPixels = 0; // pixels that are not ground: no text at all would leave none
    double ratio() const { return contrastRatio(text, ground); }
};

inline TextOnGround measureText(const QImage &picture, const QRect &area)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area.intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    TextOnGround found;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            found.ground = QColor(it.key());
        }
    }
    found.text = found.ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (QColor(it.key()) == found.ground)
            continue;
        found.textPixels += it.value();
        if (contrastRatio(QColor(it.key()), found.ground) > found.ratio())
            found.text = QColor(it.key());
    }
    return found;
}

/// The colours of a dark desktop theme, put on the whole application while it lives.
class DarkPalette
{
public:
    DarkPalette() : m_before(QApplication::palette())
    {
        QPalette dark;
        const QColor face(53, 53, 53);
        dark.setColor(QPalette::Window, face);
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(35, 35, 35));
        dark.setColor(QPalette::AlternateBase, face);
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, face);
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::ToolTipBase, face);
        dark.setColor(QPalette::ToolTipText, Qt::white);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
        QApplication::setPalette(dark);
    }
    ~DarkPalette() { QApplication::setPalette(m_before); }

private:
    QPalette m_before;
};
