// cfbiz book and dict: account sets, their parameters and the dictionaries, set up without SQL.
#include "Command.h"
#include <cfserver/ServerApi.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cfbiz {

namespace {

// Runs the book and dict subcommands against a BusinessServer opened from --db. Each entry point
// picks a form by the verb and the number of words left, and opens the database only once a form
// matches, so a usage error never reaches it. Changes hand the server's verdict to outcome, which
// turns it into output and exit code. Lists print either one compact JSON array or one
// tab-separated line per item. The server object lives in the entry point; listBooks borrows it
// and expects it to be open already.
void printJson(const QJsonValue& v)
{
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    print(stdout, QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

int listBooks(const Options& o, cfserver::BusinessServer& server)
{
    QString error;
    const QList<cfserver::BookInfo> books = server.books(&error);
    // The error text, not the list, tells failure: no books and no error is a success that prints
    // nothing, or [] with --json.
    if (!error.isEmpty())
        return outcome(false, error, {});
    if (o.json) {
        QJsonArray list;
        for (const cfserver::BookInfo& b : books) {
            QJsonObject params;
            for (const auto& [name, value] : b.params)
                params.insert(name, value);
            list.append(QJsonObject{{"code", b.code},
                                    {"name", b.name},
                                    {"fullName", b.fullName},
                                    {"type", b.type},
                                    {"rules", b.rules},
                                    {"subjects", b.subjects},
                                    {"params", params}});
        }
        printJson(list);
        return 0;
    }
    for (const cfserver::BookInfo& b : books) {
        QStringList params;
        for (const auto& [name, value] : b.params)
            params << name + QLatin1Char('=') + value;
        // Each arg call fills the lowest-numbered markers still left, so the calls must stay in
        // column order.
        print(stdout, QStringLiteral("%1\t%2\t%3\t%4\t规则%5条\t科目%6个\t%7\n")
                          .arg(b.code)
                          .arg(b.name, b.fullName, b.type)
                          .arg(b.rules)
                          .arg(b.subjects)
                          .arg(params.join(QLatin1Char(' '))));
    }
    return 0;
}

// Takes "12"; refuses "0", "-3", "12a" and numbers too big for an int. code is overwritten even
// then, so use it only after true.
bool parseCode(const QString& text, int& code)
{
    bool ok = false;
    code = text.toInt(&ok);
    return ok && code > 0;
}

} // namespace

int runBook(Options& o)
{
    QStringList& a = o.args;
    // The options must leave args before words are counted: "book add 5 X --type T" has to come
    // down to four words to match add.
    const QString fullName = takeOption(a, QStringLiteral("--full-name"));
    const QString type = takeOption(a, QStringLiteral("--type"));
    if (o.db.isEmpty() || a.size() < 2)
        return usage();
    const QString verb = a[1];
    cfserver::BusinessServer server;
    QString error;
    int code = 0;
    if (verb == QLatin1String("list") && a.size() == 2) {
        if (!openServer(o, server))
            return 1;
        return listBooks(o, server);
    }
    // a[2] is read only once three words are known to be there; a missing code gets the usage
    // alone, a bad one is named first.
    if (a.size() < 3 || !parseCode(a[2], code)) {
        if (a.size() >= 3)
            print(stderr, QStringLiteral("账套代码应为正整数，不是“%1”\n").arg(a[2]));
        return usage();
    }
    const QString actor = actorOf(o);
    if ((verb == QLatin1String("add") || verb == QLatin1String("rename")) && a.size() == 4) {
        if (!openServer(o, server))
            return 1;
        if (verb == QLatin1String("add")) {
            cfserver::BookInfo b;
            b.code = code;
            b.name = a[3];
            b.fullName = fullName;
            b.type = type;
            return outcome(server.addBook(actor, b, &error), error,
                           QStringLiteral("账套[%1 %2]已添加").arg(a[2], a[3]));
        }
        return outcome(server.changeBook(actor, code, a[3], fullName, type, &error), error,
                       QStringLiteral("账套[%1]已改名为%2").arg(a[2], a[3]));
    }
    // Only add and rename take these options. Refusing them here means "remove 5 --type T" deletes
    // nothing.
    if (!fullName.isEmpty() || !type.isEmpty())
        return usage();
    if (verb == QLatin1String("remove") && a.size() == 3) {
        if (!openServer(o, server))
            return 1;
        return outcome(server.removeBook(actor, code, &error), error, QStringLiteral("账套[%1]已删除").arg(a[2]));
    }
    if (verb == QLatin1String("param") && a.size() == 5) {
        if (!openServer(o, server))
            return 1;
        // The name goes to the server as typed; the upper case is only for the message.
        return outcome(server.setBookParam(actor, code, a[3], a[4], &error), error,
                       QStringLiteral("账套[%1]的参数%2已设为%3").arg(a[2], a[3].toUpper(), a[4]));
    }
    return usage();
}

int runDict(Options& o)
{
    const QStringList& a = o.args;
    if (o.db.isEmpty() || a.size() < 2)
        return usage();
    cfserver::BusinessServer server;
    QString error;
    if (a[1] == QLatin1String("list") && a.size() <= 3) {
        if (!openServer(o, server))
            return 1;
        // value(2) gives an empty name when no dictionary was named, where a[2] would be out of
        // range.
        const QList<cfserver::DictEntry> entries = server.dictionary(a.value(2), &error);
        if (!error.isEmpty())
            return outcome(false, error, {});
        if (o.json) {
            QJsonArray list;
            for (const cfserver::DictEntry& e : entries)
                list.append(
                    QJsonObject{{"dict", e.dict}, {"code", e.code}, {"caption", e.caption}, {"order", e.order}});
            printJson(list);
            return 0;
        }
        for (const cfserver::DictEntry& e : entries)
            print(stdout, QStringLiteral("%1\t%2\t%3\n").arg(e.dict, e.code, e.caption));
        return 0;
    }
    // Five words: dict, set, then dictionary, code and caption.
    if (a[1] == QLatin1String("set") && a.size() == 5) {
        if (!openServer(o, server))
            return 1;
        return outcome(server.setDictEntry(actorOf(o), a[2], a[3], a[4], &error), error,
                       QStringLiteral("字典[%1]的%2已设为%3").arg(a[2], a[3], a[4]));
    }
    return usage();
}

} // namespace cfbiz
