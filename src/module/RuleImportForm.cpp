/*
 * Previews the rows of a rule import in a table and, on request, passes them to a handler that
 * performs the import. The rows arrive already checked, and the ones the handler returns replace
 * them in the table. The summary, the import button's state and the first added rule are all
 * worked out from the row statuses, where "ready" marks a row that can be added and "added" one
 * that was. Once a row has been added, no second import can be started from the same window.
 */
#include "RuleImportForm.h"

#include "ui_RuleImportForm.h"

#include <QBrush>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace {
// The order must match the case numbers in data(), and the length of this array is the model's
// column count.
const char* const kTitles[] = {"行号", "状态", "账套", "摘要", "科目", "原因"};
bool passes(const QString& status)
{
    return status == QLatin1String("ready") || status == QLatin1String("added");
}
} // namespace

void TRuleImportModel::setRows(const QList<cfserver::ImportRow>& rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int TRuleImportModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TRuleImportModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(std::size(kTitles));
}

QVariant TRuleImportModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= columnCount())
        return {};
    const cfserver::ImportRow& r = m_rows.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0:
            return r.row;
        case 1:
            return cfserver::importStatusCaption(r.status);
        case 2:
            // Without a caption the account set's own value is shown, so the cell still identifies
            // it.
            return r.fundCaption.isEmpty() ? r.fund : r.fundCaption;
        case 3:
            return r.summary;
        case 4:
            return r.subjects;
        case 5:
            return r.reason;
        }
    }
    // Only the status cell is coloured, and only for rows that neither can be added nor were.
    if (role == Qt::ForegroundRole && index.column() == 1 && !passes(r.status))
        return QBrush(QColor(0xB0, 0x20, 0x20));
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

TRuleImportForm::TRuleImportForm(const QList<cfserver::ImportRow>& rows, bool allOrNothingPossible,
                                 ImportHandler handler, QWidget* parent)
    : QDialog(parent), m_model(new TRuleImportModel(this)), m_handler(std::move(handler))
{
    // The layout object may be local: setupUi makes the widgets children of the dialog, so the
    // pointers copied here stay valid after it is gone.
    Ui::RuleImportForm form;
    form.setupUi(this);
    tvRows = form.tvRows;
    lblSummary = form.lblSummary;
    cbAllOrNothing = form.cbAllOrNothing;
    btnImport = form.btnImport;
    btnClose = form.btnClose;
    m_model->setRows(rows);
    tvRows->setModel(m_model);
    tvRows->verticalHeader()->hide();
    tvRows->horizontalHeader()->setStretchLastSection(true);
    for (int c : {0, 1})
        tvRows->setColumnWidth(c, 70);
    tvRows->setColumnWidth(2, 130);
    tvRows->setColumnWidth(3, 200);
    tvRows->setColumnWidth(4, 220);
    // The box is cleared as well as locked, because btnImportClick reads its state even when it is
    // disabled.
    if (!allOrNothingPossible) {
        cbAllOrNothing->setChecked(false);
        cbAllOrNothing->setEnabled(false);
        cbAllOrNothing->setToolTip(QStringLiteral("行数超过一次导入的上限，只能导入通过检查的行"));
    }
    connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
    // Closing after a successful import accepts the dialog, so the result of exec() can tell it
    // from closing without one.
    connect(btnClose, &QPushButton::clicked, this, [this] { m_imported ? accept() : reject(); });
    showSummary();
}

TRuleImportForm::~TRuleImportForm() = default;

QVariant TRuleImportForm::firstAdded() const
{
    // The first match in row order wins. The empty variant for no match is also what
    // btnImportClick tests to learn whether the import added anything.
    for (const cfserver::ImportRow& r : m_model->rows()) {
        if (r.status == QLatin1String("added"))
            return QVariantList{r.fund, r.id};
    }
    return {};
}

void TRuleImportForm::showSummary()
{
    int pass = 0, added = 0;
    for (const cfserver::ImportRow& r : m_model->rows()) {
        // Only "ready" counts as passing: of 5 rows with 3 ready, the label says 3 can be imported
        // and 2 cannot, and the button is enabled.
        pass += r.status == QLatin1String("ready") ? 1 : 0;
        added += r.status == QLatin1String("added") ? 1 : 0;
    }
    const int n = int(m_model->rows().size());
    if (m_imported)
        lblSummary->setText(added > 0 ? QStringLiteral("共%1行，已导入%2行。").arg(n).arg(added)
                                      : QStringLiteral("共%1行，没有导入任何规则。").arg(n));
    else
        lblSummary->setText(QStringLiteral("共%1行：可导入%2行，不能导入%3行。").arg(n).arg(pass).arg(n - pass));
    btnImport->setEnabled(!m_imported && pass > 0);
}

void TRuleImportForm::btnImportClick()
{
    if (!m_handler)
        return;
    // The handler gets all rows, including those that did not pass. m_imported must be set from
    // its answer before showSummary, which chooses the wording and the button's state by it.
    m_model->setRows(m_handler(m_model->rows(), cbAllOrNothing->isChecked()));
    m_imported = firstAdded().isValid();
    showSummary();
    // The hint is appended last because showSummary replaces the whole label text.
    if (!m_imported)
        lblSummary->setText(
            lblSummary->text() +
            QStringLiteral("有行未通过检查，没有导入任何规则；取消勾选“全部通过才导入”可只导入通过检查的行。"));
}
