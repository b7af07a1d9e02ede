/*
 * Builds a dark palette by overriding the window, button, base, text and highlight roles of a
 * default QPalette; roles not set here keep their defaults.
 */
#pragma once
// The dark desktop palette the tests and screenshots put the windows under.
#include <QColor>
#include <QPalette>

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
