#pragma once
// Users, passwords and sessions: argon2id password hashes, random session tokens kept only as their
// SHA-256, idle expiry, and throttling of repeated wrong passwords per user and per peer.
#include "Database.h"
#include "SessionCache.h"
#include <cfserver/ServerApi.h>

#include <QString>

namespace cfserver::accounts {

// Hashing cost: Interactive for real passwords; Minimal for the published demo passwords, whose hashes
// guard nothing and are made by every test database.
enum class HashCost { Interactive, Minimal };
QString hashPassword(const QString& password, HashCost cost = HashCost::Interactive);
bool verifyPassword(const QString& hash, const QString& password);

// A new password: at least this many characters, not the user name, not one of a short list of common ones.
inline constexpr int kMinPasswordLength = 10;

// Throttling: after kMaxFailures failures for one user name within the window (known or not, so that guessing
// names is slowed alike), sign-ins of that name are refused. A peer may be an office behind one address: it is
// stopped only after peerLimit failures (a setting, kDefaultMaxPeerFailures unless told), whoever they were for.
inline constexpr int kMaxFailures = 5;
inline constexpr qint64 kFailureWindowMs = qint64{5} * 60 * 1000;

// 0 with token and login on success; negative with message otherwise (unknown user and wrong password alike).
// login is also set on a refusal when the user exists, for the server's log; it never goes back to the caller then.
// Sessions idle for longer than idleSeconds are removed on the way. A successful sign-in forgets the failures of
// that user name only.
int signIn(Database& db, const QString& user, const QString& password, const QString& peer, qint64 idleSeconds,
           int peerLimit, QString& token, QString& login, QString& message);
// A shared cache forgets the session once it is gone from the database.
int signOut(Database& db, const QString& token, QString& message, QString* user = nullptr,
            SessionCache* sessions = nullptr);

// The session's user; false with a Chinese message when the token is missing, unknown, signed out,
// idle for longer than idleSeconds, or its user is disabled. Sessions also end lifetimeSeconds after their
// sign-in. A database error is thrown (Refusal): it says nothing about the token.
// *super receives whether the session's user is a super user. With sessions, a session the database confirmed a
// moment ago is taken from there (SessionCache::find), and what the database says is kept there.
bool sessionUser(Database& db, const QString& token, qint64 idleSeconds, qint64 lifetimeSeconds, QString& user,
                 QString& message, bool* super = nullptr, SessionCache* sessions = nullptr);

// At most this many hashes (sign-ins, new passwords) are computed at once; 0 means the number of cores.
void setMaxParallelHashing(int hashes);
int maxParallelHashing();
// Demo users whose password is still the published one.
QStringList demoUsersWithPublishedPasswords(Database& db);
// The passwords the demo data publishes, by user.
const QList<std::pair<QString, QString>>& demoPasswords();

QList<UserInfo> listUsers(Database& db);

// Administration; each throws Refusal with a Chinese message.
void addUser(Database& db, const QString& login, const QString& name, const QString& password, bool super);
void setPassword(Database& db, const QString& login, const QString& password);
// Disabling also ends the user's sessions.
void setDisabled(Database& db, const QString& login, bool disabled);
void grantBook(Database& db, const QString& login, int ztbh, int bits);
void grantForm(Database& db, const QString& login, const QString& formClass, int bits);

} // namespace cfserver::accounts
