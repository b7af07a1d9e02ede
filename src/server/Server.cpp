#include "Accounts.h"
#include "Books.h"
#include "CallContext.h"
#include "Database.h"
#include "Handlers.h"
#include "History.h"
#include "SessionCache.h"
#include "TextCheck.h"
#include <cfdata/xmltext.h>
#include <cfserver/ServerApi.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <QSqlRecord>
#include <QVarLengthArray>
#include <algorithm>
#include <atomic>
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
    // Attribute names repeat neither exactly nor in another case (parameters are found ignoring case), and no
    // element has more attributes than the limit. A few names are compared with the earlier ones in place (an import
    // has thousands of elements of a dozen); many are looked up in a set.
    constexpr qsizetype kCompareInPlace = 32;
    struct Walker : pugi::xml_tree_walker {
        QString why;
        QVarLengthArray<const char*, kCompareInPlace> earlier;
        QSet<QByteArray> names;
        bool repeated(const char* name)
        {
            if (earlier.size() < kCompareInPlace) {
                for (const char* e : std::as_const(earlier)) {
                    if (sameIgnoringAsciiCase(e, name))
                        return true;
                }
                earlier.append(name);
                return false;
            }
            if (names.isEmpty()) {
                for (const char* e : std::as_const(earlier))
                    names.insert(QByteArray(e).toLower());
            }
            const QByteArray lower = QByteArray(name).toLower();
            if (names.contains(lower))
                return true;
            names.insert(lower);
            return false;
        }
        static bool sameIgnoringAsciiCase(const char* a, const char* b)
        {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            for (; lower(*a) == lower(*b); ++a, ++b) {
                if (*a == 0)
                    return true;
            }
            return false;
        }
        bool for_each(pugi::xml_node& node) override
        {
            earlier.clear();
            names.clear();
            int count = 0;
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                if (++count > cfrules::kMaxAttributesPerElement) {
                    why = QStringLiteral("元素<%1>的属性超过%2个")
                              .arg(QString::fromUtf8(node.name()).left(64))
                              .arg(cfrules::kMaxAttributesPerElement);
                    return false;
                }
                if (repeated(a.name())) {
                    why = QStringLiteral("元素<%1>的属性[%2]重复")
                              .arg(QString::fromUtf8(node.name()).left(64), QString::fromUtf8(a.name()).left(64));
                    return false;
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

// Reconnects that got through in this process: a worker whose connection was lost tries again at once when
// another one found the database back, instead of waiting out its back-off.
std::atomic<quint64> g_reconnects{0};

constexpr int kFirstBackoffMs = 100;
constexpr int kMaxBackoffMs = 2000;
// Answers by request id are kept this long.
constexpr qint64 kRequestKeepMs = qint64{24} * 3600 * 1000;
constexpr qint64 kRequestPruneEveryMs = qint64{10} * 60 * 1000;
// Times a write that lost to a concurrent one is run again before its caller hears of it.
constexpr int kConflictTries = 5;

namespace {

// Rows as values passed on, noting that some went out: such a read is not run again into the same receiver.
class HandedRows final : public RowSink {
public:
    HandedRows(RowSink* to, bool& handed) : m_to(to), m_handed(handed) {}
    void addField(const QString& name, Type type, int maxLength) override
    {
        m_handed = true;
        m_to->addField(name, type, maxLength);
    }
    bool row(const RowValue* values) override { return m_to->row(values); }

private:
    RowSink* m_to;
    bool& m_handed;
};

} // namespace

struct BusinessServer::Impl {
    Database db;
    qint64 sessionIdle = kDefaultSessionIdleSeconds;
    qint64 sessionLifetime = kDefaultSessionLifetimeSeconds;
    int maxPeerFailures = kDefaultMaxPeerFailures;
    std::function<void(const QString&)> notice;
    std::shared_ptr<SessionCache> sessions; // shared with the other servers of the process, or none
    qint64 nextAttemptMs = 0;
    int backoffMs = 0;
    quint64 seenReconnects = 0;
    qint64 lastPruneMs = 0;

    // True when the connection is usable, reconnecting first when it was lost and its back-off has passed
    // (at once with now, or when another connection of this process got through).
    bool ensureConnected(bool now = false);
    int unavailable(QString& message, Refused& refused)
    {
        message = kDatabaseUnavailable;
        refused = Refused::Unavailable;
        return -1;
    }

    // The user checked, then the document, then the handler in one transaction.
    // userChecked: the caller found the user enabled, and super tells whether it is a super user.
    // rows: the receiver of a list's rows as values instead of sink's rowset text (callRows), or none.
    int run(const QString& user, const QString& method, const QByteArray& utf8, const DataSink& sink, QString& message,
            Refused& refused, bool userChecked = false, const QString& requestId = {}, bool super = false,
            RowSink* rows = nullptr);
    // The handler's transaction; throws Unavailable when the connection breaks.
    int transact(const Registry::Entry& entry, const QString& method, const QString& user,
                 const pugi::xml_document& doc, const DataSink& sink, RowSink* rows, const QString& requestId,
                 bool super, QString& message);
    // The answer recorded for requestId by an earlier write of user; false when there is none.
    bool answered(const QString& requestId, const QString& user, int& result, QByteArray& data);
    // The answer's data as one text.
    int runToText(const QString& user, const QString& method, const QByteArray& utf8, QString& data, QString& message,
                  Refused& refused)
    {
        QByteArray bytes;
        const DataSink collect = [&bytes](QByteArrayView piece) {
            bytes += piece;
            return true;
        };
        const int result = run(user, method, utf8, collect, message, refused);
        data = result >= 0 ? QString::fromUtf8(bytes) : QString();
        return result;
    }
};

bool BusinessServer::Impl::ensureConnected(bool now)
{
    if (!db.lost())
        return true;
    const quint64 reconnects = g_reconnects.load();
    if (!now && reconnects == seenReconnects && SessionCache::steadyMs() < nextAttemptMs)
        return false;
    seenReconnects = reconnects;
    QString error;
    if (db.reconnect(&error)) {
        seenReconnects = ++g_reconnects;
        backoffMs = 0;
        if (notice)
            notice(QStringLiteral("数据库连接已恢复"));
        return true;
    }
    backoffMs = backoffMs == 0 ? kFirstBackoffMs : std::min(backoffMs * 2, kMaxBackoffMs);
    nextAttemptMs = SessionCache::steadyMs() + backoffMs;
    if (notice)
        notice(QStringLiteral("数据库重新连接失败，%1 毫秒后再试：%2").arg(backoffMs).arg(error));
    return false;
}

// ---------------------------------------------------------------- the server

BusinessServer::BusinessServer() : d(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, because the unique_ptr needs that to delete it.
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

// Returns -1 with the reason when the database is not open; error may be null.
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

bool BusinessServer::databaseUnavailable() const
{
    return d->db.lost();
}

bool BusinessServer::ping()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!d->ensureConnected(true))
            return false;
        try {
            d->db.scalar(QStringLiteral("SELECT 1"));
            return true;
        } catch (const Unavailable&) {
            continue; // found broken just now: once more on a new connection
        } catch (const Refusal&) {
            return false;
        }
    }
    return false;
}

void BusinessServer::setNotice(const std::function<void(const QString&)>& notice)
{
    d->notice = notice;
    d->db.setLostNotice([notice](const QString& detail) {
        if (notice)
            notice(QStringLiteral("数据库连接中断：%1").arg(detail));
    });
}

QStringList BusinessServer::methods()
{
    QStringList out;
    for (const auto& [name, h] : registry().entries())
        out.append(name);
    return out;
}

// Takes the user by name, without a token; run still refuses one that does not exist or is
// disabled. The kind of refusal is dropped, so the caller sees only the result and the message.
int BusinessServer::call(const QString& user, const QString& method, const QString& document, QString& data,
                         QString& message)
{
    Refused refused = Refused::No;
    return d->runToText(user, method, document.toUtf8(), data, message, refused);
}

int BusinessServer::callBytes(const QString& user, const QString& method, const QString& document, const DataSink& sink,
                              QString& message)
{
    Refused refused = Refused::No;
    return d->run(user, method, document.toUtf8(), sink, message, refused);
}

int BusinessServer::callRows(const QString& user, const QString& method, const QString& document, RowSink& rows,
                             const DataSink& sink, QString& message)
{
    Refused refused = Refused::No;
    return d->run(user, method, document.toUtf8(), sink, message, refused, false, {}, false, &rows);
}

int BusinessServer::callWithToken(const QString& token, const QString& method, const QByteArray& document,
                                  const DataSink& sink, QString& message, Refused& refused, QString* user,
                                  const QString& requestId)
{
    message.clear();
    refused = Refused::No;
    if (user)
        user->clear();
    if (!d->ensureConnected())
        return d->unavailable(message, refused);
    if (!d->db.isOpen()) {
        message = QStringLiteral("业务服务器未连接数据库");
        return -1;
    }
    QString login;
    bool known = false, super = false;
    for (int attempt = 0;; ++attempt) {
        try {
            known = accounts::sessionUser(d->db, token, d->sessionIdle, d->sessionLifetime, login, message, &super,
                                          d->sessions.get());
            break;
        } catch (const Unavailable&) {
            // Nothing of the call was done yet: once more on a new connection.
            if (attempt == 0 && d->ensureConnected(true))
                continue;
            return d->unavailable(message, refused);
        } catch (const Refusal& r) {
            // Not the token's fault: the caller may try again rather than sign in again.
            if (d->notice)
                d->notice(QStringLiteral("检查会话时数据库出错：%1").arg(r.text()));
            return d->unavailable(message, refused);
        }
    }
    if (!known) {
        refused = Refused::Unauthenticated;
        return -1;
    }
    if (user)
        *user = login;
    // The session's user exists and is enabled: checked with the token.
    return d->run(login, method, document, sink, message, refused, true, requestId, super);
}

int BusinessServer::Impl::run(const QString& user, const QString& method, const QByteArray& utf8, const DataSink& sink,
                              QString& message, Refused& refused, bool userChecked, const QString& requestId,
                              bool super, RowSink* rows)
{
    message.clear();
    if (!ensureConnected())
        return unavailable(message, refused);
    if (!db.isOpen()) {
        message = QStringLiteral("业务服务器未连接数据库");
        return -1;
    }
    // The user first: nothing of the document is looked at for an unknown or disabled one.
    for (int attempt = 0; !userChecked; ++attempt) {
        try {
            Rows q = db.exec(QStringLiteral("SELECT l_disabled, l_super FROM cf_user WHERE vc_login = ?"), {user});
            if (!q.next()) {
                message = QStringLiteral("用户[%1]不存在").arg(user.left(32));
                return -1;
            }
            if (q.value(0).toInt() != 0) {
                message = QStringLiteral("账户[%1]已停用，请联系系统管理员").arg(user.left(32));
                return -1;
            }
            super = q.value(1).toInt() != 0;
            userChecked = true;
        } catch (const Unavailable&) {
            if (attempt == 0 && ensureConnected(true))
                continue; // nothing done yet: once more on a new connection
            return unavailable(message, refused);
        } catch (const Refusal& r) {
            message = r.text();
            return -1;
        }
    }
    const Registry::Entry* entry = registry().find(method);
    if (!entry) {
        message = QStringLiteral("业务方法[%1]不存在").arg(method.left(64));
        return -1;
    }
    if (utf8.size() > cfrules::kMaxDocumentBytes) {
        refused = Refused::TooLarge;
        message =
            QStringLiteral("业务方法[%1]的参数文档超过%2 MB的上限").arg(method).arg(cfrules::kMaxDocumentBytes >> 20);
        return -1;
    }
    if (const QString why = documentTextProblem(utf8); !why.isEmpty()) {
        message = QStringLiteral("业务方法[%1]的%2").arg(method, why);
        return -1;
    }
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
    // 8 to 64 of A-Z, a-z, 0-9, _ and -; checked by hand (every write of a desktop brings one).
    const auto idChar = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
               u == u'-';
    };
    if (!requestId.isEmpty() &&
        (requestId.size() < 8 || requestId.size() > 64 || !std::all_of(requestId.begin(), requestId.end(), idChar))) {
        message = QStringLiteral("请求编号不正确（应为8到64个字母、数字、_ 或 -）");
        return -1;
    }
    // A read that broke before it handed anything over is run once more on a new connection; a write never
    // is (the caller repeats it under its request id).
    bool handed = false;
    const DataSink counted = [&](QByteArrayView piece) {
        handed = true;
        return sink(piece);
    };
    HandedRows countedRows(rows, handed);
    for (int attempt = 0;; ++attempt) {
        try {
            return transact(*entry, method, user, doc, sink ? counted : sink, rows ? &countedRows : nullptr, requestId,
                            super, message);
        } catch (const DbConflict& r) {
            // A write that lost to a concurrent one (deadlock, serialisation failure) runs again from the start, a
            // few times; nothing of it was kept or sent.
            if (attempt < kConflictTries)
                continue;
            message = r.text();
            return -1;
        } catch (const Unavailable&) {
            if (entry->access == Access::Read && !handed && attempt == 0 && ensureConnected(true))
                continue;
            return unavailable(message, refused);
        }
    }
}

bool BusinessServer::Impl::answered(const QString& requestId, const QString& user, int& result, QByteArray& data)
{
    Rows q = db.exec(QStringLiteral("SELECT vc_login, l_result, vc_data FROM cf_request WHERE vc_id = ?"), {requestId});
    if (!q.next())
        return false;
    if (q.value(0).toString() != user)
        throw Refusal(QStringLiteral("请求编号已被其他用户使用"));
    result = q.value(1).toInt();
    data = q.value(2).toString().toUtf8();
    return true;
}

int BusinessServer::Impl::transact(const Registry::Entry& entry, const QString& method, const QString& user,
                                   const pugi::xml_document& doc, const DataSink& sink, RowSink* rows,
                                   const QString& requestId, bool super, QString& message)
{
    CallContext ctx(db);
    ctx.root = doc.document_element();
    const bool writes =
        entry.access == Access::Write || (entry.access == Access::WriteUnlessDryRun &&
                                          ctx.optText("DryRun", QStringLiteral("0")).trimmed() != QLatin1String("1"));
    const bool recorded = writes && !requestId.isEmpty();
    // PostgreSQL reads need no transaction: each statement sees what is committed, as it would inside one.
    const bool transaction = writes || db.isSqlite();
    try {
        if (writes)
            ctx.db.beginWrite();
        else if (transaction)
            ctx.db.begin();
    } catch (const Unavailable&) {
        throw;
    } catch (const Refusal& r) {
        message = r.text();
        return -1;
    }
    try {
        if (recorded) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (now - lastPruneMs > kRequestPruneEveryMs) {
                ctx.db.exec(QStringLiteral("DELETE FROM cf_request WHERE l_at < ?"), {now - kRequestKeepMs});
                lastPruneMs = now;
            }
        }
        // The user was found enabled, and whether a super user, with the session or just before.
        ctx.user = user;
        ctx.super = super;
        ctx.root = doc.document_element();
        ctx.sink = &sink;
        ctx.rows = rows;
        const int result = entry.handler(ctx);
        // The id claimed with its answer as the last statement before the commit, sent with it (on PostgreSQL with
        // whatever the call still holds, in one round trip). A call under the same id that got there first (sent
        // again after its answer was lost, or beside this one on another server) holds the key: this one waits for
        // its end, is refused on the key, writes nothing and answers what the first wrote (below).
        if (recorded)
            ctx.db.execLater(QStringLiteral("INSERT INTO cf_request (vc_id, vc_login, l_at, l_result, vc_data) "
                                            "VALUES (?, ?, ?, ?, ?)"),
                             {requestId, user, QDateTime::currentMSecsSinceEpoch(), result,
                              ctx.data.isEmpty() ? QStringLiteral("") : QString::fromUtf8(ctx.data)});
        if (transaction)
            ctx.db.commit();
        if (!ctx.data.isEmpty() && sink && !sink(ctx.data)) {
            message = QStringLiteral("已取消");
            return -1;
        }
        return result;
    } catch (const Unavailable&) {
        if (transaction)
            ctx.db.rollback();
        throw;
    } catch (const DbConflict&) {
        ctx.db.rollback();
        throw;
    } catch (const Refusal& r) {
        if (transaction)
            ctx.db.rollback();
        if (recorded && !db.lost()) {
            // The same id claimed by a call on another connection that has committed since: its answer.
            try {
                int first = 0;
                QByteArray data;
                ctx.db.begin();
                const bool known = answered(requestId, user, first, data);
                ctx.db.rollback();
                if (known) {
                    if (!data.isEmpty() && sink && !sink(data)) {
                        message = QStringLiteral("已取消");
                        return -1;
                    }
                    return first;
                }
            } catch (const Unavailable&) {
                throw;
            } catch (const Refusal& taken) {
                // Taken by another user, or not to be read: said instead of the refusal on its key.
                ctx.db.rollback();
                message = taken.text();
                return -1;
            }
        }
        message = r.text();
        return -1;
    } catch (const std::exception& e) {
        // Anything unforeseen still leaves the database as it was.
        if (transaction)
            ctx.db.rollback();
        message = QStringLiteral("业务方法[%1]执行失败：%2").arg(method, QString::fromLocal8Bit(e.what()));
        return -1;
    }
}

int BusinessServer::signIn(const QString& user, const QString& password, const QString& peer, QString& token,
                           QString& login, QString& message)
{
    Refused refused = Refused::No;
    if (!d->ensureConnected())
        return d->unavailable(message, refused);
    if (!d->db.isOpen()) {
        message = QStringLiteral("业务服务器未连接数据库");
        return -1;
    }
    int result =
        accounts::signIn(d->db, user, password, peer, d->sessionIdle, d->maxPeerFailures, token, login, message);
    // A connection found broken on the first statement: once more on a new one (a sign-in changes nothing
    // that a second try could double).
    if (d->db.lost() && d->ensureConnected(true))
        result =
            accounts::signIn(d->db, user, password, peer, d->sessionIdle, d->maxPeerFailures, token, login, message);
    if (d->db.lost())
        return d->unavailable(message, refused);
    return result;
}

int BusinessServer::signOut(const QString& token, QString& message, QString* user)
{
    Refused refused = Refused::No;
    if (!d->ensureConnected())
        return d->unavailable(message, refused);
    if (!d->db.isOpen()) {
        message = QStringLiteral("业务服务器未连接数据库");
        return -1;
    }
    int result = accounts::signOut(d->db, token, message, user, d->sessions.get());
    if (d->db.lost() && d->ensureConnected(true))
        result = accounts::signOut(d->db, token, message, user, d->sessions.get());
    if (d->db.lost())
        return d->unavailable(message, refused);
    return result;
}

void BusinessServer::setSessionIdle(qint64 seconds)
{
    // Zero and negative values become 1 second.
    d->sessionIdle = std::max<qint64>(1, seconds);
}

qint64 BusinessServer::sessionIdle() const
{
    return d->sessionIdle;
}

std::shared_ptr<SessionCache> BusinessServer::newSessionCache()
{
    return std::make_shared<SessionCache>();
}

void BusinessServer::shareSessions(std::shared_ptr<SessionCache> sessions)
{
    d->sessions = std::move(sessions);
}

void BusinessServer::setMaxPeerFailures(int failures)
{
    // At least one failure is allowed, whatever the caller passes.
    d->maxPeerFailures = std::max(1, failures);
}

void BusinessServer::setSessionLifetime(qint64 seconds)
{
    d->sessionLifetime = std::max<qint64>(1, seconds);
}

void BusinessServer::setMaxParallelHashing(int hashes)
{
    accounts::setMaxParallelHashing(hashes);
}

int BusinessServer::maxParallelHashing()
{
    return accounts::maxParallelHashing();
}

namespace {

// Common frame of the user administration calls: f reports failure by throwing a Refusal, which
// becomes false and the text in error, if given. Other exceptions pass through to the caller. On
// success error is not touched, and no transaction is opened here.
template <typename F> bool administer(Database& db, QString* error, F&& f)
{
    try {
        // Thrown inside the try block so that a closed database takes the same way out as a
        // refusal from f.
        if (!db.isOpen())
            throw Refusal(QStringLiteral("业务服务器未连接数据库"));
        f();
        return true;
    } catch (const Refusal& r) {
        if (error)
            *error = r.text();
        return false;
    }
}

} // namespace

QStringList BusinessServer::demoUsersWithPublishedPasswords()
{
    QStringList out;
    administer(d->db, nullptr, [&] { out = accounts::demoUsersWithPublishedPasswords(d->db); });
    return out;
}

bool BusinessServer::addUser(const QString& login, const QString& name, const QString& password, bool super,
                             QString* error)
{
    return administer(d->db, error, [&] { accounts::addUser(d->db, login, name, password, super); });
}

bool BusinessServer::setPassword(const QString& login, const QString& password, QString* error)
{
    return administer(d->db, error, [&] {
        accounts::setPassword(d->db, login, password);
        if (d->sessions)
            d->sessions->forgetUser(login);
    });
}

bool BusinessServer::setUserDisabled(const QString& login, bool disabled, QString* error)
{
    return administer(d->db, error, [&] {
        accounts::setDisabled(d->db, login, disabled);
        if (d->sessions)
            d->sessions->forgetUser(login);
    });
}

bool BusinessServer::grantBook(const QString& login, int ztbh, int bits, QString* error)
{
    return administer(d->db, error, [&] { accounts::grantBook(d->db, login, ztbh, bits); });
}

bool BusinessServer::grantForm(const QString& login, const QString& formClass, int bits, QString* error)
{
    return administer(d->db, error, [&] { accounts::grantForm(d->db, login, formClass, bits); });
}

QList<UserInfo> BusinessServer::users(QString* error)
{
    QList<UserInfo> out;
    // The returned flag is not used: after a failure the list stays empty, and only error tells
    // that from a server without users.
    administer(d->db, error, [&] { out = accounts::listUsers(d->db); });
    return out;
}

bool BusinessServer::checkStored(QList<StoredProblem>& problems, QString* error)
{
    problems.clear();
    return administer(d->db, error, [&] {
        d->db.begin();
        try {
            CallContext ctx(d->db);
            ctx.super = true;
            const auto badText = [](const QString& text) {
                const QByteArray utf8 = text.toUtf8();
                for (qsizetype i = 0; i < utf8.size();) {
                    char32_t c = 0;
                    const int n = cf::utf8SequenceAt(utf8.constData() + i, utf8.size() - i, &c);
                    if (n == 0 || cf::isForbiddenCharacter(c))
                        return n == 0 ? QStringLiteral("无效的UTF-8字节")
                                      : QStringLiteral("字符U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
                    i += n;
                }
                return QString();
            };
            Rows q = d->db.exec(
                QStringLiteral("SELECT %1 FROM cf_rule ORDER BY l_ztbh, l_bh").arg(QLatin1String(kRuleColumns)));
            QList<Rule> rules;
            while (q.next())
                rules.append(ruleFromQuery(q));
            q.finish();
            for (const Rule& r : rules) {
                const std::pair<const char*, QString> texts[] = {
                    {"摘要", r.zy},       {"对应科目", r.dykm},    {"借方科目", r.jfkm},
                    {"贷方科目", r.dfkm}, {"交易日类型", r.jyrlx}, {"修改人", r.llr},
                };
                bool bad = false;
                for (const auto& [field, text] : texts) {
                    if (const QString why = badText(text); !why.isEmpty()) {
                        problems.append(
                            {r.ztbh, r.id,
                             QStringLiteral("[%1]含有不允许的%2，列表中显示为�").arg(QString::fromUtf8(field), why)});
                        bad = true;
                    }
                }
                if (bad)
                    continue;
                try {
                    ctx.checkRule(r, r.ztbh);
                } catch (const Refusal& why) {
                    problems.append({r.ztbh, r.id, why.text()});
                }
            }
            Rows s =
                d->db.exec(QStringLiteral("SELECT l_ztbh, vc_code, vc_name FROM cf_subject ORDER BY l_ztbh, vc_code"));
            while (s.next()) {
                const QString why = badText(s.value(1).toString() + s.value(2).toString());
                if (!why.isEmpty())
                    problems.append({s.value(0).toInt(), 0,
                                     QStringLiteral("科目%1的代码或名称含有不允许的%2，列表中显示为�")
                                         .arg(s.value(1).toString().left(64), why)});
            }
            Rows b =
                d->db.exec(QStringLiteral("SELECT l_ztbh, vc_name, vc_fullname FROM cf_account_set ORDER BY l_ztbh"));
            while (b.next()) {
                const QString why = badText(b.value(1).toString() + b.value(2).toString());
                if (!why.isEmpty())
                    problems.append(
                        {b.value(0).toInt(), 0, QStringLiteral("账套的名称含有不允许的%1，列表中显示为�").arg(why)});
            }
            d->db.rollback();
        } catch (...) {
            d->db.rollback();
            throw;
        }
    });
}

bool BusinessServer::addBook(const QString& actor, const BookInfo& book, QString* error)
{
    return administer(d->db, error, [&] { books::addBook(d->db, actor, book); });
}

bool BusinessServer::changeBook(const QString& actor, int code, const QString& name, const QString& fullName,
                                const QString& type, QString* error)
{
    return administer(d->db, error, [&] { books::changeBook(d->db, actor, code, name, fullName, type); });
}

bool BusinessServer::removeBook(const QString& actor, int code, QString* error)
{
    return administer(d->db, error, [&] { books::removeBook(d->db, actor, code); });
}

bool BusinessServer::setBookParam(const QString& actor, int code, const QString& param, const QString& value,
                                  QString* error)
{
    return administer(d->db, error, [&] { books::setParam(d->db, actor, code, param, value); });
}

QList<BookInfo> BusinessServer::books(QString* error)
{
    QList<BookInfo> out;
    administer(d->db, error, [&] { out = books::list(d->db); });
    return out;
}

bool BusinessServer::importChart(const QString& actor, int code, const QList<ChartSubject>& chart, bool force,
                                 const QString& source, ChartReport* report, QString* error)
{
    ChartReport local;
    return administer(d->db, error,
                      [&] { charts::importChart(d->db, actor, code, chart, force, source, report ? *report : local); });
}

bool BusinessServer::copyChart(const QString& actor, int from, int to, bool force, ChartReport* report, QString* error)
{
    ChartReport local;
    return administer(d->db, error,
                      [&] { charts::copyChart(d->db, actor, from, to, force, report ? *report : local); });
}

QList<ChartSubject> BusinessServer::chart(int code, QString* error)
{
    QList<ChartSubject> out;
    administer(d->db, error, [&] { out = charts::chart(d->db, code); });
    return out;
}

QList<DictEntry> BusinessServer::dictionary(const QString& name, QString* error)
{
    QList<DictEntry> out;
    administer(d->db, error, [&] { out = books::dictionary(d->db, name); });
    return out;
}

bool BusinessServer::setDictEntry(const QString& actor, const QString& dict, const QString& code,
                                  const QString& caption, QString* error)
{
    return administer(d->db, error, [&] { books::setDictEntry(d->db, actor, dict, code, caption); });
}

qint64 BusinessServer::databaseRequests() const
{
    return d->db.requests();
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
        "cf_calendar_year ORDER BY vc_jyrlx, l_year",
        "cf_calendar_day ORDER BY vc_jyrlx, d_day",
    };
    QCryptographicHash h(QCryptographicHash::Sha256);
    try {
        for (const QString& t : tables) {
            Rows q = d->db.exec(QStringLiteral("SELECT * FROM ") + t);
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
