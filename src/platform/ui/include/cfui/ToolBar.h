#pragma once
// Toolbar with large buttons: image above, caption below, 43 x 54 at least; buttons may be bound
// to an action, drop a menu down, or be separators.
#include <cfui/Handler.h>
#include <cfui/cfui_export.h>

#include <QFrame>
#include <QPointer>
#include <QToolButton>

class QHBoxLayout;
class TAction;
class TImageList;
class TPopupMenu;
class TToolBar;

enum class TToolButtonStyle { Button, DropDown, Separator };

class CFUI_EXPORT TToolButton : public QToolButton {
    Q_OBJECT
public:
    using ClickHandler = THandler<void(TToolButton*)>;
    static constexpr int DefaultWidth = 43;
    static constexpr int DefaultHeight = 54;
    static constexpr int DefaultSeparatorWidth = 8;

    explicit TToolButton(QWidget* parent = nullptr);
    TToolButton(const QString& name, const QString& caption, int imageIndex, TToolBar* bar);
    ~TToolButton() override;

    // Bound action: the button shows its caption, image, hint, enabled and visible state and runs it.
    // Null unbinds (the button keeps what it shows).
    TAction* action() const;
    void setAction(TAction* a);

    QString caption() const { return text(); }
    void setCaption(const QString& c);
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int i);
    QString hint() const { return m_hint; }
    void setHint(const QString& h);

    TToolButtonStyle buttonStyle() const { return m_style; }
    void setButtonStyle(TToolButtonStyle s);
    // Menu of a drop-down button (the arrow opens it; the button itself runs the action).
    TPopupMenu* dropdownMenu() const;
    void setDropdownMenu(TPopupMenu* m);
    // Separator width (default 8).
    void setSeparatorWidth(int w);

    // Width grows with the caption (all but separators); otherwise 43 x 54.
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);

    // Used when no action is bound.
    ClickHandler onClick;
    // What a user click does (action's execute, or onClick).
    void click();

    TToolBar* toolBar() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    friend class TToolBar;
    void syncAction();
    void refreshIcon();
    void applyVisible(bool v);
    QPointer<TAction> m_action;
    QMetaObject::Connection m_actionConn;
    QPointer<TPopupMenu> m_menu;
    TToolButtonStyle m_style = TToolButtonStyle::Button;
    int m_imageIndex = -1;
    int m_sepWidth = DefaultSeparatorWidth;
    bool m_autoSize = true;
    bool m_wantVisible = true;
    QString m_hint;
};

class CFUI_EXPORT TToolBar : public QFrame {
    Q_OBJECT
public:
    explicit TToolBar(QWidget* parent = nullptr);
    ~TToolBar() override;

    // Images of the buttons; the shared toolbar set (36 x 34) unless another is given.
    TImageList* images() const;
    void setImages(TImageList* il);

    // Appends a button (left to right).
    void addButton(TToolButton* b);
    TToolButton* addButton(const QString& name, const QString& caption, int imageIndex);
    TToolButton* addSeparator(const QString& name, int width = TToolButton::DefaultSeparatorWidth);
    int buttonCount() const { return int(m_buttons.size()); }
    TToolButton* button(int i) const { return m_buttons.value(i); }
    TToolButton* findButton(const QString& name) const;

private:
    QHBoxLayout* m_layout;
    QList<TToolButton*> m_buttons;
    QPointer<TImageList> m_images;
};
