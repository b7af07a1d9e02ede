#pragma once
// Databases of generated rules for the benchmarks, kept in the temp folder between runs: a million
// rules take a minute to generate. A cached file whose count is wrong is made again.
#include <cfserver/ServerApi.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <cstdio>

namespace cfbench {

// "sqlite:<temp>/cf-bench-rules-<n>.db" holding n generated rules (and no demo data); empty on failure.
inline QString cachedRulesDatabase(int rules)
{
    const QString path = QDir::temp().filePath(QStringLiteral("cf-bench-rules-%1.db").arg(rules));
    const QString url = QStringLiteral("sqlite:") + path;
    QString error;
    if (QFile::exists(path) && cfserver::InitDatabase(url, false, 0, &error)) { // migrates an older file
        qint64 count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cfbench_count"));
            db.setDatabaseName(path);
            if (db.open()) {
                QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM cf_rule"), db);
                if (q.next())
                    count = q.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cfbench_count"));
        if (count == rules)
            return url;
    }
    QFile::remove(path);
    std::fprintf(stderr, "generating %d rules in %s (kept for later runs)...\n", rules, qPrintable(path));
    if (!cfserver::InitDatabase(url, false, rules, &error)) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(error));
        return {};
    }
    return url;
}

} // namespace cfbench
