#pragma once
// The preview of an import from Excel: every row of the workbook with its row number, its status
// and, for a row that does not pass, the reason; "导入" adds the passing rows (all or nothing, as the
// user chooses) through the handler the list gives, and the rows then show the outcome.
#include <cfrules/RuleSheet.h>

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
    void setRows(const QList<cfrules::ImportRow>& rows);
    const QList<cfrules::ImportRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<cfrules::ImportRow> m_rows;
};

class TRuleImportForm : public QDialog {
    Q_OBJECT
public:
    // Runs the import of the rows for the chosen mode and answers the rows with their outcome.
    using ImportHandler = std::function<QList<cfrules::ImportRow>(const QList<cfrules::ImportRow>&, bool allOrNothing)>;

    TRuleImportForm(const QList<cfrules::ImportRow>& rows, bool allOrNothingPossible, ImportHandler handler,
                    QWidget* parent = nullptr);
    ~TRuleImportForm() override;

    // Checks rows without adding them (the import's dry run) and answers them with their status.
    using CheckHandler = std::function<QList<cfrules::ImportRow>(const QList<cfrules::ImportRow>&)>;
    // The account set the window was opened on. Rows the workbook puts into other sets are imported
    // there after a question; "全部导入到当前账套" puts every row into this one, checked anew.
    void SetSelectedFund(const QString& fund, const QString& caption, CheckHandler check);
    // The passing rows the workbook puts into account sets other than the selected one.
    int RowsForOtherSets() const;

    TRuleImportModel* model() const { return m_model; }
    QTableView* tvRows = nullptr;
    QLabel* lblSummary = nullptr;
    QCheckBox* cbAllOrNothing = nullptr;
    QCheckBox* cbIntoSelected = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnClose = nullptr;

    // The first rule added, [account set, rule] (Null before an import added one).
    QVariant firstAdded() const;

private:
    void btnImportClick();
    void showSummary();
    void cbIntoSelectedClick();

    TRuleImportModel* m_model; // child of the form
    ImportHandler m_handler;
    bool m_imported = false;
    QString m_fund, m_fundCaption;
    CheckHandler m_check;
    QList<cfrules::ImportRow> m_asRead; // the rows with the account sets the workbook names
};
