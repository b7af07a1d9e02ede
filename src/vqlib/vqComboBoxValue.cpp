#include <vqlib/vqComboBoxValue.h>

#include <vqlib/vqUtils.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

constexpr int kRowPadding = 3;

class TItemHeightDelegate : public QStyledItemDelegate {
public:
    TItemHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // The designed height is a minimum: a row keeps room around its text, so neighbouring rows do
        // not touch and the highlight is whole whatever the font and scale.
        const int room = option.fontMetrics.height() + 2 * kRowPadding;
        s.setHeight(std::max({m_height, s.height(), room}));
        return s;
    }

private:
    int m_height;
};

// A window that was shown and is now hidden, closed or destroyed: the user cannot be choosing
// anything in it. Qt still moves the focus out of it (and an edit field may then pick the item its
// text names), but no handler of the owner should run then: the owner may be half destroyed.
bool windowGoingAway(const QWidget* w)
{
    const QWidget* win = w->window();
    // A window that was never shown also carries the hidden attribute. The explicit show/hide
    // attribute tells the two apart, so a box still reacts before its window first appears.
    return win->testAttribute(Qt::WA_WState_ExplicitShowHide) && win->testAttribute(Qt::WA_WState_Hidden);
}

bool isAltF4(const QKeyEvent* k)
{
    return k->key() == Qt::Key_F4 && (k->modifiers() & Qt::AltModifier);
}

} // namespace

// ---------------------------------------------------------------- TvqValueComboBase

TvqValueComboBase::TvqValueComboBase(QWidget* parent) : QComboBox(parent)
{
    setMaxVisibleItems(16);
    // Without this, Enter in the edit field would add the typed text as a new row that has no
    // code.
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, qOverload<int>(&QComboBox::activated), this, &TvqValueComboBase::onActivated);
}

TvqValueComboBase::~TvqValueComboBase()
{
    // Nothing of a box being destroyed reaches its owner (the edit field still loses the focus).
    blockSignals(true);
    // blockSignals silences the box, not its edit field. The field is a child that outlives this
    // destructor body, so its signals are cut off separately before they can reach a
    // half-destroyed box.
    if (m_configuredEdit)
        m_configuredEdit->disconnect(this);
}

QStringList TvqValueComboBase::Items() const
{
    QStringList r;
    r.reserve(count());
    for (int i = 0; i < count(); ++i)
        r << itemText(i);
    return r;
}

void TvqValueComboBase::SetItems(const QStringList& captions)
{
    // m_values is left alone here, so the old codes stay against the new captions until SetValues
    // is called. The shown text has to be read before clear() wipes it.
    TFlagGuard g(FUpdating);
    // A refill keeps the shown caption when the new list still offers it (the first item of exactly
    // that caption becomes the selection), so what the user sees, and the value it names once the
    // codes are set, survives a reload of the same entries; otherwise the list starts without one.
    const QString shown = Text();
    QComboBox::clear();
    addItems(captions);
    setCurrentIndex(shown.isEmpty() ? -1 : int(captions.indexOf(shown)));
}

const QStringList& TvqValueComboBase::Values() const
{
    return m_values;
}

void TvqValueComboBase::SetValues(const QStringList& codes)
{
    m_values = codes;
    resync();
}

// Reads the value under the new codes and sets it again, which brings the list's current row in
// line with the shown text. Does nothing during an update, when rows and codes may not match yet.
void TvqValueComboBase::resync()
{
    if (FUpdating)
        return;
    TFlagGuard g(FUpdating);
    SetValue(GetValue());
}

void TvqValueComboBase::Clear()
{
    TFlagGuard g(FUpdating);
    QComboBox::clear();
    m_values.clear();
}

// Falls back to the caption when a row has no code or an empty one. With captions North, South and
// the single code N, row 0 gives "N" and row 1 gives "South". An index outside both lists gives an
// empty string.
QString TvqValueComboBase::ItemValue(int index) const
{
    if (index >= 0 && index < m_values.size() && !m_values.at(index).isEmpty())
        return m_values.at(index);
    if (index >= 0 && index < count())
        return itemText(index);
    return QString();
}

// In an editable box the text decides, not currentIndex(), which can lag behind typing. Empty text
// means no selection, and text that names no row gives -1.
int TvqValueComboBase::SelectedIndex() const
{
    if (!isEditable())
        return currentIndex();
    const QString t = lineEdit() ? lineEdit()->text() : QString();
    if (t.isEmpty())
        return -1;
    const int ci = currentIndex();
    // The current row is tried first, so that of several rows with the same caption the chosen one
    // is kept.
    if (ci >= 0 && itemText(ci) == t)
        return ci;
    // Typed text matches regardless of case: "north" selects the row "North".
    for (int i = 0; i < count(); ++i)
        if (itemText(i).compare(t, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TvqValueComboBase::GetValue() const
{
    const int idx = SelectedIndex();
    if (idx < 0)
        return QString();
    // The stored code is returned even when it is empty, unlike in ItemValue: with captions All,
    // North and codes "", "N", row 0 gives "" here but "All" there.
    if (idx < m_values.size())
        return m_values.at(idx);
    return ItemValue(idx);
}

// Selects the row for a code and raises Change when the selected row differs from before. An
// unknown code clears the selection; if the field held text that names no row, both indexes are -1
// and the text stays without a signal.
void TvqValueComboBase::SetValue(const QString& code)
{
    TFlagGuard g(FSettingValue);
    const int sel = SelectedIndex();
    int target = -1;
    // The selected row wins over an earlier row with the same code. With codes A, B, A and row 2
    // selected, setting "A" stays on row 2 instead of jumping to row 0.
    if (sel >= 0 && ItemValue(sel) == code) {
        target = sel;
    } else {
        for (int i = 0; i < count(); ++i)
            if (ItemValue(i) == code) {
                target = i;
                break;
            }
    }
    if (target != sel) {
        setCurrentIndex(target);
        // setCurrentIndex does nothing when the row is already current. If row 1 is current but
        // the user typed "xyz" over it, the caption has to be written back here.
        if (isEditable() && target >= 0 && lineEdit()->text() != itemText(target))
            lineEdit()->setText(itemText(target));
        emit Change();
    } else if (currentIndex() != target && target >= 0) {
        // Same selection by text; only the list's cursor lags behind: move it, keep the text.
        QLineEdit* le = isEditable() ? lineEdit() : nullptr;
        const QString t = le ? le->text() : QString();
        const int caret = le ? le->cursorPosition() : 0;
        // Moving the current row replaces the text with the row's caption, so a typed "north"
        // would turn into "North" and the caret would jump. Both are put back afterwards.
        setCurrentIndex(target);
        if (le && le->text() != t) {
            le->setText(t);
            le->setCursorPosition(caret);
        }
    }
}

// Hook that showPopup calls with an empty filter to refill an empty list; this version changes
// nothing.
bool TvqValueComboBase::FilterItems(const QString&)
{
    return true;
}

// Selects by row without raising Change. An index past the end clears the selection.
void TvqValueComboBase::SetItemIndex(int index)
{
    TFlagGuard g(FSettingValue);
    setCurrentIndex(index < count() ? index : -1);
}

QString TvqValueComboBase::Text() const
{
    if (isEditable())
        return lineEdit()->text();
    return currentIndex() >= 0 ? itemText(currentIndex()) : QString();
}

void TvqValueComboBase::SetText(const QString& text)
{
    TFlagGuard g(FSettingValue);
    const int idx = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The row is set before the text, because setting it overwrites the edit field. Text that
    // matches no caption exactly stays as free text in an editable box and leaves a list-only box
    // without a selection. Change is not raised.
    setCurrentIndex(idx);
    if (isEditable()) {
        configureEdit();
        lineEdit()->setText(text);
    }
}

void TvqValueComboBase::SetStyle(TComboStyle style)
{
    setEditable(style == TComboStyle::csDropDown);
    // Making the box editable creates a new edit field, which has none of the settings or
    // connections yet.
    configureEdit();
}

QLineEdit* TvqValueComboBase::Edit() const
{
    configureEdit();
    return isEditable() ? lineEdit() : nullptr;
}

// Applies the stored settings to the current edit field, once per field. It is called from many
// places because Qt creates a field whenever the box becomes editable. The pointer comparison
// prevents a second textEdited connection, which would raise Change twice for each keystroke.
void TvqValueComboBase::configureEdit() const
{
    QLineEdit* le = isEditable() ? lineEdit() : nullptr;
    if (!le || le == m_configuredEdit)
        return;
    auto* self = const_cast<TvqValueComboBase*>(this);
    m_configuredEdit = le;
    le->installEventFilter(self);
    connect(le, &QLineEdit::textEdited, self, &TvqValueComboBase::onTextEdited);
    // 32767 is QLineEdit's own default and stands for no limit.
    le->setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
    le->setReadOnly(m_readOnly);
    // Qt gives a new edit field a completer by itself, so the switched-off state has to be applied
    // again for each field.
    if (!m_autoComplete)
        self->setCompleter(nullptr);
}

void TvqValueComboBase::SetReadOnly(bool on)
{
    if (on == m_readOnly)
        return;
    m_readOnly = on;
    if (QLineEdit* le = Edit())
        le->setReadOnly(on);
    // A click must not focus a read-only box; the tab stop is left to its owner.
    if (on) {
        // Saved so that leaving read-only gives click focus back just to a box that had it.
        m_focusPolicyBeforeReadOnly = focusPolicy();
        setFocusPolicy(Qt::FocusPolicy(focusPolicy() & ~Qt::ClickFocus));
        if (m_droppedDown)
            hidePopup();
    } else {
        // Only the click bit is restored, so a tab stop changed in the meantime is kept.
        // Qt::StrongFocus (11) becomes 9 while read-only and 11 again afterwards.
        setFocusPolicy(Qt::FocusPolicy(focusPolicy() | (m_focusPolicyBeforeReadOnly & Qt::ClickFocus)));
    }
    update();
}

void TvqValueComboBase::SetMaxLength(int n)
{
    m_maxLength = n < 0 ? 0 : n;
    if (QLineEdit* le = Edit())
        le->setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

void TvqValueComboBase::SetAutoComplete(bool on)
{
    m_autoComplete = on;
    // A list-only box just remembers the flag; configureEdit applies the off state once there is
    // an edit field.
    if (!isEditable())
        return;
    if (!on) {
        setCompleter(nullptr);
    } else if (!completer()) {
        auto* c = new QCompleter(model(), this);
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setCompletionMode(QCompleter::InlineCompletion);
        setCompleter(c);
    }
}

void TvqValueComboBase::SetItemHeight(int h)
{
    m_itemHeight = h < 0 ? 0 : h;
    setItemDelegate(new TItemHeightDelegate(m_itemHeight, this));
}

void TvqValueComboBase::SetDroppedDown(bool on)
{
    if (on)
        showPopup();
    else
        hidePopup();
}

void TvqValueComboBase::showPopup()
{
    if (m_readOnly)
        return;
    // With FSearchShown set and the list empty, an empty filter gives FilterItems the chance to
    // fill it before it opens.
    if (FSearchShown && count() == 0) {
        FilterItems(QString());
        FSearchShown = false;
    }
    // Raised before the widths are measured, so rows that a handler adds now are counted too.
    emit DropDown();
    if (m_dropDownAutoWidth) {
        int w = width();
        const QFontMetrics fm(font());
        // The list is at least as wide as the box and otherwise fits the longest caption plus 10
        // pixels: a box of 120 with a caption of 180 gives 190.
        for (int i = 0; i < count(); ++i)
            w = qMax(w, fm.horizontalAdvance(itemText(i)) + 10);
        view()->setMinimumWidth(w);
    }
    QComboBox::showPopup();
    m_droppedDown = true;
}

void TvqValueComboBase::hidePopup()
{
    QComboBox::hidePopup();
    // Qt may call this when no list is open. The flag gives one CloseUp per opening, and clearing
    // it before the signal keeps a handler that calls hidePopup from raising it again.
    if (m_droppedDown) {
        m_droppedDown = false;
        emit CloseUp();
    }
}

void TvqValueComboBase::DoChange()
{
    emit Change();
    // The row is looked up after the signal, since a handler may have changed the selection.
    // ItemValue lets a row without a code match itself by its caption, so SetValue normally just
    // moves the current row and raises no second Change.
    const int idx = SelectedIndex();
    if (idx >= 0)
        SetValue(ItemValue(idx));
}

void TvqValueComboBase::onActivated(int)
{
    if (FSettingValue || windowGoingAway(this))
        return;
    // Click is still raised during an update; Change is not.
    emit Click();
    if (FUpdating)
        return;
    DoChange();
}

// textEdited comes from the user's typing and not from setText, so this raises Change for each
// edit and stays silent when code sets the text.
void TvqValueComboBase::onTextEdited(const QString&)
{
    if (FSettingValue || FUpdating)
        return;
    emit Change();
}

// Decides which events a read-only box swallows. fromEdit tells whether the event is meant for the
// edit field, where moving the caret and selecting text stay possible, or for the box itself,
// which takes almost nothing.
bool TvqValueComboBase::BlockedWhileReadOnly(QEvent* e, bool fromEdit) const
{
    if (!m_readOnly)
        return false;
    switch (e->type()) {
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        if (isAltF4(k))
            return false;
        if (k->matches(QKeySequence::Copy))
            return false;
        if (!fromEdit)
            return true; // the box's own window takes no keys
        // These keys would change the row or open the list.
        switch (k->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_F4:
            return true;
        default:
            break;
        }
        if (k->modifiers() & Qt::AltModifier)
            return true;
        // Printable characters are blocked. Keys without text, such as Left or Home, pass, and so
        // does Ctrl+A, whose text is a control character.
        return !k->text().isEmpty() && k->text().at(0).isPrint();
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // Clicks in the edit field pass so that text can be selected; the wheel is blocked in both
        // places because it would change the row.
        return !fromEdit || e->type() == QEvent::Wheel;
    default:
        return false;
    }
}

bool TvqValueComboBase::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_configuredEdit && m_readOnly && BlockedWhileReadOnly(event, true))
        return true;
    return QComboBox::eventFilter(watched, event);
}

void TvqValueComboBase::keyPressEvent(QKeyEvent* e)
{
    configureEdit();
    if (m_readOnly) {
        if (isAltF4(e)) {
            e->ignore(); // the window closes as usual
            return;
        }
        // Dialog keys still reach the dialog.
        if (e->modifiers() == Qt::NoModifier &&
            (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            e->ignore();
            return;
        }
        // An editable box receives the keys meant for its edit field and hands them on, so the
        // rules for the field are applied here as well.
        if (BlockedWhileReadOnly(e, isEditable())) {
            e->accept();
            return;
        }
        if (!isEditable()) {
            e->accept(); // Ctrl+C: nothing to copy in a list-only box
            return;
        }
    }
    QComboBox::keyPressEvent(e);
}

void TvqValueComboBase::mousePressEvent(QMouseEvent* e)
{
    if (m_readOnly) {
        // Accepted without acting, so the click does not travel on to the parent widget.
        e->accept();
        return;
    }
    QComboBox::mousePressEvent(e);
}

void TvqValueComboBase::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (m_readOnly) {
        e->accept();
        return;
    }
    QComboBox::mouseDoubleClickEvent(e);
}

void TvqValueComboBase::wheelEvent(QWheelEvent* e)
{
    if (m_readOnly) {
        // An accepted wheel event also keeps a scrolling area around the box from moving.
        e->accept();
        return;
    }
    QComboBox::wheelEvent(e);
}

void TvqValueComboBase::paintEvent(QPaintEvent* e)
{
    if (isEditable()) {
        QComboBox::paintEvent(e); // the edit field shows the box's base colour itself
        return;
    }
    PaintListField(nullptr);
}

// Draws the list-only box. A null text shows the current row or the placeholder; otherwise the
// given text replaces the caption and no icon is drawn, as the check list needs for its joined
// captions.
void TvqValueComboBase::PaintListField(const QString* text)
{
    // The list-only style is drawn as a field like the edit style, in the box's base colour, so that
    // a colour given to the box (the read-only grey) shows on both styles; a button face would hide it.
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The active colours are used even when the window is inactive, so the field looks the same in
    // both states.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QColor pen = opt.palette.color(group, QPalette::Text);
    if (text) {
        opt.currentText = *text;
        opt.currentIcon = QIcon();
    } else if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        opt.currentText = placeholderText();
        pen = opt.palette.color(group, QPalette::PlaceholderText);
    }
    p.fillRect(opt.rect.adjusted(1, 1, -1, -1), opt.palette.brush(group, QPalette::Base));
    QStyleOptionComboBox frame = opt;
    // The frame is drawn as if editable to get a field instead of a button. The label below uses
    // the unchanged option, because styles leave out the text of an editable box.
    frame.editable = true;
    p.drawComplexControl(QStyle::CC_ComboBox, frame);
    p.setPen(pen);
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

void TvqValueComboBase::showEvent(QShowEvent* e)
{
    // Catches an edit field created by calling setEditable directly instead of SetStyle.
    configureEdit();
    QComboBox::showEvent(e);
}

void TvqValueComboBase::focusInEvent(QFocusEvent* e)
{
    configureEdit();
    QComboBox::focusInEvent(e);
}

// ---------------------------------------------------------------- TvqCustomComboBox

TvqCustomComboBox::TvqCustomComboBox(QWidget* parent) : TvqValueComboBase(parent) {}
TvqCustomComboBox::~TvqCustomComboBox() = default;

// Turns the list into a check list whose state is stored on the rows. Turning it on makes the box
// list-only and drops the current row; turning it off discards all checks.
void TvqCustomComboBox::SetCheckMode(bool on)
{
    if (on == m_checkMode)
        return;
    m_checkMode = on;
    if (on) {
        setEditable(false);
        setCurrentIndex(-1);
        // Mouse events arrive at the viewport and key events at the view, so both are watched.
        // These filters are installed after those of Qt's popup and therefore run first.
        view()->viewport()->installEventFilter(this);
        view()->installEventFilter(this);
        for (int i = 0; i < count(); ++i)
            if (!itemData(i, Qt::CheckStateRole).isValid())
                setItemData(i, Qt::Unchecked, Qt::CheckStateRole);
        // Rows added later start unchecked. Qt makes the first row of an empty list current, which
        // is undone here. The connection remains after the mode is turned off, hence the test of
        // the flag.
        connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            if (!m_checkMode)
                return;
            for (int i = first; i <= last; ++i)
                setItemData(i, Qt::Unchecked, Qt::CheckStateRole);
            setCurrentIndex(-1);
        });
    } else {
        view()->viewport()->removeEventFilter(this);
        view()->removeEventFilter(this);
        for (int i = 0; i < count(); ++i)
            setItemData(i, QVariant(), Qt::CheckStateRole);
    }
    update();
}

QStringList TvqCustomComboBox::CheckedValues() const
{
    QStringList r;
    // The result follows the order of the rows, not the order of clicking. A row without a check
    // state counts as unchecked.
    for (int i = 0; i < count(); ++i)
        if (itemData(i, Qt::CheckStateRole).toInt() == Qt::Checked)
            r << ItemValue(i);
    return r;
}

// Replaces the whole set of checks; codes that match no row are ignored.
void TvqCustomComboBox::SetCheckedValues(const QStringList& codes, bool notify)
{
    const QStringList before = CheckedValues();
    {
        TFlagGuard g(FSettingValue);
        for (int i = 0; i < count(); ++i)
            setItemData(i, codes.contains(ItemValue(i)) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    update();
    // Both lists are in row order, so the order of the given codes does not matter. With A
    // checked, setting A and an unknown X raises nothing, while setting C and A raises one Change.
    if (notify && CheckedValues() != before)
        emit Change();
}

QString TvqCustomComboBox::GetValue() const
{
    if (m_checkMode)
        return CheckedValues().join(QLatin1Char(','));
    return TvqValueComboBase::GetValue();
}

void TvqCustomComboBox::SetValue(const QString& code)
{
    if (!m_checkMode) {
        TvqValueComboBase::SetValue(code);
        return;
    }
    QStringList codes;
    // Empty parts are skipped and spaces trimmed: "1, 3,," checks the rows with codes 1 and 3.
    for (const QString& c : code.split(QLatin1Char(','), Qt::SkipEmptyParts))
        codes << c.trimmed();
    SetCheckedValues(codes, true);
}

// The path for user clicks and Space; it raises Click and then Change, unlike SetChecked. Row -1,
// which stands for no current row in the list, is ignored.
void TvqCustomComboBox::toggleItem(int row)
{
    if (row < 0 || row >= count() || ReadOnly())
        return;
    const bool checked = itemData(row, Qt::CheckStateRole).toInt() == Qt::Checked;
    setItemData(row, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    update();
    emit Click();
    emit Change();
}

bool TvqCustomComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (m_checkMode && watched == view()->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            const QModelIndex idx = view()->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (idx.isValid())
                toggleItem(idx.row());
            // Qt's popup would take the release as a choice and close. It is swallowed even where
            // there is no row under the mouse.
            return true; // the list stays open
        }
    } else if (m_checkMode && watched == view() && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Space) {
            toggleItem(view()->currentIndex().row());
            // Swallowed as well, or the popup would pick the current row and close.
            return true;
        }
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            hidePopup();
            return true;
        }
    }
    return TvqValueComboBase::eventFilter(watched, event);
}

void TvqCustomComboBox::keyPressEvent(QKeyEvent* e)
{
    if (m_checkMode && !ReadOnly()) {
        // Arrow keys would move a selection the check list does not have: open the list instead.
        if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down || e->key() == Qt::Key_Space) {
            showPopup();
            e->accept();
            return;
        }
    }
    TvqValueComboBase::keyPressEvent(e);
}

void TvqCustomComboBox::paintEvent(QPaintEvent* e)
{
    if (!m_checkMode) {
        TvqValueComboBase::paintEvent(e);
        return;
    }
    QStringList captions;
    // The field lists the checked captions, not the codes, because there is no current row whose
    // text could be shown.
    for (int i = 0; i < count(); ++i)
        if (itemData(i, Qt::CheckStateRole).toInt() == Qt::Checked)
            captions << itemText(i);
    const QString shown = captions.join(QLatin1Char(','));
    PaintListField(&shown);
}

// ---------------------------------------------------------------- TvqComboBoxValue

TvqComboBoxValue::TvqComboBoxValue(QWidget* parent) : TvqCustomComboBox(parent) {}
TvqComboBoxValue::~TvqComboBoxValue() = default;

void TvqComboBoxValue::AddItemValue(const QString& caption, const QString& code)
{
    // Adding to an empty list makes Qt select the new row; the former selection is restored below.
    const int before = currentIndex();
    {
        TFlagGuard g(FUpdating);
        // Values stays parallel to Items even when earlier items had no code.
        QStringList v = Values();
        // Padding comes before addItem, while count() still excludes the new row. With two
        // captions and no codes, adding code W gives "", "", "W", so W lands on row 2.
        while (v.size() < count())
            v << QString();
        v << code;
        addItem(caption);
        if (currentIndex() != before)
            SetItemIndex(before);
        SetValues(v);
    }
}

void TvqComboBoxValue::ApplySourceLists(bool apply)
{
    if (!apply)
        return;
    // Match the selection to the text again, quietly.
    TFlagGuard g(FUpdating);
    const int idx = SelectedIndex();
    // The row is the one the text already names, so SetValue takes its branch that moves just the
    // current row and raises no Change. A list-only box never gets here, as both indexes are the
    // same.
    if (idx != currentIndex() && idx >= 0)
        TvqValueComboBase::SetValue(ItemValue(idx));
}

// ---------------------------------------------------------------- TvqCheckComboBox

TvqCheckComboBox::TvqCheckComboBox(QWidget* parent) : TvqCustomComboBox(parent)
{
    SetCheckMode(true);
}

TvqCheckComboBox::~TvqCheckComboBox() = default;

void TvqCheckComboBox::AddItemValue(const QString& caption, const QString& code)
{
    QStringList v = Values();
    // Pads for earlier rows without a code, before the new row changes count(). The new row itself
    // starts unchecked through the rowsInserted handler.
    while (v.size() < count())
        v << QString();
    v << code;
    TFlagGuard g(FUpdating);
    addItem(caption);
    setCurrentIndex(-1);
    SetValues(v);
}

bool TvqCheckComboBox::Checked(int index) const
{
    // An index outside the list has no check state and gives false.
    return itemData(index, Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Sets a check from code: no signal is raised, and it works on a read-only box too.
void TvqCheckComboBox::SetChecked(int index, bool on)
{
    if (index < 0 || index >= count())
        return;
    setItemData(index, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    update();
}

// Like SetChecked, this raises no signal, so a caller that depends on Change has to act on its
// own.
void TvqCheckComboBox::CheckAll(bool on)
{
    for (int i = 0; i < count(); ++i)
        setItemData(i, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    update();
}
