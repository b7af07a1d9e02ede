// cfbizd under hostile and careless clients, bounded in count and time, all on loopback: a gzip bomb, 64 clients
// that never read their answers, 64 parallel sign-ins with unknown names and 48 parallel wrong passwords. The
// server's memory stays within its caps plus a margin, and other users' calls still succeed meanwhile.
#include "net_fixture.h"

#include <QFile>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace cftest;

namespace {

// Caps the server is started with.
constexpr int kAnswerMb = 32;
constexpr int kHashes = 2;
constexpr qint64 kHashMb = 64; // one argon2id computation of a real password
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kMarginMb = 128; // the sanitizer's redzones and shadow on top
#else
constexpr qint64 kMarginMb = 64;
#endif

qint64 statusKb(qint64 pid, const char* field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith(field))
            return l.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The peak resident memory from now on: the kernel forgets the old peak.
void resetPeak(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Other users' calls while an attack runs: each must succeed, none may take long.
class Bystander {
public:
    Bystander(const Daemon& daemon, const QString& token) : m_stub(daemon.stub()), m_token(token)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                for (const auto& [method, doc] :
                     {std::pair{"SYS_ServerDate", "<param/>"}, std::pair{"QSKZDJZ_List", "<param FundID=\"1\"/>"}}) {
                    QElapsedTimer t;
                    t.start();
                    const Reply r = call(*m_stub, m_token, QString::fromLatin1(method), QString::fromLatin1(doc));
                    ++m_calls;
                    if (r.code != grpc::StatusCode::OK || r.result < 0 || t.elapsed() > 10000) {
                        ++m_failed;
                        m_why = r.status + r.message;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Bystander() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int calls() const { return m_calls; }
    int failed() const { return m_failed; }
    QString why() const { return m_why; }

private:
    std::unique_ptr<cfbiz::BusinessService::Stub> m_stub;
    QString m_token, m_why;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_calls{0}, m_failed{0};
    std::thread m_thread;
};

// Connected before it is used: what is counted is the server's answer to the call, not a connection attempt that
// failed on a loaded machine (the channel tries again until it is up, as a desktop's does).
std::unique_ptr<cfbiz::BusinessService::Stub> ownConnection(const Daemon& d, int n)
{
    grpc::ChannelArguments args;
    args.SetInt("cftest.connection", n); // a connection of its own, not shared with the other stubs
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    const auto channel = grpc::CreateCustomChannel(d.address().toStdString(), grpc::InsecureChannelCredentials(), args);
    EXPECT_TRUE(channel->WaitForConnected(deadline(20))) << "connection " << n;
    return cfbiz::BusinessService::NewStub(channel);
}

} // namespace

TEST(Hostile, AttacksCostLittleAndOthersStillGetAnswers)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory back for a while (256 MB by default): the server's own use is measured.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64");
#endif
    Served s(QStringLiteral("sqlite"));
    CF_REQUIRE_DB(s.db);
    ASSERT_TRUE(s.start({"--workers", "8", "--signin-parallel", QString::number(kHashes), "--answer-memory",
                         QString::number(kAnswerMb), "--write-timeout", "3", "--peer-failures", "1000"},
                        20000))
        << s.why.toStdString();
    const qint64 pid = s.daemon.pid();
    auto stub = s.daemon.stub();
    const SignedIn admin = signIn(*stub, "admin", "admin-demo");
    const SignedIn viewer = signIn(*stub, "viewer", "viewer-demo");
    ASSERT_EQ(admin.result, 0);
    ASSERT_EQ(viewer.result, 0);
    // Warmed: the first big list and the first real hash have run.
    ASSERT_GT(call(*stub, admin.token, "QSKZDJZ_List", QStringLiteral("<param FundID=\"<全部>\"/>")).result, 20000);
    signIn(*stub, "nobody", "warm-up-password");
    ASSERT_GT(statusKb(pid, "VmRSS:"), 0);
    qint64 base = 0; // resident memory as each attack starts

    {
        SCOPED_TRACE("gzip bomb: 4 requests of 64 MB that compress to about 64 kB each");
        resetPeak(pid);
        base = statusKb(pid, "VmRSS:");
        Bystander others(s.daemon, viewer.token);
        const std::string bomb = "<param FundID=\"1\" vc_zy=\"" + std::string(size_t(64) << 20, 'a') + "\"/>";
        for (int i = 0; i < 4; ++i) {
            grpc::ClientContext context;
            context.set_deadline(deadline(30));
            context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
            cfbiz::CallRequest request;
            request.set_token(admin.token.toStdString());
            request.set_method("QSKZDJZ_List");
            request.set_document(bomb);
            auto reader = stub->Call(&context, request);
            cfbiz::CallReply part;
            while (reader->Read(&part)) {
            }
            EXPECT_NE(reader->Finish().error_code(), grpc::StatusCode::OK);
        }
        others.stop();
        EXPECT_EQ(others.failed(), 0) << others.why().toStdString();
        EXPECT_LT(statusKb(pid, "VmHWM:") - base, kMarginMb << 10);
        std::fprintf(stderr, "gzip bomb: peak %lld MB above its start\n", (statusKb(pid, "VmHWM:") - base) >> 10);
    }

    {
        SCOPED_TRACE("64 clients that never read a list of 20,000 rules");
        resetPeak(pid);
        base = statusKb(pid, "VmRSS:");
        Bystander others(s.daemon, viewer.token);
        struct Stuck {
            std::unique_ptr<cfbiz::BusinessService::Stub> stub;
            grpc::ClientContext context;
            std::unique_ptr<grpc::ClientReader<cfbiz::CallReply>> reader;
        };
        std::vector<std::unique_ptr<Stuck>> stuck;
        for (int i = 0; i < 64; ++i) {
            auto c = std::make_unique<Stuck>();
            c->stub = ownConnection(s.daemon, i);
            c->context.set_deadline(deadline(20));
            cfbiz::CallRequest request;
            request.set_token(admin.token.toStdString());
            request.set_method("QSKZDJZ_List");
            request.set_document("<param FundID=\"<全部>\"/>");
            request.set_result_last(i % 2 == 0);
            c->reader = c->stub->Call(&c->context, request);
            stuck.push_back(std::move(c));
        }
        // Writes that make no progress are cancelled after the write timeout (3 s), long before the clients' deadline.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        QElapsedTimer waited;
        waited.start();
        while (!s.daemon.log().contains(QStringLiteral("method=QSKZDJZ_List result=CANCELLED")) &&
               waited.elapsed() < 15000)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(waited.elapsed(), 15000);
        const qint64 held = statusKb(pid, "VmHWM:") - base;
        others.stop();
        EXPECT_GT(others.calls(), 5);
        EXPECT_EQ(others.failed(), 0) << others.why().toStdString();
        EXPECT_LT(held, (kAnswerMb + kMarginMb) << 10);
        for (auto& c : stuck)
            c->context.TryCancel();
        stuck.clear();
        // Past the cap the server said it was busy; the writes that made no progress were cancelled.
        const QString log = s.daemon.log();
        EXPECT_GT(log.count(QStringLiteral("method=QSKZDJZ_List result=RESOURCE_EXHAUSTED")), 0)
            << log.right(2000).toStdString();
        EXPECT_GT(log.count(QStringLiteral("method=QSKZDJZ_List result=CANCELLED")), 0)
            << log.right(2000).toStdString();
        std::fprintf(stderr, "never-read clients: peak %lld MB above its start\n", held >> 10);
    }

    {
        SCOPED_TRACE("64 parallel sign-ins with unknown names");
        resetPeak(pid);
        base = statusKb(pid, "VmRSS:");
        Bystander others(s.daemon, viewer.token);
        std::atomic<int> wrong{0}, busy{0};
        std::mutex oddMutex;
        QStringList odd; // any other answer, as the caller saw it
        std::vector<std::thread> threads;
        threads.reserve(64);
        std::latch connected(64); // then all at once
        for (int i = 0; i < 64; ++i) {
            threads.emplace_back([&, i] {
                auto own = ownConnection(s.daemon, 100 + i);
                connected.arrive_and_wait();
                const SignedIn r = signIn(*own, QStringLiteral("guess%1").arg(i), "some-password");
                if (r.code == grpc::StatusCode::OK && r.message == QStringLiteral("用户名或密码不正确")) {
                    ++wrong;
                } else if (r.code == grpc::StatusCode::RESOURCE_EXHAUSTED ||
                           r.message.contains(QStringLiteral("繁忙"))) {
                    ++busy;
                } else {
                    const std::lock_guard lock(oddMutex);
                    odd.append(QStringLiteral("code %1: %2%3").arg(int(r.code)).arg(r.status, r.message));
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        others.stop();
        EXPECT_EQ(wrong + busy, 64) << odd.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(wrong, 0);
        EXPECT_EQ(others.failed(), 0) << others.why().toStdString();
        EXPECT_LT(statusKb(pid, "VmHWM:") - base, (kHashes * kHashMb + kMarginMb) << 10);
        std::fprintf(stderr, "unknown names: %d evaluated, %d busy, peak %lld MB above its start\n", int(wrong),
                     int(busy), (statusKb(pid, "VmHWM:") - base) >> 10);
    }

    {
        SCOPED_TRACE("48 parallel wrong passwords for one user: exactly the limit is evaluated");
        Bystander others(s.daemon, viewer.token);
        std::atomic<int> evaluated{0}, throttled{0};
        std::vector<std::thread> threads;
        threads.reserve(48);
        std::latch connected(48);
        for (int i = 0; i < 48; ++i) {
            threads.emplace_back([&, i] {
                auto own = ownConnection(s.daemon, 200 + i);
                connected.arrive_and_wait();
                const SignedIn r = signIn(*own, "clerk", "not-the-password");
                if (r.message == QStringLiteral("用户名或密码不正确"))
                    ++evaluated;
                else if (r.message.contains(QStringLiteral("次数过多")))
                    ++throttled;
            });
        }
        for (std::thread& t : threads)
            t.join();
        others.stop();
        EXPECT_EQ(evaluated, 5);
        EXPECT_EQ(throttled, 43);
        EXPECT_EQ(others.failed(), 0) << others.why().toStdString();
    }
    EXPECT_TRUE(s.daemon.running());
}
