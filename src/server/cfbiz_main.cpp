// cfbiz: creates or migrates a database and runs single business methods, for administrators and scripts.
#include "ServerApi.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

namespace {

void print(FILE* f, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), f);
}

// Hands back 2 for wrong arguments, distinct from the 1 of an operation that failed.
int usage()
{
    print(stderr,
          QStringLiteral("用法:\n"
                         "  cfbiz --db URL init [--demo] [--rules N]\n"
                         "  cfbiz --db URL --user NAME call METHOD DOCUMENT [--json]\n"
                         "URL: sqlite:路径 或 postgresql://用户@主机:端口/数据库（密码取自 PGPASSWORD 或 .pgpass）\n"));
    return 2;
}

} // namespace

// Parses the whole line first and then picks one of two commands. Exit codes are 0 for success, 1
// for a database error or a negative result, and 2 for wrong usage.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString db, user;
    bool json = false, demo = false;
    int rules = 0;
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that lacks its value drops through to rest: "init --rules" leaves two words
        // there, so the size test for init fails and the usage text is shown.
        if (a == QLatin1String("--db") && i + 1 < args.size()) {
            db = args[++i];
        } else if (a == QLatin1String("--user") && i + 1 < args.size()) {
            user = args[++i];
        } else if (a == QLatin1String("--json")) {
            json = true;
        } else if (a == QLatin1String("--demo")) {
            demo = true;
        } else if (a == QLatin1String("--rules") && i + 1 < args.size()) {
            bool ok = false;
            rules = args[++i].toInt(&ok);
            // A count such as abc or -1 is refused at once, before any database work.
            if (!ok || rules < 0)
                return usage();
        } else {
            rest.append(a);
        }
    }
    // This check must precede the reads of rest[0] below.
    if (db.isEmpty() || rest.isEmpty())
        return usage();
    // The --demo and --rules values are used by this command alone; call accepts them without
    // effect.
    if (rest[0] == QLatin1String("init") && rest.size() == 1) {
        QString error;
        if (!cfserver::InitDatabase(db, demo, rules, &error)) {
            print(stderr, error + QLatin1Char('\n'));
            return 1;
        }
        print(stdout, QStringLiteral("数据库已就绪\n"));
        return 0;
    }
    // A call without --user does not match here and ends in the usage text.
    if (rest[0] == QLatin1String("call") && rest.size() == 3 && !user.isEmpty()) {
        cfserver::BusinessServer server;
        QString error;
        // The server must be open before the method is called, and a failed open produces no
        // result block.
        if (!server.open(db, &error)) {
            print(stderr, error + QLatin1Char('\n'));
            return 1;
        }
        QString data, message;
        const int result = server.call(user, rest[1], rest[2], data, message);
        if (json) {
            QJsonObject o;
            o.insert(QStringLiteral("result"), result);
            o.insert(QStringLiteral("message"), message);
            o.insert(QStringLiteral("data"), data);
            print(stdout, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        } else {
            // The result fills %1 first; message and data then go in together, so placeholders
            // inside the message are not replaced.
            print(stdout, QStringLiteral("result: %1\nmessage: %2\ndata:\n%3\n").arg(result).arg(message, data));
        }
        // The answer is printed in either case; the exit code lets a script notice a negative
        // result.
        return result < 0 ? 1 : 0;
    }
    return usage();
}
