// Subject look-ups for the rule editor and the subject picker.
#include "CallContext.h"
#include "Handlers.h"
#include <QSet>

namespace cfserver {

namespace {

// Gives one row per offer of the book and YWLB, ordered by l_jdfx and then by code. The inner join
// leaves out an offer whose code has no row in cf_subject.
int kmListOrder(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const qint64 ywlb = c.integer("YWLB");
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("vc_code"), T::Text, 64);
    w.addField(QStringLiteral("vc_name"), T::Text, 200);
    w.addField(QStringLiteral("l_jdfx"), T::Int);
    w.addField(QStringLiteral("l_leaf"), T::Int);
    Rows q = c.db.exec(QStringLiteral("SELECT o.vc_code, s.vc_name, o.l_jdfx, s.l_leaf FROM cf_subject_offer o "
                                      "JOIN cf_subject s ON s.l_ztbh = o.l_ztbh AND s.vc_code = o.vc_code "
                                      "WHERE o.l_ztbh = ? AND o.l_ywlb = ? ORDER BY o.l_jdfx, o.vc_code"),
                       {f, ywlb});
    while (q.next()) {
        w.beginRow();
        w.setText(q.value(0).toString());
        w.setText(subjectCaption(q.value(0).toString(), q.value(1)));
        w.setInt(q.value(2).toLongLong());
        w.setInt(q.value(3).toLongLong());
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// A blank or unknown code is no failure here: the answer then has the field yetj but no rows, and
// the result is 0.
int yecltj(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const QString code = c.text("kmdm").trimmed();
    RowsetWriter w;
    w.addField(QStringLiteral("yetj"), RowsetWriter::Type::Text, 8);
    const Subject s = code.isEmpty() ? Subject() : c.subject(f, code);
    if (s.found) {
        w.beginRow();
        w.setText(s.yetj);
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// Treats a blank or unknown code as yecltj does. The code comes back trimmed, as it was looked up,
// and l_leaf goes out as the look-up gave it.
int kmItem(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const QString code = c.text("VC_Code").trimmed();
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("vc_code"), T::Text, 64);
    w.addField(QStringLiteral("vc_name"), T::Text, 100);
    w.addField(QStringLiteral("l_kind"), T::Int);
    w.addField(QStringLiteral("l_leaf"), T::Int);
    const Subject s = code.isEmpty() ? Subject() : c.subject(f, code);
    if (s.found) {
        w.beginRow();
        w.setText(code);
        w.setText(s.name);
        w.setInt(s.kind);
        w.setInt(s.leaf);
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// Unlike kmItem, refuses a blank or unknown code by throwing, so a normal return comes with
// exactly one row.
int djkm(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const QString code = c.text("Code").trimmed();
    if (code.isEmpty())
        throw Refusal(QStringLiteral("参数[Code]没有指定科目代码"));
    const Subject s = c.subject(f, code);
    // At most 64 characters of the code are quoted, so that a long parameter does not swell the
    // message.
    if (!s.found)
        throw Refusal(QStringLiteral("科目%1在账套[%2]中不存在").arg(code.left(64), c.bookCaption(f)));
    RowsetWriter w;
    w.addField(QStringLiteral("vc_code"), RowsetWriter::Type::Text, 64);
    w.addField(QStringLiteral("l_leaf"), RowsetWriter::Type::Int);
    w.beginRow();
    w.setText(code);
    // Narrowed to 0 or 1: a value other than 1 counts as no leaf.
    w.setInt(s.leaf == 1 ? 1 : 0);
    w.endRow();
    c.data = w.finish();
    return 1; // callers treat 0 as failure
}

// Returns every subject of the book in code order. The optional YWLB and Jdfx leave no row out;
// they only decide l_offered, so the caller can still build the whole tree through vc_parent.
int kmTree(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const QString ywlbText = c.optText("YWLB").trimmed();
    const QString jdfxText = c.optText("Jdfx").trimmed();
    // -1 stands for a parameter not given. The tests below ask for >= 0, so any negative number
    // acts the same way.
    qint64 ywlb = -1, jdfx = -1;
    // The text is looked at first, so that a blank parameter counts as not given and never reaches
    // c.integer().
    if (!ywlbText.isEmpty())
        ywlb = c.integer("YWLB");
    if (!jdfxText.isEmpty())
        jdfx = c.integer("Jdfx");
    QSet<QString> offered;
    // Offers are read only when Jdfx is given. YWLB alone changes nothing: the set stays empty and
    // each row is marked as offered.
    if (jdfx >= 0) {
        Rows o = ywlb >= 0 ? c.db.exec(QStringLiteral("SELECT vc_code FROM cf_subject_offer WHERE l_ztbh = ? AND "
                                                      "l_jdfx = ? AND l_ywlb = ?"),
                                       {f, jdfx, ywlb})
                           : c.db.exec(QStringLiteral("SELECT vc_code FROM cf_subject_offer WHERE l_ztbh = ? AND "
                                                      "l_jdfx = ?"),
                                       {f, jdfx});
        // Without YWLB a code may come up once for each l_ywlb; the set folds these into one.
        while (o.next())
            offered.insert(o.value(0).toString());
    }
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("vc_code"), T::Text, 64);
    w.addField(QStringLiteral("vc_name"), T::Text, 100);
    w.addField(QStringLiteral("vc_parent"), T::Text, 64);
    w.addField(QStringLiteral("l_leaf"), T::Int);
    w.addField(QStringLiteral("l_offered"), T::Int);
    w.addField(QStringLiteral("l_kind"), T::Int);
    Rows q = c.db.exec(QStringLiteral("SELECT vc_code, vc_name, vc_parent, l_leaf, l_kind FROM cf_subject WHERE "
                                      "l_ztbh = ? ORDER BY vc_code"),
                       {f});
    while (q.next()) {
        const QString code = q.value(0).toString();
        w.beginRow();
        w.setText(code);
        w.setText(q.value(1).toString());
        w.setText(q.value(2).toString());
        w.setInt(q.value(3).toLongLong());
        // With Jdfx 1 and only 1001 offered for it, 1001 gets 1 and 1002 gets 0; without Jdfx both
        // get 1.
        w.setInt(jdfx < 0 || offered.contains(code) ? 1 : 0);
        w.setInt(q.value(4).toLongLong());
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

} // namespace

// Ties the method names callers send to the handlers above. These only select, hence Access::Read;
// a handler that changes data must not be added with it.
void addSubjectHandlers(Registry& r)
{
    r.add(QStringLiteral("Account_KMList_Order"), kmListOrder, Access::Read);
    r.add(QStringLiteral("Get_yecltj"), yecltj, Access::Read);
    r.add(QStringLiteral("Account_KM_Item"), kmItem, Access::Read);
    r.add(QStringLiteral("JZKM_Djkm"), djkm, Access::Read);
    r.add(QStringLiteral("Account_KM_Tree"), kmTree, Access::Read);
}

} // namespace cfserver
