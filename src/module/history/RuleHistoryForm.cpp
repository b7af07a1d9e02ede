/*
 * Runs a modal window with two lists of recorded changes, one for a rule or a date range and one
 * for the fund's deleted rules, plus a comparison of the current row. The constructor wires views
 * and models, then makes both server calls, so the window opens already filled. A new row, page or
 * list leads to ShowCompare, which reads the page shown and sets the comparison and the button
 * states. A successful restore closes the window and leaves its result in FRestored for
 * ShowRuleHistory.
 */
#include "history/RuleHistoryForm.h"

#include "common/vqPubUtils.h"
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/RepActions.h>
#include <vqlib/vqMsgBox.h>

#include "ui_RuleHistoryForm.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <cfui/SearchKeys.h>

namespace {

const QString kLoadTitle = QStringLiteral("获取修改历史");

// The model goes in first: setModel gives the view a new selection model and its header sections,
// so the constructor can connect to the one and size the others only after this call.
void SetUpView(QTableView* view, QAbstractItemModel* model)
{
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->setWordWrap(false);
    // Rows as close as the list's, so that a whole rule's fields fit without scrolling.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
}

} // namespace

TRuleHistoryForm::TRuleHistoryForm(QWidget* parent, TDBGridEh* listGrid, int fund, qint64 rule)
    : QDialog(parent), ui(std::make_unique<Ui::RuleHistoryForm>()), FCaptions(listGrid), FFund(fund), FRule(rule)
{
    ui->setupUi(this);
    lblRule = ui->lblRule;
    pnlDates = ui->pnlDates;
    dtFrom = ui->dtFrom;
    dtTo = ui->dtTo;
    btnQuery = ui->btnQuery;
    tabPages = ui->tabPages;
    tabChanges = ui->tabChanges;
    tabDeleted = ui->tabDeleted;
    tvChanges = ui->tvChanges;
    tvDeleted = ui->tvDeleted;
    tvCompare = ui->tvCompare;
    btnRestore = ui->btnRestore;
    btnExport = ui->btnExport;
    btnClose = ui->btnClose;

    ChangesModel = new cfhistory::THistoryListModel(&FCaptions, this);
    DeletedModel = new cfhistory::THistoryListModel(&FCaptions, this);
    CompareModel = new cfhistory::TRuleCompareModel(&FCaptions, this);
    SetUpView(tvChanges, ChangesModel);
    SetUpView(tvDeleted, DeletedModel);
    SetUpView(tvCompare, CompareModel);
    tvCompare->setSelectionMode(QAbstractItemView::NoSelection);
    for (QTableView* v : {tvChanges, tvDeleted}) {
        v->setColumnWidth(cfhistory::THistoryListModel::Time, 150);
        v->setColumnWidth(cfhistory::THistoryListModel::User, 110);
        v->setColumnWidth(cfhistory::THistoryListModel::Operation, 60);
        connect(v->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowCompare(); });
    }
    tvCompare->setColumnWidth(cfhistory::TRuleCompareModel::Field, 110);
    tvCompare->setColumnWidth(cfhistory::TRuleCompareModel::Before, 300);
    tvCompare->setColumnWidth(cfhistory::TRuleCompareModel::After, 300);
    ui->splitter->setStretchFactor(0, 2);
    ui->splitter->setStretchFactor(1, 3);
    ui->splitter->setSizes({220, 420});

    const QString book = FCaptions.caption(QStringLiteral("L_ZTBH"), fund);
    // A single rule is queried without dates. Otherwise the range ends on the server's date, not
    // the workstation's, and starts 30 days earlier: if today is 31 March, it runs from 1 March.
    if (rule > 0) {
        pnlDates->hide();
    } else {
        lblRule->setText(QStringLiteral("账套：%1").arg(book));
        const QDate today = GetServerDate().date();
        dtTo->setDate(today);
        dtFrom->setDate(today.addDays(-30));
    }

    DBGridExport = new TDBGridEh(this);
    DBGridExport->setObjectName(QStringLiteral("DBGridExport"));
    DBGridExport->hide();
    ExportData = new TADODataSet(this);
    DBGridExport->setDataSet(ExportData);

    connect(tabPages, &QTabWidget::currentChanged, this, [this] { ShowCompare(); });
    connect(btnQuery, &QPushButton::clicked, this, [this] { LoadChanges(); });
    connect(btnRestore, &QPushButton::clicked, this, [this] { btnRestoreClick(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Enter runs the query (after a date typed); restoring wants its button pressed.
    UseDialogKeys(this, btnQuery);

    // Both loads wait until the dates are set and the models are in place: LoadChanges reads
    // dtFrom and dtTo, and each successful load runs ShowCompare.
    LoadChanges();
    LoadDeleted();
    if (rule > 0) {
        // The rule's summary as its newest change left it.
        const cfhistory::TChange* newest = ChangesModel->change(0);
        // A deletion has an empty after, so before supplies the summary. With an empty list or a
        // failed call change(0) is null and the summary stays empty.
        const QVariantMap& last = newest ? (newest->after.isEmpty() ? newest->before : newest->after) : QVariantMap();
        FRuleSummary = last.value(QStringLiteral("vc_zy")).toString();
        lblRule->setText(QStringLiteral("账套：%1    规则：%2").arg(book, FRuleSummary));
    }
    // Without a rule the window is about the account set: its deleted rules first.
    tabPages->setCurrentWidget(rule > 0 ? tabChanges : tabDeleted);
    // Called directly, because currentChanged fires only when setCurrentWidget really switches
    // pages.
    ShowCompare();
    CurrentView()->setFocus();
}

// When the base class deletes the children, members such as FCaptions are already gone, and a late
// signal would still run ShowCompare. The tab widget can send one as its pages go, hence the
// second disconnect.
TRuleHistoryForm::~TRuleHistoryForm()
{
    // The views outlive this part of the form while QWidget deletes its children: no comparison then.
    for (QTableView* v : {tvChanges, tvDeleted})
        disconnect(v->selectionModel(), nullptr, this, nullptr);
    disconnect(tabPages, nullptr, this, nullptr);
}

// The values must follow the order of the markers in the pattern. Fund 3 with rule 57 sends FundID
// 3 and ItemID 57; with rule 0 the two dates take the place of ItemID. A negative result is a
// failure, and the old list then stays, since the model is touched only after success.
bool TRuleHistoryForm::LoadChanges()
{
    QStringList values{QString::number(FFund)};
    QString pattern = QStringLiteral("<Param FundID=\"%s\"");
    if (FRule > 0) {
        pattern += QStringLiteral(" ItemID=\"%s\"");
        values << QString::number(FRule);
    } else {
        pattern += QStringLiteral(" DateFrom=\"%s\" DateTo=\"%s\"");
        values << dtFrom->date().toString(QStringLiteral("yyyy-MM-dd"))
               << dtTo->date().toString(QStringLiteral("yyyy-MM-dd"));
    }
    QVariant data;
    QString message;
    if (CallBusinessWide(QStringLiteral("QSKJZ_History"), FormatDocument(pattern + QStringLiteral("/>"), values), data,
                         message) < 0) {
        ShowCallFailure(message, kLoadTitle, 16);
        return false;
    }
    ChangesModel->setChanges(cfhistory::ChangesFromRecordset(AnswerRecordset(data).get()));
    SelectFirstRow(tvChanges);
    return true;
}

// Takes neither the rule nor the dates, so the query button, which calls LoadChanges alone, leaves
// this list as the constructor loaded it.
bool TRuleHistoryForm::LoadDeleted()
{
    QVariant data;
    QString message;
    if (CallBusinessWide(QStringLiteral("QSKJZ_Deleted"),
                         FormatDocument(QStringLiteral("<Param FundID=\"%s\"/>"), {QString::number(FFund)}), data,
                         message) < 0) {
        ShowCallFailure(message, kLoadTitle, 16);
        return false;
    }
    DeletedModel->setChanges(cfhistory::ChangesFromRecordset(AnswerRecordset(data).get()));
    SelectFirstRow(tvDeleted);
    return true;
}

void TRuleHistoryForm::SelectFirstRow(QTableView* view)
{
    if (view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));
    // Needed even for an empty list: a model reset clears the current index without a
    // currentRowChanged signal, and the comparison would keep showing a change no longer listed.
    ShowCompare();
}

QTableView* TRuleHistoryForm::CurrentView() const
{
    return tabPages->currentWidget() == tabDeleted ? tvDeleted : tvChanges;
}

// The pointer leads into the model's own list and holds only until the next setChanges, so use it
// at once. The cast relies on the constructor giving both lists a THistoryListModel.
const cfhistory::TChange* TRuleHistoryForm::CurrentChange() const
{
    QTableView* v = CurrentView();
    const QModelIndex i = v->currentIndex();
    if (!i.isValid())
        return nullptr;
    return static_cast<cfhistory::THistoryListModel*>(v->model())->change(i.row());
}

void TRuleHistoryForm::ShowCompare()
{
    const cfhistory::TChange* c = CurrentChange();
    CompareModel->setChange(c);
    btnRestore->setEnabled(c && CurrentView() == tvDeleted);
    btnExport->setEnabled(static_cast<cfhistory::THistoryListModel*>(CurrentView()->model())->rowCount() > 0);
}

void TRuleHistoryForm::btnRestoreClick()
{
    const cfhistory::TChange* c = CurrentView() == tvDeleted ? CurrentChange() : nullptr;
    if (!c)
        return;
    const QString summary = c->before.value(QStringLiteral("vc_zy")).toString();
    if (vqMsgBox(QStringLiteral("请确认是否恢复已删除的规则“%1”？").arg(summary), QStringLiteral("恢复"), 289) != 1)
        return;
    QVariant data;
    QString message;
    const int result = CallBusinessWide(QStringLiteral("QSKJZ_Item_Restore"),
                                        FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\"/>"),
                                                       {QString::number(c->fund), QString::number(c->rule)}),
                                        data, message);
    // On failure the window stays open and the row stays selected. Otherwise the result is the
    // restored rule's new number: result 128 in fund 3 stores the pair 3, 128, and accept ends
    // exec in ShowRuleHistory.
    if (result < 0) {
        ShowCallFailure(message, QStringLiteral("恢复已删除的规则"), 48);
        return;
    }
    FRestored = QVariantList{FFund, result};
    accept();
}

void TRuleHistoryForm::btnExportClick()
{
    const QList<cfhistory::TChange>& changes =
        static_cast<cfhistory::THistoryListModel*>(CurrentView()->model())->changes();
    TRecordsetPtr rs = cfhistory::ExportRecordset(FCaptions, changes);
    ExportData->setRecordset(rs);
    // The grid is reused by each export, so the old columns go first or they would pile up. The
    // seven widths pair by index with the fields of ExportRecordset; a field added there needs a
    // width here.
    DBGridExport->columns().clear();
    const int widths[] = {150, 110, 60, 80, 110, 300, 300};
    for (int i = 0; i < rs->fieldCount(); ++i) {
        TColumnEh* col = DBGridExport->columns().add(rs->fields()[i].name);
        col->setTitleCaption(rs->fields()[i].name);
        col->setWidth(widths[i]);
    }
    QString name = QStringLiteral("清算款结转修改历史_") + FCaptions.caption(QStringLiteral("L_ZTBH"), FFund);
    // The page is tested before the rule, as the deleted list covers the whole fund even when the
    // window was opened for one rule.
    if (CurrentView() == tvDeleted)
        name += QStringLiteral("_已删除");
    else if (FRule > 0)
        name += QLatin1Char('_') + FRuleSummary;
    ExportToExcel(this, DBGridExport, name, QStringLiteral("清算款结转修改历史"));
}

bool ShowRuleHistory(QWidget* parent, TDBGridEh* listGrid, int fund, qint64 rule, QVariant& restoredNodeID)
{
    TRuleHistoryForm form(parent, listGrid, fund, rule);
    form.exec();
    // Overwritten in every case and left invalid when nothing was restored, so the return value
    // follows from it and the result of exec is not needed.
    restoredNodeID = form.RestoredNodeID();
    return restoredNodeID.isValid();
}
