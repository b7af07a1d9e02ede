#pragma once
// Users, passwords and sessions: argon2id password hashes, random session tokens kept only as their
// SHA-256, idle expiry, and throttling of repeated wrong passwords per user and per peer.
#include "Database.h"
#include <cfserver/ServerApi.h>

#include <QString>

namespace cfserver::accounts {

// Hashing cost: Interactive for real passwords; Minimal for the published demo passwords, whose hashes
// guard nothing and are made by every test database.
enum class HashCost { Interactive, Minimal };
QString hashPassword(const QString& password, HashCost cost = HashCost::Interactive);
bool verifyPassword(const QString& hash, const QString& password);

// Throttling: after kMaxFailures failures for one user name within the window (known or not, so that guessing
// names is slowed alike), sign-ins of that name are refused. A peer may be an office behind one address: it is
// stopped only after peerLimit failures (a setting, kDefaultMaxPeerFailures unless told), whoever they were for.
inline constexpr int kMaxFailures = 5;
inline constexpr qint64 kFailureWindowMs = 5 * 60 * 1000;

// 0 with token and login on success; negative with message otherwise (unknown user and wrong password alike).
// login is also set on a refusal when the user exists, for the server's log; it never goes back to the caller then.
// Sessions idle for longer than idleSeconds are removed on the way. A successful sign-in forgets the failures of
// that user name only.
int signIn(Database& db, const QString& user, const QString& password, const QString& peer, qint64 idleSeconds,
           int peerLimit, QString& token, QString& login, QString& message);
int signOut(Database& db, const QString& token, QString& message, QString* user = nullptr);

// The session's user; false with a Chinese message when the token is missing, unknown, signed out,
// idle for longer than idleSeconds, or its user is disabled.
bool sessionUser(Database& db, const QString& token, qint64 idleSeconds, QString& user, QString& message);

QList<UserInfo> listUsers(Database& db);

// Administration; each throws Refusal with a Chinese message.
void addUser(Database& db, const QString& login, const QString& name, const QString& password, bool super);
void setPassword(Database& db, const QString& login, const QString& password);
// Disabling also ends the user's sessions.
void setDisabled(Database& db, const QString& login, bool disabled);
void grantBook(Database& db, const QString& login, int ztbh, int bits);
void grantForm(Database& db, const QString& login, const QString& formClass, int bits);

} // namespace cfserver::accounts
