#pragma once
// The business server: storage on SQLite (embedded) or PostgreSQL, one handler per business method.
// Every call runs in one transaction; a negative result leaves the database as it was.
#include <cfrules/Limits.h>
#include <cfserver/cfserver_export.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

namespace cfserver {

// A session ends after this long without a call, unless the server is told otherwise.
inline constexpr qint64 kDefaultSessionIdleSeconds = qint64{8} * 3600;
// A session ends this long after its sign-in however busy it is, unless the server is told otherwise.
inline constexpr qint64 kDefaultSessionLifetimeSeconds = qint64{7} * 24 * 3600;
// Servers that share their sessions (BusinessServer::shareSessions) ask the database about a session at least this
// often while it is used: a session ended by another process on the same database (a sign-out, a disabled user, a
// new password) is refused here at most this long after. Ended in this process, it is refused at once.
inline constexpr qint64 kSessionRecheckMs = 1000;
// Wrong passwords from one peer address within 5 minutes after which its sign-ins wait, unless the server is told
// otherwise; high, since an office behind one address shares it (one user name is stopped after 5 anyway).
inline constexpr int kDefaultMaxPeerFailures = 50;

class SessionCache;

struct UserInfo {
    QString login, name;
    bool super = false, disabled = false, hasPassword = false;
    bool demo = false; // made by the demo data, whose passwords are published
};

// An account set (账套) as the administrators keep it.
struct BookInfo {
    int code = 0;
    QString name, fullName, type; // type: 管理账套 or 侧袋账套
    int rules = 0, subjects = 0;
    QList<std::pair<QString, QString>> params; // name, value; by name
};

// One subject of a chart of accounts. line is where it came from (for messages; 0 when stored).
struct ChartSubject {
    int line = 0;
    QString code, name, parent;
    int direction = 1;  // 1 debit, -1 credit
    QString kind;       // 资产, 负债, 共同, 权益, 成本, 损益 or empty
    QString conditions; // the condition set (yetj) offered for it as a corresponding subject
    QString offers;     // the boxes of the carry-forward it is offered for: "0" corresponding, "1" debit, "2" credit
    bool leaf = false;  // worked out from the tree when stored
};

// What a chart replacement did, or (refused) which rules it would have broken.
struct ChartReport {
    int added = 0, removed = 0, changed = 0, unchanged = 0;
    QStringList broken;  // "规则[12]：科目300301将被删除", one per rule and subject
    QStringList kept;    // subjects kept for those rules (--force)
    QStringList skipped; // lines left out under a kept bottom-level subject (--force)
};

struct DictEntry {
    QString dict, code, caption;
    int order = 0;
};
// Receives an answer's rowset bytes (UTF-8) piece by piece; false stops the call (the caller gave up).
using DataSink = std::function<bool(QByteArrayView piece)>;

// The maximal length of a text field that declares none, as rowsets give it.
inline constexpr int kDefaultTextLength = 255;

// One value of a row handed to a RowSink. Texts are UTF-8 as stored, valid only during the call that hands them.
struct RowValue {
    enum class Kind : quint8 { Null, Int, Text, DateTime, Money };
    Kind kind = Kind::Null;
    qint64 number = 0;   // Int; Money in cents
    QByteArrayView text; // Text (a null view is an empty text); DateTime yyyy-MM-ddTHH:mm:ss[.zzz]
    static RowValue integer(qint64 v) { return {Kind::Int, v, {}}; }
    static RowValue utf8(QByteArrayView v) { return {Kind::Text, 0, v}; }
};

// Receives an answer's rows as values instead of rowset text: its fields once, then its rows. The rowset writer
// is one (the text every transport carries); the embedded desktop has another that fills its rows straight away.
class CFSERVER_EXPORT RowSink {
public:
    enum class Type { Int, Text, DateTime, Money };
    RowSink() = default;
    RowSink(const RowSink&) = delete;
    RowSink& operator=(const RowSink&) = delete;
    virtual ~RowSink();
    // maxLength: of a text in characters, 0 for kDefaultTextLength.
    virtual void addField(const QString& name, Type type, int maxLength = 0) = 0;
    // One value per field, in field order; false when the receiver gave up (the call stops).
    virtual bool row(const RowValue* values) = 0;
};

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
    // The same with the rows handed to rows as values where the method answers that way (the rule list), so that
    // no rowset text is written or read within the process; any other method's data goes to sink as with callBytes.
    int callRows(const QString& user, const QString& method, const QString& document, RowSink& rows,
                 const DataSink& sink, QString& message);

    // --- sign-in for the network server: the user of a call comes from its session token only.
    // 0 with token and login on success; negative with a Chinese message. peer names the caller for throttling.
    int signIn(const QString& user, const QString& password, const QString& peer, QString& token, QString& login,
               QString& message);
    // *user receives whose session ended.
    int signOut(const QString& token, QString& message, QString* user = nullptr);
    void setSessionIdle(qint64 seconds);
    qint64 sessionIdle() const;
    void setMaxPeerFailures(int failures);
    void setSessionLifetime(qint64 seconds);
    // Sessions confirmed by the database a moment ago, for the servers of one process that serve one database
    // (see kSessionRecheckMs). Each server keeps a share; without one, every call asks the database.
    static std::shared_ptr<SessionCache> newSessionCache();
    void shareSessions(std::shared_ptr<SessionCache> sessions);
    // Password hashes computed at once in this process (each takes 64 MB for a moment); more wait briefly and are
    // then refused as busy. 0: the number of cores.
    static void setMaxParallelHashing(int hashes);
    static int maxParallelHashing();
    // Demo users whose password is still the published one (empty when there are none or on failure).
    QStringList demoUsersWithPublishedPasswords();

    // Why a call got no business answer. Unavailable: the database cannot be reached now; the call did nothing
    // (or, for a write whose connection broke at its commit, is answered again under its request id).
    enum class Refused { No, Unauthenticated, TooLarge, Unavailable };
    // Runs one business method as the user of the session token (document in UTF-8). The token is checked before
    // anything of the document is looked at; *user receives the session's user. A write with a requestId is
    // recorded under it in its own transaction: the same id again gets the first answer and writes nothing.
    int callWithToken(const QString& token, const QString& method, const QByteArray& document, const DataSink& sink,
                      QString& message, Refused& refused, QString* user = nullptr, const QString& requestId = {});

    // --- connection health: a lost connection is opened again on the next call, with capped back-off.
    // Whether the last call found the database unreachable (the message then asks to try again later).
    bool databaseUnavailable() const;
    // A cheap statement on the connection (reconnecting first when it was lost): whether the database answers.
    bool ping();
    // Receives what the operator should read in the log: the driver's text of a lost connection, reconnects.
    void setNotice(const std::function<void(const QString&)>& notice);

    // --- administration of users and rights; false with *error on failure
    bool addUser(const QString& login, const QString& name, const QString& password, bool super,
                 QString* error = nullptr);
    bool setPassword(const QString& login, const QString& password, QString* error = nullptr);
    bool setUserDisabled(const QString& login, bool disabled, QString* error = nullptr);
    bool grantBook(const QString& login, int ztbh, int bits, QString* error = nullptr);
    bool grantForm(const QString& login, const QString& formClass, int bits, QString* error = nullptr);
    QList<UserInfo> users(QString* error = nullptr);

    // --- account sets, charts of accounts and dictionaries, for administrators. actor names who did it in the
    // history (every change is written there, as the rules' changes are).
    bool addBook(const QString& actor, const BookInfo& book, QString* error = nullptr);
    // Empty texts leave that part as it is.
    bool changeBook(const QString& actor, int code, const QString& name, const QString& fullName, const QString& type,
                    QString* error = nullptr);
    // Refused while the account set holds rules.
    bool removeBook(const QString& actor, int code, QString* error = nullptr);
    bool setBookParam(const QString& actor, int code, const QString& param, const QString& value,
                      QString* error = nullptr);
    QList<BookInfo> books(QString* error = nullptr);
    // Replaces the chart of an account set in one transaction. Lines are checked first (a bad, repeated or
    // orphaned one is refused with its line number); rules whose subjects would vanish, stop being bottom-level or
    // no longer be offered for their box are listed in *report and the import is refused, unless force, which
    // keeps those subjects as they are.
    bool importChart(const QString& actor, int code, const QList<ChartSubject>& chart, bool force,
                     const QString& source, ChartReport* report, QString* error = nullptr);
    bool copyChart(const QString& actor, int from, int to, bool force, ChartReport* report, QString* error = nullptr);
    QList<ChartSubject> chart(int code, QString* error = nullptr);
    // Every dictionary (name empty) or one; by dictionary and order.
    QList<DictEntry> dictionary(const QString& name, QString* error = nullptr);
    // Adds the entry or changes its caption.
    bool setDictEntry(const QString& actor, const QString& dict, const QString& code, const QString& caption,
                      QString* error = nullptr);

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
    // Requests sent to the database by this server's connection so far (statements, prepares, transaction
    // starts and ends): each one round trip on PostgreSQL.
    qint64 databaseRequests() const;

    // Demo data (idempotent) and generated data for benchmarks.
    bool addDemoData(QString* error = nullptr);
    bool generateRules(int rules, int accountSets, QString* error = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace cfserver
