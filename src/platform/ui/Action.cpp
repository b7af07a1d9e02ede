/*
 * Implements actions, the lists that hold them and the translation between Qt keys and numeric
 * shortcut codes. An event filter on the application offers key presses to the popup menus and
 * action lists of the window, which execute the matching action. Input also marks states stale,
 * and when the event loop is about to wait, one pass runs the update handlers of the existing
 * actions. Actions and lists register themselves on construction and leave on destruction, and
 * both ends of their link are kept in step. The registries and flags are unguarded, so this
 * belongs on the GUI thread.
 */
#include <cfui/Action.h>

#include <cfui/Images.h>
#include <cfui/Menu.h>

#include <QAbstractEventDispatcher>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <vector>

// ---------------------------------------------------------------- key codes

namespace cfkeys {

namespace {
struct KeyPair {
    int qt;
    int vk;
};
// Order matters for the way back, since toQtKey takes the first match: 187 gives Key_Equal and not
// Key_Plus, Tab gives Key_Tab and not Key_Backtab, and Enter gives Key_Return.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, Back},  {Qt::Key_Tab, Tab},       {Qt::Key_Backtab, Tab},
    {Qt::Key_Return, Enter},    {Qt::Key_Enter, Enter},   {Qt::Key_Escape, Escape},
    {Qt::Key_Space, Space},     {Qt::Key_PageUp, PageUp}, {Qt::Key_PageDown, PageDown},
    {Qt::Key_End, End},         {Qt::Key_Home, Home},     {Qt::Key_Left, Left},
    {Qt::Key_Up, Up},           {Qt::Key_Right, Right},   {Qt::Key_Down, Down},
    {Qt::Key_Insert, Insert},   {Qt::Key_Delete, Delete}, {Qt::Key_Pause, 19},
    {Qt::Key_Print, 44},        {Qt::Key_Semicolon, 186}, {Qt::Key_Equal, 187},
    {Qt::Key_Plus, 187},        {Qt::Key_Comma, 188},     {Qt::Key_Minus, 189},
    {Qt::Key_Period, 190},      {Qt::Key_Slash, 191},     {Qt::Key_QuoteLeft, 192},
    {Qt::Key_BracketLeft, 219}, {Qt::Key_Backslash, 220}, {Qt::Key_BracketRight, 221},
    {Qt::Key_Apostrophe, 222},  {Qt::Key_Menu, 93},
};
} // namespace

int fromQtKey(int k)
{
    // Qt uses the ASCII values for these keys, and so do the codes here: 'A' is 65 on both sides.
    if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9))
        return k;
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return F1 + (k - Qt::Key_F1);
    for (const auto& p : kKeys)
        if (p.qt == k)
            return p.vk;
    return 0;
}

int toQtKey(int vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return vk;
    if (vk >= F1 && vk < F1 + 24)
        return Qt::Key_F1 + (vk - F1);
    for (const auto& p : kKeys)
        if (p.vk == vk)
            return p.qt;
    return 0;
}

// The Meta and keypad flags have no counterpart and are dropped, so a digit on the keypad gives
// the same code as one in the main row.
int fromModifiers(Qt::KeyboardModifiers m)
{
    int r = 0;
    if (m & Qt::ShiftModifier)
        r |= Shift;
    if (m & Qt::ControlModifier)
        r |= Ctrl;
    if (m & Qt::AltModifier)
        r |= Alt;
    return r;
}

int fromKeyEvent(const QKeyEvent* e)
{
    const int vk = fromQtKey(e->key());
    // A key without a code gives 0 even when modifiers are held; pressing Ctrl alone thus does not
    // look like a shortcut.
    if (!vk)
        return 0;
    return vk | fromModifiers(e->modifiers());
}

QKeySequence toKeySequence(int code)
{
    // The low 13 bits are taken as the key; the modifiers are tested separately below.
    const int key = toQtKey(code & 0x1FFF);
    if (!key)
        return {};
    int mods = 0;
    if (code & Shift)
        mods |= Qt::SHIFT;
    if (code & Ctrl)
        mods |= Qt::CTRL;
    if (code & Alt)
        mods |= Qt::ALT;
    return QKeySequence(key | mods);
}

QString toText(int code)
{
    if (!code)
        return {};
    // Keys are named as printed on the keyboard, never in Qt's translation ("回车" for Enter): the portable text,
    // and the key of code 13 is called Enter on the keyboards and in the menus users know.
    QString t = toKeySequence(code).toString(QKeySequence::PortableText);
    // Replaces the six letters of "Return" at the end, so "Ctrl+Return" becomes "Ctrl+Enter".
    if ((code & 0xFF) == 13 && t.endsWith(QLatin1String("Return")))
        t.replace(t.size() - 6, 6, QStringLiteral("Enter"));
    return t;
}

} // namespace cfkeys

// ---------------------------------------------------------------- registries and idle updating

namespace {

// The vector is created on first use, so it exists before the first action registers. It holds
// plain pointers, which stay valid because the TAction destructor takes its own out.
std::vector<TAction*>& allActions()
{
    static std::vector<TAction*> v;
    return v;
}

// The order here is the order in which lists are asked about a shortcut; moveToFront changes it.
QList<QPointer<TActionList>>& listOrder()
{
    static QList<QPointer<TActionList>> v;
    return v;
}

quint64 g_passes = 0;
bool g_idleOn = true;

// Events after which an action's state may differ. Paint and timer events are not among them;
// otherwise the repaint caused by an update could start the next pass.
bool marksDirty(QEvent::Type t)
{
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ContextMenu:
    case QEvent::Close:
    case QEvent::ApplicationStateChange:
        return true;
    default:
        return false;
    }
}

// Whether w is a field the user types text into (an edit field of a combo box stands for the box).
bool takesText(const QWidget* w)
{
    // Read-only fields do not count as text fields, so the form's shortcuts still work while one
    // has the focus. A null widget matches no cast and gives false.
    if (const auto* le = qobject_cast<const QLineEdit*>(w))
        return !le->isReadOnly();
    if (const auto* cb = qobject_cast<const QComboBox*>(w))
        return cb->isEditable() && cb->lineEdit() && !cb->lineEdit()->isReadOnly();
    if (const auto* sb = qobject_cast<const QAbstractSpinBox*>(w))
        return !sb->isReadOnly();
    if (const auto* te = qobject_cast<const QTextEdit*>(w))
        return !te->isReadOnly();
    if (const auto* pe = qobject_cast<const QPlainTextEdit*>(w))
        return !pe->isReadOnly();
    return false;
}

// Keys a text field uses on its text: typing, deleting, moving and selecting, the clipboard, undo.
// Other keys (Enter, Escape, Insert, function keys, Ctrl+letters of the window's commands) are not.
bool editsText(const QKeyEvent* e)
{
    // The keypad flag says only where the key sits; left in, it would defeat the exact comparisons
    // below.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (e->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true; // with Shift they select, with Ctrl they go by word
    case Qt::Key_Insert:
        return mods == Qt::ShiftModifier || mods == Qt::ControlModifier; // paste, copy
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z:
        if (mods == Qt::ControlModifier || (e->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier)))
            return true;
        break;
    default:
        break;
    }
    // What remains is plain typing: a printable character without Ctrl. Enter and Escape carry
    // control characters and so go to the shortcuts.
    return !(mods & Qt::ControlModifier) && !e->text().isEmpty() && e->text().at(0).isPrint();
}

// Keys a drop-down list uses: moving through its items and the typed search. Delete and Backspace
// too: whoever presses them there means the box's text, not the form's records.
bool choosesItem(const QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const QString text = e->text();
    // Shift is allowed for typed characters, since capitals need it. For the moving keys below no
    // modifier is accepted, so Shift+Down or Ctrl+Delete remains free for shortcuts.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !text.isEmpty() && text.at(0).isPrint())
        return true;
    if (mods != Qt::NoModifier)
        return false;
    switch (e->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

// Whether the focused control w keeps the key from the form's shortcuts.
bool keepsKey(const QWidget* w, const QKeyEvent* e)
{
    if (takesText(w))
        return editsText(e);
    if (const auto* cb = qobject_cast<const QComboBox*>(w); cb && !cb->isEditable())
        return choosesItem(e);
    return false;
}

// Watches the application's events: input marks the action states stale, the event loop's
// about-to-block moment (nothing left to do) runs one update pass. No timers, so an idle
// process stays asleep. Key presses are offered to the action lists of the form first, except those
// the focused field keeps for itself: Delete typed into a text or a selector must not delete a record.
class IdleUpdater : public QObject {
public:
    // Returns null while there is no application object, so callers must check. The updater is a
    // child of the application and dies with it; the QPointer then turns null, and a new
    // application gets a new updater.
    static IdleUpdater* instance()
    {
        static QPointer<IdleUpdater> s;
        if (!s && QCoreApplication::instance())
            s = new IdleUpdater(QCoreApplication::instance());
        return s;
    }

    // Asks for a pass without running it. The wake-up sends a waiting event loop round once more,
    // so that it reaches aboutToBlock. Requests made before the pass merge into one.
    void request()
    {
        if (m_dirty)
            return;
        m_dirty = true;
        if (auto* d = QAbstractEventDispatcher::instance(thread()))
            d->wakeUp();
    }

    bool eventFilter(QObject* obj, QEvent* e) override
    {
        const auto t = e->type();
        // A filter on the application also sees key presses sent to objects that are not widgets,
        // such as windows; the test is what permits the cast.
        if (t == QEvent::KeyPress && obj->isWidgetType()) {
            auto* w = static_cast<QWidget*>(obj);
            // A key the focused field ignores travels up through its parents: judged by the field still.
            QWidget* focus = QApplication::focusWidget();
            const QWidget* field = focus && w->isAncestorOf(focus) ? focus : w;
            // An open menu handles its own keys, so they are not looked up as shortcuts while it
            // receives them.
            if (!qobject_cast<QMenu*>(w) && !keepsKey(field, static_cast<QKeyEvent*>(e))) {
                const int code = cfkeys::fromKeyEvent(static_cast<QKeyEvent*>(e));
                if (code && TActionList::dispatchShortcut(w->window(), code, w)) {
                    m_dirty = true;
                    e->accept();
                    // Returning true stops the event here, so neither the widget nor its parents
                    // see a key that has run an action. The stale mark is set just above because
                    // the general check below is skipped.
                    return true;
                }
            }
        }
        if (!m_dirty && marksDirty(t))
            m_dirty = true;
        return false;
    }

private:
    explicit IdleUpdater(QObject* parent) : QObject(parent)
    {
        QCoreApplication::instance()->installEventFilter(this);
        if (auto* d = QAbstractEventDispatcher::instance(thread()))
            connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &IdleUpdater::idle);
        // Starts stale, so the first pass comes before any input.
        m_dirty = true;
    }
    void idle()
    {
        // m_running stops a nested pass when an update handler runs an event loop of its own.
        // While idle updating is off the stale mark is kept.
        if (!m_dirty || m_running || !g_idleOn)
            return;
        // Cleared before the pass, so a request made by a handler survives and brings another
        // pass.
        m_dirty = false;
        m_running = true;
        TActionList::runUpdatePass();
        m_running = false;
    }
    bool m_dirty = false;
    bool m_running = false;
};

} // namespace

// ---------------------------------------------------------------- TAction

TAction::TAction(QObject* owner) : QAction(owner)
{
    allActions().push_back(this);
    // A click on a menu entry or button arrives as triggered and takes the same route through
    // execute as a shortcut.
    connect(this, &QAction::triggered, this, &TAction::onTriggered);
    connect(this, &QAction::changed, this, &TAction::stateChanged);
    IdleUpdater::instance();
}

TAction::TAction(const QString& name, const QString& caption, QObject* owner) : TAction(owner)
{
    setObjectName(name);
    setText(caption);
}

TAction::~TAction()
{
    // Must leave the registry here, because a pass builds its guarded copy from these plain
    // pointers.
    auto& v = allActions();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (m_list)
        m_list->removeAction(this);
}

void TAction::setHint(const QString& h)
{
    m_hint = h;
    // The part before the bar is the short hint and the part after it the long one: "Save|Save the
    // file" gives the tool tip "Save" and the status tip "Save the file". Without a bar both get
    // the whole text.
    const int bar = h.indexOf(QLatin1Char('|'));
    setToolTip(bar < 0 ? h : h.left(bar));
    setStatusTip(bar < 0 ? h : h.mid(bar + 1));
    emit stateChanged();
}

QString TAction::shortHint() const
{
    const int bar = m_hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? m_hint : m_hint.left(bar);
}

// Builds the text from the short hint, or the caption if that is empty, then the shortcut in
// brackets and, for a disabled action, the reason on a second line: "Save (Ctrl+S)" followed by
// why it cannot run.
QString TAction::toolTipText() const
{
    QString t = shortHint();
    if (t.isEmpty())
        t = caption();
    if (m_shortcut)
        t += QStringLiteral(" (") + cfkeys::toText(m_shortcut) + QLatin1Char(')');
    if (!isEnabled() && !m_disabledReason.isEmpty())
        t += QLatin1Char('\n') + m_disabledReason;
    return t;
}

void TAction::setDisabledReason(const QString& reason)
{
    // Update handlers may set the same value on each pass; without this test every pass would
    // signal a change to the listeners.
    if (m_disabledReason == reason)
        return;
    m_disabledReason = reason;
    emit stateChanged();
}

void TAction::setImageIndex(int index)
{
    if (m_imageIndex == index)
        return;
    m_imageIndex = index;
    // A negative index means no image and clears the icon.
    setIcon(index >= 0 ? TImageList::toolbarImages()->icon(index) : QIcon());
    emit stateChanged();
}

void TAction::setShortcutCode(int code)
{
    if (m_shortcut == code)
        return;
    // The code is stored here and not handed to QAction::setShortcut. Key presses reach the action
    // through dispatchShortcut, which first lets the focused field keep its keys.
    m_shortcut = code;
    emit stateChanged();
}

void TAction::setOnExecute(std::function<void(TAction*)> h, const void* owner)
{
    m_onExecute.set(std::move(h), owner);
    emit stateChanged();
}

void TAction::setOnUpdate(std::function<void(TAction*)> h, const void* owner)
{
    m_onUpdate.set(std::move(h), owner);
}

// Returns whether a handler ran, not whether it changed anything.
bool TAction::update()
{
    if (!m_onUpdate)
        return false;
    // Copy: the handler may replace itself.
    auto h = m_onUpdate.function();
    h(this);
    return true;
}

namespace {

TAction::TErrorReporter& errorReporter()
{
    static TAction::TErrorReporter r;
    return r;
}

void reportError(TAction* action, const QString& what)
{
    if (errorReporter())
        errorReporter()(action, what);
    else
        qWarning("action %s failed: %s", qPrintable(action->objectName()), qPrintable(what));
}

} // namespace

// Runs the handler and returns true once it has been called, even if it threw and the error was
// reported. False means nothing ran: the action was already executing, is disabled or has no
// handler.
bool TAction::execute()
{
    if (m_executing)
        return false;
    // Refreshes the enabled state first, since the last idle pass may be older than the data the
    // handler works on.
    update();
    if (!isEnabled() || !m_onExecute)
        return false;
    // Blocks a second run while the handler is busy, for example when it shows a dialog and the
    // same shortcut is pressed again. Reset clears the flag on every way out, including an
    // exception from the error reporter.
    m_executing = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{m_executing};
    auto h = m_onExecute.function();
    // The action's execution is the edge of its handlers: nothing they throw reaches the event loop.
    try {
        h(this);
    } catch (const std::exception& e) {
        reportError(this, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportError(this, QStringLiteral("未知错误"));
    }
    // The handler may have changed what other actions depend on, and a call from code brings no
    // input event that would mark them stale.
    TActionList::requestUpdate();
    return true;
}

void TAction::setErrorReporter(TErrorReporter reporter)
{
    errorReporter() = std::move(reporter);
}

void TAction::onTriggered()
{
    execute();
}

// Moves the action to another list, or out of its list when given null. addAction and removeAction
// call back into this method, so the link may be changed from either end.
void TAction::setActionList(TActionList* list)
{
    if (m_list == list)
        return;
    if (m_list) {
        auto* old = m_list.data();
        // Cleared before the old list is told. Its removeAction then finds no link to itself and
        // does not call back, which ends the mutual calls.
        m_list = nullptr;
        old->removeAction(this);
    }
    m_list = list;
    if (list)
        list->addAction(this);
}

// ---------------------------------------------------------------- TActionList

TActionList::TActionList(QObject* owner) : QObject(owner)
{
    listOrder().append(this);
    IdleUpdater::instance();
}

TActionList::~TActionList()
{
    listOrder().removeAll(QPointer<TActionList>(this));
    // Also drops entries whose list is already gone.
    listOrder().removeAll(QPointer<TActionList>());
    // Actions can outlive their list, so their link is cleared. It is set directly because
    // setActionList would call removeAction and change m_actions during the walk.
    for (const auto& a : m_actions)
        if (a && a->actionList() == this)
            a->m_list = nullptr;
}

int TActionList::count() const
{
    return int(m_actions.size());
}

TAction* TActionList::action(int i) const
{
    // An index out of range gives null, and so does an entry whose action has been deleted.
    return m_actions.value(i);
}

void TActionList::addAction(TAction* a)
{
    if (!a)
        return;
    // Adding an action twice has no effect, which also ends the call back from setActionList.
    for (const auto& p : m_actions)
        if (p == a)
            return;
    m_actions.append(a);
    if (a->actionList() != this)
        a->setActionList(this);
}

void TActionList::removeAction(TAction* a)
{
    m_actions.removeAll(QPointer<TAction>(a));
    m_actions.removeAll(QPointer<TAction>());
    if (a && a->actionList() == this)
        a->setActionList(nullptr);
}

TAction* TActionList::createAction(const QString& name, const QString& caption)
{
    // The new action belongs to the list's parent if there is one, so deleting the list alone
    // leaves the action alive.
    auto* a = new TAction(name, caption, parent() ? parent() : this);
    addAction(a);
    return a;
}

QList<TAction*> TActionList::actions() const
{
    QList<TAction*> r;
    r.reserve(m_actions.size());
    for (const auto& a : m_actions)
        if (a)
            r.append(a);
    return r;
}

TAction* TActionList::findAction(const QString& name) const
{
    for (const auto& a : m_actions)
        if (a && a->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

void TActionList::updateActions()
{
    for (auto* a : actions())
        a->update();
}

// Executes the action and does not merely test for it. If several share the code, one that is
// disabled or has no handler is passed over and the next is tried; the result is true only when
// one ran.
bool TActionList::isShortCut(int code)
{
    if (!code)
        return false;
    for (auto* a : actions())
        if (a->shortcutCode() == code && a->execute())
            return true;
    return false;
}

// Finds the nearest widget among the parents, as a list may be owned by an object that is not a
// widget.
QWidget* TActionList::ownerWidget() const
{
    for (QObject* o = parent(); o; o = o->parent())
        if (o->isWidgetType())
            return static_cast<QWidget*>(o);
    return nullptr;
}

QWidget* TActionList::form() const
{
    auto* w = ownerWidget();
    return w ? w->window() : nullptr;
}

QList<TActionList*> TActionList::allLists()
{
    QList<TActionList*> r;
    for (const auto& l : listOrder())
        if (l)
            r.append(l);
    return r;
}

QList<TActionList*> TActionList::listsOf(const QWidget* form)
{
    QList<TActionList*> r;
    if (!form)
        return r;
    for (auto* l : allLists()) {
        auto* w = l->ownerWidget();
        // isAncestorOf stops at window borders, so lists of a separate dialog are left out even if
        // the form is its parent. The registry order is kept.
        if (w && (w == form || form->isAncestorOf(w)))
            r.append(l);
    }
    return r;
}

void TActionList::moveToFront(TActionList* list)
{
    if (!list)
        return;
    auto& v = listOrder();
    v.removeAll(QPointer<TActionList>(list));
    // The list is asked first from now on, ahead of others in the same window that use the same
    // code.
    v.prepend(list);
}

// Tries popup menus from the focused widget outwards, then the lists of the form, and stops at the
// first action that runs. A menu near the focus thus wins over a form-wide action with the same
// code.
bool TActionList::dispatchShortcut(QWidget* form, int code, QWidget* focus)
{
    if (!code)
        return false;
    if (!form && focus)
        form = focus->window();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (auto* m = TPopupMenu::menuOf(w))
            if (m->isShortCut(code))
                return true;
        // Tested after the menu lookup, so the form's own popup menu is still asked before the
        // walk ends.
        if (w == form || w->isWindow())
            break;
    }
    for (auto* l : listsOf(form))
        if (l->isShortCut(code))
            return true;
    return false;
}

void TActionList::runUpdatePass()
{
    ++g_passes;
    // Handlers may create or delete actions: walk a guarded copy.
    QList<QPointer<TAction>> snapshot;
    snapshot.reserve(qsizetype(allActions().size()));
    for (auto* a : allActions())
        snapshot.append(a);
    // An action deleted by an earlier handler is null by now and is skipped; one created during
    // the pass waits for the next.
    for (const auto& a : snapshot)
        if (a)
            a->update();
}

void TActionList::requestUpdate()
{
    // Before the application object exists there is no updater and the request is dropped; the
    // updater starts stale anyway.
    if (auto* u = IdleUpdater::instance())
        u->request();
}

quint64 TActionList::updatePassCount()
{
    return g_passes;
}

void TActionList::setIdleUpdating(bool on)
{
    g_idleOn = on;
    if (on)
        requestUpdate();
}

bool TActionList::idleUpdating()
{
    return g_idleOn;
}
