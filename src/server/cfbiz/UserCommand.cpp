// cfbiz user and grant: administrators manage sign-in accounts and rights without SQL.
#include "Command.h"
#include <cfserver/ServerApi.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

namespace cfbiz {

namespace {

// The new password: one line of standard input with --password-stdin, else asked twice without echo.
bool newPassword(QStringList& args, QString& password)
{
    // takeFlag also removes the flag from args, so the caller's list is changed by this call.
    if (takeFlag(args, QStringLiteral("--password-stdin"))) {
        password = readLine(stdin);
        return true;
    }
    // Redirected input is refused unless the flag asks for it, before any prompt appears.
    if (!isatty(STDIN_FILENO)) {
        print(stderr, QStringLiteral("标准输入不是终端：请用 --password-stdin 从标准输入读取密码\n"));
        return false;
    }
    password = askHidden(QStringLiteral("新密码："));
    if (askHidden(QStringLiteral("再次输入新密码：")) != password) {
        print(stderr, QStringLiteral("两次输入的密码不一致\n"));
        return false;
    }
    return true;
}

// Gives -1 both for text that is not a number and for a number outside 0 to 3, so callers need
// just one test: "3" gives 3, "4" and "x" give -1.
int parseBits(const QString& text)
{
    bool ok = false;
    const int bits = text.toInt(&ok);
    return ok && bits >= 0 && bits <= 3 ? bits : -1;
}

} // namespace

// The options are taken out of the arguments first, so that the rest can be checked by count and
// read by position: the command word, the verb, then the login. Wrong counts end in usage() before
// a database is opened.
int runUser(Options& o)
{
    QStringList& a = o.args;
    const QString name = takeOption(a, QStringLiteral("--name"));
    const bool super = takeFlag(a, QStringLiteral("--super"));
    // Looked up but left in the list, because newPassword removes it later. It therefore still
    // counts below: "user add NAME --password-stdin" has four arguments, and three without the
    // flag.
    const bool fromStdin = a.contains(QLatin1String("--password-stdin"));
    if (o.db.isEmpty() || a.size() < 2)
        return usage();
    const QString verb = a[1];
    cfserver::BusinessServer server;
    QString error;
    if (verb == QLatin1String("list") && a.size() == 2) {
        if (!openServer(o, server))
            return 1;
        const QList<cfserver::UserInfo> users = server.users(&error);
        // A failure shows in the error text, not in the list, since an empty list can also be a
        // valid answer.
        if (!error.isEmpty())
            return outcome(false, error, {});
        // The JSON form is one compact array on a single line; its password field tells whether
        // one is set, not what it is.
        if (o.json) {
            QJsonArray list;
            for (const cfserver::UserInfo& u : users)
                list.append(QJsonObject{{"login", u.login},
                                        {"name", u.name},
                                        {"super", u.super},
                                        {"disabled", u.disabled},
                                        {"password", u.hasPassword},
                                        {"demo", u.demo}});
            print(stdout, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
            return 0;
        }
        for (const cfserver::UserInfo& u : users) {
            QStringList notes;
            if (u.super)
                notes << QStringLiteral("管理员");
            if (u.disabled)
                notes << QStringLiteral("已停用");
            if (!u.hasPassword)
                notes << QStringLiteral("未设密码");
            if (u.demo)
                notes << QStringLiteral("演示用户");
            print(stdout, QStringLiteral("%1\t%2\t%3\n").arg(u.login, u.name, notes.join(QLatin1Char(','))));
        }
        return 0;
    }
    if (a.size() != (fromStdin ? 4 : 3))
        return usage();
    const QString login = a[2];
    if (verb == QLatin1String("add") || verb == QLatin1String("passwd")) {
        QString password;
        // The password is obtained before the database is opened, so two entries that differ end
        // the command without touching it.
        if (!newPassword(a, password))
            return 1;
        if (!openServer(o, server))
            return 1;
        if (verb == QLatin1String("add"))
            return outcome(server.addUser(login, name, password, super, &error), error,
                           QStringLiteral("用户[%1]已添加").arg(login));
        return outcome(server.setPassword(login, password, &error), error,
                       QStringLiteral("用户[%1]的密码已修改，已登录的会话已结束").arg(login));
    }
    // Disabling and enabling take no password, so the flag is an error here. Unknown verbs also
    // stop at this point.
    if (fromStdin || (verb != QLatin1String("disable") && verb != QLatin1String("enable")))
        return usage();
    if (!openServer(o, server))
        return 1;
    const bool disable = verb == QLatin1String("disable");
    return outcome(server.setUserDisabled(login, disable, &error), error,
                   disable ? QStringLiteral("用户[%1]已停用，已登录的会话已结束").arg(login)
                           : QStringLiteral("用户[%1]已启用").arg(login));
}

// Two forms are told apart by count and by the word at index 2: "grant USER window CLASS BITS" has
// five arguments and sets the right on a window, "grant USER FUND BITS" has four and sets it on a
// book.
int runGrant(Options& o)
{
    const QStringList& a = o.args;
    if (o.db.isEmpty())
        return usage();
    cfserver::BusinessServer server;
    QString error;
    if (a.size() == 5 && a[2] == QLatin1String("window")) {
        const int bits = parseBits(a[4]);
        if (bits < 0)
            return usage();
        if (!openServer(o, server))
            return 1;
        return outcome(server.grantForm(a[1], a[3], bits, &error), error,
                       QStringLiteral("用户[%1]对窗口[%2]的权限已设为%3").arg(a[1], a[3]).arg(bits));
    }
    if (a.size() != 4)
        return usage();
    bool ok = false;
    const int fund = a[2].toInt(&ok);
    // Both numbers are parsed before either is judged, so a bad fund or bad bits leads to usage()
    // with the database still unopened.
    const int bits = parseBits(a[3]);
    if (!ok || bits < 0)
        return usage();
    if (!openServer(o, server))
        return 1;
    return outcome(server.grantBook(a[1], fund, bits, &error), error,
                   QStringLiteral("用户[%1]对账套[%2]的权限已设为%3").arg(a[1]).arg(fund).arg(bits));
}

} // namespace cfbiz
