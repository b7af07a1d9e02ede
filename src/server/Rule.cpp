// Rules inside a call: reading and storing them, the subjects and offers they use, and the checks every
// write of a rule passes.
#include "CallContext.h"
#include "History.h"
#include "RowSource.h"

#include <cfrules/RuleCodes.h>

#include <QDateTime>
#include <QSet>
#include <QVarLengthArray>
#include <array>
#include <cstring>
#include <limits>

namespace cfserver {

// A null name and an empty one are treated alike and give the code alone, without a trailing
// space.
QString subjectCaption(const QString& code, const QVariant& name)
{
    if (name.isNull() || name.toString().isEmpty())
        return code;
    return code + QLatin1Char(' ') + name.toString();
}

namespace {

QDateTime parseStamp(const QString& text)
{
    // A space between date and time becomes a T, so "2024-03-05 10:20:30" and
    // "2024-03-05T10:20:30" read as the same moment. Text that does not parse gives an invalid
    // QDateTime, which each caller tests for.
    QString t = text.trimmed();
    if (t.size() > 10 && t[10] == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    return QDateTime::fromString(t, Qt::ISODateWithMs);
}

} // namespace

QString localNow(bool milliseconds)
{
    // The text of the current second made once per second and thread: looking the time zone up takes a lock of the
    // process and a look at the zone's file each time, and a zone's offset changes only at a whole second.
    struct Second {
        // No real second has this value, so the first call on a thread always makes the text.
        qint64 at = std::numeric_limits<qint64>::min();
        QString text;
    };
    thread_local Second current;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Rounds down for times before 1970 too: -1 ms divides to 0 with remainder -1, giving second
    // -1 and, below, 999 milliseconds. The milliseconds therefore stay within 0 to 999.
    const qint64 second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    if (second != current.at) {
        current.text = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        current.at = second;
    }
    if (!milliseconds)
        return current.text;
    const int milli = int(ms - second * 1000);
    QString out;
    out.reserve(current.text.size() + 4);
    out += current.text;
    out += QLatin1Char('.');
    // Three digits with leading zeros, worked out by hand: 47 gives 0, 4 and 7.
    out += QLatin1Char(char('0' + milli / 100));
    out += QLatin1Char(char('0' + milli / 10 % 10));
    out += QLatin1Char(char('0' + milli % 10));
    return out;
}

QString modificationStamp(const QString& previous)
{
    if (previous.isEmpty())
        return localNow(true);
    QDateTime now = QDateTime::currentDateTime();
    const QDateTime before = parseStamp(previous);
    // A new stamp must be later than the one it replaces, or sameStamp() would take the changed
    // record for the one loaded. With a previous stamp of 10:00:00.500 and a clock at or behind
    // it, the result is 10:00:00.501. A previous stamp that cannot be read is ignored.
    if (before.isValid() && now <= before)
        now = before.addMSecs(1);
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

bool sameStamp(const QString& loaded, const QString& stored)
{
    // Two blank stamps count as the same and a blank one never equals a filled one. Further down,
    // a stamp that cannot be parsed matches nothing, not even its own text.
    if (loaded.trimmed().isEmpty() || stored.trimmed().isEmpty())
        return loaded.trimmed().isEmpty() && stored.trimmed().isEmpty();
    const QDateTime a = parseStamp(loaded), b = parseStamp(stored);
    return a.isValid() && b.isValid() && a == b;
}

QString stampCaption(const QString& stamp)
{
    const QDateTime t = parseStamp(stamp);
    // Text that cannot be parsed is shown as it is rather than dropped.
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stamp;
}

// The order is a contract. ruleFromQuery() and ruleFromRow() read positions 0 to 15, insertRule()
// and insertRules() write in the same order, and loadRuleOfBook() appends its own columns from 16
// on. The names are also split at comma and space, so keep exactly that separator.
const char* const kRuleColumns = "l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, "
                                 "vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified";

// Expects the columns of kRuleColumns first in the row; further columns may follow them, as in
// loadRuleOfBook().
Rule ruleFromQuery(const Rows& q)
{
    Rule r;
    r.id = q.value(0).toLongLong();
    r.ztbh = q.value(1).toInt();
    r.ywlb = q.value(2).toInt();
    r.jzlx = q.value(3).toString();
    r.jzzq = q.value(4).toString();
    r.ts = q.value(5).toInt();
    r.rqlx = q.value(6).toString();
    r.jyrlx = q.value(7).toString();
    r.kmms = q.value(8).toString();
    r.dykm = q.value(9).toString();
    r.jfkm = q.value(10).toString();
    r.dfkm = q.value(11).toString();
    r.zy = q.value(12).toString();
    r.yezfbz = q.value(13).toString();
    r.llr = q.value(14).toString();
    r.modified = q.value(15).toString();
    return r;
}

// The RowSource twin of ruleFromQuery(): a column moved in kRuleColumns has to move in both. The
// texts are copied into the rule because the row's views end with the next step.
Rule ruleFromRow(const RowSource& row)
{
    const auto text = [&](int column) { return QString::fromUtf8(row.text(column)); };
    Rule r;
    r.id = row.integer(0);
    r.ztbh = int(row.integer(1));
    r.ywlb = int(row.integer(2));
    r.jzlx = text(3);
    r.jzzq = text(4);
    r.ts = int(row.integer(5));
    r.rqlx = text(6);
    r.jyrlx = text(7);
    r.kmms = text(8);
    r.dykm = text(9);
    r.jfkm = text(10);
    r.dfkm = text(11);
    r.zy = text(12);
    r.yezfbz = text(13);
    r.llr = text(14);
    r.modified = text(15);
    return r;
}

// Whether the subject may stand in the given box (0 corresponding, 1 debit, 2 credit). The answer
// is kept in m_found, a no as well as a yes, so later questions with the same key read nothing and
// do not notice a change of the table.
bool CallContext::offered(int ztbh, int ywlb, const QString& code, int box)
{
    const LookupKey key = offerKey(ztbh, ywlb, box, code);
    if (const auto it = m_found.constFind(key); it != m_found.constEnd())
        return *it;
    const bool found = db.scalar(QStringLiteral("SELECT 1 FROM cf_subject_offer WHERE l_ztbh = ? AND l_ywlb = ? AND "
                                                "vc_code = ? AND l_jdfx = ?"),
                                 {ztbh, ywlb, code, box})
                           .isValid();
    m_found.insert(key, found);
    return found;
}

// Cached like offered(), in the same m_found but under a key of another kind.
bool CallContext::inDictionary(const QString& dictionary, const QString& code)
{
    const LookupKey key = dictKey(dictionary, code);
    if (const auto it = m_found.constFind(key); it != m_found.constEnd())
        return *it;
    const bool found =
        db.scalar(QStringLiteral("SELECT 1 FROM cf_dictionary WHERE vc_dict = ? AND vc_code = ?"), {dictionary, code})
            .isValid();
    m_found.insert(key, found);
    return found;
}

// Returns false and leaves r untouched when there is no such rule. The account set is not checked
// here: callers holding a number from outside compare r.ztbh themselves, as sourceRule() and
// listedRules() do.
bool CallContext::loadRule(qint64 id, Rule& r, bool forUpdate)
{
    // SQLite has one writer at a time and no row locks.
    const bool lock = forUpdate && !db.isSqlite();
    Rows q = db.exec(QStringLiteral("SELECT %1 FROM cf_rule WHERE l_bh = ?%2")
                         .arg(QLatin1String(kRuleColumns), lock ? QStringLiteral(" FOR UPDATE") : QString()),
                     {id});
    if (!q.next())
        return false;
    r = ruleFromQuery(q);
    return true;
}
// Fetches the rule, its three subject names and the caller's grant with one statement. names
// follows the boxes: corresponding, debit, credit, with a null for a subject that is not there.
// False means the account set is visible but holds no such rule; r and names are then unchanged.
bool CallContext::loadRuleOfBook(const QString& codeText, qint64 id, Rule& r, QVariant (&names)[3])
{
    const int ztbh = bookCode(codeText);
    // The rule only for a caller who may see the account set: nothing of it leaves the database otherwise. The
    // subjects' names in one look at the account set's subjects on PostgreSQL (its planner scans a small chart
    // once per subquery); SQLite has no lateral join and finds each by its key.
    static const auto statement = [](bool sqlite, bool superUser) {
        // The columns need the prefix because the joined tables have columns of the same name,
        // l_ztbh among them.
        QStringList columns = QString::fromLatin1(kRuleColumns).split(QStringLiteral(", "));
        for (QString& c : columns)
            c.prepend(QStringLiteral("r."));
        const QString names =
            sqlite ? QStringLiteral("(SELECT s.vc_name FROM cf_subject s WHERE s.l_ztbh = r.l_ztbh AND s.vc_code = "
                                    "r.vc_dykm), (SELECT s.vc_name FROM cf_subject s WHERE s.l_ztbh = r.l_ztbh AND "
                                    "s.vc_code = r.vc_jfkm), (SELECT s.vc_name FROM cf_subject s WHERE s.l_ztbh = "
                                    "r.l_ztbh AND s.vc_code = r.vc_dfkm)")
                   : QStringLiteral("n.n1, n.n2, n.n3");
        // Aggregates without GROUP BY always give exactly one row, so the join neither drops nor
        // doubles the rule, and a missing subject shows as a null name.
        const QString lateral =
            sqlite ? QString()
                   : QStringLiteral(
                         " LEFT JOIN LATERAL (SELECT max(s.vc_name) FILTER (WHERE s.vc_code = r.vc_dykm) AS n1, "
                         "max(s.vc_name) FILTER (WHERE s.vc_code = r.vc_jfkm) AS n2, max(s.vc_name) FILTER (WHERE "
                         "s.vc_code = r.vc_dfkm) AS n3 FROM cf_subject s WHERE s.l_ztbh = r.l_ztbh AND s.vc_code IN "
                         "(r.vc_dykm, r.vc_jfkm, r.vc_dfkm)) n ON true");
        // A super user sees every account set: no grant to look up.
        return superUser ? QStringLiteral("SELECT %1, %2, 3 FROM cf_rule r%3 WHERE r.l_bh = ? AND r.l_ztbh = ?")
                               .arg(columns.join(QStringLiteral(", ")), names, lateral)
                         : QStringLiteral("SELECT %1, %2, COALESCE(g.l_grant, -1) FROM cf_rule r LEFT JOIN "
                                          "cf_user_book g ON g.vc_login = ? AND g.l_ztbh = r.l_ztbh%3 WHERE r.l_bh = ? "
                                          "AND r.l_ztbh = ? AND g.l_grant IS NOT NULL")
                               .arg(columns.join(QStringLiteral(", ")), names, lateral);
    };
    // Four fixed texts, indexed by SQLite first and super user second, the same order as the
    // arguments of statement().
    static const QString sql[2][2] = {{statement(false, false), statement(false, true)},
                                      {statement(true, false), statement(true, true)}};
    const QString& text = sql[db.isSqlite() ? 1 : 0][super ? 1 : 0];
    // The login comes first because its placeholder stands in the join, ahead of the two in the
    // WHERE clause. A super user's statement has no such placeholder.
    Rows q = super ? db.exec(text, {id, ztbh}) : db.exec(text, {user, id, ztbh});
    if (!q.next()) {
        // No rule to show: the account set is refused as any reader refuses it, or it holds no such rule.
        q.finish();
        visibleBook(codeText);
        return false;
    }
    r = ruleFromQuery(q);
    for (int i = 0; i < 3; ++i)
        names[i] = q.value(16 + i);
    // Column 19 follows the sixteen rule columns and the three names. For a super user it is the
    // constant 3 from the statement.
    const int grant = q.value(19).toInt();
    q.finish();
    bookFound(ztbh, true, grant);
    return true;
}

Rule CallContext::sourceRule()
{
    const int f = visibleBook(text("FundID"));
    const qint64 id = integer("ItemID");
    Rule r;
    // r.ztbh is looked at only after a successful load. A number that does not exist and one
    // belonging to another account set are refused with the same words.
    if (!loadRule(id, r) || r.ztbh != f)
        throw Refusal(QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(bookCaption(f)).arg(id));
    return r;
}

// Pairs the two lists by position and refuses the whole call at the first pair that does not fit.
// A repeated rule is checked again but returned once, at its first place: FundID 1,1,2 with ItemID
// 7,7,9 gives rules 7 and 9.
QList<Rule> CallContext::listedRules()
{
    const QList<qint64> funds = integerList("FundID");
    const QList<qint64> ids = integerList("ItemID");
    if (funds.size() != ids.size())
        throw Refusal(QStringLiteral("参数[FundID]与[ItemID]的个数不一致"));
    QList<Rule> out;
    QSet<qint64> seen;
    for (int i = 0; i < ids.size(); ++i) {
        const int z = visibleBook(QString::number(funds[i]));
        Rule r;
        if (!loadRule(ids[i], r) || r.ztbh != z)
            throw Refusal(QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(bookCaption(z)).arg(ids[i]));
        if (!seen.contains(r.id)) {
            seen.insert(r.id);
            out.append(r);
        }
    }
    return out;
}

// Null means the subject has not been looked up yet; one known to be missing has an entry with
// found false. The pointer leads into the cache and must not be kept across a call that may add a
// subject.
const Subject* CallContext::knownSubject(int ztbh, const QString& code) const
{
    const auto it = m_subjects.constFind(subjectKey(ztbh, code));
    return it != m_subjects.constEnd() ? &*it : nullptr;
}

// A subject that does not exist is returned, and cached, as an entry with found false, so callers
// test found before using the other members.
Subject CallContext::subject(int ztbh, const QString& code)
{
    const LookupKey key = subjectKey(ztbh, code);
    if (const auto it = m_subjects.constFind(key); it != m_subjects.constEnd())
        return *it;
    Subject s;
    Rows q = db.exec(
        QStringLiteral("SELECT vc_name, l_leaf, l_kind, vc_yetj FROM cf_subject WHERE l_ztbh = ? AND vc_code = ?"),
        {ztbh, code});
    if (q.next()) {
        s.found = true;
        s.name = q.value(0).toString();
        s.leaf = q.value(1).toInt();
        s.kind = q.value(2).toInt();
        s.yetj = q.value(3).toString();
    }
    m_subjects.insert(key, s);
    return s;
}

void CallContext::prefetchSubjects(int ztbh, const QStringList& codes)
{
    QStringList wanted;
    for (const QString& code : codes) {
        if (!m_subjects.contains(subjectKey(ztbh, code)) && !wanted.contains(code))
            wanted.append(code);
    }
    if (wanted.size() < 2)
        return; // subject() asks just as fast
    // A fixed number of placeholders, so that the statement stays prepared whatever the count.
    constexpr int kAtOnce = 3;
    for (qsizetype at = 0; at < wanted.size(); at += kAtOnce) {
        QVariantList values = {ztbh};
        // A short last group is filled up with its own first code. Four codes A, B, C, D are asked
        // as A, B, C and then D, D, D; the repeats change nothing in the result.
        for (int i = 0; i < kAtOnce; ++i)
            values.append(wanted.value(at + i, wanted[at]));
        Rows q =
            db.exec(QStringLiteral("SELECT vc_code, vc_name, l_leaf, l_kind, vc_yetj FROM cf_subject WHERE l_ztbh = ? "
                                   "AND vc_code IN (?, ?, ?)"),
                    values);
        QHash<QString, Subject> found;
        while (q.next()) {
            Subject s;
            s.found = true;
            s.name = q.value(1).toString();
            s.leaf = q.value(2).toInt();
            s.kind = q.value(3).toInt();
            s.yetj = q.value(4).toString();
            found.insert(q.value(0).toString(), s);
        }
        // Every code asked for gets an entry, also one the database did not return: value() gives
        // a default Subject for it, which subject() then reports without asking again.
        for (qsizetype i = at; i < std::min<qsizetype>(at + kAtOnce, wanted.size()); ++i)
            m_subjects.insert(subjectKey(ztbh, wanted[i]), found.value(wanted[i]));
    }
}

// Fills the caches that the checks of one rule read (account set, trading-day type, subjects,
// offers) with a single statement. It only saves round trips: it refuses nothing, and whatever it
// leaves out is asked one by one later.
void CallContext::prefetchRuleChecks(const QString& fund, const QString& category, const QString& jyrlx,
                                     const std::array<QString, 3>& codes)
{
    qint64 ztbh = 0, ywlb = 0;
    if (!parseStrictInt(fund, ztbh) || !parseStrictInt(category, ywlb))
        return; // refused below, with the message of the check that finds it
    const int z = int(ztbh), y = int(ywlb);
    RuleCheckArguments arguments{z, y, jyrlx, codes};
    if (m_ruleChecksKnown.contains(arguments))
        return; // an import's later rows of the same account set and subjects
    const QString dictionary = QStringLiteral("10101");
    // The statement is sent only if at least one answer is still unknown. An empty trading-day
    // type counts as known, because checkRule() does not look it up.
    bool known = m_found.contains(bookKey(z)) && (jyrlx.isEmpty() || m_found.contains(dictKey(dictionary, jyrlx)));
    for (int box = 0; known && box < 3; ++box)
        known = m_subjects.contains(subjectKey(z, codes[box])) && m_found.contains(offerKey(z, y, box, codes[box]));
    if (known) {
        m_ruleChecksKnown.insert(std::move(arguments));
        return;
    }
    // Four queries share one shape of six columns, told apart by the letter in the first. The two
    // numbers mean the grant for b, leaf and kind for s, and the box for o. A new part must keep
    // the column count and have its letter handled in take().
    static const char* const sql =
        "SELECT 'b', '', COALESCE(g.l_grant, -1), 0, '', '' FROM cf_account_set a LEFT JOIN cf_user_book g ON "
        "g.l_ztbh = a.l_ztbh AND g.vc_login = ? WHERE a.l_ztbh = ? "
        "UNION ALL SELECT 'd', vc_code, 0, 0, '', '' FROM cf_dictionary WHERE vc_dict = ? AND vc_code = ? "
        "UNION ALL SELECT 's', vc_code, l_leaf, l_kind, vc_name, vc_yetj FROM cf_subject WHERE l_ztbh = ? AND "
        "vc_code IN (?, ?, ?) "
        "UNION ALL SELECT 'o', vc_code, l_jdfx, 0, '', '' FROM cf_subject_offer WHERE l_ztbh = ? AND l_ywlb = ? AND "
        "vc_code IN (?, ?, ?)";
    // Thirteen values in the order of the placeholders; the account set and the codes appear again
    // for each part that uses them.
    const QVariantList values = {user,     z, dictionary, jyrlx,    z,        codes[0], codes[1],
                                 codes[2], z, y,          codes[0], codes[1], codes[2]};
    bool book = false, inDict = false;
    QHash<QString, Subject> subjects;
    QSet<QString> offers; // "box|code"
    const auto take = [&](char kind, const QString& code, int first, int second, QString name, QString yetj) {
        if (kind == 'b') {
            book = true;
            // The row shows that the account set exists. A caller without a grant on it still gets
            // the row, with -1 as the grant.
            m_grants.insert(z, first);
        } else if (kind == 'd') {
            inDict = true;
        } else if (kind == 's') {
            Subject s;
            s.found = true;
            s.leaf = first;
            s.kind = second;
            s.name = std::move(name);
            s.yetj = std::move(yetj);
            subjects.insert(code, s);
        } else {
            offers.insert(QString::number(first) + QLatin1Char('|') + code);
        }
    };
    if (db.isSqlite()) {
        // Through SQLite's own API: an import asks once per account set and call.
        if (!m_ruleChecks)
            m_ruleChecks = std::make_shared<RowSource>(db, sql);
        // The statement is prepared once and kept; each exec() resets it and binds the new values.
        RowSource& q = *m_ruleChecks;
        q.exec(values);
        const auto text = [&](int column) { return QString::fromUtf8(q.text(column)); };
        while (q.next()) {
            const QByteArrayView kind = q.text(0);
            take(kind.isEmpty() ? ' ' : kind.front(), text(1), int(q.integer(2)), int(q.integer(3)), text(4), text(5));
        }
    } else {
        static const QString statement = QString::fromLatin1(sql);
        Rows q = db.exec(statement, values);
        while (q.next()) {
            const QString kind = q.value(0).toString();
            take(kind.isEmpty() ? ' ' : char(kind.front().unicode()), q.value(1).toString(), q.value(2).toInt(),
                 q.value(3).toInt(), q.value(4).toString(), q.value(5).toString());
        }
    }
    // The absence of a row is an answer too: everything asked for and not returned is stored as
    // missing, so the later checks do not query for it.
    m_found.insert(bookKey(z), book);
    if (!jyrlx.isEmpty())
        m_found.insert(dictKey(dictionary, jyrlx), inDict);
    for (int box = 0; box < 3; ++box) {
        m_subjects.insert(subjectKey(z, codes[box]), subjects.value(codes[box]));
        // All nine pairs of code and box are stored, since the query matched the codes without
        // limiting the box. A code offered for box 1 is found as "1|code", while its pairs with
        // boxes 0 and 2 become false unless they were returned as well.
        for (int b = 0; b < 3; ++b)
            m_found.insert(offerKey(z, y, b, codes[box]),
                           offers.contains(QString::number(b) + QLatin1Char('|') + codes[box]));
    }
    m_ruleChecksKnown.insert(std::move(arguments));
}

// Fills r from the call's parameters and passes it to checkRule(). The parameters are collected
// first and their answers prefetched; only then do the refusals start, with the account set and
// the grant before any other field. The members of r that are no settings, such as the id, are not
// touched.
void CallContext::validateRule(Rule& r)
{
    // Each parameter found and read once (an import checks thousands of rows); a missing or bad one is refused by
    // text() or integer(), in the order they read the fields.
    enum Field { Fund, Ywlb, Jzlx, Jzzq, Ts, Rqlx, Jyrlx, Kmms, Dykm, Jfkm, Dfkm, Zy, Yezfbz, Fields };
    // Indexed by Field, so names and enum must keep the same order; lengths below is derived from
    // this list.
    static const char* const names[Fields] = {"FundID", "l_ywlb",  "vc_jzlx", "vc_jzzq", "l_ts",  "l_rqlx",  "vc_JYRLX",
                                              "l_kmms", "vc_dykm", "vc_jfkm", "vc_dfkm", "vc_zy", "l_yezfbz"};
    static const auto lengths = [] {
        std::array<size_t, Fields> out{};
        for (int f = 0; f < Fields; ++f)
            out[size_t(f)] = std::strlen(names[f]);
        return out;
    }();
    // One pass over the attributes, each name compared only with the fields of its length; the spelling asked for
    // before another case, as findAttr() finds it.
    pugi::xml_attribute found[Fields];
    bool exact[Fields] = {};
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        const size_t length = std::strlen(name);
        int f = 0;
        while (f < Fields && (lengths[size_t(f)] != length || std::strcmp(name, names[f]) != 0))
            ++f;
        if (f < Fields) {
            // Of several attributes with the exact spelling the first is kept, and it replaces one
            // found earlier in another case: with FUNDID ahead of FundID, FundID counts.
            if (!exact[f])
                found[f] = a;
            exact[f] = true;
            continue;
        }
        for (f = 0; f < Fields; ++f) {
            // Another case is accepted only while the field is still empty, so it never pushes out
            // an exact match or an earlier variant.
            if (lengths[size_t(f)] == length && !found[f] && qstricmp(name, names[f]) == 0) {
                found[f] = a;
                break;
            }
        }
    }
    bool present[Fields];
    QString values[Fields];
    for (int f = 0; f < Fields; ++f) {
        present[f] = bool(found[f]);
        if (!present[f])
            continue;
        const char* value = found[f].value();
        const size_t length = std::strlen(value);
        constexpr size_t kShort = 16;
        if (length > kShort) {
            values[f] = QString::fromUtf8(value, qsizetype(length));
            continue;
        }
        // The lookup key only borrows the attribute's bytes. The entry inserted below gets a copy
        // of its own, because the cache must not point into the parsed document.
        const QByteArray key = QByteArray::fromRawData(value, qsizetype(length));
        auto it = m_shortValues.constFind(key);
        if (it == m_shortValues.constEnd())
            it =
                m_shortValues.insert(QByteArray(value, qsizetype(length)), QString::fromUtf8(value, qsizetype(length)));
        values[f] = *it;
    }
    const auto value = [&](Field f) -> QString& {
        if (!present[f])
            text(names[f]); // refuses the missing parameter
        return values[f];
    };
    const auto number = [&](Field f) {
        qint64 v = 0;
        if (!parseStrictInt(value(f), v))
            return integer(names[f]); // refuses the bad number
        return v;
    };
    // Reads the collected values directly and not through value(), so a missing parameter is not
    // refused here but in its turn below. The codes are trimmed exactly as they are further down;
    // otherwise the cached keys would not match those checkRule() asks for.
    prefetchRuleChecks(values[Fund], values[Ywlb], values[Jyrlx].trimmed(),
                       {values[Dykm].trimmed(), values[Jfkm].trimmed(), values[Dfkm].trimmed()});
    // Each value taken over once read (no copy of a text per field).
    const auto take = [&](Field f) { return std::move(value(f)); };
    // Only referred to and not taken, as visibleBook() still needs the text.
    const QString& fund = value(Fund);
    if (fund.trimmed().isEmpty())
        throw Refusal(QStringLiteral("请选择[账套]！"));
    const int f = visibleBook(fund);
    // Comes before the remaining fields are read, so a caller lacking the grant is told that and
    // not about a bad value.
    requireGrant(f, 1);
    r.ztbh = f;
    r.ywlb = int(number(Ywlb));
    r.jzlx = take(Jzlx);
    r.jzzq = take(Jzzq);
    r.ts = int(number(Ts));
    r.rqlx = take(Rqlx);
    r.jyrlx = take(Jyrlx).trimmed();
    r.kmms = take(Kmms);
    r.dykm = take(Dykm).trimmed();
    r.jfkm = take(Jfkm).trimmed();
    r.dfkm = take(Dfkm).trimmed();
    // Kept with its outer blanks, unlike the codes; checkSummary() trims only for its test of
    // emptiness and counts the full length.
    r.zy = take(Zy);
    r.yezfbz = take(Yezfbz).trimmed();
    checkRule(r, f);
}

namespace {

// The settings checkRule() looks at besides the days and the summary.
size_t checkedSettingsHash(const Rule& r, int ztbh)
{
    // Must cover no setting that sameCheckedSettings() ignores, or equal rules would be missed.
    // The days and the summary are left out because the short way checks them again.
    return qHashMulti(0, ztbh, r.ywlb, r.jzlx, r.jzzq, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.yezfbz);
}

// The hash only narrows the search; this comparison decides. A setting newly examined by
// checkRule() has to be added here, or a rule with a bad value could be passed on the strength of
// another.
bool sameCheckedSettings(const Rule& a, const Rule& b)
{
    return a.ywlb == b.ywlb && a.jzlx == b.jzlx && a.jzzq == b.jzzq && a.rqlx == b.rqlx && a.jyrlx == b.jyrlx &&
           a.kmms == b.kmms && a.dykm == b.dykm && a.jfkm == b.jfkm && a.dfkm == b.dfkm && a.yezfbz == b.yezfbz;
}

// The checks of the days and the summary, each where checkRule() makes it.
void checkDaysAtMost20(const Rule& r)
{
    // Only the upper limit: 20 passes, 21 does not. Negative days are left to
    // checkDaysNotNegative(), which runs later, so that a rule with several errors is refused for
    // the same one on both ways through checkRule().
    if (r.ts > 20)
        throw Refusal(QStringLiteral("[结转天数]不能大于 20天，请重新录入！"));
}

void checkSummary(const Rule& r)
{
    if (r.zy.trimmed().isEmpty())
        throw Refusal(QStringLiteral("请输入[摘要]！"));
    // Counts UTF-16 units: a character outside the basic plane counts as two.
    if (r.zy.size() > 100)
        throw Refusal(QStringLiteral("[摘要]不能超过100个字符"));
}

void checkDaysNotNegative(const Rule& r)
{
    if (r.ts < 0)
        throw Refusal(QStringLiteral("结转天数不可为负数!!!"));
}

} // namespace

// Throws at the first check that fails, so the order of the checks decides which message the user
// sees. A rule that passes is remembered for the rest of the call.
void CallContext::checkRule(const Rule& r, int ztbh)
{
    // A rule alike in all but its days and summary to one that passed in this call (an import's rows) passes every
    // check of the rest again: only those of the days and the summary are left, in the order they have below.
    const size_t settings = checkedSettingsHash(r, ztbh);
    // Several passed rules may share a hash. Entries of one key lie next to each other, so the
    // walk stops at the first different key, and the account set and settings of each are compared
    // in full.
    for (auto it = m_passedChecks.constFind(settings); it != m_passedChecks.cend() && it.key() == settings; ++it) {
        if (it->first != ztbh || !sameCheckedSettings(it->second, r))
            continue;
        checkDaysAtMost20(r);
        checkSummary(r);
        checkDaysNotNegative(r);
        return;
    }
    auto oneOf = [&](const char* name, const QString& v, const QStringList& allowed) {
        if (!allowed.contains(v))
            throw Refusal(QStringLiteral("参数[%1]的值“%2”不在允许的范围内（%3）")
                              .arg(QLatin1String(name), v.left(40), allowed.join(QLatin1Char(','))));
    };
    // Made once: every row of an import passes here.
    static const QStringList kinds = {"01"}, frequencies = {"04", "03", "02", "01"}, dateTypes = {"0", "1"},
                             modes = {"1", "2", "3"},
                             conditions = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    // The carry-forward kind: the clearing-fund rules are all of kind "01".
    oneOf("vc_jzlx", r.jzlx, kinds);
    oneOf("vc_jzzq", r.jzzq, frequencies);
    oneOf("l_rqlx", r.rqlx, dateTypes);
    oneOf("l_kmms", r.kmms, modes);
    oneOf("l_yezfbz", r.yezfbz, conditions);
    // The editor offers a trading-day type for trading days only, and always selects one then.
    if (r.rqlx == QLatin1String("0") && r.jyrlx.isEmpty())
        throw Refusal(QStringLiteral("日期类型为交易日时请选择[交易日类型]"));
    if (r.rqlx == QLatin1String("1") && !r.jyrlx.isEmpty())
        throw Refusal(QStringLiteral("日期类型为自然日时[交易日类型]应为空"));
    if (!r.jyrlx.isEmpty() && !inDictionary(QStringLiteral("10101"), r.jyrlx))
        throw Refusal(QStringLiteral("[交易日类型]“%1”不存在").arg(r.jyrlx.left(40)));
    checkDaysAtMost20(r);

    // The index is the box number used throughout: 0 corresponding, 1 debit, 2 credit. The same
    // number is passed to offered() as the l_jdfx to look for.
    const QString boxes[3] = {QStringLiteral("对应科目"), QStringLiteral("借方科目"), QStringLiteral("贷方科目")};
    const auto code = [&](int box) -> const QString& { return box == 0 ? r.dykm : box == 1 ? r.jfkm : r.dfkm; };
    Subject subjects[3];
    for (int box = 0; box < 3; ++box) {
        if (code(box).trimmed().isEmpty())
            throw Refusal(QStringLiteral("请选择[%1]！").arg(boxes[box]));
        if (code(box).size() > 64)
            throw Refusal(QStringLiteral("[%1]的代码超过64个字符").arg(boxes[box]));
        // Usually answered from the cache that validateRule() had filled; a caller coming straight
        // to checkRule() causes a query here.
        subjects[box] = subject(ztbh, code(box));
        // With the code and the account set: a restore or a copy meets subjects removed or missing since.
        if (!subjects[box].found)
            throw Refusal(QStringLiteral("[%1]%2在账套[%3]中不存在").arg(boxes[box], code(box), bookCaption(ztbh)));
        if (!offered(ztbh, r.ywlb, code(box), box))
            throw Refusal(QStringLiteral("科目%1不能作为[%2]使用").arg(code(box), boxes[box]));
    }
    checkSummary(r);
    const auto notLeaf = [&](int box) {
        return Refusal(QStringLiteral("[%1]为非底级科目，请选择底级科目！").arg(boxes[box]));
    };
    for (int box = 0; box < 3; ++box) {
        // A one-character code is refused as not being bottom-level in all three modes, whatever
        // its stored leaf flag says.
        if (code(box).size() == 1)
            throw notLeaf(box);
    }
    if (r.kmms == QLatin1String("1")) {
        for (int box = 0; box < 3; ++box) {
            if (subjects[box].leaf != 1)
                throw notLeaf(box);
        }
    } else if (r.kmms == QLatin1String("2")) {
        // A credit-side corresponding subject binds the debit box, any other the credit box; the free box is then
        // a bottom-level subject when the direction is known.
        const int kind = subjects[0].kind;
        // Kind -1 binds the debit box, so jfkm must equal dykm and dfkm must be a leaf. Kind 1
        // binds the credit box, with the roles swapped. Any other kind also binds the credit box,
        // but the free box is then not tested for being a leaf.
        const int bound = kind == -1 ? 1 : 2;
        if (code(bound) != r.dykm)
            throw Refusal(
                QStringLiteral("科目模式为[非底级科目模式]时[%1]应与[对应科目]%2相同").arg(boxes[bound], r.dykm));
        // The two boxes are 1 and 2, so subtracting the bound one from 3 gives the other.
        const int free = 3 - bound;
        if ((kind == 1 || kind == -1) && subjects[free].leaf != 1)
            throw notLeaf(free);
    } else if (r.jfkm != r.dykm && r.dfkm != r.dykm) {
        // Reached in mode "3" only, as the modes were limited to three above. One matching box is
        // enough, and no leaf flag is tested in this mode.
        throw Refusal(QStringLiteral("科目模式为[非底级科目模式-按券商科目对应自动结转]时[借方科目]或[贷方科目]应与"
                                     "[对应科目]相同"));
    }
    // The editor offers only the conditions of the corresponding subject's condition set.
    if (const std::optional<QStringList> offered = cfrules::offeredConditions(subjects[0].yetj);
        offered && !offered->contains(r.yezfbz))
        throw Refusal(QStringLiteral("[余额处理条件]%1不是对应科目%2可选的条件（可选：%3）")
                          .arg(r.yezfbz, r.dykm, offered->join(QLatin1Char(','))));
    checkDaysNotNegative(r);
    // Recorded only here, after every check has passed, so a refused rule never opens the short
    // way for a later one.
    m_passedChecks.insert(settings, {ztbh, r});
}

// Lists the rule's subjects that the target account set lacks, each once. The lookups go through
// subject(), so repeated rules with the same codes cost no further queries.
QStringList CallContext::missingSubjects(const Rule& r, int target)
{
    QStringList out;
    for (const QString& code : ruleSubjects(r)) {
        if (!subject(target, code).found)
            out.append(code);
    }
    return out;
}

// Lists the subjects that are bottom-level in one account set and not in the other. Codes missing
// from the target are skipped, since missingSubjects() reports those. A code unknown in the rule's
// own account set counts as not bottom-level and takes its name from the target.
QList<LeafMismatch> CallContext::leafMismatches(const Rule& r, int target)
{
    QList<LeafMismatch> out;
    for (const QString& code : ruleSubjects(r)) {
        const Subject from = subject(r.ztbh, code);
        const Subject to = subject(target, code);
        if (to.found && (from.leaf == 1) != (to.leaf == 1))
            out.append({code, from.found ? from.name : to.name, from.leaf == 1, to.leaf == 1});
    }
    return out;
}

// Compares the same thirteen settings as sameSettings(), with target in place of the rule's own
// account set. The id, the user and the stamp do not count, so a copy made by someone else is
// still the same rule.
bool CallContext::hasSameRule(const Rule& r, int target)
{
    return db
        .scalar(QStringLiteral("SELECT 1 FROM cf_rule WHERE l_ztbh = ? AND l_ywlb = ? AND vc_jzlx = ? AND "
                               "vc_jzzq = ? AND l_ts = ? AND l_rqlx = ? AND vc_jyrlx = ? AND l_kmms = ? AND "
                               "vc_dykm = ? AND vc_jfkm = ? AND vc_dfkm = ? AND vc_zy = ? AND l_yezfbz = ?"),
                {target, r.ywlb, r.jzlx, r.jzzq, r.ts, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.zy, r.yezfbz})
        .isValid();
}

namespace {

// The texts among the settings hasSameRule compares that tell an account set's rules apart most, in the order of the
// stored rules' query below: equal settings have them equal, so a rule they miss is surely new, and reading no more
// keeps the read of a large set short.
constexpr int kSettingTexts = 4;

// Those settings within one account set, hashed from their UTF-8, so that stored rules are hashed as they are read,
// without a text made per value. Equal settings hash alike.
size_t settingsHash(qint64 ywlb, qint64 ts, const std::array<QByteArrayView, kSettingTexts>& texts)
{
    // Both numbers are hashed as qint64 whether they come from a Rule or from a stored row, so
    // that equal values give equal hashes. Each text is mixed into the hash so far, which makes
    // the order of the texts matter.
    size_t h = qHashMulti(0, ywlb, ts);
    for (const QByteArrayView t : texts)
        h = qHashMulti(h, t);
    return h;
}

} // namespace

// Must come before the first mayHoldSameRule() for that account set: the stored rules are read
// once, and summaries added afterwards would be looked up in a set that never read them. The
// summaries are UTF-8 bytes.
void CallContext::expectSummaries(int target, const QSet<QByteArray>& summaries)
{
    m_expectedSummaries.insert(target, summaries);
}

// A quick test ahead of hasSameRule(). False means that no rule read from the target has these
// settings; true only means one may, because hashes can coincide and not all settings are hashed,
// so the caller must still ask hasSameRule().
bool CallContext::mayHoldSameRule(const Rule& r, int target)
{
    // The rule's texts as UTF-8 on the stack: thousands of rows ask.
    QVarLengthArray<uchar, 512> utf8;
    std::array<QByteArrayView, kSettingTexts> views;
    const QString* const texts[kSettingTexts] = {&r.dykm, &r.jfkm, &r.dfkm, &r.zy};
    qsizetype starts[kSettingTexts + 1] = {};
    for (int t = 0; t < kSettingTexts; ++t) {
        const qsizetype n = texts[t]->size();
        const qsizetype at = utf8.size();
        // Three bytes per UTF-16 unit is the most UTF-8 can take: a surrogate pair needs four
        // bytes for its two units. The array is cut back to the bytes written right after the
        // loop.
        utf8.resize(at + 3 * n);
        uchar* p = utf8.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            p = putUtf8(p, QStringView(*texts[t]).utf16(), i, n);
        utf8.resize(p - utf8.data());
        starts[t + 1] = utf8.size();
    }
    // The views are made only when all texts are in place. An earlier resize may have moved the
    // bytes from the stack to the heap, so until here only offsets are kept.
    for (int t = 0; t < kSettingTexts; ++t)
        views[size_t(t)] = QByteArrayView(utf8.data() + starts[t], starts[t + 1] - starts[t]);

    const auto expected = m_expectedSummaries.constFind(target);
    const bool limited = expected != m_expectedSummaries.constEnd();
    const QByteArrayView summary = views[kSettingTexts - 1];
    if (limited && !expected->contains(QByteArray::fromRawData(summary.data(), summary.size())))
        return true; // not read: hasSameRule decides
    // The stored rules are read at the first question about an account set. One without rules
    // keeps its empty set and is not read again.
    auto it = m_storedSettings.find(target);
    if (it == m_storedSettings.end()) {
        it = m_storedSettings.insert(target, {});
        // Two separate sources, because the limited statement has a second parameter. Each stays
        // prepared and serves further account sets.
        std::shared_ptr<RowSource>& stored = limited ? m_storedRulesOfSummaries : m_storedRules;
        if (!stored) {
            static const QByteArray all =
                "SELECT l_ywlb, l_ts, vc_dykm, vc_jfkm, vc_dfkm, vc_zy FROM cf_rule WHERE l_ztbh = ?";
            // The summaries travel as a single JSON parameter, so the statement text is the same
            // for any number of them.
            const QByteArray sql = !limited ? all
                                   : db.isSqlite()
                                       ? all + " AND vc_zy IN (SELECT value FROM json_each(?))"
                                       : all + " AND vc_zy IN (SELECT json_array_elements_text(CAST(? AS json)))";
            stored = std::make_shared<RowSource>(db, sql.constData());
        }
        if (limited) {
            // A JSON array of the summaries: quote, backslash and control characters escaped.
            static const char hex[] = "0123456789abcdef";
            QByteArray list = "[";
            for (const QByteArray& s : *expected) {
                list += list.size() > 1 ? ",\"" : "\"";
                for (const char ch : s) {
                    // Compared as unsigned: where char is signed, the bytes of Chinese text would
                    // be negative and pass for control characters below 0x20.
                    const auto u = uchar(ch);
                    if (u == '"' || u == '\\') {
                        list += '\\';
                        list += ch;
                    } else if (u < 0x20) {
                        list += "\\u00";
                        list += hex[u >> 4];
                        list += hex[u & 0xf];
                    } else {
                        list += ch;
                    }
                }
                list += '"';
            }
            list += ']';
            stored->exec({target, QString::fromUtf8(list)});
        } else {
            stored->exec({target});
        }
        std::array<QByteArrayView, kSettingTexts> storedTexts;
        while (stored->next()) {
            // Columns 2 to 5 hold the texts in the same order as the array of the rule's own texts
            // above; with another order the hashes would never agree. The views end with the next
            // row, so they are hashed at once.
            for (int i = 0; i < kSettingTexts; ++i)
                storedTexts[size_t(i)] = stored->text(i + 2);
            it->insert(settingsHash(stored->integer(0), stored->integer(1), storedTexts));
        }
    }
    return it->contains(settingsHash(r.ywlb, r.ts, views));
}

bool CallContext::sameSettings(const Rule& a, const Rule& b)
{
    return a.ztbh == b.ztbh && a.ywlb == b.ywlb && a.ts == b.ts && a.jzlx == b.jzlx && a.jzzq == b.jzzq &&
           a.rqlx == b.rqlx && a.jyrlx == b.jyrlx && a.kmms == b.kmms && a.dykm == b.dykm && a.jfkm == b.jfkm &&
           a.dfkm == b.dfkm && a.zy == b.zy && a.yezfbz == b.yezfbz;
}

// Covers exactly what sameSettings() compares, so rules that are equal there always hash alike.
// Change the two together.
size_t CallContext::sameSettingsHash(const Rule& r)
{
    return qHashMulti(0, r.ztbh, r.ywlb, r.ts, r.jzlx, r.jzzq, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.zy,
                      r.yezfbz);
}

// Works on its own copy, whose id, user and stamp are set here whatever the caller passed. Pass
// stored to get the rule back as written; the result is its new id.
qint64 CallContext::insertRule(Rule r, Rule* stored)
{
    r.llr = user;
    r.modified = modificationStamp();
    // Fifteen values for the columns after the id, in the order of kRuleColumns. The id is either
    // put in front of them or produced by the statement.
    const QVariantList values = {r.ztbh, r.ywlb, r.jzlx, r.jzzq, r.ts,     r.rqlx, r.jyrlx,   r.kmms,
                                 r.dykm, r.jfkm, r.dfkm, r.zy,   r.yezfbz, r.llr,  r.modified};
    // arg() fills the lowest marker first, so %2 is still open here for the id: a placeholder on
    // one way, an SQL expression on the other.
    const QString sql =
        QStringLiteral("INSERT INTO cf_rule (%1) VALUES (%2, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(kRuleColumns));
    const QString idSql = db.nextIdSql(QStringLiteral("rule"));
    if (idSql.isEmpty()) {
        // Without such an expression the id is fetched beforehand and bound as the first value.
        r.id = db.nextId(QStringLiteral("rule"));
        db.exec(sql.arg(QStringLiteral("?")), QVariantList{r.id} + values);
    } else {
        // The id comes from the statement itself: one round trip.
        Rows q = db.exec(sql.arg(idSql) + QStringLiteral(" RETURNING l_bh"), values);
        if (!q.next())
            throw Refusal(QStringLiteral("数据库错误：新增的清算款结转记录没有编号"));
        r.id = q.value(0).toLongLong();
    }
    if (stored)
        *stored = r;
    return r.id;
}

// Writes all the rules with one insertRows() call and changes them in place: each gets its new id,
// the user and the common stamp. No checks are made here, so the rules must have passed them
// already.
void CallContext::insertRules(QList<Rule>& rules)
{
    if (rules.isEmpty())
        return;
    // One stamp for the rules one transaction writes.
    const QString stamp = modificationStamp();
    const QList<qint64> ids = db.newIds(QStringLiteral("rule"), rules.size());
    static const QStringList columns = QString::fromLatin1(kRuleColumns).split(QStringLiteral(", "));
    InsertRows rows(int(columns.size()));
    rows.reserve(rules.size(), rules.size() * 128);
    for (qsizetype i = 0; i < rules.size(); ++i) {
        Rule& r = rules[i];
        r.id = ids[i];
        r.llr = user;
        r.modified = stamp;
        // The cells carry no names. They must be added in the order of kRuleColumns, sixteen per
        // rule, integers and texts each with their own call.
        rows.addInteger(r.id);
        rows.addInteger(r.ztbh);
        rows.addInteger(r.ywlb);
        for (const QString* text : {&r.jzlx, &r.jzzq})
            rows.addText(*text);
        rows.addInteger(r.ts);
        for (const QString* text :
             {&r.rqlx, &r.jyrlx, &r.kmms, &r.dykm, &r.jfkm, &r.dfkm, &r.zy, &r.yezfbz, &r.llr, &r.modified})
            rows.addText(*text);
    }
    db.insertRows(QStringLiteral("cf_rule"), columns, rows);
}

// The distinct, non-empty codes in the order corresponding, debit, credit. With 1002, 1002 and
// 2203 the list is 1002, 2203, so callers report each subject once.
QStringList CallContext::ruleSubjects(const Rule& r)
{
    QStringList out;
    for (const QString& c : {r.dykm, r.jfkm, r.dfkm}) {
        if (!c.isEmpty() && !out.contains(c))
            out.append(c);
    }
    return out;
}

} // namespace cfserver
