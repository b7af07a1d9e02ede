/*
 * Builds the list window for 清算款结转: an account-set selector, a category tree, a toolbar and a
 * status line around the list frame of the selected tree node. Selecting a node creates its frame
 * on first use, ties the frame's actions to the update handlers here, loads the list and puts the
 * actions on the toolbar buttons. The frame gets the chosen account set through ProvideParams, and
 * m_rights decides which rows an action may run on. The tree is built in showEvent, not in the
 * constructor; a later change of the account set reloads the current frame.
 */
#include "list/vqCarryForward_Container.h"

#include "common/Base_ListFrame.h"
#include "common/vqPubUtils.h"
#include "list/ListStatusLine.h"
#include "list/vqCarryForward_List.h"
#include "schedule/CalendarWarningBar.h"
#include <cfdata/dataset.h>
#include <cfui/Action.h>
#include <cfui/Images.h>
#include <cfui/Menu.h>
#include <cfui/ToolBar.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RepActions.h>
#include <tuvolib/XMLOperator.h>
#include <tuvolib/vqComboBook.h>

#include "ui_vqCarryForward_Container.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMetaProperty>
#include <QScreen>
#include <QSet>
#include <QShowEvent>
#include <utility>

namespace {

// Selection model that asks the tree before the current node moves.
class TVetoSelectionModel : public QItemSelectionModel {
public:
    TVetoSelectionModel(QAbstractItemModel* model, TYwlbTreeView* view) : QItemSelectionModel(model), m_view(view) {}

    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        // Setting the current index again passes without a question, so the tree is asked only
        // about a real move. A refusal returns before the base class is called, and the current
        // node stays where it was.
        if (index != currentIndex() && !m_view->AllowChange(m_view->itemFromIndex(index)))
            return;
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        // An invalid index names no node, so there is nothing to ask about and the command goes
        // straight to the base class.
        if (index.isValid() && !m_view->AllowChange(m_view->itemFromIndex(index)))
            return;
        QItemSelectionModel::select(index, command);
    }
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override
    {
        // One refused node drops the whole command, so a selection is never applied in part.
        for (const QModelIndex& i : selection.indexes())
            if (!m_view->AllowChange(m_view->itemFromIndex(i)))
                return;
        QItemSelectionModel::select(selection, command);
    }

private:
    TYwlbTreeView* m_view;
};

TYwlbNode* AsNode(QTreeWidgetItem* item)
{
    // The item type is checked before the static_cast; a null item or one of another type gives
    // null, which callers treat as no node.
    return item && item->type() == TYwlbNode::NodeType ? static_cast<TYwlbNode*>(item) : nullptr;
}

// The list frame that owns an action (its first list-frame ancestor).
TBaseListFrame* OwnerFrame(QObject* o)
{
    for (; o; o = o->parent())
        if (auto* f = qobject_cast<TBaseListFrame*>(o))
            return f;
    return nullptr;
}

// A published action of a frame, looked up by property name; null when it publishes none.
TAction* PublishedAction(QObject* frame, const char* name)
{
    // The lookup goes through the meta-object, so a frame class takes part just by declaring a
    // property of that name, and the window needs no knowledge of the class. A property that holds
    // something other than a TAction also gives null.
    const int i = frame->metaObject()->indexOfProperty(name);
    if (i < 0)
        return nullptr;
    return qobject_cast<TAction*>(qvariant_cast<QObject*>(frame->metaObject()->property(i).read(frame)));
}

} // namespace

// --- the tree view ----------------------------------------------------------------------------------

TYwlbTreeView::TYwlbTreeView(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // setSelectionModel does not delete the model it replaces, so the old one is fetched first and
    // deleted once the view has let go of it.
    QItemSelectionModel* old = selectionModel();
    setSelectionModel(new TVetoSelectionModel(model(), this));
    delete old;
    // The tree widget's own current-item signal stays on the replaced model: follow ours.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // The selected icon belongs to the current node only, so the icons are set anew at each
        // move, before OnChange starts what may be a long load.
        UpdateImages(m_images);
        if (OnChange)
            OnChange(itemFromIndex(current));
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // The collapsed signal comes after the fact, so a refusal is carried out by expanding the
        // node again.
        if (OnCollapsing && !OnCollapsing(itemFromIndex(index)))
            expand(index);
    });
}

void TYwlbTreeView::UpdateImages(TImageList* images)
{
    // Kept even when null: the current-item handler passes m_images back in, and null then turns
    // the icon update off.
    m_images = images;
    if (!images)
        return;
    QTreeWidgetItem* current = currentItem();
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (TYwlbNode* n = AsNode(*it))
            n->setIcon(0, images->icon(n == current ? n->SelectedIndex : n->ImageIndex));
}

// --- the window -------------------------------------------------------------------------------------

TCarryForward_Container::TCarryForward_Container(QWidget* parent)
    : QWidget(parent), m_rights({[this](int book) { return cbztbh->GetBookGrant(book); },
                                 [this] { return GetFormGrantFunc(this); }, [this] { return cbztbh->BooksVersion(); }})
{
    // ui is a local that only hands out pointers; the widgets belong to the window and outlive it.
    // The grant functions given to m_rights read cbztbh when they are called, so m_rights must not
    // be asked for rights before cbztbh is assigned below.
    Ui::CarryForward_Container ui;
    ui.setupUi(this);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(13);
    setFont(font);
    Panel2 = ui.Panel2;
    lblZTBH = ui.lblZTBH;
    cbztbh = ui.cbztbh;
    lblImportInstruction = ui.lblImportInstruction;
    Panel1 = ui.Panel1;
    Panel3 = ui.Panel3;
    Label1 = ui.Label1;
    tvYwlb = ui.tvYwlb;
    ToolBar1 = ui.ToolBar1;

    ImageList = TImageList::createToolbarImages(this);
    ImageList->setObjectName(QStringLiteral("ImageList"));
    ilTreeView = TImageList::createTreeImages(this);
    ilTreeView->setObjectName(QStringLiteral("ilTreeView"));
    ToolBar1->setImages(ImageList);
    tvYwlb->setIconSize(ilTreeView->imageSize());
    tvYwlb->setIndentation(23);
    tvYwlb->UpdateImages(ilTreeView);

    Pm_copyto = new TPopupMenu(this);
    Pm_copyto->setObjectName(QStringLiteral("Pm_copyto"));
    N_copy = Pm_copyto->addItem(QStringLiteral("N_copy"), QStringLiteral("复制到账套"));
    N_precheck = Pm_copyto->addItem(QStringLiteral("N_precheck"), QStringLiteral("复制预检"));

    BtnOpen = ToolBar1->addButton(QStringLiteral("BtnOpen"), QStringLiteral("查看"), ToolImage::Find);
    ToolButton1 = ToolBar1->addSeparator(QStringLiteral("ToolButton1"), 8);
    btnAdd = ToolBar1->addButton(QStringLiteral("btnAdd"), QStringLiteral("新建"), ToolImage::New);
    btnEdit = ToolBar1->addButton(QStringLiteral("btnEdit"), QStringLiteral("编辑"), ToolImage::Edit);
    btnCopyTo = ToolBar1->addButton(QStringLiteral("btnCopyTo"), QStringLiteral("复制"), ToolImage::Copy);
    btnCopyTo->setButtonStyle(TToolButtonStyle::DropDown);
    btnCopyTo->setDropdownMenu(Pm_copyto);
    btnDel = ToolBar1->addButton(QStringLiteral("btnDel"), QStringLiteral("删除"), ToolImage::Delete);
    ToolButton2 = ToolBar1->addSeparator(QStringLiteral("ToolButton2"));
    btnRefresh = ToolBar1->addButton(QStringLiteral("btnRefresh"), QStringLiteral("刷新"), ToolImage::Refresh);
    ToolButton5 = ToolBar1->addSeparator(QStringLiteral("ToolButton5"));
    btnExcel = ToolBar1->addButton(QStringLiteral("btnExcel"), QStringLiteral("导出"), ToolImage::Export);
    btnPrint = ToolBar1->addButton(QStringLiteral("btnPrint"), QStringLiteral("打印"), ToolImage::Print);
    ToolButton4 = ToolBar1->addSeparator(QStringLiteral("ToolButton4"));
    btnClose = ToolBar1->addButton(QStringLiteral("btnClose"), QStringLiteral("关闭"), ToolImage::Close);

    cbztbh->SetEntryID(0);
    cbztbh->SetBookType(QStringLiteral("管理账套+侧袋账套"));
    cbztbh->SetMultiSelect(false);
    cbztbh->SetShowAllSelect(true);
    cbztbh->SetShowEditButton(true);
    // Connected after the settings above, so a change they may report does not reach cbztbhChange
    // while the window is still being built.
    connect(cbztbh, &TvqComboBook::Change, this, [this] { cbztbhChange(); });

    tvYwlb->OnChanging = [this](QTreeWidgetItem* n) { return tvYwlbChanging(n); };
    tvYwlb->OnChange = [this](QTreeWidgetItem* n) { tvYwlbChange(n); };
    tvYwlb->OnCollapsing = [this](QTreeWidgetItem* n) { return tvYwlbCollapsing(n); };

    // "导入说明" keeps its distance from the right edge (anchored top and right).
    Panel2->installEventFilter(this);

    // Frames fill the cell right of the navigation panel, one in front of the other.
    setProperty("clientCell", QPoint(2, 1));
    StatusLine = new TListStatusLine(this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(StatusLine, 3, 0, 1, 2);
    CalendarWarning = new TCalendarWarningBar(this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(CalendarWarning, grid->rowCount(), 0, 1, 2);
    // The order matters: CreateKeysAndStatus gives shortcuts to the print and export actions that
    // FormCreate makes, and would use null pointers if it ran first.
    FormCreate();
    CreateKeysAndStatus();
}

TCarryForward_Container::~TCarryForward_Container()
{
    // m_fitted is set by the first show. A window that was never shown has no place of its own,
    // and saving would overwrite the stored one with the unplaced geometry.
    if (m_fitted)
        SaveWindow();
    // The tree is a child widget and is destroyed only after this body, when the window's own
    // members are already gone. Its change handlers would call into the window, so they are
    // cleared here; m_destroying stops work that is still on the stack or queued.
    m_destroying = true;
    tvYwlb->OnChange = nullptr;
    tvYwlb->OnChanging = nullptr;
    tvYwlb->disconnect(this);
}

void TCarryForward_Container::FormCreate()
{
    Panel3->setFixedHeight(ToolBar1->sizeHint().height() - 2);

    FPrintAction = new TRepPrintAction(this);
    FPrintAction->setObjectName(QStringLiteral("actReportPrint"));
    FPrintAction->setCaption(QStringLiteral("打印"));
    FPrintAction->setHint(QStringLiteral("打印|打印预览"));
    FPrintAction->setImageIndex(ToolImage::Print);
    FPrintAction->setPreview(true);
    btnPrint->setAction(FPrintAction);

    FExcelAction = new TRepExportExcel(this);
    FExcelAction->setObjectName(QStringLiteral("actExportExcel"));
    FExcelAction->setCaption(QStringLiteral("导出"));
    FExcelAction->setHint(QStringLiteral("导出|导出到Excel文件"));
    FExcelAction->setImageIndex(ToolImage::Export);
    FExcelAction->setExportTitle(true);
    FExcelAction->setOpenAfterExport(true);
    FExcelAction->setExtraSheets({cflist::ConditionSheet()});
    btnExcel->setAction(FExcelAction);
}

void TCarryForward_Container::CreateKeysAndStatus()
{
    FActionList = new TActionList(this);
    FActionList->setObjectName(QStringLiteral("ContainerActions"));
    FPrintAction->setShortcutCode(cfkeys::Ctrl + 'P');
    FExcelAction->setShortcutCode(cfkeys::Ctrl + 'E');
    FPrintAction->setPageHeaderProvider([this] {
        const QString book = cbztbh->currentText().trimmed();
        return book.isEmpty() ? QString() : QStringLiteral("账套：") + book;
    });
    FActionList->addAction(FPrintAction);
    FActionList->addAction(FExcelAction);
    for (TRepExportAction* a :
         {static_cast<TRepExportAction*>(FPrintAction), static_cast<TRepExportAction*>(FExcelAction)})
        connect(a, &TRepExportAction::finished, this, [this, a] {
            // An outcome wins over an error, and when both are empty the status line keeps what it
            // showed before.
            if (!a->lastOutcome().isEmpty())
                showOutcome(a->lastOutcome());
            else if (!a->lastError().isEmpty())
                showOutcome(a->text() + QStringLiteral("失败：") + a->lastError());
        });

    FFocusAction = FActionList->createAction(QStringLiteral("actSwitchFocus"), QStringLiteral("切换账套/列表"));
    FFocusAction->setShortcutCode(cfkeys::F6);
    // On no toolbar; it stays visible all the same, as a hidden action is a disabled one.
    FFocusAction->setOnExecute([this](TAction*) { SwitchFocus(); }, this);
    cbztbh->setToolTip(QStringLiteral("选择账套 (F6 在账套和列表之间切换)"));

    FStatusAction = FActionList->createAction(QStringLiteral("actStatusCounts"), QString());
    // This action exists for its update handler alone, which brings the counts up to date at idle;
    // it is on no button and has no execute handler.
    FStatusAction->setVisible(false);
    FStatusAction->setOnUpdate([this](TAction*) { UpdateStatusCounts(); }, this);
}

void TCarryForward_Container::showOutcome(const QString& text, const QStringList& details)
{
    StatusLine->showOutcome(text, details);
}

void TCarryForward_Container::SwitchFocus()
{
    // Only the selector with a list frame behind it leads to the grid. From anywhere else, or when
    // no frame has been created yet, the key leads to the selector, so it still has an effect. The
    // editor inside the combo box counts as the selector, hence isAncestorOf.
    TYwlbNode* n = SelectedNode();
    auto* frame = n && n->Frame ? qobject_cast<TBaseListFrame*>(n->Frame.data()) : nullptr;
    QWidget* focus = QApplication::focusWidget();
    const bool inSelector = focus && (focus == cbztbh || cbztbh->isAncestorOf(focus));
    if (inSelector && frame)
        frame->DBGridEh1->setFocus(Qt::ShortcutFocusReason);
    else
        cbztbh->setFocus(Qt::ShortcutFocusReason);
}

void TCarryForward_Container::UpdateStatusCounts()
{
    TYwlbNode* n = SelectedNode();
    auto* frame = n && n->Frame ? qobject_cast<TBaseListFrame*>(n->Frame.data()) : nullptr;
    TDataSet* ds = frame ? frame->DataSet() : nullptr;
    // A count of -1 hides both labels; an open but empty list shows 0 instead.
    if (!ds || !ds->isOpen())
        StatusLine->setCounts(-1, 0);
    else
        StatusLine->setCounts(ds->recordCount(), frame->SelectedCount());
}

void TCarryForward_Container::FitToScreen()
{
    QScreen* s = screen();
    // When the window is embedded in a host its geometry is relative to the parent, and the host
    // decides its place.
    if (!s || !isWindow())
        return;
    const QRect avail = s->availableGeometry();
    // The frame's own margins are known once the window was mapped; before, allow for a title bar.
    QMargins frame(frameGeometry().left() - geometry().left(), frameGeometry().top() - geometry().top(),
                   geometry().right() - frameGeometry().right(), geometry().bottom() - frameGeometry().bottom());
    // Before mapping the margins come out as 0, and these minimums stand in. On a free area of
    // 1024 x 768 at the origin the room is then 1016 x 734 from (4, 30), and a window 1123 wide at
    // left 444 becomes 1016 wide at left 4, unless its minimum size is larger.
    frame = QMargins(std::max(frame.left(), 4), std::max(frame.top(), 30), std::max(frame.right(), 4),
                     std::max(frame.bottom(), 4));
    const QRect room = avail.marginsRemoved(frame);
    QRect r = geometry();
    if (room.contains(r))
        return;
    r.setSize(r.size().boundedTo(room.size()).expandedTo(minimumSize()));
    // When the minimum size is larger than the room, the upper limit would fall below the lower
    // one, which std::clamp does not allow. The inner max prevents that and leaves the top left
    // corner, with the title bar, in view.
    r.moveLeft(std::clamp(r.left(), room.left(), std::max(room.left(), room.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), room.top(), std::max(room.top(), room.bottom() - r.height() + 1)));
    setGeometry(r);
}

void TCarryForward_Container::showEvent(QShowEvent* e)
{
    // The designed size at (444, 145) is kept where it fits; on a small or scaled screen the first
    // size fits the screen's free area.
    if (!m_fitted && !e->spontaneous()) {
        // The restored geometry has to come before the fit, which works on the current one. All of
        // this happens once; later shows keep the place the user gave the window.
        m_fitted = true;
        RestoreWindow();
        FitToScreen(); // a place kept from a larger screen comes back into this one
        setWindowTitle(ContainerTitle(windowTitle(), CurrentBusinessServer(), CurrentBusinessUser()));
    }
    QWidget::showEvent(e);
    // Spontaneous shows come from the window system, for example after minimizing, and must not
    // rebuild the tree. FormShow runs first: it selects the category, so a change of the selector
    // made by RestoreLastFund finds a frame to reload.
    if (!e->spontaneous()) {
        FormShow();
        RestoreLastFund();
    }
}

QString ContainerTitle(const QString& caption, const QString& server, const QString& user)
{
    // A caption that already carries the server part is returned as it is, so a second call does
    // not add it twice. For example, caption "A", server "S1" and user "u1" give "A — 服务器 S1，用户
    // u1". Both values go into one arg call, so a "%2" inside the server name is not taken for a
    // placeholder.
    if (server.isEmpty() || caption.contains(QStringLiteral(" — 服务器 ")))
        return caption;
    return caption + QStringLiteral(" — 服务器 %1，用户 %2").arg(server, user);
}

bool TCarryForward_Container::RestoreWindow()
{
    const std::unique_ptr<QSettings> s =
        UserSettings(QStringLiteral("WindowLayout"), QStringLiteral("TCarryForward_Container"));
    // The account set is read before the geometry is looked at, so it is remembered even when no
    // geometry was saved. The result tells only whether a geometry was applied.
    m_savedFund = s->value(QStringLiteral("fund")).toString();
    const QByteArray geometry = s->value(QStringLiteral("geometry")).toByteArray();
    return !geometry.isEmpty() && restoreGeometry(geometry);
}

void TCarryForward_Container::RestoreLastFund()
{
    // Only when neither the host nor a message chose a set: the list opens loaded on the last one.
    const QString fund = std::exchange(m_savedFund, QString());
    // The exchange has emptied m_savedFund, so the saved set is offered at one show only; a user
    // who clears the selector later does not get it back when the window is shown again.
    if (fund.isEmpty() || !cbztbh->GetValue().isEmpty())
        return;
    cbztbh->SetValue(fund);
}

void TCarryForward_Container::SaveWindow() const
{
    const std::unique_ptr<QSettings> s =
        UserSettings(QStringLiteral("WindowLayout"), QStringLiteral("TCarryForward_Container"));
    s->setValue(QStringLiteral("geometry"), saveGeometry());
    const QString fund = cbztbh->GetValue();
    // An empty selector leaves the stored set alone, so the last real choice survives a session
    // that ended without one.
    if (!fund.isEmpty())
        s->setValue(QStringLiteral("fund"), fund);
}

void TCarryForward_Container::FormShow()
{
    Panel1->hide();
    BuildYwlbTree();
}

bool TCarryForward_Container::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Panel2 && e->type() == QEvent::Resize) {
        // The label keeps 1123 - 1028 = 95 pixels between its left edge and the panel's right
        // edge: in a panel 1400 wide it stands at x = 1305. Only x is changed.
        constexpr int designWidth = 1123, designLeft = 1028;
        lblImportInstruction->move(Panel2->width() - (designWidth - designLeft), lblImportInstruction->y());
    }
    return QWidget::eventFilter(watched, e);
}

bool TCarryForward_Container::event(QEvent* e)
{
    if (e->type() == TWindowMessageEvent::EventType) {
        auto* m = static_cast<TWindowMessageEvent*>(e);
        WMSelectFund(m->WParam, m->LParam);
        return true;
    }
    return QWidget::event(e);
}

// --- tree -------------------------------------------------------------------------------------------

void TCarryForward_Container::RefreshYwlb()
{
    // A rebuild clears the tree and its nodes, so while the selected list is still refreshing it
    // is put off until refreshEnded. m_rebuildQueued folds repeated requests into one. The
    // connection is queued, so the rebuild starts from the event loop and not inside the list's
    // own call, and it goes through RefreshYwlb again because another refresh may have begun by
    // then.
    TYwlbNode* n = SelectedNode();
    auto* list = n ? qobject_cast<TBaseListFrame*>(n->Frame.data()) : nullptr;
    if (!list || !list->IsRefreshing()) {
        BuildYwlbTree();
        return;
    }
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    connect(
        list, &TBaseListFrame::refreshEnded, this,
        [this] {
            m_rebuildQueued = false;
            if (!m_destroying)
                RefreshYwlb();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void TCarryForward_Container::BuildYwlbTree()
{
    tvYwlb->setUpdatesEnabled(false);
    // The clear below deletes the node this points to, and AddYwlbCategory sets the pointer only
    // while it is null; without the reset the tree would select a deleted node.
    m_firstCategory = nullptr;
    struct TResume {
        QWidget* w;
        ~TResume() { w->setUpdatesEnabled(true); }
    } resume{tvYwlb};
    {
        // Clearing moves the current node to none; that is no selection change to act on.
        const QSignalBlocker quiet(tvYwlb);
        tvYwlb->clear();
    }
    AddYwlbCategory(QString(), QStringLiteral("清算款结转"), 3101, &ShowCarryForwardFrame);
    tvYwlb->expandAll();
    tvYwlb->UpdateImages(ilTreeView);
    // This selection is what creates the first frame and loads its list: the selection model asks
    // tvYwlbChanging, then OnChange leads to tvYwlbChange.
    if (m_firstCategory)
        tvYwlb->setCurrentItem(m_firstCategory);
}

void TCarryForward_Container::AddYwlbCategory(const QString& path, const QString& caption, int32_t code,
                                              TShowFrameFunc factory)
{
    if (!factory)
        return;
    const QString trimmed = path.trimmed();
    TYwlbNode* parent = nullptr;
    // Each part of the path is looked up below the group found for the part before it: "甲|乙" gives
    // 乙 under 甲, and the category goes under 乙. An empty path puts the category at the top level.
    if (!trimmed.isEmpty())
        for (const QString& part : trimmed.split(QLatin1Char('|')))
            parent = FindOrAddYwlbGroup(part, parent);
    auto* node = new TYwlbNode;
    node->ImageIndex = TreeImage::Category;
    node->SelectedIndex = TreeImage::CategorySelected;
    node->YwlbID = code;
    node->FrameFunc = factory;
    node->setText(0, caption);
    if (parent)
        parent->addChild(node);
    else
        tvYwlb->addTopLevelItem(node);
    if (!m_firstCategory)
        m_firstCategory = node;
}

TYwlbNode* TCarryForward_Container::FindOrAddYwlbGroup(const QString& caption, TYwlbNode* parent)
{
    // Below a parent only its direct children are compared, while without one the whole tree is
    // searched, so the first part of a path can match a node at any depth. Both searches run
    // backwards: among equal captions the last one is taken.
    if (parent) {
        for (int i = parent->childCount() - 1; i >= 0; --i)
            if (parent->child(i)->text(0) == caption)
                return AsNode(parent->child(i));
    } else {
        QList<QTreeWidgetItem*> all;
        for (QTreeWidgetItemIterator it(tvYwlb); *it; ++it)
            all << *it;
        for (int i = int(all.size()) - 1; i >= 0; --i)
            if (all[i]->text(0) == caption)
                return AsNode(all[i]);
    }
    // A group gets no FrameFunc here, and tvYwlbChanging accepts only nodes with a factory or a
    // frame, so a group cannot become the current node.
    auto* group = new TYwlbNode;
    group->ImageIndex = TreeImage::Group;
    group->SelectedIndex = TreeImage::Group;
    group->setText(0, caption);
    if (parent)
        parent->addChild(group);
    else
        tvYwlb->addTopLevelItem(group);
    return group;
}

TYwlbNode* TCarryForward_Container::SelectedNode() const
{
    return AsNode(tvYwlb->currentItem());
}

bool TCarryForward_Container::tvYwlbCollapsing(QTreeWidgetItem*)
{
    // Refusing makes the tree view expand the node again, so the tree stays fully open.
    return false;
}

bool TCarryForward_Container::tvYwlbChanging(QTreeWidgetItem* node)
{
    TYwlbNode* n = AsNode(node);
    return n && (n->FrameFunc || n->Frame);
}

void TCarryForward_Container::tvYwlbChange(QTreeWidgetItem* node)
{
    TYwlbNode* n = AsNode(node);
    if (m_destroying || !n)
        return;
    // The frame is created on the first visit and kept in the node, so HookFrame runs once per
    // frame. A factory that returns null leaves Frame empty, and the next visit tries again. The
    // frame gets ProvideParamsThunk with this window as context and fetches the account set
    // through it.
    if (!n->Frame && n->FrameFunc) {
        if (QWidget* frame = n->FrameFunc(this, n->YwlbID, &ProvideParamsThunk, this)) {
            n->Frame = frame;
            if (auto* list = qobject_cast<TBaseListFrame*>(frame))
                HookFrame(list);
        }
    }
    // Pending events run here and may select another node or rebuild the tree. n is therefore
    // compared with the current node before it is used again, and a visit that has been overtaken
    // ends without loading its list.
    QCoreApplication::processEvents();
    if (m_destroying || SelectedNode() != n || !n->Frame)
        return;
    auto* list = qobject_cast<TBaseListFrame*>(n->Frame.data());
    if (list) {
        list->RefreshList();
        list->BringToFront();
    } else {
        n->Frame->raise();
    }
    FPrintAction->setSource(n->Frame);
    FPrintAction->setTitle(n->text(0));
    // The print action is shared by all nodes, so a frame without its own progress count must
    // clear the handler; otherwise the one of the frame shown before would stay in place.
    if (auto* rules = qobject_cast<TFrameCF_List*>(n->Frame.data()))
        rules->CountWritesOf(FPrintAction, QStringLiteral("打印"));
    else
        FPrintAction->setOnProgress({});
    FExcelAction->setSource(n->Frame);
    FExcelAction->setTitle(n->text(0));
    if (list) {
        // The buttons follow the frame in front: each visit points them at that frame's actions.
        AttachButtons(list);
        CheckCalendars();
    }
}

void TCarryForward_Container::HookFrame(TBaseListFrame* frame)
{
    // The frame owns these actions, but whether they are enabled depends on the account-set rights
    // and on which node is selected, and both are known here. The handlers are given this window
    // as their second argument.
    frame->acOpen->setOnUpdate([this](TAction* a) { acOpenUpdate(a); }, this);
    frame->acAdd->setOnUpdate([this](TAction* a) { acAddUpdate(a); }, this);
    frame->acEdit->setOnUpdate([this](TAction* a) { acEditUpdate(a); }, this);
    frame->acDel->setOnUpdate([this](TAction* a) { acDelUpdate(a); }, this);
    // Before an action runs, the frame can ask through this for the rows it may run on;
    // m_rights.Answer gives the reply, and null means none.
    frame->SetMultiSelectAction([this](QObject* sender, QVariant& selects, const QString& act) {
        FrameMultiSelectAction(sender, selects, act);
    });
    if (TAction* a = PublishedAction(frame, "acCopyTo")) {
        a->setOnUpdate([this](TAction* x) { acCopyUpdate(x); }, this);
        a->setCaption(QStringLiteral("复制到账套"));
        a->setShortcutCode(cfkeys::Ctrl + cfkeys::Shift + 'C');
    }
    // The precheck looks at the same rows as the copy itself, so the two share one rule and are
    // enabled together.
    if (TAction* a = PublishedAction(frame, "acPrecheck"))
        a->setOnUpdate([this](TAction* x) { acCopyUpdate(x); }, this);
    if (TAction* a = PublishedAction(frame, "acCopy")) {
        a->setOnUpdate([this](TAction* x) { acCopyUpdate(x); }, this);
        a->setCaption(QStringLiteral("复制"));
        a->setImageIndex(btnCopyTo->imageIndex());
    }
    // The frame's own export and print take the window's keys (one action per key).
    if (TAction* a = PublishedAction(frame, "acExcel")) {
        a->setOnUpdate([this](TAction* x) { acExportUpdate(x); }, this);
        a->setImageIndex(btnExcel->imageIndex());
        a->setShortcutCode(FExcelAction->shortcutCode());
        FExcelAction->setShortcutCode(0);
    }
    if (TAction* a = PublishedAction(frame, "acPrint")) {
        a->setOnUpdate([this](TAction* x) { acExportUpdate(x); }, this);
        a->setImageIndex(btnPrint->imageIndex());
        a->setShortcutCode(FPrintAction->shortcutCode());
        FPrintAction->setShortcutCode(0);
    }
}

void TCarryForward_Container::AttachButtons(TBaseListFrame* frame)
{
    BtnOpen->setAction(frame->acOpen);
    btnAdd->setAction(frame->acAdd);
    btnEdit->setAction(frame->acEdit);
    btnDel->setAction(frame->acDel);
    btnRefresh->setAction(frame->acRefresh);
    btnClose->setAction(frame->acClose);
    // Actions that a frame does not publish leave their button or menu item as it was. For print
    // and export that is the window's own action from FormCreate, until a frame brings one.
    if (TAction* a = PublishedAction(frame, "acCopy"))
        btnCopyTo->setAction(a);
    if (TAction* a = PublishedAction(frame, "acCopyTo"))
        N_copy->setAction(a);
    if (TAction* a = PublishedAction(frame, "acPrecheck"))
        N_precheck->setAction(a);
    if (TAction* a = PublishedAction(frame, "acExcel"))
        btnExcel->setAction(a);
    if (TAction* a = PublishedAction(frame, "acPrint"))
        btnPrint->setAction(a);
}

// --- provider and account set -----------------------------------------------------------------------

bool TCarryForward_Container::ProvideParamsThunk(void* context, QString* params)
{
    // Frames take a plain function pointer with a context, which cannot carry a member function.
    // The context is the window that tvYwlbChange passed to the factory; a null context or target
    // answers false.
    return context && params && static_cast<TCarryForward_Container*>(context)->ProvideParams(*params);
}

bool TCarryForward_Container::ProvideParams(QString& params)
{
    // params is read and written: an empty text starts as an empty param element, existing
    // parameters are kept and FundID is set among them. It is assigned only at the end, so on
    // false the caller's text is unchanged.
    const QString fund = cbztbh->GetValue();
    if (fund.isEmpty())
        return false;
    TXMLOperator xml(params.isEmpty() ? QStringLiteral("<param/>") : params);
    // A document that does not parse cannot carry parameters; the caller stops as without an account set.
    if (!xml.SetElement(QString(), {QStringLiteral("FundID")}, {fund}, QString(), 0))
        return false;
    params = xml.xml();
    return true;
}

void TCarryForward_Container::cbztbhChange()
{
    ParamEdtChange();
}

void TCarryForward_Container::ParamEdtChange()
{
    TYwlbNode* n = SelectedNode();
    // Without a frame there is nothing to reload; tvYwlbChange loads the list itself when the
    // frame is created.
    if (!n || !n->Frame)
        return;
    if (auto* list = qobject_cast<TBaseListFrame*>(n->Frame.data())) {
        list->RefreshList();
        CheckCalendars();
    }
}

void TCarryForward_Container::CheckCalendars()
{
    QString params;
    // Without an account set there is nothing to check, and a warning about the previous set must
    // not stay on screen.
    if (ProvideParams(params))
        CalendarWarning->Check(params);
    else
        CalendarWarning->hide();
}

void TCarryForward_Container::WMSelectFund(qintptr wParam, qintptr lParam)
{
    // The account set comes as a number and is selected by its decimal text, so 1001 selects
    // "1001". Other values of wParam are ignored.
    if (wParam == WM_SELECTFUND_SETFUND)
        cbztbh->SetValue(QString::number(lParam));
}

// --- rights -----------------------------------------------------------------------------------------

TBaseListFrame* TCarryForward_Container::SelectedFrameIs(QObject* frame) const
{
    TYwlbNode* n = SelectedNode();
    // Update handlers also run for frames that lie behind the current one. Comparing with the
    // current node's frame gives null for those, which disables their actions.
    if (!frame || !n || !n->Frame || n->Frame.data() != frame)
        return nullptr;
    return qobject_cast<TBaseListFrame*>(n->Frame.data());
}

bool TCarryForward_Container::HasRows(TBaseListFrame* frame)
{
    return frame && TRowRights::HasRows(frame->DataSet());
}

TRowList TCarryForward_Container::RowsOf(TBaseListFrame* frame) const
{
    // frame must not be null; the callers check it. The values follow the order of TRowList's
    // members. The closure holds the bare frame pointer, so the result is meant for the call at
    // hand and not for keeping.
    return {frame, frame->DataSet(), frame->KeyFields(), frame->SelectedKeys(),
            [frame] { return frame->GetCurrentNodeID(); }};
}

void TCarryForward_Container::FrameMultiSelectAction(QObject* Sender, QVariant& ASelects, const QString& act)
{
    TBaseListFrame* frame = SelectedFrameIs(Sender);
    ASelects = frame ? m_rights.Answer(RowsOf(frame), act) : QVariant();
}

bool TCarryForward_Container::ActionHasRows(TBaseListFrame* Sender, const QString& act)
{
    TBaseListFrame* frame = SelectedFrameIs(Sender);
    // The kept answer in m_rights is used here, as update handlers ask again at every idle pass;
    // FrameMultiSelectAction needs the keys themselves and has them collected each time.
    return frame && m_rights.HasPassingRows(RowsOf(frame), act);
}

void TCarryForward_Container::acOpenUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    TBaseListFrame* frame = SelectedFrameIs(OwnerFrame(Sender));
    // Opening needs no right, only a single row: the current one without multi-select, otherwise
    // exactly one ticked row.
    Sender->setEnabled(frame && HasRows(frame) && (!frame->MultiSelect() || frame->SelectedCount() == 1));
    if (!Sender->isEnabled())
        Sender->setDisabledReason(frame && HasRows(frame) && frame->SelectedCount() > 1
                                      ? QStringLiteral("勾选了多条记录，只能查看一条")
                                      : NoRowsReason(frame));
}

void TCarryForward_Container::acAddUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    // Bit 1 is the edit right, the same bit ActionBit gives for "edit". Adding depends on the
    // selected account set and not on the rows, so it works in an empty list too.
    Sender->setEnabled(SelectedFrameIs(OwnerFrame(Sender)) && (cbztbh->Grant() & 1) != 0);
    if (Sender->isEnabled())
        return;
    const QString fund = cbztbh->GetValue();
    if (fund.isEmpty())
        Sender->setDisabledReason(QStringLiteral("没有选择账套"));
    else if (fund == TvqComboBook::AllSelectText)
        Sender->setDisabledReason(QStringLiteral("选择了“<全部>”，请选择一个账套"));
    else
        Sender->setDisabledReason(QStringLiteral("没有账套[") + fund + QStringLiteral("]的修改权限"));
}

void TCarryForward_Container::acEditUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    TBaseListFrame* frame = OwnerFrame(Sender);
    // More than one ticked row never passes: asked before the rows are gone through.
    const bool one = !frame || !frame->MultiSelect() || frame->SelectedCount() == 1;
    Sender->setEnabled(one && ActionHasRows(frame, QStringLiteral("edit")));
    if (Sender->isEnabled())
        return;
    // For a null frame NoRowsReason returns a text in either case, so the lines below use frame
    // only when it exists and is the selected one.
    QString reason = NoRowsReason(SelectedFrameIs(frame));
    if (reason.isEmpty())
        reason = frame->SelectedCount() > 1 ? QStringLiteral("勾选了多条记录，只能编辑一条") : RightsReason(frame, 1);
    Sender->setDisabledReason(reason);
}

void TCarryForward_Container::acDelUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    TBaseListFrame* frame = OwnerFrame(Sender);
    // One passing row among the ticked ones is enough: with 3 ticked and the right for 2 of them
    // the action is enabled, and Answer hands over [2, key1, key2]. The reason of missing rights
    // appears only when no row passes.
    Sender->setEnabled(ActionHasRows(frame, QStringLiteral("delete")));
    if (Sender->isEnabled())
        return;
    const QString reason = NoRowsReason(SelectedFrameIs(frame));
    Sender->setDisabledReason(reason.isEmpty() ? RightsReason(frame, 2) : reason);
}

void TCarryForward_Container::acCopyUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    TBaseListFrame* frame = OwnerFrame(Sender);
    // Copying has bit 0, which any existing row passes, so a missing right is never the reason
    // here.
    Sender->setEnabled(ActionHasRows(frame, QStringLiteral("copy")));
    if (!Sender->isEnabled())
        Sender->setDisabledReason(NoRowsReason(SelectedFrameIs(frame)));
}

void TCarryForward_Container::acExportUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    TYwlbNode* n = SelectedNode();
    auto* frame = n && n->Frame ? qobject_cast<TBaseListFrame*>(n->Frame.data()) : nullptr;
    // An action without an execute handler would do nothing when clicked, so it stays disabled
    // even when there are rows.
    Sender->setEnabled(frame && HasRows(frame) && Sender->hasExecuteHandler());
    if (!Sender->isEnabled())
        Sender->setDisabledReason(QStringLiteral("列表中没有记录"));
}

QString TCarryForward_Container::NoRowsReason(TBaseListFrame* frame) const
{
    // The order goes from the general to the particular: no account set, no rows, nothing ticked.
    // An empty result means that rows are there, and the caller then looks for another reason,
    // such as a missing right.
    if (!frame || !HasRows(frame))
        return cbztbh->GetValue().isEmpty() ? QStringLiteral("没有选择账套") : QStringLiteral("列表中没有记录");
    if (frame->MultiSelect() && frame->SelectedCount() == 0)
        return QStringLiteral("没有勾选记录");
    return {};
}

QString TCarryForward_Container::RightsReason(TBaseListFrame* frame, int bit) const
{
    return frame ? m_rights.RightsReason(RowsOf(frame), bit) : QString();
}

// --- creation for the export ------------------------------------------------------------------------

TCarryForward_Container* CreateCarryForwardContainer()
{
    auto* window = new TCarryForward_Container(nullptr);
    // Owned by the application: freed when it ends unless the host freed it before.
    if (qApp) {
        // The host may delete the window first; the guard is null by then, and deleting null does
        // nothing. qApp is the context of the connection, so it does not depend on the window's
        // lifetime.
        QPointer<TCarryForward_Container> guard(window);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [guard] { delete guard.data(); });
    }
    return window;
}
