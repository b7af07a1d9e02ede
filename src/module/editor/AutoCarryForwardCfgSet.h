#pragma once
// The rule editor: the modal dialog that creates, copies, edits and shows one carry-forward rule,
// and its four entry operations.
#include "common/Base_DlgForm.h"
#include <cfdata/recordset.h>

#include <QFlags>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

// NodeID of a rule: QVariantList{account-set code (text), rule id (integer)}.
bool AddCFDetail(const QString& fundId, QVariant& nodeId);
bool CopyCFDetail(const QVariant& nodeId, QVariant& newNodeId);
bool EditCFDetail(const QVariant& nodeId);
bool ViewCFDetail(const QVariant& nodeId);

class QLabel;
class QLineEdit;
class QToolButton;
class TCurrencyEdit;
class TvqComboBook;
class TvqComboBoxValue;
namespace Ui {
class CFDetailFrm;
}

enum TCFDetailMode { cdmView = 0, cdmNew = 1, cdmEdit = 2, cdmCopy = 3 };

enum TCFRefreshPart {
    rpSubjectLists = 1,
    rpTradingDayType = 2,
    rpSubjectDependents = 4,
    rpSubjectMode = 8,
};
Q_DECLARE_FLAGS(TCFRefreshParts, TCFRefreshPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCFRefreshParts)

// Pieces of the editor that need no widget.
namespace cfeditor {

// Caption of a balance-handling condition; ratio goes into "5" and "6".
QString ConditionCaption(const QString& code, const QString& ratio);
// Conditions offered for a condition set (yetj) in order; nullopt when the set is unknown and the
// list is to be left as it is. "0" and "99" offer "全部" only.
std::optional<QStringList> ConditionSet(const QString& yetj);
// The conditions a loaded rule is shown with: "0".."4", "5" and "6" only for a rule that has one of
// them, then "7".."10".
QStringList SeedConditions(const QString& ruleCondition);

// The day count as the save document carries it: the shortest form, no decimal point for a whole number.
QString FormatDays(double days);

// <Params KM=".." FundID=".." LeafOnly=".." Ywlb=".." Jdfx=".."/> for the subject picker.
QString SelectKmDocument(const QString& km, const QString& fundId, const QString& leafOnly, const QString& ywlb,
                         const QString& jdfx);

// The values of a save document, in document order.
struct TSaveRecord {
    int ItemID = 0;
    QString FundID;
    QString vc_jzzq;
    double l_ts = 0;
    QString vc_JYRLX;
    QString l_rqlx;
    QString l_kmms;
    QString vc_dykm;
    QString vc_jfkm;
    QString vc_dfkm;
    QString vc_zy;
    QString l_yezfbz;
    // Edit: the modification stamp of the rule as loaded, so that the server refuses a save over a
    // change made since; empty: not sent.
    QString d_modified;
};
// <param ItemID FundID l_ywlb(3101) vc_jzlx("01") vc_jzzq l_ts vc_JYRLX l_rqlx l_kmms vc_dykm vc_jfkm
//        vc_dfkm vc_zy l_yezfbz [d_modified]/>
QString BuildSaveXml(const TSaveRecord& r);
// <Params FundID ItemID/>
QString BuildLoadXml(const QString& fundId, int itemId);

// Items of a subject box that typed text names (indexes into captions and codes). The item whose code
// or caption the text is exactly, alone; otherwise every item whose code begins with the text or whose
// name (the caption after its code) contains it, ignoring case. Blank text names none.
QList<int> TypedSubjectMatches(const QStringList& captions, const QStringList& codes, const QString& typed);

// Days text check: blank passes; an integer above 20 or text that is no integer fails.
bool DaysTextTooLarge(const QString& text);

// The subject picker's entry; replaceable for tests. The default looks "CustEntryFunc" up in
// "CustForm.dll" at each call.
using TPickerLookup = std::function<void*()>;
TPickerLookup SetPickerLookup(TPickerLookup lookup);

} // namespace cfeditor

class TCFDetailFrm : public TBaseDialogForm {
    Q_OBJECT
public:
    explicit TCFDetailFrm(QWidget* AOwner = nullptr);
    ~TCFDetailFrm() override;

    // --- components
    QLabel* lblZT = nullptr;
    TvqComboBook* cbZT = nullptr;
    QLabel* lblYWLB = nullptr;
    TvqComboBoxValue* cb_ywlb = nullptr;
    QLabel* lblJZPD = nullptr;
    TvqComboBoxValue* cbJZPD = nullptr;
    QLabel* lblJZTS = nullptr;
    TCurrencyEdit* edtJZTS = nullptr;
    QLabel* lblRQLX = nullptr;
    TvqComboBoxValue* cbRQLX = nullptr;
    QLabel* lblJYRLX = nullptr;
    TvqComboBoxValue* cbJYRLX = nullptr;
    QLabel* lblKMMS = nullptr;
    TvqComboBoxValue* cbbKMMS = nullptr;
    QLabel* lblYECLTJ = nullptr;
    TvqComboBoxValue* cbYECLTJ = nullptr;
    QLabel* lblDYKM = nullptr;
    TvqComboBoxValue* cbbAccCode = nullptr;
    QToolButton* btnSearchDYKM = nullptr;
    QLabel* lblJFKM = nullptr;
    TvqComboBoxValue* cbbJFKM = nullptr;
    QToolButton* btnSearchJFKM = nullptr;
    QLabel* lblDFKM = nullptr;
    TvqComboBoxValue* cbbDFKM = nullptr;
    QToolButton* btnSearchDFKM = nullptr;
    QLabel* lblZY = nullptr;
    QLineEdit* edtZY = nullptr;

    // --- state
    QString FFundID;
    int FItemID = 0;
    QString FModified;   // the loaded rule's modification stamp, sent with an edit's save
    QString FLoadedSave; // edit: the save document of the rule as loaded (saved unchanged it is itself)
    TCFDetailMode FMode = cdmNew;
    bool FLoading = false;
    QString FDYKMCode;
    QString FJFKMCode;
    QString FDFKMCode;
    QString FKeptYECLTJ;
    // The box the direction binding last copied a caption into, and that caption: freed unchanged, it is emptied.
    TvqComboBoxValue* FCopiedInto = nullptr;
    QString FCopiedCaption;

    // --- creation, showing, keys
    void FormCreate() override;
    void FormShow() override;
    bool FormKeyPress(QKeyEvent* e) override;
    void InitLists();
    void SetDetailMode(TCFDetailMode mode);
    // The focused control is a value combo box or edit whose read-only state is set.
    bool ActiveControlReadOnly() const;

    // --- load and save
    void LoadItem();
    void SeedListsFromItem(TRecordset* rs);
    int SaveItem();
    QString BuildSaveXml() const;
    cfeditor::TSaveRecord SaveRecord() const;
    // Saving an exact copy of another rule of the same account set asks first (default 否); false
    // when the user keeps the dialog open.
    bool ConfirmIfDuplicate();
    void BtnOkClick();

    // --- dependents
    void RefreshDependents(TCFRefreshParts parts);
    void LoadSubjectLists();
    void LoadBalanceConditions(const QString& fundId, const QString& code);
    void ApplySubjectDirection();
    bool SelectSubject(QString& code, QString& caption, const QString& leafOnly, const QString& ywlb,
                       const QString& jdfx);

    // --- checks
    bool CheckInput();
    bool IsLeafSubject(const QString& fundId, const QString& code);

    // --- handlers
    void cbZTChange();
    void cbRQLXChange();
    void cbbAccCodeChange();
    void cbbKMMSChange();
    void cbbKMMSDropDown();
    void btnSearchDYKMClick();
    void btnSearchJFKMClick();
    void btnSearchDFKMClick();
    // Enter or Tab in a subject box whose text names no item yet: one match is selected, several open
    // the picker on the typed text. True when the picker took the key.
    bool ResolveTypedSubject(TvqComboBoxValue* box);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The lower separator: a two-pixel line right above the footer (top 326 at the designed size).
    void PlaceLowerLine();
    // The eleven controls and field names of a load, in fill order.
    QList<QWidget*> FillTargets() const;
    static QVariantList FillFields();
    // Copies a box's source lists into Items and Values, keeping the shown text when it is offered.
    static void ApplySources(TvqComboBoxValue* box);
    // The pickers of the three boxes, opened on a code or on typed text.
    void PickCorresponding(const QString& start);
    void PickDebit(const QString& start);
    void PickCredit(const QString& start);
    // A box holding the bare code of one of its items takes that item (its change runs as a pick's does).
    void TakeBareCode(TvqComboBoxValue* box);
    // Direction of the corresponding subject; false after a failure that showed a message.
    bool LookUpDirection(const QString& code, int flags, QString& direction);
    Ui::CFDetailFrm* ui = nullptr;
    // Handler connections, cut before the controls go: a box may still signal while it is destroyed.
    QList<QMetaObject::Connection> FConnections;
};

// Prepares an editor for one mode as the entry operations do (for new: fundId; otherwise nodeId).
// False when adding is refused (the account set is not offered); the message has been shown.
bool PrepareCFDetail(TCFDetailFrm& dlg, TCFDetailMode mode, const QString& fundId, const QVariant& nodeId);
