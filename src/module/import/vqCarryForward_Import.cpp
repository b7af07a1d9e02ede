// The rule list's import from Excel and its copy pre-check: the actions, the calls and the windows
// that show their outcome (RuleImportForm, CopyPrecheckForm).
#include "common/vqPubUtils.h"
#include "import/RuleImportForm.h"
#include "list/vqCarryForward_List.h"
#include "precheck/CopyPrecheckForm.h"
#include <cfdata/XlsxReader.h>
#include <cfrules/RuleSheet.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/XMLOperator.h>
#include <vqlib/vqMsgBox.h>
#include <vqlib/vqUtils.h>

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

const QString kImportTitle = QStringLiteral("从Excel导入");
const QString kPrecheckTitle = QStringLiteral("复制预检");

int PrecheckFundsThunk(void* context, const QByteArray* targets)
{
    return static_cast<TFrameCF_List*>(context)->DoPrecheckFunds(targets ? *targets : QByteArray());
}

// Sends the rows in documents below the size limit and lays each report onto them; false after a
// refused call (its message shown).
bool RunImportCalls(QList<cfrules::ImportRow>& rows, bool allOrNothing, bool dryRun)
{
    bool failed = false;
    QString failure;
    {
        TWaitCursor cursor;
        for (const QString& doc : cfrules::importDocuments(rows, allOrNothing, dryRun)) {
            QVariant data;
            QString message;
            if (CallBusinessWide(QStringLiteral("QSKJZ_Item_Import"), doc, data, message) < 0) {
                failed = true;
                failure = message;
                break;
            }
            if (TRecordsetPtr rs = AnswerRecordset(data))
                cfrules::applyImportReport(rows, *rs);
        }
    }
    if (!failed)
        return true;
    ShowCallFailure(failure, kImportTitle, 48);
    return false;
}

} // namespace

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
    if (!CallParamProvider(params))
        return;
    static QString lastDir;
    if (lastDir.isEmpty())
        lastDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString file =
        QFileDialog::getOpenFileName(this, kImportTitle, lastDir, QStringLiteral("Excel 工作簿 (*.xlsx *.xls)"));
    if (file.isEmpty())
        return;
    lastDir = QFileInfo(file).absolutePath();
    ImportFromFile(file);
}

bool TFrameCF_List::ImportFromFile(const QString& path)
{
    QString params;
    if (!CallParamProvider(params))
        return false;
    const QString fundId = cf::toText(TXMLOperator(params).GetElementAttr(QString(), QStringLiteral("FundID"), 0));
    cf::XlsxWorkbook wb;
    QString error;
    if (!cf::readXlsx(path, wb, &error)) {
        vqMsgBox(error, kImportTitle, 48);
        return false;
    }
    // Captions are read back through the pick lists the list's columns show them with.
    QList<cfrules::RuleColumn> columns = cfrules::ruleListColumns();
    for (cfrules::RuleColumn& c : columns) {
        if (TColumnEh* col = FindColumn(c.field, false)) {
            c.title = col->titleCaption();
            c.keys = col->keys();
            c.captions = col->picks();
        }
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
    const bool allPossible = cfrules::importDocuments(rows, true, false).size() <= 1;
    TRuleImportForm form(
        rows, allPossible,
        [](const QList<cfrules::ImportRow>& current, bool allOrNothing) {
            QList<cfrules::ImportRow> out = current;
            if (allOrNothing) {
                for (const cfrules::ImportRow& r : out) {
                    if (r.status != QLatin1String("ready"))
                        return out; // nothing is sent: one row does not pass
                }
            }
            RunImportCalls(out, allOrNothing, false);
            return out;
        },
        this);
    form.SetSelectedFund(fundId, GetZTBHCaption(fundId), [](const QList<cfrules::ImportRow>& current) {
        QList<cfrules::ImportRow> out = current;
        for (cfrules::ImportRow& r : out) {
            if (r.status != QLatin1String("failed"))
                r.status.clear();
        }
        RunImportCalls(out, false, true);
        return out;
    });
    form.exec();
    const QVariant first = form.firstAdded();
    if (!first.isValid())
        return false;
    const QVariantList key = first.toList();
    RefreshList(QVariantList{key.value(0).toString(), key.value(1).toInt()});
    return true;
}

// --- copy pre-check ---------------------------------------------------------------------------------

void TFrameCF_List::actPrecheckExecute(QObject* /*Sender*/)
{
    SelectTargetsForTicked(QStringLiteral("清算款结转复制预检"), &PrecheckFundsThunk);
}

int TFrameCF_List::DoPrecheckFunds(const QByteArray& targetBytes)
{
    if (!MultiSelectAction())
        return -1;
    QVariant answer;
    MultiSelectAction()(this, answer, QStringLiteral("Copy"));
    const QVariantList nodes = cflist::SelectedNodes(answer);
    const QStringList targets = cflist::TargetList(GbkToUnicode(targetBytes));
    if (nodes.isEmpty() || targets.isEmpty())
        return -1;
    QStringList funds, items;
    for (const QVariant& node : nodes) {
        funds << cf::toText(node.toList().value(0));
        items << cf::toText(node.toList().value(1));
    }
    QVariant data;
    QString message;
    const QString doc =
        FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\" ToFundID=\"%s\"/>"),
                       {funds.join(QLatin1Char(',')), items.join(QLatin1Char(',')), targets.join(QLatin1Char(','))});
    if (CallBusinessWide(QStringLiteral("QSKJZ_Copy_Precheck"), doc, data, message) < 0) {
        ShowCallFailure(message, kPrecheckTitle, 16);
        return -1;
    }
    const TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs)
        return -1;
    // The ready pairs go through the copy's own method, one call per pair as the copy makes them.
    TCopyPrecheckForm form(
        PrecheckPairs(*rs),
        [](const TPrecheckPair& p) {
            QVariant d;
            QString m;
            if (CallBusinessGbk(QStringLiteral("QSKJZ_Item_Copy"), cflist::CheckDocument(p.fund, p.item, p.target), d,
                                m) >= 0)
                return QString();
            return m.isEmpty() ? QStringLiteral("复制失败") : m;
        },
        this);
    form.exec();
    return form.copied() ? 0 : -1;
}
