/*
 * Keeps the closing balances of an account set for one date in two tables: a single
 * cf_balance_date row records the import, and cf_balance holds the subjects' debits and credits.
 * writeBalances replaces both, hasBalances asks the first table and loadBalances reads the second.
 * No function here opens a transaction, so the deletes and inserts of a write stand or fall
 * together only inside one the caller has open.
 */
#include "Balances.h"

#include <algorithm>

namespace cfserver {

void writeBalances(Database& db, const BalanceDate& date, const QList<BalanceRow>& rows)
{
    db.exec(QStringLiteral("DELETE FROM cf_balance WHERE l_ztbh = ? AND d_date = ?"), {date.ztbh, date.date});
    db.exec(QStringLiteral("DELETE FROM cf_balance_date WHERE l_ztbh = ? AND d_date = ?"), {date.ztbh, date.date});
    db.exec(
        QStringLiteral("INSERT INTO cf_balance_date (l_ztbh, d_date, l_demo, vc_source, l_rows, vc_llr, d_imported) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {date.ztbh, date.date, date.demo ? 1 : 0, date.source, int(rows.size()), date.user, date.imported});
    // Many rows per statement: a trial balance of a thousand subjects is a few statements, not a thousand.
    constexpr qsizetype kRowsPerInsert = 100;
    // 250 rows go out as 100, 100 and 50. With no rows the loop is skipped but the cf_balance_date
    // row stays, so hasBalances then says true while loadBalances returns an empty hash.
    for (qsizetype at = 0; at < rows.size(); at += kRowsPerInsert) {
        const qsizetype n = std::min(kRowsPerInsert, rows.size() - at);
        QVariantList values;
        values.reserve(n * 5);
        for (qsizetype i = at; i < at + n; ++i)
            values << date.ztbh << date.date << rows[i].code << rows[i].balance.debit << rows[i].balance.credit;
        QString sql = QStringLiteral("INSERT INTO cf_balance (l_ztbh, d_date, vc_code, l_debit, l_credit) VALUES ");
        sql += QStringLiteral("(?, ?, ?, ?, ?)");
        // n is at least 1 inside the loop, so the repeat count is never negative; n = 3 gives
        // three groups for 15 bound values.
        sql += QStringLiteral(", (?, ?, ?, ?, ?)").repeated(n - 1);
        db.exec(sql, values);
    }
}

bool hasBalances(Database& db, int ztbh, const QString& date)
{
    return db.scalar(QStringLiteral("SELECT 1 FROM cf_balance_date WHERE l_ztbh = ? AND d_date = ?"), {ztbh, date})
        .isValid();
}

QHash<QString, preview::Balance> loadBalances(Database& db, int ztbh, const QString& date)
{
    QHash<QString, preview::Balance> out;
    Rows q =
        db.exec(QStringLiteral("SELECT vc_code, l_debit, l_credit FROM cf_balance WHERE l_ztbh = ? AND d_date = ?"),
                {ztbh, date});
    while (q.next())
        out.insert(q.value(0).toString(), {q.value(1).toLongLong(), q.value(2).toLongLong()});
    return out;
}

preview::Chart loadChart(Database& db, int ztbh)
{
    preview::Chart chart;
    Rows q =
        db.exec(QStringLiteral("SELECT vc_code, vc_name, vc_parent, l_leaf FROM cf_subject WHERE l_ztbh = ?"), {ztbh});
    while (q.next())
        chart.add({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toInt() != 0});
    return chart;
}

QString riskReserveRatio(Database& db, int ztbh)
{
    // A missing parameter and a blank one both end as "10"; other values come back as trimmed
    // text, not as a number.
    const QVariant v = db.scalar(
        QStringLiteral("SELECT vc_value FROM cf_account_param WHERE l_ztbh = ? AND vc_param = 'FYJS_GLRFXZBJBL'"),
        {ztbh});
    return v.isValid() && !v.toString().trimmed().isEmpty() ? v.toString().trimmed() : QStringLiteral("10");
}

} // namespace cfserver
