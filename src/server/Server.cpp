#include "Database.h"
#include "RowsetWriter.h"
#include "ServerApi.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>
#include <algorithm>
#include <functional>
#include <map>
#include <pugixml.hpp>

namespace cfserver {

namespace {

const int kCategory = 3101;

QString subjectCaption(const QString& code, const QVariant& name)
{
    if (name.isNull() || name.toString().isEmpty())
        return code;
    return code + QLatin1Char(' ') + name.toString();
}

bool parseStrictInt(const QString& text, qint64& value)
{
    static const QRegularExpression re(QStringLiteral("^-?[0-9]{1,9}$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return false;
    value = t.toLongLong();
    return true;
}

struct Rule {
    qint64 id = 0;
    int ztbh = 0;
    int ywlb = kCategory;
    QString jzlx, jzzq;
    int ts = 0;
    QString rqlx, jyrlx, kmms, dykm, jfkm, dfkm, zy, yezfbz, llr, modified;
};

const char* const kRuleColumns = "l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, "
                                 "vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified";

Rule ruleFromQuery(const QSqlQuery& q)
{
    Rule r;
    r.id = q.value(0).toLongLong();
    r.ztbh = q.value(1).toInt();
    r.ywlb = q.value(2).toInt();
    r.jzlx = q.value(3).toString();
    r.jzzq = q.value(4).toString();
    r.ts = q.value(5).toInt();
    r.rqlx = q.value(6).toString();
    r.jyrlx = q.value(7).toString();
    r.kmms = q.value(8).toString();
    r.dykm = q.value(9).toString();
    r.jfkm = q.value(10).toString();
    r.dfkm = q.value(11).toString();
    r.zy = q.value(12).toString();
    r.yezfbz = q.value(13).toString();
    r.llr = q.value(14).toString();
    r.modified = q.value(15).toString();
    return r;
}

// What makes a parsed parameter text no well-formed document: the parser is lenient about text
// or further elements beside the root and about repeated attributes; empty when there is nothing.
QString notWellFormed(const pugi::xml_document& doc)
{
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        case pugi::node_element:
            ++elements;
            break;
        case pugi::node_declaration:
            if (n != doc.first_child())
                return QStringLiteral("XML声明不在文档开头");
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            return QStringLiteral("根元素之外有文本");
        default: // comments, processing instructions, document type
            break;
        }
    }
    if (elements == 0)
        return QStringLiteral("没有根元素");
    if (elements > 1)
        return QStringLiteral("有多个根元素");
    // Attribute names repeat neither exactly nor in another case (parameters are found ignoring case).
    struct Walker : pugi::xml_tree_walker {
        QString why;
        bool for_each(pugi::xml_node& node) override
        {
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
                    if (qstricmp(a.name(), b.name()) == 0) {
                        why = QStringLiteral("元素<%1>的属性[%2]重复")
                                  .arg(QString::fromUtf8(node.name()), QString::fromUtf8(b.name()));
                        return false;
                    }
                }
            }
            return true;
        }
    } walker;
    pugi::xml_node root = doc.document_element();
    if (!walker.for_each(root) || !root.traverse(walker))
        return walker.why;
    return {};
}

} // namespace

struct BusinessServer::Impl {
    Database db;

    // Per call.
    QString user;
    bool super = false;
    pugi::xml_node root;
    QString data;

    using Handler = std::function<int(Impl&)>;
    static const std::map<QString, Handler>& handlers();

    // --- parameter access
    pugi::xml_attribute findAttr(const char* name) const
    {
        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
            if (qstricmp(a.name(), name) == 0)
                return a;
        }
        return {};
    }
    bool hasAttr(const char* name) const { return bool(findAttr(name)); }
    QString text(const char* name) const
    {
        pugi::xml_attribute a = findAttr(name);
        if (!a)
            throw Refusal(QStringLiteral("参数[%1]缺失").arg(QLatin1String(name)));
        return QString::fromUtf8(a.value());
    }
    QString optText(const char* name, const QString& def = {}) const
    {
        pugi::xml_attribute a = findAttr(name);
        return a ? QString::fromUtf8(a.value()) : def;
    }
    qint64 integer(const char* name) const
    {
        const QString t = text(name);
        qint64 v = 0;
        if (!parseStrictInt(t, v))
            throw Refusal(QStringLiteral("参数[%1]的值“%2”不是整数").arg(QLatin1String(name), t.left(40)));
        return v;
    }

    // --- account sets and rights
    QString bookCaption(int ztbh)
    {
        QVariant n = db.scalar(QStringLiteral("SELECT vc_name FROM cf_account_set WHERE l_ztbh = ?"), {ztbh});
        return n.isValid() ? QStringLiteral("%1 %2").arg(ztbh).arg(n.toString()) : QString::number(ztbh);
    }
    // -1 when the user may not see the account set.
    int grantOf(int ztbh)
    {
        if (super)
            return 3;
        QVariant g = db.scalar(QStringLiteral("SELECT l_grant FROM cf_user_book WHERE vc_login = ? AND l_ztbh = ?"),
                               {user, ztbh});
        return g.isValid() ? g.toInt() : -1;
    }
    int visibleBook(const QString& codeText, const char* what = "FundID")
    {
        qint64 v = 0;
        if (!parseStrictInt(codeText, v))
            throw Refusal(QStringLiteral("参数[%1]的账套代码“%2”不正确").arg(QLatin1String(what), codeText.left(40)));
        const int ztbh = int(v);
        if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_account_set WHERE l_ztbh = ?"), {ztbh}).isValid())
            throw Refusal(QStringLiteral("账套[%1]不存在").arg(ztbh));
        if (grantOf(ztbh) < 0)
            throw Refusal(QStringLiteral("用户[%1]无权访问账套[%2]").arg(user, bookCaption(ztbh)));
        return ztbh;
    }
    void requireGrant(int ztbh, int bit)
    {
        if ((grantOf(ztbh) & bit) == 0) {
            throw Refusal(bit == 2 ? QStringLiteral("用户[%1]没有账套[%2]的删除权限").arg(user, bookCaption(ztbh))
                                   : QStringLiteral("用户[%1]没有账套[%2]的修改权限").arg(user, bookCaption(ztbh)));
        }
    }
    // Comma list of account-set codes; empty entries are skipped.
    QList<int> bookList(const QString& listText, const char* what)
    {
        QList<int> out;
        for (const QString& part : listText.split(QLatin1Char(','))) {
            if (part.trimmed().isEmpty())
                continue;
            const int z = visibleBook(part, what);
            if (!out.contains(z))
                out.append(z);
        }
        if (out.isEmpty())
            throw Refusal(QStringLiteral("参数[%1]没有指定账套").arg(QLatin1String(what)));
        return out;
    }

    bool loadRule(qint64 id, Rule& r)
    {
        QSqlQuery q =
            db.exec(QStringLiteral("SELECT %1 FROM cf_rule WHERE l_bh = ?").arg(QLatin1String(kRuleColumns)), {id});
        if (!q.next())
            return false;
        r = ruleFromQuery(q);
        return true;
    }
    Rule sourceRule()
    {
        const int f = visibleBook(text("FundID"));
        const qint64 id = integer("ItemID");
        Rule r;
        if (!loadRule(id, r) || r.ztbh != f)
            throw Refusal(QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(bookCaption(f)).arg(id));
        return r;
    }

    struct Subject {
        bool found = false;
        QString name;
        int leaf = 0, kind = 0;
        QString yetj;
    };
    Subject subject(int ztbh, const QString& code)
    {
        Subject s;
        QSqlQuery q = db.exec(
            QStringLiteral("SELECT vc_name, l_leaf, l_kind, vc_yetj FROM cf_subject WHERE l_ztbh = ? AND vc_code = ?"),
            {ztbh, code});
        if (q.next()) {
            s.found = true;
            s.name = q.value(0).toString();
            s.leaf = q.value(1).toInt();
            s.kind = q.value(2).toInt();
            s.yetj = q.value(3).toString();
        }
        return s;
    }

    void validateRule(Rule& r);
    void checkSubjectsFor(const Rule& r, int ztbh);
    qint64 insertRule(Rule r);
    static QStringList ruleSubjects(const Rule& r)
    {
        QStringList out;
        for (const QString& c : {r.dykm, r.jfkm, r.dfkm}) {
            if (!c.isEmpty() && !out.contains(c))
                out.append(c);
        }
        return out;
    }

    // --- handlers
    int list();
    int item();
    int itemSave(bool add);
    int itemDel();
    int notExistKm();
    int leafMismatch();
    int ifSame();
    int itemCopy();
    int fullNames();
    int kmListOrder();
    int yecltj();
    int kmItem();
    int djkm();
    int sysParam();
    int dictionary();
    int serverDate();
    int userBooks();
    int formGrant();
    int kmTree();
};

const std::map<QString, BusinessServer::Impl::Handler>& BusinessServer::Impl::handlers()
{
    static const std::map<QString, Handler> map = {
        {QStringLiteral("QSKZDJZ_List"), &Impl::list},
        {QStringLiteral("QSKJZ_Item"), &Impl::item},
        {QStringLiteral("QSKJZ_Item_Add"), [](Impl& i) { return i.itemSave(true); }},
        {QStringLiteral("QSKJZ_Item_Update"), [](Impl& i) { return i.itemSave(false); }},
        {QStringLiteral("QSKJZ_Item_Del"), &Impl::itemDel},
        {QStringLiteral("QSKJZ_NotExistKM"), &Impl::notExistKm},
        {QStringLiteral("QSKJZ_SFXDDJKM"), &Impl::leafMismatch},
        {QStringLiteral("QSKJZ_IFSAME"), &Impl::ifSame},
        {QStringLiteral("QSKJZ_Item_Copy"), &Impl::itemCopy},
        {QStringLiteral("QSKJZ_GETZTBHFULLNAME"), &Impl::fullNames},
        {QStringLiteral("Account_KMList_Order"), &Impl::kmListOrder},
        {QStringLiteral("Get_yecltj"), &Impl::yecltj},
        {QStringLiteral("Account_KM_Item"), &Impl::kmItem},
        {QStringLiteral("JZKM_Djkm"), &Impl::djkm},
        {QStringLiteral("Get_Account_SysParam"), &Impl::sysParam},
        {QStringLiteral("SYS_Dictionary"), &Impl::dictionary},
        {QStringLiteral("SYS_ServerDate"), &Impl::serverDate},
        {QStringLiteral("SYS_UserBooks"), &Impl::userBooks},
        {QStringLiteral("SYS_FormGrant"), &Impl::formGrant},
        {QStringLiteral("Account_KM_Tree"), &Impl::kmTree},
    };
    return map;
}

// ---------------------------------------------------------------- rule list and record

int BusinessServer::Impl::list()
{
    const QString fund = text("FundID").trimmed();
    QList<int> books;
    if (fund == QStringLiteral("<全部>")) {
        QSqlQuery q = super ? db.exec(QStringLiteral("SELECT l_ztbh FROM cf_account_set ORDER BY l_ztbh"))
                            : db.exec(QStringLiteral("SELECT l_ztbh FROM cf_user_book WHERE vc_login = ? "
                                                     "ORDER BY l_ztbh"),
                                      {user});
        while (q.next())
            books.append(q.value(0).toInt());
    } else {
        books = bookList(fund, "FundID");
        std::sort(books.begin(), books.end());
    }
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("L_BH"), T::Int);
    w.addField(QStringLiteral("L_ZTBH"), T::Int);
    w.addField(QStringLiteral("VC_ZY"), T::Text, 100);
    w.addField(QStringLiteral("L_KMMS"), T::Text, 1);
    w.addField(QStringLiteral("VC_DYKMMC"), T::Text, 200);
    w.addField(QStringLiteral("VC_JFKMMC"), T::Text, 200);
    w.addField(QStringLiteral("VC_DFKMMC"), T::Text, 200);
    w.addField(QStringLiteral("VC_YEZFBZ"), T::Text, 2);
    w.addField(QStringLiteral("L_RQLX"), T::Text, 1);
    w.addField(QStringLiteral("vc_JYRLX"), T::Text, 32);
    w.addField(QStringLiteral("L_TS"), T::Int);
    w.addField(QStringLiteral("VC_JZZQ"), T::Text, 2);
    w.addField(QStringLiteral("VC_LLR"), T::Text, 32);
    w.addField(QStringLiteral("VC_DYKM"), T::Text, 64);
    w.addField(QStringLiteral("VC_JFKM"), T::Text, 64);
    w.addField(QStringLiteral("VC_DFKM"), T::Text, 64);
    const QString sqlAll = QStringLiteral(
        "SELECT r.l_bh, r.l_ztbh, r.vc_zy, r.l_kmms, r.vc_dykm, d.vc_name, r.vc_jfkm, j.vc_name, r.vc_dfkm, "
        "c.vc_name, r.l_yezfbz, r.l_rqlx, r.vc_jyrlx, r.l_ts, r.vc_jzzq, r.vc_llr FROM cf_rule r "
        "LEFT JOIN cf_subject d ON d.l_ztbh = r.l_ztbh AND d.vc_code = r.vc_dykm "
        "LEFT JOIN cf_subject j ON j.l_ztbh = r.l_ztbh AND j.vc_code = r.vc_jfkm "
        "LEFT JOIN cf_subject c ON c.l_ztbh = r.l_ztbh AND c.vc_code = r.vc_dfkm ");
    auto emitRows = [&](QSqlQuery& q) {
        while (q.next()) {
            w.beginRow();
            w.setInt(q.value(0).toLongLong());
            w.setInt(q.value(1).toLongLong());
            w.setText(q.value(2).toString());
            w.setText(q.value(3).toString());
            const QString dy = q.value(4).toString(), jf = q.value(6).toString(), df = q.value(8).toString();
            w.setCaption(dy, q.value(5).toString());
            w.setCaption(jf, q.value(7).toString());
            w.setCaption(df, q.value(9).toString());
            w.setText(q.value(10).toString());
            w.setText(q.value(11).toString());
            w.setText(q.value(12).toString());
            w.setInt(q.value(13).toLongLong());
            w.setText(q.value(14).toString());
            w.setText(q.value(15).toString());
            w.setText(dy);
            w.setText(jf);
            w.setText(df);
            w.endRow();
        }
    };
    if (fund == QStringLiteral("<全部>") && super) {
        QSqlQuery q = db.exec(sqlAll + QStringLiteral("ORDER BY r.l_ztbh, r.l_bh"));
        emitRows(q);
    } else if (fund == QStringLiteral("<全部>")) {
        QSqlQuery q = db.exec(sqlAll + QStringLiteral("JOIN cf_user_book b ON b.l_ztbh = r.l_ztbh AND b.vc_login = ? "
                                                      "ORDER BY r.l_ztbh, r.l_bh"),
                              {user});
        emitRows(q);
    } else {
        for (int z : books) {
            QSqlQuery q = db.exec(sqlAll + QStringLiteral("WHERE r.l_ztbh = ? ORDER BY r.l_bh"), {z});
            emitRows(q);
        }
    }
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::item()
{
    const int f = visibleBook(text("FundID"));
    const qint64 id = integer("ItemID");
    RowsetWriter w;
    using T = RowsetWriter::Type;
    const QList<std::pair<const char*, T>> fields = {
        {"ItemID", T::Int},     {"l_ztbh", T::Int},   {"l_ywlb", T::Int},          {"vc_jzlx", T::Text},
        {"vc_jzzq", T::Text},   {"l_ts", T::Int},     {"l_rqlx", T::Text},         {"vc_JYRLX", T::Text},
        {"l_kmms", T::Text},    {"vc_dykm", T::Text}, {"vc_dykmmc", T::Text},      {"vc_jfkm", T::Text},
        {"vc_JFkmmc", T::Text}, {"vc_dfkm", T::Text}, {"vc_DFkmmc", T::Text},      {"vc_zy", T::Text},
        {"l_yezfbz", T::Text},  {"vc_llr", T::Text},  {"d_modified", T::DateTime},
    };
    for (const auto& [name, type] : fields)
        w.addField(QLatin1String(name), type, 200);
    Rule r;
    if (loadRule(id, r) && r.ztbh == f) {
        w.beginRow();
        w.setInt(r.id);
        w.setInt(r.ztbh);
        w.setInt(r.ywlb);
        w.setText(r.jzlx);
        w.setText(r.jzzq);
        w.setInt(r.ts);
        w.setText(r.rqlx);
        w.setText(r.jyrlx);
        w.setText(r.kmms);
        for (const QString& code : {r.dykm, r.jfkm, r.dfkm}) {
            w.setText(code);
            const Subject s = subject(r.ztbh, code);
            w.setText(subjectCaption(code, s.found ? QVariant(s.name) : QVariant()));
        }
        w.setText(r.zy);
        w.setText(r.yezfbz);
        w.setText(r.llr);
        w.setDateTime(r.modified);
        w.endRow();
    }
    data = w.finish();
    return w.rowCount();
}

// Subjects exist in ztbh and are offered for their boxes; mode 1 wants bottom-level subjects.
void BusinessServer::Impl::checkSubjectsFor(const Rule& r, int ztbh)
{
    const QString boxes[3] = {QStringLiteral("对应科目"), QStringLiteral("借方科目"), QStringLiteral("贷方科目")};
    const QString codes[3] = {r.dykm, r.jfkm, r.dfkm};
    for (int box = 0; box < 3; ++box) {
        const Subject s = subject(ztbh, codes[box]);
        if (!s.found)
            throw Refusal(QStringLiteral("[%1]%2在账套[%3]中不存在").arg(boxes[box], codes[box], bookCaption(ztbh)));
        if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_subject_offer WHERE l_ztbh = ? AND l_ywlb = ? AND "
                                      "vc_code = ? AND l_jdfx = ?"),
                       {ztbh, r.ywlb, codes[box], box})
                 .isValid())
            throw Refusal(QStringLiteral("科目%1不能作为[%2]使用").arg(codes[box], boxes[box]));
        if (r.kmms == QLatin1String("1") && s.leaf != 1)
            throw Refusal(
                QStringLiteral("[%1]%2为非底级科目，底级科目模式下请选择底级科目").arg(boxes[box], codes[box]));
    }
}

void BusinessServer::Impl::validateRule(Rule& r)
{
    auto oneOf = [&](const char* name, const QString& v, const QStringList& allowed) {
        if (!allowed.contains(v))
            throw Refusal(QStringLiteral("参数[%1]的值“%2”不在允许的范围内（%3）")
                              .arg(QLatin1String(name), v.left(40), allowed.join(QLatin1Char(','))));
    };
    auto code = [&](const char* name, const char* caption) {
        const QString v = text(name).trimmed();
        if (v.isEmpty())
            throw Refusal(QStringLiteral("请选择[%1]").arg(QLatin1String(caption)));
        if (v.size() > 64)
            throw Refusal(QStringLiteral("[%1]的代码超过64个字符").arg(QLatin1String(caption)));
        return v;
    };
    const int f = visibleBook(text("FundID"));
    requireGrant(f, 1);
    r.ztbh = f;
    r.ywlb = int(integer("l_ywlb"));
    r.jzlx = text("vc_jzlx");
    if (r.jzlx.size() > 8)
        throw Refusal(QStringLiteral("参数[vc_jzlx]超过8个字符"));
    r.jzzq = text("vc_jzzq");
    oneOf("vc_jzzq", r.jzzq, {"04", "03", "02", "01"});
    const qint64 ts = integer("l_ts");
    if (ts < 0 || ts > 20)
        throw Refusal(QStringLiteral("[结转天数]必须在0到20天之间"));
    r.ts = int(ts);
    r.rqlx = text("l_rqlx");
    oneOf("l_rqlx", r.rqlx, {"0", "1"});
    r.jyrlx = text("vc_JYRLX").trimmed();
    if (r.rqlx == QLatin1String("0") && r.jyrlx.isEmpty())
        throw Refusal(QStringLiteral("日期类型为交易日时请选择[交易日类型]"));
    if (!r.jyrlx.isEmpty() &&
        !db.scalar(QStringLiteral("SELECT 1 FROM cf_dictionary WHERE vc_dict = '10101' AND vc_code = ?"), {r.jyrlx})
             .isValid())
        throw Refusal(QStringLiteral("[交易日类型]“%1”不存在").arg(r.jyrlx.left(40)));
    r.kmms = text("l_kmms");
    oneOf("l_kmms", r.kmms, {"1", "2", "3"});
    r.dykm = code("vc_dykm", "对应科目");
    r.jfkm = code("vc_jfkm", "借方科目");
    r.dfkm = code("vc_dfkm", "贷方科目");
    r.zy = text("vc_zy");
    if (r.zy.trimmed().isEmpty())
        throw Refusal(QStringLiteral("请输入[摘要]"));
    if (r.zy.size() > 100)
        throw Refusal(QStringLiteral("[摘要]不能超过100个字符"));
    r.yezfbz = text("l_yezfbz").trimmed();
    oneOf("l_yezfbz", r.yezfbz, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    checkSubjectsFor(r, f);
}

qint64 BusinessServer::Impl::insertRule(Rule r)
{
    r.id = db.nextId(QStringLiteral("rule"));
    db.exec(QStringLiteral("INSERT INTO cf_rule (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(QLatin1String(kRuleColumns)),
            {r.id, r.ztbh, r.ywlb, r.jzlx, r.jzzq, r.ts, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.zy,
             r.yezfbz, user, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))});
    return r.id;
}

int BusinessServer::Impl::itemSave(bool add)
{
    Rule r;
    const qint64 id = integer("ItemID");
    validateRule(r);
    if (add)
        return int(insertRule(r));
    Rule old;
    if (!loadRule(id, old))
        throw Refusal(QStringLiteral("清算款结转记录[%1]不存在").arg(id));
    if (old.ztbh != r.ztbh)
        throw Refusal(QStringLiteral("清算款结转记录[%1]不属于账套[%2]").arg(id).arg(bookCaption(r.ztbh)));
    db.exec(QStringLiteral("UPDATE cf_rule SET l_ywlb = ?, vc_jzlx = ?, vc_jzzq = ?, l_ts = ?, l_rqlx = ?, "
                           "vc_jyrlx = ?, l_kmms = ?, vc_dykm = ?, vc_jfkm = ?, vc_dfkm = ?, vc_zy = ?, l_yezfbz = ?, "
                           "vc_llr = ?, d_modified = ? WHERE l_bh = ?"),
            {r.ywlb, r.jzlx, r.jzzq, r.ts, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.zy, r.yezfbz, user,
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), id});
    return int(id);
}

int BusinessServer::Impl::itemDel()
{
    auto numbers = [&](const char* name) {
        QList<qint64> out;
        for (const QString& p : text(name).split(QLatin1Char(','))) {
            qint64 v = 0;
            if (!parseStrictInt(p, v))
                throw Refusal(QStringLiteral("参数[%1]的列表无法解析").arg(QLatin1String(name)));
            out.append(v);
        }
        return out;
    };
    const QList<qint64> funds = numbers("FundID");
    const QList<qint64> ids = numbers("ItemID");
    static const QRegularExpression pairRe(QStringLiteral("^'([0-9]{1,9})_([0-9]{1,9})'$"));
    QList<std::pair<qint64, qint64>> pairs;
    for (const QString& p : text("ztbh_ItemID").split(QLatin1Char(','))) {
        const auto m = pairRe.match(p.trimmed());
        if (!m.hasMatch())
            throw Refusal(QStringLiteral("参数[ztbh_ItemID]的列表无法解析：“%1”").arg(p.left(40)));
        pairs.append({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
    }
    if (funds.size() != pairs.size() || ids.size() != pairs.size())
        throw Refusal(QStringLiteral("参数[FundID]、[ItemID]与[ztbh_ItemID]的个数不一致"));
    QSet<qint64> seen;
    QList<std::pair<int, qint64>> todo;
    for (int i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first != funds[i] || pairs[i].second != ids[i])
            throw Refusal(QStringLiteral("参数[ztbh_ItemID]的第%1项与[FundID]、[ItemID]不一致").arg(i + 1));
        const int z = visibleBook(QString::number(pairs[i].first));
        Rule r;
        if (!loadRule(pairs[i].second, r) || r.ztbh != z)
            throw Refusal(
                QStringLiteral("账套[%1]中不存在清算款结转记录[%2]").arg(bookCaption(z)).arg(pairs[i].second));
        if (!seen.contains(r.id)) {
            seen.insert(r.id);
            todo.append({z, r.id});
        }
    }
    for (const auto& [z, id] : todo)
        requireGrant(z, 2);
    for (const auto& [z, id] : todo)
        db.exec(QStringLiteral("DELETE FROM cf_rule WHERE l_bh = ? AND l_ztbh = ?"), {id, z});
    return int(todo.size());
}

// ---------------------------------------------------------------- copying to other account sets

int BusinessServer::Impl::notExistKm()
{
    const Rule r = sourceRule();
    const QList<int> targets = bookList(text("ToFundID"), "ToFundID");
    RowsetWriter w;
    w.addField(QStringLiteral("kmdm"), RowsetWriter::Type::Text, 64);
    w.addField(QStringLiteral("ztbh"), RowsetWriter::Type::Int);
    for (int t : targets) {
        for (const QString& code : ruleSubjects(r)) {
            if (!subject(t, code).found) {
                w.beginRow();
                w.setText(code);
                w.setInt(t);
                w.endRow();
            }
        }
    }
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::leafMismatch()
{
    const Rule r = sourceRule();
    const QList<int> targets = bookList(text("ToFundID"), "ToFundID");
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("kmdm"), T::Text, 64);
    w.addField(QStringLiteral("kmmc"), T::Text, 100);
    w.addField(QStringLiteral("ztbh"), T::Int);
    w.addField(QStringLiteral("toleaf"), T::Int);
    w.addField(QStringLiteral("fromleaf"), T::Int);
    for (int t : targets) {
        for (const QString& code : ruleSubjects(r)) {
            const Subject from = subject(r.ztbh, code);
            const Subject to = subject(t, code);
            if (to.found && (from.leaf == 1) != (to.leaf == 1)) {
                w.beginRow();
                w.setText(code);
                w.setText(from.found ? from.name : to.name);
                w.setInt(t);
                w.setInt(to.leaf == 1 ? 1 : 0);
                w.setInt(from.leaf == 1 ? 1 : 0);
                w.endRow();
            }
        }
    }
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::ifSame()
{
    const Rule r = sourceRule();
    const QList<int> targets = bookList(text("ToFundID"), "ToFundID");
    if (targets.size() != 1)
        throw Refusal(QStringLiteral("参数[ToFundID]只能指定一个账套"));
    const qint64 found =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM cf_rule WHERE l_ztbh = ? AND l_ywlb = ? AND vc_jzlx = ? AND "
                                 "vc_jzzq = ? AND l_ts = ? AND l_rqlx = ? AND vc_jyrlx = ? AND l_kmms = ? AND "
                                 "vc_dykm = ? AND vc_jfkm = ? AND vc_dfkm = ? AND vc_zy = ? AND l_yezfbz = ?"),
                  {targets[0], r.ywlb, r.jzlx, r.jzzq, r.ts, r.rqlx, r.jyrlx, r.kmms, r.dykm, r.jfkm, r.dfkm, r.zy,
                   r.yezfbz})
            .toLongLong();
    RowsetWriter w;
    w.addField(QStringLiteral("l_found"), RowsetWriter::Type::Int);
    w.beginRow();
    w.setInt(found);
    w.endRow();
    data = w.finish();
    return 0;
}

int BusinessServer::Impl::itemCopy()
{
    Rule r = sourceRule();
    const QList<int> targets = bookList(text("ToFundID"), "ToFundID");
    if (targets.size() != 1)
        throw Refusal(QStringLiteral("参数[ToFundID]只能指定一个账套"));
    const int t = targets[0];
    requireGrant(t, 1);
    checkSubjectsFor(r, t);
    r.ztbh = t;
    return int(insertRule(r));
}

int BusinessServer::Impl::fullNames()
{
    const QList<int> books = bookList(text("FundID"), "FundID");
    RowsetWriter w;
    w.addField(QStringLiteral("l_ztbh"), RowsetWriter::Type::Int);
    w.addField(QStringLiteral("fname"), RowsetWriter::Type::Text, 200);
    for (int z : books) {
        w.beginRow();
        w.setInt(z);
        w.setText(db.scalar(QStringLiteral("SELECT vc_fullname FROM cf_account_set WHERE l_ztbh = ?"), {z}).toString());
        w.endRow();
    }
    data = w.finish();
    return w.rowCount();
}

// ---------------------------------------------------------------- subject look-ups

int BusinessServer::Impl::kmListOrder()
{
    const int f = visibleBook(text("FundID"));
    const qint64 ywlb = integer("YWLB");
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("vc_code"), T::Text, 64);
    w.addField(QStringLiteral("vc_name"), T::Text, 200);
    w.addField(QStringLiteral("l_jdfx"), T::Int);
    w.addField(QStringLiteral("l_leaf"), T::Int);
    QSqlQuery q = db.exec(QStringLiteral("SELECT o.vc_code, s.vc_name, o.l_jdfx, s.l_leaf FROM cf_subject_offer o "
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
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::yecltj()
{
    const int f = visibleBook(text("FundID"));
    const QString code = text("kmdm").trimmed();
    RowsetWriter w;
    w.addField(QStringLiteral("yetj"), RowsetWriter::Type::Text, 8);
    const Subject s = code.isEmpty() ? Subject() : subject(f, code);
    if (s.found) {
        w.beginRow();
        w.setText(s.yetj);
        w.endRow();
    }
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::kmItem()
{
    const int f = visibleBook(text("FundID"));
    const QString code = text("VC_Code").trimmed();
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("vc_code"), T::Text, 64);
    w.addField(QStringLiteral("vc_name"), T::Text, 100);
    w.addField(QStringLiteral("l_kind"), T::Int);
    w.addField(QStringLiteral("l_leaf"), T::Int);
    const Subject s = code.isEmpty() ? Subject() : subject(f, code);
    if (s.found) {
        w.beginRow();
        w.setText(code);
        w.setText(s.name);
        w.setInt(s.kind);
        w.setInt(s.leaf);
        w.endRow();
    }
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::djkm()
{
    const int f = visibleBook(text("FundID"));
    const QString code = text("Code").trimmed();
    if (code.isEmpty())
        throw Refusal(QStringLiteral("参数[Code]没有指定科目代码"));
    const Subject s = subject(f, code);
    if (!s.found)
        throw Refusal(QStringLiteral("科目%1在账套[%2]中不存在").arg(code.left(64), bookCaption(f)));
    RowsetWriter w;
    w.addField(QStringLiteral("vc_code"), RowsetWriter::Type::Text, 64);
    w.addField(QStringLiteral("l_leaf"), RowsetWriter::Type::Int);
    w.beginRow();
    w.setText(code);
    w.setInt(s.leaf == 1 ? 1 : 0);
    w.endRow();
    data = w.finish();
    return 1; // callers treat 0 as failure
}

int BusinessServer::Impl::sysParam()
{
    const int f = visibleBook(text("FundID"));
    const QString name = text("Param").trimmed().toUpper();
    if (name.isEmpty())
        throw Refusal(QStringLiteral("参数[Param]没有指定参数名"));
    const QString def = optText("Default");
    const QVariant v =
        db.scalar(QStringLiteral("SELECT vc_value FROM cf_account_param WHERE l_ztbh = ? AND vc_param = ?"), {f, name});
    RowsetWriter w;
    w.addField(QStringLiteral("vc_value"), RowsetWriter::Type::Text, 200);
    w.beginRow();
    w.setText(v.isValid() ? v.toString() : def);
    w.endRow();
    data = w.finish();
    return 0;
}

// ---------------------------------------------------------------- host library services

int BusinessServer::Impl::dictionary()
{
    const QString name = text("Name").trimmed();
    RowsetWriter w;
    w.addField(QStringLiteral("code"), RowsetWriter::Type::Text, 32);
    w.addField(QStringLiteral("caption"), RowsetWriter::Type::Text, 100);
    QSqlQuery q;
    if (name == QStringLiteral("用户账套")) {
        q = super ? db.exec(QStringLiteral("SELECT l_ztbh, vc_name FROM cf_account_set ORDER BY l_ztbh"))
                  : db.exec(QStringLiteral("SELECT a.l_ztbh, a.vc_name FROM cf_account_set a JOIN cf_user_book b ON "
                                           "b.l_ztbh = a.l_ztbh WHERE b.vc_login = ? ORDER BY a.l_ztbh"),
                            {user});
    } else if (name == QStringLiteral("基金账套")) {
        q = db.exec(QStringLiteral("SELECT l_ztbh, vc_name FROM cf_account_set ORDER BY l_ztbh"));
    } else if (name == QStringLiteral("管理账套")) {
        q = db.exec(QStringLiteral("SELECT l_ztbh, vc_name FROM cf_account_set WHERE vc_booktype = ? ORDER BY l_ztbh"),
                    {QStringLiteral("管理账套")});
    } else if (name == QStringLiteral("用户列表")) {
        q = db.exec(QStringLiteral("SELECT vc_login, vc_name FROM cf_user ORDER BY vc_login"));
    } else {
        if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_dictionary WHERE vc_dict = ?"), {name}).isValid())
            throw Refusal(QStringLiteral("字典[%1]不存在").arg(name.left(40)));
        q = db.exec(QStringLiteral("SELECT vc_code, vc_caption FROM cf_dictionary WHERE vc_dict = ? ORDER BY l_order, "
                                   "vc_code"),
                    {name});
    }
    while (q.next()) {
        w.beginRow();
        w.setText(q.value(0).toString());
        w.setText(q.value(1).toString());
        w.endRow();
    }
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::serverDate()
{
    const QString now =
        db.isSqlite()
            ? db.scalar(QStringLiteral("SELECT strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime')")).toString()
            : db.scalar(QStringLiteral("SELECT to_char(LOCALTIMESTAMP, 'YYYY-MM-DD\"T\"HH24:MI:SS')")).toString();
    RowsetWriter w;
    w.addField(QStringLiteral("dt"), RowsetWriter::Type::DateTime);
    w.beginRow();
    w.setDateTime(now);
    w.endRow();
    data = w.finish();
    return 0;
}

int BusinessServer::Impl::userBooks()
{
    const QString typeText = optText("BookType").trimmed();
    QStringList types;
    for (const QString& t : typeText.split(QLatin1Char('+'))) {
        if (!t.trimmed().isEmpty())
            types.append(t.trimmed());
    }
    const bool allTypes = types.isEmpty() || types.contains(QStringLiteral("用户账套"));
    qint64 entry = 0;
    if (hasAttr("EntryID") && !optText("EntryID").trimmed().isEmpty())
        entry = integer("EntryID");
    if (entry != 0 && entry != 1)
        throw Refusal(QStringLiteral("参数[EntryID]只能为0或1"));
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("l_ztbh"), T::Int);
    w.addField(QStringLiteral("vc_name"), T::Text, 100);
    w.addField(QStringLiteral("vc_fullname"), T::Text, 200);
    w.addField(QStringLiteral("vc_booktype"), T::Text, 20);
    w.addField(QStringLiteral("l_grant"), T::Int);
    QSqlQuery q =
        super ? db.exec(QStringLiteral("SELECT l_ztbh, vc_name, vc_fullname, vc_booktype, 3 FROM cf_account_set "
                                       "ORDER BY l_ztbh"))
              : db.exec(QStringLiteral("SELECT a.l_ztbh, a.vc_name, a.vc_fullname, a.vc_booktype, b.l_grant FROM "
                                       "cf_account_set a JOIN cf_user_book b ON b.l_ztbh = a.l_ztbh WHERE "
                                       "b.vc_login = ? ORDER BY a.l_ztbh"),
                        {user});
    while (q.next()) {
        const QString type = q.value(3).toString();
        const int grant = q.value(4).toInt();
        if (!allTypes && !types.contains(type))
            continue;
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
    data = w.finish();
    return w.rowCount();
}

int BusinessServer::Impl::formGrant()
{
    const QString form = text("FormClass").trimmed();
    int grant = 0;
    if (super) {
        grant = 3;
    } else {
        grant = db.scalar(QStringLiteral("SELECT l_grant FROM cf_user_form WHERE vc_login = ? AND vc_formclass = ?"),
                          {user, form})
                    .toInt();
    }
    RowsetWriter w;
    w.addField(QStringLiteral("l_grant"), RowsetWriter::Type::Int);
    w.beginRow();
    w.setInt(grant);
    w.endRow();
    data = w.finish();
    return 0;
}

int BusinessServer::Impl::kmTree()
{
    const int f = visibleBook(text("FundID"));
    const QString ywlbText = optText("YWLB").trimmed();
    const QString jdfxText = optText("Jdfx").trimmed();
    qint64 ywlb = -1, jdfx = -1;
    if (!ywlbText.isEmpty())
        ywlb = integer("YWLB");
    if (!jdfxText.isEmpty())
        jdfx = integer("Jdfx");
    QSet<QString> offered;
    if (jdfx >= 0) {
        QSqlQuery o = ywlb >= 0 ? db.exec(QStringLiteral("SELECT vc_code FROM cf_subject_offer WHERE l_ztbh = ? AND "
                                                         "l_jdfx = ? AND l_ywlb = ?"),
                                          {f, jdfx, ywlb})
                                : db.exec(QStringLiteral("SELECT vc_code FROM cf_subject_offer WHERE l_ztbh = ? AND "
                                                         "l_jdfx = ?"),
                                          {f, jdfx});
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
    QSqlQuery q = db.exec(QStringLiteral("SELECT vc_code, vc_name, vc_parent, l_leaf, l_kind FROM cf_subject WHERE "
                                         "l_ztbh = ? ORDER BY vc_code"),
                          {f});
    while (q.next()) {
        const QString code = q.value(0).toString();
        w.beginRow();
        w.setText(code);
        w.setText(q.value(1).toString());
        w.setText(q.value(2).toString());
        w.setInt(q.value(3).toLongLong());
        w.setInt(jdfx < 0 || offered.contains(code) ? 1 : 0);
        w.setInt(q.value(4).toLongLong());
        w.endRow();
    }
    data = w.finish();
    return w.rowCount();
}

// ---------------------------------------------------------------- the server

BusinessServer::BusinessServer() : d(std::make_unique<Impl>()) {}

BusinessServer::~BusinessServer() = default;

bool BusinessServer::open(const QString& url, QString* error)
{
    return d->db.open(url, error);
}

void BusinessServer::close()
{
    d->db.close();
}

bool BusinessServer::addDemoData(QString* error)
{
    return addDemoDataTo(d->db, error);
}

bool BusinessServer::generateRules(int rules, int accountSets, QString* error)
{
    return generateRulesIn(d->db, rules, accountSets, error);
}

bool BusinessServer::isOpen() const
{
    return d->db.isOpen();
}

QStringList BusinessServer::methods()
{
    QStringList out;
    for (const auto& [name, h] : Impl::handlers())
        out.append(name);
    return out;
}

int BusinessServer::call(const QString& user, const QString& method, const QString& document, QString& data,
                         QString& message)
{
    data.clear();
    message.clear();
    if (!d->db.isOpen()) {
        message = QStringLiteral("业务服务器未连接数据库");
        return -1;
    }
    const auto it = Impl::handlers().find(method);
    if (it == Impl::handlers().end()) {
        message = QStringLiteral("业务方法[%1]不存在").arg(method.left(64));
        return -1;
    }
    const QByteArray utf8 = document.toUtf8();
    pugi::xml_document doc;
    // As a fragment, so that text or further elements beside the root stay visible and can be refused.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(utf8.constData(), size_t(utf8.size()),
                        pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration | pugi::parse_doctype,
                        pugi::encoding_utf8);
    if (!parsed) {
        message = QStringLiteral("业务方法[%1]的参数不是合法的XML文档：%2（位置%3）")
                      .arg(method, QString::fromUtf8(parsed.description()))
                      .arg(qint64(parsed.offset));
        return -1;
    }
    if (const QString why = notWellFormed(doc); !why.isEmpty()) {
        message = QStringLiteral("业务方法[%1]的参数不是合法的XML文档：%2").arg(method, why);
        return -1;
    }
    Impl& impl = *d;
    try {
        impl.db.begin();
    } catch (const Refusal& r) {
        message = r.text();
        return -1;
    }
    try {
        QVariant su = impl.db.scalar(QStringLiteral("SELECT l_super FROM cf_user WHERE vc_login = ?"), {user});
        if (!su.isValid())
            throw Refusal(QStringLiteral("用户[%1]不存在").arg(user.left(32)));
        impl.user = user;
        impl.super = su.toInt() != 0;
        impl.root = doc.document_element();
        impl.data.clear();
        const int result = it->second(impl);
        impl.db.commit();
        data = impl.data;
        impl.data.clear();
        impl.root = {};
        return result;
    } catch (const Refusal& r) {
        impl.db.rollback();
        impl.root = {};
        impl.data.clear();
        message = r.text();
        return -1;
    } catch (const std::exception& e) {
        // Anything unforeseen still leaves the database as it was.
        impl.db.rollback();
        impl.root = {};
        impl.data.clear();
        message = QStringLiteral("业务方法[%1]执行失败：%2").arg(method, QString::fromLocal8Bit(e.what()));
        return -1;
    }
}

QString BusinessServer::checksum()
{
    static const QStringList tables = {
        "cf_schema ORDER BY l_version",
        "cf_counter ORDER BY vc_name",
        "cf_account_set ORDER BY l_ztbh",
        "cf_subject ORDER BY l_ztbh, vc_code",
        "cf_subject_offer ORDER BY l_ztbh, l_ywlb, vc_code, l_jdfx",
        "cf_user ORDER BY vc_login",
        "cf_user_book ORDER BY vc_login, l_ztbh",
        "cf_user_form ORDER BY vc_login, vc_formclass",
        "cf_dictionary ORDER BY vc_dict, vc_code",
        "cf_account_param ORDER BY l_ztbh, vc_param",
        "cf_rule ORDER BY l_bh",
    };
    QCryptographicHash h(QCryptographicHash::Sha256);
    try {
        for (const QString& t : tables) {
            QSqlQuery q = d->db.exec(QStringLiteral("SELECT * FROM ") + t);
            h.addData(t.toUtf8());
            while (q.next()) {
                const QSqlRecord rec = q.record();
                for (int i = 0; i < rec.count(); ++i) {
                    h.addData(q.value(i).toString().toUtf8());
                    h.addData(QByteArrayView("\x1f", 1));
                }
                h.addData(QByteArrayView("\x1e", 1));
            }
        }
    } catch (const Refusal& r) {
        return QStringLiteral("error: ") + r.text();
    }
    return QString::fromLatin1(h.result().toHex());
}

} // namespace cfserver
