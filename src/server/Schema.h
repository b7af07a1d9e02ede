#pragma once
// The schema as data: Database::open applies the migrations a database has not had yet.
#include <QList>
#include <QStringList>

namespace cfserver {

// Each migration is applied once, in order, inside one transaction. A statement starting "pg:" runs on
// PostgreSQL only (SQLite neither needs nor knows it), one starting "lite:" on SQLite only.
const QList<QStringList>& schemaMigrations();

} // namespace cfserver
