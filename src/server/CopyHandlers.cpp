// Checks before copying rules into other account sets, and the copy itself.
#include "CallContext.h"
#include "Handlers.h"
#include "History.h"

namespace cfserver {

namespace {

// Gives one row per missing code and target. A target that lacks nothing adds no row, so a result
// of 0 means that no target lacks a subject.
int notExistKm(CallContext& c)
{
    const Rule r = c.sourceRule();
    const QList<int> targets = c.bookList(c.text("ToFundID"), "ToFundID");
    RowsetWriter w;
    w.addField(QStringLiteral("kmdm"), RowsetWriter::Type::Text, 64);
    w.addField(QStringLiteral("ztbh"), RowsetWriter::Type::Int);
    for (int t : targets) {
        for (const QString& code : c.missingSubjects(r, t)) {
            w.beginRow();
            w.setText(code);
            w.setInt(t);
            w.endRow();
        }
    }
    c.data = w.finish();
    return w.rowCount();
}

// Reports the same differences that the pre-check words as text, here as 1 or 0 flags. The
// target's flag is written before the source's, matching the field order.
int leafMismatch(CallContext& c)
{
    const Rule r = c.sourceRule();
    const QList<int> targets = c.bookList(c.text("ToFundID"), "ToFundID");
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("kmdm"), T::Text, 64);
    w.addField(QStringLiteral("kmmc"), T::Text, 100);
    w.addField(QStringLiteral("ztbh"), T::Int);
    w.addField(QStringLiteral("toleaf"), T::Int);
    w.addField(QStringLiteral("fromleaf"), T::Int);
    for (int t : targets) {
        for (const LeafMismatch& m : c.leafMismatches(r, t)) {
            w.beginRow();
            w.setText(m.code);
            w.setText(m.name);
            w.setInt(t);
            w.setInt(m.toLeaf ? 1 : 0);
            w.setInt(m.fromLeaf ? 1 : 0);
            w.endRow();
        }
    }
    c.data = w.finish();
    return w.rowCount();
}

// The answer is the single l_found row; the return value is 0 whether or not an equal rule was
// found.
int ifSame(CallContext& c)
{
    const Rule r = c.sourceRule();
    const QList<int> targets = c.bookList(c.text("ToFundID"), "ToFundID");
    // The row does not name its account set, so the answer is clear for exactly one target.
    if (targets.size() != 1)
        throw Refusal(QStringLiteral("参数[ToFundID]只能指定一个账套"));
    RowsetWriter w;
    w.addField(QStringLiteral("l_found"), RowsetWriter::Type::Int);
    w.beginRow();
    w.setInt(c.hasSameRule(r, targets[0]) ? 1 : 0);
    w.endRow();
    c.data = w.finish();
    return 0;
}

// The grant and the rule are checked before anything is inserted, and a refusal from either leaves
// the target unchanged. Returns the new rule's id, not a count.
int itemCopy(CallContext& c)
{
    Rule r = c.sourceRule();
    const QList<int> targets = c.bookList(c.text("ToFundID"), "ToFundID");
    if (targets.size() != 1)
        throw Refusal(QStringLiteral("参数[ToFundID]只能指定一个账套"));
    const int t = targets[0];
    c.requireGrant(t, 1);
    c.checkRule(r, t);
    // Taken before r is pointed at the target: after that assignment r.ztbh would name the target,
    // and the history would record it as the source.
    const qint64 sourceId = r.id;
    const int sourceZtbh = r.ztbh;
    r.ztbh = t;
    Rule copied;
    // The history entry and the returned id both need the rule as stored, so they use copied
    // rather than r.
    c.insertRule(r, &copied);
    recordHistoryOf(c, historyop::kCopy, nullptr, &copied, sourceId, sourceZtbh);
    return int(copied.id);
}

int fullNames(CallContext& c)
{
    const QList<int> books = c.bookList(c.text("FundID"), "FundID");
    RowsetWriter w;
    w.addField(QStringLiteral("l_ztbh"), RowsetWriter::Type::Int);
    w.addField(QStringLiteral("fname"), RowsetWriter::Type::Text, 200);
    for (int z : books) {
        w.beginRow();
        w.setInt(z);
        // An account set without a matching record still gets its row, with an empty name, because
        // scalar returns an invalid value when no row is found.
        w.setText(
            c.db.scalar(QStringLiteral("SELECT vc_fullname FROM cf_account_set WHERE l_ztbh = ?"), {z}).toString());
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

} // namespace

void addCopyHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKJZ_NotExistKM"), notExistKm, Access::Read);
    r.add(QStringLiteral("QSKJZ_SFXDDJKM"), leafMismatch, Access::Read);
    r.add(QStringLiteral("QSKJZ_IFSAME"), ifSame, Access::Read);
    // The one handler here registered for writing, as it inserts a rule and a history entry; the
    // others only query.
    r.add(QStringLiteral("QSKJZ_Item_Copy"), itemCopy, Access::Write);
    r.add(QStringLiteral("QSKJZ_GETZTBHFULLNAME"), fullNames, Access::Read);
}

} // namespace cfserver
