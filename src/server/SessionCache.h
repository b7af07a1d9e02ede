#pragma once
// Sessions the database confirmed a moment ago, shared by the business servers of one process that serve one
// database (cfbizd's workers): most calls then check their token without a round trip.
#include <cfserver/ServerApi.h>

#include <QHash>
#include <QString>
#include <mutex>

namespace cfserver {

class CFSERVER_EXPORT SessionCache {
public:
    // What the database said of a session when it was last asked.
    struct Session {
        QString login;
        bool super = false;
        qint64 created = 0;  // ms since the epoch, as stored
        qint64 lastUsed = 0; // ms since the epoch, as stored after this check
    };
    // The session of token hash key if the database confirmed it less than kSessionRecheckMs ago, its lifetime
    // has not run out and its last use is not due to be written (writeEveryMs after the stored one): the session
    // then cannot have gone idle either. False: ask the database.
    bool find(const QString& key, qint64 nowMs, qint64 lifetimeMs, qint64 writeEveryMs, Session& out);
    // The database confirmed the session in a check that started at askedAt (steadyMs()). A check that started
    // before a session was forgotten is not kept: it may have read what the sign-out removed.
    void confirm(const QString& key, const Session& session, qint64 askedAt);
    // A session or all of a user's sessions ended by this process (sign-out, disabled user, new password), once
    // the database holds the end.
    void forget(const QString& key);
    void forgetUser(const QString& login);
    // A session the database no longer accepts: checks running beside this one will find the same.
    void drop(const QString& key);

    static qint64 steadyMs();

private:
    std::mutex m_mutex;
    QHash<QString, std::pair<Session, qint64>> m_sessions; // with the time the check started
    qint64 m_forgotAt = -1;
};

} // namespace cfserver
