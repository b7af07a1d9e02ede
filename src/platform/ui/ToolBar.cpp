/*
 * Implements a tool bar and its buttons, which take caption, image, hint and state from an
 * attached action or from their own setters. A change in the action arrives through stateChanged
 * and is copied by syncAction; a click goes the other way, to the action or else to onClick. The
 * bar lays the buttons out from the left and supplies their image list, so joining a bar or
 * changing its images refreshes the icons. A button remembers the visibility it wants until it has
 * a parent.
 */
#include <cfui/ToolBar.h>

#include <cfui/Action.h>
#include <cfui/Images.h>
#include <cfui/Menu.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOption>

// ---------------------------------------------------------------- TToolButton

TToolButton::TToolButton(QWidget* parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    // Clicking a button leaves the focus in the control being edited.
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(36, 34));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QToolButton::clicked, this, [this] { click(); });
}

TToolButton::TToolButton(const QString& name, const QString& caption, int imageIndex, TToolBar* bar) : TToolButton(bar)
{
    setObjectName(name);
    setCaption(caption);
    setImageIndex(imageIndex);
    // The base constructor only sets the parent; this call puts the button into the bar's layout
    // and list.
    if (bar)
        bar->addButton(this);
}

TToolButton::~TToolButton() = default;

TAction* TToolButton::action() const
{
    return m_action;
}

TPopupMenu* TToolButton::dropdownMenu() const
{
    return m_menu;
}

TToolBar* TToolButton::toolBar() const
{
    return qobject_cast<TToolBar*>(parentWidget());
}

// The old action's connection is dropped first, so only the current action can update the button.
// Passing null detaches it and leaves the last caption, image and state showing.
void TToolButton::setAction(TAction* a)
{
    if (m_action == a)
        return;
    if (m_actionConn)
        disconnect(m_actionConn);
    m_action = a;
    if (a)
        m_actionConn = connect(a, &TAction::stateChanged, this, &TToolButton::syncAction);
    syncAction();
}

void TToolButton::syncAction()
{
    if (!m_action)
        return;
    setText(m_action->text());
    // An action without an image (-1) leaves the button's own image in place.
    if (m_action->imageIndex() >= 0)
        m_imageIndex = m_action->imageIndex();
    m_hint = m_action->hint();
    setToolTip(m_action->toolTipText());
    setStatusTip(m_action->statusTip());
    setEnabled(m_action->isEnabled());
    applyVisible(m_action->isVisible());
    refreshIcon();
    updateGeometry();
}

void TToolButton::applyVisible(bool v)
{
    // Kept even without a parent, because addButton applies it once the button joins a bar.
    m_wantVisible = v;
    // A button without a parent would become a window of its own when shown.
    if (parentWidget())
        setVisible(v);
}

void TToolButton::setCaption(const QString& c)
{
    setText(c);
    updateGeometry();
}

void TToolButton::setImageIndex(int i)
{
    m_imageIndex = i;
    refreshIcon();
}

void TToolButton::refreshIcon()
{
    if (m_style == TToolButtonStyle::Separator || m_imageIndex < 0) {
        setIcon(QIcon());
        return;
    }
    auto* bar = toolBar();
    // Outside a bar the shared toolbar images are used.
    TImageList* il = bar ? bar->images() : TImageList::toolbarImages();
    setIcon(il->icon(m_imageIndex));
    setIconSize(il->imageSize());
}

void TToolButton::setHint(const QString& h)
{
    m_hint = h;
    const int bar = h.indexOf(QLatin1Char('|'));
    // "Open|Open a file" gives the tool tip "Open"; m_hint keeps the whole text.
    setToolTip(bar < 0 ? h : h.left(bar));
}

void TToolButton::setButtonStyle(TToolButtonStyle s)
{
    m_style = s;
    // MenuButtonPopup gives the arrow its own area, so the main part still clicks.
    setPopupMode(s == TToolButtonStyle::DropDown ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
    if (s == TToolButtonStyle::DropDown && m_menu)
        setMenu(m_menu);
    else if (s != TToolButtonStyle::DropDown)
        setMenu(nullptr);
    // Mouse events over a separator go to the bar beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, s == TToolButtonStyle::Separator);
    refreshIcon();
    updateGeometry();
    update();
}

void TToolButton::setDropdownMenu(TPopupMenu* m)
{
    // Must be stored before setButtonStyle, which attaches m_menu when switching to DropDown.
    m_menu = m;
    if (m) {
        m->setPopupComponent(this);
        if (m_style != TToolButtonStyle::DropDown)
            setButtonStyle(TToolButtonStyle::DropDown);
        else
            setMenu(m);
    } else {
        setMenu(nullptr);
    }
}

void TToolButton::setSeparatorWidth(int w)
{
    m_sepWidth = w;
    updateGeometry();
}

void TToolButton::setAutoSize(bool on)
{
    m_autoSize = on;
    updateGeometry();
}

void TToolButton::click()
{
    if (m_style == TToolButtonStyle::Separator)
        return;
    if (m_action) {
        // An attached action replaces onClick; the two never both run.
        m_action->execute();
        return;
    }
    auto h = onClick.function();
    if (h)
        h(this);
}

QSize TToolButton::sizeHint() const
{
    if (m_style == TToolButtonStyle::Separator)
        return {m_sepWidth, DefaultHeight};
    int w = DefaultWidth;
    if (m_autoSize) {
        QString t = text();
        // The mnemonic marker is not drawn, so it must not widen the button.
        t.remove(QLatin1Char('&'));
        w = std::max(w, fontMetrics().horizontalAdvance(t) + 10);
    }
    if (m_style == TToolButtonStyle::DropDown)
        w += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
    return {w, DefaultHeight};
}

void TToolButton::paintEvent(QPaintEvent* e)
{
    if (m_style != TToolButtonStyle::Separator) {
        QToolButton::paintEvent(e);
        return;
    }
    QPainter p(this);
    // Two adjacent lines form an etched groove: at width 8, x is 4, so the dark line falls at 3
    // and the light one at 4.
    const int x = width() / 2;
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(x - 1, 4, x - 1, height() - 5);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(x, 4, x, height() - 5);
}

// ---------------------------------------------------------------- TToolBar

TToolBar::TToolBar(QWidget* parent) : QFrame(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 1, 2, 1);
    m_layout->setSpacing(0);
    // This trailing stretch stays the last layout item and pushes the buttons to the left.
    m_layout->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TToolBar::~TToolBar()
{
    // The buttons go after this object's members; they must not report back.
    for (auto* b : std::as_const(m_buttons))
        disconnect(b, nullptr, this, nullptr);
    m_buttons.clear();
}

TImageList* TToolBar::images() const
{
    return m_images ? m_images.data() : TImageList::toolbarImages();
}

void TToolBar::setImages(TImageList* il)
{
    m_images = il;
    for (auto* b : std::as_const(m_buttons))
        b->refreshIcon();
}

void TToolBar::addButton(TToolButton* b)
{
    // The duplicate check keeps a button from being laid out and connected twice.
    if (!b || m_buttons.contains(b))
        return;
    b->setParent(this);
    // Inserts before the stretch: with two buttons the count is 3, so the new one goes to index 2.
    m_layout->insertWidget(m_layout->count() - 1, b);
    m_buttons.append(b);
    // By the time destroyed fires, b is no longer a TToolButton, so the pointer is only compared,
    // never dereferenced.
    connect(b, &QObject::destroyed, this, [this, b] { m_buttons.removeAll(b); });
    b->refreshIcon();
    // Changing the parent hides a widget, so the wanted visibility is applied again here.
    b->setVisible(b->m_wantVisible);
}

TToolButton* TToolBar::addButton(const QString& name, const QString& caption, int imageIndex)
{
    return new TToolButton(name, caption, imageIndex, this);
}

TToolButton* TToolBar::addSeparator(const QString& name, int width)
{
    auto* b = new TToolButton(this);
    b->setObjectName(name);
    b->setButtonStyle(TToolButtonStyle::Separator);
    b->setSeparatorWidth(width);
    // This constructor does not register the button, unlike the one taking a name and caption.
    addButton(b);
    return b;
}

// Returns the first button whose object name matches exactly, including case, or null.
TToolButton* TToolBar::findButton(const QString& name) const
{
    for (auto* b : m_buttons)
        if (b->objectName() == name)
            return b;
    return nullptr;
}
