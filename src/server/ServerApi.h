#pragma once
// The business server: storage on SQLite (embedded) or PostgreSQL, one handler per business method.
// Every call runs in one transaction; a negative result leaves the database as it was.
#include "cfserver_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace cfserver {

// Limits on what a caller may send: larger documents, elements with more attributes and longer lists are
// refused with a message before any work is done for them.
inline constexpr int kMaxDocumentBytes = 1024 * 1024;
inline constexpr int kMaxAttributesPerElement = 256;
inline constexpr int kMaxListEntries = 10000;
// A session ends after this long without a call, unless the server is told otherwise.
inline constexpr qint64 kDefaultSessionIdleSeconds = 8 * 3600;
// Wrong passwords from one peer address within 5 minutes after which its sign-ins wait, unless the server is told
// otherwise; high, since an office behind one address shares it (one user name is stopped after 5 anyway).
inline constexpr int kDefaultMaxPeerFailures = 50;

struct UserInfo {
    QString login, name;
    bool super = false, disabled = false, hasPassword = false;
};
// Receives an answer's rowset bytes (UTF-8) piece by piece; false stops the call (the caller gave up).
using DataSink = std::function<bool(QByteArrayView piece)>;

// Creates or migrates the database named by url ("sqlite:/path/file.db" or
// "postgresql://user@host:port/dbname", password from PGPASSWORD or ~/.pgpass);
// demo adds the demonstration data (once), generatedRules > 0 adds that many generated rules
// over generated account sets. False with *error on failure.
CFSERVER_EXPORT bool InitDatabase(const QString& url, bool demo, int generatedRules, QString* error = nullptr);

class CFSERVER_EXPORT BusinessServer {
public:
    BusinessServer();
    ~BusinessServer();
    BusinessServer(const BusinessServer&) = delete;
    BusinessServer& operator=(const BusinessServer&) = delete;

    // Connects and applies pending migrations.
    bool open(const QString& url, QString* error = nullptr);
    void close();
    bool isOpen() const;

    // Runs one business method as user. data receives rowset XML text (empty for methods that
    // change data: add, update, delete, copy); message a Chinese text on failure. Negative result = failure.
    int call(const QString& user, const QString& method, const QString& document, QString& data, QString& message);
    // The same with the data as UTF-8 bytes handed to sink as they are written (long lists in
    // several pieces, nothing on failure before the first piece). A sink that answers false
    // cancels the call: negative result, message "已取消".
    int callBytes(const QString& user, const QString& method, const QString& document, const DataSink& sink,
                  QString& message);

    // --- sign-in for the network server: the user of a call comes from its session token only.
    // 0 with token and login on success; negative with a Chinese message. peer names the caller for throttling.
    int signIn(const QString& user, const QString& password, const QString& peer, QString& token, QString& login,
               QString& message);
    // *user receives whose session ended.
    int signOut(const QString& token, QString& message, QString* user = nullptr);
    void setSessionIdle(qint64 seconds);
    qint64 sessionIdle() const;
    void setMaxPeerFailures(int failures);

    // Why a call got no business answer.
    enum class Refused { No, Unauthenticated, TooLarge };
    // Runs one business method as the user of the session token (document in UTF-8). The token is checked before
    // anything of the document is looked at; *user receives the session's user.
    int callWithToken(const QString& token, const QString& method, const QByteArray& document, const DataSink& sink,
                      QString& message, Refused& refused, QString* user = nullptr);

    // --- administration of users and rights; false with *error on failure
    bool addUser(const QString& login, const QString& name, const QString& password, bool super,
                 QString* error = nullptr);
    bool setPassword(const QString& login, const QString& password, QString* error = nullptr);
    bool setUserDisabled(const QString& login, bool disabled, QString* error = nullptr);
    bool grantBook(const QString& login, int ztbh, int bits, QString* error = nullptr);
    bool grantForm(const QString& login, const QString& formClass, int bits, QString* error = nullptr);
    QList<UserInfo> users(QString* error = nullptr);

    // Methods this server answers.
    static QStringList methods();

    // Removes the change history before the date (yyyy-MM-dd) for a super user and records the
    // removal in the history itself; the count removed, or -1 with *error.
    int pruneHistory(const QString& user, const QString& beforeDate, QString* error = nullptr);

    // A stored rule that the checks of a write refuse now, or a stored text holding a character no document may
    // carry (lists show it as U+FFFD); ztbh and id are 0 where no rule is concerned.
    struct StoredProblem {
        int ztbh = 0;
        qint64 id = 0;
        QString problem;
    };
    // Every stored rule through the checks of a write, and the texts lists show; false with *error.
    bool checkStored(QList<StoredProblem>& problems, QString* error = nullptr);

    // Digest of every table's content (tests: "the database is unchanged").
    QString checksum();

    // Demo data (idempotent) and generated data for benchmarks.
    bool addDemoData(QString* error = nullptr);
    bool generateRules(int rules, int accountSets, QString* error = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace cfserver
