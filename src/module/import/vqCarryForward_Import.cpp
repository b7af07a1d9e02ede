// The rule list's import from Excel: its actions, the calls and the window that shows their outcome.
#include "import/vqCarryForward_Import.h"
#include "common/vqPubUtils.h"
#include "import/RuleImportForm.h"
#include "list/vqCarryForward_List.h"
#include "precheck/CopyPrecheck.h"
#include <cfdata/XlsxReader.h>
#include <cfrules/RuleSheet.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/FileFolders.h>
#include <tuvolib/XMLOperator.h>
#include <vqlib/vqMsgBox.h>
#include <vqlib/vqUtils.h>

#include <QApplication>
#include <QFileDialog>

namespace {

const QString kImportTitle = QStringLiteral("从Excel导入");

} // namespace

// The documents are built once, before the first call, so reports laid onto rows on the way do not
// change what later documents hold. The first negative answer ends the loop, but earlier reports
// stay in rows: with three documents and the second refused, the first one's outcome is kept and
// the third is not sent.
bool RunImportCalls(QList<cfrules::ImportRow>& rows, bool allOrNothing, bool dryRun)
{
    bool failed = false;
    QString failure;
    {
        // The inner block ends the life of the wait cursor before ShowCallFailure opens its
        // message.
        TWaitCursor cursor;
        for (const QString& doc : cfrules::importDocuments(rows, allOrNothing, dryRun)) {
            QVariant data;
            QString message;
            if (CallBusinessWide(QStringLiteral("QSKJZ_Item_Import"), doc, data, message) < 0) {
                failed = true;
                failure = message;
                break;
            }
            // A call may succeed without a recordset; its rows then keep the status they had.
            if (TRecordsetPtr rs = AnswerRecordset(data))
                cfrules::applyImportReport(rows, *rs);
        }
    }
    if (!failed)
        return true;
    ShowCallFailure(failure, kImportTitle, 48);
    return false;
}

void TFrameCF_List::CreateImportActions()
{
    actPrecheck = new TAction(QStringLiteral("actPrecheck"), kPrecheckTitle, this);
    actImport = new TAction(QStringLiteral("actImport"), kImportTitle, this);
    for (TAction* a : {actPrecheck, actImport}) {
        ActionList1->addAction(a);
        a->setHint(a->caption());
    }
    actPrecheck->setOnExecute([this](TAction* a) { actPrecheckExecute(a); }, this);
    actImport->setOnExecute([this](TAction* a) { actImportExecute(a); }, this);
    // Each menu item is bound to an action created above, so this part must stay after those
    // constructors.
    NPrecheck = new TMenuItem(PopupMenu1);
    NPrecheck->setObjectName(QStringLiteral("NPrecheck"));
    NPrecheck->setAction(actPrecheck);
    PopupMenu1->add(NPrecheck);
    NImport = new TMenuItem(PopupMenu1);
    NImport->setObjectName(QStringLiteral("NImport"));
    NImport->setAction(actImport);
    PopupMenu1->add(NImport);
}

// --- import ----------------------------------------------------------------------------------------

void TFrameCF_List::actImportExecute(QObject* /*Sender*/)
{
    QString params;
    // Asked before the file dialog, so that a refusal comes before the user has picked a file. The
    // params are not used here; ImportFromFile fetches its own.
    if (!CallParamProvider(params))
        return;
    const QString file = QFileDialog::getOpenFileName(this, kImportTitle, DialogStartPath(QStringLiteral("import")),
                                                      QStringLiteral("Excel 工作簿 (*.xlsx *.xls)"));
    if (file.isEmpty())
        return;
    // Uses the same key as DialogStartPath above, and runs whether or not the import then
    // succeeds.
    RememberFile(QStringLiteral("import"), file);
    ImportFromFile(file);
}

bool ImportRules(QWidget* parent, const QString& path, const QString& fundId, const QString& fundCaption,
                 const QList<cfrules::RuleColumn>& columns, QVariant* firstAdded)
{
    // Three gates come before the window: the file must be read, the sheet must be understood and
    // the dry run must go through. Each failure shows its message and returns false with
    // *firstAdded untouched.
    cf::XlsxWorkbook wb;
    QString error;
    if (!cf::readXlsx(path, wb, &error)) {
        vqMsgBox(error, kImportTitle, 48);
        return false;
    }
    QList<cfrules::ImportRow> rows;
    // Rows go where the workbook's account-set column says, as cfbiz import takes them; rows that
    // name none go into the selected set.
    if (!cfrules::readRuleSheet(wb, columns, fundId, rows, &error, cfrules::SheetFund::Fallback)) {
        vqMsgBox(error, kImportTitle, 48);
        return false;
    }
    if (!RunImportCalls(rows, false, true))
        return false;
    // All or nothing can hold only within one call: with two documents the first could be added
    // before the second is refused. The documents are built here just to be counted.
    const bool allPossible = cfrules::importDocuments(rows, true, false).size() <= 1;
    TRuleImportForm form(
        rows, allPossible,
        [](const QList<cfrules::ImportRow>& current, bool allOrNothing) {
            // Works on a copy, since current is the list the form's model still holds; the form
            // replaces it with the answer.
            QList<cfrules::ImportRow> out = current;
            if (allOrNothing) {
                // With nine rows ready and one failed the list goes back as it came, so
                // firstAdded() finds nothing and the form says that no rule was imported.
                for (const cfrules::ImportRow& r : out) {
                    if (r.status != QLatin1String("ready"))
                        return out; // nothing is sent: one row does not pass
                }
            }
            // The result can be ignored: a refusal has already shown its message, and out carries
            // the reports that arrived before it.
            RunImportCalls(out, allOrNothing, false);
            return out;
        },
        parent);
    form.SetSelectedFund(fundId, fundCaption, [](const QList<cfrules::ImportRow>& current) {
        QList<cfrules::ImportRow> out = current;
        for (cfrules::ImportRow& r : out) {
            // The old verdicts may belong to another account set. Once cleared, a row that gets no
            // report counts as not importable instead of staying "ready" from an earlier check.
            if (r.status != QLatin1String("failed"))
                r.status.clear();
        }
        RunImportCalls(out, false, true);
        return out;
    });
    // The dialog's result code is not used; the outcome is read from the form's rows while it
    // still exists. firstAdded must not be null, as it is written even when nothing was added.
    form.exec();
    *firstAdded = form.firstAdded();
    return firstAdded->isValid();
}

bool TFrameCF_List::ImportFromFile(const QString& path)
{
    QString params;
    if (!CallParamProvider(params))
        return false;
    const QString fundId = cf::toText(TXMLOperator(params).GetElementAttr(QString(), QStringLiteral("FundID"), 0));
    // Captions are read back through the pick lists the list's columns show them with.
    QList<cfrules::RuleColumn> columns = cfrules::ruleListColumns();
    // Works on the local copy of the columns; a field the grid has no column for keeps its default
    // title and lists.
    for (cfrules::RuleColumn& c : columns) {
        if (TColumnEh* col = FindColumn(c.field, false)) {
            c.title = col->titleCaption();
            c.keys = col->keys();
            c.captions = col->picks();
        }
    }
    QVariant first;
    if (!ImportRules(this, path, fundId, GetZTBHCaption(fundId), columns, &first))
        return false;
    // ImportRules answered true, so first holds the two entries of firstAdded(): the fund, then
    // the rule's id.
    const QVariantList key = first.toList();
    RefreshList(QVariantList{key.value(0).toString(), key.value(1).toInt()});
    return true;
}
