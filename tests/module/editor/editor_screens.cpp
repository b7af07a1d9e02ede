// Screenshots of the rule editor in new, edit and view modes over demo data:
//   editor_screens <output directory>   (run with a display, e.g. under xvfb-run)
#include "DemoSession.h"
#include "editor/AutoCarryForwardCfgSet.h"
#include <cfdata/cfvariant.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/vqComboBook.h>
#include <vqlib/vqComboBoxValue.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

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

bool Shoot(TCFDetailMode mode, const QVariant& node, const QString& file,
           const std::function<void(TCFDetailFrm&)>& touch = {})
{
    TCFDetailFrm dlg;
    if (!PrepareCFDetail(dlg, mode, QStringLiteral("1"), node))
        return false;
    if (touch)
        touch(dlg);
    dlg.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const bool ok = dlg.grab().save(file);
    std::printf("%s %s\n", qPrintable(file), ok ? "written" : "FAILED");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString out;
    if (!StartScreenshots(argc, argv, dir, &out))
        return 1;
    const int id = FirstRuleId(1);
    const QVariant node = QVariantList{QStringLiteral("1"), id};
    bool ok = Shoot(cdmNew, {}, out + QStringLiteral("/editor_new.png"), [](TCFDetailFrm& d) {
        d.cbbAccCode->SetValue(QStringLiteral("300301"));
        d.edtZY->setText(QStringLiteral("新建规则示例"));
    });
    ok = Shoot(cdmEdit, node, out + QStringLiteral("/editor_edit.png")) && ok;
    ok = Shoot(cdmView, node, out + QStringLiteral("/editor_view.png")) && ok;
    return ok ? 0 : 1;
}
