/*
 * Builds popup menus from a tree of items, each paired with a QAction that Qt displays. Setters
 * store the item's state and then call syncAction, which copies all of it to the QAction. The top
 * of the tree is a hidden root item standing for the popup itself; other items get a submenu with
 * their first child. Opening a popup refreshes the bound actions and then calls the onPopup
 * handler. Widgets find their menu through a dynamic property, which attach sets and detach
 * clears.
 */
#include <cfui/Menu.h>

#include <cfui/Action.h>
#include <cfui/Images.h>

#include <QContextMenuEvent>

namespace {
const char kMenuProperty[] = "_cf_popupMenu";

// Drops single ampersands and turns a doubled one into a literal: "Save && &Close" becomes "Save &
// Close".
QString stripHotkey(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('&')) {
            if (i + 1 < s.size() && s[i + 1] == QLatin1Char('&')) {
                r += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        r += s[i];
    }
    return r;
}
} // namespace

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(QObject* owner) : QObject(owner)
{
    m_qaction = new QAction(this);
    connect(m_qaction, &QAction::triggered, this, [this] {
        click();
        // Qt toggles checkable entries by itself; the item's own state decides.
        if (m_qaction)
            m_qaction->setChecked(m_checked);
    });
}

TMenuItem::TMenuItem(const QString& name, const QString& caption, QObject* owner) : TMenuItem(owner)
{
    setObjectName(name);
    // An empty caption is not set, since setting it would count as the item's own and hide the
    // bound action's text.
    if (!caption.isEmpty())
        setCaption(caption);
}

// Children are cut loose, not deleted: their lifetime belongs to their QObject owners. Clearing
// their parent keeps their own destructors from reaching back into this item. The submenu was
// created without a parent, so it is deleted here.
TMenuItem::~TMenuItem()
{
    if (m_parent)
        m_parent->m_items.removeAll(this);
    for (auto* c : std::as_const(m_items)) {
        c->m_parent = nullptr;
        c->setRoot(nullptr);
    }
    m_items.clear();
    delete m_subMenu;
}

TAction* TMenuItem::action() const
{
    return m_action;
}

// Copies the action's visible and enabled states now and again at every stateChanged, so values
// set on the item itself last only until the next change. Passing null leaves the last copied
// states in place.
void TMenuItem::setAction(TAction* a)
{
    if (m_action == a)
        return;
    if (m_actionConn)
        disconnect(m_actionConn);
    m_action = a;
    if (a) {
        m_actionConn = connect(a, &TAction::stateChanged, this, [this] {
            if (m_action) {
                m_visible = m_action->isVisible();
                m_enabled = m_action->isEnabled();
            }
            syncAction();
        });
        m_visible = a->isVisible();
        m_enabled = a->isEnabled();
    }
    syncAction();
}

QString TMenuItem::caption() const
{
    // A caption set on the item wins over the action's text, even when it is empty.
    if (m_action && !m_ownCaption)
        return m_action->text();
    return m_caption;
}

void TMenuItem::setCaption(const QString& c)
{
    m_caption = c;
    m_ownCaption = true;
    syncAction();
}

int TMenuItem::shortcutCode() const
{
    // Likewise a code set on the item wins, so setting 0 hides the action's shortcut.
    if (m_action && !m_ownShortcut)
        return m_action->shortcutCode();
    return m_shortcut;
}

void TMenuItem::setShortcutCode(int code)
{
    m_shortcut = code;
    m_ownShortcut = true;
    syncAction();
}

bool TMenuItem::isVisible() const
{
    return m_visible;
}

void TMenuItem::setVisible(bool v)
{
    m_visible = v;
    syncAction();
}

bool TMenuItem::isEnabled() const
{
    return m_enabled;
}

void TMenuItem::setEnabled(bool e)
{
    m_enabled = e;
    syncAction();
}

void TMenuItem::setChecked(bool c)
{
    m_checked = c;
    // Setting either state makes the item checkable, so false shows an unchecked entry rather than
    // a plain one.
    m_checkable = true;
    syncAction();
}

int TMenuItem::imageIndex() const
{
    if (m_imageIndex < 0 && m_action)
        return m_action->imageIndex();
    return m_imageIndex;
}

void TMenuItem::setImageIndex(int i)
{
    m_imageIndex = i;
    syncAction();
}

void TMenuItem::setDefault(bool d)
{
    // Clears the mark on the siblings present now, which leaves this item as the one default among
    // them.
    if (d && m_parent) {
        for (auto* s : std::as_const(m_parent->m_items))
            if (s != this && s->m_default) {
                s->m_default = false;
                s->syncAction();
            }
    }
    m_default = d;
    syncAction();
}

// Runs the bound action if there is one, otherwise the onClick handler; the handler is not called
// while an action is bound. A disabled item does nothing, and clicked is emitted last, even if no
// handler is set.
void TMenuItem::click()
{
    if (m_action) {
        if (!m_enabled)
            return;
        m_action->execute();
    } else {
        if (!m_enabled)
            return;
        auto h = onClick.function();
        if (h)
            h(this);
    }
    emit clicked(this);
}

// The root item's entries go straight into the popup. Any other item creates its submenu on first
// use, and setMenu turns its own entry into the one that opens it.
QMenu* TMenuItem::containerMenu()
{
    if (m_root && m_root->items() == this)
        return m_root;
    if (!m_subMenu) {
        m_subMenu = new QMenu;
        m_qaction->setMenu(m_subMenu);
    }
    return m_subMenu;
}

void TMenuItem::add(TMenuItem* child)
{
    insert(count(), child);
}

void TMenuItem::insert(int index, TMenuItem* child)
{
    if (!child || child == this)
        return;
    // Detaching comes before the clamp because a move within the same parent shortens the list:
    // with 3 items, moving one to index 3 is clamped to 2, the new end.
    if (child->m_parent)
        child->m_parent->remove(child);
    index = std::clamp(index, 0, count());
    // A null position makes insertAction append.
    QAction* before = index < count() ? m_items[index]->m_qaction : nullptr;
    m_items.insert(index, child);
    child->m_parent = this;
    containerMenu()->insertAction(before, child->m_qaction);
    child->setRoot(m_root);
    child->syncAction();
}

void TMenuItem::remove(TMenuItem* child)
{
    if (!child || child->m_parent != this)
        return;
    m_items.removeAll(child);
    // Reads m_subMenu directly, as containerMenu would create an empty submenu just to remove from
    // it. The child is unlinked but not deleted.
    if (auto* m = (m_root && m_root->items() == this) ? static_cast<QMenu*>(m_root) : m_subMenu)
        m->removeAction(child->m_qaction);
    child->m_parent = nullptr;
    child->setRoot(nullptr);
}

// Searches the direct children only and returns the first match, ignoring case and hotkey marks.
TMenuItem* TMenuItem::find(const QString& c) const
{
    for (auto* i : m_items)
        if (sameCaption(i->caption(), c))
            return i;
    return nullptr;
}

int TMenuItem::menuIndex() const
{
    return m_parent ? m_parent->indexOf(this) : -1;
}

TPopupMenu* TMenuItem::popupMenu() const
{
    return m_root;
}

bool TMenuItem::sameCaption(const QString& a, const QString& b)
{
    return stripHotkey(a).compare(stripHotkey(b), Qt::CaseInsensitive) == 0;
}

// Passes the popup down the whole subtree and syncs each item, because icons come from the popup's
// image list.
void TMenuItem::setRoot(TPopupMenu* root)
{
    m_root = root;
    for (auto* c : std::as_const(m_items))
        c->setRoot(root);
    syncAction();
}

void TMenuItem::updateBoundActions()
{
    if (m_action)
        m_action->update();
    for (auto* c : std::as_const(m_items))
        c->updateBoundActions();
}

void TMenuItem::syncAction()
{
    if (!m_qaction)
        return;
    const QString cap = caption();
    const bool sep = cap == QLatin1String("-");
    m_qaction->setSeparator(sep);
    // A separator carries no text: styles draw a separator's text as a section heading ("-").
    QString text = sep ? QString() : cap;
    if (!sep) {
        const int sc = shortcutCode();
        // Qt shows the text after a tab in the shortcut column. This is display only; the key
        // itself is handled through isShortCut.
        if (sc)
            text += QLatin1Char('\t') + cfkeys::toText(sc);
    }
    m_qaction->setText(text);
    m_qaction->setVisible(m_visible);
    m_qaction->setEnabled(m_enabled);
    m_qaction->setCheckable(m_checkable);
    m_qaction->setChecked(m_checked);
    QFont f = m_qaction->font();
    f.setBold(m_default);
    m_qaction->setFont(f);
    // Stays empty without an image list or index, which also clears an icon set earlier.
    QIcon icon;
    if (m_root && m_root->images() && imageIndex() >= 0)
        icon = m_root->images()->icon(imageIndex());
    m_qaction->setIcon(icon);
    if (m_action)
        m_qaction->setStatusTip(m_action->statusTip());
}

// ---------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent)
{
    m_root = new TMenuItem(this);
    // Marks the root as its own popup's top item, which containerMenu and remove test for.
    m_root->m_root = this;
    connect(this, &QMenu::aboutToShow, this, [this] { preparePopup(m_component); });
}

// Widgets hold a plain pointer to this menu, so it is cleared from those still pointing here; one
// attached to another menu since then keeps that one.
TPopupMenu::~TPopupMenu()
{
    for (const auto& w : std::as_const(m_attached))
        if (w && w->property(kMenuProperty).value<QObject*>() == this)
            w->setProperty(kMenuProperty, QVariant());
    // Items may be owned elsewhere: cut them loose from this menu first.
    const auto items = m_root->items();
    // Walks a copy, since remove edits the list.
    for (auto* i : items)
        m_root->remove(i);
    delete m_root;
    m_root = nullptr;
}

TMenuItem* TPopupMenu::addItem(const QString& name, TAction* action)
{
    auto* i = new TMenuItem(this);
    i->setObjectName(name);
    i->setAction(action);
    add(i);
    return i;
}

TMenuItem* TPopupMenu::addItem(const QString& name, const QString& caption)
{
    auto* i = new TMenuItem(name, caption, this);
    add(i);
    return i;
}

TMenuItem* TPopupMenu::addSeparator(const QString& name)
{
    return addItem(name, QStringLiteral("-"));
}

TMenuItem* TPopupMenu::defaultItem() const
{
    for (auto* i : m_root->items())
        if (i->isDefault())
            return i;
    return nullptr;
}

namespace {
// Depth first, testing an item before its children, so the first match in menu order wins. Hidden
// and disabled items are matched too.
TMenuItem* findShortcutIn(const TMenuItem* parent, int code)
{
    for (auto* i : parent->items()) {
        if (i->shortcutCode() == code && !i->isSeparator())
            return i;
        if (auto* s = findShortcutIn(i, code))
            return s;
    }
    return nullptr;
}
} // namespace

TMenuItem* TPopupMenu::findShortcut(int code) const
{
    // Zero means no shortcut and would otherwise match the first item without one.
    if (!code)
        return nullptr;
    return findShortcutIn(m_root, code);
}

// Runs the matching item and tells whether the key was handled. A bound action is executed
// directly, so its own result is returned and the item's clicked signal is not emitted. Without an
// action, the item must be enabled and have a handler.
bool TPopupMenu::isShortCut(int code)
{
    auto* i = findShortcut(code);
    if (!i)
        return false;
    if (auto* a = i->action())
        return a->execute();
    if (!i->isEnabled() || !i->onClick)
        return false;
    i->click();
    return true;
}

void TPopupMenu::setImages(TImageList* il)
{
    m_images = il;
    // A std::function, so that the lambda can call itself for the nested items.
    std::function<void(TMenuItem*)> walk = [&](TMenuItem* p) {
        for (auto* c : p->items()) {
            c->syncAction();
            walk(c);
        }
    };
    walk(m_root);
}

QWidget* TPopupMenu::popupComponent() const
{
    return m_component;
}

void TPopupMenu::setPopupComponent(QWidget* w)
{
    m_component = w;
}

void TPopupMenu::preparePopup(QWidget* component)
{
    m_component = component;
    // Bound actions are updated first, so the handler has the last word on the items before they
    // appear.
    m_root->updateBoundActions();
    auto h = onPopup.function();
    if (h)
        h(this);
}

void TPopupMenu::popup(const QPoint& globalPos, QWidget* component)
{
    // Set before exec, because aboutToShow fires inside it and hands this widget to preparePopup.
    // The call returns once the menu closes.
    m_component = component;
    exec(globalPos);
}

void TPopupMenu::attach(QWidget* w, bool openOnRequest)
{
    if (!w)
        return;
    // A widget has one menu at a time: a later attach of another menu overwrites this.
    w->setProperty(kMenuProperty, QVariant::fromValue<QObject*>(this));
    // Drops entries whose widgets have been destroyed.
    m_attached.removeAll(QPointer<QWidget>());
    if (!m_attached.contains(QPointer<QWidget>(w)))
        m_attached.append(w);
    if (openOnRequest) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) {
            // The connection outlives an attach to another menu, so a menu that was replaced must
            // not open.
            if (menuOf(w) == this)
                popup(w->mapToGlobal(pos), w);
        });
    }
}

void TPopupMenu::detach(QWidget* w)
{
    if (!w)
        return;
    // Leaves the property alone if another menu has taken the widget over.
    if (menuOf(w) == this)
        w->setProperty(kMenuProperty, QVariant());
    m_attached.removeAll(QPointer<QWidget>(w));
    disconnect(w, &QWidget::customContextMenuRequested, this, nullptr);
}

TPopupMenu* TPopupMenu::menuOf(const QWidget* w)
{
    if (!w)
        return nullptr;
    const QVariant v = w->property(kMenuProperty);
    if (!v.isValid())
        return nullptr;
    return qobject_cast<TPopupMenu*>(v.value<QObject*>());
}
