// Services of the host libraries: account parameters, dictionaries, server date, the user's account sets and window
// rights.
#include "CallContext.h"
#include "Handlers.h"

#include <optional>

namespace cfserver {

namespace {

// Answers one row whether or not the parameter is stored. The name is upper-cased before the
// lookup, so a name stored in lower case is found only if the database compares without regard to
// case.
int sysParam(CallContext& c)
{
    const int f = c.visibleBook(c.text("FundID"));
    const QString name = c.text("Param").trimmed().toUpper();
    if (name.isEmpty())
        throw Refusal(QStringLiteral("参数[Param]没有指定参数名"));
    const QString def = c.optText("Default");
    const QVariant v = c.db.scalar(
        QStringLiteral("SELECT vc_value FROM cf_account_param WHERE l_ztbh = ? AND vc_param = ?"), {f, name});
    RowsetWriter w;
    w.addField(QStringLiteral("vc_value"), RowsetWriter::Type::Text, 200);
    w.beginRow();
    // Default stands in only when no value was found; a stored empty text is returned as it is.
    w.setText(v.isValid() ? v.toString() : def);
    w.endRow();
    c.data = w.finish();
    return 0;
}

// Four names are answered from the account set and user tables, any other from cf_dictionary. Each
// query must select the code first and the caption second, because the loop at the end reads them
// by position.
int dictionary(CallContext& c)
{
    const QString name = c.text("Name").trimmed();
    RowsetWriter w;
    w.addField(QStringLiteral("code"), RowsetWriter::Type::Text, 32);
    w.addField(QStringLiteral("caption"), RowsetWriter::Type::Text, 100);
    std::optional<Rows> q;
    if (name == QStringLiteral("用户账套")) {
        // A super user gets every account set, anyone else only those joined through cf_user_book.
        q.emplace(c.super ? c.db.exec(QStringLiteral("SELECT l_ztbh, vc_name FROM cf_account_set ORDER BY l_ztbh"))
                          : c.db.exec(QStringLiteral(
                                          "SELECT a.l_ztbh, a.vc_name FROM cf_account_set a JOIN cf_user_book b ON "
                                          "b.l_ztbh = a.l_ztbh WHERE b.vc_login = ? ORDER BY a.l_ztbh"),
                                      {c.user}));
    } else if (name == QStringLiteral("基金账套")) {
        q.emplace(c.db.exec(QStringLiteral("SELECT l_ztbh, vc_name FROM cf_account_set ORDER BY l_ztbh")));
    } else if (name == QStringLiteral("管理账套")) {
        q.emplace(c.db.exec(
            QStringLiteral("SELECT l_ztbh, vc_name FROM cf_account_set WHERE vc_booktype = ? ORDER BY l_ztbh"),
            {QStringLiteral("管理账套")}));
    } else if (name == QStringLiteral("用户列表")) {
        q.emplace(c.db.exec(QStringLiteral("SELECT vc_login, vc_name FROM cf_user ORDER BY vc_login")));
    } else {
        // A dictionary exists only through its rows, so a name without any is refused instead of
        // being answered with an empty list. The four names above can come back empty.
        if (!c.db.scalar(QStringLiteral("SELECT 1 FROM cf_dictionary WHERE vc_dict = ?"), {name}).isValid())
            throw Refusal(QStringLiteral("字典[%1]不存在").arg(name.left(40)));
        q.emplace(c.db.exec(
            QStringLiteral("SELECT vc_code, vc_caption FROM cf_dictionary WHERE vc_dict = ? ORDER BY l_order, "
                           "vc_code"),
            {name}));
    }
    while (q->next()) {
        w.beginRow();
        w.setText(q->value(0).toString());
        w.setText(q->value(1).toString());
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

int serverDate(CallContext& c)
{
    const QString now = c.serverNow();
    RowsetWriter w;
    w.addField(QStringLiteral("dt"), RowsetWriter::Type::DateTime);
    w.beginRow();
    w.setDateTime(now);
    w.endRow();
    c.data = w.finish();
    return 0;
}

// BookType can name several types joined by "+". They are compared in the loop, not in the SQL, so
// the two queries differ only in whose account sets they read.
int userBooks(CallContext& c)
{
    const QString typeText = c.optText("BookType").trimmed();
    QStringList types;
    for (const QString& t : typeText.split(QLatin1Char('+'))) {
        if (!t.trimmed().isEmpty())
            types.append(t.trimmed());
    }
    // Blank pieces were dropped above, so an empty BookType or a lone "+" leaves no types and
    // means all of them. 用户账套 anywhere in the list lifts the filter as well, whatever else is
    // named.
    const bool allTypes = types.isEmpty() || types.contains(QStringLiteral("用户账套"));
    qint64 entry = 0;
    // An absent or blank EntryID counts as 0, so integer is asked only when there is text to read.
    if (c.hasAttr("EntryID") && !c.optText("EntryID").trimmed().isEmpty())
        entry = c.integer("EntryID");
    if (entry != 0 && entry != 1)
        throw Refusal(QStringLiteral("参数[EntryID]只能为0或1"));
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("l_ztbh"), T::Int);
    w.addField(QStringLiteral("vc_name"), T::Text, 100);
    w.addField(QStringLiteral("vc_fullname"), T::Text, 200);
    w.addField(QStringLiteral("vc_booktype"), T::Text, 20);
    w.addField(QStringLiteral("l_grant"), T::Int);
    // For a super user the constant 3 takes the place of l_grant, so that both queries give the
    // same five columns and the loop needs no second case.
    Rows q = c.super
                 ? c.db.exec(QStringLiteral("SELECT l_ztbh, vc_name, vc_fullname, vc_booktype, 3 FROM cf_account_set "
                                            "ORDER BY l_ztbh"))
                 : c.db.exec(QStringLiteral("SELECT a.l_ztbh, a.vc_name, a.vc_fullname, a.vc_booktype, b.l_grant FROM "
                                            "cf_account_set a JOIN cf_user_book b ON b.l_ztbh = a.l_ztbh WHERE "
                                            "b.vc_login = ? ORDER BY a.l_ztbh"),
                             {c.user});
    while (q.next()) {
        const QString type = q.value(3).toString();
        const int grant = q.value(4).toInt();
        if (!allTypes && !types.contains(type))
            continue;
        // With EntryID 1 the lowest bit of the grant must be set: 1 and 3 pass, 0 and 2 are left
        // out. The super user's 3 therefore passes.
        if (entry == 1 && (grant & 1) == 0)
            continue;
        w.beginRow();
        w.setInt(q.value(0).toLongLong());
        w.setText(q.value(1).toString());
        w.setText(q.value(2).toString());
        w.setText(type);
        w.setInt(grant);
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// A super user gets 3 without a look at cf_user_form, even for a form class that is not stored
// there. For anyone else a missing row is no error: the invalid result turns into 0.
int formGrant(CallContext& c)
{
    const QString form = c.text("FormClass").trimmed();
    int grant = 0;
    if (c.super) {
        grant = 3;
    } else {
        grant = c.db.scalar(QStringLiteral("SELECT l_grant FROM cf_user_form WHERE vc_login = ? AND vc_formclass = ?"),
                            {c.user, form})
                    .toInt();
    }
    RowsetWriter w;
    w.addField(QStringLiteral("l_grant"), RowsetWriter::Type::Int);
    w.beginRow();
    w.setInt(grant);
    w.endRow();
    c.data = w.finish();
    return 0;
}

} // namespace

// Access decides whether a write transaction is begun before the handler runs, so a handler that
// starts to change data needs a different value here too. Adding a name that is already registered
// replaces the earlier entry without notice.
void addHostHandlers(Registry& r)
{
    r.add(QStringLiteral("Get_Account_SysParam"), sysParam, Access::Read);
    r.add(QStringLiteral("SYS_Dictionary"), dictionary, Access::Read);
    r.add(QStringLiteral("SYS_ServerDate"), serverDate, Access::Read);
    r.add(QStringLiteral("SYS_UserBooks"), userBooks, Access::Read);
    r.add(QStringLiteral("SYS_FormGrant"), formGrant, Access::Read);
}

} // namespace cfserver
