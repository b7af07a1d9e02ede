/*
 * Builds the grid and actions of the carry-forward rule list, loads the rules for the account sets
 * the parameter provider names, and deletes, exports and copies them. A refresh fetches the
 * parameter document first, then loads through TRowsetLoader inside a nested event loop, so other
 * handlers can run while rows arrive; FLoader marks that state. Delete and copy ask
 * MultiSelectAction which rows they may touch, and the cflist helpers turn its answer into request
 * documents and messages. Column widths and sort order are read when the frame is built and
 * written when it is destroyed; the saved sort is applied at the first load.
 */
#include "list/vqCarryForward_List.h"

#include "common/vqPubUtils.h"
#include "editor/AutoCarryForwardCfgSet.h"
#include "history/RuleHistoryForm.h"
#include "list/ListFindBar.h"
#include "list/ListLoadProgress.h"
#include "list/ListStatusLine.h"
#include "preview/RulePreviewForm.h"
#include "schedule/RuleScheduleForm.h"
#include <cfdata/dataset.h>
#include <cfdata/rowsetxml.h>
#include <cfrules/RuleCodes.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RepActions.h>
#include <tuvolib/RowsetLoader.h>
#include <tuvolib/WaitForm.h>
#include <tuvolib/XMLOperator.h>
#include <vqlib/vqMsgBox.h>
#include <vqlib/vqUtils.h>

#include "ui_vqCarryForward_List.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEventLoop>
#include <QGridLayout>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <pugixml.hpp>

namespace {

const QString kListTitle = QStringLiteral("清算款结转");

// The root element's FundID of a parameter document; empty when the text does not parse.
QString RootFundID(const QString& document)
{
    // pugixml answers a missing root or attribute with null handles whose value is an empty
    // string, so a document without FundID also gives an empty text and needs no check of its own.
    pugi::xml_document doc;
    const QByteArray utf8 = document.toUtf8();
    if (!doc.load_buffer(utf8.constData(), size_t(utf8.size())))
        return QString();
    return QString::fromUtf8(doc.document_element().attribute("FundID").value());
}

QString FieldText(TRecordset* rs, const char* name)
{
    return cf::toText(rs->value(QLatin1String(name)));
}

// Appends v to a comma-separated list unless the list already holds it as a whole entry.
void AddDistinct(QString& list, const QString& v)
{
    // Comparing split entries keeps a code apart from a longer one that contains it: with "10010"
    // in the list, "1001" is still added and gives "10010,1001". A plain substring search would
    // drop it.
    if (list.split(QLatin1Char(',')).contains(v))
        return;
    if (!list.isEmpty())
        list += QLatin1Char(',');
    list += v;
}

// Adapter between the plain function pointer SelectFunds takes and the member function. The
// context must be the TFrameCF_List handed over in SelectTargetsForTicked, because the cast is
// unchecked; a null target pointer becomes an empty byte array.
int CopyToFundsThunk(void* context, const QByteArray* targets)
{
    return static_cast<TFrameCF_List*>(context)->DoCopyToFunds(targets ? *targets : QByteArray());
}

} // namespace

// ---------------------------------------------------------------------------------------------
namespace cflist {

// Unpacks the [n, key1 .. keyn] answer of MultiSelectAction into the bare keys. A null, invalid or
// empty answer gives an empty list, which the callers take as nothing to do.
QVariantList SelectedNodes(const QVariant& answer)
{
    if (answer.isNull() || !answer.isValid())
        return {};
    const QVariantList v = answer.toList();
    if (v.isEmpty())
        return {};
    // The count is capped by the keys really there, so v.at(i) stays in range: [3, k1, k2] yields
    // two keys. A zero, negative or non-numeric count yields none.
    const int n = qMin(v.at(0).toInt(), int(v.size()) - 1);
    QVariantList nodes;
    for (int i = 1; i <= n; ++i)
        nodes << v.at(i);
    return nodes;
}

// Returns exactly two texts, the question and then the window title; DoDelNode reads them by
// index. The count appears only in the batch wording.
QStringList DeleteConfirmation(bool singleRow, int deletableCount)
{
    if (singleRow)
        return {QStringLiteral("请确认是否删除当前所选的记录？"), QStringLiteral("确认删除")};
    return {QStringLiteral("当前选择的记录有") + QString::number(deletableCount) +
                QStringLiteral("条可删除，请确认是否批量删除？"),
            QStringLiteral("批量删除")};
}

// The three lists run in parallel, one entry per rule in the same order. For the keys [1001, 5]
// and [1002, 7] they are "1001,1002", "5,7" and "'1001_5','1002_7'", the last pairing account set
// and rule in one quoted entry.
QString DeleteDocument(const QVariant& answer)
{
    QString f, ids, k;
    for (const QVariant& node : SelectedNodes(answer)) {
        const QVariantList key = node.toList();
        const QString fund = cf::toText(key.value(0));
        const QString item = cf::toText(key.value(1));
        f += QLatin1Char(',') + fund;
        ids += QLatin1Char(',') + item;
        k += QStringLiteral(",'") + fund + QLatin1Char('_') + item + QLatin1Char('\'');
    }
    // Each entry was added with a leading comma, which is cut off here once per list; the test
    // leaves lists alone that got no entry.
    for (QString* list : {&f, &ids, &k})
        if (!list->isEmpty())
            list->remove(0, 1);
    return FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\" ztbh_ItemID=\"%s\"/>"), {f, ids, k});
}

// Names the export after what the list shows: "_全部" for all account sets, the bare title for
// several joined by commas, and the title plus caption for a single one. The test for all must
// compare the whole text, as that marker holds no comma.
QString ExportName(const QString& fundId, const QString& caption)
{
    if (fundId == QStringLiteral("<全部>"))
        return kListTitle + QStringLiteral("_全部");
    if (fundId.contains(QLatin1Char(',')))
        return kListTitle;
    return kListTitle + QLatin1Char('_') + caption;
}

// An extra sheet for the export that pairs each condition code with its caption. The grid column
// VC_YEZFBZ shows only the code and gives the caption as a tooltip, which a spreadsheet would
// lose.
TExportSheet ConditionSheet()
{
    TExportSheet sheet{QStringLiteral("余额处理条件"), {QStringLiteral("代码"), QStringLiteral("名称")}, {}};
    for (const QString& code : cfrules::conditionCodes())
        sheet.rows.append({code, cfrules::conditionCaption(code)});
    return sheet;
}

// Takes the account set, the first part of each key, from every answered row. Repeats stay: two
// rules of 1001 give "1001,1001".
QString SourceText(const QVariant& answer)
{
    QStringList codes;
    for (const QVariant& node : SelectedNodes(answer))
        codes << cf::toText(node.toList().value(0));
    return codes.join(QLatin1Char(','));
}

QStringList TargetList(const QString& targets)
{
    return TBaseListFrame::SplitDelimitedText(targets, QLatin1Char(','));
}

// Gathers the distinct subject codes and account sets of the first ten rows at most, which keeps
// the message box readable. It moves the cursor and leaves it behind the last row read, so a
// caller that wants the first row must go back itself.
void CollectSubjectsAndBooks(TRecordset* rs, QString* codes, QString* books)
{
    codes->clear();
    books->clear();
    int rows = 0;
    for (rs->moveFirst(); !rs->eof() && rows < 10; rs->moveNext(), ++rows) {
        AddDistinct(*codes, FieldText(rs, "kmdm"));
        AddDistinct(*books, FieldText(rs, "ztbh"));
    }
}

QString MissingSubjectsMessage(TRecordset* rs)
{
    QString codes, books;
    CollectSubjectsAndBooks(rs, &codes, &books);
    return QStringLiteral("账套[") + books + QStringLiteral("]下没有科目代码") + codes +
           QStringLiteral(",请维护后再复制");
}

// Lists the subjects and account sets concerned, then spells out the first row as an example. A
// leaf flag of 1 reads as "底级科目"; any other value puts "非 " before it.
QString LeafMismatchMessage(const QString& fundId, TRecordset* rs)
{
    QString codes, books;
    CollectSubjectsAndBooks(rs, &codes, &books);
    // CollectSubjectsAndBooks has moved the cursor past the rows it read, so the example needs it
    // back on the first one.
    rs->moveFirst();
    const QString kmdm = FieldText(rs, "kmdm");
    const QString kmmc = FieldText(rs, "kmmc");
    const QString ztbh = FieldText(rs, "ztbh");
    const int fromLeaf = rs->value(QStringLiteral("fromleaf")).toInt();
    const int toLeaf = rs->value(QStringLiteral("toleaf")).toInt();
    return QStringLiteral("目标账套[") + books + QStringLiteral("]中科目代码[") + codes +
           QStringLiteral("]与复制账套中科目是否底级科目不一致") + QStringLiteral("\r\n") +
           QStringLiteral("如在 复制账套  [") + fundId + QStringLiteral("] 中 ") + QLatin1Char('[') + kmdm +
           QLatin1Char(']') + kmmc + QStringLiteral("为") + (fromLeaf == 1 ? QString() : QStringLiteral("非 ")) +
           QStringLiteral("底级科目,而") + QStringLiteral("在 目标账套  [") + ztbh + QStringLiteral("] 中为") +
           (toLeaf == 1 ? QString() : QStringLiteral("非 ")) + QStringLiteral("底级科目,如要复制请改为同等科目模式！");
}

// Targets counts the account sets that got at least one copy, while copied and skipped count pairs
// of rule and target. Two rules sent to three targets with one pair skipped read 5, 3 and 1.
QString CopyOutcome(int copied, int targets, int skipped)
{
    return QStringLiteral("已复制 %1 条到 %2 个账套，跳过 %3 条").arg(copied).arg(targets).arg(skipped);
}

QString DuplicatesMessage(const QStringList& fullNames)
{
    QString r = QStringLiteral("以下账套有存在相同的损益结转设置，没有全部复制：") + QChar(13);
    for (const QString& name : fullNames)
        r += name + QChar(13);
    return r;
}

} // namespace cflist

// ---------------------------------------------------------------------------------------------
TFrameCF_List::TFrameCF_List(QWidget* AOwner) : TBaseListFrame(AOwner)
{
    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));

    // The added actions as the form layout names and captions them, appended to the frame's list.
    Ui::FrameCF_List form;
    // setupUi makes plain QActions, while the frame's action list and menus work with TAction.
    // Each designed action is therefore replaced by a TAction with the same object name and
    // caption, and the designed one is deleted so that a single object keeps the name.
    form.setupUi(this);
    auto adopt = [this](QAction* designed) {
        auto* a = new TAction(designed->objectName(), designed->text(), this);
        delete designed;
        return a;
    };
    actCopyTo = adopt(form.actCopyTo);
    actExcel = adopt(form.actExcel);
    actCopy = adopt(form.actCopy);
    for (TAction* a : {actCopyTo, actExcel, actCopy}) {
        ActionList1->addAction(a);
        a->setHint(a->caption());
    }
    actCopyTo->setOnExecute([this](TAction* a) { actCopyToExecute(a); }, this);
    actExcel->setOnExecute([this](TAction* a) { actExcelExecute(a); }, this);
    actCopy->setOnExecute([this](TAction* a) { actCopyExecute(a); }, this);

    // A menu item takes its place by the order of the add calls, so moving one of these blocks
    // changes the popup menu the user sees.
    NCopy = new TMenuItem(PopupMenu1);
    NCopy->setObjectName(QStringLiteral("NCopy"));
    NCopy->setAction(actCopy);
    PopupMenu1->add(NCopy);
    NCopyTo = new TMenuItem(PopupMenu1);
    NCopyTo->setObjectName(QStringLiteral("NCopyTo"));
    NCopyTo->setAction(actCopyTo);
    PopupMenu1->add(NCopyTo);
    actHistory = new TAction(QStringLiteral("actHistory"), QStringLiteral("修改历史"), this);
    actHistory->setHint(actHistory->caption());
    actHistory->setShortcutCode(cfkeys::Ctrl + 'H');
    actHistory->setOnExecute([this](TAction* a) { actHistoryExecute(a); }, this);
    ActionList1->addAction(actHistory);
    NHistory = new TMenuItem(PopupMenu1);
    NHistory->setObjectName(QStringLiteral("NHistory"));
    NHistory->setAction(actHistory);
    PopupMenu1->add(NHistory);
    CreateImportActions();

    acUndo->setCaption(QStringLiteral("撤回"));
    // The base frame's find action is switched off and gives up its key here; Ctrl+F is bound to
    // actFindBar further down.
    acFind->setEnabled(false);
    acFind->setShortcutCode(0);
    acFind->setVisible(false);

    SetSortEnabled(true);
    // The order matters: RestoreLayout only looks for columns that exist, and CreateColumns sets
    // the default widths, which would overwrite the user's own if it ran second.
    CreateColumns();
    RestoreLayout();
    // Rows are identified by account set and rule number, in this order. The key lists split up
    // elsewhere in this code rely on it: value(0) is the account set and value(1) the rule.
    SetLookField(QStringLiteral("L_ZTBH;L_BH"));
    SetMultiSelect(true);
    NacUndo->setVisible(false);
    acUndo->setVisible(false);
    acVerify->setVisible(false);

    FLoadProgress = new TListLoadProgress(this);
    FFindBar = new TListFindBar(this);
    if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
        box->addWidget(FFindBar);
        box->addWidget(FLoadProgress);
    }
    // Beside the hidden 查找 of the base frame, which keeps its place and stays hidden.
    actFindBar = new TAction(QStringLiteral("actFindBar"), QStringLiteral("查找行"), this);
    actFindBar->setHint(QStringLiteral("查找行|在显示的列中查找 (Ctrl+F)"));
    actFindBar->setShortcutCode(cfkeys::Ctrl + 'F');
    actFindBar->setOnExecute([this](TAction*) { FFindBar->open(); }, this);
    ActionList1->addAction(actFindBar);
    actSelectAll = new TAction(QStringLiteral("actSelectAll"), QStringLiteral("全选"), this);
    actSelectAll->setShortcutCode(cfkeys::Ctrl + 'A');
    actSelectAll->setOnExecute([this](TAction*) { SelectAllRows(); }, this);
    ActionList1->addAction(actSelectAll);
    // From here on the base frame's operations reach the Do… methods below. DoRefresh needs
    // FLoadProgress, which is why the handlers are set after it has been created.
    SetOnRefresh([this](TDataSet*& ds) { DoRefresh(ds); });
    SetOnOpenNode([this](const QVariant& id) { return DoOpenNode(id); });
    SetOnAddNode([this](QVariant& id) { return DoAddNode(id); });
    SetOnEditNode([this](const QVariant& id) { return DoEditNode(id); });
    SetOnDelNode([this](const QVariant& id) { return DoDelNode(id); });
    actSchedule = new TAction(QStringLiteral("actSchedule"), QStringLiteral("结转日程"), this);
    actSchedule->setHint(QStringLiteral("结转日程|所选规则今后的结转日"));
    actSchedule->setShortcutCode(cfkeys::Ctrl + 'J');
    ActionList1->addAction(actSchedule);
    actSchedule->setOnExecute([this](TAction*) { ShowRuleSchedule(this); }, this);
    // The schedule and the preview need a rule to start from.
    const auto whenRows = [this](TAction* a) {
        // The data set is looked up at every update, because a refresh can replace its rows and
        // leave it closed or empty between two updates.
        TDataSet* ds = DataSet();
        a->setEnabled(ds && ds->isOpen() && !ds->isEmpty());
    };
    actSchedule->setOnUpdate(whenRows, this);
    NSchedule = new TMenuItem(PopupMenu1);
    NSchedule->setObjectName(QStringLiteral("NSchedule"));
    NSchedule->setAction(actSchedule);
    PopupMenu1->add(NSchedule);
    // F9: Ctrl+Y is the dialogs' cancel key.
    actPreview = new TAction(QStringLiteral("actPreview"), QStringLiteral("结转预览"), this);
    actPreview->setHint(QStringLiteral("结转预览|所选规则（未勾选时为本账套全部规则）在结转日将生成的凭证分录"));
    actPreview->setShortcutCode(cfkeys::F9);
    ActionList1->addAction(actPreview);
    actPreview->setOnExecute([this](TAction*) { ShowRulePreview(this); }, this);
    actPreview->setOnUpdate(whenRows, this);
    NPreview = new TMenuItem(PopupMenu1);
    NPreview->setObjectName(QStringLiteral("NPreview"));
    NPreview->setAction(actPreview);
    PopupMenu1->add(NPreview);
    setObjectName(QStringLiteral("FrameCF_List"));
}

// Selects by replaying clicks on the title of the "_Select" column, so the grid's own selection
// code does the work. Nothing happens without that column or during a refresh, when the rows are
// still changing.
void TFrameCF_List::SelectAllRows()
{
    TColumnEh* select = FindColumn(QStringLiteral("_Select"), false);
    if (!select || IsRefreshing())
        return;
    // The title click clears a selection before it selects every row.
    if (SelectedCount() > 0)
        GridTitleClick(select);
    GridTitleClick(select);
}

// This body runs before the base class and the child widgets are torn down, so the grid's columns
// can still be read for their widths and sort markers.
TFrameCF_List::~TFrameCF_List()
{
    SaveLayout();
}

// --- the user's own column widths and sort order, kept between runs ---------------------------

namespace {
// The one place that names the store, so RestoreLayout and SaveLayout work on the same entries.
std::unique_ptr<QSettings> LayoutSettings()
{
    return UserSettings(QStringLiteral("ListLayout"), QStringLiteral("TFrameCF_List"));
}
} // namespace

// Applies the saved widths at once but only remembers the sort text. Whether the sort is usable
// can be told only from a loaded record set, so SavedSortText checks it at the first load.
void TFrameCF_List::RestoreLayout()
{
    const std::unique_ptr<QSettings> held = LayoutSettings();
    QSettings& settings = *held;
    // "FIELD=width;…": only columns that still exist, at sensible widths.
    const QStringList widths =
        settings.value(QStringLiteral("widths")).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : widths) {
        const int eq = int(item.indexOf(QLatin1Char('=')));
        bool ok = false;
        const int w = item.mid(eq + 1).toInt(&ok);
        // "L_TS=90" gives eq 4 and width 90 and passes. An entry without "=" (eq -1), without a
        // field name (eq 0), with a width that is no number, or with one outside 8 to 4000 is
        // skipped, and the column keeps its default.
        if (eq <= 0 || !ok || w < 8 || w > 4000)
            continue;
        if (TColumnEh* col = FindColumn(item.left(eq), false))
            col->setWidth(w);
    }
    FSavedSort = settings.value(QStringLiteral("sort")).toString();
}

// Turns the remembered text into a sort for this record set, or into an empty text when it cannot
// be used. "l_ts desc" becomes "L_TS DESC", with the field name as the column spells it; a missing
// or unknown direction counts as ascending.
QString TFrameCF_List::SavedSortText(const TRecordset& rs)
{
    const QString text = FSavedSort.trimmed();
    if (text.isEmpty())
        return {};
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString field = parts.value(0);
    const bool desc = parts.value(1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
    TColumnEh* col = FindColumn(field, false);
    // Only a visible column of the data set: a stored text never reaches the sort as it is.
    if (!col || !col->visible() || rs.fieldIndex(field) < 0)
        return {};
    return col->fieldName() + (desc ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
}

// Sets the marker of the sorted column and clears those of the others. Down stands for DESC, the
// same mapping SaveLayout uses the other way round, so a saved sort comes back unchanged.
void TFrameCF_List::ShowSortMarkers(const QString& sortText)
{
    const QStringList parts = sortText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool desc = parts.value(1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
    for (TColumnEh* c : DBGridEh1->columns().toList())
        c->setSortMarker(c->fieldName().compare(parts.value(0), Qt::CaseInsensitive) == 0
                             ? (desc ? TSortMarker::Down : TSortMarker::Up)
                             : TSortMarker::None);
}

// Writes the "FIELD=width;…" form that RestoreLayout reads. Hidden columns and columns without a
// field name are left out.
void TFrameCF_List::SaveLayout() const
{
    QStringList widths;
    for (TColumnEh* c : DBGridEh1->columns().toList())
        if (!c->fieldName().isEmpty() && c->visible())
            widths << c->fieldName() + QLatin1Char('=') + QString::number(c->width());
    // The sort is taken from the markers in the grid. Without a marker an empty text is stored, so
    // a sort the user has removed does not come back in the next run.
    QString sort;
    for (TColumnEh* c : DBGridEh1->columns().toList())
        if (c->sortMarker() != TSortMarker::None)
            sort = c->fieldName() +
                   (c->sortMarker() == TSortMarker::Down ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    const std::unique_ptr<QSettings> settings = LayoutSettings();
    settings->setValue(QStringLiteral("widths"), widths.join(QLatin1Char(';')));
    settings->setValue(QStringLiteral("sort"), sort);
}

void TFrameCF_List::CreateColumns()
{
    struct Spec {
        const char* field;
        const char* spec;
    };
    static const Spec specs[] = {
        {"L_BH", nullptr},
        {"L_ZTBH", "width=200;title=账套;align=left"},
        {"VC_ZY", "width=120;title=摘要;align=left"},
        {"L_KMMS", "width=260;title=科目模式;align=center"},
        {"VC_DYKMMC", "width=200;title=对应科目;align=left"},
        {"VC_JFKMMC", "width=200;title=借方科目;align=left"},
        {"VC_DFKMMC", "width=200;title=贷方科目;align=left"},
        {"VC_YEZFBZ", "width=80;title=余额处理条件;align=center"},
        {"L_RQLX", "width=80;title=日期类型;align=center"},
        {"vc_JYRLX", "width=80;title=交易日类型"},
        {"L_TS", "width=80;title=天数(T+n);align=right"},
        {"VC_JZZQ", "width=80;title=结转频度;align=center"},
        {"VC_LLR", "width=80;title=修改人;align=left"},
    };
    // A null spec marks a column that must exist but stays hidden: L_BH is half of the row key set
    // with SetLookField.
    for (const Spec& s : specs) {
        TColumnEh* col = FindColumn(QString::fromUtf8(s.field), true);
        if (!s.spec) {
            col->setVisible(false);
            continue;
        }
        ApplyColumnSpec(col, QString::fromUtf8(s.spec));
        // Field names in the table differ in case, such as "vc_JYRLX", so they are compared in
        // upper case.
        const QString field = QString::fromUtf8(s.field).toUpper();
        if (field == QLatin1String("L_ZTBH")) {
            FillDictionary(QStringLiteral("用户账套"), col->keyList(), col->pickList(), true);
        } else if (field == QLatin1String("L_KMMS")) {
            col->clearKeyPick();
            // Key and pick lists belong together by position: the stored value 2 is shown as
            // "非底级科目模式". An entry added to one list needs its partner at the same place in the
            // other.
            col->setKeyList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
            col->setPickList({QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"),
                              QStringLiteral("非底级科目模式-按券商科目对应自动结转")});
        } else if (field == QLatin1String("L_RQLX")) {
            col->clearKeyPick();
            col->setKeyList({QStringLiteral("0"), QStringLiteral("1")});
            col->setPickList({QStringLiteral("交易日"), QStringLiteral("自然日")});
        } else if (field == QLatin1String("VC_JYRLX")) {
            FillDictionary(QStringLiteral("10101"), col->keyList(), col->pickList());
        } else if (field == QLatin1String("VC_JZZQ")) {
            FillDictionary(QStringLiteral("10210"), col->keyList(), col->pickList());
        } else if (field == QLatin1String("VC_LLR")) {
            FillDictionary(QStringLiteral("用户列表"), col->keyList(), col->pickList());
        } else if (field == QLatin1String("VC_YEZFBZ")) {
            // The list keeps the code; what it means is a hover away.
            col->onToolTip = [col](int recNo) { return cfrules::conditionCaption(col->displayText(recNo).trimmed()); };
        }
        // The lists may have been filled directly through keyList() and pickList(), so the column
        // is told afterwards that they have changed.
        col->listsChanged();
    }
}

// Fetches the parameter document through the function pointer and context in FParamProvider. False
// means there is no provider or it declined, and the callers here then stop without a message.
bool TFrameCF_List::CallParamProvider(QString& params) const
{
    if (!FParamProvider.code)
        return false;
    return FParamProvider.code(FParamProvider.context, &params);
}

// Looks the caption up in the key and pick lists that CreateColumns filled for the account-set
// column. An empty code, a comma-separated list or an unknown code gives an empty text.
QString TFrameCF_List::GetZTBHCaption(const QString& code)
{
    if (code.isEmpty() || code.contains(QLatin1Char(',')))
        return QString();
    TColumnEh* col = FindColumn(QStringLiteral("l_ztbh"), false);
    if (!col)
        return QString();
    const int i = int(col->keys().indexOf(code));
    return i < 0 ? QString() : col->picks().value(i);
}

// Loads the rule list and returns only when the load has ended, while the window stays alive
// through a local event loop. On success the whole set replaces the old one; after a cancel or
// failure the rows shown before are put back if partial ones had been displayed. When the provider
// gives no parameters, ADataSet is left as it came in.
void TFrameCF_List::DoRefresh(TDataSet*& ADataSet)
{
    // The event loop below lets a second refresh enter this method during a load. It gets the same
    // data set and starts no second loader.
    if (FLoader) {
        ADataSet = ADODataSet1;
        return; // a load is under way and brings the rows
    }
    QString params;
    if (!CallParamProvider(params))
        return;
    ADataSet = ADODataSet1;
    // The last outcome ("打印失败", "已导出到 …") was about another account set's rows.
    const QString fund = RootFundID(params);
    // The status line is cleared only on a change from one account set to another; on the first
    // load FShownFund is empty and there is no older outcome to remove.
    if (fund != FShownFund) {
        if (!FShownFund.isEmpty())
            TListStatusLine::report(this, QString());
        FShownFund = fund;
    }
    // The rows are read from the UTF-8 bytes as they arrive, on a worker thread where the service
    // allows it: the grid fills with the rows read so far, beside the count and "取消", and the
    // caller goes on once the whole set is there (or the load was given up). Filter and the record
    // kept apply to the whole set only. A sort in force (or kept from the last session) is put on
    // the whole set before it is shown: rows in the server's order under a sort marker would be
    // wrong, so the grid keeps what it showed until then.
    TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), params);
    // Kept as the way back: partial rows take its place in the data set during the load, and a
    // cancelled or failed load sets it again. It is null before the first load.
    const TRecordsetPtr before = ADODataSet1->recordset();
    const QString sortInForce = ADODataSet1->isOpen() ? ADODataSet1->sort() : QString();
    const bool firstLoad = !before;
    TRecordsetPtr arrived; // the rows so far, moved from the reader: at the end the whole set
    bool showedFirst = false;
    // True when a sort is in force, or when the first load has a saved one waiting. The saved text
    // is not checked yet, so rows are held back even if SavedSortText turns it down later.
    const bool sortedRows = !sortInForce.isEmpty() || (firstLoad && !FSavedSort.trimmed().isEmpty());
    QEventLoop wait;
    const auto showArrived = [&] {
        if (!loader.isRunning() || loader.wasCancelled())
            return;
        // Must be read before appendArrivedRows, which adds to the record set already on display.
        // It is the number of rows the grid knows, and notifyRowsAppended needs it as the start of
        // the new ones.
        const int shown = showedFirst ? ADODataSet1->recordCount() : 0;
        // The append stands first in the condition on purpose: with a sort pending the rows are
        // still collected in arrived, and only showing them is left out.
        if (loader.appendArrivedRows(arrived) == 0 || sortedRows)
            return;
        // The reload holds the data set's controls; let the grid show these rows now.
        int held = 0;
        // Lifts every nested disableControls and counts them, so the loop further down can restore
        // the same depth. With two levels held, two are released here and two taken again, which
        // keeps the reload's own enable calls in balance.
        while (ADODataSet1->controlsDisabled()) {
            ADODataSet1->enableControls();
            ++held;
        }
        if (!showedFirst) {
            if (dsData->dataSet() != ADODataSet1)
                dsData->setDataSet(ADODataSet1);
            ADODataSet1->setRecordset(arrived);
            showedFirst = true;
        } else {
            ADODataSet1->notifyRowsAppended(shown);
        }
        for (int i = 0; i < held; ++i)
            ADODataSet1->disableControls();
    };
    QTimer grow; // a few times a second: often enough to see the list grow, rarely enough to cost nothing
    grow.setInterval(150);
    // The local event loop serves as the receiver of these connections, so they end with it when
    // the method returns. The lambdas capture local variables by reference and must not be called
    // after that.
    connect(&grow, &QTimer::timeout, &wait, showArrived);
    connect(&loader, &TRowsetLoader::finished, &wait, &QEventLoop::quit);
    connect(&loader, &TRowsetLoader::progress, &wait, [this](int rows) { FLoadProgress->setCount(rows); });
    connect(&loader, &TRowsetLoader::firstRowsArrived, &wait, showArrived);
    connect(FLoadProgress, &TListLoadProgress::cancelRequested, &wait, [&loader] { loader.cancel(); });
    // A newer request (another account set, F5) makes these rows worthless: give them up, the frame
    // runs the newer one next.
    connect(this, &TBaseListFrame::refreshQueued, &wait, [&loader] { loader.cancel(); });
    // Set before start and cleared after the loop, so that a refresh entering in between is
    // recognised at the top of the method.
    FLoader = &loader;
    loader.start();
    // The loader may have finished inside start. Its quit signal would then have come before exec,
    // and the loop would wait for a signal that never comes again, so it is entered only while the
    // load is running.
    if (loader.isRunning()) {
        FLoadProgress->begin();
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        grow.start();
        wait.exec();
        grow.stop();
        QGuiApplication::restoreOverrideCursor();
        FLoadProgress->end();
    }
    FLoader = nullptr;
    // What the window shows about the list (counts, button states) was last updated during the load.
    TActionList::requestUpdate();
    if (loader.wasCancelled()) {
        if (showedFirst)
            ADODataSet1->setRecordset(before); // the list stays as it was
        // The user wanted to close the window during the load. The queued refresh is dropped so
        // that no new load begins, and the close is posted to the event loop so that it happens
        // after this method has returned.
        if (FLoadProgress->closeWanted()) {
            DropQueuedRefresh();
            QTimer::singleShot(0, window(), &QWidget::close);
        }
        return;
    }
    if (loader.result() >= 0) {
        // Takes the complete set, built on the rows already collected in arrived. Without a set
        // the earlier rows return if partial ones were on display.
        if (TRecordsetPtr rs = loader.takeRecordset(arrived)) {
            QString sort = sortInForce;
            // The saved sort applies to the first load only and gives way to a sort already in
            // force. It is cleared even when SavedSortText rejects it.
            if (firstLoad && sort.isEmpty()) {
                sort = SavedSortText(*rs);
                FSavedSort.clear(); // the first load only
            }
            // A sort the record set refuses is forgotten, so the rows appear in the server's order
            // and no marker claims otherwise.
            if (!sort.isEmpty() && !rs->setSort(sort))
                sort.clear();
            ADODataSet1->setRecordset(rs); // on the first row, of the sorted order when sorted
            if (firstLoad && !sort.isEmpty())
                ShowSortMarkers(sort);
        } else if (showedFirst) {
            ADODataSet1->setRecordset(before);
        }
    } else {
        // The earlier rows go back before the message appears, so the user does not see a partial
        // list behind it.
        if (showedFirst)
            ADODataSet1->setRecordset(before);
        ShowCallFailure(loader.message(), QStringLiteral("获取自动结转定义列表"), 16);
    }
}

// Works on the rows MultiSelectAction allows for "delete", not on the node passed in. With five
// rows ticked and three deletable, the question names three and only those three go into the
// request. True is returned only after the server call has succeeded.
bool TFrameCF_List::DoDelNode(const QVariant& /*NodeID*/)
{
    if (!MultiSelectAction())
        return false;
    QVariant answer;
    MultiSelectAction()(this, answer, QStringLiteral("delete"));
    const QVariantList nodes = cflist::SelectedNodes(answer);
    if (nodes.isEmpty())
        return false;
    // Looks at the ticks, not at the answer: with several rows ticked the batch wording is used
    // even if just one of them may be deleted.
    const bool single = !MultiSelect() || SelectedCount() == 1;
    const QStringList confirm = cflist::DeleteConfirmation(single, int(nodes.size()));
    if (vqMsgBox(confirm[0], confirm[1], 289) != 1)
        return false;
    QVariant data;
    QString message;
    if (CallBusinessWide(QStringLiteral("QSKJZ_Item_Del"), cflist::DeleteDocument(answer), data, message) >= 0)
        return true;
    ShowCallFailure(message, QStringLiteral("删除账户数据"), 48);
    return false;
}

void TFrameCF_List::actExcelExecute(QObject* /*Sender*/)
{
    QString params;
    if (!CallParamProvider(params))
        return;
    const QString fundId = RootFundID(params);
    const QString name = cflist::ExportName(fundId, GetZTBHCaption(fundId));
    // The rows are written in slices: between them the window repaints and takes 取消 (Esc), nothing else,
    // as while the list loads.
    QString outcome;
    {
        // Lives only in this block, so the progress display has ended before the outcome is
        // reported to the status line.
        TListWriteProgress progress(FLoadProgress, QStringLiteral("导出"), RowsToWrite());
        ExportToExcel(this, DBGridEh1, name, kListTitle, &outcome,
                      [&progress](int rows) { return progress.report(rows); }, {cflist::ConditionSheet()});
    }
    if (!outcome.isEmpty())
        TListStatusLine::report(this, outcome);
}

// The total for the progress display; a missing or closed data set counts as 0 rows.
int TFrameCF_List::RowsToWrite() const
{
    return DBGridEh1->dataSet() && DBGridEh1->dataSet()->isOpen() ? DBGridEh1->dataSet()->recordCount() : 0;
}

// Attaches a row counter to an export or print action that is owned elsewhere. The shared holder
// links the two callbacks: the first progress report fills it and the finished signal empties it,
// so the next run starts with a fresh count and a current row total.
void TFrameCF_List::CountWritesOf(TRepExportAction* action, const QString& doing)
{
    // One count per run of the action: made at its first report, gone when the run has finished.
    auto run = std::make_shared<std::unique_ptr<TListWriteProgress>>();
    const QPointer<TFrameCF_List> self(this);
    // The action can outlive this frame, so the callback goes through a QPointer; once the frame
    // is gone it returns true without counting.
    action->setOnProgress([self, run, doing](int rows) {
        if (!self)
            return true;
        if (!*run)
            *run = std::make_unique<TListWriteProgress>(self->FLoadProgress, doing, self->RowsToWrite());
        return (*run)->report(rows);
    });
    // Drops the connection of an earlier call. Otherwise each further call would leave one more
    // finished handler behind, holding a counter no longer in use.
    disconnect(FCountedRun);
    FCountedRun = connect(action, &TRepExportAction::finished, this, [run] { run->reset(); });
}

bool TFrameCF_List::DoAddNode(QVariant& NodeID)
{
    QString params;
    if (!CallParamProvider(params))
        return false;
    const TXMLOperator xml(params);
    return AddCFDetail(cf::toText(xml.GetElementAttr(QString(), QStringLiteral("FundID"), 0)), NodeID);
}

bool TFrameCF_List::DoEditNode(const QVariant& NodeID)
{
    return EditCFDetail(NodeID);
}

bool TFrameCF_List::DoOpenNode(const QVariant& NodeID)
{
    return ViewCFDetail(NodeID);
}

// Copies the current rule through its dialog. When a copy was made, the list is reloaded with the
// new key so that it can be positioned on the new rule.
void TFrameCF_List::actCopyExecute(QObject* /*Sender*/)
{
    const QVariant key = GetCurrentNodeID();
    if (key.isNull())
        return;
    QVariant newKey;
    if (CopyCFDetail(key, newKey))
        RefreshList(newKey);
}

void TFrameCF_List::actHistoryExecute(QObject* /*Sender*/)
{
    // The current rule's history; without one, the account set's (its deleted rules) when one is chosen.
    const QVariantList key = GetCurrentNodeID().toList();
    // QVariantList::value is safe on an empty list where at() would not be, so the key can be read
    // before it is tested.
    QString fund = cf::toText(key.value(0));
    const qint64 rule = cf::toText(key.value(1)).toLongLong();
    if (key.isEmpty()) {
        QString params;
        if (!CallParamProvider(params))
            return;
        fund = RootFundID(params);
    }
    bool single = false;
    // A history belongs to one account set. "1001" converts, while "1001,1002" or "<全部>" does not,
    // and the action ends there.
    const int code = fund.toInt(&single);
    if (!single)
        return;
    QVariant restored;
    if (ShowRuleHistory(this, DBGridEh1, code, rule, restored)) {
        RefreshList(restored);
        // Keys go to the list again, on the restored rule.
        window()->activateWindow();
        DBGridEh1->setFocus(Qt::OtherFocusReason);
    }
}

// --- copying to other account sets -------------------------------------------------------------

void TFrameCF_List::actCopyToExecute(QObject* /*Sender*/)
{
    SelectTargetsForTicked(QStringLiteral("清算款结转复制到账套"), &CopyToFundsThunk);
}

// Opens the target selection for the rows that may be copied; the work itself is done by the
// callback, which receives this frame as its context. No dialog appears when no row qualifies, and
// the list is reloaded only when SelectFunds answers true.
void TFrameCF_List::SelectTargetsForTicked(const QString& title, TSelectFundsEvent callback)
{
    QString params;
    if (!CallParamProvider(params))
        return;
    if (!MultiSelectAction())
        return;
    QVariant answer;
    MultiSelectAction()(this, answer, QStringLiteral("Copy"));
    if (cflist::SelectedNodes(answer).isEmpty())
        return;
    QString source = cflist::SourceText(answer);
    if (SelectFunds(source, title, 1, QStringLiteral("用户账套"), callback, this, true))
        RefreshList();
}

// Copies each permitted rule to each chosen account set, after checking all rules first. It
// returns -1 when nothing was attempted and 0 once the copying pass has run, even if some pairs
// were skipped; the status line tells the difference.
int TFrameCF_List::DoCopyToFunds(const QByteArray& targetBytes)
{
    if (!MultiSelectAction())
        return -1;
    QVariant answer;
    MultiSelectAction()(this, answer, QStringLiteral("Copy"));
    const QVariantList nodes = cflist::SelectedNodes(answer);
    if (nodes.isEmpty())
        return -1;
    const QString targets = GbkToUnicode(targetBytes);
    const QStringList targetList = cflist::TargetList(targets);
    if (targetList.isEmpty())
        return -1;

    // All rules are checked against the full target list before the first copy. A subject problem
    // found in the last rule therefore stops the run while no target has been changed.
    for (const QVariant& node : nodes) {
        const QVariantList key = node.toList();
        const QString fund = cf::toText(key.value(0));
        const QString item = cf::toText(key.value(1));
        // True is the blocking answer here: the check has found missing subjects and has already
        // shown them.
        if (CheckSubjectsExist(fund, targets, item)) {
            TListStatusLine::report(this, QStringLiteral("未复制：目标账套缺少科目"));
            return -1;
        }
        if (CheckLeafConsistency(fund, targets, item)) {
            TListStatusLine::report(this, QStringLiteral("未复制：目标账套中科目是否底级科目不一致"));
            return -1;
        }
    }

    QStringList duplicates;
    // What the status line tells afterwards: copies made, target sets reached, pairs skipped and why.
    int copied = 0;
    QStringList reached, skipped;
    {
        // The wait window and the cursor come back also when a copy throws.
        TWaitCursor cursor;
        TWaitFormGuard wait(QStringLiteral("开始复制数据到新的账套"));
        for (const QString& target : targetList) {
            if (target.isEmpty())
                continue;
            for (const QVariant& node : nodes) {
                const QVariantList key = node.toList();
                QString outcome;
                // CopyRuleToTarget lists a target only once, so a second duplicate in the same
                // target does not lengthen the list. The empty FLastCopyFailure then tells that
                // case from a failed call, which always leaves a text.
                const int before = int(duplicates.size());
                const QString fund = cf::toText(key.value(0));
                const QString item = cf::toText(key.value(1));
                CopyRuleToTarget(target, fund, item, duplicates, outcome);
                const QString rule = QStringLiteral("账套[") + fund + QStringLiteral("]的规则 ") + item;
                // An empty outcome means the copy was made; anything else means the pair was
                // skipped.
                if (outcome.isEmpty()) {
                    ++copied;
                    if (!reached.contains(target))
                        reached << target;
                } else if (int(duplicates.size()) > before || FLastCopyFailure.isEmpty()) {
                    skipped << QStringLiteral("%1 → 账套[%2]：已有相同的结转设置").arg(rule, target);
                } else {
                    skipped << QStringLiteral("%1 → 账套[%2]：%3").arg(rule, target, FLastCopyFailure);
                }
                ShowWaitForm(outcome.isEmpty() ? QStringLiteral("复制到账套[") + target + QStringLiteral("]成功")
                                               : QStringLiteral("复制到账套[") + target + QStringLiteral("]失败!"));
            }
        }
    }

    // The list holds account-set codes, so their full names are fetched for the message. This runs
    // after the block above has closed the wait window, and the box does not compete with it.
    if (!duplicates.isEmpty()) {
        QStringList names;
        QVariant data;
        QString message;
        const QString doc =
            FormatDocument(QStringLiteral("<Param FundID=\"%s\" />"), {duplicates.join(QLatin1Char(','))});
        if (CallBusinessGbk(QStringLiteral("QSKJZ_GETZTBHFULLNAME"), doc, data, message) >= 0) {
            if (TRecordsetPtr rs = AnswerRecordset(data))
                for (rs->moveFirst(); !rs->eof(); rs->moveNext())
                    names << FieldText(rs.get(), "fname");
        }
        vqMsgBox(cflist::DuplicatesMessage(names), QStringLiteral("提示"), 48);
    }
    TListStatusLine::report(this, cflist::CopyOutcome(copied, int(reached.size()), int(skipped.size())), skipped);
    return 0;
}

// One layout for several calls: the two checks pass the whole target list in ToFundID, while
// RuleExistsInTarget and the copy pass a single target.
QString cflist::CheckDocument(const QString& fundId, const QString& itemId, const QString& targets)
{
    return FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\" ToFundID=\"%s\" />"),
                          {fundId, itemId, targets});
}

// Returns true when subjects are missing, contrary to what the name suggests: the server answers
// one row per gap, and no rows means the copy may go on.
bool TFrameCF_List::CheckSubjectsExist(const QString& fundId, const QString& targets, const QString& itemId)
{
    QVariant data;
    QString message;
    if (CallBusinessGbk(QStringLiteral("QSKJZ_NotExistKM"), cflist::CheckDocument(fundId, itemId, targets), data,
                        message) < 0) {
        ShowCallFailure(message, QStringLiteral("取账套未维护科目"), 16);
        return false;
    }
    TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs || rs->recordCount() == 0)
        return false;
    vqMsgBox(cflist::MissingSubjectsMessage(rs.get()), QStringLiteral("提示"), 48);
    return true;
}

// Follows the same pattern as CheckSubjectsExist: rows in the answer are mismatches, and true
// stops the copy after the message has been shown.
bool TFrameCF_List::CheckLeafConsistency(const QString& fundId, const QString& targets, const QString& itemId)
{
    QVariant data;
    QString message;
    if (CallBusinessGbk(QStringLiteral("QSKJZ_SFXDDJKM"), cflist::CheckDocument(fundId, itemId, targets), data,
                        message) < 0) {
        ShowCallFailure(message, QStringLiteral("取账套未维护科目"), 16);
        return false;
    }
    TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs || rs->recordCount() == 0)
        return false;
    vqMsgBox(cflist::LeafMismatchMessage(fundId, rs.get()), QStringLiteral("判断科目是否为底级科目"), 48);
    return true;
}

bool TFrameCF_List::RuleExistsInTarget(const QString& target, const QString& fundId, const QString& itemId)
{
    QVariant data;
    QString message;
    if (CallBusinessGbk(QStringLiteral("QSKJZ_IFSAME"), cflist::CheckDocument(fundId, itemId, target), data, message) <
        0) {
        ShowCallFailure(message, QStringLiteral("获取结转定义是否已存在"), 16);
        return false;
    }
    TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs || rs->recordCount() == 0)
        return false;
    rs->moveFirst();
    // Any value of l_found in the first row other than "0" counts as an existing rule.
    return FieldText(rs.get(), "l_found") != QLatin1String("0");
}

// Copies one rule to one target and reports through its reference parameters. An existing equal
// rule adds the target to duplicates; a failed call leaves its reason in FLastCopyFailure.
void TFrameCF_List::CopyRuleToTarget(const QString& target, const QString& fundId, const QString& itemId,
                                     QStringList& duplicates, QString& outcome)
{
    // The single space stands for "not copied" and is set up front, so each path except a
    // successful call leaves it in place.
    outcome = QStringLiteral(" ");
    FLastCopyFailure.clear();
    if (RuleExistsInTarget(target, fundId, itemId)) {
        if (!duplicates.contains(target))
            duplicates << target;
        return;
    }
    QVariant data;
    QString message;
    if (CallBusinessGbk(QStringLiteral("QSKJZ_Item_Copy"), cflist::CheckDocument(fundId, itemId, target), data,
                        message) >= 0)
        outcome.clear();
    else {
        // The text is never empty, even when the server sent no message, because DoCopyToFunds
        // takes an empty one as a sign of a duplicate.
        FLastCopyFailure = message.isEmpty() ? QStringLiteral("复制失败") : QStringLiteral("复制失败：") + message;
        ShowCallFailure(message, QStringLiteral("复制自动结转条目"), 48);
    }
}
