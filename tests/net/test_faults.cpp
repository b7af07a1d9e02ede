// cfbizd while its database fails: PostgreSQL restarted under load, and a failover to a synchronous standby.
// Each case makes its own clusters, balancer and cfbizd on loopback ports the system picks; the desktop's client (with
// its one repeat of a call the server could not serve) makes the load.
#include "net_fixture.h"
#include "pg_cluster.h"
#include "test_certs.h"

#include <cfbizclient/BizClient.h>

#include <health.grpc.pb.h>

#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace cftest;

namespace {

using Clock = std::chrono::steady_clock;

// The restart test compares the reply's status text with this by equality, so the server's
// sentence and this one have to change together.
const QString kUnavailable = QStringLiteral("数据库暂时不可用，请稍后再试");

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in:
// used in a test body they end that test. In CI the FAIL returns first, so a machine without
// PostgreSQL shows up there as a failure and not as a skip.
#define REQUIRE_PG(site)                                                                                               \
    do {                                                                                                               \
        if (!(site).ok()) {                                                                                            \
            if (cftest::inCi())                                                                                        \
                FAIL() << "PostgreSQL server programs are required in CI: " << (site).why().toStdString();             \
            GTEST_SKIP() << "NOTICE: fault tests skipped: " << (site).why().toStdString();                             \
        }                                                                                                              \
    } while (0)

// The summary goes into the XML attribute unescaped, so it must not contain quotes, ampersands or
// angle brackets. Everything else is the same for each rule, which leaves vc_zy as the one field
// that tells two writes apart.
QString addDoc(const QString& summary)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" "
                          "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                          "vc_dfkm=\"300301\" vc_zy=\"%1\" l_yezfbz=\"7\"/>")
        .arg(summary);
}

// A check that fails as a call comes back as UNKNOWN, so a server that cannot be reached does not
// pass for one that answered NOT_SERVING.
grpc::health::v1::HealthCheckResponse::ServingStatus health(const QString& address)
{
    auto checker = grpc::health::v1::Health::NewStub(
        grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    // Without a deadline, a server that accepts the connection and then stays silent would hold up
    // the polling loop of waitForHealth.
    context.set_deadline(deadline(5));
    grpc::health::v1::HealthCheckRequest ask;
    ask.set_service("cfbiz.BusinessService");
    grpc::health::v1::HealthCheckResponse answer;
    return checker->Check(&context, ask, &answer).ok() ? answer.status()
                                                       : grpc::health::v1::HealthCheckResponse::UNKNOWN;
}

// The time limit is looked at only between checks, so the wait can outlast ms by one health call
// and one pause. With ms at 0 it returns false without asking.
bool waitForHealth(const QString& address, grpc::health::v1::HealthCheckResponse::ServingStatus want, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (health(address) == want)
            return true;
        QThread::msleep(100);
    }
    return false;
}

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Desktops adding rules and reading lists through the client, each write under a summary of its own. Bounded:
// every thread stops at stop() or after its call budget.
class Load {
public:
    // caFile: TLS checked against it; empty: plaintext to loopback.
    Load(const QString& address, int writers, int readers, const QString& caFile = {})
        : m_address(address), m_caFile(caFile)
    {
        // The threads start in the constructor's body, when the members declared after m_threads,
        // such as m_stop and m_mutex, are already built. Writers take the low indexes: with 2
        // writers and 2 readers, workers 0 and 1 write, 2 and 3 read.
        for (int w = 0; w < writers + readers; ++w)
            m_threads.emplace_back([this, w, write = w < writers] { run(w, write); });
    }
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // ends the whole process, so the join has to happen here too.
    ~Load() { stop(); }
    // Can be called again, as the destructor does after an explicit stop: joined threads are no
    // longer joinable. Calls in flight are waited for, so afterwards the counters and the set of
    // acknowledged writes no longer change.
    void stop()
    {
        m_stop = true;
        for (std::thread& t : m_threads) {
            if (t.joinable())
                t.join();
        }
    }
    // Summaries whose add was answered with a rule id.
    QSet<QString> acknowledged() const
    {
        std::lock_guard lock(m_mutex);
        return m_acked;
    }
    // Counts reads and writes together; acknowledged() holds the writes alone.
    int ok() const { return m_ok; }
    int failed() const { return m_failed; }
    // A subset of failed(): the failures whose message showed the database driver's own text.
    int unclean() const { return m_unclean; }
    // When the first write answered after since.
    std::optional<Clock::time_point> firstWriteAfter(Clock::time_point since) const
    {
        // Times are taken and appended under this same mutex, so the list is in ascending order
        // and the first match is the earliest. A time marks the answer, not the sending: a write
        // sent before since still counts if it was answered later.
        std::lock_guard lock(m_mutex);
        for (const Clock::time_point t : m_writeTimes) {
            if (t > since)
                return t;
        }
        return std::nullopt;
    }
    QString lastFailure() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastFailure;
    }

private:
    // Each worker has a client and a sign-in of its own and makes one call at a time, so at any
    // moment the load has at most one call in flight per thread.
    void run(int index, bool write)
    {
        cfnet::ClientSettings settings;
        settings.server = m_address;
        settings.insecure = m_caFile.isEmpty();
        settings.caFile = m_caFile;
        settings.callTimeoutMs = 20000;
        QString error;
        std::unique_ptr<cfnet::BizClient> client = cfnet::BizClient::create(settings, &error);
        if (!client || !client->signIn(QStringLiteral("clerk"), QStringLiteral("clerk-demo"), &error)) {
            // A worker that cannot sign in adds one failure and ends. Its error text is not put
            // into m_lastFailure.
            ++m_failed;
            return;
        }
        // The 10 ms pause in each round alone makes the budget of 5000 calls last at least 50 s.
        for (int i = 0; i < 5000 && !m_stop; ++i) {
            // Unique per worker and round: worker 1 in its third round writes 负载1-2. The client's
            // repeat sends the same document again, so a write carried out twice shows as two rows
            // with one summary. expectEachWriteOnce finds the rows by the 负载 prefix.
            const QString summary = QStringLiteral("负载%1-%2").arg(index).arg(i);
            QString data, message;
            cfnet::Failure failure = cfnet::Failure::None;
            const int result =
                write ? client->call(QStringLiteral("QSKJZ_Item_Add"), addDoc(summary), data, message, &failure)
                      : client->call(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"1\"/>"), data,
                                     message, &failure);
            std::lock_guard lock(m_mutex);
            // Both conditions are needed: the call got through, and the server answered with a
            // positive result. A result of 0 or below counts as a failure, for the list as well.
            if (failure == cfnet::Failure::None && result > 0) {
                ++m_ok;
                if (write) {
                    // Recorded only once the answer is here. A write that was committed but whose
                    // answer got lost is in the table and not in this set.
                    m_acked.insert(summary);
                    m_writeTimes.append(Clock::now());
                }
            } else {
                ++m_failed;
                m_lastFailure = message;
                // The user reads the clean sentence, never the driver's text.
                if (message.contains(QLatin1String("QPSQL")) || message.contains(QLatin1String("FATAL")))
                    ++m_unclean;
                QThread::msleep(100);
            }
            QThread::msleep(10);
        }
    }

    // Set before the threads start and constant from then on, so the workers read them without the
    // lock.
    const QString m_address, m_caFile;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop = false;
    // Atomic, so that ok(), failed() and unclean() can be read without the mutex while the load
    // runs.
    std::atomic<int> m_ok = 0, m_failed = 0, m_unclean = 0;
    // Guards the three members below it; mutable because the const getters lock it.
    mutable std::mutex m_mutex;
    QSet<QString> m_acked;
    QList<Clock::time_point> m_writeTimes;
    QString m_lastFailure;
};

// Every acknowledged write is there once, and no write is there twice.
void expectEachWriteOnce(const PgCluster& pg, const QSet<QString>& acked)
{
    QString out, why;
    // One line per summary with its row count, such as 负载0-7|1. A failed ASSERT leaves only this
    // function, not the test that called it.
    ASSERT_TRUE(pg.psql("cf",
                        QStringLiteral("SELECT vc_zy || '|' || COUNT(*) FROM cf_rule WHERE vc_zy LIKE '负载%' "
                                       "GROUP BY vc_zy"),
                        &why, &out))
        << why.toStdString();
    QHash<QString, int> stored;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        stored.insert(line.section('|', 0, 0), line.section('|', 1).toInt());
    // Lost is checked from the acknowledged side only: a stored summary that nobody saw
    // acknowledged is allowed, since the connection can break between commit and answer.
    int lost = 0, doubled = 0;
    for (const QString& s : acked)
        lost += stored.contains(s) ? 0 : 1;
    // Doubles are looked for in all stored summaries, acknowledged or not, because a repeat after
    // a lost answer is just where a second row could come from.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        doubled += it.value() > 1 ? 1 : 0;
    EXPECT_EQ(lost, 0) << "acknowledged writes lost";
    EXPECT_EQ(doubled, 0) << "writes made twice";
    std::printf("[ figures  ] acknowledged %lld, stored %lld, lost %d, doubled %d\n", qint64(acked.size()),
                qint64(stored.size()), lost, doubled);
}

// A business call made directly, without the client's repeat: what a caller sees during the outage.
Reply probeCall(const QString& address, const QString& token)
{
    auto stub =
        cfbiz::BusinessService::NewStub(grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials()));
    return call(*stub, token, QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"1\"/>"));
}

} // namespace

// Load runs through two restarts of the same cluster while separate probes, without the client's
// repeat, watch how the server answers during and after each one. The counters and the table are
// judged at the end, over both restarts together.
TEST(Faults, PostgresRestartedFastAndImmediateUnderReadsAndWrites)
{
    PgSite site;
    REQUIRE_PG(site);
    PgCluster pg(site, QStringLiteral("main"));
    QString why;
    ASSERT_TRUE(pg.initPrimary(&why)) << why.toStdString();
    ASSERT_TRUE(cfserver::InitDatabase(pg.url(), true, 0, &why)) << why.toStdString();
    Daemon daemon;
    ASSERT_TRUE(daemon.start(pg.url(), {"--workers", "4"}, &why)) << why.toStdString();
    ASSERT_TRUE(waitForHealth(daemon.address(), grpc::health::v1::HealthCheckResponse::SERVING, 5000));
    auto stub = daemon.stub();
    // This one token serves the probes through both restarts, so a session opened before an outage
    // has to hold after it.
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0);

    Load load(daemon.address(), 2, 2);
    // A fast stop disconnects the clients and shuts down in order; an immediate one quits without
    // a checkpoint, and the next start has to recover from the write-ahead log.
    for (const QString& mode : {QStringLiteral("fast"), QStringLiteral("immediate")}) {
        QThread::msleep(700);
        ASSERT_TRUE(pg.stop(mode, &why)) << why.toStdString();
        // While it is away: the clean answer, and a balancer is told not to send anyone here.
        Reply during;
        // Other answers do not end the search, up to 50 probes. If UNAVAILABLE does not come, the
        // last reply is what the message below prints.
        for (int i = 0; i < 50 && during.code != grpc::StatusCode::UNAVAILABLE; ++i)
            during = probeCall(daemon.address(), in.token);
        EXPECT_EQ(during.code, grpc::StatusCode::UNAVAILABLE)
            << mode.toStdString() << ": result " << during.result << " " << during.message.toStdString();
        EXPECT_EQ(during.status, kUnavailable) << mode.toStdString();
        EXPECT_TRUE(waitForHealth(daemon.address(), grpc::health::v1::HealthCheckResponse::NOT_SERVING, 5000))
            << mode.toStdString();
        QThread::msleep(500);
        ASSERT_TRUE(pg.start(&why)) << why.toStdString();
        // Taken after start() has returned, so the printed figure is the server's time to recover,
        // without the time the database needed to start.
        const auto back = Clock::now();
        Reply after;
        while (secondsSince(back) < 20) {
            after = probeCall(daemon.address(), in.token);
            if (after.code == grpc::StatusCode::OK && after.result > 0)
                break;
            QThread::msleep(20);
        }
        ASSERT_EQ(after.code, grpc::StatusCode::OK) << mode.toStdString() << ": " << after.status.toStdString();
        std::printf("[ figures  ] restart -m %s: first good call %.2f s after the database was back\n",
                    qPrintable(mode), secondsSince(back));
        // Waited for inside the loop: otherwise the NOT_SERVING expected in the second round could
        // be left over from the first.
        EXPECT_TRUE(waitForHealth(daemon.address(), grpc::health::v1::HealthCheckResponse::SERVING, 5000));
    }
    QThread::msleep(700);
    // The load has to end before the figures and the table are read; a write still under way could
    // otherwise be acknowledged after one and before the other.
    load.stop();
    // Taken from the server's log because the client hides a call that its repeat saved;
    // load.failed() sees only what still failed after it.
    const int retried = int(daemon.log().count(QStringLiteral("result=UNAVAILABLE")));
    std::printf("[ figures  ] calls ok %d, failed after the repeat %d, answered UNAVAILABLE (repeated) %d\n", load.ok(),
                load.failed(), retried);
    EXPECT_GT(load.ok(), 0);
    EXPECT_EQ(load.unclean(), 0) << load.lastFailure().toStdString();
    // A database outage must not look like a lost session, which would send users back to the
    // sign-in.
    EXPECT_FALSE(daemon.log().contains(QStringLiteral("UNAUTHENTICATED")));
    expectEachWriteOnce(pg, load.acknowledged());
}

// The standby is promoted under load, then the old primary is stopped, and the acknowledged writes
// are looked up on the promoted cluster. The server keeps one connection string throughout and has
// to find the new primary by itself.
TEST(Faults, FailoverToASynchronousStandbyLosesNoAcknowledgedWrite)
{
    PgSite site;
    REQUIRE_PG(site);
    PgCluster primary(site, QStringLiteral("a"));
    PgCluster standby(site, QStringLiteral("b"));
    QString why;
    ASSERT_TRUE(primary.initPrimary(&why)) << why.toStdString();
    ASSERT_TRUE(cfserver::InitDatabase(primary.url(), true, 0, &why)) << why.toStdString();
    ASSERT_TRUE(standby.initStandby(primary, &why)) << why.toStdString();
    // Every commit waits until the standby has it. Set after the copy: the promoted standby must not wait for a
    // standby of its own.
    ASSERT_TRUE(primary.psql("postgres", QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'b'"), &why) &&
                primary.psql("postgres", QStringLiteral("SELECT pg_reload_conf()"), &why))
        << why.toStdString();
    // The reload takes effect with a delay. Load started before the state is sync could get writes
    // acknowledged that the standby does not have, and the test would then count them as lost.
    ASSERT_TRUE(primary.waitFor(QStringLiteral("SELECT sync_state FROM pg_stat_replication"), QStringLiteral("sync")))
        << "the standby did not become synchronous";

    // libpq tries the hosts in this order and keeps only a session that accepts writes: the first
    // host before the failover, and the second once it is promoted and the first is gone.
    const QString both = QStringLiteral("postgresql://cf@127.0.0.1:%1,127.0.0.1:%2/cf?target_session_attrs=read-write")
                             .arg(primary.port())
                             .arg(standby.port());
    Daemon daemon;
    ASSERT_TRUE(daemon.start(both, {"--workers", "4"}, &why)) << why.toStdString();
    Load load(daemon.address(), 3, 1);
    QThread::msleep(1500);
    ASSERT_TRUE(standby.promote(&why)) << why.toStdString();
    const auto promoted = Clock::now();
    // After the promotion, a commit on the old primary waits for a standby that no longer follows
    // it, so it is not acknowledged. Stopping the old primary breaks those connections, and new
    // ones go to the second host.
    ASSERT_TRUE(primary.stop(QStringLiteral("fast"), &why)) << why.toStdString();
    std::optional<Clock::time_point> first;
    while (!first && secondsSince(promoted) < 30) {
        QThread::msleep(50);
        first = load.firstWriteAfter(promoted);
    }
    ASSERT_TRUE(first.has_value()) << "no write after the promotion: " << load.lastFailure().toStdString() << "\n"
                                   << daemon.log().right(4000).toStdString();
    std::printf("[ figures  ] failover: first good write %.2f s after the promotion\n",
                std::chrono::duration<double>(*first - promoted).count());
    // Lets more writes reach the new primary, so the final comparison covers more than the first
    // one after the failover.
    QThread::msleep(1000);
    load.stop();
    const int retried = int(daemon.log().count(QStringLiteral("result=UNAVAILABLE")));
    std::printf("[ figures  ] calls ok %d, failed after the repeat %d, answered UNAVAILABLE (repeated) %d\n", load.ok(),
                load.failed(), retried);
    EXPECT_EQ(load.unclean(), 0) << load.lastFailure().toStdString();
    // Every acknowledged write is on the new primary, none twice.
    expectEachWriteOnce(standby, load.acknowledged());
}

namespace {

// HAProxy in front of two cfbizd: TLS from the desktops to it and from it to the servers, HTTP/2 both ways, each
// server checked every half second (a gRPC answer over TLS; HAProxy cannot send the check's binary request, so a
// server without its database answers UNAVAILABLE and the client's repeat goes to the other), the client's
// address forwarded.
const char* kHaproxyConfig = R"(global
    maxconn 256

defaults
    mode http
    timeout connect 2s
    timeout client 60s
    timeout server 60s

frontend cf
    bind 127.0.0.1:%1 ssl crt %2 alpn h2
    option forwardfor
    default_backend cfbizd

backend cfbizd
    balance roundrobin
    # A connection the dead server refuses goes to the other one before the check has noticed.
    retries 2
    option redispatch 1
    retry-on conn-failure empty-response
    option httpchk
    http-check send meth POST uri /grpc.health.v1.Health/Check ver HTTP/2 hdr content-type application/grpc hdr te trailers
    http-check expect hdr name grpc-status value -m reg ^[0-9]+$
    server a 127.0.0.1:%3 ssl verify required ca-file %4 alpn h2 check check-alpn h2 inter 500 fall 1 rise 2
    server b 127.0.0.1:%5 ssl verify required ca-file %4 alpn h2 check check-alpn h2 inter 500 fall 1 rise 2
)";

// True once something accepts connections on the loopback port. If the socket cannot be made, the
// connect on it fails too and the answer is false.
bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Two servers share one database behind the balancer. First come sign-ins that show whose address
// the servers count failures against, then a load during which one server is killed. The load's
// tokens and writes have to carry on at the other.
TEST(Faults, TwoServersBehindHaproxyOneKilledUnderAStream)
{
    if (QStandardPaths::findExecutable(QStringLiteral("haproxy")).isEmpty()) {
        if (cftest::inCi())
            FAIL() << "haproxy is required in CI (scripts/install-deps.sh)";
        GTEST_SKIP() << "NOTICE: haproxy not installed";
    }
    PgSite site;
    REQUIRE_PG(site);
    PgCluster pg(site, QStringLiteral("lb"));
    QString why;
    ASSERT_TRUE(pg.initPrimary(&why)) << why.toStdString();
    ASSERT_TRUE(cfserver::InitDatabase(pg.url(), true, 0, &why)) << why.toStdString();
    TestCerts certs;
    ASSERT_TRUE(certs.make()) << certs.error.toStdString();
    const QStringList tls{"--tls-cert", certs.certFile,    "--tls-key",    certs.keyFile,     "--workers",
                          "4",          "--trusted-proxy", "127.0.0.1/32", "--peer-failures", "3"};
    Daemon a, b;
    ASSERT_TRUE(a.start(pg.url(), tls, &why)) << why.toStdString();
    ASSERT_TRUE(b.start(pg.url(), tls, &why)) << why.toStdString();

    // HAProxy's crt option reads certificate and key from one PEM file. The inner block closes the
    // file, and so flushes it, before HAProxy opens it.
    const QString front = site.path(QStringLiteral("front.pem"));
    {
        QFile f(front);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(certs.certPem + certs.keyPem);
    }
    const int kPort = freeLoopbackPort();
    const QString config = site.path(QStringLiteral("haproxy.cfg"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each arg() replaces the lowest marker left, wherever it occurs: the fourth call fills in
        // the CA file for both server lines, and the fifth sets the port of server b. The calls
        // must stay in the order of the numbers.
        f.write(QString::fromLatin1(kHaproxyConfig)
                    .arg(kPort)
                    .arg(front)
                    .arg(a.port())
                    .arg(certs.caFile)
                    .arg(b.port())
                    .toUtf8());
    }
    QProcess haproxy;
    // HAProxy's complaints go to stderr; merged, they are in the readAll() that the listening
    // check prints.
    haproxy.setProcessChannelMode(QProcess::MergedChannels);
    // With -db HAProxy stays in the foreground, so the process held here is the one to be stopped.
    haproxy.start(QStringLiteral("haproxy"), {"-db", "-f", config});
    ASSERT_TRUE(haproxy.waitForStarted(10000));
    // Runs on an early return from a failed ASSERT too. The load is declared later and therefore
    // destroyed first, so its workers end while the balancer is still up.
    const auto stopHaproxy = qScopeGuard([&] {
        haproxy.terminate();
        if (!haproxy.waitForFinished(5000))
            haproxy.kill();
        haproxy.waitForFinished(5000);
    });
    QElapsedTimer t;
    t.start();
    // Also ends when HAProxy exits, so a rejected configuration fails at once and not after 10 s.
    while (!listening(kPort) && t.elapsed() < 10000 && haproxy.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(listening(kPort)) << haproxy.readAll().toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(kPort);
    QThread::msleep(1500); // both servers seen healthy

    // The office is one address to the servers; the balancer names each desktop.
    {
        auto stub = cfbiz::BusinessService::NewStub(grpc::CreateChannel(address.toStdString(), [&] {
            grpc::SslCredentialsOptions o;
            QFile ca(certs.caFile);
            ca.open(QIODevice::ReadOnly);
            o.pem_root_certs = ca.readAll().toStdString();
            return grpc::SslCredentials(o);
        }()));
        // A null client sends no header, which leaves only the address HAProxy adds. The value
        // -100 marks a failed call and differs from the results expected below.
        const auto from = [&](const char* client, const QString& user, const char* password) {
            grpc::ClientContext context;
            context.set_deadline(deadline());
            if (client)
                context.AddMetadata("x-forwarded-for", client);
            cfbiz::SignInRequest request;
            request.set_user(user.toStdString());
            request.set_password(password);
            cfbiz::SignInReply reply;
            const grpc::Status s = stub->SignIn(&context, request, &reply);
            return s.ok() ? reply.result() : -100;
        };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(from("203.0.113.9", QStringLiteral("nobody%1").arg(i), "x"), -1);
        EXPECT_EQ(from("203.0.113.9", QStringLiteral("clerk"), "clerk-demo"), -2);
        EXPECT_EQ(from("203.0.113.10", QStringLiteral("clerk"), "clerk-demo"), 0);
        EXPECT_EQ(from(nullptr, QStringLiteral("clerk"), "clerk-demo"), 0);
    }
    // Either server may have handled the sign-in, hence both logs. The line must name the desktop
    // as peer and the balancer as via.
    EXPECT_TRUE((a.log() + b.log()).contains(QStringLiteral("peer=ipv4:203.0.113.9 via=ipv4:127.0.0.1:")));

    Load load(address, 3, 1, certs.caFile);
    QThread::msleep(1500);
    // Calls answered before the kill, so that the check after it cannot pass on them alone.
    const int before = load.ok();
    ::kill(pid_t(a.pid()), SIGKILL);
    const auto killed = Clock::now();
    std::optional<Clock::time_point> afterKill;
    // If no write is answered within 10 s, afterKill stays empty and the figure is printed as -1.
    while (!afterKill && secondsSince(killed) < 10) {
        QThread::msleep(20);
        afterKill = load.firstWriteAfter(killed);
    }
    QThread::msleep(2000);
    load.stop();
    const int retried = int(b.log().count(QStringLiteral("result=UNAVAILABLE")));
    std::printf("[ figures  ] balancer: calls ok %d (%d before the kill), failed %d, answered UNAVAILABLE %d, "
                "first write %.2f s after the kill\n",
                load.ok(), before, load.failed(), retried,
                afterKill ? std::chrono::duration<double>(*afterKill - killed).count() : -1.0);
    EXPECT_GT(load.ok(), before) << "the other server carried on";
    // Three writers and one reader with one call each in flight give at most 4 calls that the kill
    // can break.
    EXPECT_LE(load.failed(), 4) << "at most the calls in flight: " << load.lastFailure().toStdString();
    // A write that the killed server committed without answering may be repeated at the other one,
    // and must still be there only once.
    expectEachWriteOnce(pg, load.acknowledged());
}
