/*
 * Lists the account sets the business service returns and lets the user tick one, or several in
 * mode 1. Load fills the list and has to come before SetSelection, which only ticks rows already
 * there. The check marks are the whole selection; the highlighted row merely helps navigation. The
 * itemChanged handler keeps the single choice and the count right for clicks and code alike, and
 * onOk passes the ticked codes to Callback, if set, before storing them in Chosen and closing.
 */
#include "SelectFundForm.h"

#include <cfui/SearchKeys.h>

#include <cfdata/cfvariant.h>
#include <cfdata/xmltext.h>
#include <tuvolib/BusinessService.h>
#include <vqlib/vqMsgBox.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
enum Column { ColCode = 0, ColName = 1, ColType = 2 };
}

// Mode 1 allows several ticks and shows the two bulk buttons; other values allow a single tick.
TSelectFundDialog::TSelectFundDialog(const QString& title, int mode, QWidget* parent) : QDialog(parent), m_mode(mode)
{
    setObjectName(QStringLiteral("SelectFundForm"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("选择账套") : title);
    QFont f(QStringList{QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(12);
    setFont(f);

    auto* findLabel = new QLabel(QStringLiteral("查找"), this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("edtSearch"));
    m_search->setPlaceholderText(QStringLiteral("输入账套代码或名称"));
    m_search->setClearButtonEnabled(true);
    findLabel->setBuddy(m_search);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lvFunds"));
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({QStringLiteral("账套代码"), QStringLiteral("账套名称"), QStringLiteral("账套类型")});
    m_list->setRootIsDecorated(false);
    m_list->setAlternatingRowColors(true);
    m_list->setUniformRowHeights(true);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_list->setColumnWidth(ColCode, 90);
    m_list->setColumnWidth(ColType, 90);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));
    auto* all = new QPushButton(QStringLiteral("全选"), this);
    all->setObjectName(QStringLiteral("btnSelectAll"));
    auto* none = new QPushButton(QStringLiteral("全清"), this);
    none->setObjectName(QStringLiteral("btnSelectNone"));
    all->setVisible(mode == 1);
    none->setVisible(mode == 1);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("BBtnOK"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("BBtnCancel"));
    // Enter presses the focused button only: in the search or the list it must not start a copy by accident.
    UseDialogKeys(this, nullptr);
    ForwardListKeys(m_search, m_list);

    auto* top = new QHBoxLayout;
    top->addWidget(findLabel);
    top->addWidget(m_search, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(all);
    bottom->addWidget(none);
    bottom->addWidget(m_count, 1);
    bottom->addWidget(m_ok);
    bottom->addWidget(m_cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(m_list, 1);
    lay->addLayout(bottom);
    resize(460, 420);

    connect(m_search, &QLineEdit::textChanged, this, &TSelectFundDialog::applySearch);
    // Ticks only the rows the search shows and keeps earlier ticks, so repeating this after
    // another search collects both groups.
    connect(all, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            if (!m_list->topLevelItem(i)->isHidden())
                m_list->topLevelItem(i)->setCheckState(ColCode, Qt::Checked);
    });
    // Hidden rows are cleared too, so no tick survives out of sight.
    connect(none, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_list->topLevelItem(i)->setCheckState(ColCode, Qt::Unchecked);
    });
    // itemChanged comes from setCheckState in code as well as from clicks, so double clicks, the
    // buttons and SetSelection pass through here too.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != ColCode || m_exclusive)
            return;
        // One account set only: a new tick clears the others.
        if (m_mode != 1 && item->checkState(ColCode) == Qt::Checked) {
            // Clearing the others emits itemChanged again; the flag makes those nested calls
            // return at once. Ticking B while A is ticked clears A, then counts once and shows 1.
            m_exclusive = true;
            for (int i = 0; i < m_list->topLevelItemCount(); ++i)
                if (m_list->topLevelItem(i) != item)
                    m_list->topLevelItem(i)->setCheckState(ColCode, Qt::Unchecked);
            m_exclusive = false;
        }
        updateCount();
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (m_mode == 1) {
            item->setCheckState(ColCode, item->checkState(ColCode) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        } else {
            // The itemChanged handler runs inside this call, so the other ticks are gone before
            // onOk collects the codes.
            item->setCheckState(ColCode, Qt::Checked);
            onOk();
        }
    });
    connect(m_ok, &QPushButton::clicked, this, &TSelectFundDialog::onOk);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_search->setFocus();
    updateCount();
}

bool TSelectFundDialog::Load(const QString& bookType, bool changeRightOnly, QString* error)
{
    const QString doc = cf::FormatDocument(QStringLiteral("<param BookType=\"%s\" EntryID=\"%s\"/>"),
                                           {bookType, changeRightOnly ? QStringLiteral("1") : QStringLiteral("0")});
    QVariant data;
    QString message;
    // On a negative result the old rows stay, because the list is cleared only after the call has
    // succeeded.
    if (BussinessMethod(QStringLiteral("SYS_UserBooks"), doc, data, message) < 0) {
        if (error)
            *error = message;
        return false;
    }
    TRecordsetPtr rs;
    m_list->clear();
    if (!XmlToRecordSet(data.toString(), rs) || !rs)
        return true;
    const int fCode = rs->fieldIndex(QStringLiteral("l_ztbh"));
    const int fName = rs->fieldIndex(QStringLiteral("vc_name"));
    const int fFull = rs->fieldIndex(QStringLiteral("vc_fullname"));
    const int fType = rs->fieldIndex(QStringLiteral("vc_booktype"));
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        // Trimmed because SetSelection compares its trimmed codes with this text exactly. A row
        // with a blank code could not be reported to the caller and is skipped.
        const QString code = cf::toText(rs->value(fCode)).trimmed();
        if (code.isEmpty())
            continue;
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(ColCode, code);
        // Name, type and full name are optional columns: a negative index leaves the cell or the
        // tooltip empty.
        item->setText(ColName, fName >= 0 ? cf::toText(rs->value(fName)) : QString());
        item->setText(ColType, fType >= 0 ? cf::toText(rs->value(fType)) : QString());
        if (fFull >= 0)
            item->setToolTip(ColName, cf::toText(rs->value(fFull)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ColCode, Qt::Unchecked);
    }
    updateCount();
    return true;
}

// Replaces the ticks instead of adding to them; codes not in the list are ignored, and spaces
// around the commas do no harm.
void TSelectFundDialog::SetSelection(const QString& codes)
{
    const QStringList wanted = codes.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = m_list->topLevelItem(i);
        bool on = false;
        for (const QString& w : wanted)
            if (w.trimmed() == it->text(ColCode))
                on = true;
        // List order decides, not the order in codes: with rows 101 and 205, "205,101" ticks 101.
        // Without this test the later tick would clear the earlier one through itemChanged, and
        // the last match would win.
        if (on && m_mode != 1 && first)
            on = false; // one only
        it->setCheckState(ColCode, on ? Qt::Checked : Qt::Unchecked);
        if (on && !first)
            first = it;
    }
    if (first) {
        m_list->setCurrentItem(first);
        m_list->scrollToItem(first);
    }
    updateCount();
}

// Codes come in list order and include ticked rows the search has hidden, so OK can return rows
// not on screen.
QStringList TSelectFundDialog::CheckedCodes() const
{
    QStringList r;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->checkState(ColCode) == Qt::Checked)
            r << m_list->topLevelItem(i)->text(ColCode);
    return r;
}

void TSelectFundDialog::applySearch(const QString& text)
{
    const QString s = text.trimmed();
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = m_list->topLevelItem(i);
        const bool match = s.isEmpty() || it->text(ColCode).contains(s, Qt::CaseInsensitive) ||
                           it->text(ColName).contains(s, Qt::CaseInsensitive);
        it->setHidden(!match);
        if (match && !first)
            first = it;
    }
    // Moves only if the current row is missing or hidden, so refining a search keeps the user's
    // place while that row still matches.
    if (first && (!m_list->currentItem() || m_list->currentItem()->isHidden()))
        m_list->setCurrentItem(first);
}

void TSelectFundDialog::updateCount()
{
    m_count->setText(
        QStringLiteral("已选 %1 个账套，共 %2 个").arg(CheckedCodes().size()).arg(m_list->topLevelItemCount()));
}

void TSelectFundDialog::onOk()
{
    const QStringList codes = CheckedCodes();
    if (codes.isEmpty()) {
        vqMsgBox(QStringLiteral("请选择账套"), windowTitle(), 48);
        return;
    }
    const QString joined = codes.join(QLatin1Char(','));
    if (Callback) {
        // The callback gets the address of a local GBK byte string, valid only during the call.
        // Codes 101 and 205 arrive as "101,205".
        const QByteArray gbk = UnicodeToGbk(joined);
        // Set before the call, so it reads true even when the callback refuses.
        CallbackRan = true;
        // Non-zero leaves Chosen as it was, and a later OK calls back again with the ticks of that
        // moment.
        if (Callback(Context, &gbk) != 0)
            return; // the caller keeps the window open
    }
    Chosen = joined;
    accept();
}
