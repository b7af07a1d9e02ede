/*
 * Lets the user find one accounting subject in a tree and take it. SetSubjects builds the tree and
 * marks on its items whether they may be chosen; typing filters them through applySearch, and
 * updateOk keeps the OK button in step with the current item. That item is the only selection:
 * onOk copies its code and name just before the dialog accepts. SetCurrentCode and SetSearchText
 * work on the items already there, so SetSubjects has to run first.
 */
#include "SelectKMForm.h"

#include <cfui/SearchKeys.h>

#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
enum { ColCode = 0, ColName = 1 };
constexpr int RoleChoosable = Qt::UserRole + 1;
constexpr int RoleOffered = Qt::UserRole + 2;

// Qt draws no child of a hidden item, so a match shows only when the whole chain above it is
// unhidden too.
void showWithAncestors(QTreeWidgetItem* it)
{
    for (QTreeWidgetItem* p = it; p; p = p->parent())
        p->setHidden(false);
}
} // namespace

TSelectKMDialog::TSelectKMDialog(bool leafOnly, QWidget* parent) : QDialog(parent), m_leafOnly(leafOnly)
{
    setObjectName(QStringLiteral("SelectKMForm"));
    setWindowTitle(QStringLiteral("选择会计科目"));
    QFont f(QStringList{QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(12);
    setFont(f);

    auto* findLabel = new QLabel(QStringLiteral("查找"), this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("edtSearch"));
    m_search->setPlaceholderText(QStringLiteral("输入科目代码或名称"));
    m_search->setClearButtonEnabled(true);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("tvKM"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({QStringLiteral("科目代码"), QStringLiteral("科目名称")});
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_tree->setColumnWidth(ColCode, 150);
    m_hint = new QLabel(leafOnly ? QStringLiteral("只能选择末级科目") : QString(), this);
    m_hint->setObjectName(QStringLiteral("lblHint"));
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("BBtnOK"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("BBtnCancel"));
    // Auto-default buttons take over Enter when they get the focus; with that switched off, OK
    // remains the default.
    m_ok->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_ok->setDefault(true); // Enter in the search field takes the subject shown
    ForwardListKeys(m_search, m_tree);

    auto* top = new QHBoxLayout;
    top->addWidget(findLabel);
    top->addWidget(m_search, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_hint, 1);
    bottom->addWidget(m_ok);
    bottom->addWidget(m_cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(m_tree, 1);
    lay->addLayout(bottom);
    resize(480, 460);

    connect(m_search, &QLineEdit::textChanged, this, &TSelectKMDialog::applySearch);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &TSelectKMDialog::updateOk);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it, int) {
        if (Choosable(it))
            onOk();
    });
    connect(m_ok, &QPushButton::clicked, this, &TSelectKMDialog::onOk);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_search->setFocus();
    updateOk();
}

void TSelectKMDialog::SetSubjects(const QList<TSubject>& rows)
{
    m_tree->clear();
    // Offered subjects and the groups above them make up the tree.
    QHash<QString, const TSubject*> byCode;
    for (const TSubject& s : rows)
        byCode.insert(s.code, &s);
    // Rows that are not offered get in only as ancestors of an offered one; a group with nothing
    // offered below it is left out.
    QSet<QString> needed;
    for (const TSubject& s : rows) {
        if (!s.offered)
            continue;
        QString c = s.code;
        int guard = 0;
        // The climb ends at an empty parent, after a code without a row, or at a code already
        // collected. With 100201 and 100202 both under 1002, the first adds 100201 and 1002, the
        // second only 100202. The repeat check also ends a parent loop; the guard caps the climb
        // at 64 steps.
        while (!c.isEmpty() && !needed.contains(c) && guard++ < 64) {
            needed.insert(c);
            const TSubject* p = byCode.value(c);
            c = p ? p->parent : QString();
        }
    }
    QHash<QString, QTreeWidgetItem*> items;
    for (const TSubject& s : rows) { // ordered by code: parents come first
        if (!needed.contains(s.code))
            continue;
        // An empty parent, or one with no item yet, gives null here and the subject lands at the
        // top level.
        QTreeWidgetItem* parent = items.value(s.parent);
        auto* it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        it->setText(ColCode, s.code);
        it->setText(ColName, s.name);
        // A group present only as an ancestor has offered false and cannot be chosen; with
        // m_leafOnly an offered group is refused as well.
        const bool choosable = s.offered && (!m_leafOnly || s.leaf);
        it->setData(ColCode, RoleChoosable, choosable);
        it->setData(ColCode, RoleOffered, s.offered);
        if (!choosable) {
            // Only the colour changes: the item stays enabled and can become current or be
            // expanded, and Choosable is what refuses it.
            it->setForeground(ColCode, palette().color(QPalette::Disabled, QPalette::Text));
            it->setForeground(ColName, palette().color(QPalette::Disabled, QPalette::Text));
        }
        items.insert(s.code, it);
    }
    // A chart of a few hundred subjects opens fully; a larger one shows its first level.
    if (items.size() <= 300)
        m_tree->expandAll();
    else
        m_tree->expandToDepth(0);
    updateOk();
}

bool TSelectKMDialog::Choosable(const QTreeWidgetItem* item) const
{
    return item && item->data(ColCode, RoleChoosable).toBool();
}

void TSelectKMDialog::SetSearchText(const QString& text)
{
    // A changed text makes the field emit textChanged, so this filters the tree just as typing
    // does.
    m_search->setText(text);
}

QString TSelectKMDialog::SearchText() const
{
    return m_search->text();
}

// True means found, not choosable: a greyed group becomes current as well, with OK disabled.
bool TSelectKMDialog::SetCurrentCode(const QString& code)
{
    if (code.isEmpty())
        return false;
    const QList<QTreeWidgetItem*> found = m_tree->findItems(code, Qt::MatchExactly | Qt::MatchRecursive, ColCode);
    if (found.isEmpty())
        return false;
    QTreeWidgetItem* it = found.first();
    for (QTreeWidgetItem* p = it->parent(); p; p = p->parent())
        p->setExpanded(true);
    m_tree->setCurrentItem(it);
    m_tree->scrollToItem(it, QAbstractItemView::PositionAtCenter);
    return true;
}

void TSelectKMDialog::applySearch(const QString& text)
{
    const QString s = text.trimmed();
    QTreeWidgetItem* firstChoosable = nullptr;
    QTreeWidgetItemIterator iter(m_tree);
    QList<QTreeWidgetItem*> all;
    for (; *iter; ++iter)
        all << *iter;
    // A non-empty text hides everything first, and the next loop brings back the matches with
    // their ancestors. Children of a matching group stay hidden unless their own code or name
    // matches.
    for (QTreeWidgetItem* it : all)
        it->setHidden(!s.isEmpty());
    for (QTreeWidgetItem* it : all) {
        if (s.isEmpty())
            break;
        const bool match =
            it->text(ColCode).contains(s, Qt::CaseInsensitive) || it->text(ColName).contains(s, Qt::CaseInsensitive);
        if (!match)
            continue;
        showWithAncestors(it);
        for (QTreeWidgetItem* p = it->parent(); p; p = p->parent())
            p->setExpanded(true);
        if (!firstChoosable && Choosable(it))
            firstChoosable = it;
    }
    if (firstChoosable)
        m_tree->setCurrentItem(firstChoosable);
    // Hiding items need not change the current one, so OK is recomputed here rather than left to
    // currentItemChanged.
    updateOk();
}

void TSelectKMDialog::updateOk()
{
    QTreeWidgetItem* it = m_tree->currentItem();
    // A current item the search has hidden must not be taken by Enter. Choosable is false for
    // null, so it has to be tested before isHidden().
    m_ok->setEnabled(Choosable(it) && !it->isHidden());
}

void TSelectKMDialog::onOk()
{
    QTreeWidgetItem* it = m_tree->currentItem();
    if (!Choosable(it))
        return;
    m_code = it->text(ColCode);
    m_name = it->text(ColName);
    accept();
}
