// Sign-in as attackers and careless scripts meet it: parallel wrong passwords evaluated exactly up to the limit,
// hashing bounded, sessions ended after their lifetime (also where servers share what the database confirmed of
// them), demo data kept out of real databases, and a rule of an account set the caller cannot see answered like a
// missing one.
#include "SessionCache.h"
#include "server_test_util.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlError>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Drives BusinessServer and SessionCache directly and checks their return codes and message texts.
// The AccountsTest cases run once for each backend listed at the instantiation, on the fixture's
// `db` and `server`; the parallel ones open further servers on the same URL, so the limits have to
// hold across connections. The cases on the session cache, the full disk and the dry run stand
// alone: the first needs no database, and the other two make SQLite files of their own because
// they depend on SQLite's page limit and write lock.
class AccountsTest : public cftest::DemoServerTest {};

// Shared by all the threads of one run, hence the atomics. A thread raises exactly one of the
// three, so they add up to the number of sign-ins, as in 5 + 43 + 0 = 48.
struct Tally {
    std::atomic<int> evaluated{0}, throttled{0}, other{0};
};

// A connection made while the whole suite runs beside this test may meet a busy database: tried again rather
// than counted as a sign-in that never happened.
bool openServer(cfserver::BusinessServer& s, const QString& url)
{
    QString error;
    // Three tries with 200 ms after each failed one, so a database that stays busy costs at least
    // 600 ms before the failure is reported. `error` keeps the text of the last try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (s.open(url, &error))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Non-fatal, because a fatal assertion cannot be used in a function that returns a value; the
    // caller has to act on the false.
    ADD_FAILURE() << "cannot open " << url.toStdString() << ": " << error.toStdString();
    return false;
}

// n sign-ins at once, each on a connection of its own, as the server's workers make them.
void signInParallel(const QString& url, int n, const std::function<QString(int)>& user, const QString& password,
                    Tally& tally)
{
    std::vector<std::thread> threads;
    threads.reserve(n);
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i) {
        // `i` is copied because the loop goes on changing it; everything else is taken by
        // reference and stays valid only because the threads are joined before this function
        // returns.
        threads.emplace_back([&, i] {
            // Made inside the thread, since a Qt database connection is to be used by the thread
            // that created it.
            cfserver::BusinessServer s;
            const bool opened = openServer(s, url);
            // Counted also when it failed, so that the others do not wait for it for ever.
            ++ready;
            if (!opened) {
                ++tally.other;
                return;
            }
            // A starting line: no thread signs in until all n have tried to connect. Without it
            // the time spent connecting would spread the attempts out, and they might never meet
            // at the limit.
            while (ready < n)
                std::this_thread::yield();
            QString token, login, message;
            const int r = s.signIn(user(i), password, QStringLiteral("ipv4:10.9.0.1"), token, login, message);
            // -1 alone is not enough: with any other message it counts as `other`, which the
            // caller expects to stay 0.
            if (r == -1 && message == QStringLiteral("用户名或密码不正确"))
                ++tally.evaluated;
            else if (r == -2)
                ++tally.throttled;
            else
                ++tally.other;
        });
    }
    for (std::thread& t : threads)
        t.join();
}

} // namespace

TEST_P(AccountsTest, ParallelWrongPasswordsAreEvaluatedExactlyUpToTheLimit)
{
    // A static setting, so it also covers the servers the threads make for themselves. It is put
    // back to 0 at the end, or later tests in the same process would run with 4.
    cfserver::BusinessServer::setMaxParallelHashing(4);
    Tally wrong;
    signInParallel(
        db->url(), 48, [](int) { return QStringLiteral("clerk"); }, QStringLiteral("wrong-password"), wrong);
    // Exactly 5, not about 5: were the count read first and the failure recorded later, several of
    // the 48 could pass on the same count. The other 43 must be throttled.
    EXPECT_EQ(wrong.evaluated, 5);
    EXPECT_EQ(wrong.throttled, 43);
    EXPECT_EQ(wrong.other, 0);
    // The peer's limit holds as exactly: 5 taken above, a spray of unknown names gets the rest.
    server.setMaxPeerFailures(20);
    {
        std::vector<std::thread> threads;
        threads.reserve(30);
        std::atomic<int> evaluated{0}, throttled{0};
        for (int i = 0; i < 30; ++i) {
            threads.emplace_back([&, i] {
                cfserver::BusinessServer s;
                // Inside a thread this returns from the lambda only. Neither counter is raised
                // then, so the sums below miss their values too.
                ASSERT_TRUE(openServer(s, db->url()));
                s.setMaxPeerFailures(20);
                QString token, login, message;
                // Each name is used once, so no single user's count can be what refuses here. The
                // address is the same as in the first part, whose failures therefore count towards
                // this limit.
                const int r = s.signIn(QStringLiteral("nobody%1").arg(i), "wrong-password", "ipv4:10.9.0.1", token,
                                       login, message);
                (r == -2 ? throttled : evaluated)++;
            });
        }
        for (std::thread& t : threads)
            t.join();
        // The peer's limit of 20 less the 5 failures above leaves 15, and 30 - 15 = 15 are
        // throttled.
        EXPECT_EQ(evaluated, 15);
        EXPECT_EQ(throttled, 15);
    }
    cfserver::BusinessServer::setMaxParallelHashing(0);
}

TEST_P(AccountsTest, SessionsEndAfterTheirLifetimeHoweverBusy)
{
    server.setSessionLifetime(2);
    QString token, login, message;
    ASSERT_EQ(server.signIn("clerk", "clerk-demo", "test", token, login, message), 0) << message.toStdString();
    auto refused = cfserver::BusinessServer::Refused::No;
    // Accepts and discards the data: only the return code and the refusal matter in this test.
    const cfserver::DataSink sink = [](QByteArrayView) { return true; };
    // A successful use in the middle of the lifetime, to show that it does not extend the session.
    EXPECT_GT(server.callWithToken(token, "QSKZDJZ_List", R"(<param FundID="1"/>)", sink, message, refused), 0);
    // 2.3 s against a lifetime of 2 s, which runs from the sign-in and not from the call just
    // made.
    QThread::msleep(2300);
    EXPECT_LT(server.callWithToken(token, "QSKZDJZ_List", R"(<param FundID="1"/>)", sink, message, refused), 0);
    // A negative result could be any refusal; this value tells the caller that the session itself
    // is no longer accepted.
    EXPECT_EQ(refused, cfserver::BusinessServer::Refused::Unauthenticated);
    EXPECT_EQ(message, QStringLiteral("会话已超过最长有效期，请重新登录"));
}

TEST_P(AccountsTest, ARuleOfAnAccountSetTheCallerCannotSeeIsAnsweredLikeAMissingOne)
{
    // Rule 28 lies in account set 8, which clerk cannot see; 99999 does not exist.
    QString data, message;
    // Shows that rule 28 does exist for someone who may see it; without this the "does not exist"
    // answer to clerk would prove nothing.
    ASSERT_GE(server.call("admin", "QSKJZ_Item", R"(<Params FundID="8" ItemID="28"/>)", data, message), 1);
    // Only ItemID varies. FundID names account set 1 even for rule 28 of set 8, so the server has
    // to go by where the rule really lies, not by what the document says.
    const QString doc = QStringLiteral(
        "<param ItemID=\"%1\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" vc_JYRLX=\"02\" "
        "l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"x\" "
        "l_yezfbz=\"7\"/>");
    QString hidden, missing;
    EXPECT_LT(server.call("clerk", "QSKJZ_Item_Update", doc.arg(28), data, hidden), 0);
    EXPECT_LT(server.call("clerk", "QSKJZ_Item_Update", doc.arg(99999), data, missing), 0);
    EXPECT_EQ(hidden, QStringLiteral("清算款结转记录[28]不存在"));
    EXPECT_EQ(missing, QStringLiteral("清算款结转记录[99999]不存在"));
    // The answer has to match for these methods as well, or one of them would tell clerk which
    // numbers are in use.
    for (const char* method : {"QSKJZ_Item_Restore", "QSKJZ_NotExistKM", "QSKJZ_History"}) {
        SCOPED_TRACE(method);
        QString a, b;
        const QString d = QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ToFundID=\"2\"/>");
        const int ra = server.call("clerk", method, d.arg(28), data, a);
        const int rb = server.call("clerk", method, d.arg(99999), data, b);
        EXPECT_EQ(ra, rb);
        // The number asked for is the one permitted difference, so both are turned into N before
        // comparing. The copies are needed because replace() changes the string it is called on.
        EXPECT_EQ(QString(a).replace("28", "N"), QString(b).replace("99999", "N"));
    }
}

TEST_P(AccountsTest, DemoDataGoesIntoNoDatabaseWithUsersOrRulesOfItsOwn)
{
    ASSERT_TRUE(server.addDemoData()); // a demo database again: fine
    cftest::TestDb fresh(GetParam());
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(fresh.url(), false, 0, &error)) << error.toStdString();
    // Written past the server, so this database has an account set and a rule but no user: a rule
    // alone must be enough for the refusal.
    ASSERT_TRUE(fresh.rawExec("INSERT INTO cf_account_set VALUES (1, 'a', 'a', '管理账套')"));
    ASSERT_TRUE(fresh.rawExec("INSERT INTO cf_rule VALUES (1, 1, 3101, '01', '04', 0, '1', '', '1', '1', '1', '1', "
                              "'x', '0', 'u', '2026-01-01T00:00:00.000')"));
    EXPECT_FALSE(cfserver::InitDatabase(fresh.url(), true, 0, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("演示用户的密码是公开的"))) << error.toStdString();
    // The opposite case: a user of its own and no rule.
    cftest::TestDb users(GetParam());
    ASSERT_TRUE(cfserver::InitDatabase(users.url(), false, 0, &error)) << error.toStdString();
    {
        cfserver::BusinessServer s;
        ASSERT_TRUE(s.open(users.url()));
        ASSERT_TRUE(s.addUser("li.ming", QStringLiteral("李明"), "Li-Ming#2026", true, &error)) << error.toStdString();
    }
    // The first round asks for demo data and no extra rules, the second for 10 rules without demo
    // data. Both are refused with the same message.
    for (int rules : {0, 10}) {
        EXPECT_FALSE(cfserver::InitDatabase(users.url(), rules == 0, rules, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("演示用户的密码是公开的"))) << error.toStdString();
    }
    cfserver::BusinessServer s;
    ASSERT_TRUE(s.open(users.url()));
    // Still only li.ming: the refused runs left no demo user behind.
    EXPECT_EQ(s.users().size(), 1);
    EXPECT_TRUE(s.demoUsersWithPublishedPasswords().isEmpty());
    EXPECT_EQ(server.demoUsersWithPublishedPasswords(), (QStringList{"admin", "clerk", "viewer"}));
    ASSERT_TRUE(server.setPassword("clerk", "Zhang-Min#2026", &error)) << error.toStdString();
    // clerk leaves the list as soon as the password changes, so it goes by the stored passwords
    // and not by the demo names.
    EXPECT_EQ(server.demoUsersWithPublishedPasswords(), (QStringList{"admin", "viewer"}));
}

// The parameter itself becomes the end of the test's name, so a new backend's string may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, AccountsTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

TEST(SessionCache, ASessionIsTakenFromItOnlyWhileNothingIsDueAndNeverAfterItEnded)
{
    constexpr qint64 kLifetime = qint64{7} * 24 * 3600 * 1000, kWriteEvery = 60000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Both times are well inside the limits, 1 s and 10 ms ago against seven days and one minute,
    // so a case that fails to find it does so for the one thing it changes.
    const cfserver::SessionCache::Session fresh{QStringLiteral("clerk"), false, now - 1000, now - 10};
    // `happen` is played on an empty cache, and `found` says whether find() must then return the
    // session for key "k".
    struct Case {
        const char* what;
        std::function<void(cfserver::SessionCache&)> happen;
        bool found;
    };
    // The age of a confirmation is measured on the cache's own clock, while created and lastUsed
    // are times since the epoch; the two must not be mixed.
    const qint64 at = cfserver::SessionCache::steadyMs();
    // Copies its arguments into the function it returns, which is run only later, in the loop over
    // the cases.
    const auto confirmed = [&](const cfserver::SessionCache::Session& s, qint64 askedAt) {
        return [s, askedAt](cfserver::SessionCache& c) { c.confirm(QStringLiteral("k"), s, askedAt); };
    };
    auto old = fresh, idleLong = fresh;
    // One millisecond past the limit, and likewise 60001 ms for lastUsed, so each copy breaks a
    // single rule.
    old.created = now - kLifetime - 1;
    idleLong.lastUsed = now - kWriteEvery - 1;
    const Case cases[] = {
        {"confirmed just now", confirmed(fresh, at), true},
        {"never confirmed", [](cfserver::SessionCache&) {}, false},
        {"confirmed longer ago than the recheck time", confirmed(fresh, at - cfserver::kSessionRecheckMs), false},
        {"past its lifetime", confirmed(old, at), false},
        {"its last use due to be written", confirmed(idleLong, at), false},
        {"signed out since",
         [&](cfserver::SessionCache& c) {
             // Confirmed first, so that without the next call the session would be found.
             confirmed(fresh, at)(c);
             c.forget(QStringLiteral("k"));
         },
         false},
        {"its user disabled since",
         [&](cfserver::SessionCache& c) {
             confirmed(fresh, at)(c);
             c.forgetUser(QStringLiteral("clerk"));
         },
         false},
        {"no longer accepted by the database",
         [&](cfserver::SessionCache& c) {
             confirmed(fresh, at)(c);
             c.drop(QStringLiteral("k"));
         },
         false},
        {"confirmed by a check that began before a sign-out",
         [&](cfserver::SessionCache& c) {
             // Another key is forgotten, yet "k" must not be found: `at` was read before this
             // call, so the check may have seen the database as it was before the sign-out. Both
             // can fall in the same millisecond, so an equal time has to count as too old.
             c.forget(QStringLiteral("other"));
             confirmed(fresh, at)(c);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cache for each case, or an earlier forget() would make later confirmations stale.
        cfserver::SessionCache cache;
        c.happen(cache);
        cfserver::SessionCache::Session out;
        EXPECT_EQ(cache.find(QStringLiteral("k"), now, kLifetime, kWriteEvery, out), c.found);
        if (c.found) {
            EXPECT_EQ(out.login, QStringLiteral("clerk"));
        }
    }
}

namespace {

// The connection of the one business server this test has open, to do to it what no business method does.
QSqlDatabase serverConnection()
{
    // Returns the first match, so the caller may have only one server open. The `false` keeps Qt
    // from opening a closed connection, and with no match the invalid object returned fails the
    // caller's isOpen() check.
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("cfserver_")))
            return QSqlDatabase::database(name, false);
    }
    return {};
}

} // namespace

TEST(FullDisk, RefusalsAreCleanAndAFailedSignInThatCannotBeRecordedIsNotEvaluated)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(db.url(), true, 0, &error)) << error.toStdString();
    cfserver::BusinessServer server;
    ASSERT_TRUE(server.open(db.url(), &error)) << error.toStdString();
    // SQLite keeps max_page_count for each connection, so the limit has to be set on the server's
    // own; on a second connection it would not bind the server.
    QSqlDatabase c = serverConnection();
    ASSERT_TRUE(c.isOpen());
    // No page more than it has now, and what room its pages have left taken up.
    QSqlQuery q(c);
    ASSERT_TRUE(q.exec("PRAGMA page_count") && q.next());
    const int pages = q.value(0).toInt();
    ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Each table has pages of its own with room left in them, so both are filled. %1 takes a
    // rising number: a time from now on, or a rule number from 100000, clear of the demo's.
    const std::pair<QString, qint64> fills[] = {
        {QStringLiteral("INSERT INTO cf_signin_failure VALUES ('filler', 'filler', %1)"), now}, // recent: kept
        {QStringLiteral("INSERT INTO cf_rule SELECT %1, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, "
                        "l_kmms, vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified FROM cf_rule "
                        "WHERE l_bh = 1"),
         100000},
    };
    for (const auto& [fill, from] : fills) {
        // The insert is in the condition and the body stays empty: it runs until one fails. 100000
        // is only a cap; the check below demands SQLite's code 13, database full, as the reason
        // for stopping.
        for (int i = 0; i < 100000 && q.exec(fill.arg(from + i)); ++i) {
        }
        ASSERT_EQ(q.lastError().nativeErrorCode(), "13") << q.lastError().text().toStdString();
    }
    q.finish();

    QString token, login, message, data;
    // Neither -1 nor -2: a verdict on the password without a recorded failure would be a guess
    // that no limit counts.
    EXPECT_EQ(server.signIn("clerk", "wrong-password", "test", token, login, message), -4);
    EXPECT_EQ(message, QStringLiteral("暂时无法登录：数据库空间不足，无法保存，请联系系统管理员清理磁盘空间"));
    const QString add = QStringLiteral(
        "<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" vc_JYRLX=\"02\" "
        "l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"满\" "
        "l_yezfbz=\"7\"/>");
    EXPECT_LT(server.call("clerk", "QSKJZ_Item_Add", add, data, message), 0);
    EXPECT_EQ(message, QStringLiteral("数据库空间不足，无法保存，请联系系统管理员清理磁盘空间"));
    // Reading still works, and on the same connection, so the refused writes did not leave it
    // unusable.
    EXPECT_GT(server.call("clerk", "QSKZDJZ_List", R"(<param FundID="1"/>)", data, message), 0)
        << message.toStdString();
}

TEST(DryRun, AnImportDryRunTakesNoWriteLock)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(db.url(), true, 0, &error)) << error.toStdString();
    cfserver::BusinessServer server;
    ASSERT_TRUE(server.open(db.url(), &error)) << error.toStdString();
    // Another writer holds the lock for as long as this test looks.
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "dryrun_writer");
        // Takes off the seven characters of "sqlite:", as the driver wants the bare path.
        other.setDatabaseName(db.url().mid(7));
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
        // write.
        ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE"));
        const QString rows = QStringLiteral(
            "<Row No=\"1\" FundID=\"1\" ItemID=\"0\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" "
            "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\" "
            "vc_zy=\"试导入\" l_yezfbz=\"7\"/>");
        QElapsedTimer t;
        t.start();
        QString data, message;
        EXPECT_EQ(server.call("clerk", "QSKJZ_Item_Import", "<Param Mode=\"all\" DryRun=\"1\">" + rows + "</Param>",
                              data, message),
                  0)
            << message.toStdString();
        // The lock is held until the ROLLBACK below. The time limit also catches a call that first
        // waits for the lock and then goes on without it.
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(cftest::parseRowset(data).at(0, "vc_status"), "ready");
        lock.exec("ROLLBACK");
        other.close();
    }
    // Only after the block, because Qt wants no connection or query object alive when the name is
    // removed.
    QSqlDatabase::removeDatabase("dryrun_writer");
}
