// Parallel writers on one database, each with a connection of its own, on SQLite and on PostgreSQL: every
// success real, every failure with a message, ids unique, nothing lost; a stale save changes nothing.
#include "server_test_util.h"

#include <QRandomGenerator>
#include <QSet>
#include <mutex>
#include <thread>

using cftest::Rows;

namespace {

// Gives each test a freshly initialised database on the backend named by the parameter. The
// fixture's own server prepares the rules and checks the outcome, while the writer threads each
// open another BusinessServer on db->url(). Writers record what they were told in a slot of their
// own, and the test compares those records with the database once all threads have joined.
class ConcurrencyTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        db = std::make_unique<cftest::TestDb>(GetParam());
        CF_REQUIRE_DB(*db);
        QString error;
        // The database has to be initialised before the server can open it.
        ASSERT_TRUE(cfserver::InitDatabase(db->url(), true, 0, &error)) << error.toStdString();
        ASSERT_TRUE(server.open(db->url(), &error)) << error.toStdString();
    }
    // A negative result is a refusal, explained in message. Otherwise its meaning depends on the
    // method: an add returns the new rule's id, a delete the number of rules deleted.
    struct Answer {
        int result;
        QString message;
        QString data;
    };
    // Takes the server as a parameter, so a thread can pass its own instead of the fixture's.
    static Answer call(cfserver::BusinessServer& s, const QString& user, const QString& method, const QString& doc)
    {
        Answer a;
        a.result = s.call(user, method, doc, a.data, a.message);
        return a;
    }
    // The ids of account set 1 as they stand now. The tests call it from the main thread, before
    // the writers start or after they have joined.
    QSet<qint64> ruleIds()
    {
        const Answer a = call(server, "admin", "QSKZDJZ_List", R"(<param FundID="1"/>)");
        EXPECT_GE(a.result, 0) << a.message.toStdString();
        QSet<qint64> out;
        const Rows rows = cftest::parseRowset(a.data);
        for (int i = 0; i < rows.rows.size(); ++i)
            out.insert(rows.at(i, "L_BH").toLongLong());
        return out;
    }
    // Reads one rule of account set 1 back from the database; the tests take its summary, its
    // stamp and the user who saved it from row 0.
    Rows item(const QString& id)
    {
        return cftest::parseRowset(
            call(server, "admin", "QSKJZ_Item", QStringLiteral(R"(<P FundID="1" ItemID="%1"/>)").arg(id)).data);
    }

    // Declared before server, so it is destroyed after it and the database outlives the
    // connection.
    std::unique_ptr<cftest::TestDb> db;
    cfserver::BusinessServer server;
};

// The settings of a rule as an add, update or import row carries them.
QString ruleAttributes(int fund, const QString& summary)
{
    // The summary is substituted last, so a percent sign in it cannot be taken for a placeholder.
    // It is not escaped: summaries passed here must be free of quotes, ampersands and angle
    // brackets.
    return QStringLiteral("FundID=\"%1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" vc_JYRLX=\"02\" "
                          "l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\" "
                          "vc_zy=\"%2\" l_yezfbz=\"7\"")
        .arg(fund)
        .arg(summary);
}

// An add passes id 0 and gets the real id back as its result; an update passes the rule's id.
QString saveDoc(qint64 id, const QString& summary, const QString& stamp = QString(), int fund = 1)
{
    QString doc = QStringLiteral("<param ItemID=\"%1\" ").arg(id) + ruleAttributes(fund, summary);
    // Only a null stamp leaves d_modified out, which makes the save unchecked. An empty but
    // non-null string would still write the attribute.
    if (!stamp.isNull())
        doc += QStringLiteral(" d_modified=\"%1\"").arg(stamp);
    return doc + QStringLiteral("/>");
}

// Builds three parallel lists, one entry per rule. Ids 7 and 9 in account set 1 give FundID="1,1",
// ItemID="7,9" and ztbh_ItemID="'1_7','1_9'".
QString delDoc(const QList<qint64>& ids, int fund = 1)
{
    QStringList funds, items, pairs;
    for (qint64 id : ids) {
        funds << QString::number(fund);
        items << QString::number(id);
        pairs << QStringLiteral("'%1_%2'").arg(fund).arg(id);
    }
    return QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ztbh_ItemID=\"%3\"/>")
        .arg(funds.join(','), items.join(','), pairs.join(','));
}

constexpr int kWriters = 8;

} // namespace

// Eight writers ask for the same 20 rules in one call each. A delete is all or nothing, so one
// writer must get all 20 and the other seven a refusal, never a share of them.
TEST_P(ConcurrencyTest, WritersDeletingTheSameRulesDeleteEachOnce)
{
    QList<qint64> ids;
    for (int i = 0; i < 20; ++i) {
        const Answer a = call(server, "admin", "QSKJZ_Item_Add", saveDoc(0, QStringLiteral("共同删除%1").arg(i)));
        ASSERT_GT(a.result, 0) << a.message.toStdString();
        ids << a.result;
    }
    // Sized before the threads start and never resized, with each thread writing to its own slot,
    // so no lock is needed. A writer that cannot open the database leaves its result at 0, which
    // fails the check for 20 below.
    std::vector<Answer> answers(kWriters);
    std::vector<std::thread> threads;
    threads.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // Opened inside the thread, so the writers meet in the database and not in a shared
            // server object.
            cfserver::BusinessServer own;
            if (!own.open(db->url(), &answers[size_t(w)].message))
                return;
            answers[size_t(w)] = call(own, "admin", "QSKJZ_Item_Del", delDoc(ids));
        });
    }
    for (auto& t : threads)
        t.join();
    int succeeded = 0;
    for (const Answer& a : answers) {
        if (a.result >= 0) {
            ++succeeded;
            EXPECT_EQ(a.result, 20);
        } else {
            // The losers must hear that the rule does not exist; a lock or serialisation error
            // would fail here.
            EXPECT_TRUE(a.message.contains(QStringLiteral("不存在"))) << a.message.toStdString();
        }
    }
    EXPECT_EQ(succeeded, 1);
    const QSet<qint64> left = ruleIds();
    for (qint64 id : ids)
        EXPECT_FALSE(left.contains(id)) << id;
}

// Each writer makes 24 rounds of add, update and perhaps delete in turn, against 12 shared rules.
// What the writers were told is then added up and has to match the rules left in the database.
TEST_P(ConcurrencyTest, WritersAddingUpdatingAndDeletingOverlappingRulesLoseNothing)
{
    const QSet<qint64> before = ruleIds();
    QList<qint64> shared;
    for (int i = 0; i < 12; ++i) {
        const Answer a = call(server, "admin", "QSKJZ_Item_Add", saveDoc(0, QStringLiteral("共享%1").arg(i)));
        ASSERT_GT(a.result, 0) << a.message.toStdString();
        shared << a.result;
    }
    // What one writer was told, kept per thread and merged after the joins. Only successes go into
    // added, deleted and updated.
    struct Log {
        QList<qint64> added, deleted;
        QHash<qint64, QStringList> updated; // rule -> summaries written
        QStringList failures, openError;
    };
    std::vector<Log> logs(kWriters);
    std::vector<std::thread> threads;
    threads.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            Log& log = logs[size_t(w)];
            cfserver::BusinessServer own;
            QString error;
            if (!own.open(db->url(), &error)) {
                log.openError << error;
                return;
            }
            // A fixed seed per writer makes its choice of targets the same in every run; just the
            // interleaving of the writers varies.
            QRandomGenerator rng(quint32(w + 1));
            for (int i = 0; i < 24; ++i) {
                const qint64 target = shared[int(rng.bounded(shared.size()))];
                switch (i % 3) {
                case 0: {
                    // An add touches no shared rule, so it has no good reason to fail; the count
                    // after the joins insists on that.
                    const Answer a =
                        call(own, "admin", "QSKJZ_Item_Add", saveDoc(0, QStringLiteral("w%1-%2").arg(w).arg(i)));
                    if (a.result > 0)
                        log.added << a.result;
                    else
                        log.failures << a.message;
                    break;
                }
                case 1: {
                    const QString summary = QStringLiteral("改w%1-%2").arg(w).arg(i);
                    const Answer a = call(own, "admin", "QSKJZ_Item_Update", saveDoc(target, summary));
                    if (a.result >= 0)
                        log.updated[target] << summary;
                    else
                        log.failures << a.message;
                    break;
                }
                default: {
                    // Now and then a rule that another writer may delete at the same time.
                    if (rng.bounded(3) != 0)
                        break;
                    const Answer a = call(own, "admin", "QSKJZ_Item_Del", delDoc({target}));
                    if (a.result >= 0) {
                        EXPECT_EQ(a.result, 1);
                        log.deleted << target;
                    } else {
                        log.failures << a.message;
                    }
                }
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();

    // Merging the logs brings out what no single writer can see: an id handed to two writers, or
    // one rule that two writers both believe they deleted.
    QSet<qint64> added, deleted;
    QHash<qint64, QStringList> updates;
    for (const Log& log : logs) {
        ASSERT_TRUE(log.openError.isEmpty()) << log.openError.join(' ').toStdString();
        for (qint64 id : log.added) {
            EXPECT_FALSE(added.contains(id)) << "id given twice: " << id;
            added.insert(id);
        }
        for (qint64 id : log.deleted) {
            EXPECT_FALSE(deleted.contains(id)) << "deleted twice: " << id;
            deleted.insert(id);
        }
        for (auto it = log.updated.begin(); it != log.updated.end(); ++it)
            updates[it.key()] += it.value();
        for (const QString& f : log.failures) {
            // The only refusals: a rule another writer deleted meanwhile. Never a lock error.
            EXPECT_TRUE(f.contains(QStringLiteral("不存在"))) << f.toStdString();
        }
    }
    // Of 24 rounds, those with i = 0, 3, ... 21 are adds, 8 per writer, so 8 writers must have 64
    // different ids. A failed add or a repeated id makes the set smaller.
    EXPECT_EQ(added.size(), kWriters * 8);
    // before was read ahead of the shared rules, so these have to be put in as well. Deletions
    // come off last, since they hit shared rules that were just inserted.
    QSet<qint64> expected = before;
    for (qint64 id : shared)
        expected.insert(id);
    expected += added;
    expected -= deleted;
    EXPECT_EQ(ruleIds(), expected);
    // A surviving rule carries one of the summaries written to it (the last writer's), else its own.
    for (qint64 id : shared) {
        if (deleted.contains(id))
            continue;
        // The merged summaries stand in the order of the writers, not of their commits, so the
        // test cannot tell which came last and accepts any that was reported as written.
        const QString summary = item(QString::number(id)).at(0, "vc_zy");
        if (updates.contains(id))
            EXPECT_TRUE(updates[id].contains(summary)) << summary.toStdString();
        else
            EXPECT_TRUE(summary.startsWith(QStringLiteral("共享"))) << summary.toStdString();
    }
}

// Plays two editors in sequence on one thread: the first save moves the stamp on, the second still
// carries the old one and must be refused without a trace in the database.
TEST_P(ConcurrencyTest, ASaveOverAChangeMadeSinceLoadingIsRefusedAndChangesNothing)
{
    const Answer added = call(server, "clerk", "QSKJZ_Item_Add", saveDoc(0, "原来的摘要"));
    ASSERT_GT(added.result, 0) << added.message.toStdString();
    const QString id = QString::number(added.result);
    const QString loaded = item(id).at(0, "d_modified");
    ASSERT_FALSE(loaded.isEmpty());
    // Two editors opened the rule; both saves come within the same second.
    const Answer first = call(server, "clerk", "QSKJZ_Item_Update", saveDoc(added.result, "第一个编辑", loaded));
    ASSERT_GE(first.result, 0) << first.message.toStdString();
    // The new stamp must differ although the save follows at once, so whole seconds would not be
    // enough to tell the two apart.
    const QString afterFirst = item(id).at(0, "d_modified");
    EXPECT_NE(afterFirst, loaded);
    EXPECT_EQ(cftest::parseRowset(
                  call(server, "admin", "QSKJZ_Item", QStringLiteral(R"(<P FundID="1" ItemID="%1"/>)").arg(id)).data)
                  .at(0, "vc_llr"),
              "clerk");
    // Taken after the accepted save, so that an equal checksum later shows the refused saves wrote
    // nothing.
    const QString before = server.checksum();
    // Tries the stamp as loaded, then the same second with its milliseconds zeroed: a time of
    // 03:04:05.678 becomes 03:04:05.000. The second form must not pass as a stamp that merely
    // lacks precision.
    for (const QString& stale : {loaded, loaded.left(19) + ".000"}) {
        const Answer second = call(server, "admin", "QSKJZ_Item_Update", saveDoc(added.result, "第二个编辑", stale));
        EXPECT_LT(second.result, 0);
        EXPECT_TRUE(second.message.contains(QStringLiteral("已被用户[clerk]于"))) << second.message.toStdString();
        // The message names the time of the save that won, cut to 19 characters for whole seconds
        // and with a space in place of the T.
        EXPECT_TRUE(second.message.contains(afterFirst.left(19).replace('T', ' '))) << second.message.toStdString();
        EXPECT_EQ(server.checksum(), before);
    }
    // The stamp just loaded saves; a save without a stamp is not checked; a stamp without milliseconds as the
    // demo data has them is the same stamp with them.
    EXPECT_GE(call(server, "admin", "QSKJZ_Item_Update", saveDoc(added.result, "重新打开后保存", afterFirst)).result,
              0);
    const QString third = item(id).at(0, "d_modified");
    // Comparing the texts orders the stamps by time, because their fields run from the largest
    // unit to the smallest at fixed width.
    EXPECT_GT(third, afterFirst);
    EXPECT_GE(call(server, "admin", "QSKJZ_Item_Update", saveDoc(added.result, "不带时间戳")).result, 0);
    // A stamp that cannot be read is refused and not treated like a missing one, which the line
    // before shows to be accepted.
    EXPECT_LT(call(server, "admin", "QSKJZ_Item_Update", saveDoc(added.result, "乱写的时间戳", "昨天")).result, 0);
    const QString demoStamp = item("1").at(0, "d_modified");
    // Makes sure the demo rule's stamp really ends at the seconds; otherwise appending .000 would
    // not test the equivalence.
    ASSERT_EQ(demoStamp.size(), 19);
    EXPECT_GE(call(server, "admin", "QSKJZ_Item_Update", saveDoc(1, "演示规则", demoStamp + ".000")).result, 0);
}

// Writers spread over account sets that overlap pairwise: adds, updates, deletes, copies, imports of one same row and
// restores of one same deleted rule at once. Every success is real and in the history, ids are unique, an imported
// row and a restored rule exist once, and the only refusals are the ones a later writer must get.
TEST_P(ConcurrencyTest, ThirtyTwoWritersOnOverlappingAccountSetsKeepEveryGuarantee)
{
    // 32 writers with 8 calls each make 256 calls. Each account set is the first choice of 8
    // writers and the second of 8 others, so 16 writers meet on it.
    constexpr int kSets = 4, kManyWriters = 32, kCallsEach = 8;
    // Both hashes are filled for every account set before the threads start and must stay so:
    // operator[] on a missing key would insert into a container that all threads use.
    QHash<int, QList<qint64>> shared; // account set -> rules every writer may change
    QHash<int, qint64> deletedRule;   // account set -> a deleted rule to restore
    for (int z = 1; z <= kSets; ++z) {
        for (int i = 0; i < 4; ++i) {
            const Answer a =
                call(server, "admin", "QSKJZ_Item_Add", saveDoc(0, QStringLiteral("共享%1-%2").arg(z).arg(i), {}, z));
            ASSERT_GT(a.result, 0) << a.message.toStdString();
            shared[z] << a.result;
        }
        const Answer gone =
            call(server, "admin", "QSKJZ_Item_Add", saveDoc(0, QStringLiteral("待恢复%1").arg(z), {}, z));
        ASSERT_GT(gone.result, 0) << gone.message.toStdString();
        // Deleting the rule here, before any writer runs, leaves each account set with a rule to
        // restore.
        ASSERT_EQ(call(server, "admin", "QSKJZ_Item_Del", delDoc({gone.result}, z)).result, 1);
        deletedRule[z] = gone.result;
    }
    struct Log {
        // The account set is stored with the id because an import or a copy can create a rule in
        // another set than the one the round picked.
        QList<std::pair<int, qint64>> created; // account set, id: adds, copies, imports, restores
        QList<std::pair<int, qint64>> deleted;
        QList<int> restoredSets;
        QStringList failures, openError;
    };
    std::vector<Log> logs(kManyWriters);
    std::vector<std::thread> threads;
    threads.reserve(kManyWriters);
    for (int w = 0; w < kManyWriters; ++w) {
        threads.emplace_back([&, w] {
            Log& log = logs[size_t(w)];
            cfserver::BusinessServer own;
            QString error;
            if (!own.open(db->url(), &error)) {
                log.openError << error;
                return;
            }
            // Writer 0 works on sets 1 and 2, writer 3 on 4 and 1, and writer 4 on 1 and 2 again.
            // The ring makes neighbouring sets overlap without giving every writer the same pair.
            const int a = 1 + w % kSets, b = 1 + (w + 1) % kSets;
            QRandomGenerator rng(quint32(w + 100));
            for (int i = 0; i < kCallsEach; ++i) {
                const int z = rng.bounded(2) ? a : b;
                const qint64 target = shared[z][int(rng.bounded(shared[z].size()))];
                Answer r;
                // The round number itself picks the operation, so each writer makes two adds, two
                // updates and one each of import, restore, copy and delete. Just the account set
                // and the target are random.
                switch (i) {
                case 0:
                case 4:
                    r = call(own, "admin", "QSKJZ_Item_Add", saveDoc(0, QStringLiteral("w%1-%2").arg(w).arg(i), {}, z));
                    if (r.result > 0)
                        log.created << std::pair{z, qint64(r.result)};
                    break;
                case 1:
                case 5:
                    r = call(own, "admin", "QSKJZ_Item_Update",
                             saveDoc(target, QStringLiteral("改w%1-%2").arg(w).arg(i), {}, z));
                    break;
                case 2: {
                    // The same row into both sets, from every writer of them.
                    const QString doc =
                        QStringLiteral("<Param Mode=\"passing\"><Row No=\"1\" %1/><Row No=\"2\" %2/></Param>")
                            .arg(ruleAttributes(a, QStringLiteral("导入同一行")),
                                 ruleAttributes(b, QStringLiteral("导入同一行")));
                    // Several writers send this row for the same set, so a row can find its rule
                    // already there. The answer tells the outcome per row, and only those marked
                    // added count as created by this writer.
                    r = call(own, "admin", "QSKJZ_Item_Import", doc);
                    const Rows rows = cftest::parseRowset(r.data);
                    // A refused import is kept out by the result test in the loop condition.
                    for (int k = 0; r.result >= 0 && k < rows.rows.size(); ++k) {
                        if (rows.at(k, "vc_status") == QLatin1String("added"))
                            log.created << std::pair{rows.at(k, "l_ztbh").toInt(), rows.at(k, "l_bh").toLongLong()};
                    }
                    break;
                }
                case 3:
                    // Uses a and not the random z, so each set's deleted rule gets exactly 8
                    // attempts. One may succeed; the other 7 must hear that there is nothing to
                    // restore.
                    r = call(own, "admin", "QSKJZ_Item_Restore",
                             QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\"/>").arg(a).arg(deletedRule[a]));
                    if (r.result > 0) {
                        log.created << std::pair{a, qint64(r.result)};
                        log.restoredSets << a;
                    }
                    break;
                case 6:
                    // The copy goes into the writer's other set, so the new id is logged under the
                    // destination and not under z.
                    r = call(own, "admin", "QSKJZ_Item_Copy",
                             QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ToFundID=\"%3\"/>")
                                 .arg(z)
                                 .arg(target)
                                 .arg(z == a ? b : a));
                    if (r.result > 0)
                        log.created << std::pair{z == a ? b : a, qint64(r.result)};
                    break;
                default:
                    // Round 7, the writer's last. Its target may already have been deleted by
                    // another writer, which then shows up as a refusal.
                    r = call(own, "admin", "QSKJZ_Item_Del", delDoc({target}, z));
                    if (r.result >= 0)
                        log.deleted << std::pair{z, target};
                }
                if (r.result < 0)
                    log.failures << r.message;
            }
        });
    }
    for (auto& t : threads)
        t.join();

    // One set for all account sets and all ways of creating a rule, so an add in set 1 and a copy
    // into set 2 may not share an id either.
    QSet<qint64> created, deleted;
    QHash<int, int> restores;
    for (const Log& log : logs) {
        ASSERT_TRUE(log.openError.isEmpty()) << log.openError.join(' ').toStdString();
        for (const auto& [z, id] : log.created) {
            EXPECT_FALSE(created.contains(id)) << "id given twice: " << id;
            created.insert(id);
        }
        for (const auto& [z, id] : log.deleted) {
            EXPECT_FALSE(deleted.contains(id)) << "deleted twice: " << id;
            deleted.insert(id);
        }
        for (int z : log.restoredSets)
            ++restores[z];
        for (const QString& f : log.failures) {
            // Only what a later writer must hear: the rule was deleted, or restored, meanwhile. Never a lock error.
            EXPECT_TRUE(f.contains(QStringLiteral("不存在")) || f.contains(QStringLiteral("没有可恢复")))
                << f.toStdString();
        }
    }
    // value gives 0 for a set nobody restored, so a restore that was lost fails here just as a
    // double one does.
    for (int z = 1; z <= kSets; ++z)
        EXPECT_EQ(restores.value(z), 1) << "account set " << z;
    for (int z = 1; z <= kSets; ++z) {
        const Rows list = cftest::parseRowset(
            call(server, "admin", "QSKZDJZ_List", QStringLiteral("<param FundID=\"%1\"/>").arg(z)).data);
        QSet<qint64> ids;
        // 16 writers sent the import row for each set, yet it may be listed once. Copies cannot
        // add to the count, as they take shared rules, whose summaries differ.
        int imported = 0;
        for (int i = 0; i < list.rows.size(); ++i) {
            ids.insert(list.at(i, "L_BH").toLongLong());
            imported += list.at(i, "VC_ZY") == QStringLiteral("导入同一行") ? 1 : 0;
        }
        EXPECT_EQ(imported, 1) << "account set " << z;
        // Each change is in the history: the new rules with their additions, the deleted ones with their deletion.
        const Rows history = cftest::parseRowset(
            call(server, "admin", "QSKJZ_History", QStringLiteral("<P FundID=\"%1\"/>").arg(z)).data);
        // Splits the history by operation: entries marked 删除 go into one set, all other changes
        // into the other.
        QSet<qint64> recorded, recordedDeleted;
        for (int i = 0; i < history.rows.size(); ++i) {
            (history.at(i, "vc_op") == QStringLiteral("删除") ? recordedDeleted : recorded)
                .insert(history.at(i, "l_bh").toLongLong());
        }
        for (const Log& log : logs) {
            for (const auto& [set, id] : log.created) {
                if (set != z)
                    continue;
                EXPECT_TRUE(recorded.contains(id)) << id;
                // Checks both directions: a created rule that nobody deleted must be listed, and a
                // deleted one must not be.
                EXPECT_EQ(ids.contains(id), !deleted.contains(id)) << id;
            }
            for (const auto& [set, id] : log.deleted) {
                if (set == z) {
                    EXPECT_FALSE(ids.contains(id)) << id;
                    EXPECT_TRUE(recordedDeleted.contains(id)) << id;
                }
            }
        }
    }
}

// Runs each test above once per backend. The lambda puts the backend's name into the test's name,
// where GoogleTest accepts letters, digits and underscores, so a new parameter value has to keep
// to these.
INSTANTIATE_TEST_SUITE_P(Backends, ConcurrencyTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });
