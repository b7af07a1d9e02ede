#pragma once
// The business server: storage on SQLite (embedded) or PostgreSQL, one handler per business method.
// Every call runs in one transaction; a negative result leaves the database as it was.
#include "cfserver_export.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace cfserver {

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

    // Methods this server answers.
    static QStringList methods();

    // Removes the change history before the date (yyyy-MM-dd) for a super user and records the
    // removal in the history itself; the count removed, or -1 with *error.
    int pruneHistory(const QString& user, const QString& beforeDate, QString* error = nullptr);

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
