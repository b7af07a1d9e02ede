/*
 * Offers the user's account sets in a drop-down, fetched from the business service when first
 * needed. Changing the entry ID or book type only marks the list stale; readers, the popup and the
 * show event go through ensureLoaded, which fetches it again. load keeps the sets with lookup
 * tables of their grant bits, and rebuildItems turns them into captions and codes. With multiple
 * selection the value is a comma-separated list of codes, and AllSelectText stands for the whole
 * list. The search dialog works on the same items and writes its choice back through SetValue.
 */
#include <tuvolib/vqComboBook.h>

#include <cfui/SearchKeys.h>

#include <cfdata/cfvariant.h>
#include <cfdata/xmltext.h>
#include <tuvolib/BusinessService.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

const QString TvqComboBook::AllSelectText = QStringLiteral("<全部>");

TvqComboBook::TvqComboBook(QWidget* parent) : TvqCustomComboBox(parent)
{
    SetStyle(TComboStyle::csDropDownList);
}

TvqComboBook::~TvqComboBook() = default;

// Makes no call itself: the next reader loads, so setting the entry ID and then the book type
// costs one request.
void TvqComboBook::SetEntryID(int id)
{
    if (id == m_entryId && !m_dirty)
        return;
    m_entryId = id;
    m_dirty = true;
}

void TvqComboBook::SetBookType(const QString& t)
{
    if (t == m_bookType)
        return;
    m_bookType = t;
    m_dirty = true;
}

void TvqComboBook::SetMultiSelect(bool on)
{
    if (on == m_multiSelect)
        return;
    // Before the first load there is no selection to carry over.
    const QString v = m_dirty ? QString() : GetValue();
    // The value was read in the old mode and is written back in the new one, with signals blocked
    // so that the write raises no change notification.
    m_multiSelect = on;
    SetCheckMode(on);
    if (m_dirty)
        return;
    QSignalBlocker quiet(this);
    SetValue(v);
}

void TvqComboBook::SetShowAllSelect(bool on)
{
    if (on == m_showAll)
        return;
    // The entry is not part of the server's answer, so rebuilding the items from the loaded sets
    // is enough.
    m_showAll = on;
    if (!m_dirty)
        rebuildItems();
}

void TvqComboBook::SetShowEditButton(bool on)
{
    m_showEdit = on;
    // Created at the first request and kept afterwards; switching it off only hides it. It takes
    // no focus, so a click leaves the keyboard where it was.
    if (on && !m_editButton) {
        m_editButton = new QToolButton(this);
        m_editButton->setObjectName(QStringLiteral("btnEdit"));
        m_editButton->setText(QStringLiteral("..."));
        m_editButton->setFocusPolicy(Qt::NoFocus);
        m_editButton->setAutoRaise(true);
        connect(m_editButton, &QToolButton::clicked, this, [this] {
            if (!ReadOnly())
                ExecuteSearchDialog();
        });
    }
    if (m_editButton)
        m_editButton->setVisible(on);
    layoutEditButton();
}

void TvqComboBook::keyPressEvent(QKeyEvent* e)
{
    // Keys of the numeric pad carry KeypadModifier, which would make the exact comparisons below
    // fail for Alt+Down typed there.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool searchKey =
        (e->key() == Qt::Key_F4 && mods == Qt::NoModifier) || (e->key() == Qt::Key_Down && mods == Qt::AltModifier);
    // Without a visible button, or when read-only, both keys keep the meaning the base class gives
    // them.
    if (searchKey && m_editButton && m_editButton->isVisible() && !ReadOnly()) {
        e->accept();
        ExecuteSearchDialog();
        return;
    }
    TvqCustomComboBox::keyPressEvent(e);
}

// Lets const readers fill the list on demand. The m_loading test keeps a reader called during a
// load from starting another.
void TvqComboBook::ensureLoaded() const
{
    if (m_dirty && !m_loading)
        const_cast<TvqComboBook*>(this)->load();
}

// Fetches at once, even when the list is not stale.
void TvqComboBook::Reload()
{
    m_dirty = true;
    load();
}

void TvqComboBook::load()
{
    m_loading = true;
    // Cleared before the call, so a failed load is not repeated by every reader: the list stays
    // empty with m_lastError set until Reload or a changed entry ID or book type.
    m_dirty = false;
    m_books.clear();
    m_grantByCode.clear();
    m_grantByNumber.clear();
    // Raised for failed loads too, since the old list is gone either way.
    ++m_booksVersion;
    m_allGrant = 0;
    m_lastError.clear();
    const QString doc = cf::FormatDocument(QStringLiteral("<param BookType=\"%s\" EntryID=\"%s\"/>"),
                                           {m_bookType, QString::number(m_entryId)});
    QVariant data;
    QString message;
    const int r = BussinessMethod(QStringLiteral("SYS_UserBooks"), doc, data, message);
    if (r < 0) {
        m_lastError = message.isEmpty() ? QStringLiteral("获取账套列表失败") : message;
    } else {
        TRecordsetPtr rs;
        if (XmlToRecordSet(data.toString(), rs) && rs) {
            const int fCode = rs->fieldIndex(QStringLiteral("l_ztbh"));
            const int fName = rs->fieldIndex(QStringLiteral("vc_name"));
            const int fFull = rs->fieldIndex(QStringLiteral("vc_fullname"));
            const int fType = rs->fieldIndex(QStringLiteral("vc_booktype"));
            const int fGrant = rs->fieldIndex(QStringLiteral("l_grant"));
            for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
                TBookInfo b;
                b.code = cf::toText(rs->value(fCode)).trimmed();
                // A missing column gives an empty text or grant 0; under entry ID 1 a grant of 0
                // leaves the set out.
                b.name = fName >= 0 ? cf::toText(rs->value(fName)) : QString();
                b.fullName = fFull >= 0 ? cf::toText(rs->value(fFull)) : QString();
                b.bookType = fType >= 0 ? cf::toText(rs->value(fType)) : QString();
                b.grant = fGrant >= 0 ? rs->value(fGrant).toInt() : 0;
                // EntryID 1 offers only account sets the user may change.
                if (b.code.isEmpty() || (m_entryId == 1 && !(b.grant & 1)))
                    continue;
                // Repeated codes are all listed; only the lookup tables keep the first one's
                // grant.
                m_books << b;
                // The first of repeated codes answers, as the search over the list did.
                if (!m_grantByCode.contains(b.code)) {
                    m_grantByCode.insert(b.code, b.grant);
                    bool ok = false;
                    const int number = b.code.toInt(&ok);
                    // Only codes that are the plain spelling of their number can be looked up by
                    // number: "7" gives 7 and back "7", while "007" also gives 7 but differs from
                    // "7" and is found by text alone.
                    if (ok && QString::number(number) == b.code)
                        m_grantByNumber.insert(number, b.grant);
                }
            }
        }
    }
    if (!m_books.isEmpty()) {
        // Bits common to all sets: grants 3 and 1 give 3 & 1 = 1. An empty list keeps 0, as
        // starting from ~0 would grant everything.
        m_allGrant = ~0;
        for (const TBookInfo& b : std::as_const(m_books))
            m_allGrant &= b.grant;
    }
    rebuildItems();
    m_loading = false;
}

void TvqComboBook::rebuildItems()
{
    // Saved and restored because load calls this with the flag already set and clears it only
    // afterwards.
    const bool wasLoading = m_loading;
    m_loading = true;
    // The selection is carried over by value, since adding or removing the entry for all shifts
    // the positions.
    const QString keep = TvqCustomComboBox::GetValue();
    QStringList captions, codes;
    if (m_showAll) {
        captions << AllSelectText;
        codes << AllSelectText;
    }
    // Captions and codes are filled in pairs, so that one index fits both. Code 12 named A shows
    // as "12_A", without a name as "12".
    for (const TBookInfo& b : std::as_const(m_books)) {
        captions << (b.name.isEmpty() ? b.code : b.code + QLatin1Char('_') + b.name);
        codes << b.code;
    }
    {
        QSignalBlocker quiet(this); // reloading raises no change notification
        FUpdating = true;
        SetItems(captions);
        SetValues(codes);
        FUpdating = false;
        TvqCustomComboBox::SetValue(keep);
    }
    m_loading = wasLoading;
    update();
}

QString TvqComboBook::GetValue() const
{
    ensureLoaded();
    const QString v = TvqCustomComboBox::GetValue();
    // A list containing the entry for all collapses to that entry: "<全部>,12" is reported as
    // "<全部>", so callers need to compare with one text only.
    if (m_multiSelect && m_showAll) {
        const QStringList parts = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.contains(AllSelectText))
            return AllSelectText;
    }
    return v;
}

void TvqComboBook::SetValue(const QString& code)
{
    ensureLoaded();
    // The same collapse on the way in: codes given beside the entry for all are dropped.
    if (m_multiSelect && m_showAll && code.split(QLatin1Char(',')).contains(AllSelectText)) {
        TvqCustomComboBox::SetValue(AllSelectText);
        return;
    }
    TvqCustomComboBox::SetValue(code.trimmed());
}

// Does not load, unlike the other readers: an index has a meaning only for the items already
// there.
QString TvqComboBook::ItemValue(int index) const
{
    return TvqCustomComboBox::ItemValue(index);
}

const QList<TvqComboBook::TBookInfo>& TvqComboBook::Books() const
{
    ensureLoaded();
    return m_books;
}

// An unknown number gives 0, no rights. Codes with leading zeros are not found here and need the
// text form.
int TvqComboBook::GetBookGrant(int code) const
{
    ensureLoaded();
    return m_grantByNumber.value(code, 0);
}

int TvqComboBook::GetBookGrant(const QString& code) const
{
    ensureLoaded();
    // Trimmed as load trims the codes it stores, so surrounding blanks do not hide a match.
    return m_grantByCode.value(code.trimmed(), 0);
}

// Loads a stale list first, so the number belongs to the list that Books() then returns. A caller
// can keep it to tell whether results derived from the list are outdated.
quint64 TvqComboBook::BooksVersion() const
{
    ensureLoaded();
    return m_booksVersion;
}

bool TvqComboBook::AllSelected() const
{
    return m_showAll && GetValue() == AllSelectText;
}

// Expands the entry for all into the codes of the loaded sets, so callers get real codes: "12, 15"
// gives 12 and 15, and an empty value an empty list.
QStringList TvqComboBook::SelectedCodes() const
{
    const QString v = GetValue();
    QStringList r;
    if (v.isEmpty())
        return r;
    if (m_showAll && v == AllSelectText) {
        for (const TBookInfo& b : m_books)
            r << b.code;
        return r;
    }
    for (const QString& c : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
        r << c.trimmed();
    return r;
}

// The rights held on every selected set, by ANDing their bits: grants 3 and 1 give 1. One unknown
// code counts as 0 and so clears the result, and an empty selection gives 0 rather than the ~0 the
// loop starts from.
int TvqComboBook::Grant() const
{
    if (AllSelected())
        return m_allGrant;
    const QStringList codes = SelectedCodes();
    if (codes.isEmpty())
        return 0;
    int bits = ~0;
    for (const QString& c : codes)
        bits &= GetBookGrant(c);
    return bits;
}

void TvqComboBook::showPopup()
{
    ensureLoaded();
    TvqCustomComboBox::showPopup();
}

void TvqComboBook::showEvent(QShowEvent* e)
{
    // A list still stale when the box appears is fetched here, so it is shown with its items.
    ensureLoaded();
    TvqCustomComboBox::showEvent(e);
    layoutEditButton();
}

void TvqComboBook::resizeEvent(QResizeEvent* e)
{
    TvqCustomComboBox::resizeEvent(e);
    layoutEditButton();
}

// Places the button just left of the drop-down arrow. With height 24 and the arrow at x = 180, h
// is 20, w is min(20, 22) = 20 and x is 159, so it ends at 178 with one pixel free before the
// arrow. Run after each show and resize, as the arrow moves with the width.
void TvqComboBook::layoutEditButton()
{
    if (!m_editButton || !m_showEdit)
        return;
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    const int h = height() - 4;
    const int w = qMin(20, h + 2);
    // Where the style reports no arrow, 18 pixels are left for it.
    const int right = arrow.isValid() ? arrow.left() : width() - 18;
    m_editButton->setGeometry(right - w - 1, 2, w, h);
    m_editButton->raise();
}

// Lets the user find sets by code or name, and returns true only when a choice was accepted and
// written to the box. Cancelling leaves the value as it was.
bool TvqComboBook::ExecuteSearchDialog()
{
    ensureLoaded();
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("TvqComboBookSearch"));
    dlg.setWindowTitle(QStringLiteral("选择账套"));
    auto* edit = new QLineEdit(&dlg);
    edit->setObjectName(QStringLiteral("edtSearch"));
    edit->setPlaceholderText(QStringLiteral("输入账套代码或名称查找"));
    auto* list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("lvBooks"));
    auto* ok = new QPushButton(QStringLiteral("确定"), &dlg);
    ok->setObjectName(QStringLiteral("BBtnOK"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), &dlg);
    cancel->setObjectName(QStringLiteral("BBtnCancel"));
    // Buttons in a dialog are auto-default, so a focused Cancel would take Enter; with this off,
    // Enter stays with the default button.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    ok->setDefault(true); // Enter in the search field takes the entry shown
    ForwardListKeys(edit, list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(&dlg);
    lay->addWidget(edit);
    lay->addWidget(list);
    lay->addLayout(buttons);
    dlg.resize(360, 420);

    // Read from the base class as plain codes, to be compared with the item values below.
    const QStringList chosen = TvqCustomComboBox::GetValue().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < count(); ++i) {
        auto* item = new QListWidgetItem(itemText(i), list);
        // The code travels with the item, so it need not be cut out of the caption again.
        item->setData(Qt::UserRole, ItemValue(i));
        if (m_multiSelect)
            item->setCheckState(chosen.contains(ItemValue(i)) ? Qt::Checked : Qt::Unchecked);
        else if (chosen.contains(ItemValue(i)))
            list->setCurrentItem(item);
    }
    connect(edit, &QLineEdit::textChanged, list, [list](const QString& t) {
        const QString s = t.trimmed();
        QListWidgetItem* first = nullptr;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* it = list->item(i);
            const bool match = s.isEmpty() || it->text().contains(s, Qt::CaseInsensitive);
            // Entries are hidden rather than removed, so their check marks survive a changed
            // search text.
            it->setHidden(!match);
            if (match && !first)
                first = it;
        }
        // The current entry moves only when there is none or the filter hid it; an entry still
        // visible stays chosen while typing goes on.
        if (first && (!list->currentItem() || list->currentItem()->isHidden()))
            list->setCurrentItem(first);
    });
    connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, &dlg, [&dlg, this](QListWidgetItem*) {
        // With multiple selection the check marks are the choice, so a double click does not close
        // the dialog.
        if (!m_multiSelect)
            dlg.accept();
    });
    edit->setFocus();
    if (dlg.exec() != QDialog::Accepted)
        return false;
    QStringList codes;
    if (m_multiSelect) {
        // Checked entries count even while the filter hides them, so sets can be gathered over
        // several searches.
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                codes << list->item(i)->data(Qt::UserRole).toString();
    } else if (list->currentItem() && !list->currentItem()->isHidden()) {
        codes << list->currentItem()->data(Qt::UserRole).toString();
    } else {
        // Reached when no visible entry is current, for instance when the search text matches
        // nothing: the old value stays.
        return false;
    }
    // With multiple selection and nothing checked this sets an empty value, which clears the
    // selection and still counts as accepted.
    SetValue(codes.join(QLatin1Char(',')));
    return true;
}
