// The business server's connection to its database: lost and found again without a restart, several hosts, a
// token check that meets a database error, and writes answered once by their request id.
#include "server_test_util.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <thread>

namespace {

using Refused = cfserver::BusinessServer::Refused;

const QString kUnavailable = QStringLiteral("数据库暂时不可用，请稍后再试");

QString addDoc(const QString& summary)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" "
                          "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                          "vc_dfkm=\"300301\" vc_zy=\"%1\" l_yezfbz=\"7\"/>")
        .arg(summary);
}

struct Answer {
    int result = 0;
    QString message;
    Refused refused = Refused::No;
    QByteArray data;
};

class Connection : public cftest::DemoServerTest {
protected:
    QString signIn(const QString& user, const QString& password)
    {
        QString token, login, message;
        EXPECT_EQ(server.signIn(user, password, QStringLiteral("ipv4:127.0.0.1"), token, login, message), 0)
            << message.toStdString();
        return token;
    }
    Answer call(const QString& token, const QString& method, const QString& doc, const QString& requestId = {})
    {
        Answer a;
        const cfserver::DataSink sink = [&a](QByteArrayView piece) {
            a.data += piece;
            return true;
        };
        a.result = server.callWithToken(token, method, doc.toUtf8(), sink, a.message, a.refused, nullptr, requestId);
        return a;
    }
    int rulesOf(const QString& token, const QString& fund)
    {
        return call(token, QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund)).result;
    }
};

} // namespace

TEST_P(Connection, AWriteSentAgainUnderItsRequestIdIsAnsweredNotMadeTwice)
{
    const QString clerk = signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"));
    const int before = rulesOf(clerk, QStringLiteral("1"));
    const Answer first = call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("一次"), QStringLiteral("req-0001-aa"));
    ASSERT_GT(first.result, 0) << first.message.toStdString();
    const Answer again = call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("一次"), QStringLiteral("req-0001-aa"));
    EXPECT_EQ(again.result, first.result);
    EXPECT_EQ(again.data, first.data);
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 1);
    // Another id is another write; no id is a write each time.
    const Answer other = call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("两次"), QStringLiteral("req-0002-aa"));
    EXPECT_GT(other.result, first.result);
    EXPECT_GT(call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("无编号")).result, other.result);
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 3);

    const struct {
        const char* why;
        QString user, password, id;
    } refusedCases[] = {
        {"another user's id", "admin", "admin-demo", "req-0001-aa"},
        {"too short", "clerk", "clerk-demo", "abc"},
        {"not letters and digits", "clerk", "clerk-demo", "req 0003 ';--"},
        {"too long", "clerk", "clerk-demo", QString(65, QLatin1Char('a'))},
        {"a letter beyond ASCII", "clerk", "clerk-demo", QStringLiteral("req-0003-é")},
    };
    for (const auto& c : refusedCases) {
        const QString token = signIn(c.user, c.password);
        const Answer a = call(token, QStringLiteral("QSKJZ_Item_Add"), addDoc("拒绝"), c.id);
        EXPECT_LT(a.result, 0) << c.why;
        EXPECT_FALSE(a.message.isEmpty()) << c.why;
    }
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 3);
    // The shortest and the longest ids are taken.
    for (const QString& id : {QStringLiteral("Az09_-xy"), QString(64, QLatin1Char('Z'))})
        EXPECT_GT(call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("边界"), id).result, 0) << id.toStdString();
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 5);

    // A refused write records nothing: sent again once allowed, it is made.
    const Answer bad = call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("坏").replace("l_ts=\"5\"", "l_ts=\"abc\""),
                            QStringLiteral("req-0004-aa"));
    EXPECT_LT(bad.result, 0);
    EXPECT_GT(call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("好"), QStringLiteral("req-0004-aa")).result, 0);
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 6);
}

TEST_P(Connection, ADatabaseErrorInTheTokenCheckIsUnavailableNotSignedOut)
{
    const QString clerk = signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"));
    ASSERT_GT(rulesOf(clerk, QStringLiteral("1")), 0);
    QString error;
    ASSERT_TRUE(db->rawExec(QStringLiteral("ALTER TABLE cf_session RENAME TO cf_session_away"), &error))
        << error.toStdString();
    const Answer a = call(clerk, QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"1\"/>"));
    EXPECT_EQ(a.refused, Refused::Unavailable);
    EXPECT_EQ(a.message, kUnavailable);
    ASSERT_TRUE(db->rawExec(QStringLiteral("ALTER TABLE cf_session_away RENAME TO cf_session"), &error))
        << error.toStdString();
    EXPECT_GT(rulesOf(clerk, QStringLiteral("1")), 0); // the session held
}

// Servers on connections of their own given one write under one request id at the same time (a desktop's call sent
// again to another server): one makes it, the others wait for its end and answer what it wrote.
TEST_P(Connection, OneRequestIdSentToSeveralServersAtOnceIsMadeOnce)
{
    const QString clerk = signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"));
    const int before = rulesOf(clerk, QStringLiteral("1"));
    constexpr int kServers = 4;
    std::vector<std::unique_ptr<cfserver::BusinessServer>> servers;
    servers.reserve(kServers);
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<cfserver::BusinessServer>());
        QString error;
        ASSERT_TRUE(servers.back()->open(db->url(), &error)) << error.toStdString();
    }
    std::vector<int> results(kServers, 0);
    std::vector<QString> messages(kServers);
    std::vector<std::thread> threads;
    threads.reserve(kServers);
    for (int i = 0; i < kServers; ++i)
        threads.emplace_back([&, i] {
            Refused refused = Refused::No;
            results[size_t(i)] = servers[size_t(i)]->callWithToken(
                clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("同时").toUtf8(), [](QByteArrayView) { return true; },
                messages[size_t(i)], refused, nullptr, QStringLiteral("req-same-0001"));
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kServers; ++i) {
        EXPECT_GT(results[size_t(i)], 0) << messages[size_t(i)].toStdString();
        EXPECT_EQ(results[size_t(i)], results[0]);
    }
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 1);
}

// The history row of a write goes to the database with a later statement of the call (on PostgreSQL with the request
// id's claim or the commit): a history row the database refuses still refuses the whole write, keeps nothing of it,
// records no answer under its id, and leaves the connection usable.
TEST_P(Connection, AHistoryRowTheDatabaseRefusesUndoesItsWrite)
{
    const QString clerk = signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"));
    const int before = rulesOf(clerk, QStringLiteral("1"));
    QString error;
    const bool sqlite = GetParam() == QLatin1String("sqlite");
    const QStringList refuse =
        sqlite ? QStringList{QStringLiteral("CREATE TRIGGER no_added_history BEFORE INSERT ON cf_history WHEN "
                                            "NEW.vc_op = '新增' BEGIN SELECT RAISE(ABORT, 'no history'); END")}
               : QStringList{QStringLiteral("CREATE FUNCTION no_history() RETURNS trigger LANGUAGE plpgsql AS "
                                            "$$BEGIN RAISE EXCEPTION 'no history'; END$$"),
                             QStringLiteral("CREATE TRIGGER no_added_history BEFORE INSERT ON cf_history FOR EACH "
                                            "ROW WHEN (NEW.vc_op = '新增') EXECUTE FUNCTION no_history()")};
    for (const QString& sql : refuse)
        ASSERT_TRUE(db->rawExec(sql, &error)) << error.toStdString();
    const QString ids[] = {QStringLiteral("req-hist-0001"), QString()}; // claimed with the row, or committed with it
    for (const QString& id : ids) {
        const Answer a = call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("无历史"), id);
        EXPECT_LT(a.result, 0) << id.toStdString();
        EXPECT_FALSE(a.message.isEmpty()) << id.toStdString();
        EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before) << id.toStdString();
    }
    ASSERT_TRUE(db->rawExec(QStringLiteral("DROP TRIGGER no_added_history") +
                                (sqlite ? QString() : QStringLiteral(" ON cf_history")),
                            &error))
        << error.toStdString();
    EXPECT_GT(call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("有历史"), ids[0]).result, 0);
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, Connection,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")));

namespace {

// The server's connections under a name of this process (libpq reads PGAPPNAME), so that the test can end them
// from outside without touching other test programs' connections to the same cluster.
class PgConnection : public Connection {
protected:
    void SetUp() override
    {
        qputenv("PGAPPNAME", QByteArray("cf_conn_") + QByteArray::number(QCoreApplication::applicationPid()));
        Connection::SetUp();
        server.setNotice([this](const QString& text) { notices.append(text); });
    }
    void TearDown() override { qunsetenv("PGAPPNAME"); }
    // What an administrator's pg_terminate_backend does to the server's connection (57P01).
    void endServerConnections()
    {
        QString error;
        ASSERT_TRUE(db->rawExec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                               "application_name = current_setting('application_name') AND "
                                               "pid <> pg_backend_pid()"),
                                &error))
            << error.toStdString();
    }
    QStringList notices;
};

} // namespace

TEST_P(PgConnection, ALostConnectionIsFoundAgainByItselfAndWhatDidNothingIsRunAgain)
{
    const QString clerk = signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"));
    const int before = rulesOf(clerk, QStringLiteral("1"));
    ASSERT_GT(before, 0);
    // The token check (and a read) that broke before doing anything run again on a new connection.
    endServerConnections();
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before);
    EXPECT_TRUE(notices.join('\n').contains(QStringLiteral("数据库连接中断"))) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices.join('\n').contains(QStringLiteral("数据库连接已恢复"))) << notices.join('\n').toStdString();
    endServerConnections();
    EXPECT_GT(call(clerk, QStringLiteral("QSKJZ_Item_Add"), addDoc("重新连接"), QStringLiteral("req-again-01")).result,
              0);
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before + 1);
    endServerConnections();
    EXPECT_TRUE(server.ping());
    // The driver's text went to the notices only.
    for (const QString& n : notices)
        EXPECT_FALSE(n.isEmpty());
}

TEST_P(PgConnection, AWriteBrokenInsideItsTransactionIsUnavailableAndNotRepeatedByTheServer)
{
    const QString clerk = signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"));
    const int before = rulesOf(clerk, QStringLiteral("1"));
    // A transaction of the test's own holds the schema's write lock as a change of account sets does, so that the
    // write waits inside its transaction.
    const QUrl base(qEnvironmentVariable("CF_TEST_PG_URL"));
    const QString schema = QUrlQuery(QUrl(db->url()).query()).queryItemValue(QStringLiteral("schema"));
    qint64 holderPid = 0;
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("cftest_holder"));
        holder.setHostName(base.host());
        holder.setPort(base.port(5432));
        holder.setUserName(base.userName());
        holder.setDatabaseName(base.path().mid(1));
        ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec(QStringLiteral("SET search_path TO ") + schema));
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next());
        holderPid = q.value(0).toLongLong();
        ASSERT_TRUE(holder.transaction());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(6366, hashtext(current_schema()))")))
            << q.lastError().text().toStdString();

        Answer write;
        bool unavailable = false;
        std::thread writer([&] {
            cfserver::BusinessServer own;
            if (!own.open(db->url()))
                return;
            QString data;
            write.result = own.call(QStringLiteral("clerk"), QStringLiteral("QSKJZ_Item_Add"), addDoc("中断"), data,
                                    write.message);
            unavailable = own.databaseUnavailable();
        });
        // The writer waits for the lock: its connection ends under it (57P01).
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            QThread::msleep(25);
            QSqlQuery kill(holder);
            // Inside a transaction the activity view is read once; each look needs a fresh one.
            kill.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
            ended = kill.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                             "application_name = current_setting('application_name') AND pid <> %1 "
                                             "AND wait_event_type = 'Lock'")
                                  .arg(holderPid)) &&
                    kill.next() && kill.value(0).toBool();
        }
        holder.rollback();
        writer.join();
        holder.close();
        ASSERT_TRUE(ended) << write.result << " " << write.message.toStdString();
        EXPECT_EQ(write.result, -1);
        EXPECT_EQ(write.message, kUnavailable); // not the driver's text
        EXPECT_TRUE(unavailable);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cftest_holder"));
    EXPECT_EQ(rulesOf(clerk, QStringLiteral("1")), before);
}

TEST_P(PgConnection, SeveralHostsFindTheOneThatAnswersAndBadAddressesSayWhy)
{
    // Port 56199 of this machine has nobody listening; libpq goes on to the next host.
    QString url = db->url();
    url.replace(QRegularExpression(QStringLiteral("@([^/]+)/")), QStringLiteral("@127.0.0.1:56199,\\1/"));
    url += QStringLiteral("&target_session_attrs=read-write");
    cfserver::BusinessServer multi;
    QString error;
    ASSERT_TRUE(multi.open(url, &error)) << url.toStdString() << ": " << error.toStdString();
    QString data, message;
    EXPECT_GT(multi.call(QStringLiteral("clerk"), QStringLiteral("QSKZDJZ_List"),
                         QStringLiteral("<param FundID=\"1\"/>"), data, message),
              0)
        << message.toStdString();

    const struct {
        const char* url;
        const char* says;
    } bad[] = {
        {"postgresql://cf:secret@127.0.0.1:5432/cf", "密码"},
        {"postgresql://cf@127.0.0.1:99999/cf", "主机"},
        {"postgresql://cf@127.0.0.1:5432,/cf", "主机"},
        {"postgresql://cf@127.0.0.1:5432/cf?target_session_attrs=whatever", "参数"},
        {"postgresql://cf@127.0.0.1:5432/cf?sslmode=disable", "参数"},
        {"postgresql://cf@127.0.0.1:5432/", "数据库名"},
    };
    for (const auto& b : bad) {
        cfserver::BusinessServer s;
        QString why;
        EXPECT_FALSE(s.open(QString::fromLatin1(b.url), &why)) << b.url;
        EXPECT_TRUE(why.contains(QString::fromUtf8(b.says))) << b.url << ": " << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("secret"))) << b.url;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PgConnection, ::testing::Values(QStringLiteral("postgresql")));
