#pragma once
// Administration without SQL: account sets, their parameters, charts of accounts and dictionaries. Each change
// runs in one write transaction and is written to the history; a refusal throws with the user's sentence.
#include "Database.h"
#include <cfserver/ServerApi.h>

namespace cfserver {

// The account-set parameter the rule editor reads for its risk-reserve captions.
inline constexpr const char* kRiskReserveRatio = "FYJS_GLRFXZBJBL";

namespace books {

void addBook(Database& db, const QString& actor, BookInfo book);
void changeBook(Database& db, const QString& actor, int code, const QString& name, const QString& fullName,
                const QString& type);
void removeBook(Database& db, const QString& actor, int code);
void setParam(Database& db, const QString& actor, int code, const QString& name, const QString& value);
QList<BookInfo> list(Database& db);
QList<DictEntry> dictionary(Database& db, const QString& name);
void setDictEntry(Database& db, const QString& actor, const QString& dict, const QString& code, const QString& caption);

} // namespace books

namespace charts {

// Checks the lines (line numbers in the messages), works out the bottom level and replaces the chart.
void importChart(Database& db, const QString& actor, int code, QList<ChartSubject> chart, bool force,
                 const QString& source, ChartReport& report);
void copyChart(Database& db, const QString& actor, int from, int to, bool force, ChartReport& report);
QList<ChartSubject> chart(Database& db, int code);

} // namespace charts

} // namespace cfserver
