#pragma once
// The history window of the rule list: the changes of one rule (or of an account set within dates),
// newest first, the field-by-field comparison of the selected change, the account set's deleted
// rules with their restore, and the export of the changes to Excel.
#include "history/RuleHistoryModel.h"

#include <QDialog>
#include <QVariant>
#include <memory>

class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QWidget;
class TADODataSet;
class TDBGridEh;
namespace Ui {
class RuleHistoryForm;
}

class TRuleHistoryForm : public QDialog {
    Q_OBJECT
public:
    // listGrid: the rule list's grid, whose columns give titles and captions (a view, it outlives
    // the window); rule 0: the account set's changes within the dates shown.
    TRuleHistoryForm(QWidget* parent, TDBGridEh* listGrid, int fund, qint64 rule);
    ~TRuleHistoryForm() override;

    // Components of the form layout.
    QLabel* lblRule = nullptr;
    QWidget* pnlDates = nullptr;
    QDateEdit* dtFrom = nullptr;
    QDateEdit* dtTo = nullptr;
    QPushButton* btnQuery = nullptr;
    QTabWidget* tabPages = nullptr;
    QWidget* tabChanges = nullptr;
    QWidget* tabDeleted = nullptr;
    QTableView* tvChanges = nullptr;
    QTableView* tvDeleted = nullptr;
    QTableView* tvCompare = nullptr;
    QPushButton* btnRestore = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnClose = nullptr;

    cfhistory::THistoryListModel* ChangesModel = nullptr;
    cfhistory::THistoryListModel* DeletedModel = nullptr;
    cfhistory::TRuleCompareModel* CompareModel = nullptr;

    // Reload from the server; false (after showing the message) when a call failed.
    bool LoadChanges();
    bool LoadDeleted();

    void btnRestoreClick();
    void btnExportClick();

    // [account set, new id] of the rule a restore added; Null when none was.
    QVariant RestoredNodeID() const { return FRestored; }

private:
    // The comparison of the current row of the page shown; the buttons' states.
    void ShowCompare();
    QTableView* CurrentView() const;
    const cfhistory::TChange* CurrentChange() const;
    void SelectFirstRow(QTableView* view);

    std::unique_ptr<Ui::RuleHistoryForm> ui;
    cfhistory::TListCaptions FCaptions;
    int FFund;
    qint64 FRule;
    QString FRuleSummary; // names the rule in texts and file names
    QVariant FRestored;
    // The grid the export action reads: built from the changes at each export, never shown.
    TDBGridEh* DBGridExport = nullptr;
    TADODataSet* ExportData = nullptr;
};

// Opens the window modally; true when a restore added a rule, whose NodeID is then in restoredNodeID.
bool ShowRuleHistory(QWidget* parent, TDBGridEh* listGrid, int fund, qint64 rule, QVariant& restoredNodeID);
