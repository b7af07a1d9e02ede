/*
 * Computes in memory what a carry-forward rule would post, and converts amounts and percentages
 * between text and exact integers. carry() checks the rule against the Chart, pairs each
 * bottom-level subject with its counterpart, fetches the balances through the callback and lets
 * selectedPart() decide how much of each moves. The sign of that part then decides which side is
 * debited. When nothing posts, the Outcome has a reason instead of lines.
 */
#include "Preview.h"

#include <cfrules/RuleCodes.h>

#include <QRegularExpression>
#include <algorithm>

namespace cfserver::preview {

namespace {

qint64 pow10(int n)
{
    qint64 v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

// a / b rounded half away from zero; b > 0.
qint64 roundedDiv(__int128 a, __int128 b)
{
    // Works on the magnitude, because integer division cuts towards zero. Adding half the divisor
    // rounds a half up: -25 / 10 becomes (50 + 10) / 20 = 3 and then -3.
    const bool negative = a < 0;
    const __int128 m = negative ? -a : a;
    const __int128 q = (2 * m + b) / (2 * b);
    return qint64(negative ? -q : q);
}

} // namespace

bool parseRatio(const QString& text, Ratio& out)
{
    static const QRegularExpression re(QStringLiteral("^\\+?([0-9]{1,3})(?:\\.([0-9]{1,4}))?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const QString frac = m.captured(2);
    Ratio r;
    r.den = pow10(int(frac.size()));
    // "12.5" gives den 10 and num 12 * 10 + 5 = 125. The fraction is not reduced, so "12.50" is
    // held as 1250 / 100.
    r.num = m.captured(1).toLongLong() * r.den + (frac.isEmpty() ? 0 : frac.toLongLong());
    // Three digits let 999 through the pattern, so the limit is checked here: "100.0" passes as
    // 1000 against 1000, "100.5" fails as 1005. A refused text leaves out untouched.
    if (r.num > 100 * r.den)
        return false;
    out = r;
    return true;
}

bool parseMoney(const QString& text, Cents& out)
{
    static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]{1,13})(?:\\.([0-9]{0,2}))?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    QString frac = m.captured(3);
    // Pads to whole cents: "1234.5" becomes 123450, and "12" and "12." both become 1200. Without
    // it ".5" would count as 5 cents.
    while (frac.size() < 2)
        frac += QLatin1Char('0');
    const Cents v = m.captured(2).toLongLong() * 100 + frac.toLongLong();
    // The sign goes on the finished sum, since the whole part of "-0.50" is 0 and could not carry
    // it.
    out = m.captured(1) == QLatin1String("-") ? -v : v;
    return true;
}

QString moneyText(Cents c)
{
    const bool negative = c < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart.
    const quint64 m = negative ? quint64(0) - quint64(c) : quint64(c);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(m / 100)
        .arg(int(m % 100), 2, 10, QLatin1Char('0'));
}

QString ratioText(const Ratio& r)
{
    QString t = QString::number(r.num / r.den);
    qint64 frac = r.num % r.den, den = r.den;
    if (frac) {
        QString digits;
        // Takes the decimals from the left, so inner zeros survive: 1205 / 100 gives "0", then
        // "5", hence "12.05". This needs den to be a power of ten, as parseRatio() makes it.
        while (den > 1) {
            den /= 10;
            digits += QChar(u'0' + int(frac / den % 10));
        }
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        t += QLatin1Char('.') + digits;
    }
    return t;
}

Cents percentOf(Cents c, const Ratio& ratio)
{
    // The product is formed in 128 bits, so it cannot overflow before the division. 20 cents at
    // 125 / 10 is 2500 / 1000, rounded to 3.
    return roundedDiv(__int128(c) * ratio.num, __int128(ratio.den) * 100);
}

void Chart::add(const ChartEntry& e)
{
    // A new subject may lie below one already asked about, so the remembered leaves are dropped.
    m_leaves.clear();
    m_subjects.insert(e.code, e);
    // The parent need not have been added yet. A subject that names itself as parent is treated as
    // a root, or it would be its own child.
    if (!e.parent.isEmpty() && e.parent != e.code)
        m_children[e.parent].append(e.code);
}

// The pointer leads into the hash, and a later add() can invalidate it.
const ChartEntry* Chart::find(const QString& code) const
{
    const auto it = m_subjects.constFind(code);
    return it == m_subjects.constEnd() ? nullptr : &*it;
}

// Fills the cache although it is const, so threads must not share one Chart without a lock.
QStringList Chart::leavesUnder(const QString& code) const
{
    if (const auto it = m_leaves.constFind(code); it != m_leaves.constEnd())
        return *it;
    QStringList out;
    QStringList pending = m_children.value(code);
    int guard = int(m_subjects.size()); // a chart whose parents run in a circle still ends
    while (!pending.isEmpty() && guard-- >= 0) {
        const QString c = pending.takeLast();
        const ChartEntry* e = find(c);
        if (!e)
            continue;
        // The leaf flag decides, not the lack of children: a subject not marked as leaf and
        // without children adds nothing.
        if (e->leaf)
            out.append(c);
        else
            pending += m_children.value(c);
    }
    // The walk takes from the end of the list and so yields no code order; unique() also needs
    // equal codes side by side to drop repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    m_leaves.insert(code, out);
    return out;
}

QString Chart::caption(const QString& code) const
{
    const ChartEntry* e = find(code);
    return subjectCaption(code, e ? QVariant(e->name) : QVariant());
}

bool previewable(const QString& condition)
{
    static const QStringList codes = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                      QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                      QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10")};
    return codes.contains(condition);
}

Cents selectedPart(const QString& condition, const Balance& b, Cents total, const Ratio& ratio)
{
    const Cents net = b.net();
    // Text that is no number turns into 0 and would act as condition 0, so callers ask
    // previewable() first. A positive result is a debit part, a negative one a credit part.
    switch (condition.toInt()) {
    case 0:
        return net;
    case 1:
        return b.debit;
    case 2:
        return -b.credit;
    case 5:
        return percentOf(net, ratio);
    // With a net of 20 cents and 12.5 %, condition 5 takes 3 and this one 17; rounding 17.5 by
    // itself would give 18, one cent too many.
    case 6:
        // What the reserve of "5" leaves, so that the two split a balance to the cent.
        return net - percentOf(net, ratio);
    case 7:
        return net > 0 ? net : 0;
    case 8:
        return net < 0 ? net : 0;
    // Unlike 7 and 8, which go by the leaf's own sign, 9 and 10 go by the total's. For leaves of
    // 300 and -100 the total is 200: 7 takes 300 and 0, while 9 takes 300 and -100.
    case 9:
        return total > 0 ? net : 0;
    case 10:
        return total < 0 ? net : 0;
    default:
        return 0;
    }
}

Outcome carry(const Rule& rule, const Chart& chart, const BalanceOf& balanceOf, const Ratio& ratio)
{
    Outcome out;
    const QString cond = rule.yezfbz.trimmed();
    // Tested ahead of previewable(), which refuses "3" and "4" too, so that the reason names the
    // data they need.
    if (cond == QLatin1String("3")) {
        out.reason = QStringLiteral("无法预览：需要银行间债券、回购的清算金额数据");
        return out;
    }
    if (cond == QLatin1String("4")) {
        out.reason = QStringLiteral("无法预览：需要DVP借方清算款的扣款数据");
        return out;
    }
    if (!previewable(cond)) {
        out.reason = QStringLiteral("余额处理条件[%1]不正确").arg(cond.left(8));
        return out;
    }
    QStringList missing;
    // Once this has passed, find() on these three codes cannot return null, which the leaf checks
    // below rely on.
    for (const QString& code : {rule.dykm, rule.jfkm, rule.dfkm})
        if (!chart.find(code) && !missing.contains(code))
            missing << code;
    if (!missing.isEmpty()) {
        out.reason = QStringLiteral("科目[%1]在账套中不存在").arg(missing.join(QStringLiteral("、")));
        return out;
    }
    const bool corrDebit = rule.dykm == rule.jfkm, corrCredit = rule.dykm == rule.dfkm;
    if (corrDebit && corrCredit) {
        out.reason = QStringLiteral("借方科目与贷方科目相同，结转不改变余额");
        return out;
    }
    if (!corrDebit && !corrCredit) {
        out.reason = QStringLiteral("对应科目[%1]既不是借方科目也不是贷方科目，结转不会结平它的余额")
                         .arg(chart.caption(rule.dykm));
        return out;
    }
    // Exactly one of the two flags holds here. With dykm 300301, jfkm 102101 and dfkm 300301 the
    // other side is 102101.
    const QString other = corrDebit ? rule.dfkm : rule.jfkm;
    const QString mode = rule.kmms.trimmed();
    QList<std::pair<QString, QString>> pairs; // corresponding leaf, the subject on the other side
    QStringList leaves;
    const auto notLeaf = [&](const QString& code) {
        out.reason = QStringLiteral("科目[%1]不是底级科目，不能记账").arg(chart.caption(code));
        return out;
    };
    if (mode == QLatin1String("1")) {
        for (const QString& code : {rule.dykm, other})
            if (!chart.find(code)->leaf)
                return notLeaf(code);
        leaves = {rule.dykm};
        pairs.append({rule.dykm, other});
    } else if (mode == QLatin1String("2") || mode == QLatin1String("3")) {
        leaves = chart.leavesUnder(rule.dykm);
        if (leaves.isEmpty()) {
            out.reason = QStringLiteral("对应科目[%1]下没有底级科目").arg(chart.caption(rule.dykm));
            return out;
        }
        if (mode == QLatin1String("2")) {
            if (!chart.find(other)->leaf)
                return notLeaf(other);
            for (const QString& leaf : leaves)
                pairs.append({leaf, other});
        } else {
            const QStringList partners = chart.leavesUnder(other);
            for (const QString& leaf : leaves) {
                // For dykm 3003 and other 1021, leaf 300301 has the tail 01 and needs 102101 as
                // partner. A leaf whose code does not begin with dykm gets an empty tail and is
                // noted as left out.
                const QString tail = leaf.startsWith(rule.dykm) ? leaf.mid(rule.dykm.size()) : QString();
                const QString partner = other + tail;
                if (tail.isEmpty() || !partners.contains(partner)) {
                    out.notes << QStringLiteral("科目[%1]在[%2]下没有尾码相同的底级科目，未结转")
                                     .arg(chart.caption(leaf), chart.caption(other));
                    continue;
                }
                pairs.append({leaf, partner});
            }
            if (pairs.isEmpty()) {
                out.reason = QStringLiteral("对应科目[%1]的底级科目在[%2]下都没有尾码相同的底级科目")
                                 .arg(chart.caption(rule.dykm), chart.caption(other));
                return out;
            }
        }
    } else {
        out.reason = QStringLiteral("科目模式[%1]不正确").arg(mode.left(8));
        return out;
    }

    // The total must be complete before the first part is selected, hence two loops. It includes
    // leaves that mode 3 left without a partner.
    Cents total = 0;
    QHash<QString, Balance> balances;
    for (const QString& leaf : leaves) {
        const Balance b = balanceOf(leaf);
        balances.insert(leaf, b);
        total += b.net();
    }
    bool anyBalance = false;
    for (const auto& [leaf, partner] : pairs) {
        const Balance b = balances.value(leaf);
        // Debit and credit are tested apart, so equal amounts on both sides still count as a
        // balance and the reason then blames the condition.
        anyBalance = anyBalance || b.debit != 0 || b.credit != 0;
        const Cents x = selectedPart(cond, b, total, ratio);
        if (x == 0)
            continue;
        Line l;
        l.subject = leaf;
        // The net even where one side is carried: debit 500, credit 200 under condition 1 gives
        // amount 500 and balance 300.
        l.balance = b.net();
        // Crediting the subject takes a debit part away, debiting it a credit part.
        l.debit = x > 0 ? partner : leaf;
        l.credit = x > 0 ? leaf : partner;
        l.amount = x > 0 ? x : -x;
        out.lines.append(l);
    }
    if (out.lines.isEmpty())
        out.reason =
            anyBalance
                ? QStringLiteral("余额处理条件“%1”取不到金额").arg(cfrules::conditionCaption(cond, ratioText(ratio)))
                : QStringLiteral("余额为零");
    return out;
}

} // namespace cfserver::preview
