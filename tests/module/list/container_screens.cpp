// Screenshots of the container window's status line after an export and a copy, a disabled button's
// reason, the schedule with its balance conditions, the list and the rule editor under a dark
// palette, and a printout to PDF:
//   container_screens <output directory>   (run with a display and a window manager)
#include "DemoSession.h"
#include "Palettes.h"
#include "editor/AutoCarryForwardCfgSet.h"
#include "list/ListFindBar.h"
#include "list/ListStatusLine.h"
#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include "schedule/RuleScheduleForm.h"
#include <cfdata/dataset.h>
#include <cfserver/ServerApi.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/ToolBar.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RepActions.h>
#include <tuvolib/vqComboBook.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <QToolTip>
#include <cstdio>

namespace {

void Settle(int rounds = 30)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        TActionList::runUpdatePass(); // what idle time does in a running event loop
        QThread::msleep(10);
    }
}

bool Save(const QPixmap& p, const QString& file)
{
    const bool ok = p.save(file);
    std::printf("%s %s\n", qPrintable(file), ok ? "written" : "FAILED");
    return ok;
}

QPixmap Screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0);
}

TRecordsetPtr RulesOfSet1()
{
    QVariant data;
    QString message;
    BussinessMethod(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"1\"/>"), data, message);
    TRecordsetPtr rs;
    XmlToRecordSet(data.toString(), rs);
    return rs;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString out;
    if (!StartScreenshots(argc, argv, dir, &out))
        return 1;
    vqSetMsgBoxResponder([](const QString&, const QString&, int) { return 1; });
    qputenv("CF_EXPORT_DIR", QFile::encodeName(dir.path()));
    bool ok = true;

    auto* window = CreateCarryForwardContainer();
    window->show();
    Settle();
    window->cbztbh->SetValue(QStringLiteral("1"));
    Settle();
    auto* frame = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
    frame->DBGridEh1->setFocus();

    // The export through its key, then the status line.
    frame->actExcel->execute();
    Settle();
    ok = Save(window->grab(), out + QStringLiteral("/status_export.png")) && ok;

    // A copy of rule 2 into 3, 4 and 8 (rule 2 exists in 8 already), the reasons opened.
    for (int rec : {2}) {
        frame->DataSet()->setRecNo(rec);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(frame->DBGridEh1, &space);
    }
    frame->DoCopyToFunds(UnicodeToGbk(QStringLiteral("3,4,8")));
    Settle();
    ok = Save(window->grab(), out + QStringLiteral("/status_copy.png")) && ok;
    window->StatusLine->showDetails();
    Settle();
    ok = Save(Screen(), out + QStringLiteral("/status_copy_reasons.png")) && ok;
    if (QWidget* popup = window->StatusLine->detailsPopup())
        popup->close();
    // The same at the foot of the screen: the reasons open above their button.
    const QPoint home = window->pos();
    const QRect avail = window->screen()->availableGeometry();
    window->move(home.x(), avail.bottom() - window->frameGeometry().height());
    Settle();
    window->StatusLine->showDetails();
    Settle();
    ok = Save(Screen(), out + QStringLiteral("/status_copy_reasons_above.png")) && ok;
    if (QWidget* popup = window->StatusLine->detailsPopup())
        popup->close();
    window->move(home);
    Settle();

    // A disabled button says why (nothing ticked after a reload of another account set).
    window->cbztbh->SetValue(QStringLiteral("7"));
    Settle();
    TActionList::runUpdatePass();
    QToolTip::showText(window->btnDel->mapToGlobal(QPoint(10, window->btnDel->height())), window->btnDel->toolTip(),
                       window->btnDel);
    Settle();
    ok = Save(Screen(), out + QStringLiteral("/disabled_reason.png")) && ok;
    QToolTip::hideText();

    // The printout of account set 1, as Ctrl+P prints it with CF_PRINT_PDF set.
    window->cbztbh->SetValue(QStringLiteral("1"));
    Settle();
    qputenv("CF_PRINT_PDF", QFile::encodeName(out + QStringLiteral("/printout.pdf")));
    window->FPrintAction->execute();
    qunsetenv("CF_PRINT_PDF");
    Settle();
    ok = Save(window->grab(), out + QStringLiteral("/status_print.png")) && ok;
    // The schedule of every rule of account set 1 from today, with the balance conditions' captions.
    const auto schedule = [&](QWidget* parent, const QString& file) {
        QVariantList nodes;
        if (const TRecordsetPtr r = RulesOfSet1())
            for (r->moveFirst(); !r->eof(); r->moveNext())
                nodes << QVariant(QVariantList{1, r->value(QStringLiteral("L_BH")).toInt()});
        TRuleScheduleForm form(parent);
        if (!form.Load(nodes, QDate::currentDate()))
            return false;
        form.resize(1500, 560);
        form.show();
        Settle();
        return Save(form.grab(), out + file);
    };
    // The find bar over every account set's rules, narrowed to a subject, on a later match.
    const auto findBar = [&](TCarryForward_Container* w, const QString& file) {
        w->cbztbh->SetValue(QStringLiteral("<全部>"));
        Settle();
        auto* f = qobject_cast<TFrameCF_List*>(w->SelectedNode()->Frame.data());
        f->actFindBar->execute();
        f->FindBar()->setText(QStringLiteral("深交所"));
        f->FindBar()->step();
        Settle();
        ok = Save(w->grab(), out + file) && ok;
        f->FindBar()->close();
    };
    findBar(window, QStringLiteral("/findbar.png"));
    ok = schedule(window, QStringLiteral("/schedule.png")) && ok;
    delete window;

    // The editor under a dark palette.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(DarkDesktopPalette());
    window = CreateCarryForwardContainer();
    window->show();
    Settle();
    findBar(window, QStringLiteral("/findbar_dark.png"));
    // The list of account set 1 under the dark palette, then its schedule.
    window->cbztbh->SetValue(QStringLiteral("1"));
    Settle();
    ok = Save(window->grab(), out + QStringLiteral("/list_dark.png")) && ok;
    ok = schedule(window, QStringLiteral("/schedule_dark.png")) && ok;
    delete window;
    TCFDetailFrm dlg;
    const TRecordsetPtr rs = RulesOfSet1();
    int id = -1;
    if (rs && rs->recordCount() > 0) {
        rs->moveFirst();
        id = rs->value(QStringLiteral("L_BH")).toInt();
    }
    if (PrepareCFDetail(dlg, cdmEdit, QStringLiteral("1"), QVariantList{QStringLiteral("1"), id})) {
        dlg.show();
        Settle();
        ok = Save(dlg.grab(), out + QStringLiteral("/editor_dark.png")) && ok;
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
