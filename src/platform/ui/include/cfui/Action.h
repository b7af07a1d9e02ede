#pragma once
// Actions and action lists: the commands that buttons and menu items attach to, with handlers
// for executing and for updating their state while the application is idle, and shortcuts
// dispatched per form (the first action list of a form wins).
#include <cfui/Handler.h>
#include <cfui/cfui_export.h>

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QPointer>

class QKeyEvent;
class QWidget;
class TAction;
class TActionList;

// Shortcut codes as the platform stores them: key code (Windows virtual-key numbering) plus
// 8192 Shift, 16384 Ctrl, 32768 Alt. Ctrl+F = 16454, Insert 45, Enter 13, Delete 46, F2 113, F5 116.
namespace cfkeys {
constexpr int Shift = 8192;
constexpr int Ctrl = 16384;
constexpr int Alt = 32768;
constexpr int Back = 8, Tab = 9, Enter = 13, Escape = 27, Space = 32, PageUp = 33, PageDown = 34, End = 35, Home = 36,
              Left = 37, Up = 38, Right = 39, Down = 40, Insert = 45, Delete = 46, Apps = 93, F1 = 112, F2 = 113,
              F3 = 114, F5 = 116, F6 = 117, F9 = 120, F10 = 121, F12 = 123;
// Virtual-key code of a Qt key (0 when it has none); letters give their upper-case code.
CFUI_EXPORT int fromQtKey(int qtKey);
CFUI_EXPORT int toQtKey(int vk);
// Key code plus modifier flags of a key press (0 when the key has no code).
CFUI_EXPORT int fromKeyEvent(const QKeyEvent* e);
CFUI_EXPORT int fromModifiers(Qt::KeyboardModifiers m);
CFUI_EXPORT QKeySequence toKeySequence(int shortcut);
// Text as menus show it, the keys named as on the keyboard in any language ("Ctrl+F", "Del", "Enter"); empty for 0.
CFUI_EXPORT QString toText(int shortcut);
} // namespace cfkeys

// A command. It is a QAction, so Qt widgets can show it, but its shortcut is kept as a platform
// code and dispatched by the action lists (no QShortcut is registered: two frames on one form may
// carry the same keys). Caption and hint are the QAction's text and tool tip.
class CFUI_EXPORT TAction : public QAction {
    Q_OBJECT
public:
    using Handler = THandler<void(TAction*)>;

    explicit TAction(QObject* owner = nullptr);
    TAction(const QString& name, const QString& caption, QObject* owner);
    ~TAction() override;

    QString caption() const { return text(); }
    void setCaption(const QString& c) { setText(c); }
    // "short|long": the part before "|" is the tool tip, the part after it the status text.
    QString hint() const { return m_hint; }
    void setHint(const QString& h);
    QString shortHint() const;
    // What a button shows when hovered: the short hint (else the caption), the shortcut in
    // brackets, and while disabled the reason on a line of its own.
    QString toolTipText() const;
    // Why the action is disabled now, in the user's words; update handlers set it (empty: no reason).
    QString disabledReason() const { return m_disabledReason; }
    void setDisabledReason(const QString& reason);
    // Index in the toolbar image set; -1 none. Also sets the QAction's icon from that set.
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int index);
    int shortcutCode() const { return m_shortcut; }
    void setShortcutCode(int code);
    int tag() const { return m_tag; }
    void setTag(int t) { m_tag = t; }

    // Execute handler; assigning an empty function removes it.
    void setOnExecute(std::function<void(TAction*)> h, const void* owner = nullptr);
    const Handler& onExecute() const { return m_onExecute; }
    Handler& onExecute() { return m_onExecute; }
    bool hasExecuteHandler() const { return static_cast<bool>(m_onExecute); }
    // Update handler, run at idle time and right before executing.
    void setOnUpdate(std::function<void(TAction*)> h, const void* owner = nullptr);
    const Handler& onUpdate() const { return m_onUpdate; }
    Handler& onUpdate() { return m_onUpdate; }

    // Runs the update handler (if any); true when there is one.
    bool update();
    // Runs update, then the execute handler when the action is enabled; true when a handler ran.
    // Buttons, menu items, shortcuts and QAction::trigger() all come here. An exception from the
    // handler ends here: the error reporter shows it and the program goes on.
    bool execute();

    // Shows the failure of an action's handler (the action, the exception's text). The default
    // writes a warning; the module installs its message box.
    using TErrorReporter = std::function<void(TAction* action, const QString& what)>;
    static void setErrorReporter(TErrorReporter reporter);

    TActionList* actionList() const { return m_list; }
    void setActionList(TActionList* list);

signals:
    // Emitted after any state a client shows changed (caption, hint, image, enabled, visible, shortcut).
    void stateChanged();

private:
    friend class TActionList;
    void onTriggered();
    QString m_hint;
    QString m_disabledReason;
    int m_imageIndex = -1;
    int m_shortcut = 0;
    int m_tag = 0;
    Handler m_onExecute;
    Handler m_onUpdate;
    QPointer<TActionList> m_list;
    bool m_executing = false;
};

// A list of actions of one owner (a form or frame). The lists of a form are kept in an order that
// decides which list's shortcut wins; a frame brought to the front moves its lists first.
class CFUI_EXPORT TActionList : public QObject {
    Q_OBJECT
public:
    explicit TActionList(QObject* owner = nullptr);
    ~TActionList() override;

    void addAction(TAction* a); // also sets a->actionList()
    void removeAction(TAction* a);
    // Creates an action owned by owner() (the list when it has no owner), with name and caption.
    TAction* createAction(const QString& name, const QString& caption = QString());
    int count() const;
    TAction* action(int i) const;
    QList<TAction*> actions() const;
    TAction* findAction(const QString& name) const;

    // Runs the update handler of every action of this list.
    void updateActions();
    // Executes the first enabled action of this list whose shortcut code equals code; true when one ran.
    bool isShortCut(int code);

    // The widget that owns this list (first QWidget up its parent chain), and the form of that widget.
    QWidget* ownerWidget() const;
    QWidget* form() const;

    // --- lists of all forms
    // Every live list, in precedence order.
    static QList<TActionList*> allLists();
    // The lists whose owner lies in form (form itself or a child of it), in precedence order.
    static QList<TActionList*> listsOf(const QWidget* form);
    // Gives list the first place (before every other list).
    static void moveToFront(TActionList* list);
    // Dispatches a shortcut code to the lists of form in order: popup-menu items of focus (and its
    // parents) first, then the action lists. True when an action ran.
    static bool dispatchShortcut(QWidget* form, int code, QWidget* focus = nullptr);

    // --- idle updating
    // One update pass over every action (tests; idle updating calls it).
    static void runUpdatePass();
    // Asks for an update pass at the next idle moment (coalesced; input events ask by themselves).
    static void requestUpdate();
    // Number of passes run so far (diagnostics and tests).
    static quint64 updatePassCount();
    // Idle updating on or off (on by default once a list exists).
    static void setIdleUpdating(bool on);
    static bool idleUpdating();

private:
    QList<QPointer<TAction>> m_actions;
};
