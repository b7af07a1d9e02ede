/*
 * Shows checked import rows in a read-only table and runs their import through callbacks; the
 * dialog itself sends nothing. TRuleImportModel holds the current rows, and each step (a recheck
 * for another account set, the import) swaps in the whole list its callback answers. The status
 * strings "ready" and "added" in those rows decide the counts, the colour, the import button and
 * the result. SetSelectedFund belongs between construction and exec(): without it no row counts as
 * bound for another set. After exec() the caller reads firstAdded().
 */
#include "import/RuleImportForm.h"
#include "common/vqPubUtils.h"

#include "ui_RuleImportForm.h"
#include <vqlib/vqMsgBox.h>

#include <QBrush>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace {
const char* const kTitles[] = {"行号", "状态", "账套", "摘要", "科目", "原因"};
// A good row is "ready" before the import and "added" after it, so importing does not turn it red.
// Any other status, the empty one included, does not pass.
bool passes(const QString& status)
{
    return status == QLatin1String("ready") || status == QLatin1String("added");
}
} // namespace

void TRuleImportModel::setRows(const QList<cfrules::ImportRow>& rows)
{
    // The reset makes attached views drop their indexes and selection and ask for everything
    // again, so the new list may have any length.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int TRuleImportModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent must answer 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TRuleImportModel::columnCount(const QModelIndex& parent) const
{
    // The titles set the column count: a new entry in kTitles adds a column, which then needs its
    // own case in data().
    return parent.isValid() ? 0 : int(std::size(kTitles));
}

QVariant TRuleImportModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= columnCount())
        return {};
    const cfrules::ImportRow& r = m_rows.at(index.row());
    // The tooltip gives the same text as the cell, so a summary or reason cut off by its column
    // can still be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0:
            return r.row;
        case 1:
            return cfrules::importStatusCaption(r.status);
        case 2:
            return r.fundCaption.isEmpty() ? r.fund : r.fundCaption;
        case 3:
            return r.summary;
        case 4:
            return r.subjects;
        case 5:
            return r.reason;
        }
    }
    if (role == Qt::ForegroundRole && index.column() == 1 && !passes(r.status))
        return QBrush(ForBase(QColor(0xB0, 0x20, 0x20)));
    if (role == Qt::TextAlignmentRole && index.column() == 0)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TRuleImportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return QString::fromUtf8(kTitles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

TRuleImportForm::TRuleImportForm(const QList<cfrules::ImportRow>& rows, bool allOrNothingPossible,
                                 ImportHandler handler, QWidget* parent)
    : QDialog(parent), m_model(new TRuleImportModel(this)), m_handler(std::move(handler))
{
    // The Ui object is needed only here: the widgets it creates belong to the dialog, and the
    // members keep pointers to them.
    Ui::RuleImportForm form;
    form.setupUi(this);
    tvRows = form.tvRows;
    lblSummary = form.lblSummary;
    cbAllOrNothing = form.cbAllOrNothing;
    btnImport = form.btnImport;
    btnClose = form.btnClose;
    cbIntoSelected = form.cbIntoSelected;
    // Stays hidden until SetSelectedFund finds rows bound for another set.
    cbIntoSelected->hide();
    m_model->setRows(rows);
    tvRows->setModel(m_model);
    tvRows->verticalHeader()->hide();
    tvRows->horizontalHeader()->setStretchLastSection(true);
    for (int c : {0, 1})
        tvRows->setColumnWidth(c, 70);
    tvRows->setColumnWidth(2, 130);
    tvRows->setColumnWidth(3, 200);
    tvRows->setColumnWidth(4, 220);
    // Unticked as well as disabled, because btnImportClick reads isChecked() from a disabled box
    // too.
    if (!allOrNothingPossible) {
        cbAllOrNothing->setChecked(false);
        cbAllOrNothing->setEnabled(false);
        cbAllOrNothing->setToolTip(QStringLiteral("行数超过一次导入的上限，只能导入通过检查的行"));
    }
    connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
    connect(cbIntoSelected, &QCheckBox::clicked, this, [this] { cbIntoSelectedClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { m_imported ? accept() : reject(); });
    showSummary();
}

TRuleImportForm::~TRuleImportForm() = default;

QVariant TRuleImportForm::firstAdded() const
{
    for (const cfrules::ImportRow& r : m_model->rows()) {
        if (r.status == QLatin1String("added"))
            return QVariantList{r.fund, r.id};
    }
    return {};
}

void TRuleImportForm::SetSelectedFund(const QString& fund, const QString& caption, CheckHandler check)
{
    m_fund = fund;
    m_fundCaption = caption;
    m_check = std::move(check);
    // Taken before cbIntoSelectedClick can rewrite any row, so that unticking the box brings back
    // each row's own account set.
    m_asRead = m_model->rows();
    bool others = false;
    // Rows without a fund do not count as others. With fund A selected, rows A, blank and B show
    // the box because of B; rows A and blank leave it hidden.
    for (const cfrules::ImportRow& r : m_asRead)
        others = others || (!r.fund.isEmpty() && r.fund != fund);
    cbIntoSelected->setText(QStringLiteral("全部导入到当前账套[%1]").arg(caption));
    cbIntoSelected->setToolTip(QStringLiteral("不按工作簿的[账套]列，把每一行都导入到当前账套"));
    cbIntoSelected->setVisible(others);
    showSummary();
}

int TRuleImportForm::RowsForOtherSets() const
{
    int n = 0;
    // Before SetSelectedFund m_fund is empty and the count is 0, so no question is asked. With A
    // selected, a ready A, a ready B and a failed C give 1.
    for (const cfrules::ImportRow& r : m_model->rows())
        n += r.status == QLatin1String("ready") && !m_fund.isEmpty() && r.fund != m_fund ? 1 : 0;
    return n;
}

void TRuleImportForm::cbIntoSelectedClick()
{
    if (m_imported)
        return;
    // Starts from the rows as read and not from the shown ones, so the box can be ticked and
    // unticked repeatedly.
    QList<cfrules::ImportRow> rows = m_asRead;
    if (cbIntoSelected->isChecked()) {
        for (cfrules::ImportRow& r : rows) {
            if (r.status == QLatin1String("failed"))
                continue; // what the sheet itself refused stays refused
            r.fund = m_fund;
            r.fundCaption = m_fundCaption;
            // The fund is held twice, in the row and in its FundID attribute; both must change
            // together or the row would show one set and carry another.
            for (auto& [k, v] : r.attributes) {
                if (k == QLatin1String("FundID"))
                    v = m_fund;
            }
        }
    }
    // Unticking checks again too, since a status found for one account set says nothing about
    // another.
    m_model->setRows(m_check ? m_check(rows) : rows);
    showSummary();
}

void TRuleImportForm::showSummary()
{
    // Ten rows of which seven are ready read as 7 importable and 3 not; after an import only the
    // "added" rows are counted.
    int pass = 0, added = 0;
    for (const cfrules::ImportRow& r : m_model->rows()) {
        pass += r.status == QLatin1String("ready") ? 1 : 0;
        added += r.status == QLatin1String("added") ? 1 : 0;
    }
    const int n = int(m_model->rows().size());
    if (m_imported)
        lblSummary->setText(added > 0 ? QStringLiteral("共%1行，已导入%2行。").arg(n).arg(added)
                                      : QStringLiteral("共%1行，没有导入任何规则。").arg(n));
    else
        lblSummary->setText(QStringLiteral("共%1行：可导入%2行，不能导入%3行。").arg(n).arg(pass).arg(n - pass) +
                            (RowsForOtherSets() > 0
                                 ? QStringLiteral("其中%1行按工作簿的[账套]列导入到其他账套。").arg(RowsForOtherSets())
                                 : QString()));
    // After an attempt that added nothing the button stays usable while ready rows remain; once
    // rules were added it stays off.
    btnImport->setEnabled(!m_imported && pass > 0);
}

void TRuleImportForm::btnImportClick()
{
    if (!m_handler)
        return;
    if (const int others = RowsForOtherSets()) {
        QStringList sets;
        // Names each foreign set once, in row order, with the text its table column shows.
        for (const cfrules::ImportRow& r : m_model->rows()) {
            const QString shown = r.fundCaption.isEmpty() ? r.fund : r.fundCaption;
            if (r.status == QLatin1String("ready") && r.fund != m_fund && !sets.contains(shown))
                sets << shown;
        }
        // Caption and set list go into a single arg() call, so a "%3" inside the caption is not
        // taken for a place to fill.
        const QString question =
            QStringLiteral("有%1行将按工作簿的[账套]列导入到当前账套[%2]以外的账套：%3。仍要导入吗？")
                .arg(others)
                .arg(m_fundCaption, sets.join(QStringLiteral("、")));
        if (vqMsgBox(question, windowTitle(), 289) != 1)
            return;
    }
    cbIntoSelected->setEnabled(false);
    m_model->setRows(m_handler(m_model->rows(), cbAllOrNothing->isChecked()));
    // Needs the handler's answer in the model already, and must come before showSummary(), which
    // picks its wording and the button state by this flag.
    m_imported = firstAdded().isValid();
    showSummary();
    if (!m_imported)
        lblSummary->setText(
            lblSummary->text() +
            QStringLiteral("有行未通过检查，没有导入任何规则；取消勾选“全部通过才导入”可只导入通过检查的行。"));
}
