// The change history of the rules: one rule's or an account set's changes, its deleted rules, and
// restoring a deleted rule through the checks of adding one.
#include "CallContext.h"
#include "Handlers.h"
#include "History.h"

#include <QDate>

namespace cfserver {

namespace {

void addHistoryFields(RowsetWriter& w)
{
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("l_id"), T::Int);
    w.addField(QStringLiteral("d_time"), T::DateTime);
    w.addField(QStringLiteral("vc_login"), T::Text, 32);
    w.addField(QStringLiteral("vc_op"), T::Text, 8);
    w.addField(QStringLiteral("l_ztbh"), T::Int);
    w.addField(QStringLiteral("l_bh"), T::Int);
    w.addField(QStringLiteral("l_source"), T::Int);
    w.addField(QStringLiteral("l_source_ztbh"), T::Int);
    w.addField(QStringLiteral("vc_before"), T::Text, 4000);
    w.addField(QStringLiteral("vc_after"), T::Text, 4000);
}

const char* const kHistoryColumns =
    "h.l_id, h.d_time, h.vc_login, h.vc_op, h.l_ztbh, h.l_bh, h.l_source, h.l_source_ztbh, h.vc_before, h.vc_after";

void writeHistoryRows(RowsetWriter& w, Rows& q)
{
    while (q.next()) {
        w.beginRow();
        w.setInt(q.value(0).toLongLong());
        w.setDateTime(q.value(1).toString());
        w.setText(q.value(2).toString());
        w.setText(q.value(3).toString());
        for (int i = 4; i <= 7; ++i)
            w.setInt(q.value(i).toLongLong());
        w.setText(q.value(8).toString());
        w.setText(q.value(9).toString());
        w.endRow();
    }
}

// An optional yyyy-MM-dd parameter; invalid when absent or empty.
QDate optDate(CallContext& c, const char* name)
{
    const QString t = c.optText(name).trimmed();
    if (t.isEmpty())
        return {};
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        throw Refusal(QStringLiteral("参数[%1]的日期“%2”不正确，应为 yyyy-MM-dd").arg(QLatin1String(name), t.left(40)));
    return d;
}

// FundID and optional ItemID, DateFrom, DateTo (both inclusive); newest first.
int history(CallContext& c)
{
    const QString fund = c.text("FundID").trimmed();
    const QDate from = optDate(c, "DateFrom");
    const QDate to = optDate(c, "DateTo");
    QString where;
    QVariantList values;
    int book = 0; // 0: every account set the user sees
    if (fund == QStringLiteral("<全部>")) {
        // Every account set the user sees; a super user also sees the records of pruning.
        if (!c.super) {
            where = QStringLiteral(" JOIN cf_user_book b ON b.l_ztbh = h.l_ztbh AND b.vc_login = ? WHERE 1 = 1");
            values << c.user;
        } else {
            where = QStringLiteral(" WHERE 1 = 1");
        }
    } else {
        book = c.visibleBook(fund);
        where = QStringLiteral(" WHERE h.l_ztbh = ?");
        values << book;
    }
    if (!c.optText("ItemID").trimmed().isEmpty()) {
        // A restored rule's history goes on with the deleted rule it was restored from, and so on back.
        QList<qint64> ids{c.integer("ItemID")};
        if (book != 0) {
            for (int hop = 0; hop < 100; ++hop) {
                const QVariant from = c.db.scalar(
                    QStringLiteral("SELECT l_source FROM cf_history WHERE l_bh = ? AND l_ztbh = ? AND vc_op = '%1'")
                        .arg(historyop::kRestore),
                    {ids.last(), book});
                if (!from.isValid() || ids.contains(from.toLongLong()))
                    break;
                ids << from.toLongLong();
            }
        }
        QStringList marks;
        for (qint64 id : ids) {
            marks << QStringLiteral("?");
            values << id;
        }
        where += QStringLiteral(" AND h.l_bh IN (%1)").arg(marks.join(QLatin1Char(',')));
    }
    if (from.isValid()) {
        where += QStringLiteral(" AND h.d_time >= ?");
        values << from.toString(QStringLiteral("yyyy-MM-dd"));
    }
    if (to.isValid()) {
        where += QStringLiteral(" AND h.d_time < ?");
        values << to.addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    }
    // In the order of the index that serves the question (time and id grow together).
    const QString order = c.optText("ItemID").trimmed().isEmpty()
                              ? QStringLiteral(" ORDER BY h.d_time DESC, h.l_id DESC")
                              : QStringLiteral(" ORDER BY h.l_id DESC");
    RowsetWriter w;
    addHistoryFields(w);
    Rows q = c.db.exec(
        QStringLiteral("SELECT %1 FROM cf_history h").arg(QLatin1String(kHistoryColumns)) + where + order, values);
    writeHistoryRows(w, q);
    c.data = w.finish();
    return w.rowCount();
}

// The operations are written into the text (never input) so that the partial indexes on them serve.
QString notRestored()
{
    return QStringLiteral("NOT EXISTS (SELECT 1 FROM cf_history r WHERE r.l_ztbh = h.l_ztbh AND r.vc_op = '%1' AND "
                          "r.l_source = h.l_bh)")
        .arg(historyop::kRestore);
}

// The deleted rules of an account set not yet restored, newest deletion first; vc_before is the rule.
int deleted(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    RowsetWriter w;
    addHistoryFields(w);
    Rows q = c.db.exec(QStringLiteral("SELECT %1 FROM cf_history h WHERE h.l_ztbh = ? AND h.vc_op = '%2' AND %3 "
                                      "ORDER BY h.l_id DESC")
                           .arg(QLatin1String(kHistoryColumns), historyop::kDelete, notRestored()),
                       {f});
    writeHistoryRows(w, q);
    c.data = w.finish();
    return w.rowCount();
}

// FundID and ItemID of a deleted rule: added again as a new rule; the result is its new id.
int restore(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const qint64 oldId = c.integer("ItemID");
    // Two restores of one deleted rule: the second finds it restored.
    c.lockBook(f);
    const QVariant snapshot =
        c.db.scalar(QStringLiteral("SELECT h.vc_before FROM cf_history h WHERE h.l_ztbh = ? AND h.l_bh = ? AND "
                                   "h.vc_op = '%1' AND %2 ORDER BY h.l_id DESC")
                        .arg(historyop::kDelete, notRestored()),
                    {f, oldId});
    Rule old;
    if (!snapshot.isValid() || !ruleFromSnapshot(snapshot.toString(), old))
        throw Refusal(
            QStringLiteral("账套[%1]中没有可恢复的已删除清算款结转记录[%2]").arg(c.bookCaption(f)).arg(oldId));
    // The deleted rule as the parameters of an add, so that it passes exactly the checks of adding.
    pugi::xml_document doc;
    pugi::xml_node p = doc.append_child("Param");
    const std::pair<const char*, QString> attrs[] = {
        {"FundID", QString::number(f)},
        {"l_ywlb", QString::number(old.ywlb)},
        {"vc_jzlx", old.jzlx},
        {"vc_jzzq", old.jzzq},
        {"l_ts", QString::number(old.ts)},
        {"l_rqlx", old.rqlx},
        {"vc_JYRLX", old.jyrlx},
        {"l_kmms", old.kmms},
        {"vc_dykm", old.dykm},
        {"vc_jfkm", old.jfkm},
        {"vc_dfkm", old.dfkm},
        {"vc_zy", old.zy},
        {"l_yezfbz", old.yezfbz},
    };
    for (const auto& [name, value] : attrs)
        p.append_attribute(name).set_value(value.toUtf8().constData());
    const pugi::xml_node callRoot = c.root;
    c.root = p;
    Rule r;
    try {
        c.validateRule(r);
    } catch (...) {
        c.root = callRoot;
        throw;
    }
    c.root = callRoot;
    Rule restored;
    c.insertRule(r, &restored);
    recordHistoryOf(c, historyop::kRestore, &old, &restored, oldId, f);
    return int(restored.id);
}

} // namespace

void addHistoryHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKJZ_History"), history, Access::Read);
    r.add(QStringLiteral("QSKJZ_Deleted"), deleted, Access::Read);
    r.add(QStringLiteral("QSKJZ_Item_Restore"), restore, Access::Write);
}

} // namespace cfserver
