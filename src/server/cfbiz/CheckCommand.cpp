// cfbiz check: the stored rules that today's checks of a write refuse, and stored texts that lists can show only
// with a replacement mark, so that an administrator finds them before a user trips over them.
#include "Command.h"
#include <cfserver/ServerApi.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cfbiz {

int runCheck(Options& o)
{
    if (o.db.isEmpty() || o.args.size() != 1)
        return usage();
    cfserver::BusinessServer server;
    if (!openServer(o, server))
        return 1;
    QList<cfserver::BusinessServer::StoredProblem> problems;
    QString error;
    if (!server.checkStored(problems, &error)) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    if (o.json) {
        QJsonArray list;
        for (const auto& p : problems)
            list.append(QJsonObject{{"ztbh", p.ztbh}, {"id", p.id}, {"problem", p.problem}});
        print(stdout, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else if (problems.isEmpty()) {
        print(stdout, QStringLiteral("没有发现问题\n"));
    } else {
        print(stdout, QStringLiteral("账套\t规则\t问题\n"));
        for (const auto& p : problems)
            print(stdout, QStringLiteral("%1\t%2\t%3\n").arg(p.ztbh).arg(p.id).arg(p.problem));
    }
    // Found problems fail the command, so that a script notices them.
    return problems.isEmpty() ? 0 : 1;
}

} // namespace cfbiz
