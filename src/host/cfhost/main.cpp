// cfhost: a small host of the carry-forward plug-in. It connects the business service, signs the
// user in, publishes the shared settings block with the grid colours, loads the plug-in by path and
// opens its container window.
#include "vqAutoCarryForwardApi.h"

#include "GridColors.h"
#include "HostApplication.h"
#include "ModuleWindow.h"
#include <cfdata/sharedmem.h>
#include <cfserver/ServerApi.h>
#include <cfui/Translations.h>
#include <tuvolib/BusinessService.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What the account-set selector offers for every account set at once.
const QString kAllFunds = QStringLiteral("<全部>");

// The settings block's system name, for removing it when a signal ends the host.
char g_blockName[64];

void removeBlockAndDie(int sig)
{
    shm_unlink(g_blockName);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void fail(const QString& text)
{
    std::fprintf(stderr, "cfhost: %s\n", text.toLocal8Bit().constData());
}

// A start that cannot go on: the reason on stderr and, for a user at a screen, in a box; the exit
// code stays. Screenshot runs and screens without a user (offscreen, minimal) never wait on a box.
bool g_boxesAllowed = false;
int startupFailure(int code, const QString& text, const QString& shown)
{
    fail(text);
    if (g_boxesAllowed)
        QMessageBox::critical(nullptr, QStringLiteral("清算款结转"), shown);
    return code;
}

constexpr std::size_t kBlockSize = 352;

void writeColours(cf::TSharedMemoryBlock& block, const QString& iniPath)
{
    QStringList warnings;
    for (const cfhost::TGridColour& c : cfhost::ReadGridColours(iniPath, &warnings))
        std::memcpy(static_cast<char*>(block.data()) + c.offset, &c.value, sizeof c.value);
    for (const QString& w : warnings)
        fail(w);
}

bool userExists(const QString& user)
{
    QVariant data;
    QString message;
    if (BussinessMethod(QStringLiteral("SYS_Dictionary"), QStringLiteral("<param Name=\"用户列表\"/>"), data, message) <
        0)
        return false;
    TRecordsetPtr rs;
    if (!XmlToRecordSet(data.toString(), rs) || !rs)
        return false;
    const int code = rs->fieldIndex(QStringLiteral("code"));
    if (code < 0)
        return false;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        if (rs->value(code).toString() == user)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    cfhost::THostApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cfhost"));
    QApplication::setOrganizationName(QStringLiteral("CarryForward"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Opens the carry-forward rule window of the plug-in."));
    cli.addHelpOption();
    const QString defaultDb = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/cfhost.db";
    QCommandLineOption dbOpt("db", "Database URL: sqlite:PATH or postgresql://user@host:port/dbname.", "URL",
                             "sqlite:" + defaultDb);
    QCommandLineOption userOpt("user", "User to sign in as (with --server: the last one signed in).", "NAME", "admin");
    QCommandLineOption serverOpt("server",
                                 "Business server HOST:PORT over TLS (instead of --db); the sign-in dialog asks for "
                                 "the password. cfbiz+insecure://HOST:PORT: plaintext, loopback only.",
                                 "HOST:PORT");
    QCommandLineOption caOpt("ca",
                             "PEM file of the authority that signed the server's certificate "
                             "(default: the system store).",
                             "FILE");
    QCommandLineOption insecureOpt("insecure", "Plaintext to a business server on this machine (loopback only).");
    QCommandLineOption timeoutOpt("timeout",
                                  "Deadline of one business call with --server, in seconds "
                                  "(default: the setting Network/CallTimeoutSeconds, else 60).",
                                  "SECONDS");
    QCommandLineOption fundOpt("fund", "Select this account set after showing the window (<全部>: every one).", "CODE");
    QCommandLineOption shotOpt("screenshot", "Write a PNG of the loaded window to FILE and exit.", "FILE");
    // Not "--plugin": the application object takes that one for its own plug-ins.
    QCommandLineOption pluginOpt("library", "Path of the carry-forward plug-in.", "PATH",
                                 QCoreApplication::applicationDirPath() + "/libvqAutoCarryForward.so");
    cli.addOptions({dbOpt, userOpt, serverOpt, caOpt, insecureOpt, timeoutOpt, fundOpt, shotOpt, pluginOpt});
    cli.process(app);
    InstallQtTranslations();
    {
        const QString platform = QGuiApplication::platformName();
        g_boxesAllowed = !cli.isSet(shotOpt) && platform != QLatin1String("offscreen") &&
                         platform != QLatin1String("minimal") && qEnvironmentVariableIsEmpty("CF_NO_STARTUP_BOX");
    }
    // A handler that fails tells so and the window stays: on stderr, and in a box for a user at a screen.
    app.setReporter([](const QString& what) {
        fail(QStringLiteral("an operation failed: %1").arg(what));
        if (g_boxesAllowed)
            QMessageBox::critical(nullptr, QStringLiteral("清算款结转"), QStringLiteral("操作未能完成：") + what);
    });

    const QString dbUrl = cli.value(dbOpt);
    const bool remote = cli.isSet(serverOpt);
    QSettings prefs;
    QString user = cli.value(userOpt).trimmed();
    if (remote && !cli.isSet(userOpt))
        user = prefs.value(QStringLiteral("SignIn/LastUser")).toString();
    bool fundOk = true;
    const QString fundText = cli.value(fundOpt).trimmed();
    const bool allFunds = fundText == kAllFunds;
    const int fund = cli.isSet(fundOpt) && !allFunds ? fundText.toInt(&fundOk) : 0;
    if (!fundOk) {
        return startupFailure(2,
                              QStringLiteral("--fund needs an account-set code (an integer) or %1, not \"%2\"")
                                  .arg(kAllFunds, cli.value(fundOpt)),
                              QStringLiteral("账套编号应为整数或 %1，不是“%2”。").arg(kAllFunds, cli.value(fundOpt)));
    }

    // An SQLite file that does not exist yet is created with the demonstration data.
    QString error;
    if (remote) {
        QString url = cli.value(serverOpt).trimmed();
        if (!IsNetworkServiceUrl(url))
            url = (cli.isSet(insecureOpt) ? QStringLiteral("cfbiz+insecure://") : QStringLiteral("cfbiz://")) + url;
        BusinessConnectOptions options;
        options.caFile = cli.value(caOpt);
        bool timeoutOk = true;
        const double seconds = cli.isSet(timeoutOpt)
                                   ? cli.value(timeoutOpt).toDouble(&timeoutOk)
                                   : prefs.value(QStringLiteral("Network/CallTimeoutSeconds"), 60).toDouble(&timeoutOk);
        if (!timeoutOk || seconds <= 0) {
            fail(QStringLiteral("--timeout needs a number of seconds above 0"));
            return 2;
        }
        options.callTimeoutMs = int(seconds * 1000);
        // The password is asked by the sign-in dialog and never kept.
        if (!ConnectBusinessService(url, user, options, &error)) {
            fail(error);
            return 1;
        }
        prefs.setValue(QStringLiteral("SignIn/LastUser"), CurrentBusinessUser());
    } else if (dbUrl.startsWith(QLatin1String("sqlite:"))) {
        const QString path = dbUrl.mid(7);
        if (!QFileInfo::exists(path)) {
            if (!cfserver::InitDatabase(dbUrl, true, 0, &error)) {
                return startupFailure(1, QStringLiteral("cannot create the database %1: %2").arg(path, error),
                                      QStringLiteral("无法创建数据库 %1：\n%2").arg(path, error));
            }
        }
    }
    if (!remote && !ConnectBusinessService(dbUrl, user, &error)) {
        return startupFailure(1, QStringLiteral("cannot connect the business service: %1").arg(error),
                              QStringLiteral("无法连接业务服务器：\n%1").arg(error));
    }
    if (!remote && !userExists(user)) {
        return startupFailure(1, QStringLiteral("unknown user \"%1\"").arg(user),
                              QStringLiteral("用户“%1”不存在。").arg(user));
    }

    // The block must exist before the plug-in loads: the plug-in opens it at load time.
    const qint64 handle = static_cast<qint64>(getpid());
    app.setProperty("hostHandle", handle);
    // Blocks of hosts killed before they could remove theirs would otherwise stay until reboot.
    cf::TSharedMemoryBlock::removeStaleBlocks(QStringLiteral("GlobalMemoryVariantOf"));
    cf::TSharedMemoryBlock settings;
    if (!settings.attach(QStringLiteral("GlobalMemoryVariantOf%1").arg(handle), kBlockSize, &error)) {
        return startupFailure(1, QStringLiteral("cannot create the shared settings block: %1").arg(error),
                              QStringLiteral("无法创建共享设置区：\n%1").arg(error));
    }
    std::snprintf(g_blockName, sizeof g_blockName, "/GlobalMemoryVariantOf%lld", static_cast<long long>(handle));
    if (settings.created()) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, removeBlockAndDie);
    }
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    writeColours(settings, exe.absolutePath() + "/" + exe.completeBaseName() + ".ini");

    const QString pluginPath = cli.value(pluginOpt);
    void* plugin = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        const QString why = QString::fromLocal8Bit(dlerror());
        return startupFailure(1, QStringLiteral("cannot load %1: %2").arg(pluginPath, why),
                              QStringLiteral("无法加载模块 %1：\n%2").arg(pluginPath, why));
    }
    auto createWindow = reinterpret_cast<TAutoCarryForwardCfgFunc>(dlsym(plugin, VQACF_EXPORT_NAMES[2]));
    if (!createWindow) {
        return startupFailure(
            1, QStringLiteral("%1 has no entry %2").arg(pluginPath, QLatin1String(VQACF_EXPORT_NAMES[2])),
            QStringLiteral("模块 %1 中没有入口 %2。").arg(pluginPath, QLatin1String(VQACF_EXPORT_NAMES[2])));
    }

    int32_t resultCode = -1;
    QPointer<QWidget> window = createWindow(QString(), 0, &resultCode);
    if (!window || resultCode != 0) {
        return startupFailure(1, QStringLiteral("the plug-in did not create its window"),
                              QStringLiteral("模块没有创建窗口。"));
    }
    cfhost::openModuleWindow(window);
    if (cli.isSet(fundOpt)) {
        // The window message carries codes only; "<全部>" is set on the selector's published value, as a host
        // reaches a published property by name.
        QObject* selector = window->findChild<QObject*>(QStringLiteral("cbztbh"));
        if (allFunds && selector) {
            selector->setProperty("Value", kAllFunds);
        } else if (!allFunds) {
            TWindowMessageEvent message(WM_SELECTFUND_SETFUND, fund);
            QCoreApplication::sendEvent(window, &message);
        }
        if (!selector || selector->property("Value").toString().isEmpty())
            fail(QStringLiteral("account set %1 is not among those %2 may see; none is selected").arg(fundText, user));
    }

    if (cli.isSet(shotOpt)) {
        const QString file = cli.value(shotOpt);
        // Give the window a moment to lay out, load and paint before grabbing it.
        QTimer::singleShot(1500, &app, [&, file] {
            int rc = 0;
            if (!window || !window->grab().save(file, "PNG")) {
                fail(QStringLiteral("cannot write the screenshot %1").arg(file));
                rc = 1;
            } else {
                std::printf("screenshot written to %s\n", QFile::encodeName(file).constData());
            }
            app.exit(rc);
        });
    }
    const int rc = app.exec();
    delete window.data();
    DisconnectBusinessService();
    // The plug-in stays loaded until the process ends: its Qt objects may still be referenced.
    return rc;
}
