#pragma once
// Value combo boxes: captions in Items, the parallel codes in Values; programs read and
// write the selection by code (Value / SetValue).
//
// Change notification: the Qt signal Change() (sender() is the box). It is raised
//  - when the user picks an item (mouse, arrow keys, wheel) or types into the edit field;
//  - by SetValue exactly once when the selection changes, never otherwise;
//  - never by SetItemIndex / setCurrentIndex, SetItems, Clear or SetText alone.
// Refilling: SetItems keeps the shown caption when the new list still offers it, then SetValues
// matches the selection again by that caption; so copying fresh lists into a box keeps the choice
// the lists still offer and drops one they no longer offer.
// Click() is raised when the user picks an item.
//
// Setter names: each property has the name used by callers (SetReadOnly, SetValue, ...) and a
// Qt-style alias (setReadOnly, setValue, ...) so that .ui files can set the properties by name.
// The style is QComboBox's "editable" property: editable = csDropDown, not editable = csDropDownList.
#include <vqlib/vqlib_export.h>

#include <QComboBox>
#include <QStringList>

class QLineEdit;

enum class TComboStyle {
    csDropDown,     // edit field and drop-down list
    csDropDownList, // list only
};

// Common value logic of every value combo box (library and module boxes alike).
class VQLIB_EXPORT TvqValueComboBase : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(QStringList Values READ Values WRITE SetValues)
    Q_PROPERTY(QString Value READ Value WRITE SetValue)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool DropDownAutoWidth READ DropDownAutoWidth WRITE SetDropDownAutoWidth)
    Q_PROPERTY(int DropDownCount READ DropDownCount WRITE SetDropDownCount)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool AutoComplete READ AutoComplete WRITE SetAutoComplete)
    Q_PROPERTY(bool AutoDropDown READ AutoDropDown WRITE SetAutoDropDown)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)
    Q_PROPERTY(QString Text READ Text WRITE SetText)

public:
    explicit TvqValueComboBase(QWidget* parent = nullptr);
    ~TvqValueComboBase() override;

    // --- lists
    QStringList Items() const;
    // Replaces the captions (no notification). The shown caption stays selected when the new list
    // offers exactly that caption; otherwise nothing is selected and the edit field is emptied.
    void SetItems(const QStringList& captions);
    const QStringList& Values() const;
    void SetValues(const QStringList& codes); // copies; then resynchronises the selection
    void Clear();                             // empties both lists (no notification)
    void clear() { Clear(); }                 // hides QComboBox::clear so both lists go together
    int Count() const { return count(); }

    // Code of item i: its Values entry when present and not empty, else its caption, else "".
    virtual QString ItemValue(int index) const;
    // Code of the current selection ("" for none). For csDropDown the selection is the item whose
    // caption equals the text (the current item first, then the first one ignoring case).
    // An item without a Values entry reads as its ItemValue.
    virtual QString GetValue() const;
    // Selects the first item whose ItemValue equals code exactly (the current item is kept when it
    // matches); raises Change() once when the selection changed. A code not offered clears the selection.
    virtual void SetValue(const QString& code);
    QString Value() const { return GetValue(); }

    // Hook of searching boxes; here nothing happens and true is answered.
    virtual bool FilterItems(const QString& text);

    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index); // no Change()

    // Caption text (csDropDown: the edit field). SetText selects the item of that caption, if any.
    QString Text() const;
    void SetText(const QString& text);

    // --- behaviour
    bool ReadOnly() const { return m_readOnly; }
    // Blocks mouse and keyboard input; Ctrl+C, Home/End and the caret keys of the edit field,
    // Tab and Alt+F4 still pass. The list does not open and a click does not focus.
    void SetReadOnly(bool on);
    TComboStyle Style() const { return isEditable() ? TComboStyle::csDropDown : TComboStyle::csDropDownList; }
    void SetStyle(TComboStyle style);
    bool DropDownAutoWidth() const { return m_dropDownAutoWidth; }
    void SetDropDownAutoWidth(bool on) { m_dropDownAutoWidth = on; }
    int DropDownCount() const { return maxVisibleItems(); } // 16 after construction
    void SetDropDownCount(int n) { setMaxVisibleItems(n); }
    int MaxLength() const { return m_maxLength; } // 0 = no limit
    void SetMaxLength(int n);
    bool AutoComplete() const { return m_autoComplete; } // default true
    void SetAutoComplete(bool on);
    bool AutoDropDown() const { return m_autoDropDown; } // open the list while typing (search boxes)
    void SetAutoDropDown(bool on) { m_autoDropDown = on; }
    int ItemHeight() const { return m_itemHeight; } // 0 = the style's height
    void SetItemHeight(int h);

    bool DroppedDown() const { return m_droppedDown; }
    void SetDroppedDown(bool on);

    // Qt-style aliases (used by .ui files).
    void setItems(const QStringList& v) { SetItems(v); }
    void setValues(const QStringList& v) { SetValues(v); }
    void setValue(const QString& v) { SetValue(v); }
    void setItemIndex(int v) { SetItemIndex(v); }
    void setReadOnly(bool v) { SetReadOnly(v); }
    void setDropDownAutoWidth(bool v) { SetDropDownAutoWidth(v); }
    void setDropDownCount(int v) { SetDropDownCount(v); }
    void setMaxLength(int v) { SetMaxLength(v); }
    void setAutoComplete(bool v) { SetAutoComplete(v); }
    void setAutoDropDown(bool v) { SetAutoDropDown(v); }
    void setItemHeight(int v) { SetItemHeight(v); }
    void setText(const QString& v) { SetText(v); }

    void showPopup() override;
    void hidePopup() override;

signals:
    void Change();
    void Click();
    void DropDown();
    void CloseUp();

protected:
    // Index the selection stands for (see GetValue).
    int SelectedIndex() const;
    // The edit field of csDropDown, configured for this box; null for csDropDownList.
    QLineEdit* Edit() const;
    // Runs the change handling: Change(), then the selected item's code through SetValue.
    virtual void DoChange();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // Draws the list-only style as a field in the palette's Base colour; text: what it shows
    // instead of the current caption (null: the caption).
    void PaintListField(const QString* text);
    void showEvent(QShowEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    // true while a key or mouse event must be dropped in read-only state
    bool BlockedWhileReadOnly(QEvent* e, bool fromEdit) const;

    bool FSettingValue = false;
    bool FUpdating = false;
    bool FSearchShown = false;

private:
    void configureEdit() const;
    void onActivated(int index);
    void onTextEdited(const QString& text);
    void resync();
    QStringList m_values;
    bool m_readOnly = false;
    bool m_dropDownAutoWidth = false;
    bool m_autoComplete = true;
    bool m_autoDropDown = false;
    bool m_droppedDown = false;
    int m_maxLength = 0;
    int m_itemHeight = 0;
    mutable QLineEdit* m_configuredEdit = nullptr;
    Qt::FocusPolicy m_focusPolicyBeforeReadOnly = Qt::StrongFocus;
};

// The library's combo base class: a box given a text value (SetValue) and asked for its read-only state.
class VQLIB_EXPORT TvqCustomComboBox : public TvqValueComboBase {
    Q_OBJECT
public:
    explicit TvqCustomComboBox(QWidget* parent = nullptr);
    ~TvqCustomComboBox() override;

    QString GetValue() const override;
    void SetValue(const QString& code) override;

protected:
    // Check mode: items carry check boxes, the value is the comma-separated codes of the checked
    // items in list order, the shown text their captions joined by ",". Clicking an item toggles it
    // and keeps the list open.
    void SetCheckMode(bool on);
    bool CheckMode() const { return m_checkMode; }
    QStringList CheckedValues() const;
    void SetCheckedValues(const QStringList& codes, bool notify);
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void toggleItem(int row);
    bool m_checkMode = false;
};

// Value combo box of the library: AddItemValue and the source lists of the subject boxes.
class VQLIB_EXPORT TvqComboBoxValue : public TvqCustomComboBox {
    Q_OBJECT
public:
    explicit TvqComboBoxValue(QWidget* parent = nullptr);
    ~TvqComboBoxValue() override;

    void AddItemValue(const QString& caption, const QString& code); // appends one pair

    // Source caption and code lists: the owner fills them, copies them into Items and Values
    // (SetItems(SourceItems()); SetValues(SourceValues());) and then calls ApplySourceLists(true).
    QStringList& SourceItems() { return m_sourceItems; }
    QStringList& SourceValues() { return m_sourceValues; }
    const QStringList& SourceItems() const { return m_sourceItems; }
    const QStringList& SourceValues() const { return m_sourceValues; }
    // true: the copied lists become what the drop-down offers; the selection is matched again
    // against the current text (no Change()). false: the lists are taken as they are.
    void ApplySourceLists(bool apply);

private:
    QStringList m_sourceItems;
    QStringList m_sourceValues;
};

// Combo box with check boxes: Value is the comma-separated codes of the checked items.
class VQLIB_EXPORT TvqCheckComboBox : public TvqCustomComboBox {
    Q_OBJECT
public:
    explicit TvqCheckComboBox(QWidget* parent = nullptr);
    ~TvqCheckComboBox() override;

    void AddItemValue(const QString& caption, const QString& code);
    bool Checked(int index) const;
    void SetChecked(int index, bool on); // no Change()
    void CheckAll(bool on);              // no Change()
};
