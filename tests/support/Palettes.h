#pragma once
// The dark desktop palette the tests and screenshots put the windows under.
#include <QColor>
#include <QPalette>
#include <algorithm>
#include <cmath>

inline QPalette DarkDesktopPalette()
{
    QPalette dark;
    for (QPalette::ColorRole r : {QPalette::Window, QPalette::Button, QPalette::AlternateBase})
        dark.setColor(r, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Base, QColor(0x25, 0x25, 0x25));
    // No colour group is named, so disabled text gets the same light colour.
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(r, QColor(0xDD, 0xDD, 0xDD));
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, QColor(0x00, 0x00, 0x00));
    return dark;
}

// Relative luminance contrast of two colours (1 to 21), as readability guidelines measure it.
inline double Contrast(const QColor& a, const QColor& b)
{
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
