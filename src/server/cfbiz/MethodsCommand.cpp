// cfbiz methods: the catalogue of business methods, and the hints "call" gives when a method or a parameter is
// not found.
#include "Command.h"
#include "MethodCatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace cfbiz {

namespace {

// The single quotes keep the double quotes of an XML example intact in a POSIX shell, so the line
// can be pasted as it is.
QString exampleLine(const cfserver::MethodInfo& m)
{
    return QStringLiteral("cfbiz --db URL --user NAME call %1 '%2'").arg(m.name, m.example);
}

} // namespace

// Answers from the catalogue in the program and opens neither a database nor a server, so it works
// without connection options.
int runMethods(Options& o)
{
    const QStringList& a = o.args;
    if (a.size() > 2)
        return usage();
    // Holds pointers into the catalogue, not copies; the catalogue's entries must stay in place
    // until the output is done.
    QList<const cfserver::MethodInfo*> shown;
    if (a.size() == 2) {
        const cfserver::MethodInfo* m = cfserver::findMethod(a[1]);
        if (!m) {
            // With an empty message callHint skips its check of the server's wording, so an
            // unknown name always gets a printable text here.
            print(stderr, callHint(a[1], {}) + QLatin1Char('\n'));
            return 1;
        }
        shown << m;
    } else {
        for (const cfserver::MethodInfo& m : cfserver::methodCatalogue())
            shown << &m;
    }
    // The output is an array even when one method was asked for, so a reader handles both calls
    // alike.
    if (o.json) {
        QJsonArray list;
        for (const cfserver::MethodInfo* m : shown) {
            list.append(QJsonObject{{"name", m->name},
                                    {"purpose", m->purpose},
                                    {"params", QJsonArray::fromStringList(m->params)},
                                    {"who", m->who},
                                    {"example", m->example}});
        }
        print(stdout, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    }
    for (const cfserver::MethodInfo* m : shown) {
        print(stdout, QStringLiteral("%1  %2\n  参数：%3（[ ] 内的可省略）\n  调用者：%4\n  示例：%5\n\n")
                          .arg(m->name, m->purpose,
                               m->params.isEmpty() ? QStringLiteral("无") : m->params.join(QStringLiteral(", ")),
                               m->who, exampleLine(*m)));
    }
    return 0;
}

// Turns a failed call into advice, or returns an empty string when it has nothing to add. An
// unknown method leads to similar names; a known one is explained only if the message names an
// absent parameter.
QString callHint(const QString& method, const QString& message)
{
    const cfserver::MethodInfo* m = cfserver::findMethod(method);
    // The name is cut to 64 characters in the comparison as well as in the output, so the wording
    // looked for must carry the same cut or a long name gets no hint.
    if (!m) {
        // A method this build does not know may still be the server's own: only its refusal is explained.
        if (!message.isEmpty() && !message.contains(QStringLiteral("业务方法[%1]不存在").arg(method.left(64))))
            return {};
        const QStringList close = cfserver::closeMethodNames(method);
        if (!close.isEmpty())
            return QStringLiteral("没有业务方法[%1]；相近的有：%2（cfbiz methods 列出全部）")
                .arg(method.left(64), close.join(QStringLiteral("、")));
        return QStringLiteral("没有业务方法[%1]；cfbiz methods 列出全部业务方法及其参数和示例").arg(method.left(64));
    }
    // Captures the name between the brackets: "参数[FundID]缺失" gives FundID. The pattern depends on
    // the server's wording, and a change there silently ends this hint.
    static const QRegularExpression missing(QStringLiteral("参数\\[([^\\]]+)\\]缺失"));
    const QRegularExpressionMatch hit = missing.match(message);
    if (!hit.hasMatch())
        return {};
    return QStringLiteral("业务方法[%1]缺少参数[%2]；它的参数：%3\n示例：%4")
        .arg(m->name, hit.captured(1), m->params.join(QStringLiteral(", ")), exampleLine(*m));
}

} // namespace cfbiz
