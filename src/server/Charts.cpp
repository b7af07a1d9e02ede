// Charts of accounts: checked line by line, the bottom level worked out from the tree, and replaced in one
// transaction that never silently breaks a rule of the account set.
#include "Books.h"
#include "CallContext.h"
#include "History.h"
#include <cfrules/RuleCodes.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace cfserver::charts {

namespace {

// The order is also the order in which a refusal lists the accepted kinds. An empty kind is
// accepted besides these.
const QStringList& kinds()
{
    static const QStringList k = {QStringLiteral("资产"), QStringLiteral("负债"), QStringLiteral("共同"),
                                  QStringLiteral("权益"), QStringLiteral("成本"), QStringLiteral("损益")};
    return k;
}

// Indexed by box number: 0 corresponding, 1 debit, 2 credit. The digits in a subject's offers and
// the column l_jdfx use the same numbers.
const QString kBoxes[] = {QStringLiteral("对应科目"), QStringLiteral("借方科目"), QStringLiteral("贷方科目")};

QString at(const ChartSubject& s)
{
    // A line of 0 or less means the subject has no place in a file, so the message starts without
    // one.
    return s.line > 0 ? QStringLiteral("第%1行：").arg(s.line) : QString();
}

// An empty text is stored as such, never as Null.
QString notNull(const QString& text)
{
    // In Qt a null text compares equal to an empty one, so only isNull() can tell them apart.
    return text.isNull() ? QStringLiteral("") : text;
}

bool hasControl(const QString& text)
{
    // Tabs and line breaks belong to this category too, so a name holding one inside is refused.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Checks one subject's own fields and brings them into their stored form.
void normalise(ChartSubject& s)
{
    // One letter or digit followed by up to 63 more characters makes the limit of 64. The texts
    // are trimmed before the checks, so blanks around a code do no harm and cannot hide a
    // duplicate.
    static const QRegularExpression codeRe(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,63}$"));
    s.code = s.code.trimmed();
    s.name = s.name.trimmed();
    s.parent = s.parent.trimmed();
    s.kind = s.kind.trimmed();
    s.conditions = s.conditions.trimmed();
    if (s.code.isEmpty())
        throw Refusal(at(s) + QStringLiteral("科目代码为空"));
    if (!codeRe.match(s.code).hasMatch())
        throw Refusal(
            at(s) +
            QStringLiteral("科目代码“%1”不正确：应为字母、数字（可含 . - _），至多64个字符").arg(s.code.left(70)));
    if (s.name.isEmpty())
        throw Refusal(at(s) + QStringLiteral("科目%1的名称为空").arg(s.code));
    if (s.name.size() > 100 || hasControl(s.name))
        throw Refusal(at(s) + QStringLiteral("科目%1的名称超过100个字符或含有控制字符").arg(s.code));
    if (s.direction != 1 && s.direction != -1)
        throw Refusal(at(s) + QStringLiteral("科目%1的余额方向应为借或贷").arg(s.code));
    if (!s.kind.isEmpty() && !kinds().contains(s.kind))
        throw Refusal(at(s) + QStringLiteral("科目%1的类别“%2”不正确，应为%3之一")
                                  .arg(s.code, s.kind.left(20), kinds().join(QStringLiteral("、"))));
    // The default is set before the check, so an empty field passes as "0" and is stored that way.
    if (s.conditions.isEmpty())
        s.conditions = QStringLiteral("0");
    if (!cfrules::offeredConditions(s.conditions))
        throw Refusal(at(s) +
                      QStringLiteral("科目%1的余额处理条件“%2”不正确，应为0到6或99").arg(s.code, s.conditions.left(8)));
    // Brings the boxes into one form, each once and ascending: "2002" becomes "02". sameSubject
    // can then compare them as plain text with what load() builds, and replace() writes one row
    // per box.
    QString offers;
    for (const QChar c : s.offers) {
        if (c < QLatin1Char('0') || c > QLatin1Char('2'))
            throw Refusal(at(s) +
                          QStringLiteral("科目%1的结转用途“%2”不正确，应为0（对应）、1（借方）、2（贷方）的组合")
                              .arg(s.code, s.offers.left(8)));
        if (!offers.contains(c))
            offers += c;
    }
    std::sort(offers.begin(), offers.end());
    s.offers = offers;
}

// Every line checked, no code twice, every parent in the chart and no circle of parents; then the bottom level.
void checkTree(QList<ChartSubject>& chart)
{
    if (chart.isEmpty())
        throw Refusal(QStringLiteral("文件中没有科目"));
    QHash<QString, qsizetype> byCode;
    for (qsizetype i = 0; i < chart.size(); ++i) {
        ChartSubject& s = chart[i];
        // Must run before the lookup, so that codes are compared in their trimmed form.
        normalise(s);
        const auto seen = byCode.constFind(s.code);
        if (seen != byCode.constEnd()) {
            const ChartSubject& first = chart[*seen];
            throw Refusal(at(s) + (first.line > 0
                                       ? QStringLiteral("科目代码%1重复（第%2行已有）").arg(s.code).arg(first.line)
                                       : QStringLiteral("科目代码%1重复").arg(s.code)));
        }
        byCode.insert(s.code, i);
    }
    // Collects every code that another subject names as its parent. This needs the full byCode,
    // because a parent may stand below its children in the file.
    QSet<QString> parents;
    for (const ChartSubject& s : chart) {
        if (s.parent.isEmpty())
            continue;
        if (s.parent == s.code)
            throw Refusal(at(s) + QStringLiteral("科目%1的上级是它自己").arg(s.code));
        if (!byCode.contains(s.parent))
            throw Refusal(at(s) + QStringLiteral("科目%1的上级科目%2不在文件中").arg(s.code, s.parent.left(64)));
        parents.insert(s.parent);
    }
    // Climbs from each subject to its root. The loop above has proved every parent present, so the
    // lookup always finds an index, and a walk ends either at an empty parent or at a code already
    // passed. With A under B and B under A, the walk from A passes B, meets A again and is
    // refused.
    for (const ChartSubject& s : chart) {
        QSet<QString> path{s.code};
        for (QString p = s.parent; !p.isEmpty(); p = chart[byCode.value(p)].parent) {
            if (path.contains(p))
                throw Refusal(at(s) + QStringLiteral("科目%1的上级关系成环（经过%2）").arg(s.code, p));
            path.insert(p);
        }
    }
    // The mark is worked out from the tree alone, and whatever the subject carried before is
    // overwritten.
    for (ChartSubject& s : chart)
        s.leaf = !parents.contains(s.code);
}

// Builds the chart from two reads, subjects first and then their boxes, joined through byCode.
// That map holds list positions rather than pointers, because the list still grows while it is
// filled.
QList<ChartSubject> load(Database& db, int code)
{
    QList<ChartSubject> out;
    QHash<QString, qsizetype> byCode;
    Rows q = db.exec(QStringLiteral("SELECT vc_code, vc_name, vc_parent, l_kind, vc_class, vc_yetj, l_leaf FROM "
                                    "cf_subject WHERE l_ztbh = ? ORDER BY vc_code"),
                     {code});
    while (q.next()) {
        ChartSubject s;
        s.code = q.value(0).toString();
        s.name = q.value(1).toString();
        s.parent = q.value(2).toString();
        // Only a negative value means -1. Zero and Null both read as 1.
        s.direction = q.value(3).toInt() < 0 ? -1 : 1;
        s.kind = q.value(4).toString();
        s.conditions = q.value(5).toString();
        s.leaf = q.value(6).toInt() == 1;
        byCode.insert(s.code, out.size());
        out.append(s);
    }
    // Ordering by l_jdfx appends the digits ascending, the form normalise() gives them, so an
    // unchanged subject compares equal.
    Rows o = db.exec(QStringLiteral("SELECT vc_code, l_jdfx FROM cf_subject_offer WHERE l_ztbh = ? AND l_ywlb = ? "
                                    "ORDER BY vc_code, l_jdfx"),
                     {code, kCategory});
    while (o.next()) {
        const auto it = byCode.constFind(o.value(0).toString());
        const int box = o.value(1).toInt();
        // An offer whose code is not in the chart, or whose box is outside 0 to 2, is passed over.
        // Box 2 becomes the character '2'.
        if (it != byCode.constEnd() && box >= 0 && box <= 2)
            out[*it].offers += QChar(u'0' + box);
    }
    return out;
}

void requireBook(Database& db, int code)
{
    // The statement yields a valid value only when the account set has a row.
    if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_account_set WHERE l_ztbh = ?"), {code}).isValid())
        throw Refusal(QStringLiteral("账套[%1]不存在").arg(code));
}

bool sameSubject(const ChartSubject& a, const ChartSubject& b)
{
    // The code is left out because callers pair subjects by it, and the line because it is not
    // stored. The bottom-level mark counts, so a subject that merely gains its first child is
    // reported as changed.
    return a.name == b.name && a.parent == b.parent && a.direction == b.direction && a.kind == b.kind &&
           a.conditions == b.conditions && a.offers == b.offers && a.leaf == b.leaf;
}

QJsonArray codes(const QStringList& list)
{
    // The history keeps the first ones; the counts say how many there were.
    QJsonArray out;
    for (qsizetype i = 0; i < list.size() && i < 200; ++i)
        out.append(list[i]);
    return out;
}

// The replacement itself, inside the caller's write transaction.
void replace(Database& db, const QString& actor, int code, QList<ChartSubject> chart, bool force, const QString& op,
             const QJsonObject& what, ChartReport& report)
{
    // Starts from an empty report, so nothing from an earlier use of the same object is added to
    // these counts.
    report = ChartReport();
    const QList<ChartSubject> old = load(db, code);
    // The pointers refer to elements of old, which is const and lives to the end of this function.
    QHash<QString, const ChartSubject*> before;
    for (const ChartSubject& s : old)
        before.insert(s.code, &s);
    // Positions in the chart as it was handed in. They no longer fit once the merged chart takes
    // its place further down.
    QHash<QString, qsizetype> after;
    for (qsizetype i = 0; i < chart.size(); ++i)
        after.insert(chart[i].code, i);

    // Rules whose subjects this replacement would take away, demote from the bottom level or withdraw from a box.
    QSet<QString> keep;
    Rows q = db.exec(
        QStringLiteral("SELECT l_bh, vc_dykm, vc_jfkm, vc_dfkm FROM cf_rule WHERE l_ztbh = ? ORDER BY l_bh"), {code});
    while (q.next()) {
        // The three subject columns are selected in box order, so column 1 + box belongs to
        // kBoxes[box].
        for (int box = 0; box < 3; ++box) {
            const QString s = q.value(1 + box).toString();
            const ChartSubject* was = before.value(s);
            if (s.isEmpty() || !was)
                continue; // not this chart's doing
            const auto now = after.constFind(s);
            QString why;
            // A missing subject has to be tested first, as the later branches read the new entry.
            // Only the first reason is named. The last one asks for a box that was offered and no
            // longer is, so a rule already using a subject outside its boxes is not blamed on this
            // replacement.
            if (now == after.constEnd())
                why = QStringLiteral("将被删除");
            else if (was->leaf && !chart[*now].leaf)
                why = QStringLiteral("将不再是底级科目");
            else if (was->offers.contains(QChar(u'0' + box)) && !chart[*now].offers.contains(QChar(u'0' + box)))
                why = QStringLiteral("将不再用于%1").arg(kBoxes[box]);
            if (why.isEmpty())
                continue;
            // One line per rule and box, so a subject used twice is reported twice but kept once.
            report.broken << QStringLiteral("规则[%1]：%2%3%4").arg(q.value(0).toLongLong()).arg(kBoxes[box], s, why);
            keep.insert(s);
        }
    }
    // Without force the refusal comes before the first delete, and it lists every place found, not
    // just the first.
    if (!report.broken.isEmpty() && !force)
        throw Refusal(QStringLiteral("账套[%1]有%2处规则用到的科目会因此失效，未导入任何科目；"
                                     "请先修改这些规则，或加 --force 保留这些科目：\n%3")
                          .arg(code)
                          .arg(report.broken.size())
                          .arg(report.broken.join(QLatin1Char('\n'))));
    if (!keep.isEmpty()) {
        // The kept subjects stay as they are, with the parents they hang from; new lines under a kept bottom-level
        // subject are left out, so that it stays one.
        QSet<QString> keptLeaves;
        // A set has no fixed order, so sorting makes the walk run the same way each time.
        QStringList pending(keep.begin(), keep.end());
        std::sort(pending.begin(), pending.end());
        QSet<QString> kept;
        // A work list that climbs the old tree. A kept subject whose parent is missing from the
        // new chart adds that parent, which may add its own, until a parent is found in the new
        // chart or the root is reached.
        while (!pending.isEmpty()) {
            const QString c = pending.takeFirst();
            if (kept.contains(c))
                continue;
            kept.insert(c);
            // The pointer is never null: keep holds only codes found in before, and parents are
            // tested against it before they join the list.
            const ChartSubject& was = *before.value(c);
            if (was.leaf)
                keptLeaves.insert(c);
            // A parent the new chart drops is kept too, so that the kept subject still hangs somewhere.
            if (!was.parent.isEmpty() && before.contains(was.parent) && !after.contains(was.parent))
                pending.append(was.parent);
        }
        QList<ChartSubject> merged;
        // The parents as they will be after merging: the new chart's first, then the old ones
        // written over them for the kept subjects.
        QHash<QString, QString> parentOf;
        for (const ChartSubject& s : chart)
            parentOf.insert(s.code, s.parent);
        for (const QString& c : kept)
            parentOf.insert(c, before.value(c)->parent);
        // Looks at all ancestors, not just the parent. If 1001 is a kept bottom-level subject, a
        // new 100101 under it is left out, and so is anything below 100101. The set of seen codes
        // ends the walk should old and new parents together form a circle.
        auto underKeptLeaf = [&](const QString& c) {
            QSet<QString> seen;
            for (QString p = parentOf.value(c); !p.isEmpty() && !seen.contains(p); p = parentOf.value(p)) {
                if (keptLeaves.contains(p))
                    return true;
                seen.insert(p);
            }
            return false;
        };
        for (const ChartSubject& s : chart) {
            // The new line for a kept code is dropped, because its old form is appended below.
            if (kept.contains(s.code))
                continue;
            if (underKeptLeaf(s.code)) {
                report.skipped << QStringLiteral("第%1行 %2 %3").arg(s.line).arg(s.code, s.name);
                continue;
            }
            merged.append(s);
        }
        QStringList keptCodes(kept.begin(), kept.end());
        std::sort(keptCodes.begin(), keptCodes.end());
        for (const QString& c : keptCodes) {
            ChartSubject s = *before.value(c);
            // This entry comes from the database, so it carries no line of the file.
            s.line = 0;
            merged.append(s);
            report.kept << QStringLiteral("%1 %2").arg(s.code, s.name);
        }
        chart = merged;
        // The bottom level of the merged tree.
        QSet<QString> parents;
        for (const ChartSubject& s : chart)
            if (!s.parent.isEmpty())
                parents.insert(s.parent);
        // The marks from checkTree() no longer hold: a subject whose children were all left out
        // above has to become bottom-level again.
        for (ChartSubject& s : chart)
            s.leaf = !parents.contains(s.code);
    }

    QStringList added, removed, changed;
    QSet<QString> present;
    // Compares the old chart with the final one, after merging. A kept subject therefore counts as
    // unchanged unless its bottom-level mark moved.
    for (const ChartSubject& s : chart) {
        present.insert(s.code);
        const ChartSubject* was = before.value(s.code);
        if (!was)
            added << s.code;
        else if (!sameSubject(*was, s))
            changed << s.code;
        else
            ++report.unchanged;
    }
    for (const ChartSubject& s : old)
        if (!present.contains(s.code))
            removed << s.code;
    report.added = int(added.size());
    report.removed = int(removed.size());
    report.changed = int(changed.size());

    // From here on the tables change. The old rows go before the new ones are written, so codes
    // present in both charts are not in the table twice.
    db.exec(QStringLiteral("DELETE FROM cf_subject_offer WHERE l_ztbh = ?"), {code});
    db.exec(QStringLiteral("DELETE FROM cf_subject WHERE l_ztbh = ?"), {code});
    QList<QVariantList> subjects, offers;
    for (const ChartSubject& s : chart) {
        // The values follow the order of the column names given to insertRows() below.
        subjects.append(
            {code, s.code, s.name, notNull(s.parent), s.leaf ? 1 : 0, s.direction, notNull(s.kind), s.conditions});
        // Offers of "02" become two rows, one for box 0 and one for box 2.
        for (const QChar box : s.offers)
            offers.append({code, kCategory, s.code, box.unicode() - u'0'});
    }
    db.insertRows(QStringLiteral("cf_subject"),
                  {QStringLiteral("l_ztbh"), QStringLiteral("vc_code"), QStringLiteral("vc_name"),
                   QStringLiteral("vc_parent"), QStringLiteral("l_leaf"), QStringLiteral("l_kind"),
                   QStringLiteral("vc_class"), QStringLiteral("vc_yetj")},
                  subjects);
    db.insertRows(
        QStringLiteral("cf_subject_offer"),
        {QStringLiteral("l_ztbh"), QStringLiteral("l_ywlb"), QStringLiteral("vc_code"), QStringLiteral("l_jdfx")},
        offers);

    QJsonObject was{{QStringLiteral("subjects"), int(old.size())}};
    // Begins with what the caller knows of the origin, a source text or the account set copied
    // from, and adds the outcome.
    QJsonObject now = what;
    now.insert(QStringLiteral("subjects"), int(chart.size()));
    now.insert(QStringLiteral("added"), report.added);
    now.insert(QStringLiteral("removed"), report.removed);
    now.insert(QStringLiteral("changed"), report.changed);
    now.insert(QStringLiteral("added_codes"), codes(added));
    now.insert(QStringLiteral("removed_codes"), codes(removed));
    now.insert(QStringLiteral("changed_codes"), codes(changed));
    // Present only when force had to keep something, so its absence tells that the chart was taken
    // as given.
    if (!report.kept.isEmpty())
        now.insert(QStringLiteral("kept"), codes(report.kept));
    recordChange(db, actor, op, code, QString::fromUtf8(QJsonDocument(was).toJson(QJsonDocument::Compact)),
                 QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)));
}

} // namespace

void importChart(Database& db, const QString& actor, int code, QList<ChartSubject> chart, bool force,
                 const QString& source, ChartReport& report)
{
    // Needs no database, so a faulty chart is refused before a write transaction is opened.
    checkTree(chart);
    inWriteTransaction(db, [&] {
        requireBook(db, code);
        // A long source text keeps its last 200 characters.
        replace(db, actor, code, chart, force, historyop::kChartImport,
                QJsonObject{{QStringLiteral("source"), source.right(200)}}, report);
    });
}

void copyChart(Database& db, const QString& actor, int from, int to, bool force, ChartReport& report)
{
    if (from == to)
        throw Refusal(QStringLiteral("复制科目的源账套和目标账套相同"));
    inWriteTransaction(db, [&] {
        requireBook(db, from);
        requireBook(db, to);
        QList<ChartSubject> chart = load(db, from);
        // Tested before checkTree(), whose own message for an empty chart speaks of a file.
        if (chart.isEmpty())
            throw Refusal(QStringLiteral("账套[%1]中没有科目可复制").arg(from));
        // A stored chart must pass the same checks as an imported one, and gets its bottom level
        // worked out afresh, before it replaces another.
        checkTree(chart);
        replace(db, actor, to, chart, force, historyop::kChartCopy, QJsonObject{{QStringLiteral("from"), from}},
                report);
    });
}

QList<ChartSubject> chart(Database& db, int code)
{
    // The check and both reads share one transaction. A refusal for an unknown account set also
    // ends it by rollback before travelling on to the caller.
    db.begin();
    try {
        requireBook(db, code);
        QList<ChartSubject> out = load(db, code);
        db.commit();
        return out;
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace cfserver::charts
