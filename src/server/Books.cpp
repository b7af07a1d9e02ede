// Account sets, their parameters and the dictionaries, as administrators set them up without SQL. Every change
// goes into the history beside the rules' changes.
#include "Books.h"
#include "History.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace cfserver::books {

namespace {

// The order matters: addBook takes the first entry as the type of an account set that names none.
// The same list feeds the check and the wording of its refusal.
const QStringList& bookTypes()
{
    static const QStringList types = {QStringLiteral("管理账套"), QStringLiteral("侧袋账套")};
    return types;
}

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The form an account set has in the history. The keys are the column names of cf_account_set; the
// rule and subject counts of BookInfo are left out because they are not stored with the set.
QJsonObject bookJson(const BookInfo& b)
{
    return QJsonObject{{QStringLiteral("l_ztbh"), b.code},
                       {QStringLiteral("vc_name"), b.name},
                       {QStringLiteral("vc_fullname"), b.fullName},
                       {QStringLiteral("vc_booktype"), b.type}};
}

void checkCode(int code)
{
    if (code < 1 || code > 999999999)
        throw Refusal(QStringLiteral("账套代码应为1到999999999之间的整数，不是%1").arg(code));
}

// Blankness is judged on the trimmed text, but length and control characters on the text as
// passed, so callers trim first when they store the trimmed form. Tabs and line breaks count as
// control characters and are refused too.
void checkText(const QString& text, const QString& what, int max, bool required)
{
    if (required && text.trimmed().isEmpty())
        throw Refusal(QStringLiteral("%1不能为空").arg(what));
    if (text.size() > max)
        throw Refusal(QStringLiteral("%1不能超过%2个字符").arg(what).arg(max));
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            throw Refusal(QStringLiteral("%1含有控制字符").arg(what));
    }
}

void checkType(const QString& type)
{
    if (!bookTypes().contains(type))
        throw Refusal(
            QStringLiteral("账套类型“%1”不正确，应为%2").arg(type.left(20), bookTypes().join(QStringLiteral("或"))));
}

// Reads the stored fields of one account set and throws when there is none, so it doubles as the
// existence check for changes. The rules and subjects counts keep their defaults; list() is what
// fills them.
BookInfo load(Database& db, int code)
{
    Rows q = db.exec(QStringLiteral("SELECT vc_name, vc_fullname, vc_booktype FROM cf_account_set WHERE l_ztbh = ?"),
                     {code});
    if (!q.next())
        throw Refusal(QStringLiteral("账套[%1]不存在").arg(code));
    BookInfo b;
    b.code = code;
    b.name = q.value(0).toString();
    b.fullName = q.value(1).toString();
    b.type = q.value(2).toString();
    return b;
}

// The risk-reserve ratio is a percentage the editor puts into captions: a plain number from 0 to 100.
void checkParam(const QString& name, const QString& value)
{
    static const QRegularExpression nameRe(QStringLiteral("^[A-Z][A-Z0-9_]{0,63}$"));
    if (!nameRe.match(name).hasMatch())
        throw Refusal(QStringLiteral("参数名“%1”不正确：应为大写字母、数字和下划线，以字母开头，至多64个字符")
                          .arg(name.left(64)));
    // This has to come before the number pattern: in a regular expression "$" also matches ahead
    // of a final line break, and the control character check has refused such a value by then. An
    // empty value passes here, as it is allowed for parameters other than the ratio.
    checkText(value, QStringLiteral("参数值"), 200, false);
    if (name == QLatin1String(kRiskReserveRatio)) {
        static const QRegularExpression number(QStringLiteral("^\\d{1,3}(\\.\\d{1,4})?$"));
        // The pattern alone lets through up to 999.9999, so the upper bound is tested on the
        // number: "12.5" and "100" pass, "100.5" matches the pattern but is refused, and "", "-1"
        // and "10%" fail the pattern.
        if (!number.match(value).hasMatch() || value.toDouble() > 100)
            throw Refusal(QStringLiteral("管理人风险准备金比例（%1）应为0到100之间的数，如 10 或 12.5，不是“%2”")
                              .arg(QLatin1String(kRiskReserveRatio), value.left(40)));
    }
}

} // namespace

void addBook(Database& db, const QString& actor, BookInfo b)
{
    // Trimming and defaults come before the text checks so that these see exactly what will be
    // stored. A blank full name becomes the name, and a blank type the first of bookTypes().
    checkCode(b.code);
    b.name = b.name.trimmed();
    b.fullName = b.fullName.trimmed().isEmpty() ? b.name : b.fullName.trimmed();
    b.type = b.type.trimmed().isEmpty() ? bookTypes().first() : b.type.trimmed();
    checkText(b.name, QStringLiteral("账套名称"), 100, true);
    checkText(b.fullName, QStringLiteral("账套全称"), 200, true);
    checkType(b.type);
    inWriteTransaction(db, [&] {
        // Looked up in the same transaction as the insert, so a code already taken is answered
        // with a sentence for the user rather than a database error.
        if (db.scalar(QStringLiteral("SELECT 1 FROM cf_account_set WHERE l_ztbh = ?"), {b.code}).isValid())
            throw Refusal(QStringLiteral("账套[%1]已存在").arg(b.code));
        db.exec(QStringLiteral("INSERT INTO cf_account_set (l_ztbh, vc_name, vc_fullname, vc_booktype) VALUES (?, ?, "
                               "?, ?)"),
                {b.code, b.name, b.fullName, b.type});
        // An empty before-state marks the entry as an addition; removeBook does the reverse and
        // leaves the after-state empty.
        recordChange(db, actor, historyop::kBookAdd, b.code, QString(), json(bookJson(b)));
    });
}

void changeBook(Database& db, const QString& actor, int code, const QString& name, const QString& fullName,
                const QString& type)
{
    // An empty argument means "leave as it is", but one of blanks alone is an error: "" skips the
    // check, while "  " is trimmed to nothing and refused. The type below follows the same rule.
    if (!name.isEmpty())
        checkText(name.trimmed(), QStringLiteral("账套名称"), 100, true);
    if (!fullName.isEmpty())
        checkText(fullName.trimmed(), QStringLiteral("账套全称"), 200, true);
    if (!type.isEmpty())
        checkType(type.trimmed());
    inWriteTransaction(db, [&] {
        // The update writes all three columns, so the ones not being changed are taken from this
        // read. It belongs inside the transaction: values read earlier could put back what someone
        // else has changed since. A call that changes nothing still updates the row and adds a
        // history entry.
        const BookInfo before = load(db, code);
        BookInfo after = before;
        if (!name.trimmed().isEmpty())
            after.name = name.trimmed();
        if (!fullName.trimmed().isEmpty())
            after.fullName = fullName.trimmed();
        if (!type.trimmed().isEmpty())
            after.type = type.trimmed();
        db.exec(QStringLiteral("UPDATE cf_account_set SET vc_name = ?, vc_fullname = ?, vc_booktype = ? WHERE l_ztbh "
                               "= ?"),
                {after.name, after.fullName, after.type, code});
        recordChange(db, actor, historyop::kBookChange, code, json(bookJson(before)), json(bookJson(after)));
    });
}

void removeBook(Database& db, const QString& actor, int code)
{
    inWriteTransaction(db, [&] {
        const BookInfo before = load(db, code);
        // Rules are never removed along with their account set; as long as one is left, the
        // removal is refused with their number.
        const int rules = db.scalar(QStringLiteral("SELECT COUNT(*) FROM cf_rule WHERE l_ztbh = ?"), {code}).toInt();
        if (rules > 0)
            throw Refusal(QStringLiteral("账套[%1 %2]中还有%3条清算款结转规则，不能删除；请先删除这些规则")
                              .arg(code)
                              .arg(before.name)
                              .arg(rules));
        // The history entry is built before the deletes, while the subjects can still be counted.
        // It keeps their number, not the subjects themselves.
        QJsonObject o = bookJson(before);
        o.insert(QStringLiteral("subjects"),
                 db.scalar(QStringLiteral("SELECT COUNT(*) FROM cf_subject WHERE l_ztbh = ?"), {code}).toInt());
        // Offers, subjects, parameters and rights go with it (their keys cascade).
        db.exec(QStringLiteral("DELETE FROM cf_subject_offer WHERE l_ztbh = ?"), {code});
        db.exec(QStringLiteral("DELETE FROM cf_account_set WHERE l_ztbh = ?"), {code});
        recordChange(db, actor, historyop::kBookRemove, code, json(o), QString());
    });
}

void setParam(Database& db, const QString& actor, int code, const QString& nameText, const QString& value)
{
    // Upper-cased before the check, so a name typed in lower case is accepted and finds the same
    // row as its upper-case form. The value is stored as given, without trimming.
    const QString name = nameText.trimmed().toUpper();
    checkParam(name, value);
    inWriteTransaction(db, [&] {
        // Called for its refusal alone: an unknown account set ends the change here, before a
        // parameter is written for it.
        load(db, code);
        // The old value decides two things: whether the row is updated or inserted, and whether
        // the history entry has a before-state.
        const QVariant old = db.scalar(
            QStringLiteral("SELECT vc_value FROM cf_account_param WHERE l_ztbh = ? AND vc_param = ?"), {code, name});
        if (old.isValid())
            db.exec(QStringLiteral("UPDATE cf_account_param SET vc_value = ? WHERE l_ztbh = ? AND vc_param = ?"),
                    {value, code, name});
        else
            db.exec(QStringLiteral("INSERT INTO cf_account_param (l_ztbh, vc_param, vc_value) VALUES (?, ?, ?)"),
                    {code, name, value});
        recordChange(db, actor, historyop::kBookParam, code,
                     old.isValid()
                         ? json({{QStringLiteral("vc_param"), name}, {QStringLiteral("vc_value"), old.toString()}})
                         : QString(),
                     json({{QStringLiteral("vc_param"), name}, {QStringLiteral("vc_value"), value}}));
    });
}

QList<BookInfo> list(Database& db)
{
    QList<BookInfo> out;
    // Both queries run within one transaction, and an exception from either rolls it back before
    // going on to the caller.
    db.begin();
    try {
        // The counts are subqueries rather than joins: joining a set's 3 rules and 4 subjects
        // would give 12 rows to count, and a set with neither would need outer joins to stay in
        // the list.
        Rows q = db.exec(QStringLiteral(
            "SELECT a.l_ztbh, a.vc_name, a.vc_fullname, a.vc_booktype,"
            " (SELECT COUNT(*) FROM cf_rule r WHERE r.l_ztbh = a.l_ztbh),"
            " (SELECT COUNT(*) FROM cf_subject s WHERE s.l_ztbh = a.l_ztbh) FROM cf_account_set a ORDER BY a.l_ztbh"));
        while (q.next()) {
            BookInfo b;
            b.code = q.value(0).toInt();
            b.name = q.value(1).toString();
            b.fullName = q.value(2).toString();
            b.type = q.value(3).toString();
            b.rules = q.value(4).toInt();
            b.subjects = q.value(5).toInt();
            out.append(b);
        }
        Rows p = db.exec(
            QStringLiteral("SELECT l_ztbh, vc_param, vc_value FROM cf_account_param ORDER BY l_ztbh, vc_param"));
        // Merges the parameters into the sets in one pass, which works only because both queries
        // are ordered by l_ztbh. With sets 1, 3 and 5, a parameter of 3 moves the position to the
        // second set, where further parameters of 3 find it at once; a parameter of 4 would move
        // it on to 5 and be dropped.
        qsizetype at = 0;
        while (p.next()) {
            const int code = p.value(0).toInt();
            while (at < out.size() && out[at].code < code)
                ++at;
            if (at < out.size() && out[at].code == code)
                out[at].params.append({p.value(1).toString(), p.value(2).toString()});
        }
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return out;
}

QList<DictEntry> dictionary(Database& db, const QString& name)
{
    Rows q = name.isEmpty()
                 ? db.exec(QStringLiteral(
                       "SELECT vc_dict, vc_code, vc_caption, l_order FROM cf_dictionary ORDER BY vc_dict, "
                       "l_order, vc_code"))
                 : db.exec(QStringLiteral(
                               "SELECT vc_dict, vc_code, vc_caption, l_order FROM cf_dictionary WHERE vc_dict = ? "
                               "ORDER BY l_order, vc_code"),
                           {name});
    QList<DictEntry> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()});
    // A dictionary exists only through its entries, so a name without any is refused as unknown.
    // Asking for all dictionaries with an empty name may return an empty list.
    if (!name.isEmpty() && out.isEmpty())
        throw Refusal(QStringLiteral("字典[%1]不存在").arg(name.left(32)));
    return out;
}

void setDictEntry(Database& db, const QString& actor, const QString& dictText, const QString& codeText,
                  const QString& caption)
{
    const QString dict = dictText.trimmed(), code = codeText.trimmed();
    checkText(dict, QStringLiteral("字典名"), 32, true);
    checkText(code, QStringLiteral("字典代码"), 32, true);
    checkText(caption.trimmed(), QStringLiteral("字典名称"), 100, true);
    // These lists are the system's own, worked out from the account sets and users.
    static const QStringList computed = {QStringLiteral("用户账套"), QStringLiteral("基金账套"),
                                         QStringLiteral("管理账套"), QStringLiteral("用户列表")};
    if (computed.contains(dict))
        throw Refusal(QStringLiteral("字典[%1]由账套或用户生成，不能直接修改").arg(dict));
    // A known code gets a new caption and keeps its place; an unknown one is appended. An unknown
    // dictionary name is not refused, so its first entry creates the dictionary.
    inWriteTransaction(db, [&] {
        const QVariant old = db.scalar(
            QStringLiteral("SELECT vc_caption FROM cf_dictionary WHERE vc_dict = ? AND vc_code = ?"), {dict, code});
        if (old.isValid()) {
            db.exec(QStringLiteral("UPDATE cf_dictionary SET vc_caption = ? WHERE vc_dict = ? AND vc_code = ?"),
                    {caption.trimmed(), dict, code});
        } else {
            // One past the highest order in use: 1, 2 and 5 give 6. In a new dictionary MAX is
            // null, COALESCE makes it 0, and the entry gets 1.
            const int order =
                db.scalar(QStringLiteral("SELECT COALESCE(MAX(l_order), 0) FROM cf_dictionary WHERE vc_dict = ?"),
                          {dict})
                    .toInt() +
                1;
            db.exec(QStringLiteral("INSERT INTO cf_dictionary (vc_dict, l_order, vc_code, vc_caption) VALUES (?, ?, ?, "
                                   "?)"),
                    {dict, order, code, caption.trimmed()});
        }
        auto entry = [&](const QString& text) {
            return json({{QStringLiteral("vc_dict"), dict},
                         {QStringLiteral("vc_code"), code},
                         {QStringLiteral("vc_caption"), text}});
        };
        // Dictionaries belong to no account set, so the entry carries 0, a code that checkCode
        // refuses for real sets.
        recordChange(db, actor, historyop::kDictionary, 0, old.isValid() ? entry(old.toString()) : QString(),
                     entry(caption.trimmed()));
    });
}

} // namespace cfserver::books
