#pragma once
// Walks a window with Tab as a user does and tells which push buttons the focus reached and whether
// the user could see it there: each button drawn while focused is compared with it drawn after the
// focus moved on.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

struct TabWalk {
    QStringList reached;  // push buttons in the order Tab reached them
    QStringList unmarked; // of those, the ones that looked the same with the focus as without
};

namespace tabwalk {

inline int DifferentPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::max(
                    {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > 40)
                ++n;
        }
    return n;
}

} // namespace tabwalk

// From `from`, Tab until the focus comes back (at most maxSteps presses).
inline TabWalk WalkWithTab(QWidget* window, QWidget* from, int maxSteps = 40)
{
    TabWalk walk;
    // The keys of the walk go to this window, as the user's would (a focus mark shows in the active one).
    QApplication::setActiveWindow(window);
    from->setFocus(Qt::TabFocusReason);
    QPushButton* shown = nullptr;
    QImage withFocus;
    for (int i = 0; i < maxSteps; ++i) {
        QWidget* before = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget* now = window->focusWidget();
        if (shown && now != shown) {
            // A focus mark is a frame or a tint: at least a line's worth of pixels changes.
            const QImage without = shown->grab().toImage();
            if (tabwalk::DifferentPixels(withFocus, without) < std::min(shown->width(), shown->height()))
                walk.unmarked << shown->objectName();
            shown = nullptr;
        }
        if (!now || now == from)
            break;
        auto* b = qobject_cast<QPushButton*>(now);
        if (b && window->isAncestorOf(b) && !walk.reached.contains(b->objectName())) {
            walk.reached << b->objectName();
            shown = b;
            withFocus = b->grab().toImage();
        }
    }
    return walk;
}

// The push buttons of window a user can press: visible and enabled, sorted by name.
inline QStringList PressableButtons(QWidget* window)
{
    QStringList out;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled())
            out << b->objectName();
    out.sort();
    return out;
}
