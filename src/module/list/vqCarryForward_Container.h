#pragma once
// The carry-forward container window: toolbar, account-set selector and the tree of business
// categories whose nodes create their list frames. It provides the frames' parameters and decides,
// from the account-set rights (TRowRights), which rows the user may open, edit, delete and copy.
#include "list/RowRights.h"
#include "vqAutoCarryForward.h"

#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class TAction;
class TBaseListFrame;
class TCalendarWarningBar;
class TActionList;
class TImageList;
class TListStatusLine;
class TMenuItem;
class TPopupMenu;
class TRepExportExcel;
class TRepPrintAction;
class TToolBar;
class TToolButton;
class TvqComboBook;

// A node of the category tree: a category node carries a frame factory, a group node none.
class TYwlbNode : public QTreeWidgetItem {
public:
    static constexpr int NodeType = QTreeWidgetItem::UserType + 1;
    TYwlbNode() : QTreeWidgetItem(NodeType) {}

    int32_t YwlbID = 0;
    TShowFrameFunc FrameFunc = nullptr;
    QPointer<QWidget> Frame;
    int ImageIndex = -1;
    int SelectedIndex = -1;
};

// The tree view with the container's vetoes on selection changes and collapsing.
class TYwlbTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TYwlbTreeView(QWidget* parent = nullptr);
    // Asked before the current node changes; false keeps the current node.
    std::function<bool(QTreeWidgetItem* node)> OnChanging;
    std::function<void(QTreeWidgetItem* node)> OnChange;
    // Asked before a node collapses; false refuses.
    std::function<bool(QTreeWidgetItem* node)> OnCollapsing;
    bool AllowChange(QTreeWidgetItem* node) const { return !OnChanging || OnChanging(node); }
    // Shows each node's image (selected image for the current one).
    void UpdateImages(TImageList* images);

private:
    TImageList* m_images = nullptr;
};

class TCarryForward_Container : public QWidget, public IYwlbContainer {
    Q_OBJECT
    Q_INTERFACES(IYwlbContainer)

public:
    explicit TCarryForward_Container(QWidget* parent = nullptr);
    ~TCarryForward_Container() override;

    // --- components of the form (each carries its name as objectName)
    TToolBar* ToolBar1 = nullptr;
    TToolButton* BtnOpen = nullptr;
    TToolButton* ToolButton1 = nullptr;
    TToolButton* btnAdd = nullptr;
    TToolButton* btnEdit = nullptr;
    TToolButton* btnCopyTo = nullptr;
    TToolButton* btnDel = nullptr;
    TToolButton* ToolButton2 = nullptr;
    TToolButton* btnRefresh = nullptr;
    TToolButton* ToolButton5 = nullptr;
    TToolButton* btnExcel = nullptr;
    TToolButton* btnPrint = nullptr;
    TToolButton* ToolButton4 = nullptr;
    TToolButton* btnClose = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* lblZTBH = nullptr;
    TvqComboBook* cbztbh = nullptr;
    QLabel* lblImportInstruction = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label1 = nullptr;
    TYwlbTreeView* tvYwlb = nullptr;
    TImageList* ImageList = nullptr;
    TImageList* ilTreeView = nullptr;
    TPopupMenu* Pm_copyto = nullptr;
    TMenuItem* N_copy = nullptr;
    TMenuItem* N_precheck = nullptr; // the rule list's copy pre-check, after "复制到账套"

    TRepPrintAction* FPrintAction = nullptr;
    TRepExportExcel* FExcelAction = nullptr;

    // --- added beside the form: keys of the window's own and the status line at its foot
    TActionList* FActionList = nullptr; // holds the print and export actions and the ones below
    TAction* FFocusAction = nullptr;    // F6: between the account-set selector and the list
    TAction* FStatusAction = nullptr;   // never shown; its idle update keeps the status line's counts
    TListStatusLine* StatusLine = nullptr;
    // Notice about trading calendars that end within 30 days of a shown rule's next run (child).
    TCalendarWarningBar* CalendarWarning = nullptr;
    // The status line's API for other windows: the outcome of an action and its reasons.
    void showOutcome(const QString& text, const QStringList& details = {});

    // --- IYwlbContainer
    int32_t GetYwlbStatus() override { return 0; }
    // Waits for a load of the shown list to end: rebuilding would start another frame's load inside it.
    void RefreshYwlb() override;

    // --- tree
    void BuildYwlbTree();
    void AddYwlbCategory(const QString& path, const QString& caption, int32_t code, TShowFrameFunc factory);
    TYwlbNode* FindOrAddYwlbGroup(const QString& caption, TYwlbNode* parent);
    TYwlbNode* SelectedNode() const;

    // --- the parameter provider handed to every frame
    bool ProvideParams(QString& params);
    static bool ProvideParamsThunk(void* context, QString* params);

    // --- rows an action may touch: Null or [n, key1 .. keyn]
    void FrameMultiSelectAction(QObject* Sender, QVariant& ASelects, const QString& act);

    // --- update handlers of the frame's actions
    void acOpenUpdate(TAction* Sender);
    void acAddUpdate(TAction* Sender);
    void acEditUpdate(TAction* Sender);
    void acDelUpdate(TAction* Sender);
    void acCopyUpdate(TAction* Sender);
    void acExportUpdate(TAction* Sender);

    // --- framework handlers
    void FormCreate();
    void FormShow();
    bool tvYwlbChanging(QTreeWidgetItem* node);
    void tvYwlbChange(QTreeWidgetItem* node);
    bool tvYwlbCollapsing(QTreeWidgetItem* node);
    void cbztbhChange();
    void ParamEdtChange();
    void WMSelectFund(qintptr wParam, qintptr lParam);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The selected node's frame when it is the given frame; null otherwise.
    TBaseListFrame* SelectedFrameIs(QObject* frame) const;
    // The node's frame with a data set that exists, is open and not empty.
    static bool HasRows(TBaseListFrame* frame);
    void HookFrame(TBaseListFrame* frame);
    // Asks about the calendars of the shown account sets' rules after a list was loaded for them.
    void CheckCalendars();
    // Why an action is disabled: no rows, no row ticked, or the account sets without the right bit.
    QString NoRowsReason(TBaseListFrame* frame) const;
    QString RightsReason(TBaseListFrame* frame, int bit) const;
    void CreateKeysAndStatus();
    // Whether FrameMultiSelectAction would answer rows, for the update handlers (kept over idle passes).
    bool ActionHasRows(TBaseListFrame* frame, const QString& act);
    // The frame's rows as the rights look at them.
    TRowList RowsOf(TBaseListFrame* frame) const;
    TRowRights m_rights;
    // Shrinks and moves the window into its screen's available area when it does not fit.
    void FitToScreen();
    // The user's size, place and account set of the last run: put back when first shown, kept when
    // the window goes. False when there were none.
    bool RestoreWindow();
    void RestoreLastFund();
    void SaveWindow() const;
    QString m_savedFund;
    void SwitchFocus();
    void UpdateStatusCounts();
    void AttachButtons(TBaseListFrame* frame);
    TYwlbNode* m_firstCategory = nullptr;
    bool m_destroying = false;
    bool m_fitted = false;
    bool m_rebuildQueued = false;
};

// The window's title: a networked one names its server and user.
QString ContainerTitle(const QString& caption, const QString& server, const QString& user);

// The container export's work: a new window owned by the application, not shown.
TCarryForward_Container* CreateCarryForwardContainer();
