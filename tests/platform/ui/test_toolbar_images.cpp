// Toolbar images as the buttons draw them, at 1x and 2x; also run with QT_SCALE_FACTOR=2, where the
// application's own ratio is 2 while the set is built.
#include <cfui/Images.h>
#include <cfui/ToolBar.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The button at the given device pixel ratio over a background.
QImage renderAt(QWidget& w, qreal dpr, const QColor& background)
{
    QImage img((QSizeF(w.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(background);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    img.setDevicePixelRatio(1.0);
    return img.convertToFormat(QImage::Format_RGB32);
}

int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Where the button covers its background, in device pixels: drawn over black and over white, a
// pixel the image covers differs less between the two than one it leaves clear.
QRect drawnExtent(QWidget& w, qreal dpr)
{
    const QImage black = renderAt(w, dpr, Qt::black);
    const QImage white = renderAt(w, dpr, Qt::white);
    QRect r;
    for (int y = 0; y < black.height(); ++y)
        for (int x = 0; x < black.width(); ++x)
            if (difference(black.pixel(x, y), white.pixel(x, y)) < 255 - 32)
                r |= QRect(x, y, 1, 1);
    return r;
}

// How steep the edges are: the gradient's mean weighted by itself. A blurred edge spreads the same
// rise over more pixels, so an image blown up from a smaller one scores lower than one drawn at size.
double steepness(const QImage& img)
{
    double sum = 0;
    double squares = 0;
    for (int y = 0; y + 1 < img.height(); ++y)
        for (int x = 0; x + 1 < img.width(); ++x) {
            const int g = qGray(img.pixel(x, y));
            for (const int n : {qGray(img.pixel(x + 1, y)), qGray(img.pixel(x, y + 1))}) {
                const double d = std::abs(n - g);
                sum += d;
                squares += d * d;
            }
        }
    return sum > 0 ? squares / sum : 0;
}

int longSide(QRect r)
{
    return std::max(r.width(), r.height());
}

} // namespace

TEST(ToolbarImages, AsLargeAsTheirNeighboursAndSharpOnAScaledScreen)
{
    // The screen's ratio: 1, or 2 when run with QT_SCALE_FACTOR=2.
    const qreal ratio = qApp->devicePixelRatio();
    // No captions: the button draws its image and nothing else.
    TToolBar bar;
    std::vector<TToolButton*> buttons;
    buttons.reserve(ToolImage::Count);
    for (int i = 0; i < ToolImage::Count; ++i)
        buttons.push_back(bar.addButton(QStringLiteral("btn%1").arg(i), QString(), i));
    bar.adjustSize();
    bar.show();
    const int room = std::min(bar.images()->width(), bar.images()->height());

    std::vector<int> sides;
    sides.reserve(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "image " << i << ", screen ratio " << ratio);
        const QRect seen = drawnExtent(*buttons[i], ratio);
        ASSERT_FALSE(seen.isEmpty());
        sides.push_back(longSide(seen));
        // It fills its room at the screen's ratio, not a corner of it.
        EXPECT_GE(sides.back(), 0.8 * room * ratio);
        EXPECT_LE(sides.back(), room * ratio);
        if (ratio >= 2) {
            // Drawn at the screen's resolution, not blown up from the 1x image.
            const QColor window = buttons[i]->palette().color(QPalette::Window);
            const QPixmap small = bar.images()->pixmap(int(i));
            QImage blownUp((QSizeF(small.size()) * ratio).toSize(), QImage::Format_RGB32);
            blownUp.fill(window);
            QPainter(&blownUp).drawPixmap(
                0, 0, small.scaled(blownUp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            const double sharp = steepness(renderAt(*buttons[i], ratio, window));
            EXPECT_GT(sharp, 1.25 * steepness(blownUp));
        }
    }
    // Side by side, each as large as the others: the longer side of what is drawn within 10% of the
    // middle one's.
    std::vector<int> sorted = sides;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int middle = sorted[sorted.size() / 2];
    for (size_t i = 0; i < sides.size(); ++i)
        EXPECT_NEAR(sides[i], middle, middle / 10.0) << "image " << i << ", screen ratio " << ratio;
}
