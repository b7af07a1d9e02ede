// The copy pre-check: for a list of rules and a list of targets, in one call and without copying,
// what the copy of each rule into each target would meet. Same checks as the copy's own methods.
#include "CallContext.h"
#include "Handlers.h"

#include <QHash>

namespace cfserver {

namespace {

// More pairs than a person reads; the document would be refused by size long before.
constexpr qint64 kMaxPairs = 200'000;

// Blank pieces are skipped, so "1,,2" gives 1 and 2, and an empty parameter gives an empty list
// that the caller must judge. Order and duplicates are kept, because copyPrecheck pairs two of
// these lists by position.
QList<qint64> numberList(CallContext& c, const char* name)
{
    QList<qint64> out;
    for (const QString& p : c.text(name).split(QLatin1Char(','))) {
        if (p.trimmed().isEmpty())
            continue;
        qint64 v = 0;
        // One unreadable piece refuses the whole list; the message quotes at most its first 40
        // characters.
        if (!parseStrictInt(p, v))
            throw Refusal(QStringLiteral("参数[%1]的列表无法解析：“%2”").arg(QLatin1String(name), p.left(40)));
        out.append(v);
    }
    return out;
}

// Works in two stages. Bad input throws before any row is written, so the call fails as a whole;
// after that, each finding becomes the status of one rule and target pair. Returns the number of
// ready pairs, while the rows go out through c.data.
int copyPrecheck(CallContext& c)
{
    const QList<qint64> funds = numberList(c, "FundID");
    const QList<qint64> items = numberList(c, "ItemID");
    // The lists are parallel: FundID "1,2" with ItemID "10,20" means rule 10 of account set 1 and
    // rule 20 of account set 2. Equal sizes also keep items[i] in range below.
    if (funds.isEmpty() || funds.size() != items.size())
        throw Refusal(QStringLiteral("参数[FundID]与[ItemID]的个数不一致"));
    QList<Rule> rules;
    for (int i = 0; i < funds.size(); ++i) {
        const int f = c.visibleBook(QString::number(funds[i]));
        Rule r;
        // A rule that exists but belongs to another account set gets the same answer as one that
        // does not exist.
        if (!c.loadRule(items[i], r) || r.ztbh != f)
            throw Refusal(QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(c.bookCaption(f)).arg(items[i]));
        rules.append(r);
    }
    // Targets must exist; one the user may not change is answered per pair, not refused.
    QList<int> targets;
    for (qint64 t : numberList(c, "ToFundID")) {
        // The range is tested on the 64-bit value first, since narrowing a larger number to int
        // could turn it into some other account set's number.
        if (t < 0 || t > 999'999'999 || !c.bookExists(int(t)))
            throw Refusal(QStringLiteral("账套[%1]不存在").arg(t));
        if (!targets.contains(int(t)))
            targets.append(int(t));
    }
    if (targets.isEmpty())
        throw Refusal(QStringLiteral("参数[ToFundID]没有指定账套"));
    // Counted after repeated targets are dropped: 1000 rules into 200 targets make 200000 pairs
    // and pass, while 201 targets are refused.
    if (qint64(rules.size()) * targets.size() > kMaxPairs)
        throw Refusal(QStringLiteral("一次预检的规则与账套组合不能超过%1个").arg(kMaxPairs));

    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("l_ztbh"), T::Int);
    w.addField(QStringLiteral("l_bh"), T::Int);
    w.addField(QStringLiteral("l_toztbh"), T::Int);
    w.addField(QStringLiteral("vc_zy"), T::Text, 100);
    w.addField(QStringLiteral("vc_from"), T::Text, 120); // the account sets as "code name"
    w.addField(QStringLiteral("vc_to"), T::Text, 120);
    w.addField(QStringLiteral("vc_status"), T::Text, 16);
    w.addField(QStringLiteral("vc_kmdm"), T::Text, 200);
    w.addField(QStringLiteral("vc_reason"), T::Text, 400);
    int ready = 0;
    QHash<int, QString> captions;
    // Looks a caption up once per account set and reuses it, as the same few sets recur over many
    // rows.
    auto caption = [&](int z) {
        auto it = captions.find(z);
        if (it == captions.end())
            it = captions.insert(z, c.bookCaption(z));
        return *it;
    };
    for (int t : targets) {
        QString rightWhy;
        // The right depends on the target alone, so it is settled once before the rules are
        // walked. The refusal is kept as text, and a non-empty rightWhy then marks every pair of
        // this target.
        try {
            if (c.grantOf(t) < 0)
                throw Refusal(QStringLiteral("用户[%1]无权访问账套[%2]").arg(c.user, c.bookCaption(t)));
            c.requireGrant(t, 1);
        } catch (const Refusal& r) {
            rightWhy = r.text();
        }
        for (const Rule& r : rules) {
            QString status, codes, reason;
            // The first finding wins and the later checks are not run. A pair with both missing
            // subjects and leaf differences is therefore reported as missing only.
            if (!rightWhy.isEmpty()) {
                status = QStringLiteral("noright");
                reason = rightWhy;
            } else if (const QStringList missing = c.missingSubjects(r, t); !missing.isEmpty()) {
                status = QStringLiteral("missing");
                codes = missing.join(QLatin1Char(','));
                reason = QStringLiteral("账套[%1]下没有科目代码%2").arg(caption(t), codes);
            } else if (const QList<LeafMismatch> leaf = c.leafMismatches(r, t); !leaf.isEmpty()) {
                status = QStringLiteral("leaf");
                QStringList parts;
                for (const LeafMismatch& m : leaf) {
                    codes += (codes.isEmpty() ? QString() : QStringLiteral(",")) + m.code;
                    // The third and fourth places stay empty for a leaf subject and take the
                    // negating prefix otherwise, so a leaf in the source that is no leaf in the
                    // target reads as plain first and negated second.
                    parts.append(QStringLiteral("[%1]%2在复制账套中为%3底级科目，在目标账套中为%4底级科目")
                                     .arg(m.code, m.name, m.fromLeaf ? QString() : QStringLiteral("非"),
                                          m.toLeaf ? QString() : QStringLiteral("非")));
                }
                // hasSameRule runs only when mayHoldSameRule has not already ruled a match out.
                reason = parts.join(QStringLiteral("；"));
            } else if (c.mayHoldSameRule(r, t) && c.hasSameRule(r, t)) {
                status = QStringLiteral("duplicate");
                reason = QStringLiteral("账套[%1]已有相同的结转设置").arg(caption(t));
            } else {
                // What the copy itself checks beyond the three checks above (the rule's own checks in the target).
                try {
                    c.checkRule(r, t);
                    status = QStringLiteral("ready");
                    // Reached only when checkRule has returned without throwing, so refused pairs
                    // are not counted.
                    ++ready;
                } catch (const Refusal& why) {
                    status = QStringLiteral("refused");
                    reason = why.text();
                }
            }
            // The values must follow the order of the addField calls above. codes is filled only
            // for missing and leaf, and reason stays empty for ready.
            w.beginRow();
            w.setInt(r.ztbh);
            w.setInt(r.id);
            w.setInt(t);
            w.setText(r.zy);
            w.setText(caption(r.ztbh));
            w.setText(caption(t));
            w.setText(status);
            w.setText(codes);
            w.setText(reason);
            w.endRow();
        }
    }
    c.data = w.finish();
    return ready;
}

} // namespace

void addCopyCheckHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKJZ_Copy_Precheck"), copyPrecheck, Access::Read);
}

} // namespace cfserver
