// Screenshots of the rule editor in new, edit and view modes over demo data, a typed code resolved,
// the duplicate question and the import preview of a workbook with two account sets:
//   editor_screens <output directory> [--dark] [workbook]   (run with a display, e.g. under xvfb-run;
//   QT_SCALE_FACTOR=2 for 2x)
#include "DemoSession.h"
#include "Palettes.h"
#include "common/vqPubUtils.h"
#include "editor/AutoCarryForwardCfgSet.h"
#include "import/RuleImportForm.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/cfvariant.h>
#include <cfrules/RuleSheet.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/vqComboBook.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Renders the rule editor, the duplicate question and the import preview into PNG files, and
// reports through the exit code whether they were written. StartScreenshots has to succeed first,
// since FirstRuleId and the dialogs work on the session it sets up. The first rule listed for
// account set 1, or -1 if there is none, becomes the node for the copy, edit and view pictures.
// Shoot builds a fresh dialog for each editor picture, while main sets up the message box and the
// import form itself.
int FirstRuleId(int fund)
{
    QVariant data;
    QString message;
    BussinessMethod(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund), data, message);
    TRecordsetPtr rs;
    if (!XmlToRecordSet(data.toString(), rs) || !rs || rs->recordCount() == 0)
        return -1;
    rs->moveFirst();
    return rs->value(QStringLiteral("L_BH")).toInt();
}

// The touch callback runs after PrepareCFDetail, so what it enters is not overwritten by the
// preparation, and before the grab, so it is in the picture. If the preparation fails, no file is
// written.
bool Shoot(TCFDetailMode mode, const QVariant& node, const QString& file,
           const std::function<void(TCFDetailFrm&)>& touch = {})
{
    TCFDetailFrm dlg;
    if (!PrepareCFDetail(dlg, mode, QStringLiteral("1"), node))
        return false;
    if (touch)
        touch(dlg);
    dlg.show();
    // There is no exec loop, so pending layout and paint events are handled here; a fixed number
    // of rounds cannot hang.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    // The image format follows from the .png suffix; save returns false when the file cannot be
    // written.
    const bool ok = dlg.grab().save(file);
    std::printf("%s %s\n", qPrintable(file), ok ? "written" : "FAILED");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString workbook;
    // Starts at 2 because the first argument is the output directory. Whatever is not --dark is
    // taken as the workbook, and the last one given wins.
    for (int i = 2; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--dark"))
            QApplication::setPalette(DarkDesktopPalette());
        else
            workbook = a;
    }
    // Deletes its directory when main returns, so it is declared here to outlive all the windows.
    QTemporaryDir dir;
    QString out;
    if (!StartScreenshots(argc, argv, dir, &out))
        return 1;
    const int id = FirstRuleId(1);
    // The node is the account set's code followed by the rule's number.
    const QVariant node = QVariantList{QStringLiteral("1"), id};
    bool ok = Shoot(cdmNew, {}, out + QStringLiteral("/editor_new.png"), [](TCFDetailFrm& d) {
        d.cbbAccCode->SetValue(QStringLiteral("300301"));
        d.edtZY->setText(QStringLiteral("新建规则示例"));
    });
    // A bare code typed into 对应科目, then Tab: the box shows the subject it names.
    ok = Shoot(cdmNew, {}, out + QStringLiteral("/editor_typed_code.png"),
               [](TCFDetailFrm& d) {
                   // Shown already here, ahead of Shoot's own call, because a box gets the
                   // keyboard focus only in a visible, active window.
                   d.show();
                   QApplication::setActiveWindow(&d);
                   for (int i = 0; i < 20; ++i)
                       QApplication::processEvents();
                   d.cbbAccCode->setFocus();
                   d.cbbAccCode->lineEdit()->setText(QStringLiteral("300302"));
                   QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                   QApplication::sendEvent(QApplication::focusWidget(), &tab); // where the keyboard sends it
                   d.edtZY->setText(QStringLiteral("深交所清算款结转"));
               }) &&
         ok;
    // The question before an exact duplicate is saved, over the copy it is about.
    {
        TCFDetailFrm dlg;
        PrepareCFDetail(dlg, cdmCopy, QString(), node);
        dlg.show();
        // The box is created and shown rather than executed, so control stays here and the grab
        // can follow.
        QMessageBox* box = vqCreateMsgBox(QStringLiteral("已有相同的结转设置，仍要保存吗？"), dlg.windowTitle(),
                                          vqmb::YesNo | vqmb::IconQuestion | vqmb::DefButton2, &dlg);
        box->show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        const QString file = out + QStringLiteral("/duplicate_question.png");
        const bool saved = box->grab().save(file);
        std::printf("%s %s\n", qPrintable(file), saved ? "written" : "FAILED");
        ok = saved && ok;
        // Deleted while its parent dialog still lives; that takes it off the parent's list of
        // children, so it is not deleted a second time.
        delete box;
    }
    // The import preview of a workbook whose 账套 column names two account sets.
    if (!workbook.isEmpty()) {
        cf::XlsxWorkbook wb;
        QString error;
        QList<cfrules::RuleColumn> columns = cfrules::ruleListColumns();
        // The dictionaries as the list's columns have them.
        for (cfrules::RuleColumn& c : columns) {
            // The last argument is the prefix switch: captions read "1_..." for 用户账套 only. For the
            // other dictionaries it is an explicit false, which also turns off the prefix 基金账套
            // would get by default.
            if (!c.dictionary.isEmpty())
                FillDictionary(c.dictionary, &c.keys, &c.captions, c.dictionary == QStringLiteral("用户账套"));
        }
        QList<cfrules::ImportRow> rows;
        // The sheet is read only if the workbook opened; whichever step fails, its text in error
        // is printed below and the run counts as failed.
        if (cf::readXlsx(workbook, wb, &error) &&
            cfrules::readRuleSheet(wb, columns, QStringLiteral("1"), rows, &error, cfrules::SheetFund::Fallback)) {
            // The rows may go out in several documents. Each answer is merged into the same rows,
            // so the form is built only after the loop.
            for (const QString& doc : cfrules::importDocuments(rows, false, true)) {
                QVariant data;
                QString message;
                BussinessMethod(QStringLiteral("QSKJZ_Item_Import"), doc, data, message);
                TRecordsetPtr rs;
                if (XmlToRecordSet(data.toString(), rs) && rs)
                    cfrules::applyImportReport(rows, *rs);
            }
            TRuleImportForm form(rows, true, nullptr);
            form.SetSelectedFund(QStringLiteral("1"), QStringLiteral("1_远航成长混合"), nullptr);
            form.resize(1000, 300);
            form.show();
            for (int i = 0; i < 20; ++i)
                QApplication::processEvents();
            const QString file = out + QStringLiteral("/import_two_sets.png");
            const bool saved = form.grab().save(file);
            std::printf("%s %s\n", qPrintable(file), saved ? "written" : "FAILED");
            ok = saved && ok;
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            ok = false;
        }
    }
    // The call stands before && ok, so an earlier failure does not skip this picture but still
    // decides the exit code.
    ok = Shoot(cdmEdit, node, out + QStringLiteral("/editor_edit.png")) && ok;
    ok = Shoot(cdmView, node, out + QStringLiteral("/editor_view.png")) && ok;
    return ok ? 0 : 1;
}
