#pragma once
// Subject balances in the database: per account set and date the closing debit and credit balance of
// each subject, a date always replaced whole; and what a preview reads beside them (the chart, the
// risk-reserve ratio).
#include "Database.h"
#include "Preview.h"

#include <QHash>
#include <QList>
#include <QString>

namespace cfserver {

struct BalanceDate {
    int ztbh = 0;
    QString date; // yyyy-MM-dd
    bool demo = false;
    QString source; // the file name, or "演示数据"
    QString user;
    QString imported; // yyyy-MM-ddTHH:mm:ss
};

struct BalanceRow {
    QString code;
    preview::Balance balance;
};

// Replaces the balances of the account set on the date with rows (codes distinct).
void writeBalances(Database& db, const BalanceDate& date, const QList<BalanceRow>& rows);
// Whether balances were imported for the account set on the date.
bool hasBalances(Database& db, int ztbh, const QString& date);
// The balances of the account set on the date by subject code.
QHash<QString, preview::Balance> loadBalances(Database& db, int ztbh, const QString& date);
// The account set's subjects.
preview::Chart loadChart(Database& db, int ztbh);
// The account set's risk-reserve ratio as it is kept ("10" when it has none).
QString riskReserveRatio(Database& db, int ztbh);

} // namespace cfserver
