#include <cfui/Images.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOption>

namespace {

// index is the slot in the finished list. kToolbar rows may stand in any order because
// fillToolbar() places them by index, whereas kTree rows are appended, so there index must equal
// the row's position.
struct ImageSpec {
    int index;
    const char* names; // theme icon names to try, comma-separated
    QColor color;      // colour of the drawn fallback
};

const ImageSpec kToolbar[] = {
    {ToolImage::Delete, "edit-delete,list-remove", QColor(0xC6, 0x28, 0x28)},
    {ToolImage::Verify, "emblem-default,object-select", QColor(0x2E, 0x7D, 0x32)},
    {ToolImage::CancelVerify, "edit-undo,process-stop", QColor(0xEF, 0x6C, 0x00)},
    {ToolImage::Close, "window-close,application-exit", QColor(0x61, 0x61, 0x61)},
    {ToolImage::Copy, "edit-copy", QColor(0x15, 0x65, 0xC0)},
    {ToolImage::Paste, "edit-paste", QColor(0x15, 0x65, 0xC0)},
    {ToolImage::Save, "document-save", QColor(0x15, 0x65, 0xC0)},
    {ToolImage::Undo, "edit-undo", QColor(0xEF, 0x6C, 0x00)},
    {ToolImage::Edit, "accessories-text-editor,document-edit", QColor(0x6A, 0x1B, 0x9A)},
    {ToolImage::Export, "x-office-spreadsheet,document-save-as", QColor(0x2E, 0x7D, 0x32)},
    {ToolImage::Import, "document-open", QColor(0x2E, 0x7D, 0x32)},
    {ToolImage::First, "go-first", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::Prior, "go-previous", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::Next, "go-next", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::Last, "go-last", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::New, "document-new", QColor(0x15, 0x65, 0xC0)},
    {ToolImage::Filter, "edit-find-replace", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::Find, "edit-find,system-search", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::Settings, "preferences-system,emblem-system", QColor(0x45, 0x5A, 0x64)},
    {ToolImage::Print, "document-print", QColor(0x37, 0x47, 0x4F)},
    {ToolImage::Refresh, "view-refresh", QColor(0x00, 0x83, 0x8F)},
    {ToolImage::Help, "help-browser,help-contents", QColor(0x15, 0x65, 0xC0)},
};

const ImageSpec kTree[] = {
    {TreeImage::None, "", QColor()},
    {TreeImage::Group, "folder", QColor(0xF9, 0xA8, 0x25)},
    {TreeImage::Category, "x-office-document,text-x-generic", QColor(0x15, 0x65, 0xC0)},
    {TreeImage::CategorySelected, "document-open,folder-open", QColor(0x2E, 0x7D, 0x32)},
};

// Runs once per process and changes QIcon's global theme settings, so icons requested elsewhere in
// the application are affected too.
void ensureTheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Platforms without a desktop theme (offscreen, minimal) know no icon folders: add the XDG ones.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList xdg{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        xdg << d + QStringLiteral("/icons");
    // Existing paths keep their place at the front, so the platform's own folders are still
    // searched first; duplicates and missing folders are left out.
    for (const QString& d : xdg)
        if (!paths.contains(d) && QDir(d).exists())
            paths << d;
    QIcon::setThemeSearchPaths(paths);
    // Offscreen and bare X sessions report no theme; the desktop's own default fills in.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

// A pixmap as its device pixels: one handed out for a scaled screen would otherwise be painted at
// a fraction of its size.
QPixmap devicePixels(QPixmap p)
{
    p.setDevicePixelRatio(1.0);
    return p;
}

QPixmap fitInto(const QPixmap& src, QSize size)
{
    QPixmap out(size);
    out.fill(Qt::transparent);
    if (src.isNull())
        return out;
    const QPixmap d = devicePixels(src);
    const QPixmap s = d.size() == size ? d : d.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&out);
    p.drawPixmap((size.width() - s.width()) / 2, (size.height() - s.height()) / 2, s);
    return out;
}

// The square the visible part of every set image fills: theme folders differ in their margins (a
// document icon has more than an action icon), so images side by side would differ in size.
int contentSide(QSize size)
{
    return std::min(size.width(), size.height()) * 15 / 17;
}

// The part of an image that is not (nearly) transparent.
QRect visibleRect(const QImage& img)
{
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(line[x]) <= 32)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The visible part of src scaled to fill the content square of size, centred.
QPixmap fitVisible(const QPixmap& src, QSize size)
{
    const QImage img = src.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect seen = visibleRect(img);
    if (seen.isEmpty())
        return fitInto(src, size);
    const int side = contentSide(size);
    const QImage part = img.copy(seen).scaled(QSize(side, side), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage((size.width() - part.width()) / 2, (size.height() - part.height()) / 2, part);
    return out;
}

// The theme's image at side pixels or more where it has one so large, else its largest; in device
// pixels whatever the application's own ratio.
QPixmap themeSource(const QIcon& icon, int side)
{
    // A scalable icon is drawn at the size asked; a fixed one comes at the nearest size, maybe smaller.
    QPixmap p = devicePixels(icon.pixmap(QSize(side, side), 1.0));
    const int got = std::max(p.width(), p.height());
    if (got >= side)
        return p;
    int pick = 0;
    for (const QSize s : icon.availableSizes()) {
        const int d = std::min(s.width(), s.height());
        if (pick < side ? d > pick : (d >= side && d < pick))
            pick = d;
    }
    return pick > got ? devicePixels(icon.pixmap(QSize(pick, pick), 1.0)) : p;
}

struct ThemeImages {
    QPixmap normal;
    QPixmap large; // twice the size, device pixel ratio 1
};

// The theme's image at size and at twice size, each scaled down where the theme has it larger
// (scaled down stays sharp). None where the theme lacks it, or has it with no more detail than the
// image at size needs: at twice the size it would be blurred.
ThemeImages themeImages(const char* names, QSize size)
{
    ensureTheme();
    const int side = std::min(size.width(), size.height());
    for (const auto& n : QString::fromLatin1(names).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QIcon icon = QIcon::fromTheme(n.trimmed());
        if (icon.isNull())
            continue;
        const QPixmap large = themeSource(icon, 2 * side);
        const QRect seen = visibleRect(large.toImage().convertToFormat(QImage::Format_ARGB32));
        if (std::max(seen.width(), seen.height()) * 5 < contentSide(size) * 6)
            return {};
        return {fitVisible(themeSource(icon, side), size), fitVisible(large, size * 2)};
    }
    return {};
}

// Our own simple drawings, used where the theme has nothing.
QPixmap drawn(int index, bool tree, QColor color, QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    if (!color.isValid())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = contentSide(size);
    const QRectF r((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side);
    const qreal u = side / 10.0;
    QPen pen(Qt::white, std::max<qreal>(1.5, u * 1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (tree) {
        p.setPen(color.darker(130));
        p.setBrush(color);
        if (index == TreeImage::Group) {
            QPainterPath path;
            path.moveTo(r.left(), r.top() + 2 * u);
            path.lineTo(r.left() + 4 * u, r.top() + 2 * u);
            path.lineTo(r.left() + 5 * u, r.top() + 3 * u);
            path.lineTo(r.right(), r.top() + 3 * u);
            path.lineTo(r.right(), r.bottom() - u);
            path.lineTo(r.left(), r.bottom() - u);
            path.closeSubpath();
            p.drawPath(path);
        } else {
            p.setBrush(Qt::white);
            p.drawRect(r.adjusted(2 * u, u, -2 * u, -u));
            p.setPen(QPen(color, std::max<qreal>(1.0, u)));
            for (int k = 0; k < 3; ++k)
                p.drawLine(QPointF(r.left() + 3 * u, r.top() + (3 + 2 * k) * u),
                           QPointF(r.right() - 3 * u, r.top() + (3 + 2 * k) * u));
            if (index == TreeImage::CategorySelected) {
                p.setBrush(color);
                p.setPen(Qt::NoPen);
                p.drawEllipse(QRectF(r.right() - 4 * u, r.bottom() - 4 * u, 4 * u, 4 * u));
            }
        }
        return pm;
    }
    if (index == ToolImage::Close) {
        // A cross of its own, as desktops draw the closing of a window, not a key cap among the others.
        // A light rim under the grey stroke keeps it seen on a dark toolbar too.
        const qreal w = 1.8 * u;
        const qreal rim = w + 0.8 * u;
        const QRectF x = r.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2);
        for (const QPen& pen : {QPen(QColor(255, 255, 255, 190), rim, Qt::SolidLine, Qt::RoundCap),
                                QPen(color, w, Qt::SolidLine, Qt::RoundCap)}) {
            p.setPen(pen);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
        }
        return pm;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, 2 * u, 2 * u);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    switch (index) {
    case ToolImage::Delete:
        p.drawLine(c + QPointF(-3 * u, -3 * u), c + QPointF(3 * u, 3 * u));
        p.drawLine(c + QPointF(3 * u, -3 * u), c + QPointF(-3 * u, 3 * u));
        break;
    case ToolImage::Verify:
        p.drawPolyline(
            QPolygonF{c + QPointF(-3.5 * u, 0), c + QPointF(-1 * u, 2.5 * u), c + QPointF(3.5 * u, -2.5 * u)});
        break;
    case ToolImage::New:
        p.drawLine(c + QPointF(0, -3.5 * u), c + QPointF(0, 3.5 * u));
        p.drawLine(c + QPointF(-3.5 * u, 0), c + QPointF(3.5 * u, 0));
        break;
    case ToolImage::Find:
    case ToolImage::Filter:
        p.drawEllipse(c + QPointF(-0.8 * u, -0.8 * u), 2.4 * u, 2.4 * u);
        p.drawLine(c + QPointF(1 * u, 1 * u), c + QPointF(3.5 * u, 3.5 * u));
        break;
    case ToolImage::Refresh:
    case ToolImage::CancelVerify:
    case ToolImage::Undo:
        p.drawArc(QRectF(c.x() - 3 * u, c.y() - 3 * u, 6 * u, 6 * u), 30 * 16, 300 * 16);
        p.drawLine(c + QPointF(2.6 * u, -1.5 * u), c + QPointF(2.6 * u, -3.8 * u));
        break;
    case ToolImage::Print:
        p.drawRect(QRectF(c.x() - 3.5 * u, c.y() - 1 * u, 7 * u, 3.5 * u));
        p.drawRect(QRectF(c.x() - 2 * u, c.y() - 3.5 * u, 4 * u, 2.5 * u));
        break;
    case ToolImage::Copy:
        p.drawRect(QRectF(c.x() - 3.5 * u, c.y() - 3.5 * u, 4.5 * u, 5 * u));
        p.drawRect(QRectF(c.x() - 1 * u, c.y() - 1.5 * u, 4.5 * u, 5 * u));
        break;
    case ToolImage::Export:
    case ToolImage::Import:
        p.drawRect(QRectF(c.x() - 3.5 * u, c.y() - 3.5 * u, 7 * u, 7 * u));
        p.drawLine(c + QPointF(-3.5 * u, -1 * u), c + QPointF(3.5 * u, -1 * u));
        p.drawLine(c + QPointF(0, -3.5 * u), c + QPointF(0, 3.5 * u));
        break;
    case ToolImage::Edit:
        p.drawLine(c + QPointF(-3 * u, 3 * u), c + QPointF(3 * u, -3 * u));
        p.drawLine(c + QPointF(-3.5 * u, 3.5 * u), c + QPointF(-1.5 * u, 3.5 * u));
        break;
    case ToolImage::First:
    case ToolImage::Prior:
        p.drawPolyline(QPolygonF{c + QPointF(1.5 * u, -3 * u), c + QPointF(-1.5 * u, 0), c + QPointF(1.5 * u, 3 * u)});
        break;
    case ToolImage::Next:
    case ToolImage::Last:
        p.drawPolyline(QPolygonF{c + QPointF(-1.5 * u, -3 * u), c + QPointF(1.5 * u, 0), c + QPointF(-1.5 * u, 3 * u)});
        break;
    default:
        p.drawEllipse(c, 2.5 * u, 2.5 * u);
        break;
    }
    return pm;
}

} // namespace

TImageList::TImageList(QSize size, QObject* owner) : QObject(owner), m_size(size) {}

TImageList::~TImageList() = default;

namespace {
// The same image at twice the size for screens scaled above 1; null when the source is too small
// to give one (Qt then scales the plain image).
QPixmap doubled(const QPixmap& src, QSize size)
{
    // The source must be at least one and a half times the list's width: 54 pixels for a width of
    // 36. Only the width is tested, and a 54-pixel source is still enlarged to fit the 72-pixel
    // canvas.
    if (src.isNull() || src.width() < size.width() * 3 / 2)
        return {};
    QPixmap p = fitInto(src, size * 2);
    p.setDevicePixelRatio(2.0);
    return p;
}
QPixmap withRatio(QPixmap p)
{
    if (!p.isNull())
        p.setDevicePixelRatio(2.0);
    return p;
}
} // namespace

// A null p still takes an index: its normal image is then transparent and its double-size one
// null.
int TImageList::add(const QPixmap& p)
{
    m_images.append(fitInto(p, m_size));
    m_images2x.append(doubled(p, m_size));
    m_fromTheme.append(false);
    return int(m_images.size()) - 1;
}

void TImageList::replace(int index, const QPixmap& p)
{
    if (index < 0 || index >= count())
        return;
    m_images[index] = fitInto(p, m_size);
    m_images2x[index] = doubled(p, m_size);
    m_fromTheme[index] = false;
}

void TImageList::clear()
{
    m_images.clear();
    m_images2x.clear();
    m_fromTheme.clear();
}

QPixmap TImageList::pixmap(int index) const
{
    return m_images.value(index);
}

namespace {

// An image kept at its size and at twice its size, handed out at exactly the device resolution asked
// for: at 1.5 the large image scaled down, not the small one scaled up (the plain pixmap engine picks
// the small one for every ratio below 2).
class TSharpIconEngine : public QIconEngine {
public:
    TSharpIconEngine(QPixmap normal, QPixmap large) : m_normal(std::move(normal)), m_large(std::move(large)) {}

    QPixmap render(QSize device, QIcon::Mode mode)
    {
        // The width alone decides. For a 36 x 34 image at ratio 1.5, device is 54 x 51, wider than
        // 36, so the 72 x 68 image is scaled down; at 36 or less the normal one serves. Without a
        // large image the normal one is enlarged.
        const QPixmap& src = !m_large.isNull() && device.width() > m_normal.width() ? m_large : m_normal;
        if (src.isNull() || device.isEmpty())
            return {};
        QPixmap pm = src;
        // Reset to ratio 1 so that the result counts in plain device pixels; paint() sets the
        // ratio of its own target afterwards.
        pm.setDevicePixelRatio(1.0);
        const QSize target = pm.size().scaled(device, Qt::KeepAspectRatio);
        if (target != pm.size())
            pm = pm.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Disabled and other non-normal looks come from the widget style, which needs a
        // QApplication. Under another kind of application object the image is returned unmodified.
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QStyleOption opt;
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &opt);
        }
        return pm;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Renders in the target's real pixels, then sets its ratio so that one image pixel lands
        // on one device pixel. The aspect ratio is kept, so the result may be smaller than rect
        // and is centred: a 36 x 34 image in 24 x 24 at ratio 1 becomes 24 x 22, moved down by 1.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = render((QSizeF(rect.size()) * dpr).toSize(), mode);
        pm.setDevicePixelRatio(dpr);
        const QSizeF shown = QSizeF(pm.size()) / dpr;
        painter->drawPixmap(
            QPointF(rect.x() + (rect.width() - shown.width()) / 2, rect.y() + (rect.height() - shown.height()) / 2),
            pm);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return render(size, mode); }
    // size is in device pixels here (the icon asks for its logical size times the ratio).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal) override
    {
        return render(size, mode);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return m_normal.size().scaled(size, Qt::KeepAspectRatio).boundedTo(m_normal.size().expandedTo(size));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {m_normal.size()}; }
    QIconEngine* clone() const override { return new TSharpIconEngine(m_normal, m_large); }
    QString key() const override { return QStringLiteral("TSharpIconEngine"); }
    bool isNull() override { return m_normal.isNull(); }

private:
    QPixmap m_normal;
    QPixmap m_large; // device pixel ratio 2, or null
};

} // namespace

QIcon TImageList::icon(int index) const
{
    const QPixmap p = pixmap(index);
    if (p.isNull())
        return QIcon();
    // QIcon takes ownership of the engine. The engine holds its own pixmap copies, so an icon
    // already handed out keeps its picture after replace() or clear().
    return QIcon(new TSharpIconEngine(p, pixmap2x(index)));
}

QPixmap TImageList::pixmap2x(int index) const
{
    return m_images2x.value(index);
}

bool TImageList::fromTheme(int index) const
{
    return m_fromTheme.value(index);
}

void TImageList::fillToolbar()
{
    clear();
    for (int i = 0; i < ToolImage::Count; ++i) {
        m_images.append(QPixmap());
        m_images2x.append(QPixmap());
        m_fromTheme.append(false);
    }
    for (const auto& s : kToolbar) {
        const ThemeImages t = themeImages(s.names, m_size);
        m_fromTheme[s.index] = !t.normal.isNull();
        m_images[s.index] = t.normal.isNull() ? drawn(s.index, false, s.color, m_size) : t.normal;
        m_images2x[s.index] = withRatio(t.normal.isNull() ? drawn(s.index, false, s.color, m_size * 2) : t.large);
    }
}

void TImageList::fillTree()
{
    clear();
    for (const auto& s : kTree) {
        const ThemeImages t = themeImages(s.names, m_size);
        m_fromTheme.append(!t.normal.isNull());
        m_images.append(t.normal.isNull() ? drawn(s.index, true, s.color, m_size) : t.normal);
        m_images2x.append(withRatio(t.normal.isNull() ? drawn(s.index, true, s.color, m_size * 2) : t.large));
    }
}

TImageList* TImageList::toolbarImages()
{
    // QPointer turns null when the application object deletes its children, so a later call builds
    // a new set instead of returning a dangling pointer.
    static QPointer<TImageList> s;
    if (!s) {
        s = new TImageList(QSize(36, 34), QCoreApplication::instance());
        s->setObjectName(QStringLiteral("ToolbarImages"));
        s->fillToolbar();
    }
    return s;
}

TImageList* TImageList::treeImages()
{
    static QPointer<TImageList> s;
    if (!s) {
        s = new TImageList(QSize(20, 20), QCoreApplication::instance());
        s->setObjectName(QStringLiteral("TreeImages"));
        s->fillTree();
    }
    return s;
}

TImageList* TImageList::createToolbarImages(QObject* owner)
{
    // The size must match the one in toolbarImages(), since the pixmaps are taken over without
    // scaling. The lists are implicitly shared until one side changes, so copying is cheap and
    // editing the copy leaves the shared set alone.
    auto* l = new TImageList(QSize(36, 34), owner);
    l->m_images = toolbarImages()->m_images;
    l->m_images2x = toolbarImages()->m_images2x;
    l->m_fromTheme = toolbarImages()->m_fromTheme;
    return l;
}

TImageList* TImageList::createTreeImages(QObject* owner)
{
    auto* l = new TImageList(QSize(20, 20), owner);
    l->m_images = treeImages()->m_images;
    l->m_images2x = treeImages()->m_images2x;
    l->m_fromTheme = treeImages()->m_fromTheme;
    return l;
}
