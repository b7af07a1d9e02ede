// Rule list, one rule, adding, updating and deleting rules.
#include "CallContext.h"
#include "Handlers.h"
#include "History.h"
#include "RowSource.h"
#include <cfdata/xmltext.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cfserver {

namespace {

// Answers with the rules of one account set, several, or every visible one, and returns the number
// of rows. It first reads all subject captions into memory, then walks the rules and looks up each
// rule's three subjects there.
int list(CallContext& c)
{
    const QString fund = c.text("FundID").trimmed();
    QList<int> books;
    // This literal asks for every account set the caller can see. Named sets are sorted instead,
    // because the rules are later read set by set in the order of books.
    if (fund == QStringLiteral("<全部>")) {
        books = c.visibleBooks();
    } else {
        books = c.bookList(fund, "FundID");
        std::sort(books.begin(), books.end());
    }
    // Rows as values to a caller that takes them so, else as rowset text.
    RowsetWriter w;
    w.streamTo(c.sink);
    // When the caller brings its own sink, w gets neither fields nor rows, and c.data is left
    // alone at the end.
    RowSink& out = c.rows ? *c.rows : w;
    using T = RowSink::Type;
    // The order of these fields is the order of values in emitRows: a field added or moved here
    // needs the same change there. The three bare subject codes come last, after their captions
    // further up.
    out.addField(QStringLiteral("L_BH"), T::Int);
    out.addField(QStringLiteral("L_ZTBH"), T::Int);
    out.addField(QStringLiteral("VC_ZY"), T::Text, 100);
    out.addField(QStringLiteral("L_KMMS"), T::Text, 1);
    out.addField(QStringLiteral("VC_DYKMMC"), T::Text, 200);
    out.addField(QStringLiteral("VC_JFKMMC"), T::Text, 200);
    out.addField(QStringLiteral("VC_DFKMMC"), T::Text, 200);
    out.addField(QStringLiteral("VC_YEZFBZ"), T::Text, 2);
    out.addField(QStringLiteral("L_RQLX"), T::Text, 1);
    out.addField(QStringLiteral("vc_JYRLX"), T::Text, 32);
    out.addField(QStringLiteral("L_TS"), T::Int);
    out.addField(QStringLiteral("VC_JZZQ"), T::Text, 2);
    out.addField(QStringLiteral("VC_LLR"), T::Text, 32);
    out.addField(QStringLiteral("VC_DYKM"), T::Text, 64);
    out.addField(QStringLiteral("VC_JFKM"), T::Text, 64);
    out.addField(QStringLiteral("VC_DFKM"), T::Text, 64);
    // Captions "code name" of each account set's subjects, read before the rules (a connection reads one
    // statement's rows at a time). "<全部>" reads them in one statement, not one per account set.
    struct ViewHash {
        using is_transparent = void;
        // Together with is_transparent and equal_to<>, this lets find take a string_view, so
        // looking up a code for each rule builds no std::string.
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
    };
    using Captions = std::unordered_map<std::string, QByteArray, ViewHash, std::equal_to<>>;
    std::unordered_map<qint64, Captions> captionsByBook;
    // Makes an empty entry for each account set of the call. readCaptions fills only entries that
    // exist, so this has to run before it.
    for (int z : books)
        captionsByBook[z];
    const auto readCaptions = [&](RowSource& subjects) {
        while (subjects.next()) {
            // The statement for a super user has no WHERE, so subjects of sets outside books are
            // dropped here.
            const auto book = captionsByBook.find(subjects.integer(0));
            if (book == captionsByBook.end())
                continue;
            const QByteArrayView code = subjects.text(1), name = subjects.text(2);
            QByteArray& text = book->second[std::string(code.data(), size_t(code.size()))];
            // Code 1002 with the name 现金 becomes "1002 现金"; a subject without a name keeps its
            // code alone, with no trailing space.
            text = code.toByteArray();
            if (!name.isEmpty()) {
                text += ' ';
                text += name;
            }
        }
    };
    const char* const subjectColumns = "SELECT s.l_ztbh, s.vc_code, s.vc_name FROM cf_subject s ";
    // The same three cases choose the rule statement further down. Both must cover the same
    // account sets, or rules would show bare codes where a caption exists.
    if (fund == QStringLiteral("<全部>") && c.super) {
        RowSource subjects(c.db, subjectColumns);
        subjects.exec();
        readCaptions(subjects);
    } else if (fund == QStringLiteral("<全部>")) {
        RowSource subjects(
            c.db,
            (std::string(subjectColumns) + "JOIN cf_user_book b ON b.l_ztbh = s.l_ztbh AND b.vc_login = ?").c_str());
        subjects.exec({c.user});
        readCaptions(subjects);
    } else {
        RowSource subjects(c.db, (std::string(subjectColumns) + "WHERE s.l_ztbh = ?").c_str());
        // One statement is run again for each account set, with only the bound number changing.
        for (int z : books) {
            subjects.exec({z});
            readCaptions(subjects);
        }
    }
    const Captions noCaptions;
    const Captions* captions = &noCaptions;
    qint64 captionsOf = -1;
    // The caption of a subject code, the code alone when the account set has no such subject. Each subject box
    // keeps its last code's, which rows of one account set often repeat.
    struct LastCaption {
        QByteArray code;
        const QByteArray* caption = nullptr; // null: no such subject
        bool valid = false;
    };
    LastCaption last[3];
    const auto caption = [&](LastCaption& l, QByteArrayView code) -> QByteArrayView {
        // The valid flag is needed because a fresh entry holds an empty code, which would
        // otherwise match a rule's empty subject code before any lookup was made.
        if (!l.valid || code != l.code) {
            const auto it = captions->find(std::string_view(code.data(), size_t(code.size())));
            l.code = code.toByteArray();
            // Points into the caption map, which is no longer changed once the rules are being
            // read, so the pointer holds for the whole listing.
            l.caption = it != captions->end() ? &it->second : nullptr;
            l.valid = true;
        }
        return l.caption ? QByteArrayView(*l.caption) : code;
    };
    // emitRows reads these columns by position, 0 for l_bh up to 12 for vc_llr, so a column
    // inserted in the middle shifts the indexes used there.
    const char* const columns = "SELECT r.l_bh, r.l_ztbh, r.vc_zy, r.l_kmms, r.vc_dykm, r.vc_jfkm, r.vc_dfkm, "
                                "r.l_yezfbz, r.l_rqlx, r.vc_jyrlx, r.l_ts, r.vc_jzzq, r.vc_llr FROM cf_rule r ";
    int rows = 0;
    auto emitRows = [&](RowSource& q) {
        while (q.next()) {
            const qint64 ztbh = q.integer(1);
            // On a change of account set the remembered captions are dropped as well: the same
            // code may carry another name in the next set. Rows grouped by set keep this to one
            // map lookup per set, but the result does not depend on their order.
            if (ztbh != captionsOf) {
                const auto it = captionsByBook.find(ztbh);
                captions = it != captionsByBook.end() ? &it->second : &noCaptions;
                captionsOf = ztbh;
                for (LastCaption& l : last)
                    l.valid = false;
            }
            const QByteArrayView dykm = q.text(4), jfkm = q.text(5), dfkm = q.text(6);
            const RowValue values[] = {
                RowValue::integer(q.integer(0)),
                RowValue::integer(ztbh),
                RowValue::utf8(q.text(2)),
                RowValue::utf8(q.text(3)),
                RowValue::utf8(caption(last[0], dykm)),
                RowValue::utf8(caption(last[1], jfkm)),
                RowValue::utf8(caption(last[2], dfkm)),
                RowValue::utf8(q.text(7)),
                RowValue::utf8(q.text(8)),
                RowValue::utf8(q.text(9)),
                RowValue::integer(q.integer(10)),
                RowValue::utf8(q.text(11)),
                RowValue::utf8(q.text(12)),
                RowValue::utf8(dykm),
                RowValue::utf8(jfkm),
                RowValue::utf8(dfkm),
            };
            // A sink that returns false wants no more rows; the exception leaves the read loop and
            // the handler at once.
            if (!out.row(values))
                throw Refusal(QStringLiteral("已取消"));
            ++rows;
        }
    };
    if (fund == QStringLiteral("<全部>") && c.super) {
        RowSource q(c.db, (std::string(columns) + "ORDER BY r.l_ztbh, r.l_bh").c_str());
        q.exec();
        emitRows(q);
    } else if (fund == QStringLiteral("<全部>")) {
        RowSource q(c.db, (std::string(columns) + "JOIN cf_user_book b ON b.l_ztbh = r.l_ztbh AND b.vc_login = ? "
                                                  "ORDER BY r.l_ztbh, r.l_bh")
                              .c_str());
        q.exec({c.user});
        emitRows(q);
    } else {
        RowSource q(c.db, (std::string(columns) + "WHERE r.l_ztbh = ? ORDER BY r.l_bh").c_str());
        for (int z : books) {
            q.exec({z});
            emitRows(q);
        }
    }
    if (!c.rows)
        c.data = w.finish();
    return rows;
}

// Answers with one rule as a rowset of one row, or with the fields and no row when the rule is not
// found. The return value is that row count.
int item(CallContext& c)
{
    const QString fund = c.text("FundID");
    Rule r;
    QVariant names[3];
    bool found = false;
    // An ItemID that does not parse must not be refused yet, so it is read leniently here and
    // strictly only in the else branch, after the check of the account set.
    if (qint64 id = 0; parseStrictInt(c.optText("ItemID"), id)) {
        found = c.loadRuleOfBook(fund, id, r, names);
    } else {
        c.visibleBook(fund);
        c.integer("ItemID"); // refused after the account set, as always
    }
    RowsetWriter w;
    using T = RowsetWriter::Type;
    // Made once: a reader of one rule is called often.
    static const std::pair<QString, T> fields[] = {
        {QStringLiteral("ItemID"), T::Int},          {QStringLiteral("l_ztbh"), T::Int},
        {QStringLiteral("l_ywlb"), T::Int},          {QStringLiteral("vc_jzlx"), T::Text},
        {QStringLiteral("vc_jzzq"), T::Text},        {QStringLiteral("l_ts"), T::Int},
        {QStringLiteral("l_rqlx"), T::Text},         {QStringLiteral("vc_JYRLX"), T::Text},
        {QStringLiteral("l_kmms"), T::Text},         {QStringLiteral("vc_dykm"), T::Text},
        {QStringLiteral("vc_dykmmc"), T::Text},      {QStringLiteral("vc_jfkm"), T::Text},
        {QStringLiteral("vc_JFkmmc"), T::Text},      {QStringLiteral("vc_dfkm"), T::Text},
        {QStringLiteral("vc_DFkmmc"), T::Text},      {QStringLiteral("vc_zy"), T::Text},
        {QStringLiteral("l_yezfbz"), T::Text},       {QStringLiteral("vc_llr"), T::Text},
        {QStringLiteral("d_modified"), T::DateTime},
    };
    // The setters below fill the fields by position, so they must follow the order of this table,
    // including the code and caption pairs written by the loop.
    for (const auto& [name, type] : fields)
        w.addField(name, type, 200);
    if (found) {
        w.beginRow();
        w.setInt(r.id);
        w.setInt(r.ztbh);
        w.setInt(r.ywlb);
        w.setText(r.jzlx);
        w.setText(r.jzzq);
        w.setInt(r.ts);
        w.setText(r.rqlx);
        w.setText(r.jyrlx);
        w.setText(r.kmms);
        const QString* codes[] = {&r.dykm, &r.jfkm, &r.dfkm};
        for (int i = 0; i < 3; ++i) {
            w.setText(*codes[i]);
            w.setText(subjectCaption(*codes[i], names[i]));
        }
        w.setText(r.zy);
        w.setText(r.yezfbz);
        w.setText(r.llr);
        w.setDateTime(r.modified);
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// Adds a rule or updates an existing one, records the change in the history and returns the rule's
// id.
int itemSave(CallContext& c, bool add)
{
    Rule r;
    // Read before the branch, so an add goes through the same reading of ItemID although it does
    // not use the value.
    const qint64 id = c.integer("ItemID");
    c.validateRule(r);
    if (add) {
        Rule added;
        // The history and the returned id come from added, the rule as it was stored, since r
        // holds only what the caller sent.
        c.insertRule(r, &added);
        recordHistoryOf(c, historyop::kAdd, nullptr, &added);
        return int(added.id);
    }
    Rule old;
    // A rule of another account set is answered as a missing one: nobody learns of rules in sets they cannot see.
    if (!c.loadRule(id, old, true) || old.ztbh != r.ztbh)
        throw Refusal(QStringLiteral("清算款结转记录[%1]不存在").arg(id));
    // No lost update: a save carrying the stamp its editor loaded is refused over a change made since.
    if (c.hasAttr("d_modified") && !sameStamp(c.optText("d_modified"), old.modified))
        throw Refusal(QStringLiteral("清算款结转记录[%1]已被用户[%2]于%3修改，请重新打开后再保存")
                          .arg(id)
                          .arg(old.llr, stampCaption(old.modified)));
    // The state after the save, built for the history: the validated input plus id, user and new
    // stamp. The UPDATE binds the same values, so the history matches the row.
    Rule after = r;
    after.id = id;
    after.llr = c.user;
    after.modified = modificationStamp(old.modified);
    // The account set is part of the WHERE and not of the SET, so a save cannot move a rule to
    // another set. Any count but 1 means the row was not there to change, and nothing reaches the
    // history.
    if (c.db.execCount(
            QStringLiteral("UPDATE cf_rule SET l_ywlb = ?, vc_jzlx = ?, vc_jzzq = ?, l_ts = ?, l_rqlx = ?, "
                           "vc_jyrlx = ?, l_kmms = ?, vc_dykm = ?, vc_jfkm = ?, vc_dfkm = ?, vc_zy = ?, l_yezfbz = ?, "
                           "vc_llr = ?, d_modified = ? WHERE l_bh = ? AND l_ztbh = ?"),
            {r.ywlb, r.jzlx, r.jzzq, r.ts, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.zy, r.yezfbz, after.llr,
             after.modified, id, r.ztbh}) != 1)
        throw Refusal(QStringLiteral("清算款结转记录[%1]不存在").arg(id));
    recordHistoryOf(c, historyop::kUpdate, &old, &after);
    return int(id);
}

// Deletes the listed rules all together or not at all. It checks every entry first, then the
// grants, then locks and rereads the rules, and only then deletes.
int itemDel(CallContext& c)
{
    const QList<qint64> funds = c.integerList("FundID");
    const QList<qint64> ids = c.integerList("ItemID");
    // An entry such as '12_345', quotes included, gives account set 12 and rule 345. Nine digits
    // at most keep both numbers within an int.
    static const QRegularExpression pairRe(QStringLiteral("^'([0-9]{1,9})_([0-9]{1,9})'$"));
    QList<std::pair<qint64, qint64>> pairs;
    for (const QString& p : CallContext::listEntries(c.text("ztbh_ItemID"), "ztbh_ItemID")) {
        const auto m = pairRe.match(p.trimmed());
        if (!m.hasMatch())
            throw Refusal(QStringLiteral("参数[ztbh_ItemID]的列表无法解析：“%1”").arg(p.left(40)));
        pairs.append({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
    }
    // The loop below indexes funds and ids by the position in pairs, so the sizes have to agree
    // before it starts.
    if (funds.size() != pairs.size() || ids.size() != pairs.size())
        throw Refusal(QStringLiteral("参数[FundID]、[ItemID]与[ztbh_ItemID]的个数不一致"));
    QSet<qint64> seen;
    QList<Rule> todo;
    for (int i = 0; i < pairs.size(); ++i) {
        // With '12_345' in some position, FundID must hold 12 and ItemID 345 in that same
        // position. The message counts entries from 1.
        if (pairs[i].first != funds[i] || pairs[i].second != ids[i])
            throw Refusal(QStringLiteral("参数[ztbh_ItemID]的第%1项与[FundID]、[ItemID]不一致").arg(i + 1));
        const int z = c.visibleBook(QString::number(pairs[i].first));
        Rule r;
        if (!c.loadRule(pairs[i].second, r) || r.ztbh != z)
            throw Refusal(
                QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(c.bookCaption(z)).arg(pairs[i].second));
        // A rule named twice is kept once. A second DELETE of it would find no row and refuse the
        // whole call.
        if (!seen.contains(r.id)) {
            seen.insert(r.id);
            todo.append(r);
        }
    }
    for (const Rule& r : todo)
        c.requireGrant(r.ztbh, 2);
    // Locked in the order of their ids, so that two deletes of overlapping rules cannot wait for each other; the
    // history keeps each rule as it was last saved, also when a save came in between.
    std::sort(todo.begin(), todo.end(), [](const Rule& a, const Rule& b) { return a.id < b.id; });
    for (Rule& r : todo) {
        // loadRule writes into r itself, so the account set that was checked is kept aside to
        // compare with the one read under the lock.
        const int z = r.ztbh;
        if (!c.loadRule(r.id, r, true) || r.ztbh != z)
            throw Refusal(QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(c.bookCaption(z)).arg(r.id));
    }
    for (const Rule& r : todo) {
        recordHistoryOf(c, historyop::kDelete, &r, nullptr);
        // Counted, so that a rule gone meanwhile is never reported as deleted (the whole call is undone).
        if (c.db.execCount(QStringLiteral("DELETE FROM cf_rule WHERE l_bh = ? AND l_ztbh = ?"), {r.id, r.ztbh}) != 1)
            throw Refusal(QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(c.bookCaption(r.ztbh)).arg(r.id));
    }
    // Counts distinct rules: three entries of which two name the same rule return 2.
    return int(todo.size());
}

} // namespace

// Ties the call names to the handlers above. Adding and updating share itemSave, and the lambdas
// fix its flag because a handler takes only the call context.
void addRuleHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKZDJZ_List"), list, Access::Read);
    r.add(QStringLiteral("QSKJZ_Item"), item, Access::Read);
    r.add(
        QStringLiteral("QSKJZ_Item_Add"), [](CallContext& c) { return itemSave(c, true); }, Access::Write);
    r.add(
        QStringLiteral("QSKJZ_Item_Update"), [](CallContext& c) { return itemSave(c, false); }, Access::Write);
    r.add(QStringLiteral("QSKJZ_Item_Del"), itemDel, Access::Write);
}

} // namespace cfserver
