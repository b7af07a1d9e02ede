/*
 * Turns the XML parameters of a call into checked values and answers whether an account set exists
 * and what the user may do with it, throwing Refusal with a message for the user when a check
 * fails. A code text becomes a number in bookCode, bookExists confirms the account set, and
 * requireVisible then accepts a grant of zero or more from grantOf. These steps share m_found and
 * m_grants, so a repeated question about the same account set is answered without another
 * statement.
 */
#include "CallContext.h"

#include <cfrules/Limits.h>
#include <cfserver/ServerApi.h>

#include <QSet>
#include <cstring>

namespace cfserver {

bool parseStrictInt(const QString& text, qint64& value)
{
    // By hand, not by a pattern: an import reads several numbers per row.
    const QString t = text.trimmed();
    const qsizetype start = t.startsWith(QLatin1Char('-')) ? 1 : 0;
    // A lone minus sign leaves no digits and fails here. Nine digits end at 999999999, so neither
    // the sum below nor a later cast to int can overflow.
    if (t.size() - start < 1 || t.size() - start > 9)
        return false;
    qint64 v = 0;
    for (qsizetype i = start; i < t.size(); ++i) {
        const char16_t d = t[i].unicode();
        if (d < u'0' || d > u'9')
            return false;
        v = v * 10 + (d - u'0');
    }
    // Written only on success: after a failed parse the caller's variable still holds its old
    // value.
    value = start ? -v : v;
    return true;
}

pugi::xml_attribute CallContext::findAttr(const char* name) const
{
    // Names are unique ignoring case (the document's check), so the spelling callers send is looked for first, by
    // the cheaper comparison.
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(a.name(), name) == 0)
            return a;
    }
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        if (qstricmp(a.name(), name) == 0)
            return a;
    }
    return {};
}

QString CallContext::text(const char* name) const
{
    pugi::xml_attribute a = findAttr(name);
    if (!a)
        throw Refusal(QStringLiteral("参数[%1]缺失").arg(QLatin1String(name)));
    return QString::fromUtf8(a.value());
}

QString CallContext::optText(const char* name, const QString& def) const
{
    pugi::xml_attribute a = findAttr(name);
    // An attribute that is present but empty gives an empty text, not the default.
    return a ? QString::fromUtf8(a.value()) : def;
}

qint64 CallContext::integer(const char* name) const
{
    const QString t = text(name);
    qint64 v = 0;
    if (!parseStrictInt(t, v))
        throw Refusal(QStringLiteral("参数[%1]的值“%2”不是整数").arg(QLatin1String(name), t.left(40)));
    return v;
}

CallContext::LookupKey CallContext::bookKey(int ztbh)
{
    // Fields a kind does not use stay zero or empty, and the kind itself keeps equal numbers of
    // different lookups apart.
    return {LookupKey::Book, ztbh, 0, 0, {}, {}};
}

CallContext::LookupKey CallContext::offerKey(int ztbh, int ywlb, int box, const QString& code)
{
    return {LookupKey::Offer, ztbh, ywlb, box, {}, code};
}

CallContext::LookupKey CallContext::dictKey(const QString& dictionary, const QString& code)
{
    return {LookupKey::Dictionary, 0, 0, 0, dictionary, code};
}

CallContext::LookupKey CallContext::subjectKey(int ztbh, const QString& code)
{
    return {LookupKey::Subject, ztbh, 0, 0, {}, code};
}

bool CallContext::bookExists(int ztbh)
{
    const LookupKey key = bookKey(ztbh);
    if (const auto it = m_found.constFind(key); it != m_found.constEnd())
        return *it;
    // The user's grant comes with it: whoever asks whether an account set exists asks for the rights next.
    Rows q = db.exec(QStringLiteral("SELECT g.l_grant FROM cf_account_set a LEFT JOIN cf_user_book g ON g.l_ztbh = "
                                    "a.l_ztbh AND g.vc_login = ? WHERE a.l_ztbh = ?"),
                     {user, ztbh});
    const bool found = q.next();
    m_found.insert(key, found);
    // The left join returns a row for an existing account set even without a grant. Its null
    // becomes -1, so grantOf needs no statement of its own to learn that the user has none.
    if (found)
        m_grants.insert(ztbh, q.value(0).isNull() ? -1 : q.value(0).toInt());
    return found;
}

QList<qint64> CallContext::integerList(const char* name) const
{
    QList<qint64> out;
    // Empty entries are not skipped here: "3,,5" is refused. Order and duplicates are kept, so
    // lists read this way can be matched by position.
    for (const QString& p : listEntries(text(name), name)) {
        qint64 v = 0;
        if (!parseStrictInt(p, v))
            throw Refusal(QStringLiteral("参数[%1]的列表无法解析").arg(QLatin1String(name)));
        out.append(v);
    }
    return out;
}

QString CallContext::serverNow()
{
    // Both statements give local time in one layout, whichever database is behind the call.
    return db.isSqlite()
               ? db.scalar(QStringLiteral("SELECT strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime')")).toString()
               : db.scalar(QStringLiteral("SELECT to_char(LOCALTIMESTAMP, 'YYYY-MM-DD\"T\"HH24:MI:SS')")).toString();
}

QString CallContext::bookCaption(int ztbh)
{
    QVariant n = db.scalar(QStringLiteral("SELECT vc_name FROM cf_account_set WHERE l_ztbh = ?"), {ztbh});
    return n.isValid() ? QStringLiteral("%1 %2").arg(ztbh).arg(n.toString()) : QString::number(ztbh);
}
int CallContext::grantOf(int ztbh)
{
    // 3 sets both bits a caller can ask requireGrant for, 2 for deleting and 1 for changing,
    // without reading a grant.
    if (super)
        return 3;
    if (const auto it = m_grants.constFind(ztbh); it != m_grants.constEnd())
        return *it;
    QVariant g =
        db.scalar(QStringLiteral("SELECT l_grant FROM cf_user_book WHERE vc_login = ? AND l_ztbh = ?"), {user, ztbh});
    const int grant = g.isValid() ? g.toInt() : -1;
    m_grants.insert(ztbh, grant);
    return grant;
}
int CallContext::bookCode(const QString& codeText, const char* what)
{
    qint64 v = 0;
    if (!parseStrictInt(codeText, v))
        throw Refusal(QStringLiteral("参数[%1]的账套代码“%2”不正确").arg(QLatin1String(what), codeText.left(40)));
    // The cast loses nothing, because parseStrictInt lets at most nine digits through.
    return int(v);
}
int CallContext::visibleBook(const QString& codeText, const char* what)
{
    const int ztbh = bookCode(codeText, what);
    // Existence comes first, so that an unknown code gets its own message. The lookup also stores
    // the grant that requireVisible reads next.
    if (!bookExists(ztbh))
        throw Refusal(QStringLiteral("账套[%1]不存在").arg(ztbh));
    requireVisible(ztbh);
    return ztbh;
}
void CallContext::bookFound(int ztbh, bool found, int grant)
{
    // The answer is stored before a refusal is thrown, so bookExists later agrees with it.
    m_found.insert(bookKey(ztbh), found);
    if (found)
        m_grants.insert(ztbh, grant);
    if (!found)
        throw Refusal(QStringLiteral("账套[%1]不存在").arg(ztbh));
    requireVisible(ztbh);
}
void CallContext::requireVisible(int ztbh)
{
    // A grant of 0 passes: the user may see the account set without either right to alter it.
    if (grantOf(ztbh) < 0)
        throw Refusal(QStringLiteral("用户[%1]无权访问账套[%2]").arg(user, bookCaption(ztbh)));
}
void CallContext::requireGrant(int ztbh, int bit)
{
    if ((grantOf(ztbh) & bit) == 0) {
        throw Refusal(bit == 2 ? QStringLiteral("用户[%1]没有账套[%2]的删除权限").arg(user, bookCaption(ztbh))
                               : QStringLiteral("用户[%1]没有账套[%2]的修改权限").arg(user, bookCaption(ztbh)));
    }
}
QStringList CallContext::listEntries(const QString& listText, const char* what)
{
    // n commas make n + 1 entries. With a limit of 3, "1,2,3" has two commas and passes, while a
    // third comma is refused before the text is split.
    if (listText.count(QLatin1Char(',')) >= cfrules::kMaxListEntries)
        throw Refusal(QStringLiteral("参数[%1]的列表超过%2项，请分批操作")
                          .arg(QLatin1String(what))
                          .arg(cfrules::kMaxListEntries));
    return listText.split(QLatin1Char(','));
}

QList<int> CallContext::bookList(const QString& listText, const char* what)
{
    QList<int> out;
    QSet<int> seen;
    for (const QString& part : listEntries(listText, what)) {
        if (part.trimmed().isEmpty())
            continue;
        const int z = visibleBook(part, what);
        // Each account set is taken once, at its first place: "5,3,,5" gives 5, 3.
        if (!seen.contains(z)) {
            seen.insert(z);
            out.append(z);
        }
    }
    if (out.isEmpty())
        throw Refusal(QStringLiteral("参数[%1]没有指定账套").arg(QLatin1String(what)));
    return out;
}

QList<int> CallContext::visibleBooks()
{
    Rows q =
        super ? db.exec(QStringLiteral("SELECT l_ztbh FROM cf_account_set ORDER BY l_ztbh"))
              : db.exec(QStringLiteral("SELECT l_ztbh FROM cf_user_book WHERE vc_login = ? ORDER BY l_ztbh"), {user});
    QList<int> out;
    while (q.next())
        out.append(q.value(0).toInt());
    return out;
}

void CallContext::lockBook(int ztbh)
{
    // The text is the lock's identity, such as "book:12", so every writer must come through here
    // to meet the others on it.
    db.lock(QStringLiteral("book:%1").arg(ztbh));
}

} // namespace cfserver
