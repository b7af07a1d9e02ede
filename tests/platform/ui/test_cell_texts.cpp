// Cell texts drawn from layouts kept per text look, pixel for pixel, as QPainter::drawText draws them,
// and measure as QFontMetricsF measures them, at screen and print resolutions.
#include <cfui/CellTexts.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Width and height are multiplied by the scale while the 8 point font grows with the image's
// resolution, so text and cell keep about the same proportions on screen and in print.
struct Case {
    const char* name;
    const char* text;
    double width, height; // of the rectangle, in device pixels at 96 dpi
    int flags;
};

// The texts marked as drawText's own way hold a line break or outer spaces. The empty text is the
// one case where the image has to stay blank.
const Case kCases[] = {
    {"left, one line", "日终清算款结转", 160, 24, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine},
    {"centred, one line", "T+1 交收", 160, 24, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
    {"right, number", "12", 60, 24, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine},
    {"wider than its cell, one line", "非底级科目模式-按券商科目对应自动结转", 80, 24,
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine},
    {"wrapped, left", "102101 结算备付金-上海分公司清算款", 70, 80,
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap},
    {"wrapped, centred", "非底级科目模式-按券商科目对应自动结转", 90, 80,
     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap},
    {"wrapped, right, at the top", "Monthly carry forward of clearing funds", 90, 90,
     Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap},
    {"wrapped, taller than its cell", "每月最后一个交易日将上交所清算备付金余额结转至证券清算款并核对银行回单", 60, 30,
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap},
    {"a word wider than its cell", "1021010203040506070809", 50, 60,
     Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap},
    {"a line break (drawText's own way)", "第一行\n第二行", 120, 60,
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap},
    {"outer spaces (drawText's own way)", " 摘要 ", 120, 24, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine},
    {"empty", "", 120, 24, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine},
};

QImage blank(double scale, const QRectF& r)
{
    // The image reaches past the rectangle, so ink spilled over the right or bottom edge is
    // compared too. At scale 1 a 160 by 24 cell at (3, 2) ends at (163, 26) and gets an image of
    // 171 by 34.
    QImage img(int(r.right() * scale) + 8, int(r.bottom() * scale) + 8, QImage::Format_ARGB32_Premultiplied);
    // A font sized in points takes its pixel size from the device's resolution, so this is what
    // makes the text larger at print scale: 96 dpi gives 3780 dots per metre, 300 dpi gives 11811.
    img.setDotsPerMeterX(qRound(96 * scale / 0.0254));
    img.setDotsPerMeterY(qRound(96 * scale / 0.0254));
    img.fill(Qt::white);
    return img;
}

TEST(CellTexts, DrawAndMeasureAsDrawTextAndTheFontMetrics)
{
    QFont font = QApplication::font();
    font.setPointSizeF(8);
    for (const double scale : {1.0, 300.0 / 96}) {
        // Only the resolution of this image matters; nothing is painted on it.
        const QImage probe = blank(scale, QRectF(0, 0, 1, 1));
        TCellTexts texts(font, &probe, 4); // small: texts go and come back between the cases
        const QFontMetricsF fm(QFont(font, &probe), &probe);
        // The second round asks the same object for texts it has already handled, so a layout kept
        // or built again must give the same pixels as the first time.
        for (int round = 0; round < 2; ++round) {
            for (const Case& c : kCases) {
                const QString text = QString::fromUtf8(c.text);
                const QRectF r(3 * scale, 2 * scale, c.width * scale, c.height * scale);
                QImage want = blank(scale, r), got = blank(scale, r);
                {
                    QPainter p(&want);
                    p.setFont(font);
                    p.drawText(r, c.flags, text);
                }
                {
                    QPainter p(&got);
                    p.setFont(font);
                    texts.draw(&p, r, c.flags, text);
                }
                EXPECT_EQ(got, want) << c.name << " at " << scale << "x, round " << round;
                // Two blank images would also pass the comparison above, so a text that is not
                // empty must have left ink.
                EXPECT_EQ(want == blank(scale, r), text.isEmpty()) << c.name; // something was drawn
                EXPECT_DOUBLE_EQ(texts.advance(text), fm.horizontalAdvance(text)) << c.name;
                // The height of 1e6 leaves the wrapped text unlimited downwards, so only the width
                // shapes the result.
                EXPECT_DOUBLE_EQ(texts.wrappedHeight(text, r.width()),
                                 fm.boundingRect(QRectF(0, 0, r.width(), 1e6), int(Qt::TextWordWrap), text).height())
                    << c.name << " at " << scale << "x";
            }
        }
    }
}

TEST(CellTexts, ThePaintersPenAndClipStayAsTheyWere)
{
    QImage img = blank(1, QRectF(0, 0, 200, 100));
    TCellTexts texts(QApplication::font(), &img);
    QPainter p(&img);
    p.setPen(Qt::red);
    // This text does not fit into 40 by 12 pixels, so drawing has to deal with the overflow and
    // still leave no clip behind.
    texts.draw(&p, QRectF(0, 0, 40, 12), Qt::AlignLeft | Qt::TextWordWrap, QStringLiteral("非底级科目模式-按券商科目"));
    EXPECT_EQ(p.pen().color(), QColor(Qt::red));
    EXPECT_FALSE(p.hasClipping());
    p.end();
    // Drawn in the painter's pen.
    bool red = false;
    // The white background has full green and fails the second condition, so only strongly red
    // pixels count, not the pale edges of glyphs.
    for (int y = 0; y < 12 && !red; ++y)
        for (int x = 0; x < 40 && !red; ++x)
            red = qRed(img.pixel(x, y)) > 200 && qGreen(img.pixel(x, y)) < 100;
    EXPECT_TRUE(red);
}

} // namespace
