// Importing 10k rules with "QSKJZ_Item_Import" (in documents below the size limit) beside its floor, the same rule and
// history rows inserted by SQLite's own API with statements prepared once, in one transaction (the 10k calls of
// "QSKJZ_Item_Add" shown for information); each round into 100 account sets of 100 rules, restored before it. The
// pre-check of 100 rules × 100 account sets in one "QSKJZ_Copy_Precheck" call beside its floor, the same selects by
// SQLite's own API (the copy's own checks in a loop shown for information: "QSKJZ_NotExistKM" and "QSKJZ_SFXDDJKM"
// per rule over all targets, "QSKJZ_IFSAME" per pair). SQLite, in process, the database on a RAM disk when there is
// one.
#include <cfrules/RuleSheet.h>
#include <cfserver/ServerApi.h>

#include "BenchRatios.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Spread evenly over the sets by ruleAttributes: 10000 rows in 100 sets make 100 rows for each.
constexpr int kRows = 10000;
// The first number, 1001, is written out in targets, in ruleAttributes and in the floor's caption
// loop; these must agree with the numbers generateRules gives its sets.
constexpr int kSets = 100;         // generated account sets 1001 … 1100
constexpr int kStoredPerSet = 100; // rules each set holds before an import (the pre-check's sets hold one)

// One temporary database with a server open on it, and the marks that restore() needs to bring it
// back to its start. The benchmarks test ok before they use the rest.
struct Fixture {
    std::unique_ptr<QTemporaryDir> dir;
    cfserver::BusinessServer server;
    QStringList funds, items;
    QString targets;
    // Raised by the benchmark before each import. It goes into the text of the rules, which makes
    // them new, and tells the floor whether its rows can be compared with the import's.
    int round = 0;
    bool ok = false;
    qint64 lastRule = 0, lastHistory = 0; // the ids of the start, kept by restore()
    // Generates kSets * rulesPerSet rules and notes the highest ids. With one rule per set it also
    // collects the account set and id of each rule for the pre-check; on an early return through a
    // failure ok stays false.
    explicit Fixture(int rulesPerSet)
    {
        // A RAM disk on Linux, which keeps the disk's speed out of the figures; elsewhere the
        // usual temporary directory serves.
        const QString shm = QStringLiteral("/dev/shm");
        dir = QDir(shm).exists() ? std::make_unique<QTemporaryDir>(shm + QStringLiteral("/cfbench-XXXXXX"))
                                 : std::make_unique<QTemporaryDir>();
        const QString url = QStringLiteral("sqlite:") + dir->filePath(QStringLiteral("bench.db"));
        QString error;
        // The steps depend on each other in this order, and the first failure stops the chain with
        // its message in error.
        if (!cfserver::InitDatabase(url, false, 0, &error) || !server.open(url, &error) ||
            !server.generateRules(kSets * rulesPerSet, kSets, &error)) {
            std::fprintf(stderr, "set-up failed: %s\n", error.toUtf8().constData());
            return;
        }
        // Gives 0 for an empty table, as MAX is then NULL, and -1 when the read fails; the test
        // lastRule > 0 below catches both.
        lastRule = rawValue("SELECT MAX(l_bh) FROM cf_rule");
        // A history without rows gives 0, so restore() then deletes all that an import adds.
        lastHistory = rawValue("SELECT COALESCE(MAX(l_id), 0) FROM cf_history");
        QStringList t;
        for (int i = 0; i < kSets; ++i)
            t << QString::number(1001 + i);
        targets = t.join(QLatin1Char(','));
        QString data, message;
        // The import fixtures end here; funds and items stay empty, as only the pre-checks use
        // them.
        if (rulesPerSet != 1) {
            ok = lastRule > 0;
            return;
        }
        // One rule per set: the pre-check's rules.
        if (server.call(QStringLiteral("admin"), QStringLiteral("QSKZDJZ_List"),
                        QStringLiteral("<param FundID=\"%1\"/>").arg(targets), data, message) != kSets) {
            std::fprintf(stderr, "set-up failed: %s\n", message.toUtf8().constData());
            return;
        }
        // The piece before the first row is the document's head, so it is dropped.
        for (const QString& row : data.split(QStringLiteral("<z:row")).mid(1)) {
            // Cuts a value out by text search: the attribute must be in the row. The space before
            // the name keeps L_BH from matching the end of a longer name; in a row with L_BH="17"
            // the result runs from behind the opening quote to the next one, 17.
            auto attr = [&](const char* name) {
                const QString key = QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"");
                const int at = int(row.indexOf(key)) + int(key.size());
                return row.mid(at, row.indexOf(QLatin1Char('"'), at) - at);
            };
            funds << attr("L_ZTBH");
            items << attr("L_BH");
        }
        // Both lists were filled from the same rows, so position i in funds and items means the
        // same rule.
        ok = funds.size() == kSets;
    }
    QString path() const { return dir->filePath(QStringLiteral("bench.db")); }
    // First column of the first row, or -1 when opening, preparing or stepping fails. It uses a
    // connection of its own; SQLite accepts the null handles that a failure leaves for finalize
    // and close.
    qint64 rawValue(const char* sql) const
    {
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        qint64 v = -1;
        if (sqlite3_open(path().toUtf8().constData(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    }
    // Back to the rules and history of the start, so that every round imports into the same database.
    bool restore() const
    {
        // Deletes by id, so it relies on new rows getting ids above the marks. The rows of
        // cf_counter are left alone: ids are not used again, and the floor's second round starts
        // 10000 above its first.
        sqlite3* db = nullptr;
        const QByteArray sql =
            QStringLiteral("DELETE FROM cf_history WHERE l_id > %1; DELETE FROM cf_rule WHERE l_bh > %2")
                .arg(lastHistory)
                .arg(lastRule)
                .toUtf8();
        const bool done = sqlite3_open(path().toUtf8().constData(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }
    // The attributes of row i of an import round: a valid rule, new in every round.
    QList<std::pair<QString, QString>> ruleAttributes(int i) const
    {
        // The set goes round with i % 100 and l_ts with i % 21: row 250 goes to set 1051 with l_ts
        // 19. The round and i in vc_zy keep rows apart that agree in the rest.
        return {{"FundID", QString::number(1001 + i % kSets)},
                {"ItemID", "0"},
                {"l_ywlb", "3101"},
                {"vc_jzlx", "01"},
                {"vc_jzzq", "04"},
                {"l_ts", QString::number(i % 21)},
                {"l_rqlx", "0"},
                {"vc_JYRLX", "01"},
                {"l_kmms", "1"},
                {"vc_dykm", "300301"},
                {"vc_jfkm", "102101"},
                {"vc_dfkm", "300301"},
                {"vc_zy", QStringLiteral("导入规则 %1-%2").arg(round).arg(i)},
                {"l_yezfbz", "1"}};
    }
    QString addDocument(int i) const
    {
        // Values go in without escaping, so ruleAttributes must not return quotes, ampersands or
        // angle brackets. The form of arg with two strings replaces both places in one pass, so a
        // percent sign in a value does no harm.
        QString doc = QStringLiteral("<Param");
        for (const auto& [k, v] : ruleAttributes(i))
            doc += QStringLiteral(" %1=\"%2\"").arg(k, v);
        return doc + QStringLiteral("/>");
    }
};

// The set-up's freed small blocks merged with the timing paused: glibc merges them at the next request of a large
// block, which would otherwise come inside the timing of whichever side makes one first.
void settleHeap()
{
    // Without DoNotOptimize the compiler may drop an allocation that is freed unused, and the
    // merge with it.
    void* large = std::malloc(size_t(64) * 1024);
    benchmark::DoNotOptimize(large);
    std::free(large);
}

// Each import scenario grows a database of its own from the same start; the pre-checks share one.
enum Db { kImportOneCall, kImportAddCalls, kImportFloor, kPrecheck };
Fixture& fixture(Db which)
{
    // The entries stand in the order of Db, whose values index them. All four are built at the
    // first call, whichever is asked for; the benchmarks make that call before their timed loop.
    static Fixture f[4] = {Fixture(kStoredPerSet), Fixture(kStoredPerSet), Fixture(kStoredPerSet), Fixture(1)};
    return f[which];
}

// Each iteration restores the database and builds the documents with the timing paused, so the
// time covers the server's calls alone. The answers are added up over the documents and must come
// to exactly kRows.
void BM_Import10k_ImportCalls(benchmark::State& state)
{
    Fixture& f = fixture(kImportOneCall);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    QStringList docs; // freed with the timing paused, as the sheet's rows
    for (auto _ : state) {
        state.PauseTiming();
        ++f.round;
        if (!f.restore()) {
            state.SkipWithError("restore failed");
            break;
        }
        QList<cfrules::ImportRow> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            rows[i].row = i + 3;
            rows[i].attributes = f.ruleAttributes(i);
        }
        // Documents below the server's limit on one document (passing rows: several calls).
        docs = cfrules::importDocuments(rows, false, false);
        // Frees the rows while the timing is paused; the documents hold all that the calls need.
        rows.clear();
        settleHeap();
        state.ResumeTiming();
        int added = 0;
        for (const QString& doc : docs) {
            QString data, message;
            // A call answers with the number of rules it added; a negative answer lowers the sum,
            // so a failed document also ends in the error below.
            added += f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Item_Import"), doc, data, message);
        }
        if (added != kRows) {
            state.SkipWithError("import failed");
            break;
        }
    }
}

// Imports the same rows as the calls above, but one document and one call per rule, against a
// database of its own. The documents are made before the timing resumes.
void BM_Import10k_AddCallsInALoop(benchmark::State& state)
{
    Fixture& f = fixture(kImportAddCalls);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ++f.round;
        if (!f.restore()) {
            state.SkipWithError("restore failed");
            break;
        }
        QStringList docs;
        for (int i = 0; i < kRows; ++i)
            docs << f.addDocument(i);
        settleHeap();
        state.ResumeTiming();
        for (const QString& doc : docs) {
            QString data, message;
            if (f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Item_Add"), doc, data, message) < 0) {
                std::fprintf(stderr, "add failed: %s\n", message.toUtf8().constData());
                state.SkipWithError("add failed");
                break;
            }
        }
    }
}

// A value as the server binds it: the integer columns as integers, the others as UTF-8 text.
struct FloorValue {
    // Chooses the member that bindAll binds: number when true, text when false. The text is filled
    // in both cases.
    bool integer = false;
    qint64 number = 0;
    std::string text;
};

// The rows an import of the round writes, as they are bound: the rule's columns, then the history row's.
struct FloorRow {
    std::vector<FloorValue> rule, history;
};

// The values of one row, those at the integer columns' places as numbers.
std::vector<FloorValue> floorValues(const std::vector<std::string>& texts, std::initializer_list<size_t> integers)
{
    // The places count from 0 in the order of the texts. A text at an integer place must be a
    // number, as std::stoll throws otherwise; "3101" at place 2 is bound as the integer 3101.
    std::vector<FloorValue> out(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        out[i].text = texts[i];
        out[i].integer = std::find(integers.begin(), integers.end(), i) != integers.end();
        if (out[i].integer)
            out[i].number = std::stoll(texts[i]);
    }
    return out;
}

std::string jsonText(const QString& s)
{
    return QStringLiteral("\"%1\"").arg(s).toStdString(); // the round's texts need no escapes
}

// What a round stored beyond the start, ids and times left out, in one text: the floor's rows against the import's.
std::string storedRound(const Fixture& f)
{
    // Each stored row becomes one line, its columns joined by bars. The snapshot loses its id and
    // its time by json_remove, as these differ between two databases that hold the same import.
    // Sorting by the whole line makes the order of insertion irrelevant.
    sqlite3* db = nullptr;
    std::string out;
    const std::string sql =
        "SELECT l_ztbh || '|' || l_ywlb || '|' || vc_jzlx || '|' || vc_jzzq || '|' || l_ts || '|' || l_rqlx || '|' || "
        "vc_jyrlx || '|' || l_kmms || '|' || vc_dykm || '|' || vc_jfkm || '|' || vc_dfkm || '|' || vc_zy || '|' || "
        "l_yezfbz || '|' || vc_llr FROM cf_rule WHERE l_bh > " +
        std::to_string(f.lastRule) +
        " UNION ALL SELECT vc_login || '|' || vc_op || '|' || l_ztbh || '|' || l_source || '|' || l_source_ztbh || "
        "'|' || vc_before || '|' || json_remove(vc_after, '$.l_bh', '$.d_modified') FROM cf_history WHERE l_id > " +
        std::to_string(f.lastHistory) + " ORDER BY 1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(f.path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            out.append(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            out += '\n';
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Makes all values and texts with the timing paused, then times one transaction: reserving the
// ids, inserting kRows rules and kRows history rows, and the commit. The statements are prepared
// once, before the loop, and serve all rounds.
void BM_Import10k_Floor(benchmark::State& state)
{
    Fixture& f = fixture(kImportFloor);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // A connection of its own beside the server's, set up as the server sets up its own.
    sqlite3* db = nullptr;
    // SQLite keeps both settings per connection, so the server's own do not carry over to this
    // one.
    if (sqlite3_open(f.dir->filePath(QStringLiteral("bench.db")).toUtf8().constData(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* rule = nullptr;
    sqlite3_stmt* history = nullptr;
    sqlite3_stmt* counter = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, "
                       "vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &rule, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO cf_history (l_id, d_time, vc_login, vc_op, l_ztbh, l_bh, l_source, l_source_ztbh, "
                       "vc_before, vc_after) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &history, nullptr);
    // RETURNING hands back the raised value in the same statement, so no second select is needed.
    sqlite3_prepare_v2(db, "UPDATE cf_counter SET l_value = l_value + ? WHERE vc_name = ? RETURNING l_value", -1,
                       &counter, nullptr);
    // The first of n ids of a counter row, as the server reserves them.
    const auto reserve = [&](const char* name, int n) {
        // The counter holds the last id given out. At 10000 a request for 10000 raises it to
        // 20000, and the first id is 20000 - 10000 + 1 = 10001. The reset at the end matters:
        // SQLite refuses to commit while a writing statement is still in progress.
        sqlite3_reset(counter);
        sqlite3_bind_int(counter, 1, n);
        sqlite3_bind_text(counter, 2, name, -1, SQLITE_STATIC);
        const qint64 last = sqlite3_step(counter) == SQLITE_ROW ? sqlite3_column_int64(counter, 0) : 0;
        sqlite3_reset(counter);
        return last - n + 1;
    };
    // Parameters count from 1, the values from 0, and their order must be that of the INSERT's
    // columns. SQLITE_STATIC makes no copy, so the texts must stay alive and unchanged until the
    // step; rows holds them through the whole transaction.
    const auto bindAll = [](sqlite3_stmt* st, const std::vector<FloorValue>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i].integer)
                sqlite3_bind_int64(st, int(i) + 1, values[i].number);
            else
                sqlite3_bind_text(st, int(i) + 1, values[i].text.data(), int(values[i].text.size()), SQLITE_STATIC);
        }
    };
    // Declared outside the loop because the comparison after it runs only when the last round was
    // stored.
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        ++f.round;
        if (!f.restore()) {
            state.SkipWithError("restore failed");
            break;
        }
        // The ids the rows will get, read before: the floor's values are all made outside the timing.
        qint64 nextRule = 0, nextHistory = 0;
        // The ids can be worked out ahead because nothing else writes to this database between
        // here and the transaction. The reserve calls below then raise the counters by the same
        // amounts.
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT l_value FROM cf_counter WHERE vc_name = ?", -1, &q, nullptr);
        for (auto [name, next] : {std::pair{"rule", &nextRule}, std::pair{"history", &nextHistory}}) {
            sqlite3_reset(q);
            sqlite3_bind_text(q, 1, name, -1, SQLITE_STATIC);
            *next = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) + 1 : 0;
        }
        sqlite3_finalize(q);
        // Subject captions per account set, as the snapshot holds them.
        QHash<QString, std::string> captions;
        // Two codes in 100 sets give 200 captions, under keys such as "1001|300301".
        sqlite3_prepare_v2(db, "SELECT vc_name FROM cf_subject WHERE l_ztbh = ? AND vc_code = ?", -1, &q, nullptr);
        for (int z = 1001; z < 1001 + kSets; ++z) {
            for (const char* code : {"300301", "102101"}) {
                sqlite3_reset(q);
                sqlite3_bind_int(q, 1, z);
                sqlite3_bind_text(q, 2, code, -1, SQLITE_STATIC);
                // This pointer is good only until the statement is stepped or reset again, so the
                // caption is built from it at once. A subject that is not found gives an empty
                // name.
                const char* name =
                    sqlite3_step(q) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) : "";
                captions.insert(QStringLiteral("%1|%2").arg(z).arg(QLatin1String(code)),
                                jsonText(QStringLiteral("%1 %2").arg(QLatin1String(code), QString::fromUtf8(name))));
            }
        }
        sqlite3_finalize(q);
        // One time for the whole round. The rule keeps the milliseconds; the first 19 characters,
        // up to the seconds, are the time of the history row.
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const std::string time = stamp.left(19).toStdString();
        std::vector<FloorRow> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            // The keys are case-sensitive: vc_JYRLX has to be spelled as in ruleAttributes, or the
            // look-up gives an empty text.
            QHash<QString, QString> a;
            for (const auto& [k, v] : f.ruleAttributes(i))
                a.insert(k, v);
            const QString id = QString::number(nextRule + i);
            // Sixteen values in the order of the INSERT's sixteen columns. ItemID is left out, as
            // the reserved id takes its place.
            const QStringList ruleValues = {id,           a["FundID"],   a["l_ywlb"],  a["vc_jzlx"],
                                            a["vc_jzzq"], a["l_ts"],     a["l_rqlx"],  a["vc_JYRLX"],
                                            a["l_kmms"],  a["vc_dykm"],  a["vc_jfkm"], a["vc_dfkm"],
                                            a["vc_zy"],   a["l_yezfbz"], "admin",      stamp};
            std::vector<std::string> ruleTexts;
            for (const QString& v : ruleValues)
                ruleTexts.push_back(v.toStdString());
            rows[i].rule = floorValues(ruleTexts, {0, 1, 2, 5}); // l_bh, l_ztbh, l_ywlb, l_ts
            // The snapshot as the server writes it, the subjects' captions included.
            const std::string after =
                "{\"d_modified\":" + jsonText(stamp) + ",\"l_bh\":" + id.toStdString() +
                ",\"l_kmms\":" + jsonText(a["l_kmms"]) + ",\"l_rqlx\":" + jsonText(a["l_rqlx"]) +
                ",\"l_ts\":" + a["l_ts"].toStdString() + ",\"l_yezfbz\":" + jsonText(a["l_yezfbz"]) +
                ",\"l_ywlb\":3101,\"l_ztbh\":" + a["FundID"].toStdString() +
                ",\"vc_dfkm\":\"300301\",\"vc_dfkmmc\":" + captions[a["FundID"] + "|300301"] +
                ",\"vc_dykm\":\"300301\",\"vc_dykmmc\":" + captions[a["FundID"] + "|300301"] +
                ",\"vc_jfkm\":\"102101\",\"vc_jfkmmc\":" + captions[a["FundID"] + "|102101"] +
                ",\"vc_jyrlx\":" + jsonText(a["vc_JYRLX"]) +
                ",\"vc_jzlx\":\"01\",\"vc_jzzq\":\"04\",\"vc_llr\":\"admin\",\"vc_zy\":" + jsonText(a["vc_zy"]) + "}";
            // Ten values in the order of the history INSERT's columns; vc_before is an empty text,
            // since a new rule has no earlier state.
            rows[i].history = floorValues({QString::number(nextHistory + i).toStdString(), time, "admin",
                                           QStringLiteral("新增").toStdString(), a["FundID"].toStdString(),
                                           id.toStdString(), "0", "0", "", after},
                                          {0, 4, 5, 6, 7}); // l_id, l_ztbh, l_bh, l_source, l_source_ztbh
        }
        settleHeap();
        state.ResumeTiming();
        // IMMEDIATE takes the write lock at the start instead of at the first write.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // The returned ids are not needed, as the rows carry them already; the calls stay because
        // an import pays for them too, and because the next round reads its ids from the raised
        // counters.
        reserve("rule", kRows);
        reserve("history", kRows);
        for (const FloorRow& r : rows) {
            bindAll(rule, r.rule);
            bindAll(history, r.history);
            // A rule that fails leaves its history row unwritten, as the second step is then
            // skipped. Both statements are reset afterwards in either case, since SQLite takes no
            // new values on one that is still running.
            failed = sqlite3_step(rule) != SQLITE_DONE || sqlite3_step(history) != SQLITE_DONE;
            sqlite3_reset(rule);
            sqlite3_reset(history);
            if (failed)
                break;
        }
        // Still inside the timing: the commit is part of the cost. After a failure the round
        // leaves nothing behind, the raised counters included.
        sqlite3_exec(db, failed ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
        if (failed) {
            std::fprintf(stderr, "floor insert failed: %s\n", sqlite3_errmsg(db));
            state.SkipWithError("floor insert failed");
            break;
        }
    }
    // Statements go before their connection: sqlite3_close refuses to close one that still has
    // any.
    sqlite3_finalize(rule);
    sqlite3_finalize(history);
    sqlite3_finalize(counter);
    sqlite3_close(db);
    // The floor stays honest: after as many rounds as the import's, it stored what the import stored.
    const Fixture& imported = fixture(kImportOneCall);
    // Compared only after equal numbers of rounds, as the round is part of the texts. When a
    // filter leaves the import out, its round is 0 and the check is passed over. Each round begins
    // with restore(), so the last round's rows are compared.
    if (!failed && imported.round == f.round && storedRound(imported) != storedRound(f))
        state.SkipWithError("the floor's rows differ from the import's");
}

// One document names all 100 rules and all 100 targets. The sets and ids are joined in the same
// order, so the places in both lists match. It is built once, outside the timing.
void BM_Precheck100x100_OneCall(benchmark::State& state)
{
    Fixture& f = fixture(kPrecheck);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QString doc = QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ToFundID=\"%3\"/>")
                            .arg(f.funds.join(QLatin1Char(',')), f.items.join(QLatin1Char(',')), f.targets);
    for (auto _ : state) {
        QString data, message;
        if (f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Copy_Precheck"), doc, data, message) < 0) {
            state.SkipWithError("pre-check failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
}

// Per rule two calls over all targets and one call for each target: 100 x (2 + 100) = 10200 calls
// in one iteration.
void BM_Precheck100x100_CopyChecksInALoop(benchmark::State& state)
{
    Fixture& f = fixture(kPrecheck);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QStringList targets = f.targets.split(QLatin1Char(','));
    for (auto _ : state) {
        for (int i = 0; i < f.funds.size(); ++i) {
            const QString pattern = QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ToFundID=\"%3\" />");
            for (const char* m : {"QSKJZ_NotExistKM", "QSKJZ_SFXDDJKM"}) {
                QString data, message;
                f.server.call(QStringLiteral("admin"), QLatin1String(m), pattern.arg(f.funds[i], f.items[i], f.targets),
                              data, message);
                benchmark::DoNotOptimize(data);
            }
            for (const QString& t : targets) {
                QString data, message;
                f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_IFSAME"),
                              pattern.arg(f.funds[i], f.items[i], t), data, message);
                benchmark::DoNotOptimize(data);
            }
        }
    }
}

// The pre-check's floor: the selects its checks need, each asked once by SQLite's own API with statements prepared
// once: the rules, the target sets with the user's grant, each target's subjects and offers of the rules' codes, the
// dictionary entries, and the same-rule look-up of every pair.
void BM_Precheck100x100_Floor(benchmark::State& state)
{
    Fixture& f = fixture(kPrecheck);
    sqlite3* db = nullptr;
    // A fixture that failed leaves db null, and a failed open can still leave a handle;
    // sqlite3_close takes both, so one exit serves.
    if (!f.ok || sqlite3_open_v2(f.path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("set-up failed");
        sqlite3_close(db);
        return;
    }
    const auto prepare = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        return st;
    };
    // The columns are read by number below, so their order here is part of that code.
    sqlite3_stmt* rule =
        prepare("SELECT l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, "
                "vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified FROM cf_rule WHERE l_bh = ?");
    sqlite3_stmt* book = prepare("SELECT a.vc_name, g.l_grant FROM cf_account_set a LEFT JOIN cf_user_book g ON "
                                 "g.l_ztbh = a.l_ztbh AND g.vc_login = ? WHERE a.l_ztbh = ?");
    sqlite3_stmt* subject =
        prepare("SELECT vc_name, l_leaf, l_kind, vc_yetj FROM cf_subject WHERE l_ztbh = ? AND vc_code = ?");
    sqlite3_stmt* offer =
        prepare("SELECT 1 FROM cf_subject_offer WHERE l_ztbh = ? AND l_ywlb = ? AND vc_code = ? AND l_jdfx = ?");
    sqlite3_stmt* dictionary = prepare("SELECT 1 FROM cf_dictionary WHERE vc_dict = '10101' AND vc_code = ?");
    sqlite3_stmt* same = prepare("SELECT 1 FROM cf_rule WHERE l_ztbh = ? AND l_ywlb = ? AND vc_jzlx = ? AND "
                                 "vc_jzzq = ? AND l_ts = ? AND l_rqlx = ? AND vc_jyrlx = ? AND l_kmms = ? AND "
                                 "vc_dykm = ? AND vc_jfkm = ? AND vc_dfkm = ? AND vc_zy = ? AND l_yezfbz = ?");
    // Turned into numbers before the timed loop, as parsing the list is no part of the selects.
    std::vector<int> targets;
    for (const QString& t : f.targets.split(QLatin1Char(',')))
        targets.push_back(t.toInt());
    // Copies the value, since SQLite's buffer does not outlast the next step or reset. NULL
    // becomes an empty text: its length is 0.
    const auto text = [](sqlite3_stmt* st, int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        return std::string(p ? p : "", size_t(sqlite3_column_bytes(st, column)));
    };
    // Steps to the end so that all rows are really read, then resets the statement so it can be
    // bound again.
    const auto rows = [](sqlite3_stmt* st) {
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            ++n;
        sqlite3_reset(st);
        return n;
    };
    for (auto _ : state) {
        // What the same-rule look-up compares, besides the target set. The integer columns are
        // kept apart from the texts because they are bound as integers.
        struct Settings {
            int ztbh = 0, ywlb = 0, ts = 0;
            std::vector<std::string> texts; // jzlx, jzzq, rqlx, jyrlx, kmms, dykm, jfkm, dfkm, zy, yezfbz
        };
        std::vector<Settings> rules;
        std::vector<std::string> codes, types;
        for (const QString& id : f.items) {
            sqlite3_bind_int64(rule, 1, id.toLongLong());
            if (sqlite3_step(rule) == SQLITE_ROW) {
                Settings r;
                r.ztbh = sqlite3_column_int(rule, 1);
                r.ywlb = sqlite3_column_int(rule, 2);
                r.ts = sqlite3_column_int(rule, 5);
                // Columns of the select above; the id, the integers and the last two are left out.
                // The gap at 5 shifts the places: column 3 lands at 0, column 7 at 3, column 9 at
                // 5.
                for (int c : {3, 4, 6, 7, 8, 9, 10, 11, 12, 13})
                    r.texts.push_back(text(rule, c));
                // These are places in r.texts, not columns: dykm, jfkm and dfkm. A code is kept
                // once however often it occurs, so a rule with 300301, 102101, 300301 adds two at
                // most.
                for (int c : {5, 6, 7}) {
                    if (std::find(codes.begin(), codes.end(), r.texts[size_t(c)]) == codes.end())
                        codes.push_back(r.texts[size_t(c)]);
                }
                // Place 3 is jyrlx. An empty one is not looked up in the dictionary, and equal
                // ones are asked for once.
                if (!r.texts[3].empty() && std::find(types.begin(), types.end(), r.texts[3]) == types.end())
                    types.push_back(r.texts[3]);
                rules.push_back(std::move(r));
            }
            // Needed even when no rule was found, as the next id is bound to the same statement.
            sqlite3_reset(rule);
        }
        int found = 0;
        for (const std::string& t : types) {
            sqlite3_bind_text(dictionary, 1, t.data(), int(t.size()), SQLITE_STATIC);
            found += rows(dictionary);
        }
        for (int t : targets) {
            sqlite3_bind_text(book, 1, "admin", -1, SQLITE_STATIC);
            sqlite3_bind_int(book, 2, t);
            found += rows(book);
            for (const std::string& code : codes) {
                sqlite3_bind_int(subject, 1, t);
                sqlite3_bind_text(subject, 2, code.data(), int(code.size()), SQLITE_STATIC);
                found += rows(subject);
                // Three values of l_jdfx for each code, so two codes make six look-ups per target.
                for (int box = 0; box < 3; ++box) {
                    sqlite3_bind_int(offer, 1, t);
                    sqlite3_bind_int(offer, 2, 3101);
                    sqlite3_bind_text(offer, 3, code.data(), int(code.size()), SQLITE_STATIC);
                    sqlite3_bind_int(offer, 4, box);
                    found += rows(offer);
                }
            }
            // All pairs: 100 rules against 100 targets make 10000 look-ups per iteration, each
            // binding 13 values.
            for (const Settings& r : rules) {
                sqlite3_bind_int(same, 1, t);
                sqlite3_bind_int(same, 2, r.ywlb);
                for (int i = 0; i < 10; ++i) {
                    // Parameters 1 and 2 are the set and l_ywlb, bound above. Texts 0 and 1 go to
                    // 3 and 4; the rest skip 5, so text 2 goes to 6 and text 9 to 13, the last.
                    const int at = i < 2 ? i + 3 : i + 4; // l_ts is the 5th value
                    sqlite3_bind_text(same, at, r.texts[size_t(i)].data(), int(r.texts[size_t(i)].size()),
                                      SQLITE_STATIC);
                }
                sqlite3_bind_int(same, 5, r.ts);
                found += rows(same);
            }
        }
        // Makes the sum count as used, so the compiler keeps the counting.
        benchmark::DoNotOptimize(found);
    }
    for (sqlite3_stmt* st : {rule, book, subject, offer, dictionary, same})
        sqlite3_finalize(st);
    sqlite3_close(db);
}

// The import and its floor need the same number of iterations, and the import has to stand first:
// the floor compares its stored rows with the import's only when both have made as many rounds.
BENCHMARK(BM_Import10k_ImportCalls)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Import10k_AddCallsInALoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Import10k_Floor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Precheck100x100_OneCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Precheck100x100_CopyChecksInALoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Precheck100x100_Floor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int over = cfbench::runAndReport({
        {"import 10k rows: QSKJZ_Item_Import in documents <1MB / the same INSERTs in one transaction",
         "BM_Import10k_ImportCalls", "BM_Import10k_Floor", 2.0},
        {"  (for information) 10k QSKJZ_Item_Add / the same INSERTs in one transaction", "BM_Import10k_AddCallsInALoop",
         "BM_Import10k_Floor", 0},
        {"pre-check 100 rules x 100 sets: one call / the same selects", "BM_Precheck100x100_OneCall",
         "BM_Precheck100x100_Floor", 3.0},
        {"  (for information) the copy's checks in a loop / the same selects", "BM_Precheck100x100_CopyChecksInALoop",
         "BM_Precheck100x100_Floor", 0},
    });
    // Exit code 1 when runAndReport counts a ratio over its goal, so a script can tell.
    return over > 0 ? 1 : 0;
}
