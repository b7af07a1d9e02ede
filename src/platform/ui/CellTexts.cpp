#include <cfui/CellTexts.h>

#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

struct Key {
    QString text;
    double width; // the line width of a wrapped layout; -1 for one line
    Qt::LayoutDirection direction;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    size_t operator()(const Key& k) const noexcept { return qHash(k.text, qHash(k.width) ^ size_t(k.direction)); }
};

// One laid-out line: where it sits (from the layout's top), where it ends, its widths.
struct Line {
    QTextLine line;
    double bottom;
    double natural;
    double advance;
};

struct Entry {
    double advance = -1; // of the whole text, measured as QFontMetricsF does
    std::unique_ptr<QTextLayout> layout;
    std::vector<Line> lines;
};

constexpr int kHandled = Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask | Qt::TextSingleLine | Qt::TextWordWrap;

// What drawText changes in a text before its layout (breaks, tabs, the length-variant mark), and outer
// spaces, whose width drawText counts its own way: those texts take drawText itself.
bool plainText(const QString& text)
{
    if (text.isEmpty())
        return true;
    if (text.front().isSpace() || text.back().isSpace())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0x9c) || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

} // namespace

struct TCellTexts::Impl {
    QFont font;
    const QPaintDevice* device;
    QFontMetricsF fm;
    size_t half;
    // The texts used lately; the older ones are kept until the recent ones fill up, then dropped.
    std::unordered_map<Key, Entry, KeyHash> recent, older;

    Impl(const QFont& f, const QPaintDevice* dev, int capacity)
        : font(f, dev), device(dev), fm(font, dev), half(size_t(std::max(2, capacity)) / 2)
    {
    }

    Entry& entry(const QString& text, double width, Qt::LayoutDirection direction = Qt::LayoutDirectionAuto)
    {
        Key k{text, width, direction};
        if (auto it = recent.find(k); it != recent.end())
            return it->second;
        if (recent.size() >= half) {
            older.swap(recent);
            recent.clear();
        }
        if (auto it = older.find(k); it != older.end())
            return recent.insert(older.extract(it)).position->second;
        return recent.try_emplace(std::move(k)).first->second;
    }

    // The layout drawText makes: lines of the given width (one unbounded line when not wrapped), each
    // put on a whole unit below the last, with the font's leading between them.
    void layOut(Entry& e, const QString& text, double width, Qt::LayoutDirection direction = Qt::LayoutDirectionAuto)
    {
        e.layout = std::make_unique<QTextLayout>(text, font, device);
        QTextOption option;
        option.setTextDirection(direction);
        option.setAlignment(Qt::AlignLeft);
        e.layout->setTextOption(option);
        e.layout->setCacheEnabled(true); // keeps the glyphs for every later draw
        const double lineWidth = width < 0 ? double(0x01000000) : std::max(0.0, width);
        const double leading = fm.leading();
        double height = -leading;
        e.layout->beginLayout();
        for (;;) {
            QTextLine l = e.layout->createLine();
            if (!l.isValid())
                break;
            l.setLineWidth(lineWidth);
            height = std::ceil(height + leading);
            l.setPosition(QPointF(0, height));
            height += l.ascent() + l.descent();
            e.lines.push_back({l, height, l.naturalTextWidth(), 0});
        }
        e.layout->endLayout();
        for (Line& l : e.lines)
            l.advance = l.line.horizontalAdvance();
    }
};

TCellTexts::TCellTexts(const QFont& font, const QPaintDevice* device, int capacity)
    : d(std::make_unique<Impl>(font, device, capacity))
{
}

TCellTexts::~TCellTexts() = default;

const QFont& TCellTexts::font() const
{
    return d->font;
}

double TCellTexts::advance(const QString& text)
{
    Entry& e = d->entry(text, -1);
    if (e.advance < 0)
        e.advance = d->fm.horizontalAdvance(text);
    return e.advance;
}

double TCellTexts::wrappedHeight(const QString& text, double width)
{
    if (text.isEmpty())
        return d->fm.height();
    if (!plainText(text))
        return d->fm.boundingRect(QRectF(0, 0, width, 1e6), int(Qt::TextWordWrap), text).height();
    Entry& e = d->entry(text, std::max(0.0, width));
    if (!e.layout)
        d->layOut(e, text, std::max(0.0, width));
    return e.lines.empty() ? d->fm.height() : e.lines.back().bottom;
}

void TCellTexts::draw(QPainter* painter, const QRectF& r, int flags, const QString& text)
{
    if (text.isEmpty() || painter->pen().style() == Qt::NoPen)
        return;
    const QFont& f = d->font;
    // (Qt::TextSingleLine shares its bit with Qt::AlignBaseline, which drawText does not take.)
    if ((flags & ~kHandled) || (flags & Qt::AlignJustify) || painter->layoutDirection() == Qt::RightToLeft ||
        f.underline() || f.strikeOut() || f.overline() || !plainText(text)) {
        painter->save();
        painter->setFont(f);
        painter->drawText(r, flags, text);
        painter->restore();
        return;
    }
    const double width = (flags & Qt::TextWordWrap) ? std::max(0.0, r.width()) : -1;
    const Qt::LayoutDirection direction = painter->layoutDirection();
    Entry& e = d->entry(text, width, direction);
    if (!e.layout)
        d->layOut(e, text, width, direction);
    // As drawText: lines until one reaches the bottom of the rectangle, the block aligned as a whole, each
    // line aligned on its own, clipped to the rectangle only when the block does not fit.
    double height = 0, natural = 0;
    size_t count = 0;
    while (count < e.lines.size()) {
        height = e.lines[count].bottom;
        natural = std::max(natural, e.lines[count].natural);
        ++count;
        if (height >= r.height())
            break;
    }
    double yoff = 0, xoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    if (flags & Qt::AlignRight)
        xoff = r.width() - natural;
    else if (flags & Qt::AlignHCenter)
        xoff = (r.width() - natural) / 2;
    const bool clip = !r.contains(QRectF(r.x() + xoff, r.y() + yoff, natural, height));
    if (clip) {
        painter->save();
        painter->setClipRect(r, Qt::IntersectClip);
    }
    for (size_t i = 0; i < count; ++i) {
        const Line& l = e.lines[i];
        xoff = 0;
        if (flags & Qt::AlignRight)
            xoff = r.width() - l.advance;
        else if (flags & Qt::AlignHCenter)
            xoff = (r.width() - l.advance) / 2;
        l.line.draw(painter, QPointF(r.x() + xoff, r.y() + yoff));
    }
    if (clip)
        painter->restore();
}
