#pragma once
// Popup menus whose items are components: bound to an action or with a click handler of their own,
// own caption and shortcut, a default item shown bold, check marks, tags and sub-items.
#include <cfui/Handler.h>
#include <cfui/cfui_export.h>

#include <QList>
#include <QMenu>
#include <QPointer>

class TAction;
class TPopupMenu;
class TImageList;

class CFUI_EXPORT TMenuItem : public QObject {
    Q_OBJECT
public:
    using ClickHandler = THandler<void(TMenuItem*)>;

    // owner: QObject owner (usually the popup menu). Add it to a menu or item to show it.
    explicit TMenuItem(QObject* owner = nullptr);
    TMenuItem(const QString& name, const QString& caption, QObject* owner);
    ~TMenuItem() override;

    // Bound action: the item shows its caption (unless the item has its own), enabled and visible
    // state and shortcut (unless the item has its own), and runs it when clicked.
    TAction* action() const;
    void setAction(TAction* a);

    // The caption shown: the item's own, else the action's. "-" makes a separator.
    QString caption() const;
    void setCaption(const QString& c); // an own caption (kept when an action is bound later)
    bool hasOwnCaption() const { return m_ownCaption; }
    bool isSeparator() const { return caption() == QLatin1String("-"); }

    int shortcutCode() const; // own, else the action's
    void setShortcutCode(int code);
    bool hasOwnShortcut() const { return m_ownShortcut; }

    bool isVisible() const;
    void setVisible(bool v);
    bool isEnabled() const;
    void setEnabled(bool e);
    bool isChecked() const { return m_checked; }
    void setChecked(bool c);
    int tag() const { return m_tag; }
    void setTag(int t) { m_tag = t; }
    int imageIndex() const;
    void setImageIndex(int i);

    // Default item: drawn bold; making one default clears the default of its siblings.
    bool isDefault() const { return m_default; }
    void setDefault(bool d);

    // Click handler, used when no action is bound (an action wins, like a button).
    ClickHandler onClick;
    // What a user click does: the action's execute, or the click handler.
    void click();

    // --- sub-items
    int count() const { return int(m_items.size()); }
    TMenuItem* item(int i) const { return m_items.value(i); }
    QList<TMenuItem*> items() const { return m_items; }
    void add(TMenuItem* child);
    void insert(int index, TMenuItem* child);
    void remove(TMenuItem* child); // detaches, does not delete
    int indexOf(const TMenuItem* child) const { return int(m_items.indexOf(const_cast<TMenuItem*>(child))); }
    // First direct child whose caption equals c ignoring case and '&' accelerator marks.
    TMenuItem* find(const QString& c) const;
    TMenuItem* parentItem() const { return m_parent; }
    int menuIndex() const; // position among its siblings; -1 when detached
    // The popup menu this item belongs to (through its parents); null when detached.
    TPopupMenu* popupMenu() const;

    // The QAction that stands for the item in its QMenu.
    QAction* menuAction() const { return m_qaction; }

    // Compares menu captions the menu way: ignoring case and '&'.
    static bool sameCaption(const QString& a, const QString& b);

signals:
    void clicked(TMenuItem* item);

private:
    friend class TPopupMenu;
    void syncAction();
    void setRoot(TPopupMenu* root);
    QMenu* containerMenu();
    void updateBoundActions();
    QAction* m_qaction = nullptr;
    bool m_checkable = false;
    QMenu* m_subMenu = nullptr;
    QPointer<TAction> m_action;
    QMetaObject::Connection m_actionConn;
    QString m_caption;
    bool m_ownCaption = false;
    int m_shortcut = 0;
    bool m_ownShortcut = false;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_checked = false;
    bool m_default = false;
    int m_tag = 0;
    int m_imageIndex = -1;
    QList<TMenuItem*> m_items;
    TMenuItem* m_parent = nullptr;
    TPopupMenu* m_root = nullptr;
};

// A popup (context) menu. Its top-level items live in items(); attach it to a widget to open it on
// a right click there. The popup handler runs right before it opens.
class CFUI_EXPORT TPopupMenu : public QMenu {
    Q_OBJECT
public:
    using PopupHandler = THandler<void(TPopupMenu*)>;

    explicit TPopupMenu(QWidget* parent = nullptr);
    ~TPopupMenu() override;

    // The invisible root whose children are the menu's top-level items.
    TMenuItem* items() const { return m_root; }
    int count() const { return m_root->count(); }
    TMenuItem* item(int i) const { return m_root->item(i); }
    void add(TMenuItem* item) { m_root->add(item); }
    void insert(int index, TMenuItem* item) { m_root->insert(index, item); }
    // New item owned by the menu, appended at the top level.
    TMenuItem* addItem(const QString& name, TAction* action);
    TMenuItem* addItem(const QString& name, const QString& caption);
    TMenuItem* addSeparator(const QString& name);
    TMenuItem* find(const QString& caption) const { return m_root->find(caption); }
    TMenuItem* defaultItem() const;
    // Item (at any depth) whose shortcut code is code, or null.
    TMenuItem* findShortcut(int code) const;
    // Runs the enabled item with that shortcut; true when one ran.
    bool isShortCut(int code);

    // Images of the items (none by default: items show no icons).
    TImageList* images() const { return m_images; }
    void setImages(TImageList* il);

    // Run before the menu opens (after the bound actions were updated); keep and restore with
    // onPopup = saved. The owner tag tells whose handler it is.
    PopupHandler onPopup;

    // Opens the menu at a global position over component (blocking like QMenu::exec).
    void popup(const QPoint& globalPos, QWidget* component);
    // Runs what opening does without showing the menu: the actions' update, then onPopup.
    void preparePopup(QWidget* component);
    // The widget the menu was last opened over.
    QWidget* popupComponent() const;
    void setPopupComponent(QWidget* w);

    // Attaches the menu to w: with openOnRequest a context-menu request on w opens it (a widget
    // that opens it itself passes false). The menu of a widget is found with menuOf (used by
    // shortcut dispatch too).
    void attach(QWidget* w, bool openOnRequest = true);
    void detach(QWidget* w);
    static TPopupMenu* menuOf(const QWidget* w);

private:
    TMenuItem* m_root;
    QPointer<QWidget> m_component;
    QList<QPointer<QWidget>> m_attached;
    TImageList* m_images = nullptr;
};
