// What rules would post on a run date: per rule the schedule decides whether the date is a run and
// which balance it carries, the subject mode which subjects, the balance condition how much; rules that
// post nothing say why. Nothing is written.
#include "Balances.h"
#include "Calendar.h"
#include "CallContext.h"
#include "Handlers.h"
#include "Preview.h"
#include "RowSource.h"
#include <cfrules/RuleCodes.h>

#include <QHash>
#include <map>
#include <optional>
#include <tuple>

namespace cfserver {

namespace {

using schedule::Day;
using schedule::Gap;

QString isoDay(Day d)
{
    return schedule::dateOf(d).toString(Qt::ISODate);
}

// The rules of the call: the listed ones (FundID and ItemID), or every rule of the account set FundID.
QList<Rule> previewRules(CallContext& c)
{
    // The mere presence of ItemID selects the listed form, in which listedRules() checks each pair
    // and drops repeats. Without it, an account set that has no rules gives an empty list, not a
    // refusal.
    if (c.hasAttr("ItemID"))
        return c.listedRules();
    const int z = c.visibleBook(c.text("FundID"));
    QList<Rule> out;
    // ruleFromRow() reads by position, so the select list has to be kRuleColumns as it stands. The
    // order by l_bh also decides which rule is first, and runDay() takes its default date from
    // that one.
    const QByteArray sql = QByteArray("SELECT ") + kRuleColumns + " FROM cf_rule WHERE l_ztbh = ? ORDER BY l_bh";
    RowSource rows(c.db, sql.constData());
    rows.exec({z});
    while (rows.next())
        out.append(ruleFromRow(rows));
    return out;
}

// What an account set brings to a preview, read once per call.
struct Book {
    preview::Chart chart;
    QString ratioText;
    std::optional<preview::Ratio> ratio; // empty: the kept ratio is no number from 0 to 100
    QHash<QString, QByteArray> subjects; // "code name" by code
    // The reference points into the hash, which the next insertion may rehash. Use it before
    // asking for another caption, as previewOf() does by writing the bytes out at once.
    const QByteArray& subjectCaption(const QString& code)
    {
        auto it = subjects.find(code);
        if (it == subjects.end())
            it = subjects.insert(code, chart.caption(code).toUtf8());
        return *it;
    }
    QHash<QString, QByteArray> conditions; // captions by condition code
    // The caption is made with this account set's ratio text, so it is cached per book and cannot
    // be shared between account sets.
    const QByteArray& conditionCaption(const QString& code)
    {
        auto it = conditions.find(code);
        if (it == conditions.end())
            it = conditions.insert(code, cfrules::conditionCaption(code, ratioText).toUtf8());
        return *it;
    }
    // Hides the schedule's Day inside Book, which is why the map below spells out schedule::Day
    // for its key. With present false, balances stays empty because nothing was loaded.
    struct Day {
        bool present = false;
        QHash<QString, preview::Balance> balances;
    };
    std::map<schedule::Day, Day> days;
};

// Answers for one fixed day, keeping what it reads: runs per plan, books per account set, balances
// per book and day. The calendars are opened for the year of that day, so another day needs
// another Preview; runDay() therefore uses one of its own for today.
class Preview {
public:
    explicit Preview(CallContext& c, Day day) : m_c(c), m_day(day), m_calendars(c.db, schedule::dateOf(day).year()) {}

    // The run of the rule's plan on the day, computed once per plan.
    struct RunAnswer {
        QString reason; // empty: the day is a run
        // Filled even when the day is not a run: its date is then the next run, which both the
        // reason text and runDay() use.
        schedule::Run run;
        Day balanceDay = 0;
        QString balance;                                        // the balance date as text; empty when not known
        QByteArray startUtf8, endUtf8, balanceUtf8, reasonUtf8; // written on every row of the plan's rules
    };
    const RunAnswer& runOf(const Rule& r)
    {
        // The trading-day type counts only for date type "0". For other types an empty text takes
        // its place, so rules differing only there share one answer, and the first of them
        // supplies the texts.
        const auto key = std::make_tuple(r.jzzq, r.ts, r.rqlx, r.rqlx == QLatin1String("0") ? r.jyrlx : QString());
        auto it = m_runs.find(key);
        if (it != m_runs.end())
            return it->second;
        RunAnswer a;
        const RulePlan p = planOf(r);
        // A frequency that gives no plan becomes the reason on the rule's own row, so the other
        // rules of the call are still previewed.
        if (!p.ok) {
            a.reason = QStringLiteral("结转频度[%1]不正确，无法计算").arg(r.jzzq);
        } else {
            // A plan on natural days passes a null calendar on, and no calendar is looked up for
            // it.
            const Calendars::Entry* e = p.plan.tradingDays ? &m_calendars.of(r.jyrlx) : nullptr;
            const schedule::Calendar* cal = e ? e->calendar() : nullptr;
            a.run = schedule::runOn(p.plan, cal, m_day);
            // The gap is tested before the date is compared. Only the last branch sets balanceDay,
            // so an empty reason means that the balance day was worked out.
            if (a.run.gap != Gap::None)
                a.reason =
                    gapReason(a.run.gap, r.jyrlx, e ? e->caption : QString(), e ? e->cal : schedule::Calendar()) +
                    QStringLiteral("，无法确定 %1 是否结转").arg(isoDay(m_day));
            else if (a.run.date != m_day)
                a.reason = QStringLiteral("%1 不是结转日（下次结转日 %2）").arg(isoDay(m_day), isoDay(a.run.date));
            else
                a.balanceDay = schedule::balanceDay(p.plan, cal, a.run);
            // Outside the branches above, so a rule that does not run on the day still shows the
            // period of its next run. A period end of 0 leaves both texts empty, which become
            // nulls in the row.
            if (a.run.gap == Gap::None && a.run.periodEnd > 0) {
                a.startUtf8 = isoDay(a.run.periodStart).toUtf8();
                a.endUtf8 = isoDay(a.run.periodEnd).toUtf8();
            }
            if (a.balanceDay > 0) {
                a.balance = isoDay(a.balanceDay);
                a.balanceUtf8 = a.balance.toUtf8();
            }
        }
        a.reasonUtf8 = a.reason.toUtf8();
        return m_runs.emplace(key, std::move(a)).first->second;
    }

    Book& book(int z)
    {
        auto it = m_books.find(z);
        if (it == m_books.end()) {
            Book b;
            b.chart = loadChart(m_c.db, z);
            b.ratioText = riskReserveRatio(m_c.db, z);
            preview::Ratio r;
            // A ratio that cannot be parsed does not fail the book. It leaves ratio empty, and
            // previewOf() turns only the rules that need it into notes.
            if (preview::parseRatio(b.ratioText, r))
                b.ratio = r;
            it = m_books.emplace(z, std::move(b)).first;
        }
        return it->second;
    }

    // b must be the book of account set z, since days are cached inside b without z in the key. A
    // day without balances is cached as well and is not asked for again.
    const Book::Day& balances(Book& b, int z, Day d)
    {
        auto it = b.days.find(d);
        if (it == b.days.end()) {
            Book::Day bd;
            bd.present = hasBalances(m_c.db, z, isoDay(d));
            if (bd.present)
                bd.balances = loadBalances(m_c.db, z, isoDay(d));
            it = b.days.emplace(d, std::move(bd)).first;
        }
        return it->second;
    }

private:
    CallContext& m_c;
    Day m_day;
    Calendars m_calendars;
    // Both maps have to keep their elements in place: runOf() and book() return references that
    // previewOf() goes on using while further entries are added.
    std::map<std::tuple<QString, int, QString, QString>, RunAnswer> m_runs;
    std::map<int, Book> m_books;
};

// The run date asked for, else the next run of the first rule from today, else today.
Day runDay(CallContext& c, const QList<Rule>& rules)
{
    const QString text = c.optText("RunDate").trimmed();
    if (!text.isEmpty()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        // The length test refuses text that runs on after the date, such as 2024-01-31T08:00,
        // whatever the parser makes of it. The years 1900 and 2200 are themselves allowed.
        if (!d.isValid() || text.size() != 10 || d.year() < 1900 || d.year() > 2200)
            throw Refusal(QStringLiteral("参数[RunDate]的日期“%1”不正确（应为 YYYY-MM-DD）").arg(text.left(40)));
        return schedule::dayOf(d);
    }
    const Day today = schedule::dayOf(QDate::fromString(c.serverNow().left(10), Qt::ISODate));
    if (rules.isEmpty())
        return today;
    Preview p(c, today);
    const Preview::RunAnswer& a = p.runOf(rules.first());
    // A calendar gap or a rule without a usable plan has no next run to offer, so the preview
    // falls back to today and the rule's row tells the reason.
    return a.run.gap == Gap::None && a.run.date > 0 ? a.run.date : today;
}

// Settles the rules first, then the day, which may depend on the first rule, and then writes for
// each rule either one note row or its posting lines followed by their notes. The count returned
// is of rows, not of rules.
int previewOf(CallContext& c)
{
    const QList<Rule> rules = previewRules(c);
    const Day day = runDay(c, rules);
    Preview p(c, day);
    RowsetWriter w;
    using T = RowsetWriter::Type;
    // Cells are written by position. begin() fills the first ten of these nineteen fields, and a
    // posting line or a note fills the other nine, so a field added here needs its cell in both.
    w.addField(QStringLiteral("L_ZTBH"), T::Int);
    w.addField(QStringLiteral("L_BH"), T::Int);
    w.addField(QStringLiteral("VC_ZY"), T::Text, 100);
    w.addField(QStringLiteral("L_KMMS"), T::Text, 1);
    w.addField(QStringLiteral("L_YEZFBZ"), T::Text, 2);
    w.addField(QStringLiteral("VC_YEZFBZMC"), T::Text, 100);
    w.addField(QStringLiteral("D_JZRQ"), T::Text, 10);
    w.addField(QStringLiteral("D_QSRQ"), T::Text, 10);
    w.addField(QStringLiteral("D_JSRQ"), T::Text, 10);
    w.addField(QStringLiteral("D_YERQ"), T::Text, 10);
    w.addField(QStringLiteral("L_XH"), T::Int);
    w.addField(QStringLiteral("VC_KMDM"), T::Text, 64);
    w.addField(QStringLiteral("N_YE"), T::Money);
    w.addField(QStringLiteral("VC_JFKM"), T::Text, 64);
    w.addField(QStringLiteral("VC_JFKMMC"), T::Text, 170);
    w.addField(QStringLiteral("VC_DFKM"), T::Text, 64);
    w.addField(QStringLiteral("VC_DFKMMC"), T::Text, 170);
    w.addField(QStringLiteral("N_JE"), T::Money);
    w.addField(QStringLiteral("VC_SM"), T::Text, 300);
    const QString dayText = isoDay(day);
    for (const Rule& r : rules) {
        const Preview::RunAnswer& run = p.runOf(r);
        Book& book = p.book(r.ztbh);
        const auto begin = [&]() {
            w.beginRow();
            w.setInt(r.ztbh);
            w.setInt(r.id);
            w.setText(r.zy);
            w.setText(r.kmms);
            w.setText(r.yezfbz);
            w.setTextUtf8(book.conditionCaption(r.yezfbz));
            w.setText(dayText);
            for (const QByteArray* t : {&run.startUtf8, &run.endUtf8, &run.balanceUtf8}) {
                if (t->isEmpty())
                    w.setNull();
                else
                    w.setTextUtf8(*t);
            }
        };
        const auto noteUtf8 = [&](QByteArrayView text) {
            begin();
            for (int i = 0; i < 8; ++i) // line number to amount
                w.setNull();
            w.setTextUtf8(text);
            w.endRow();
        };
        const auto note = [&](const QString& text) { noteUtf8(text.toUtf8()); };
        if (!run.reason.isEmpty()) {
            noteUtf8(run.reasonUtf8);
            continue;
        }
        // Conditions "5" and "6" are the ones stopped here without a ratio; the others go on, and
        // carry() then gets a default Ratio.
        if ((r.yezfbz == QLatin1String("5") || r.yezfbz == QLatin1String("6")) && !book.ratio) {
            note(QStringLiteral("账套的管理人风险准备金比例“%1”不是0到100之间的数").arg(book.ratioText.left(40)));
            continue;
        }
        const Book::Day& bd = p.balances(book, r.ztbh, run.balanceDay);
        // For a condition that previewable() turns down, missing balances are not the reason to
        // report, so the rule goes on to carry() with none.
        if (!bd.present && preview::previewable(r.yezfbz)) {
            note(QStringLiteral("账套[%1]没有 %2 的科目余额").arg(c.bookCaption(r.ztbh), run.balance));
            continue;
        }
        // A subject without a stored balance yields a default Balance instead of a failure.
        const auto balanceOf = [&](const QString& code) { return bd.balances.value(code); };
        const preview::Outcome o = preview::carry(r, book.chart, balanceOf, book.ratio.value_or(preview::Ratio{}));
        int seq = 0;
        for (const preview::Line& l : o.lines) {
            begin();
            w.setInt(++seq);
            w.setText(l.subject);
            w.setMoney(l.balance);
            w.setText(l.debit);
            w.setTextUtf8(book.subjectCaption(l.debit));
            w.setText(l.credit);
            w.setTextUtf8(book.subjectCaption(l.credit));
            w.setMoney(l.amount);
            w.setNull();
            w.endRow();
        }
        // Notes come in addition to the lines above, so one rule can give both. They have no line
        // number; seq counts posting lines only and starts at 1 for each rule.
        for (const QString& n : o.notes)
            note(n);
        if (!o.reason.isEmpty())
            note(o.reason);
    }
    c.data = w.finish();
    return w.rowCount();
}

} // namespace

void addPreviewHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKJZ_Preview"), previewOf, Access::Read);
}

} // namespace cfserver
