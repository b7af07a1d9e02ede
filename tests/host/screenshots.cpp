// Saves pictures of the host's selection dialog and subject picker with demo data:
//   xvfb-run -a bin/controls_screenshots <output directory>
#include "typing.h"
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/HostLibApi.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

namespace {
QString outDir;

// Call this before the blocking call that opens the dialog: the timer fires inside the dialog's
// own event loop. The lambdas copy file and prepare because this function has returned by then.
void shootModal(const QString& file, std::function<void(QWidget*)> prepare)
{
    QTimer::singleShot(300, [=] {
        QWidget* dlg = QApplication::activeModalWidget();
        if (!dlg) {
            std::fprintf(stderr, "no dialog for %s\n", qPrintable(file));
            return;
        }
        if (prepare)
            prepare(dlg);
        // The second delay lets the dialog repaint after prepare has typed into it.
        QTimer::singleShot(300, [=] {
            const QString path = QDir(outDir).filePath(file);
            dlg->grab().save(path);
            std::printf("%s\n", qPrintable(path));
            // Closing the dialog ends its modal loop, which lets the blocked call in main return
            // and the next picture start.
            dlg->close();
        });
    });
}

// Answers 0, the value with which the dialog tests let OK finish; a negative answer keeps the
// window open there.
int noop(void*, const QByteArray*)
{
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(outDir);
    // The demo database lives in this directory and is removed with it when main returns.
    QTemporaryDir dir;
    const QString url = QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/demo.db");
    QString error;
    if (!cfserver::InitDatabase(url, true, 0, &error) ||
        !ConnectBusinessService(url, QStringLiteral("clerk"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // The cast is unchecked, so the pointer type must match the library's function; a name that is
    // not found is caught by the null test below.
    auto select = reinterpret_cast<TSelectFundForm>(
        GetLibProcAddress(QStringLiteral("vqCommon.dll"), QStringLiteral("SelectFundForm")));
    auto cust = reinterpret_cast<TCustEntryFunc>(
        GetLibProcAddress(QStringLiteral("CustForm.dll"), QStringLiteral("CustEntryFunc")));
    if (!select || !cust) {
        std::fprintf(stderr, "host libraries not found\n");
        return 1;
    }

    shootModal(QStringLiteral("select_fund_form.png"), nullptr);
    QString selection = QStringLiteral("2,5");
    const QString title = QStringLiteral("清算款结转复制到账套"), type = QStringLiteral("用户账套");
    select(&selection, &title, 1, &type, noop, nullptr, true);

    shootModal(QStringLiteral("select_fund_form_search.png"),
               [](QWidget* dlg) { typeText(dlg->findChild<QLineEdit*>("edtSearch"), QStringLiteral("远航")); });
    // Runs with whatever the first call left in selection.
    select(&selection, &title, 1, &type, noop, nullptr, true);

    const QString name = QStringLiteral("Select_KM");
    QVariant data;
    QString message;
    shootModal(QStringLiteral("select_km.png"), nullptr);
    const QString p1 = QStringLiteral(R"(<Params KM="300302" FundID="1" LeafOnly="True" Ywlb="3101" Jdfx="1"/>)");
    cust(&name, &p1, &data, &message);

    shootModal(QStringLiteral("select_km_search.png"),
               [](QWidget* dlg) { typeText(dlg->findChild<QLineEdit*>("edtSearch"), QStringLiteral("备付金")); });
    const QString p2 = QStringLiteral(R"(<Params KM="" FundID="1" LeafOnly="True" Ywlb="3101" Jdfx="0"/>)");
    cust(&name, &p2, &data, &message);
    return 0;
}
