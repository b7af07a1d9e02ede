#pragma once
// The list of carry-forward rules of clearing funds: loading, single and batch deletion, export to
// Excel, copying rules to other account sets and the hooks that open the rule editor.
#include "common/Base_ListFrame.h"
#include "common/vqPubUtils.h"
#include "vqAutoCarryForward.h"
#include <cfdata/recordset.h>
#include <cfui/Action.h>
#include <tuvolib/RepActions.h>

#include <QStringList>
#include <QVariant>
#include <functional>

class TADODataSet;
class TMenuItem;

// Pieces of the list's documents and messages that need no widget.
namespace cflist {

// Rows for an action as MultiSelectAction answers them: [n, key1 .. keyn]; empty when Null.
QVariantList SelectedNodes(const QVariant& answer);

// The confirmation of a deletion: {text, title}.
QStringList DeleteConfirmation(bool singleRow, int deletableCount);
// <Param FundID=".." ItemID=".." ztbh_ItemID=".."/> for the rows of a MultiSelectAction answer.
QString DeleteDocument(const QVariant& answer);

// Export name for the FundID of the provider's document and the caption of that account set.
QString ExportName(const QString& fundId, const QString& caption);
// The export's second sheet: every balance-handling condition code with its caption.
TExportSheet ConditionSheet();

// Account-set codes of the selected rules, in order, repetitions included ("3,3").
QString SourceText(const QVariant& answer);
// The chosen targets split at commas and blanks (a double-quoted entry may hold both).
QStringList TargetList(const QString& targets);

// Distinct kmdm and ztbh of at most the first 10 rows, each comma-separated.
void CollectSubjectsAndBooks(TRecordset* rs, QString* codes, QString* books);
QString MissingSubjectsMessage(TRecordset* rs);
QString LeafMismatchMessage(const QString& fundId, TRecordset* rs);
QString DuplicatesMessage(const QStringList& fullNames);
// <Param FundID=".." ItemID=".." ToFundID=".." /> of the copy's checks and of the copy itself.
QString CheckDocument(const QString& fundId, const QString& itemId, const QString& targets);
// The status line after copying to account sets.
QString CopyOutcome(int copied, int targets, int skipped);

} // namespace cflist

class TListFindBar;
class TListLoadProgress;
class TRepExportAction;
class TRowsetLoader;

class TFrameCF_List : public TBaseListFrame {
    Q_OBJECT
    Q_PROPERTY(TAction* acExcel READ acExcel)
    Q_PROPERTY(TAction* acCopyTo READ acCopyTo)
    Q_PROPERTY(TAction* acCopy READ acCopy)
    Q_PROPERTY(TAction* acImport READ acImport)
    Q_PROPERTY(TAction* acPrecheck READ acPrecheck)

public:
    explicit TFrameCF_List(QWidget* AOwner = nullptr);
    ~TFrameCF_List() override;

    TADODataSet* ADODataSet1 = nullptr;
    TAction* actCopyTo = nullptr;
    TAction* actExcel = nullptr;
    TAction* actCopy = nullptr;
    TMenuItem* NCopy = nullptr;
    TMenuItem* NCopyTo = nullptr;
    // The next run dates of the ticked rules (or the current one), after the list's own items.
    TAction* actSchedule = nullptr;
    TMenuItem* NSchedule = nullptr;
    TAction* actPreview = nullptr;
    TMenuItem* NPreview = nullptr;
    // The history window of the current rule ("修改历史", Ctrl+H), after the items above.
    TAction* actHistory = nullptr;
    TMenuItem* NHistory = nullptr;

    TAction* acExcel() const { return actExcel; }
    TAction* acCopyTo() const { return actCopyTo; }
    TAction* acCopy() const { return actCopy; }

    // --- import from Excel (import/vqCarryForward_Import.cpp) and the copy pre-check (precheck/CopyPrecheck.cpp)
    TAction* actImport = nullptr;   // "从Excel导入"
    TAction* actPrecheck = nullptr; // "复制预检"
    TMenuItem* NImport = nullptr;
    TMenuItem* NPrecheck = nullptr;
    TAction* acImport() const { return actImport; }
    TAction* acPrecheck() const { return actPrecheck; }
    void actImportExecute(QObject* Sender);
    // Reads the workbook, checks every row with the server and shows the preview; true when rules were added.
    bool ImportFromFile(const QString& path);
    void actPrecheckExecute(QObject* Sender);
    // The selection dialog's callback: the pre-check of the selected rules against the targets and its report.
    int DoPrecheckFunds(const QByteArray& targets);

    TParamProviderEvent FParamProvider{nullptr, nullptr};

    // The caption the account-set column shows for a code; empty when it has none.
    QString GetZTBHCaption(const QString& code);

    // --- record callbacks
    void DoRefresh(TDataSet*& ADataSet);
    bool DoDelNode(const QVariant& NodeID);
    bool DoAddNode(QVariant& NodeID);
    bool DoEditNode(const QVariant& NodeID);
    bool DoOpenNode(const QVariant& NodeID);

    // --- action handlers
    void actExcelExecute(QObject* Sender);
    // What a print (or another report action) of these rows writes is counted in the list's indicator, as the
    // export's is: "正在打印清算款结转记录，已写 n / N 条……", with its 取消.
    void CountWritesOf(TRepExportAction* action, const QString& doing);
    void actCopyToExecute(QObject* Sender);
    void actCopyExecute(QObject* Sender);
    void actHistoryExecute(QObject* Sender);

    // --- copying to other account sets (the selection dialog calls DoCopyToFunds)
    // Opens the account-set selection for the ticked rules; the dialog calls back with the targets.
    // Refreshes the list when the dialog ends with a change.
    void SelectTargetsForTicked(const QString& title, TSelectFundsEvent callback);
    int DoCopyToFunds(const QByteArray& targets);
    bool CheckSubjectsExist(const QString& fundId, const QString& targets, const QString& itemId);
    bool CheckLeafConsistency(const QString& fundId, const QString& targets, const QString& itemId);
    bool RuleExistsInTarget(const QString& target, const QString& fundId, const QString& itemId);
    void CopyRuleToTarget(const QString& target, const QString& fundId, const QString& itemId, QStringList& duplicates,
                          QString& outcome);

    // The provider's answer; false also without a provider.
    bool CallParamProvider(QString& params) const;
    // The export action of the last actExcelExecute run, kept only for its name and title (tests).

    // The signed-in user's column widths and sort order of this list, kept in the settings between
    // runs: restored when the list is made (the sort at its first load), saved when it goes.
    void RestoreLayout();
    void SaveLayout() const;
    // The indicator shown while the rows arrive (objectName "loadProgress"), and the load under way.
    TListLoadProgress* LoadProgress() const { return FLoadProgress; }
    TRowsetLoader* Loading() const { return FLoader; }
    // The find bar at the list's foot (Ctrl+F, objectName "findBar") and its action.
    TListFindBar* FindBar() const { return FFindBar; }
    TAction* actFindBar = nullptr;
    // Ctrl+A: every row the list may tick, as a click on the 选择 title selects them.
    TAction* actSelectAll = nullptr;
    void SelectAllRows();

private:
    void CreateColumns();
    // The sort kept from the last session as a sort text for these rows; empty when none applies.
    QString SavedSortText(const TRecordset& rs);
    void ShowSortMarkers(const QString& sortText);
    QString FSavedSort;
    QString FShownFund; // the account set whose rows the list last asked for
    void CreateImportActions();
    TListLoadProgress* FLoadProgress = nullptr;
    int RowsToWrite() const;             // what an export or print of the list writes
    QMetaObject::Connection FCountedRun; // the end of a counted run of CountWritesOf's action
    TListFindBar* FFindBar = nullptr;
    TRowsetLoader* FLoader = nullptr; // lives on DoRefresh's stack while it waits
    QString FLastCopyFailure;         // why the last CopyRuleToTarget failed; empty after a copy or a duplicate
};
