// Subject balances: importing a date's trial balance of an account set (whole, or nothing), and
// reading the dates and the balances back, with the view right.
#include "Balances.h"
#include "CallContext.h"
#include "Handlers.h"

#include <QFileInfo>
#include <QSet>

namespace cfserver {

namespace {

constexpr int kMaxBalanceRows = 100'000;

// Returns the text as sent, once it has proved to be a real date. The length check keeps it to the
// ten characters of YYYY-MM-DD, so that equal dates are equal strings and text order is date
// order, as the queries below need.
QString balanceDate(CallContext& c)
{
    QString text = c.text("Date").trimmed();
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid() || text.size() != 10 || d.year() < 1900 || d.year() > 2200)
        throw Refusal(QStringLiteral("参数[Date]的日期“%1”不正确（应为 YYYY-MM-DD）").arg(text.left(40)));
    return text;
}

// <Param FundID Date Source><Row No Code Debit Credit/>...</Param>: the date's balances replaced by the rows.
int balanceImport(CallContext& c)
{
    const int z = c.visibleBook(c.text("FundID"));
    // Seeing the account set is not enough for an import: bit 1, the right to modify, is required
    // too. The two reading handlers ask only for visibility.
    c.requireGrant(z, 1);
    BalanceDate date;
    date.ztbh = z;
    date.date = balanceDate(c);
    // Only the file name is kept, not the folders of the sender's machine, cut to the 200
    // characters balanceDates() declares for VC_SOURCE.
    date.source = QFileInfo(c.optText("Source")).fileName().left(200);
    date.user = c.user;
    date.imported = c.serverNow();
    QList<BalanceRow> rows;
    QHash<QString, qint64> seen; // code -> line
    // c.text() and its relatives read from c.root, which the loop points at each row in turn. The
    // document node is kept here to walk the rows and to be put back afterwards.
    const pugi::xml_node doc = c.root;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        // Comments and blank text were skipped above, but an unknown element stops the import, so
        // that a misspelt row is not silently left out. Case does not matter.
        if (qstricmp(n.name(), "Row") != 0)
            throw Refusal(
                QStringLiteral("余额文档中只能有<Row>元素，不能有<%1>").arg(QString::fromUtf8(n.name()).left(40)));
        if (rows.size() >= kMaxBalanceRows)
            throw Refusal(QStringLiteral("一次导入的余额不能超过%1行").arg(kMaxBalanceRows));
        c.root = n;
        // The number used in messages: the row's own No, or its position when it has none. The
        // third row without No is reported as 3, with No 12 as 12, which lets the sender find it
        // in the source sheet.
        qint64 line = rows.size() + 1;
        if (c.hasAttr("No") && !parseStrictInt(c.text("No"), line))
            throw Refusal(
                QStringLiteral("第%1个<Row>的行号“%2”不正确").arg(rows.size() + 1).arg(c.text("No").left(20)));
        const QString code = c.text("Code").trimmed();
        if (!c.subject(z, code).found)
            throw Refusal(QStringLiteral("第%1行：账套[%2]中没有科目[%3]，未导入任何余额")
                              .arg(line)
                              .arg(c.bookCaption(z), code.left(64)));
        // Compared after trimming, so the same code with stray spaces counts as a repeat. The
        // message names both lines.
        if (seen.contains(code))
            throw Refusal(QStringLiteral("第%1行：科目[%2]与第%3行重复，未导入任何余额")
                              .arg(line)
                              .arg(code)
                              .arg(seen.value(code)));
        seen.insert(code, line);
        BalanceRow r;
        r.code = code;
        // Both amounts go through the same steps, each parsed straight into its field of r. A
        // missing or empty attribute counts as 0, while something like 1.005 is refused for its
        // third decimal.
        for (const auto& [name, caption, out] :
             {std::tuple{"Debit", "借方余额", &r.balance.debit}, std::tuple{"Credit", "贷方余额", &r.balance.credit}}) {
            const QString v = c.optText(name, QStringLiteral("0"));
            if (!preview::parseMoney(v.isEmpty() ? QStringLiteral("0") : v, *out))
                throw Refusal(QStringLiteral("第%1行：%2“%3”不是金额（最多两位小数），未导入任何余额")
                                  .arg(line)
                                  .arg(QString::fromUtf8(caption), v.left(40)));
        }
        rows.append(r);
    }
    c.root = doc;
    // Reached only when each row has passed. Nothing is written before this, so a refusal at the
    // last row leaves the old balances as they were.
    writeBalances(c.db, date, rows);
    return int(rows.size());
}

// The dates an account set has balances for, newest first.
int balanceDates(CallContext& c)
{
    const int z = c.visibleBook(c.text("FundID"));
    RowsetWriter w;
    using T = RowsetWriter::Type;
    // The set calls in the loop carry no field names: their order and types must follow these
    // declarations. A new column needs both, at the same position.
    w.addField(QStringLiteral("L_ZTBH"), T::Int);
    w.addField(QStringLiteral("D_YERQ"), T::Text, 10);
    w.addField(QStringLiteral("L_ROWS"), T::Int);
    w.addField(QStringLiteral("L_DEMO"), T::Int);
    w.addField(QStringLiteral("VC_SOURCE"), T::Text, 200);
    w.addField(QStringLiteral("VC_LLR"), T::Text, 32);
    w.addField(QStringLiteral("D_IMPORTED"), T::DateTime);
    Rows q = c.db.exec(QStringLiteral("SELECT d_date, l_rows, l_demo, vc_source, vc_llr, d_imported "
                                      "FROM cf_balance_date WHERE l_ztbh = ? ORDER BY d_date DESC"),
                       {z});
    while (q.next()) {
        w.beginRow();
        w.setInt(z);
        w.setText(q.value(0).toString());
        w.setInt(q.value(1).toLongLong());
        w.setInt(q.value(2).toLongLong());
        w.setText(q.value(3).toString());
        w.setText(q.value(4).toString());
        w.setDateTime(q.value(5).toString());
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// The balances of an account set on a date, by subject code.
int balanceList(CallContext& c)
{
    const int z = c.visibleBook(c.text("FundID"));
    const QString date = balanceDate(c);
    // A date without an import is refused, so the caller can tell it from a list that is merely
    // empty.
    if (!hasBalances(c.db, z, date))
        throw Refusal(QStringLiteral("账套[%1]没有%2的科目余额").arg(c.bookCaption(z), date));
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("L_ZTBH"), T::Int);
    w.addField(QStringLiteral("D_YERQ"), T::Text, 10);
    w.addField(QStringLiteral("VC_KMDM"), T::Text, 64);
    w.addField(QStringLiteral("VC_KMMC"), T::Text, 100);
    w.addField(QStringLiteral("N_JFYE"), T::Money);
    w.addField(QStringLiteral("N_DFYE"), T::Money);
    // The LEFT JOIN keeps a balance whose subject is no longer in cf_subject; it is listed with an
    // empty name, where an inner join would drop it and falsify the totals.
    Rows q = c.db.exec(QStringLiteral("SELECT b.vc_code, s.vc_name, b.l_debit, b.l_credit FROM cf_balance b "
                                      "LEFT JOIN cf_subject s ON s.l_ztbh = b.l_ztbh AND s.vc_code = b.vc_code "
                                      "WHERE b.l_ztbh = ? AND b.d_date = ? ORDER BY b.vc_code"),
                       {z, date});
    while (q.next()) {
        w.beginRow();
        w.setInt(z);
        w.setText(date);
        w.setText(q.value(0).toString());
        w.setText(q.value(1).toString());
        w.setMoney(q.value(2).toLongLong());
        w.setMoney(q.value(3).toLongLong());
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

} // namespace

void addBalanceHandlers(Registry& r)
{
    // The import is registered as a write and the two queries as reads; a handler that starts to
    // change data must change its access here as well.
    r.add(QStringLiteral("QSKJZ_Balance_Import"), balanceImport, Access::Write);
    r.add(QStringLiteral("QSKJZ_Balance_Dates"), balanceDates, Access::Read);
    r.add(QStringLiteral("QSKJZ_Balance_List"), balanceList, Access::Read);
}

} // namespace cfserver
