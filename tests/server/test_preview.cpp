// What rules would post: a table of cases worked out by hand (each subject mode, each condition that
// balances decide, debit, credit and zero balances), a property over generated charts and balances,
// the run dates and balance dates around weekends and holidays, and the business methods on SQLite and
// PostgreSQL (import whole or nothing, rights, the reasons why nothing posts).
#include "Calendar.h"
#include "Preview.h"
#include "Schedule.h"
#include "server_test_util.h"

#include <QRandomGenerator>
#include <map>

using namespace cfserver;
using namespace cfserver::preview;

namespace {

// 1002 > 100201; 1021 > 102101, 102102; 3003 > 300301, 300302, 300303 (no partner under 1021).
Chart smallChart()
{
    Chart c;
    for (const ChartEntry& e :
         {ChartEntry{"1002", "银行存款", "", false}, ChartEntry{"100201", "活期存款", "1002", true},
          ChartEntry{"1021", "结算备付金", "", false}, ChartEntry{"102101", "上交所结算备付金", "1021", true},
          ChartEntry{"102102", "深交所结算备付金", "1021", true}, ChartEntry{"3003", "证券清算款", "", false},
          ChartEntry{"300301", "上交所清算款", "3003", true}, ChartEntry{"300302", "深交所清算款", "3003", true},
          ChartEntry{"300303", "北交所清算款", "3003", true}})
        c.add(e);
    return c;
}

Rule ruleOf(const QString& mode, const QString& dykm, const QString& jfkm, const QString& dfkm, const QString& cond)
{
    Rule r;
    r.kmms = mode;
    r.dykm = dykm;
    r.jfkm = jfkm;
    r.dfkm = dfkm;
    r.yezfbz = cond;
    return r;
}

// The rules of the table: mode 1 credits its subject, modes 2 and 3 debit theirs.
Rule tableRule(const QString& mode, const QString& cond)
{
    if (mode == QLatin1String("1"))
        return ruleOf(mode, "300301", "102101", "300301", cond);
    if (mode == QLatin1String("2"))
        return ruleOf(mode, "3003", "3003", "100201", cond);
    return ruleOf(mode, "3003", "1021", "3003", cond);
}

// "debit>credit amount; ..." or the reason; "+code" for each subject left out.
std::string show(const Outcome& o)
{
    QStringList parts;
    for (const Line& l : o.lines)
        parts << QStringLiteral("%1>%2 %3").arg(l.debit, l.credit, moneyText(l.amount));
    QString s = parts.isEmpty() ? o.reason : parts.join(QStringLiteral("; "));
    for (const QString& n : o.notes)
        s += QStringLiteral(" +") + n.section(QLatin1Char('['), 1, 1).section(QLatin1Char(' '), 0, 0);
    return s.toStdString();
}

Ratio ratio125()
{
    Ratio r;
    EXPECT_TRUE(parseRatio(QStringLiteral("12.5"), r));
    return r;
}

struct Case {
    const char* mode;
    const char* balance; // every bottom-level subject of 3003 on its debit or credit side, or none
    const char* cond;
    const char* expected; // "nothing": the condition takes nothing from a balance there is
};

// 300301 1000.00, 300302 250.20 (12.5 % of it is 31.275: the cent rounds away from zero), 300303 10.00.
const Case kCases[] = {
    {"1", "debit", "0", "102101>300301 1000.00"},
    {"1", "debit", "1", "102101>300301 1000.00"},
    {"1", "debit", "2", "nothing"},
    {"1", "debit", "5", "102101>300301 125.00"},
    {"1", "debit", "6", "102101>300301 875.00"},
    {"1", "debit", "7", "102101>300301 1000.00"},
    {"1", "debit", "8", "nothing"},
    {"1", "debit", "9", "102101>300301 1000.00"},
    {"1", "debit", "10", "nothing"},
    {"1", "credit", "0", "300301>102101 1000.00"},
    {"1", "credit", "1", "nothing"},
    {"1", "credit", "2", "300301>102101 1000.00"},
    {"1", "credit", "5", "300301>102101 125.00"},
    {"1", "credit", "6", "300301>102101 875.00"},
    {"1", "credit", "7", "nothing"},
    {"1", "credit", "8", "300301>102101 1000.00"},
    {"1", "credit", "9", "nothing"},
    {"1", "credit", "10", "300301>102101 1000.00"},
    {"1", "zero", "0", "余额为零"},
    {"1", "zero", "1", "余额为零"},
    {"1", "zero", "2", "余额为零"},
    {"1", "zero", "5", "余额为零"},
    {"1", "zero", "6", "余额为零"},
    {"1", "zero", "7", "余额为零"},
    {"1", "zero", "8", "余额为零"},
    {"1", "zero", "9", "余额为零"},
    {"1", "zero", "10", "余额为零"},
    {"2", "debit", "0", "100201>300301 1000.00; 100201>300302 250.20; 100201>300303 10.00"},
    {"2", "debit", "1", "100201>300301 1000.00; 100201>300302 250.20; 100201>300303 10.00"},
    {"2", "debit", "2", "nothing"},
    {"2", "debit", "5", "100201>300301 125.00; 100201>300302 31.28; 100201>300303 1.25"},
    {"2", "debit", "6", "100201>300301 875.00; 100201>300302 218.92; 100201>300303 8.75"},
    {"2", "debit", "7", "100201>300301 1000.00; 100201>300302 250.20; 100201>300303 10.00"},
    {"2", "debit", "8", "nothing"},
    {"2", "debit", "9", "100201>300301 1000.00; 100201>300302 250.20; 100201>300303 10.00"},
    {"2", "debit", "10", "nothing"},
    {"2", "credit", "0", "300301>100201 1000.00; 300302>100201 250.20; 300303>100201 10.00"},
    {"2", "credit", "1", "nothing"},
    {"2", "credit", "2", "300301>100201 1000.00; 300302>100201 250.20; 300303>100201 10.00"},
    {"2", "credit", "5", "300301>100201 125.00; 300302>100201 31.28; 300303>100201 1.25"},
    {"2", "credit", "6", "300301>100201 875.00; 300302>100201 218.92; 300303>100201 8.75"},
    {"2", "credit", "7", "nothing"},
    {"2", "credit", "8", "300301>100201 1000.00; 300302>100201 250.20; 300303>100201 10.00"},
    {"2", "credit", "9", "nothing"},
    {"2", "credit", "10", "300301>100201 1000.00; 300302>100201 250.20; 300303>100201 10.00"},
    {"2", "zero", "0", "余额为零"},
    {"2", "zero", "1", "余额为零"},
    {"2", "zero", "2", "余额为零"},
    {"2", "zero", "5", "余额为零"},
    {"2", "zero", "6", "余额为零"},
    {"2", "zero", "7", "余额为零"},
    {"2", "zero", "8", "余额为零"},
    {"2", "zero", "9", "余额为零"},
    {"2", "zero", "10", "余额为零"},
    {"3", "debit", "0", "102101>300301 1000.00; 102102>300302 250.20 +300303"},
    {"3", "debit", "1", "102101>300301 1000.00; 102102>300302 250.20 +300303"},
    {"3", "debit", "2", "nothing +300303"},
    {"3", "debit", "5", "102101>300301 125.00; 102102>300302 31.28 +300303"},
    {"3", "debit", "6", "102101>300301 875.00; 102102>300302 218.92 +300303"},
    {"3", "debit", "7", "102101>300301 1000.00; 102102>300302 250.20 +300303"},
    {"3", "debit", "8", "nothing +300303"},
    {"3", "debit", "9", "102101>300301 1000.00; 102102>300302 250.20 +300303"},
    {"3", "debit", "10", "nothing +300303"},
    {"3", "credit", "0", "300301>102101 1000.00; 300302>102102 250.20 +300303"},
    {"3", "credit", "1", "nothing +300303"},
    {"3", "credit", "2", "300301>102101 1000.00; 300302>102102 250.20 +300303"},
    {"3", "credit", "5", "300301>102101 125.00; 300302>102102 31.28 +300303"},
    {"3", "credit", "6", "300301>102101 875.00; 300302>102102 218.92 +300303"},
    {"3", "credit", "7", "nothing +300303"},
    {"3", "credit", "8", "300301>102101 1000.00; 300302>102102 250.20 +300303"},
    {"3", "credit", "9", "nothing +300303"},
    {"3", "credit", "10", "300301>102101 1000.00; 300302>102102 250.20 +300303"},
    {"3", "zero", "0", "余额为零 +300303"},
    {"3", "zero", "1", "余额为零 +300303"},
    {"3", "zero", "2", "余额为零 +300303"},
    {"3", "zero", "5", "余额为零 +300303"},
    {"3", "zero", "6", "余额为零 +300303"},
    {"3", "zero", "7", "余额为零 +300303"},
    {"3", "zero", "8", "余额为零 +300303"},
    {"3", "zero", "9", "余额为零 +300303"},
    {"3", "zero", "10", "余额为零 +300303"},
};

class PreviewCases : public ::testing::TestWithParam<Case> {};

TEST_P(PreviewCases, LinesAsWorkedOutByHand)
{
    const Case& c = GetParam();
    const QString side = QLatin1String(c.balance);
    const QHash<QString, Cents> amounts = {{"300301", 100000}, {"300302", 25020}, {"300303", 1000}};
    const BalanceOf balanceOf = [&](const QString& code) {
        Balance b;
        if (side == QLatin1String("debit"))
            b.debit = amounts.value(code);
        else if (side == QLatin1String("credit"))
            b.credit = amounts.value(code);
        return b;
    };
    const Outcome o =
        carry(tableRule(QLatin1String(c.mode), QLatin1String(c.cond)), smallChart(), balanceOf, ratio125());
    const std::string expected = c.expected, nothing = "nothing";
    if (expected.compare(0, nothing.size(), nothing) == 0) {
        EXPECT_TRUE(o.lines.isEmpty());
        EXPECT_TRUE(o.reason.startsWith(QStringLiteral("余额处理条件“")) &&
                    o.reason.endsWith(QStringLiteral("”取不到金额")))
            << o.reason.toStdString();
        EXPECT_EQ(show(o), o.reason.toStdString() + expected.substr(nothing.size()));
    } else {
        EXPECT_EQ(show(o), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PreviewCases, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string("Mode") + info.param.mode + "_" + info.param.balance + "_Condition" + info.param.cond;
});

// Balances on both sides of one subject, and subjects of either sign under one: what "1", "2" and
// "7" to "10" tell apart.
TEST(Preview, ConditionsOverMixedBalances)
{
    struct Mixed {
        const char* mode;
        const char* cond;
        std::map<QString, Balance> balances;
        const char* expected;
    };
    const std::map<QString, Balance> bothColumns = {{"300301", {100000, 40000}}};
    const std::map<QString, Balance> eitherSign = {{"300301", {100000, 0}}, {"300302", {0, 25020}}};
    const std::map<QString, Balance> mostlyCredit = {{"300301", {100000, 0}}, {"300302", {0, 125020}}};
    const Mixed cases[] = {
        {"1", "0", bothColumns, "102101>300301 600.00"},
        {"1", "1", bothColumns, "102101>300301 1000.00"},
        {"1", "2", bothColumns, "300301>102101 400.00"},
        {"1", "7", bothColumns, "102101>300301 600.00"},
        {"2", "0", eitherSign, "100201>300301 1000.00; 300302>100201 250.20"},
        {"2", "7", eitherSign, "100201>300301 1000.00"},
        {"2", "8", eitherSign, "300302>100201 250.20"},
        // "9" and "10" carry every subject when the corresponding subject as a whole is receivable or payable.
        {"2", "9", eitherSign, "100201>300301 1000.00; 300302>100201 250.20"},
        {"2", "10", mostlyCredit, "100201>300301 1000.00; 300302>100201 1250.20"},
        {"2", "5", eitherSign, "100201>300301 125.00; 300302>100201 31.28"},
        {"2", "6", eitherSign, "100201>300301 875.00; 300302>100201 218.92"},
    };
    for (const Mixed& m : cases) {
        const BalanceOf balanceOf = [&](const QString& code) {
            const auto it = m.balances.find(code);
            return it == m.balances.end() ? Balance{} : it->second;
        };
        const Outcome o =
            carry(tableRule(QLatin1String(m.mode), QLatin1String(m.cond)), smallChart(), balanceOf, ratio125());
        EXPECT_EQ(show(o), m.expected) << "mode " << m.mode << " condition " << m.cond;
    }
    const BalanceOf none = [](const QString&) { return Balance{}; };
    const BalanceOf eitherSignOf = [&](const QString& code) {
        const auto it = eitherSign.find(code);
        return it == eitherSign.end() ? Balance{} : it->second;
    };
    EXPECT_EQ(carry(tableRule("2", "10"), smallChart(), eitherSignOf, ratio125()).reason.toStdString(),
              "余额处理条件“应付”取不到金额");
    EXPECT_EQ(carry(tableRule("2", "9"), smallChart(), none, ratio125()).reason.toStdString(), "余额为零");
}

TEST(Preview, ConditionsThatNeedOtherDataAreReportedNeverGuessed)
{
    const BalanceOf some = [](const QString&) { return Balance{100000, 0}; };
    for (const char* mode : {"1", "2", "3"}) {
        for (const char* cond : {"3", "4"}) {
            const Outcome o =
                carry(tableRule(QLatin1String(mode), QLatin1String(cond)), smallChart(), some, ratio125());
            EXPECT_TRUE(o.lines.isEmpty()) << mode << cond;
            EXPECT_TRUE(o.reason.startsWith(QStringLiteral("无法预览：需要")) &&
                        o.reason.endsWith(QStringLiteral("数据")))
                << o.reason.toStdString();
        }
    }
}

TEST(Preview, SubjectsTheRuleCannotPostTo)
{
    const BalanceOf some = [](const QString&) { return Balance{100000, 0}; };
    struct Bad {
        Rule rule;
        const char* reason;
    };
    const Bad cases[] = {
        {ruleOf("1", "300309", "102101", "300309", "0"), "科目[300309]在账套中不存在"},
        {ruleOf("1", "3003", "102101", "3003", "0"), "科目[3003 证券清算款]不是底级科目，不能记账"},
        {ruleOf("2", "3003", "3003", "1021", "0"), "科目[1021 结算备付金]不是底级科目，不能记账"},
        {ruleOf("2", "300301", "300301", "100201", "0"), "对应科目[300301 上交所清算款]下没有底级科目"},
        {ruleOf("1", "300301", "102101", "100201", "0"),
         "对应科目[300301 上交所清算款]既不是借方科目也不是贷方科目，结转不会结平它的余额"},
        {ruleOf("3", "1021", "1021", "100201", "0"),
         "对应科目[1021 结算备付金]的底级科目在[100201 活期存款]下都没有尾码相同的底级科目"},
        {ruleOf("4", "300301", "102101", "300301", "0"), "科目模式[4]不正确"},
        {ruleOf("1", "300301", "102101", "300301", "11"), "余额处理条件[11]不正确"},
    };
    for (const Bad& b : cases) {
        const Outcome o = carry(b.rule, smallChart(), some, ratio125());
        EXPECT_TRUE(o.lines.isEmpty());
        EXPECT_EQ(o.reason.toStdString(), b.reason);
    }
}

TEST(Preview, AmountsAndRatiosAsText)
{
    struct M {
        const char* text;
        bool ok;
        Cents cents;
    };
    for (const M& m : {M{"1234.56", true, 123456}, M{"-0.5", true, -50}, M{"+7", true, 700}, M{" 12. ", true, 1200},
                       M{"1.234", false, 0}, M{"1,234.00", false, 0}, M{"", false, 0}, M{"1e5", false, 0},
                       M{"12345678901234", false, 0}}) {
        Cents c = 0;
        EXPECT_EQ(parseMoney(QLatin1String(m.text), c), m.ok) << m.text;
        if (m.ok) {
            EXPECT_EQ(c, m.cents) << m.text;
        }
    }
    EXPECT_EQ(moneyText(-5).toStdString(), "-0.05");
    EXPECT_EQ(moneyText(123456).toStdString(), "1234.56");
    Ratio r;
    for (const char* bad : {"", "101", "-1", "12.34567", "abc"})
        EXPECT_FALSE(parseRatio(QLatin1String(bad), r)) << bad;
    ASSERT_TRUE(parseRatio(QStringLiteral("12.5"), r));
    EXPECT_EQ(ratioText(r).toStdString(), "12.5");
    // Half a cent goes away from zero on either side.
    EXPECT_EQ(percentOf(25020, r), 3128);
    EXPECT_EQ(percentOf(-25020, r), -3128);
    EXPECT_EQ(percentOf(25019, r), 3127);
    ASSERT_TRUE(parseRatio(QStringLiteral("100"), r));
    EXPECT_EQ(percentOf(-999, r), -999);
}

// --- the invariant over generated charts and balances -------------------------------------------

// The part a condition selects, worked out apart from the server's code: r % by the remainder.
Cents expectedPart(const QString& cond, const Balance& b, Cents total, const Ratio& r)
{
    const Cents net = b.debit - b.credit;
    const auto reserve = [&] {
        const __int128 m = __int128(net < 0 ? -net : net) * r.num, d = __int128(r.den) * 100;
        const Cents q = Cents(m / d + (2 * (m % d) >= d ? 1 : 0));
        return net < 0 ? -q : q;
    };
    const int c = cond.toInt();
    if (c == 0)
        return net;
    if (c == 1)
        return b.debit;
    if (c == 2)
        return -b.credit;
    if (c == 5)
        return reserve();
    if (c == 6)
        return net - reserve();
    if (c == 7 || c == 8)
        return (c == 7 ? net > 0 : net < 0) ? net : 0;
    return (c == 9 ? total > 0 : total < 0) ? net : 0;
}

struct Generated {
    Chart chart;
    QStringList leaves, parents;
    QHash<QString, QString> parentOf;
    QHash<QString, Balance> balances;
};

// Two to four top subjects whose children take their tails from a few, so that mode 3 finds partners
// for some subjects and not for others.
Generated generate(QRandomGenerator& rng)
{
    Generated g;
    const int tops = 2 + int(rng.bounded(3));
    std::function<void(const QString&, int)> grow = [&](const QString& code, int depth) {
        QStringList tails = {"01", "02", "03", "04"};
        const int children = 1 + int(rng.bounded(3));
        for (int i = 0; i < children && !tails.isEmpty(); ++i) {
            const QString child = code + tails.takeAt(int(rng.bounded(int(tails.size()))));
            const bool leaf = depth >= 2 || rng.bounded(3) != 0;
            g.chart.add({child, QStringLiteral("科目") + child, code, leaf});
            g.parentOf.insert(child, code);
            (leaf ? g.leaves : g.parents) << child;
            if (!leaf)
                grow(child, depth + 1);
        }
    };
    for (int t = 0; t < tops; ++t) {
        const QString code = QString::number(1001 + t * 1000);
        g.chart.add({code, QStringLiteral("科目") + code, "", false});
        g.parents << code;
        grow(code, 1);
    }
    for (const QString& leaf : g.leaves) {
        const qint64 big = qint64(rng.bounded(1'000'000'000)) * 100 + rng.bounded(100);
        switch (rng.bounded(4)) {
        case 0:
            break; // zero
        case 1:
            g.balances.insert(leaf, {big, 0});
            break;
        case 2:
            g.balances.insert(leaf, {0, big});
            break;
        default:
            g.balances.insert(leaf, {big, qint64(rng.bounded(1'000'000'000))});
        }
    }
    return g;
}

bool isUnder(const Generated& g, QString code, const QString& top)
{
    while (!code.isEmpty()) {
        if (code == top)
            return true;
        code = g.parentOf.value(code);
    }
    return false;
}

TEST(PreviewProperty, EveryVoucherBalancesAndTheSelectedPartIsZeroAfterwards)
{
    const quint32 seed = 20261231;
    QRandomGenerator rng(seed);
    const char* conds[] = {"0", "1", "2", "5", "6", "7", "8", "9", "10"};
    const char* ratios[] = {"0", "10", "12.5", "33.3333", "100"};
    int posted = 0, unmatched = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
        const Generated g = generate(rng);
        const QString mode = QString::number(1 + rng.bounded(3));
        const QString cond = QLatin1String(conds[rng.bounded(9)]);
        Ratio ratio;
        ASSERT_TRUE(parseRatio(QLatin1String(ratios[rng.bounded(5)]), ratio));
        QString dykm, other;
        if (mode == QLatin1String("1")) {
            dykm = g.leaves[int(rng.bounded(int(g.leaves.size())))];
            do
                other = g.leaves[int(rng.bounded(int(g.leaves.size())))];
            while (other == dykm);
        } else {
            dykm = g.parents[int(rng.bounded(int(g.parents.size())))];
            QStringList others;
            for (const QString& c : mode == QLatin1String("2") ? g.leaves : g.parents)
                if (!isUnder(g, c, dykm) && !isUnder(g, dykm, c))
                    others << c;
            if (others.isEmpty())
                continue;
            other = others[int(rng.bounded(int(others.size())))];
        }
        const bool debitSide = rng.bounded(2) == 0;
        const Rule rule = ruleOf(mode, dykm, debitSide ? dykm : other, debitSide ? other : dykm, cond);
        const BalanceOf balanceOf = [&](const QString& code) { return g.balances.value(code); };
        const Outcome o = carry(rule, g.chart, balanceOf, ratio);

        // The subjects the rule selects, and the partner each one must meet.
        QStringList selected;
        for (const QString& leaf : g.leaves)
            if (mode == QLatin1String("1") ? leaf == dykm : isUnder(g, leaf, dykm))
                selected << leaf;
        Cents total = 0;
        for (const QString& leaf : selected)
            total += g.balances.value(leaf).debit - g.balances.value(leaf).credit;
        QHash<QString, Cents> change; // debit positive
        Cents debits = 0, credits = 0;
        for (const Line& l : o.lines) {
            ASSERT_GT(l.amount, 0);
            ASSERT_NE(l.debit, l.credit);
            ASSERT_TRUE(g.chart.find(l.debit) && g.chart.find(l.debit)->leaf) << l.debit.toStdString();
            ASSERT_TRUE(g.chart.find(l.credit) && g.chart.find(l.credit)->leaf) << l.credit.toStdString();
            change[l.debit] += l.amount;
            change[l.credit] -= l.amount;
            debits += l.amount;
            credits += l.amount;
        }
        Cents sum = 0;
        for (Cents c : change)
            sum += c;
        EXPECT_EQ(sum, 0);
        EXPECT_EQ(debits, credits);
        int missingPartners = 0;
        for (const QString& leaf : selected) {
            const Balance b = g.balances.value(leaf);
            QString partner = other;
            if (mode == QLatin1String("3")) {
                partner = other + leaf.mid(dykm.size());
                if (!g.leaves.contains(partner) || !isUnder(g, partner, other)) {
                    ++missingPartners;
                    EXPECT_EQ(change.value(leaf), 0) << "a subject without a partner posts nothing";
                    continue;
                }
            }
            const Cents part = expectedPart(cond, b, total, ratio);
            // After the lines the subject holds its balance less the part: the part is zero.
            EXPECT_EQ(b.debit - b.credit + change.value(leaf), b.debit - b.credit - part)
                << leaf.toStdString() << " condition " << cond.toStdString();
            if (mode == QLatin1String("3")) {
                EXPECT_EQ(change.value(partner), part) << partner.toStdString();
            }
        }
        EXPECT_EQ(int(o.notes.size()), missingPartners);
        unmatched += missingPartners;
        if (o.lines.isEmpty()) {
            EXPECT_FALSE(o.reason.isEmpty());
        } else {
            ++posted;
        }
    }
    // The generator reaches both sides of the property.
    EXPECT_GT(posted, 100);
    EXPECT_GT(unmatched, 10);
}

// --- run dates and balance dates ------------------------------------------------------------------

QDate D(const char* iso)
{
    return QDate::fromString(QLatin1String(iso), Qt::ISODate);
}

TEST(PreviewRuns, TheBalanceIsTheOneNDaysBeforeTheRunAsTheScheduleCounts)
{
    // 2024: weekdays less 2024-09-30 and 2024-10-01.
    schedule::Calendar cal;
    cal.first = schedule::dayOf(D("2024-01-01"));
    cal.last = schedule::dayOf(D("2024-12-31"));
    for (const QDate& d : weekdaysOf(2024, {D("2024-09-30"), D("2024-10-01")}))
        cal.days.push_back(schedule::dayOf(d));
    struct R {
        const char* name;
        const char* frequency;
        bool trading;
        int n;
        const char* day;
        const char* expected; // balance date, or "next yyyy-MM-dd" when the day is no run
    };
    const R cases[] = {
        {"DailyT1TradingOverAWeekend", "04", true, 1, "2024-09-02", "2024-08-30"},
        {"DailyT1TradingOverTheHolidays", "04", true, 1, "2024-10-02", "2024-09-27"},
        {"DailyT1TradingOnAHolidayIsNoRun", "04", true, 1, "2024-10-01", "next 2024-10-02"},
        {"DailyT0TradingOnASaturdayIsNoRun", "04", true, 0, "2024-09-07", "next 2024-09-09"},
        {"MonthlyT2TradingClosesTheLastTradingDay", "03", true, 2, "2024-10-03", "2024-09-27"},
        {"MonthlyT2TradingTheDayBeforeIsNoRun", "03", true, 2, "2024-10-02", "next 2024-10-03"},
        {"MonthlyT3NaturalClosesTheMonthsLastDay", "03", false, 3, "2024-10-03", "2024-09-30"},
        {"DailyT2NaturalCountsTheWeekend", "04", false, 2, "2024-09-02", "2024-08-31"},
        {"QuarterlyT0NaturalMidQuarterIsNoRun", "02", false, 0, "2024-08-15", "next 2024-09-30"},
    };
    for (const R& c : cases) {
        schedule::Plan plan;
        ASSERT_TRUE(schedule::parseFrequency(QLatin1String(c.frequency), plan.frequency));
        plan.tradingDays = c.trading;
        plan.n = c.n;
        const schedule::Run run = schedule::runOn(plan, c.trading ? &cal : nullptr, schedule::dayOf(D(c.day)));
        ASSERT_EQ(run.gap, schedule::Gap::None) << c.name;
        const std::string got = run.date == schedule::dayOf(D(c.day))
                                    ? schedule::dateOf(schedule::balanceDay(plan, c.trading ? &cal : nullptr, run))
                                          .toString(Qt::ISODate)
                                          .toStdString()
                                    : "next " + schedule::dateOf(run.date).toString(Qt::ISODate).toStdString();
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

} // namespace

// --- the business methods ------------------------------------------------------------------------

namespace {

class PreviewMethods : public cftest::DemoServerTest {
protected:
    struct Answer {
        int result;
        QString message;
        cftest::Rows rows;
    };
    Answer call(const QString& user, const QString& method, const QString& doc)
    {
        QString data, message;
        const int r = server.call(user, method, doc, data, message);
        return {r, message, cftest::parseRowset(data)};
    }
    // Balances of account set 1 on a date: code, debit, credit.
    void importBalances(const QString& date, const QList<std::tuple<const char*, const char*, const char*>>& rows)
    {
        QString doc = QStringLiteral(R"(<Param FundID="1" Date="%1" Source="tb.csv">)").arg(date);
        int line = 1;
        for (const auto& [code, debit, credit] : rows)
            doc += QStringLiteral(R"(<Row No="%1" Code="%2" Debit="%3" Credit="%4"/>)")
                       .arg(++line)
                       .arg(QLatin1String(code), QLatin1String(debit), QLatin1String(credit));
        const Answer a = call("clerk", "QSKJZ_Balance_Import", doc + QStringLiteral("</Param>"));
        ASSERT_EQ(a.result, rows.size()) << a.message.toStdString();
    }
    // The rows of one rule in a preview answer.
    static QList<int> rowsOf(const Answer& a, const QString& rule)
    {
        QList<int> out;
        for (int i = 0; i < a.rows.rows.size(); ++i)
            if (a.rows.at(i, "L_BH") == rule)
                out << i;
        return out;
    }
};

TEST_P(PreviewMethods, ImportReplacesADateWholeAndABadLineImportsNothing)
{
    importBalances("2024-09-27", {{"300301", "1000.00", "0"}, {"300302", "0", "250.20"}, {"102101", "5", ""}});
    Answer l = call("viewer", "QSKJZ_Balance_List", R"(<Param FundID="1" Date="2024-09-27"/>)");
    ASSERT_EQ(l.result, 3) << l.message.toStdString();
    EXPECT_EQ(l.rows.at(0, "VC_KMDM"), "102101");
    EXPECT_EQ(l.rows.at(0, "N_JFYE"), "5.00");
    EXPECT_EQ(l.rows.at(2, "N_DFYE"), "250.20");
    EXPECT_EQ(l.rows.at(2, "VC_KMMC"), "深交所清算款");

    importBalances("2024-09-27", {{"300303", "1", "0"}});
    l = call("viewer", "QSKJZ_Balance_List", R"(<Param FundID="1" Date="2024-09-27"/>)");
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.rows.at(0, "VC_KMDM"), "300303");

    const QString before = server.checksum();
    struct Bad {
        const char* doc;
        const char* message;
    };
    const Bad bad[] = {
        {R"(<Param FundID="1" Date="2024-09-27"><Row No="2" Code="300301" Debit="1"/><Row No="3" Code="9999" Debit="1"/></Param>)",
         "第3行：账套[1 远航成长混合]中没有科目[9999]，未导入任何余额"},
        {R"(<Param FundID="1" Date="2024-09-27"><Row No="2" Code="300301" Debit="1.005"/></Param>)",
         "第2行：借方余额“1.005”不是金额（最多两位小数），未导入任何余额"},
        {R"(<Param FundID="1" Date="2024-09-27"><Row No="4" Code="300301"/><Row No="7" Code="300301"/></Param>)",
         "第7行：科目[300301]与第4行重复，未导入任何余额"},
        {R"(<Param FundID="1" Date="2024-09-31"><Row Code="300301"/></Param>)",
         "参数[Date]的日期“2024-09-31”不正确（应为 YYYY-MM-DD）"},
    };
    for (const Bad& b : bad) {
        const Answer a = call("clerk", "QSKJZ_Balance_Import", QLatin1String(b.doc));
        EXPECT_LT(a.result, 0);
        EXPECT_EQ(a.message.toStdString(), b.message);
    }
    // The view right reads balances, it does not import them.
    const Answer v = call("viewer", "QSKJZ_Balance_Import",
                          R"(<Param FundID="1" Date="2024-09-27"><Row Code="300301" Debit="1"/></Param>)");
    EXPECT_LT(v.result, 0);
    EXPECT_EQ(v.message.toStdString(), "用户[viewer]没有账套[1 远航成长混合]的修改权限");
    EXPECT_EQ(server.checksum(), before);

    const Answer dates = call("viewer", "QSKJZ_Balance_Dates", R"(<Param FundID="1"/>)");
    ASSERT_GT(dates.result, 1) << dates.message.toStdString();
    EXPECT_EQ(dates.rows.at(dates.result - 1, "D_YERQ"), "2024-09-27"); // newest first, the demo's are recent
    EXPECT_EQ(dates.rows.at(dates.result - 1, "VC_SOURCE"), "tb.csv");
    EXPECT_EQ(dates.rows.at(0, "L_DEMO"), "1");
}

TEST_P(PreviewMethods, ViewerMayPreviewAUserWithoutTheAccountSetMayNot)
{
    const Answer v = call("viewer", "QSKJZ_Preview", R"(<Param FundID="8"/>)");
    EXPECT_GE(v.result, 1) << v.message.toStdString();
    for (const char* doc : {R"(<Param FundID="8"/>)", R"(<Param FundID="1,8" ItemID="1,26"/>)"}) {
        const Answer c = call("clerk", "QSKJZ_Preview", QLatin1String(doc));
        EXPECT_LT(c.result, 0) << doc;
        EXPECT_EQ(c.message.toStdString(), "用户[clerk]无权访问账套[8 沧海港股通精选]");
    }
    const Answer l = call("clerk", "QSKJZ_Balance_List", R"(<Param FundID="8" Date="2024-09-27"/>)");
    EXPECT_EQ(l.message.toStdString(), "用户[clerk]无权访问账套[8 沧海港股通精选]");
    const Answer bad = call("viewer", "QSKJZ_Preview", R"(<Param FundID="1" RunDate="2024-13-01"/>)");
    EXPECT_EQ(bad.message.toStdString(), "参数[RunDate]的日期“2024-13-01”不正确（应为 YYYY-MM-DD）");
}

TEST_P(PreviewMethods, RunDatesBalanceDatesAndWhyNothingPosts)
{
    // 沪深交易日 2024 closes on 2024-09-30 and 2024-10-01.
    const Answer cal = call("admin", "QSKJZ_Calendar_Import",
                            R"(<Param Type="01" Kind="holidays" Years="2024" Days="2024-09-30,2024-10-01"/>)");
    ASSERT_GT(cal.result, 0) << cal.message.toStdString();
    importBalances("2024-09-27", {{"300301", "1000.00", "0"}, {"300302", "0", "250.20"}});
    importBalances("2024-09-30", {{"300301", "10", "0"}, {"300302", "20", "0"}, {"30030301", "0", "0.01"}});

    // Rule 2 (daily, T+1 trading days, 300302, 15 %) on the day after the holidays carries Friday's balance.
    Answer a = call("viewer", "QSKJZ_Preview", R"(<Param FundID="1" ItemID="2" RunDate="2024-10-02"/>)");
    ASSERT_EQ(a.result, 1) << a.message.toStdString();
    EXPECT_EQ(a.rows.at(0, "D_YERQ"), "2024-09-27");
    EXPECT_EQ(a.rows.at(0, "VC_JFKM"), "300302");
    EXPECT_EQ(a.rows.at(0, "VC_DFKM"), "102102");
    EXPECT_EQ(a.rows.at(0, "N_JE"), "37.53"); // 15 % of 250.20 is 37.53
    EXPECT_EQ(a.rows.at(0, "VC_JFKMMC"), "300302 深交所清算款");

    struct Why {
        const char* doc;
        const char* reason;
    };
    const Why cases[] = {
        {R"(<Param FundID="1" ItemID="2" RunDate="2024-10-01"/>)", "2024-10-01 不是结转日（下次结转日 2024-10-02）"},
        {R"(<Param FundID="1" ItemID="3" RunDate="2024-09-15"/>)", "2024-09-15 不是结转日（下次结转日 2024-09-30）"},
        {R"(<Param FundID="1" ItemID="2" RunDate="2024-10-08"/>)", "账套[1 远航成长混合]没有 2024-10-07 的科目余额"},
        {R"(<Param FundID="1" ItemID="2" RunDate="2030-03-04"/>)", ""},
        {R"(<Param FundID="1" ItemID="4" RunDate="2024-10-08"/>)", ""},
        {R"(<Param FundID="1" ItemID="1" RunDate="2024-09-30"/>)", "2024-09-30 不是结转日（下次结转日 2024-10-02）"},
    };
    for (const Why& w : cases) {
        a = call("viewer", "QSKJZ_Preview", QLatin1String(w.doc));
        ASSERT_EQ(a.result, 1) << w.doc << a.message.toStdString();
        EXPECT_FALSE(a.rows.has(0, "N_JE")) << w.doc;
        if (*w.reason) {
            EXPECT_EQ(a.rows.at(0, "VC_SM").toStdString(), w.reason);
        } else {
            EXPECT_FALSE(a.rows.at(0, "VC_SM").isEmpty()) << w.doc;
        }
    }
    // Beyond the calendar and a condition that needs other data.
    a = call("viewer", "QSKJZ_Preview", R"(<Param FundID="1" ItemID="2" RunDate="2030-03-04"/>)");
    EXPECT_TRUE(a.rows.at(0, "VC_SM").startsWith(QStringLiteral("交易日历[沪深交易日]只维护到")))
        << a.rows.at(0, "VC_SM").toStdString();

    // Rule 3 (monthly, natural days, mode 2 over 3003, the whole balance) on the month's last day.
    a = call("viewer", "QSKJZ_Preview", R"(<Param FundID="1" ItemID="3" RunDate="2024-09-30"/>)");
    ASSERT_EQ(a.result, 3) << a.message.toStdString();
    QStringList lines;
    for (int i = 0; i < a.rows.rows.size(); ++i)
        lines << QStringLiteral("%1>%2 %3").arg(a.rows.at(i, "VC_JFKM"), a.rows.at(i, "VC_DFKM"), a.rows.at(i, "N_JE"));
    EXPECT_EQ(lines.join(QStringLiteral("; ")).toStdString(),
              "100201>300301 10.00; 100201>300302 20.00; 30030301>100201 0.01");
    EXPECT_EQ(a.rows.at(2, "N_YE"), "-0.01");
    EXPECT_EQ(a.rows.at(2, "D_QSRQ"), "2024-09-01");

    // Every rule of the account set, and the date by default: the next run of the first rule.
    a = call("viewer", "QSKJZ_Preview", R"(<Param FundID="1"/>)");
    ASSERT_GE(a.result, 6) << a.message.toStdString();
    for (const char* rule : {"1", "2", "3", "4", "5", "6"})
        EXPECT_FALSE(rowsOf(a, QLatin1String(rule)).isEmpty()) << rule;
    EXPECT_EQ(a.rows.at(0, "D_JZRQ"), a.rows.at(a.result - 1, "D_JZRQ"));

    // Rule 4 (quarterly, T+3 on the demo's weekday calendar of this year) needs interbank amounts.
    QDate run(QDate::currentDate().year(), 9, 30);
    for (int n = 0; n < 3;)
        if (run = run.addDays(1); run.dayOfWeek() <= 5)
            ++n;
    a = call("viewer", "QSKJZ_Preview",
             QStringLiteral(R"(<Param FundID="1" ItemID="4" RunDate="%1"/>)").arg(run.toString(Qt::ISODate)));
    ASSERT_EQ(a.result, 1) << a.message.toStdString();
    EXPECT_EQ(a.rows.at(0, "VC_SM").toStdString(), "无法预览：需要银行间债券、回购的清算金额数据");
    EXPECT_EQ(a.rows.at(0, "D_JSRQ"), QStringLiteral("%1-09-30").arg(run.year()));
}

INSTANTIATE_TEST_SUITE_P(Backends, PreviewMethods,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

} // namespace
