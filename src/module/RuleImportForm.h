#pragma once
// The preview of an import from Excel: every row of the workbook with its row number, its status
// and, for a row that does not pass, the reason; "导入" adds the passing rows (all or nothing, as the
// user chooses) through the handler the list gives, and the rows then show the outcome.
#include "RuleSheet.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

// The rows as a table: 行号, 状态, 账套, 摘要, 科目, 原因.
class TRuleImportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRuleImportModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setRows(const QList<cfserver::ImportRow>& rows);
    const QList<cfserver::ImportRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<cfserver::ImportRow> m_rows;
};

class TRuleImportForm : public QDialog {
    Q_OBJECT
public:
    // Runs the import of the rows for the chosen mode and answers the rows with their outcome.
    using ImportHandler =
        std::function<QList<cfserver::ImportRow>(const QList<cfserver::ImportRow>&, bool allOrNothing)>;

    TRuleImportForm(const QList<cfserver::ImportRow>& rows, bool allOrNothingPossible, ImportHandler handler,
                    QWidget* parent = nullptr);
    ~TRuleImportForm() override;

    TRuleImportModel* model() const { return m_model; }
    QTableView* tvRows = nullptr;
    QLabel* lblSummary = nullptr;
    QCheckBox* cbAllOrNothing = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnClose = nullptr;

    // The first rule added, [account set, rule] (Null before an import added one).
    QVariant firstAdded() const;

private:
    void btnImportClick();
    void showSummary();

    TRuleImportModel* m_model; // child of the form
    ImportHandler m_handler;
    bool m_imported = false;
};
