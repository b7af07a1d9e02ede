#pragma once
// The generic list frame: shows the records of one data set in a read-only grid and
// offers the record actions, each delegated to a callback that receives the record's
// key (NodeID). Derived lists set the properties in their constructor.
#include <cfdata/cfvariant.h>
#include <cfui/Grid.h>

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class TAction;
class TActionList;
class TImageList;
class TMenuItem;
class TPopupMenu;
class TSelectForm;

// Callbacks. NodeID: the value of the single key field, or a QVariantList with one
// element per key field; Null (invalid QVariant) stands for no record.
// Receives the data set bound now (or none) and leaves in it the data set to show, open.
using TRefreshEvent = std::function<void(TDataSet*& ADataSet)>;
// Receives Null; true when a record was created; may set NodeID to the new key.
using TAddNodeEvent = std::function<bool(QVariant& NodeID)>;
// True when the list must be reloaded.
using TEditNodeEvent = std::function<bool(const QVariant& NodeID)>;
// CanSelect arrives true; the handler clears it to forbid selecting that record.
using TCanSelectEvent = std::function<void(const QVariant& NodeID, bool& CanSelect)>;
// Fills ASelects for the named action: Null, or [n, key1 .. keyn].
using TMultiSelectAction = std::function<void(QObject* Sender, QVariant& ASelects, const QString& act)>;

enum TVerifyMode : quint8 { vmUndo = 0, vmUnVerify = 1 };

// A set of TVerifyMode in one byte: bit 0 vmUndo, bit 1 vmUnVerify.
class TVerifyModes {
public:
    constexpr TVerifyModes() = default;
    constexpr TVerifyModes(std::initializer_list<TVerifyMode> modes)
    {
        for (TVerifyMode m : modes)
            m_bits |= quint8(1u << m);
    }
    static constexpr TVerifyModes fromByte(quint8 bits)
    {
        TVerifyModes r;
        r.m_bits = bits & 3u;
        return r;
    }
    constexpr quint8 toByte() const { return m_bits; }
    constexpr bool contains(TVerifyMode m) const { return (m_bits >> m) & 1u; }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr bool operator==(const TVerifyModes&) const = default;

private:
    quint8 m_bits = 0;
};

class TBaseListFrame : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString ID READ ID WRITE SetID)
    Q_PROPERTY(bool SortEnabled READ SortEnabled WRITE SetSortEnabled)
    Q_PROPERTY(bool FindEnabled READ FindEnabled WRITE SetFindEnabled)
    Q_PROPERTY(bool ColVisibility READ ColVisibility WRITE SetColVisibility)
    Q_PROPERTY(bool MultiSelect READ MultiSelect WRITE SetMultiSelect)
    Q_PROPERTY(bool MultiSelectEx READ MultiSelectEx WRITE SetMultiSelectEx)
    Q_PROPERTY(QString LookField READ LookField WRITE SetLookField)
    Q_PROPERTY(bool VerifyEnabled READ VerifyEnabled WRITE SetVerifyEnabled)
    Q_PROPERTY(bool bShowSerialNO READ bShowSerialNO WRITE SetbShowSerialNO)

public:
    explicit TBaseListFrame(QWidget* AOwner = nullptr);
    ~TBaseListFrame() override;

    // --- components of the form (owned by the frame; each carries its name as objectName)
    TDBGridEh* DBGridEh1 = nullptr;
    TDataSource* dsData = nullptr;
    TPopupMenu* PopupMenu1 = nullptr;
    TMenuItem* NacOpen = nullptr;
    TMenuItem* NacVerify = nullptr;
    TMenuItem* Nac_Sep1 = nullptr;
    TMenuItem* NacAdd = nullptr;
    TMenuItem* NacEdit = nullptr;
    TMenuItem* NacDel = nullptr;
    TMenuItem* NacUndo = nullptr;
    TMenuItem* Nac_SepCheck = nullptr;
    TMenuItem* NacUnVerify = nullptr;
    TMenuItem* Nac_Sep2 = nullptr;
    TMenuItem* NacRefresh = nullptr;
    TMenuItem* NacFind = nullptr;
    TActionList* ActionList1 = nullptr;
    TAction* acAdd = nullptr;
    TAction* acOpen = nullptr;
    TAction* acEdit = nullptr;
    TAction* acDel = nullptr;
    TAction* acUndo = nullptr;
    TAction* acVerify = nullptr;
    TAction* acUnVerify = nullptr;
    TAction* acRefresh = nullptr;
    TAction* acFind = nullptr;
    TAction* acClose = nullptr;
    TImageList* ImageList = nullptr; // toolbar image set; the actions' image indexes refer to it

    // The data set bound to dsData, or none.
    TDataSet* DataSet() const;

    // --- properties
    QString ID() const { return FID; }
    void SetID(const QString& v) { FID = v; }
    bool SortEnabled() const { return FSortEnabled; }
    void SetSortEnabled(bool v);
    bool FindEnabled() const;
    void SetFindEnabled(bool v);
    bool ColVisibility() const { return FColVisibility; }
    void SetColVisibility(bool v);
    bool MultiSelect() const { return FSelectedKeys != nullptr; }
    virtual void SetMultiSelect(bool v);
    bool MultiSelectEx() const { return FMultiSelectEx; }
    void SetMultiSelectEx(bool v) { FMultiSelectEx = v; }
    QString LookField() const { return FLookField; }
    void SetLookField(const QString& v);
    QStringList KeyFields() const { return FKeyFields; }
    bool VerifyEnabled() const { return FVerifyEnabled; }
    virtual void SetVerifyEnabled(bool v);
    TVerifyModes VerifyModes() const { return FVerifyModes; }
    virtual void SetVerifyModes(TVerifyModes v);
    bool bShowSerialNO() const { return FShowSerialNO; }
    void SetbShowSerialNO(bool v);

    const TRefreshEvent& OnRefresh() const { return FOnRefresh; }
    void SetOnRefresh(TRefreshEvent h) { FOnRefresh = std::move(h); }
    const TAddNodeEvent& OnAddNode() const { return FOnAddNode; }
    void SetOnAddNode(TAddNodeEvent h) { FOnAddNode = std::move(h); }
    const TEditNodeEvent& OnEditNode() const { return FOnEditNode; }
    void SetOnEditNode(TEditNodeEvent h) { FOnEditNode = std::move(h); }
    const TEditNodeEvent& OnDelNode() const { return FOnDelNode; }
    void SetOnDelNode(TEditNodeEvent h) { FOnDelNode = std::move(h); }
    // Assigning a handler makes acOpen visible and "查看" the default popup item.
    const TEditNodeEvent& OnOpenNode() const { return FOnOpenNode; }
    void SetOnOpenNode(TEditNodeEvent h);
    const TEditNodeEvent& OnVerifyNode() const { return FOnVerifyNode; }
    void SetOnVerifyNode(TEditNodeEvent h) { FOnVerifyNode = std::move(h); }
    const TEditNodeEvent& OnUndoNode() const { return FOnUndoNode; }
    void SetOnUndoNode(TEditNodeEvent h) { FOnUndoNode = std::move(h); }
    const TEditNodeEvent& OnUnVerifyNode() const { return FOnUnVerifyNode; }
    void SetOnUnVerifyNode(TEditNodeEvent h) { FOnUnVerifyNode = std::move(h); }
    const TCanSelectEvent& OnCanSelect() const { return FOnCanSelect; }
    void SetOnCanSelect(TCanSelectEvent h) { FOnCanSelect = std::move(h); }
    // Kept for derived lists; the frame never calls it.
    const TMultiSelectAction& MultiSelectAction() const { return FMultiSelectAction; }
    void SetMultiSelectAction(TMultiSelectAction h) { FMultiSelectAction = std::move(h); }

    // --- operations
    // Reloads through OnRefresh and moves to the record with key NodeID; Null keeps the current record.
    virtual void RefreshList(const QVariant& NodeID);
    void RefreshList() { RefreshList(QVariant()); }
    // True while a reload runs; a reload asked for meanwhile is queued and runs when it ends.
    bool IsRefreshing() const { return FRefreshing; }
    // Key of the current record; Null without an open, non-empty data set or without LookField.
    QVariant GetCurrentNodeID();
    // First column whose field name equals AFieldName ignoring case; appended when ACreate.
    TColumnEh* FindColumn(const QString& AFieldName, bool ACreate);
    // Applies a specification text such as "Width=30;Title=序号;Index=0".
    void ApplyColumnSpec(TColumnEh* AColumn, const QString& ASpec);

    // Selected keys in selection order; empty (and SelectedKeys() null) while multi-select is off.
    int SelectedCount() const { return FSelectedKeys ? FSelectedKeys->count() : 0; }
    QVariant SelectedKey(int i) const { return FSelectedKeys ? FSelectedKeys->at(i) : QVariant(); }
    const cf::TKeyList* SelectedKeys() const { return FSelectedKeys.get(); }
    // Record number of the anchor of range selection; -1 for none.
    int AnchorRow() const { return FAnchorRow; }
    bool IsSelected(const QVariant& NodeID) const { return FSelectedKeys && FSelectedKeys->contains(NodeID); }

    // Raises the frame, focuses it and puts its action lists first on the form, so that its
    // shortcuts win over those of other frames. Also runs when the frame is raised otherwise.
    void BringToFront();

    // --- rules that need no widget (public for tests)
    // LookField normalisation: trimmed, "," and "|" become ";", one leading and one trailing ";" go.
    static QString NormalizeLookField(const QString& text);
    // The delimited-text rule: items end at the delimiter and at blanks and control characters,
    // blanks after a delimiter are skipped, a double-quoted item may hold both.
    static QStringList SplitDelimitedText(const QString& text, QChar delimiter);
    // Which mouse rule a mouse-down in multi-select mode follows.
    enum class TMouseRule { Toggle, ToggleSetAnchor, Range, ClearAnchor, Plain };
    static TMouseRule MouseRule(bool onSelectColumn, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    // Offers the eligible columns (visible, no check boxes, a field of the data set) in the field
    // boxes of a filter dialog; returns the map field-box entry -> grid column index.
    QList<int> FillFindForm(TSelectForm& form);
    // Runs the conditions of a filled filter dialog over the loaded data: every record that
    // fails a row is deleted from it. columnMap: field-box entry -> grid column index.
    void ApplyFindConditions(TSelectForm& form, const QList<int>& columnMap);

    // Row colours come from the host's shared settings block; a reader replaces it (tests, tools).
    // With neither an attached block nor a reader the grid keeps its own colours.
    using TColorReader = std::function<quint32(int offset)>;
    static void SetColorReader(TColorReader reader);
    // The 13 x 13 check box inside a cell (the whole width or height when the cell is smaller).
    static QRect CheckBoxRect(const QRect& cell);

signals:
    // A reload was asked for while one runs: the running one's load may be given up for it.
    void refreshQueued();
    // The outermost reload has ended (queued ones included).
    void refreshEnded();

protected:
    // Forgets a queued reload (the window is closing).
    void DropQueuedRefresh();
    // The selection itself, for derived lists that select by program; null while multi-select is off.
    cf::TKeyList* SelectionList() { return FSelectedKeys.get(); }
    // Key of the current record; of the recordset row at position pos when pos > 0 (exact values).
    QVariant ReadNodeID(int recNo = 0);
    bool NeedsRecordsetKeys();
    void PruneSelection();
    bool CanSelect(const QVariant& NodeID);
    void SortGridByField(TDBGridEh* grid, const QString& fieldName);
    TMenuItem* FindMenuPath(TPopupMenu* menu, const QString& path, bool create,
                            std::function<void(TMenuItem*)> onClick);
    void AfterBringToFront();

    // action handlers
    void acAddExecute(TAction* Sender);
    void acOpenExecute(TAction* Sender);
    void acEditExecute(TAction* Sender);
    void acDelExecute(TAction* Sender);
    void acUndoExecute(TAction* Sender);
    void acVerifyExecute(TAction* Sender);
    void acUnVerifyExecute(TAction* Sender);
    void acRefreshExecute(TAction* Sender);
    void acFindExecute(TAction* Sender);
    void acCloseExecute(TAction* Sender);
    void acSelectUpdate(TAction* Sender);
    void acFindUpdate(TAction* Sender);

    // grid and menu handlers
    void GridListDblClick(const QPoint& pos);
    void DBGridEh1GetCellParams(TColumnEh* Column, TCellParams& Params);
    void DBGridEh1DrawColumnCell(const QRect& Rect, TColumnEh* Column, QPainter* Canvas, const TCellParams& Params);
    void DBGridEh1KeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void GridTitleBtnClick(TColumnEh* Column);
    void GridTitleClick(TColumnEh* Column);
    void GridMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, const QPoint& pos, TGridCoord cell);
    void SelectColumnGetCellParams(TColumnEh* Column, TCellParams& Params);
    void ColumnMenuPopup(TPopupMenu* Sender);
    void ColumnMenuItemClick(TMenuItem* Item);

    bool event(QEvent* e) override;

private:
    // The key fields as the data set's locate takes them.
    QString LocateFields() const;
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;

    QString FID;
    bool FSortEnabled = false;
    bool FColVisibility = false;
    bool FMultiSelectEx = false;
    QString FLookField;
    QStringList FKeyFields;
    bool FVerifyEnabled = false;
    TVerifyModes FVerifyModes{vmUnVerify};
    bool FShowSerialNO = false;
    std::unique_ptr<cf::TKeyList> FSelectedKeys;
    int FAnchorRow = -1;
    bool FKeysFromRecordset = false;
    bool FInBringToFront = false;
    bool FRefreshing = false;
    bool FRefreshQueued = false;
    QVariant FQueuedNodeID;

    TRefreshEvent FOnRefresh;
    TAddNodeEvent FOnAddNode;
    TEditNodeEvent FOnEditNode;
    TEditNodeEvent FOnDelNode;
    TEditNodeEvent FOnOpenNode;
    TEditNodeEvent FOnVerifyNode;
    TEditNodeEvent FOnUndoNode;
    TEditNodeEvent FOnUnVerifyNode;
    TCanSelectEvent FOnCanSelect;
    TMultiSelectAction FMultiSelectAction;
};
