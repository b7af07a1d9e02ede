/*
 * Turns small constant tables into rows of users, account sets, subjects, rules, calendars and
 * balances. addDemoDataTo writes eight fixed account sets, generateRulesIn writes numbered ones
 * that share four rule patterns, and InitDatabase opens a server and asks it for either or both.
 * Bulk rows go through a Batch, and one whose rows refer to another batch writes that one first.
 * The check for foreign users runs before users are added, and account sets are written before
 * their subjects and rules. A Refusal rolls the transaction back and comes out as false with a
 * text.
 */
#include "Accounts.h"
#include "Balances.h"
#include "Calendar.h"
#include "Database.h"
#include <cfserver/ServerApi.h>

#include <QDateTime>

namespace cfserver {

namespace {

// One subject of a chart, as UTF-8 literals. An empty parent marks a top subject, leaf 1 a
// bottom-level one; kind 1 or -1 later decides which side a demo balance normally falls on.
struct ChartRow {
    const char* code;
    const char* name;
    const char* parent;
    int leaf;
    int kind;
    const char* yetj;
    const char* boxes; // business-category 3101 offers: "0" corresponding, "1" debit, "2" credit
};

// A securities-fund chart: bottom-level and higher subjects on both sides, every condition set.
const ChartRow kChart[] = {
    {"1002", "银行存款", "", 0, 1, "0", "12"},
    {"100201", "活期存款", "1002", 1, 1, "0", "12"},
    {"100202", "定期存款", "1002", 1, 1, "0", "12"},
    {"1021", "结算备付金", "", 0, 1, "5", "012"},
    {"102101", "上交所结算备付金", "1021", 1, 1, "1", "012"},
    {"102102", "深交所结算备付金", "1021", 1, 1, "3", "012"},
    {"102103", "北交所结算备付金", "1021", 1, 1, "0", "012"},
    {"1031", "存出保证金", "", 0, 1, "6", "012"},
    {"103101", "上交所交易保证金", "1031", 1, 1, "4", "012"},
    {"103102", "深交所交易保证金", "1031", 1, 1, "2", "012"},
    {"1203", "应收利息", "", 1, 1, "6", "12"},
    {"2203", "应付赎回款", "", 1, -1, "4", "012"},
    {"2206", "应付管理人报酬", "", 1, -1, "0", "12"},
    {"3003", "证券清算款", "", 0, -1, "99", "012"},
    {"300301", "上交所清算款", "3003", 1, 1, "1", "012"},
    {"300302", "深交所清算款", "3003", 1, -1, "4", "012"},
    {"300303", "银行间清算款", "3003", 0, -1, "2", "012"},
    {"30030301", "银行间债券清算款", "300303", 1, -1, "2", "012"},
    {"30030302", "银行间回购清算款", "300303", 1, 1, "6", "012"},
    {"300304", "港股通清算款", "3003", 1, 1, "3", "012"},
    {"6011", "利息收入", "", 1, -1, "99", "2"},
};

// A small chart for generated account sets.
const ChartRow kSmallChart[] = {
    {"1002", "银行存款", "", 0, 1, "0", "12"},
    {"100201", "活期存款", "1002", 1, 1, "0", "12"},
    {"1021", "结算备付金", "", 0, 1, "5", "012"},
    {"102101", "上交所结算备付金", "1021", 1, 1, "1", "012"},
    {"3003", "证券清算款", "", 0, -1, "99", "012"},
    {"300301", "上交所清算款", "3003", 1, 1, "1", "012"},
    {"300302", "深交所清算款", "3003", 1, -1, "4", "012"},
};

// An account set to insert; code becomes l_ztbh, the key that its subjects, rules, grants and
// balances carry.
struct DemoBook {
    int code;
    const char* name;
    const char* fullName;
    const char* type;
};

// addDemoDataTo relies on these codes: set 1 marks the data as present, set 8 gets its own chart
// changes and single rule, and the grants loop over 1 to 8. They also stay below 1001, where
// generated sets begin.
const DemoBook kBooks[] = {
    {1, "远航成长混合", "远航成长混合型证券投资基金", "管理账套"},
    {2, "稳盈债券A", "稳盈纯债债券型证券投资基金", "管理账套"},
    {3, "华岳价值精选", "华岳价值精选股票型证券投资基金", "管理账套"},
    {4, "星河货币", "星河货币市场基金", "管理账套"},
    {5, "松柏量化对冲", "松柏量化对冲灵活配置混合型基金", "管理账套"},
    {6, "远航成长侧袋", "远航成长混合型证券投资基金侧袋账户", "侧袋账套"},
    {7, "稳盈债券侧袋", "稳盈纯债债券型证券投资基金侧袋账户", "侧袋账套"},
    {8, "沧海港股通精选", "沧海港股通精选股票型证券投资基金", "管理账套"},
};

// Rows of one table gathered and written together (no round trip per row).
struct Batch {
    QString table;
    QStringList columns;
    // Each row holds one value per entry of columns, in the same order.
    QList<QVariantList> rows;
    Batch* after = nullptr; // rows this table's keys refer to, written first
    void add(Database& db, QVariantList row)
    {
        // The row is stored before the size is tested, so a batch holds at most 19999 rows between
        // calls and the rest waits for the caller's final flush.
        rows.append(std::move(row));
        if (rows.size() >= 20000)
            flush(db);
    }
    void flush(Database& db)
    {
        // The referenced rows go first even when their own batch is far from full. With
        // kSmallChart a set gives 7 subjects and 19 offers, so offers reach 20000 first, in the
        // 1053rd set, and the 7369 subjects gathered by then are written before them.
        if (after)
            after->flush(db);
        db.insertRows(table, columns, rows);
        // Cleared only after insertRows returned, so the next flush does not insert the same rows
        // again.
        rows.clear();
    }
};

Batch subjectBatch()
{
    // The column order must match the value list in insertChart; after stays null, as subjects are
    // the batch others wait for.
    return {QStringLiteral("cf_subject"),
            {QStringLiteral("l_ztbh"), QStringLiteral("vc_code"), QStringLiteral("vc_name"),
             QStringLiteral("vc_parent"), QStringLiteral("l_leaf"), QStringLiteral("l_kind"),
             QStringLiteral("vc_yetj")},
            {}};
}

Batch offerBatch()
{
    return {QStringLiteral("cf_subject_offer"),
            {QStringLiteral("l_ztbh"), QStringLiteral("l_ywlb"), QStringLiteral("vc_code"), QStringLiteral("l_jdfx")},
            {}};
}

// N is deduced from the table, so a chart can grow without a count to maintain. The account set's
// own row must already be written, because either batch may flush in the middle of the loop.
template <size_t N> void insertChart(Database& db, int ztbh, const ChartRow (&chart)[N], Batch& subjects, Batch& offers)
{
    for (const ChartRow& c : chart) {
        // The subject is added before its offers: if an offer then fills its batch, the subject is
        // already in the batch that gets written first.
        subjects.add(db, {ztbh, QString::fromUtf8(c.code), QString::fromUtf8(c.name), QString::fromUtf8(c.parent),
                          c.leaf, c.kind, QString::fromUtf8(c.yetj)});
        // One offer row per character, the digit being l_jdfx: "12" gives two rows with 1 and 2,
        // "012" three rows with 0, 1 and 2.
        for (const char* b = c.boxes; *b; ++b)
            offers.add(db, {ztbh, 3101, QString::fromUtf8(c.code), int(*b - '0')});
    }
}

// A rule's values without id, account set and user. dykm, jfkm and dfkm are subject codes and
// should exist in the chart of the sets that receive the rule; rqlx, kmms and yezfbz are bound as
// texts although their columns start with l_.
struct DemoRule {
    const char* jzzq;
    int ts;
    const char* rqlx;
    const char* jyrlx;
    const char* kmms;
    const char* dykm;
    const char* jfkm;
    const char* dfkm;
    const char* zy;
    const char* yezfbz;
};

// Order matters: sets 1 to 7 take consecutive entries from a rotating start, and set 8 takes entry
// 1 because its chart still has 300302 and 102102.
const DemoRule kRules[] = {
    {"04", 0, "0", "01", "1", "300301", "102101", "300301", "上交所清算款结转至备付金", "1"},
    {"04", 1, "0", "01", "1", "300302", "300302", "102102", "深交所清算款结转", "5"},
    {"03", 0, "1", "", "2", "3003", "3003", "100201", "证券清算款按月结转", "0"},
    {"02", 3, "0", "02", "3", "300303", "300303", "102101", "银行间清算款按季结转", "3"},
    {"01", 20, "1", "", "1", "2203", "2203", "100201", "应付赎回款年度结转", "6"},
    {"04", 2, "0", "03", "2", "1031", "100202", "1031", "存出保证金划回 & 结转", "9"},
};

Batch ruleBatch()
{
    // Sixteen columns, matched by position with the sixteen values insertRule adds.
    return {QStringLiteral("cf_rule"),
            {QStringLiteral("l_bh"), QStringLiteral("l_ztbh"), QStringLiteral("l_ywlb"), QStringLiteral("vc_jzlx"),
             QStringLiteral("vc_jzzq"), QStringLiteral("l_ts"), QStringLiteral("l_rqlx"), QStringLiteral("vc_jyrlx"),
             QStringLiteral("l_kmms"), QStringLiteral("vc_dykm"), QStringLiteral("vc_jfkm"), QStringLiteral("vc_dfkm"),
             QStringLiteral("vc_zy"), QStringLiteral("l_yezfbz"), QStringLiteral("vc_llr"),
             QStringLiteral("d_modified")},
            {}};
}

void insertRule(Database& db, Batch& rules, qint64 id, int ztbh, const DemoRule& r, const QString& user,
                const QString& when)
{
    // Business category 3101 is the one insertChart writes the offers for, so the rule's subjects
    // are offered in its own category.
    rules.add(db, {id, ztbh, 3101, QStringLiteral("01"), QString::fromUtf8(r.jzzq), r.ts, QString::fromUtf8(r.rqlx),
                   QString::fromUtf8(r.jyrlx), QString::fromUtf8(r.kmms), QString::fromUtf8(r.dykm),
                   QString::fromUtf8(r.jfkm), QString::fromUtf8(r.dfkm), QString::fromUtf8(r.zy),
                   QString::fromUtf8(r.yezfbz), user, when});
}

// Demo users carry published passwords: they go only into a database that has no other users, nor rules of its own
// (a demo database again is fine).
void refuseForeignDatabase(Database& db, bool rulesToo)
{
    // scalar gives an invalid variant when no row matches, so isValid means that a row exists. Any
    // non-demo user refuses the call; existing rules refuse it only with rulesToo and while no
    // demo user is there. This must run before ensureUsers, whose inserts would satisfy the demo
    // user test.
    if (db.scalar(QStringLiteral("SELECT 1 FROM cf_user WHERE l_demo = 0")).isValid() ||
        (rulesToo && !db.scalar(QStringLiteral("SELECT 1 FROM cf_user WHERE l_demo = 1")).isValid() &&
         db.scalar(QStringLiteral("SELECT 1 FROM cf_rule")).isValid()))
        throw Refusal(
            QStringLiteral("数据库中已有演示数据以外的用户或规则：演示用户的密码是公开的，不能加入这个数据库"));
}

void ensureUsers(Database& db)
{
    struct U {
        const char* login;
        const char* name;
        int super;
    };
    for (const U& u : {U{"admin", "系统管理员", 1}, U{"clerk", "核算员张敏", 0}, U{"viewer", "查询员李静", 0}}) {
        const QString login = QString::fromUtf8(u.login);
        // An existing login keeps its name and rights. A new row is inserted without a password,
        // which the update below then fills in.
        if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_user WHERE vc_login = ?"), {login}).isValid())
            db.exec(QStringLiteral("INSERT INTO cf_user (vc_login, vc_name, l_super, l_demo) VALUES (?, ?, ?, 1)"),
                    {login, QString::fromUtf8(u.name), u.super});
        QString password;
        for (const auto& [user, published] : accounts::demoPasswords()) {
            if (user == login)
                password = published;
        }
        // A password set since is kept.
        db.exec(QStringLiteral("UPDATE cf_user SET vc_password = ? WHERE vc_login = ? AND vc_password IS NULL"),
                {accounts::hashPassword(password, accounts::HashCost::Minimal), login});
    }
}

// Monday to Friday of this year and the next for every trading-day type that has no calendar yet;
// no holidays are invented, and the listing shows these years as demo data.
void addDemoCalendars(Database& db)
{
    // A type with even one calendar year is left out whole, so imported calendars are not mixed
    // with demo years.
    Rows q = db.exec(QStringLiteral("SELECT d.vc_code FROM cf_dictionary d WHERE d.vc_dict = '10101' AND NOT "
                                    "EXISTS (SELECT 1 FROM cf_calendar_year y WHERE y.vc_jyrlx = d.vc_code) "
                                    "ORDER BY d.l_order"));
    // The types are collected before the first write, so the NOT EXISTS test cannot be influenced
    // by the years written below.
    QStringList types;
    while (q.next())
        types.append(q.value(0).toString());
    const int year = QDate::currentDate().year();
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    for (const QString& type : types) {
        for (int y : {year, year + 1}) {
            CalendarYear cy;
            cy.type = type;
            cy.year = y;
            cy.demo = true;
            cy.kind = QStringLiteral("trading");
            cy.source = QStringLiteral("演示数据");
            cy.user = QStringLiteral("admin");
            cy.imported = now;
            writeCalendarYear(db, cy, weekdaysOf(y));
        }
    }
}

// Balances for the demo account sets around today (ten days back, four ahead, so that the next run
// of a daily rule has one too) and on the ends of the recent months, quarters and the last year, so a
// fresh database previews something. Only sets without any balance get them.
void addDemoBalances(Database& db)
{
    const QDate today = QDate::currentDate();
    QList<QDate> dates;
    for (int i = -10; i <= 4; ++i)
        dates << today.addDays(i);
    // end is the last day of the month m months back. Run in mid-March, m = 1 to 3 give the ends
    // of February, January and December, and m = 6, 9 and 12 add September, June and the previous
    // March. The contains test drops an end already among the fifteen days around today: on 5
    // March the end of February is.
    for (int m = 1; m <= 12; ++m) {
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(-m + 1);
        const QDate end = first.addDays(-1);
        if ((m <= 3 || end.month() % 3 == 0) && !dates.contains(end))
            dates << end;
    }
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    for (const DemoBook& b : kBooks) {
        // One balance date of whatever origin is enough to leave the set alone, so repeated runs
        // do not overwrite balances.
        if (db.scalar(QStringLiteral("SELECT 1 FROM cf_balance_date WHERE l_ztbh = ?"), {b.code}).isValid())
            continue;
        // Only bottom-level subjects get balances, so the chart must be in its final state before
        // this runs.
        Rows q = db.exec(
            QStringLiteral("SELECT vc_code, l_kind FROM cf_subject WHERE l_ztbh = ? AND l_leaf = 1 ORDER BY vc_code"),
            {b.code});
        QList<std::pair<QString, int>> leaves;
        while (q.next())
            leaves.append({q.value(0).toString(), q.value(1).toInt()});
        for (const QDate& d : dates) {
            QList<BalanceRow> rows;
            for (const auto& [code, kind] : leaves) {
                // The same balance for the same set, subject and day on every machine.
                const quint32 h = qHash(QStringLiteral("%1|%2|%3").arg(b.code).arg(code, d.toString(Qt::ISODate)), 7u);
                if (h % 10 == 0)
                    continue; // no row: a zero balance
                // Amounts range from 100,000 to 10,089,999 cents. Dividing by 10 first leaves out
                // the digit already used for skipping. For h = 123 the row is kept, cents is
                // 100012, and 123 / 7 % 4 = 1 puts it on the subject's own side.
                const qint64 cents = 100'000 + qint64(h / 10 % 9'990'000);
                // About three balances in four lie on the side given by kind: debit for 1, credit
                // for -1. With h = 28 the quotient 4 leaves remainder 0, and a subject of kind 1
                // gets a credit balance instead.
                const bool onItsSide = h / 7 % 4 != 0;
                preview::Balance bal;
                ((kind >= 0) == onItsSide ? bal.debit : bal.credit) = cents;
                rows.append({code, bal});
            }
            BalanceDate bd;
            bd.ztbh = b.code;
            bd.date = d.toString(Qt::ISODate);
            bd.demo = true;
            bd.source = QStringLiteral("演示数据");
            bd.user = QStringLiteral("admin");
            bd.imported = now;
            writeBalances(db, bd, rows);
        }
    }
}

} // namespace

bool addDemoDataTo(Database& db, QString* error)
{
    try {
        // Thrown before begin, so a read-only database is refused before any statement of this
        // load.
        db.checkWritable();
        db.begin();
        refuseForeignDatabase(db, true);
        ensureUsers(db);
        addDemoCalendars(db);
        // The data set is committed as a whole, so set 1 stands for all of it. A repeated run only
        // completes users, calendars and balances; sets, charts, rules and grants are not inserted
        // twice.
        if (db.scalar(QStringLiteral("SELECT 1 FROM cf_account_set WHERE l_ztbh = 1")).isValid()) {
            addDemoBalances(db);
            db.commit(); // already there
            return true;
        }
        const QString when = QStringLiteral("2026-01-05T09:30:00");
        Batch subjects = subjectBatch(), offers = offerBatch();
        // offers keeps a plain pointer to subjects, which is declared first and therefore outlives
        // it.
        offers.after = &subjects;
        for (const DemoBook& b : kBooks) {
            db.exec(QStringLiteral("INSERT INTO cf_account_set (l_ztbh, vc_name, vc_fullname, vc_booktype) "
                                   "VALUES (?, ?, ?, ?)"),
                    {b.code, QString::fromUtf8(b.name), QString::fromUtf8(b.fullName), QString::fromUtf8(b.type)});
            insertChart(db, b.code, kChart, subjects, offers);
        }
        // The 168 subjects and 448 offers never fill a batch, so nothing is in the tables until
        // here. The statements for set 8 below work on stored rows and would miss those still
        // gathered.
        subjects.flush(db);
        offers.flush(db);
        // Account set 8 lacks a few subjects and has others at another level, for the copy checks.
        db.exec(QStringLiteral("DELETE FROM cf_subject WHERE l_ztbh = 8 AND vc_code IN ('2203', '1031', '103101', "
                               "'103102')"));
        // 300301 is bottom-level in the other sets; here it becomes a higher subject with 30030101
        // below it, while 3003 is changed the opposite way.
        db.exec(QStringLiteral("UPDATE cf_subject SET l_leaf = 0 WHERE l_ztbh = 8 AND vc_code = '300301'"));
        db.exec(QStringLiteral("INSERT INTO cf_subject (l_ztbh, vc_code, vc_name, vc_parent, l_leaf, l_kind, vc_yetj) "
                               "VALUES (8, '30030101', '上交所股票清算款', '300301', 1, 1, '1')"));
        db.exec(QStringLiteral("UPDATE cf_subject SET l_leaf = 1 WHERE l_ztbh = 8 AND vc_code = '3003'"));

        // Rules: each account set gets a rotating subset so that every frequency, date type and mode appears.
        const int ruleCount = int(sizeof(kRules) / sizeof(kRules[0]));
        // Six rules for sets 1 and 2, three for sets 3 to 7, one for set 8: 28 in all. Both the
        // reservation and the insert loop use this function, so the ids taken cannot exceed those
        // reserved.
        const auto rulesOf = [&](const DemoBook& b) { return b.code == 8 ? 1 : (b.code <= 2 ? ruleCount : 3); };
        qint64 total = 0;
        for (const DemoBook& b : kBooks)
            total += rulesOf(b);
        // One below the first reserved id, since the loop increments before use.
        qint64 id = db.reserveIds(QStringLiteral("rule"), total) - 1;
        Batch rules = ruleBatch();
        for (const DemoBook& b : kBooks) {
            // Account set 8 has another chart: one rule whose subjects it has.
            const int n = rulesOf(b);
            for (int i = 0; i < n; ++i) {
                // The start moves with the set code: set 3 takes entries 2, 3, 4, set 5 takes 4,
                // 5, 0 and set 7 takes 0, 1, 2.
                const DemoRule& r = b.code == 8 ? kRules[1] : kRules[(i + b.code - 1) % ruleCount];
                insertRule(db, rules, ++id, b.code, r, i % 2 ? QStringLiteral("clerk") : QStringLiteral("admin"), when);
            }
        }
        rules.flush(db);

        for (int z : {1, 2, 5})
            db.exec(QStringLiteral("INSERT INTO cf_account_param (l_ztbh, vc_param, vc_value) VALUES (?, ?, ?)"),
                    {z, QStringLiteral("FYJS_GLRFXZBJBL"), z == 5 ? QStringLiteral("12.5") : QStringLiteral("15")});

        // clerk: change on 1-4, change and delete on 5-6, view only on 7, account set 8 not visible.
        for (int z = 1; z <= 7; ++z)
            db.exec(QStringLiteral("INSERT INTO cf_user_book (vc_login, l_ztbh, l_grant) VALUES (?, ?, ?)"),
                    {QStringLiteral("clerk"), z, z <= 4 ? 1 : (z <= 6 ? 3 : 0)});
        // Grant 0 still lets viewer see a set, set 8 included; it is the missing row that hides
        // set 8 from clerk.
        for (int z = 1; z <= 8; ++z)
            db.exec(QStringLiteral("INSERT INTO cf_user_book (vc_login, l_ztbh, l_grant) VALUES (?, ?, ?)"),
                    {QStringLiteral("viewer"), z, 0});
        db.exec(QStringLiteral("INSERT INTO cf_user_form (vc_login, vc_formclass, l_grant) VALUES (?, ?, ?)"),
                {QStringLiteral("clerk"), QStringLiteral("TCarryForward_Container"), 3});
        db.exec(QStringLiteral("INSERT INTO cf_user_form (vc_login, vc_formclass, l_grant) VALUES (?, ?, ?)"),
                {QStringLiteral("viewer"), QStringLiteral("TCarryForward_Container"), 0});
        // Comes after the changes to set 8, because it reads the bottom-level subjects back from
        // cf_subject.
        addDemoBalances(db);
        db.commit();
        return true;
    } catch (const Refusal& r) {
        // Unavailable and DbConflict are Refusals too, so a lost connection or a conflict also
        // ends here as false and is not tried again.
        db.rollback();
        if (error)
            *error = QStringLiteral("写入演示数据失败：%1").arg(r.text());
        return false;
    }
}

bool generateRulesIn(Database& db, int rules, int accountSets, QString* error)
{
    // Nothing to generate counts as success, and no demo users are added either.
    if (rules <= 0)
        return true;
    accountSets = qMax(1, accountSets);
    try {
        db.checkWritable();
        db.begin();
        // Existing rules are accepted here, as long as there are no users other than demo ones.
        refuseForeignDatabase(db, false);
        ensureUsers(db);
        // MAX over an empty table is Null, which toInt turns into 0. Numbering starts at 1001 or
        // after the highest set: a maximum of 8 gives 1001, a maximum of 1500 gives 1501, so
        // another run adds new sets beside the earlier ones.
        const int first = db.scalar(QStringLiteral("SELECT MAX(l_ztbh) FROM cf_account_set")).toInt() + 1;
        const int base = qMax(first, 1001);
        Batch books{QStringLiteral("cf_account_set"),
                    {QStringLiteral("l_ztbh"), QStringLiteral("vc_name"), QStringLiteral("vc_fullname"),
                     QStringLiteral("vc_booktype")},
                    {}};
        Batch subjects = subjectBatch(), offers = offerBatch();
        offers.after = &subjects;
        for (int i = 0; i < accountSets; ++i) {
            const int z = base + i;
            books.add(db, {z, QStringLiteral("生成基金%1").arg(z), QStringLiteral("生成证券投资基金%1").arg(z),
                           i % 5 == 4 ? QStringLiteral("侧袋账套") : QStringLiteral("管理账套")});
        }
        // Written before any chart, because the subject and offer batches may flush themselves
        // while the next loop runs.
        books.flush(db);
        for (int i = 0; i < accountSets; ++i)
            insertChart(db, base + i, kSmallChart, subjects, offers);
        subjects.flush(db);
        offers.flush(db);
        // These patterns use only subjects of kSmallChart, the chart each generated set gets.
        static const DemoRule kGenerated[] = {
            {"04", 0, "0", "01", "1", "300301", "102101", "300301", "上交所清算款结转", "1"},
            {"03", 2, "1", "", "2", "3003", "3003", "100201", "证券清算款结转", "0"},
            {"02", 5, "0", "02", "1", "300302", "300302", "102101", "深交所清算款结转", "5"},
            {"01", 20, "1", "", "3", "1021", "100201", "1021", "备付金年度结转", "0"},
        };
        qint64 id = db.reserveIds(QStringLiteral("rule"), rules) - 1;
        const QString when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        Batch generated = ruleBatch();
        // Rules are dealt round the sets and patterns together. With 100 rules and 5 sets each set
        // gets 20, and the first takes i = 0, 5, 10, 15 and so patterns 0, 1, 2, 3. When the
        // number of sets is a multiple of 4, a set keeps one pattern throughout.
        for (int i = 0; i < rules; ++i)
            insertRule(db, generated, ++id, base + (i % accountSets), kGenerated[i % 4], QStringLiteral("admin"), when);
        generated.flush(db);
        db.commit();
        return true;
    } catch (const Refusal& r) {
        db.rollback();
        if (error)
            *error = QStringLiteral("生成数据失败：%1").arg(r.text());
        return false;
    }
}

// Stops at the first step that fails, with error as that step left it; steps that succeeded
// earlier are not undone here.
bool InitDatabase(const QString& url, bool demo, int generatedRules, QString* error)
{
    BusinessServer server;
    if (!server.open(url, error))
        return false;
    if (demo && !server.addDemoData(error))
        return false;
    if (generatedRules > 0) {
        // About twenty rules per set, within 1 to 5000 sets: 10 rules give 1 set, 1000 give 50,
        // and 200000 give 5000 sets with 40 rules each.
        const int sets = qBound(1, generatedRules / 20, 5000);
        if (!server.generateRules(generatedRules, sets, error))
            return false;
    }
    return true;
}

} // namespace cfserver
