/*
 * Keeps user accounts and their sign-ins in the database: password hashing behind a limit on
 * parallel work, sign-in attempts counted per name and peer, and sessions looked up by a digest of
 * their token. signIn() records the attempt first, then checks the password and hands out a random
 * token; sessionUser() turns that token back into a user on later calls, and signOut() removes it.
 * Administration checks its input, then changes the tables inside a write transaction. Expected
 * failures are raised as Refusal, which signIn() and signOut() turn into a message and a negative
 * code while the other functions let it pass to the caller.
 */
#include "Accounts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sodium.h>
#include <thread>

namespace cfserver::accounts {

namespace {

// sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The static keeps that one result, so a failure is refused again on each later
// call without another try.
void initSodium()
{
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw Refusal(QStringLiteral("密码库初始化失败"));
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A plain fast digest is enough here, unlike for passwords, because a token is 32 random bytes and
// cannot be found by trying likely values. The result is 64 hex digits and is the key for both
// cf_session and the session cache.
QString tokenHash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex());
}

// A hash of a password nobody knows, so that an unknown user costs as much as a wrong password.
const QString& dummyHash()
{
    // Made on first use and kept. If hashPassword() throws because the gate is busy, the static
    // stays uninitialised and the next call tries again. It uses the default Interactive cost, so
    // checking against it takes the work of a real password.
    static const QString h = [] {
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        return hashPassword(
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex()));
    }();
    return h;
}

const QString kWrongCredentials = QStringLiteral("用户名或密码不正确");
const QString kBusy = QStringLiteral("服务器繁忙，请稍后再试");

// 0 means not set; maxParallelHashing() then goes by the number of cores.
std::atomic<int> g_maxHashing{0};

// Bounds the memory of password hashing: a hash that finds every place taken waits a little, then gives up.
class HashGate {
public:
    // Waits up to five seconds for a place. The increment runs under the same lock as the test, so
    // two threads cannot take the last place; its comparison only turns it into true. After a
    // timeout the && skips it, and leave() must then not be called. The limit is read at each
    // test, so a changed setting counts from the next one.
    bool enter()
    {
        std::unique_lock lock(m_mutex);
        return m_free.wait_for(lock, std::chrono::seconds(5), [&] { return m_running < maxParallelHashing(); }) &&
               ++m_running > 0;
    }
    void leave()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex. One place came free, so one waiter is enough.
        m_free.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    int m_running = 0;
};

HashGate& hashGate()
{
    static HashGate gate;
    return gate;
}

// Runs f holding a place of the gate; refused as busy when none comes free in time.
template <typename F> auto gated(F&& f)
{
    if (!hashGate().enter())
        throw Refusal(kBusy);
    // The destructor gives the place back when f returns and also when it throws. It is declared
    // after enter() has succeeded, so a refused caller gives back nothing. f must not call gated()
    // itself: with a limit of 1 it would wait for its own place.
    struct Leave {
        ~Leave() { hashGate().leave(); }
    } leave;
    return f();
}

void requireUser(Database& db, const QString& login)
{
    if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_user WHERE vc_login = ?"), {login}).isValid())
        throw Refusal(QStringLiteral("用户[%1]不存在").arg(login.left(32)));
}

void checkPassword(const QString& login, const QString& password)
{
    // Common choices and what the published demo data uses; compared ignoring case.
    static const QStringList common = {
        "1234567890",  "0123456789",  "12345678910", "1111111111",   "0000000000",  "123456789a",    "a123456789",
        "abcdefghij",  "qwertyuiop",  "1q2w3e4r5t",  "1qaz2wsx3edc", "zaq12wsxcde", "password12",    "password123",
        "password1!",  "passw0rd12",  "iloveyou12",  "admin12345",   "admin123456", "administrator", "qwerty1234",
        "qwerty12345", "changeme123", "welcome123",  "letmein1234",  "woaini1314",  "aa12345678",    "abc1234567",
        "abcd123456",  "p@ssw0rd12",  "test123456",
    };
    // The cheap checks come before any hashing. Size is limited in UTF-8 bytes, which is what gets
    // hashed, while the minimum counts code points: a character outside the basic plane is two
    // QChars but counts once.
    if (password.isEmpty())
        throw Refusal(QStringLiteral("密码不能为空"));
    if (password.toUtf8().size() > 1024)
        throw Refusal(QStringLiteral("密码不能超过1024个字节"));
    if (password.toUcs4().size() < kMinPasswordLength)
        throw Refusal(QStringLiteral("密码至少需要%1个字符").arg(kMinPasswordLength));
    if (password.compare(login, Qt::CaseInsensitive) == 0)
        throw Refusal(QStringLiteral("密码不能与用户名相同"));
    // The demo passwords are ten or eleven characters long and so pass the length check; they have
    // to be refused by name. Any of the three is refused for any user, not just the one it was
    // published for.
    bool published = false;
    for (const auto& [user, demo] : demoPasswords())
        published = published || password.compare(demo, Qt::CaseInsensitive) == 0;
    if (published || common.contains(password, Qt::CaseInsensitive))
        throw Refusal(QStringLiteral("密码过于常见，请换一个不易猜到的密码"));
}

} // namespace

QString hashPassword(const QString& password, HashCost cost)
{
    initSodium();
    // Hashing and verifying must both use UTF-8, or a password with non-ASCII characters would
    // stop matching its stored hash.
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const unsigned long long ops =
        cost == HashCost::Minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = cost == HashCost::Minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    const int failed = gated([&] {
        return crypto_pwhash_str_alg(out, utf8.constData(), size_t(utf8.size()), ops, mem,
                                     crypto_pwhash_ALG_ARGON2ID13);
    });
    if (failed != 0)
        throw Refusal(QStringLiteral("密码散列失败（内存不足）"));
    // The string holds the algorithm, salt and cost along with the hash, so verifyPassword() needs
    // no HashCost, and hashes of either cost can stand side by side in cf_user.
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString& hash, const QString& password)
{
    initSodium();
    const QByteArray h = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    // An empty hash means the user has no password and matches nothing. A valid hash string leaves
    // room for its terminating zero within crypto_pwhash_STRBYTES, so anything that long is
    // rejected before taking a place at the gate.
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    return gated([&] { return crypto_pwhash_str_verify(h.constData(), utf8.constData(), size_t(utf8.size())) == 0; });
}

void setMaxParallelHashing(int hashes)
{
    g_maxHashing = std::max(0, hashes);
}

int maxParallelHashing()
{
    const int set = g_maxHashing;
    // hardware_concurrency() may return 0 when the number is unknown; at least one hash must be
    // allowed, or each would wait and be refused.
    return set > 0 ? set : std::max(1, int(std::thread::hardware_concurrency()));
}

const QList<std::pair<QString, QString>>& demoPasswords()
{
    static const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("admin"), QStringLiteral("admin-demo")},
        {QStringLiteral("clerk"), QStringLiteral("clerk-demo")},
        {QStringLiteral("viewer"), QStringLiteral("viewer-demo")},
    };
    return list;
}

QStringList demoUsersWithPublishedPasswords(Database& db)
{
    QStringList out;
    for (const auto& [user, password] : demoPasswords()) {
        // Disabled users and those not marked as demo give no row, hence an invalid value, and are
        // passed over. Each remaining user costs a full password verification, so this is not a
        // call to make on every request.
        const QVariant hash =
            db.scalar(QStringLiteral("SELECT vc_password FROM cf_user WHERE vc_login = ? AND l_demo = 1 AND "
                                     "l_disabled = 0"),
                      {user});
        if (hash.isValid() && verifyPassword(hash.toString(), password))
            out.append(user);
    }
    return out;
}

// Returns 0 when signed in, -1 for wrong credentials or a refusal after the attempt was counted,
// -2 when a limit is reached, -3 for a disabled user with the right password, and -4 when the
// attempt could not be recorded.
int signIn(Database& db, const QString& user, const QString& password, const QString& peer, qint64 idleSeconds,
           int peerLimit, QString& token, QString& login, QString& message)
{
    token.clear();
    login.clear();
    // Cut to the 32 characters addUser() allows, so the name counted, looked up and stored in the
    // session is one and the same.
    const QString name = user.trimmed().left(32);
    const QString from = peer.left(64);
    const qint64 now = nowMs();
    const qint64 since = now - kFailureWindowMs;
    // The attempt is counted before it is evaluated, checked against both limits and recorded in one statement under
    // the write lock: parallel attempts cannot all pass a count read before any of them was written, and an attempt
    // that cannot be recorded is not evaluated at all.
    try {
        bool counted = false;
        // Sign-ins only wait for each other, not for the office's writes.
        inWriteTransactionOn(db, QStringLiteral("signin"), [&] {
            db.exec(QStringLiteral("DELETE FROM cf_signin_failure WHERE l_at <= ?"), {since});
            // The INSERT adds its row only if both counts are below their limits, so one changed
            // row means the attempt may go on. With kMaxFailures at 5, the fifth attempt finds
            // four rows and passes; the sixth finds five and is refused. A refused attempt adds no
            // row and so does not prolong the wait. A peerLimit below 1 is taken as 1, since 0
            // would refuse everyone.
            counted =
                db.execCount(QStringLiteral("INSERT INTO cf_signin_failure (vc_login, vc_peer, l_at) SELECT ?, ?, ? "
                                            "WHERE (SELECT COUNT(*) FROM cf_signin_failure WHERE vc_login = ? AND "
                                            "l_at > ?) < ? AND (SELECT COUNT(*) FROM cf_signin_failure WHERE "
                                            "vc_peer = ? AND l_at > ?) < ?"),
                             {name, from, now, name, since, kMaxFailures, from, since, std::max(1, peerLimit)}) == 1;
        });
        if (!counted) {
            message = QStringLiteral("登录失败次数过多，请%1分钟后再试").arg(kFailureWindowMs / 60000);
            return -2;
        }
    } catch (const Refusal& r) {
        message = QStringLiteral("暂时无法登录：%1").arg(r.text());
        return -4;
    }
    try {
        QString hash;
        bool disabled = false;
        {
            Rows q = db.exec(QStringLiteral("SELECT vc_password, l_disabled FROM cf_user WHERE vc_login = ?"), {name});
            if (q.next()) {
                hash = q.value(0).toString();
                disabled = q.value(1).toInt() != 0;
                login = name; // known: the caller may log it; an unknown name may be a mistyped password
            }
        }
        // The same work and the same answer whether the user is unknown, has no password or typed a wrong one; the
        // attempt counted above stays as the failure.
        const bool known = !hash.isEmpty();
        // verifyPassword() stands first so that && cannot skip the hashing for an unknown user.
        // dummyHash() is evaluated before verifyPassword() takes its place at the gate, so the two
        // never hold places at once.
        const bool right = verifyPassword(known ? hash : dummyHash(), password) && known && !password.isEmpty();
        if (!right) {
            message = kWrongCredentials;
            return -1;
        }
        // The right password forgets that name's failures, this attempt's included.
        db.exec(QStringLiteral("DELETE FROM cf_signin_failure WHERE vc_login = ?"), {name});
        // Checked only after the password proved right, so that someone without it gets the
        // ordinary wrong-credentials answer and does not learn that the account exists.
        if (disabled) {
            message = QStringLiteral("账户[%1]已停用，请联系系统管理员").arg(name);
            return -3;
        }
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
        sodium_memzero(random, sizeof random);
        // Sessions nobody used for longer than the idle time end here, whoever they belonged to.
        db.exec(QStringLiteral("DELETE FROM cf_session WHERE l_last_used < ?"), {now - idleSeconds * 1000});
        // The table gets the digest, while the caller gets the token itself; it cannot be read
        // back from the database later.
        db.exec(QStringLiteral("INSERT INTO cf_session (vc_token, vc_login, l_created, l_last_used) "
                               "VALUES (?, ?, ?, ?)"),
                {tokenHash(token), name, now, now});
        login = name;
        return 0;
    } catch (const Refusal& r) {
        // The token may already have been made when the INSERT is refused; without a session row
        // it must not reach the caller.
        token.clear();
        message = r.text();
        return -1;
    }
}

int signOut(Database& db, const QString& token, QString& message, QString* user, SessionCache* sessions)
{
    try {
        const QString key = tokenHash(token);
        // The name has to be read before the row is deleted. It stays empty when the token has no
        // session.
        if (user)
            *user = db.scalar(QStringLiteral("SELECT vc_login FROM cf_session WHERE vc_token = ?"), {key}).toString();
        const int removed = db.execCount(QStringLiteral("DELETE FROM cf_session WHERE vc_token = ?"), {key});
        // After the removal: a check of another worker that read the session before it is not kept either.
        if (sessions && removed > 0)
            sessions->forget(key);
        if (removed == 0) {
            message = QStringLiteral("会话无效或已退出");
            return -1;
        }
        return 0;
    } catch (const Refusal& r) {
        message = r.text();
        return -1;
    }
}

bool sessionUser(Database& db, const QString& token, qint64 idleSeconds, qint64 lifetimeSeconds, QString& user,
                 QString& message, bool* super, SessionCache* sessions)
{
    user.clear();
    if (token.isEmpty()) {
        message = QStringLiteral("未登录，请先登录");
        return false;
    }
    const QString invalid = QStringLiteral("会话无效或已退出，请重新登录");
    // 64 lowercase hex digits, as signIn() makes them.
    const auto hex = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    };
    // Malformed tokens are turned away before any hashing, cache lookup or query.
    if (token.size() != 64 || !std::all_of(token.begin(), token.end(), hex)) {
        message = invalid;
        return false;
    }
    const QString key = tokenHash(token);
    const qint64 idleMs = idleSeconds * 1000;
    // A tenth of the idle time, at most a minute: with 1800 seconds idle it is 60000 ms, with 300
    // seconds 30000 ms. The stored last use may lag by that much, so a session can expire up to a
    // tenth of its idle time early, never sooner.
    const qint64 lifetimeMs = lifetimeSeconds * 1000;
    // The last use is written now and then rather than on every call: readers need not wait for a write.
    const qint64 writeEveryMs = std::min<qint64>(60000, idleMs / 10);
    SessionCache::Session known;
    if (sessions && sessions->find(key, nowMs(), lifetimeMs, writeEveryMs, known)) {
        if (super)
            *super = known.super;
        user = known.login;
        return true;
    }
    // Taken before the query, so the time given to confirm() is never later than the state the
    // answer describes. Taken afterwards, a sign-out in between could look older than this answer.
    const qint64 askedAt = SessionCache::steadyMs();
    Rows q = db.exec(QStringLiteral("SELECT s.vc_login, s.l_last_used, u.l_disabled, s.l_created, u.l_super FROM "
                                    "cf_session s JOIN cf_user u ON u.vc_login = s.vc_login WHERE s.vc_token = ?"),
                     {key});
    if (!q.next()) {
        if (sessions)
            sessions->drop(key);
        message = invalid;
        return false;
    }
    const QString login = q.value(0).toString();
    const qint64 lastUsed = q.value(1).toLongLong();
    const bool disabled = q.value(2).toInt() != 0;
    const qint64 created = q.value(3).toLongLong();
    const bool isSuper = q.value(4).toInt() != 0;
    if (super)
        *super = isSuper;
    // The values are copied out and the read is finished before the statements below write to
    // cf_session.
    q.finish();
    const qint64 now = nowMs();
    // Ends a check with a refusal: the cached entry goes in each case, the database row only when
    // the session itself has run out. A disabled user's row is left in place here.
    const auto end = [&](const QString& why, bool remove) {
        if (remove)
            db.exec(QStringLiteral("DELETE FROM cf_session WHERE vc_token = ?"), {key});
        if (sessions)
            sessions->drop(key);
        message = why;
        return false;
    };
    if (now - created > lifetimeMs)
        return end(QStringLiteral("会话已超过最长有效期，请重新登录"), true);
    if (now - lastUsed > idleMs)
        return end(QStringLiteral("会话已过期，请重新登录"), true);
    if (disabled)
        return end(QStringLiteral("账户[%1]已停用，请联系系统管理员").arg(login), false);
    // The cache is given the last use as the database holds it, not the current time, so that it
    // can tell when the next write is due.
    qint64 stored = lastUsed;
    if (now - lastUsed > writeEveryMs) {
        db.exec(QStringLiteral("UPDATE cf_session SET l_last_used = ? WHERE vc_token = ?"), {now, key});
        stored = now;
    }
    if (sessions)
        sessions->confirm(key, {login, isSuper, created, stored}, askedAt);
    user = login;
    return true;
}

QList<UserInfo> listUsers(Database& db)
{
    QList<UserInfo> out;
    Rows q = db.exec(QStringLiteral(
        "SELECT vc_login, vc_name, l_super, l_disabled, vc_password, l_demo FROM cf_user ORDER BY vc_login"));
    while (q.next()) {
        UserInfo u;
        u.login = q.value(0).toString();
        u.name = q.value(1).toString();
        u.super = q.value(2).toInt() != 0;
        u.disabled = q.value(3).toInt() != 0;
        // Only whether a hash exists is passed on; the hash itself stays here.
        u.hasPassword = !q.value(4).toString().isEmpty();
        u.demo = q.value(5).toInt() != 0;
        out.append(u);
    }
    return out;
}

void addUser(Database& db, const QString& login, const QString& name, const QString& password, bool super)
{
    static const QRegularExpression loginRe(QStringLiteral("^[A-Za-z0-9_.@-]{1,32}$"));
    if (!loginRe.match(login).hasMatch())
        throw Refusal(QStringLiteral("用户名只能由1到32个字母、数字或 _ . @ - 组成"));
    if (name.size() > 64)
        throw Refusal(QStringLiteral("用户姓名不能超过64个字符"));
    checkPassword(login, password);
    // Hashed before the transaction starts, because it is slow by design and may wait at the gate;
    // inside, it would hold up other writers. The check for an existing name belongs inside, so
    // that no other writer can add it between check and INSERT.
    const QString hash = hashPassword(password);
    inWriteTransaction(db, [&] {
        if (db.scalar(QStringLiteral("SELECT 1 FROM cf_user WHERE vc_login = ?"), {login}).isValid())
            throw Refusal(QStringLiteral("用户[%1]已存在").arg(login));
        db.exec(QStringLiteral("INSERT INTO cf_user (vc_login, vc_name, l_super, vc_password, l_disabled) "
                               "VALUES (?, ?, ?, ?, 0)"),
                {login, name.isEmpty() ? login : name, super ? 1 : 0, hash});
    });
}

void setPassword(Database& db, const QString& login, const QString& password)
{
    checkPassword(login, password);
    const QString hash = hashPassword(password);
    inWriteTransaction(db, [&] {
        // No changed row means no such user, which saves a separate lookup.
        if (db.execCount(QStringLiteral("UPDATE cf_user SET vc_password = ? WHERE vc_login = ?"), {hash, login}) == 0)
            throw Refusal(QStringLiteral("用户[%1]不存在").arg(login.left(32)));
        // A new password ends the sessions signed in with the old one.
        db.exec(QStringLiteral("DELETE FROM cf_session WHERE vc_login = ?"), {login});
    });
}

void setDisabled(Database& db, const QString& login, bool disabled)
{
    inWriteTransaction(db, [&] {
        if (db.execCount(QStringLiteral("UPDATE cf_user SET l_disabled = ? WHERE vc_login = ?"),
                         {disabled ? 1 : 0, login}) == 0)
            throw Refusal(QStringLiteral("用户[%1]不存在").arg(login.left(32)));
        if (disabled)
            db.exec(QStringLiteral("DELETE FROM cf_session WHERE vc_login = ?"), {login});
    });
}

void grantBook(Database& db, const QString& login, int ztbh, int bits)
{
    if (bits < 0 || bits > 3)
        throw Refusal(QStringLiteral("权限位只能是0到3（1修改，2删除）"));
    inWriteTransaction(db, [&] {
        requireUser(db, login);
        if (!db.scalar(QStringLiteral("SELECT 1 FROM cf_account_set WHERE l_ztbh = ?"), {ztbh}).isValid())
            throw Refusal(QStringLiteral("账套[%1]不存在").arg(ztbh));
        // Delete and insert leave one row per user and account set, whatever was there before. The
        // bits replace the old ones and are not added to them: granting 2 after 1 leaves 2, and
        // both rights need 3. With 0 a row is still written, without either right.
        db.exec(QStringLiteral("DELETE FROM cf_user_book WHERE vc_login = ? AND l_ztbh = ?"), {login, ztbh});
        db.exec(QStringLiteral("INSERT INTO cf_user_book (vc_login, l_ztbh, l_grant) VALUES (?, ?, ?)"),
                {login, ztbh, bits});
    });
}

void grantForm(Database& db, const QString& login, const QString& formClass, int bits)
{
    if (bits < 0 || bits > 3)
        throw Refusal(QStringLiteral("权限位只能是0到3（1修改，2删除）"));
    // Only the form of the name is checked, up to 64 characters like a C++ identifier; whether
    // such a window exists is not looked up.
    static const QRegularExpression classRe(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    if (!classRe.match(formClass).hasMatch())
        throw Refusal(QStringLiteral("窗口类名“%1”不正确").arg(formClass.left(64)));
    inWriteTransaction(db, [&] {
        requireUser(db, login);
        db.exec(QStringLiteral("DELETE FROM cf_user_form WHERE vc_login = ? AND vc_formclass = ?"), {login, formClass});
        db.exec(QStringLiteral("INSERT INTO cf_user_form (vc_login, vc_formclass, l_grant) VALUES (?, ?, ?)"),
                {login, formClass, bits});
    });
}

} // namespace cfserver::accounts
