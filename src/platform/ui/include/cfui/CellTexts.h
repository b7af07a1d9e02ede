#pragma once
// Texts in rectangles, drawn and measured as QPainter::drawText(rect, flags, text) and
// QFontMetricsF::boundingRect do, but each distinct text is laid out once for the font and device:
// a printout of many rows repeats few texts, and shaping them is most of its time.
#include <cfui/cfui_export.h>

#include <QFont>
#include <QString>

#include <memory>

class QPaintDevice;
class QPainter;
class QRectF;

class CFUI_EXPORT TCellTexts {
public:
    // device: where the texts are drawn (its resolution shapes them); it outlives this object.
    // capacity: distinct texts kept; beyond it the least recently used half goes.
    TCellTexts(const QFont& font, const QPaintDevice* device, int capacity = 8192);
    ~TCellTexts();
    TCellTexts(const TCellTexts&) = delete;
    TCellTexts& operator=(const TCellTexts&) = delete;

    const QFont& font() const;
    // QFontMetricsF(font, device).horizontalAdvance(text).
    double advance(const QString& text);
    // The height of QFontMetricsF(font, device).boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).
    double wrappedHeight(const QString& text, double width);
    // painter->drawText(r, flags, text) for a painter on the device. Flags: alignment, Qt::TextSingleLine,
    // Qt::TextWordWrap; others, and texts with tabs, breaks or outer spaces, go to QPainter::drawText itself.
    void draw(QPainter* painter, const QRectF& r, int flags, const QString& text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
