#include "CallContext.h"
#include "Database.h"
#include "Handlers.h"
#include "History.h"
#include "ServerApi.h"

#include <QCryptographicHash>
#include <QSqlRecord>
#include <pugixml.hpp>

namespace cfserver {

namespace {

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
};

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

int BusinessServer::pruneHistory(const QString& user, const QString& beforeDate, QString* error)
{
    if (!d->db.isOpen()) {
        if (error)
            *error = QStringLiteral("业务服务器未连接数据库");
        return -1;
    }
    return pruneHistoryIn(d->db, user, beforeDate, error);
}

bool BusinessServer::isOpen() const
{
    return d->db.isOpen();
}

QStringList BusinessServer::methods()
{
    QStringList out;
    for (const auto& [name, h] : registry().entries())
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
    const Registry::Entry* entry = registry().find(method);
    if (!entry) {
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
    CallContext ctx(d->db);
    try {
        ctx.db.begin();
    } catch (const Refusal& r) {
        message = r.text();
        return -1;
    }
    try {
        QVariant su = ctx.db.scalar(QStringLiteral("SELECT l_super FROM cf_user WHERE vc_login = ?"), {user});
        if (!su.isValid())
            throw Refusal(QStringLiteral("用户[%1]不存在").arg(user.left(32)));
        ctx.user = user;
        ctx.super = su.toInt() != 0;
        ctx.root = doc.document_element();
        const int result = entry->handler(ctx);
        ctx.db.commit();
        data = std::move(ctx.data);
        return result;
    } catch (const Refusal& r) {
        ctx.db.rollback();
        message = r.text();
        return -1;
    } catch (const std::exception& e) {
        // Anything unforeseen still leaves the database as it was.
        ctx.db.rollback();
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
        "cf_history ORDER BY l_id",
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
