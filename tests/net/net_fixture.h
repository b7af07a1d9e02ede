#pragma once
// A demo database with a cfbizd serving it, for the network tests.
#include "cfbizd_process.h"
#include "server_test_util.h"

namespace cftest {

// A demo database (SQLite or PostgreSQL) with a cfbizd serving it.
struct Served {
    explicit Served(const QString& backend) : db(backend) {}
    // False with why; a missing backend is the caller's to skip (CF_REQUIRE_DB).
    bool start(const QStringList& extra = {}, int rules = 0)
    {
        if (!cfserver::InitDatabase(db.url(), true, rules, &why))
            return false;
        return daemon.start(db.url(), extra, &why);
    }
    QString why;
    TestDb db;
    Daemon daemon;
};

} // namespace cftest
