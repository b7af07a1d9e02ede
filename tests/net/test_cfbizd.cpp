// cfbizd as its clients see it: sign-in, sessions, rights, limits, TLS, the log, and stopping.
#include "net_fixture.h"
#include "test_certs.h"

#include <health.grpc.pb.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>

using namespace cftest;

namespace {

// The rules of account set 1, which clerk may see: the usual call where a test only asks whether a
// token is accepted.
const QString kRuleList = QStringLiteral(R"(<param FundID="1"/>)");

// True as soon as one character lies in the CJK block 4E00 to 9FFF. That is enough to tell a
// message written by the server from an English one made by gRPC.
bool isChinese(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

// A macro because ASSERT_TRUE returns from the function it stands in, which must be the test
// itself. The further arguments go to Served::start(): first the options of the daemon, then how
// many rules to add to the database.
#define START_SERVED(served, ...)                                                                                      \
    CF_REQUIRE_DB((served).db);                                                                                        \
    do {                                                                                                               \
        ASSERT_TRUE((served).start(__VA_ARGS__)) << (served).why.toStdString();                                        \
    } while (0)

// An unreadable file leaves the roots empty, and gRPC then falls back on its default ones.
std::shared_ptr<grpc::ChannelCredentials> trusting(const QString& caFile)
{
    QFile f(caFile);
    grpc::SslCredentialsOptions options;
    if (f.open(QIODevice::ReadOnly))
        options.pem_root_certs = f.readAll().toStdString();
    return grpc::SslCredentials(options);
}

// A complete rule document for adding (id 0) or updating (an existing id). The placeholders are
// numbered id, fund, summary, unlike the parameters. One arg() call fills all three in a single
// pass, so a percent sign in the summary is not replaced again; the summary is not escaped and
// must be valid attribute text.
QString saveDoc(const QString& fund, const QString& id, const QString& summary)
{
    return QStringLiteral("<param ItemID=\"%1\" FundID=\"%2\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" "
                          "l_ts=\"5\" vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" "
                          "vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"%3\" l_yezfbz=\"7\"/>")
        .arg(id, fund, summary);
}

} // namespace

TEST(Cfbizd, SignInGivesATokenThatCallsAsThatUser)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.code, grpc::StatusCode::OK);
    ASSERT_EQ(in.result, 0) << in.message.toStdString();
    // 64 lower-case hex digits, that is 32 bytes.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(in.token).hasMatch());
    EXPECT_EQ(in.user, "clerk");
    // The idle time in seconds when --session-idle is not given: eight hours, 28800.
    EXPECT_EQ(in.idle, 8 * 3600);
    const Reply r = call(*stub, in.token, "QSKZDJZ_List", kRuleList);
    ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.status.toStdString();
    EXPECT_GT(r.result, 0) << r.message.toStdString();
    EXPECT_TRUE(parseRowset(r.data).ok);
    // The token, not anything in the document, says who calls: clerk cannot see account set 8, admin can.
    EXPECT_LT(call(*stub, in.token, "QSKZDJZ_List", QStringLiteral(R"(<param FundID="8" user="admin"/>)")).result, 0);
    // The counterpart to the refusal above: account set 8 does have rules, so clerk's negative
    // result came from missing rights and not from an empty list.
    const SignedIn admin = signIn(*stub, "admin", "admin-demo");
    ASSERT_EQ(admin.result, 0);
    EXPECT_GT(call(*stub, admin.token, "QSKZDJZ_List", QStringLiteral(R"(<param FundID="8"/>)")).result, 0);
}

TEST(Cfbizd, WrongPasswordAndUnknownUserGetTheSameAnswerAndDisabledOnlyAfterTheRightPassword)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    {
        // Stands for an administrator working on the database directly. The block closes this
        // connection before the sign-ins begin.
        cfserver::BusinessServer admin;
        ASSERT_TRUE(admin.open(s.db.url()));
        ASSERT_TRUE(admin.setUserDisabled("viewer", true));
    }
    auto stub = s.daemon.stub();
    const SignedIn wrong = signIn(*stub, "clerk", "nope");
    const SignedIn unknown = signIn(*stub, "nobody", "clerk-demo");
    const SignedIn empty = signIn(*stub, "clerk", "");
    const SignedIn disabledWrong = signIn(*stub, "viewer", "nope");
    // Each answer is compared with the one for a wrong password. The gRPC status stays OK, because
    // a refused sign-in is an answer of the service, not a failed call. The disabled account is in
    // the list with a wrong password: its state must not show before the right one is given.
    for (const SignedIn& r : {wrong, unknown, empty, disabledWrong}) {
        EXPECT_EQ(r.code, grpc::StatusCode::OK);
        EXPECT_LT(r.result, 0);
        EXPECT_TRUE(r.token.isEmpty());
        EXPECT_EQ(r.message, wrong.message);
        EXPECT_EQ(r.result, wrong.result);
    }
    EXPECT_TRUE(isChinese(wrong.message));
    const SignedIn disabled = signIn(*stub, "viewer", "viewer-demo");
    EXPECT_LT(disabled.result, 0);
    EXPECT_TRUE(disabled.token.isEmpty());
    EXPECT_TRUE(disabled.message.contains(QStringLiteral("停用"))) << disabled.message.toStdString();
}

TEST(Cfbizd, MissingForgedExpiredAndSignedOutTokensAreRefused)
{
    Served s(QStringLiteral("sqlite"));
    // One second of idle time, so that the expiry can be waited for.
    START_SERVED(s, QStringList{"--session-idle", "1"});
    auto stub = s.daemon.stub();
    const SignedIn a = signIn(*stub, "clerk", "clerk-demo");
    const SignedIn b = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    // Two sign-ins of one user are two sessions. Signing out the first must not be what ends the
    // second, which is used below for the forged and the expired token.
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(a.idle, 1);
    ASSERT_EQ(call(*stub, a.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::OK);
    EXPECT_EQ(signOut(*stub, a.token), 0);
    QString forged = b.token;
    // Changes one digit of a live token and keeps its form, so the refusal cannot come from a
    // check of length or characters alone.
    forged[0] = forged[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const QList<std::pair<const char*, QString>> tokens = {
        {"none", QString()},
        {"forged", forged},
        {"not a token", QStringLiteral("' OR 1=1 --")},
        {"signed out", a.token},
    };
    for (const auto& [what, token] : tokens) {
        SCOPED_TRACE(what);
        const Reply r = call(*stub, token, "QSKZDJZ_List", kRuleList);
        EXPECT_EQ(r.code, grpc::StatusCode::UNAUTHENTICATED);
        EXPECT_TRUE(isChinese(r.status)) << r.status.toStdString();
        EXPECT_TRUE(r.data.isEmpty());
    }
    // A session can be ended once; signing out again with its token is refused.
    EXPECT_LT(signOut(*stub, a.token), 0);
    // 300 ms more than the idle limit. Nothing has used the second token since it was issued.
    QThread::msleep(1300);
    const Reply expired = call(*stub, b.token, "QSKZDJZ_List", kRuleList);
    EXPECT_EQ(expired.code, grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_TRUE(expired.status.contains(QStringLiteral("过期"))) << expired.status.toStdString();
}

TEST(Cfbizd, WrongPasswordsAreThrottledPerUserNameAndPerPeer)
{
    // Every test call comes from one peer, as an office behind one NAT address does: five wrong passwords stop
    // that user name, not the office; the peer's own, higher limit still stops a spray over many names.
    Served s(QStringLiteral("sqlite"));
    // Five failures for clerk plus one each for guess1 and guess2 make seven, so viewer is stopped
    // by the peer limit although the password is right. The successful sign-in of admin in between
    // must leave the peer's count alone: with a reset there, the two guesses would not reach the
    // limit.
    START_SERVED(s, QStringList{"--peer-failures", "7"});
    auto stub = s.daemon.stub();
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(signIn(*stub, "clerk", "wrong").result, 0);
    const SignedIn clerk = signIn(*stub, "clerk", "clerk-demo");
    EXPECT_LT(clerk.result, 0);
    EXPECT_TRUE(clerk.token.isEmpty());
    EXPECT_TRUE(clerk.message.contains(QStringLiteral("次数过多"))) << clerk.message.toStdString();
    EXPECT_EQ(signIn(*stub, "admin", "admin-demo").result, 0);
    EXPECT_LT(signIn(*stub, "clerk", "clerk-demo").result, 0) << "admin's sign-in reset clerk's failures";
    EXPECT_LT(signIn(*stub, "guess1", "wrong").result, 0);
    EXPECT_LT(signIn(*stub, "guess2", "wrong").result, 0);
    const SignedIn sprayed = signIn(*stub, "viewer", "viewer-demo");
    EXPECT_LT(sprayed.result, 0);
    EXPECT_EQ(sprayed.message, clerk.message);

    // The same rules case by case through the server's own entry, each peer its own office.
    struct Step {
        const char* what;
        const char* peer;
        const char* user;
        const char* password;
        int times;
        int expect; // 0 signed in, -1 wrong password, -2 throttled
    };
    // The steps run in order on one server and build on each other's counts. The limit per name is
    // five: four failures, a success and four more are allowed because the success clears the
    // name. The spray uses guess0 to guess11 once each, so no name comes near five and only the
    // peer limit of twelve can act; the peer with eight failures in two rounds stays below it.
    const Step steps[] = {
        {"five wrong for one name", "10.0.0.1", "viewer", "wrong", 5, -1},
        {"that name is stopped, whatever the peer", "10.0.0.9", "viewer", "viewer-demo", 1, -2},
        {"another user of the same office signs in", "10.0.0.1", "admin", "admin-demo", 1, 0},
        {"the stopped name stays stopped after that", "10.0.0.1", "viewer", "viewer-demo", 1, -2},
        {"an unknown name is stopped alike", "10.0.0.2", "nobody", "wrong", 5, -1},
        {"with the same answer", "10.0.0.2", "nobody", "wrong", 1, -2},
        {"four wrong, then right", "10.0.0.3", "wangfang", "wrong", 4, -1},
        {"signing in forgets that name's failures", "10.0.0.3", "wangfang", "wang-pass-2026", 1, 0},
        {"so four more are allowed", "10.0.0.3", "wangfang", "wrong", 4, -1},
        {"before the right password", "10.0.0.3", "wangfang", "wang-pass-2026", 1, 0},
        {"a spray of names from one peer", "10.0.0.4", "guess%1", "wrong", 12, -1},
        {"stops that peer", "10.0.0.4", "admin", "admin-demo", 1, -2},
        {"not others", "10.0.0.5", "admin", "admin-demo", 1, 0},
    };
    cfserver::BusinessServer server;
    ASSERT_TRUE(server.open(s.db.url()));
    ASSERT_TRUE(server.addUser("wangfang", QStringLiteral("核算员王芳"), "wang-pass-2026", false));
    // Twelve is above what the other peers of the table collect, so a stop there is due to the
    // name.
    server.setMaxPeerFailures(12);
    QString throttled;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (int i = 0; i < step.times; ++i) {
            QString token, login, message;
            QString user = QString::fromUtf8(step.user);
            // Puts the number of the try into the name, so each try of the spray is a different
            // user.
            if (user.contains(QLatin1String("%1")))
                user = user.arg(i);
            const int result =
                server.signIn(user, QString::fromUtf8(step.password),
                              QStringLiteral("ipv4:%1").arg(QLatin1String(step.peer)), token, login, message);
            // Both refusals are negative, so the message decides between them: -2 if it speaks of
            // too many tries, -1 otherwise. A token must be present exactly when the sign-in
            // succeeded.
            EXPECT_EQ(result < 0 ? (message.contains(QStringLiteral("次数过多")) ? -2 : -1) : 0, step.expect)
                << message.toStdString();
            EXPECT_EQ(token.isEmpty(), step.expect != 0);
            if (step.expect == -2) {
                // The first throttling message is kept and later ones are compared with it. A
                // stopped known name, a stopped unknown name and a stopped peer must read the
                // same.
                EXPECT_TRUE(throttled.isEmpty() || message == throttled) << message.toStdString();
                throttled = message;
            }
        }
    }
}

TEST(Cfbizd, AViewerCannotChangeAndEachTokenActsAsItsOwnUserOnly)
{
    Served s(QStringLiteral("sqlite"));
    // Two workers, so that the calls of the two threads further down can overlap.
    START_SERVED(s, QStringList{"--workers", "2"});
    auto stub = s.daemon.stub();
    const SignedIn viewer = signIn(*stub, "viewer", "viewer-demo");
    ASSERT_EQ(viewer.result, 0);
    cfserver::BusinessServer direct;
    ASSERT_TRUE(direct.open(s.db.url()));
    // Taken on a connection of the test's own. Comparing it after the refused calls shows that
    // none of them left a partial change, which their negative results alone would not prove.
    const QString before = direct.checksum();
    const QList<std::pair<const char*, QString>> changes = {
        {"QSKJZ_Item_Add", saveDoc("1", "0", "查询员新增")},
        {"QSKJZ_Item_Update", saveDoc("1", "1", "查询员修改")},
        {"QSKJZ_Item_Del", R"(<Param FundID="1" ItemID="1" ztbh_ItemID="'1_1'"/>)"},
        {"QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="1" ToFundID="3" />)"},
    };
    for (const auto& [method, doc] : changes) {
        const Reply r = call(*stub, viewer.token, method, doc);
        EXPECT_EQ(r.code, grpc::StatusCode::OK);
        EXPECT_LT(r.result, 0) << method;
        // The refusal names the user, which shows that the server judged the call by the owner of
        // the token.
        EXPECT_TRUE(r.message.contains(QStringLiteral("viewer"))) << r.message.toStdString();
    }
    EXPECT_EQ(direct.checksum(), before);

    // Two users calling side by side on shared workers: every rule carries the user of the token that added it.
    const SignedIn clerk = signIn(*stub, "clerk", "clerk-demo");
    const SignedIn admin = signIn(*stub, "admin", "admin-demo");
    ASSERT_EQ(clerk.result, 0);
    ASSERT_EQ(admin.result, 0);
    // One list per thread, so the threads share no container and need no lock; the lists are read
    // only after both have been joined.
    std::vector<std::pair<QString, int>> added[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads[t] = std::thread([&, t] {
            auto own = s.daemon.stub();
            const QString token = t == 0 ? clerk.token : admin.token;
            for (int i = 0; i < 10; ++i)
                added[t].push_back({token, call(*own, token, "QSKJZ_Item_Add", saveDoc("1", "0", "并行")).result});
        });
    }
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 2; ++t) {
        for (const auto& [token, id] : added[t]) {
            ASSERT_GT(id, 0);
            const Reply r =
                call(*stub, admin.token, "QSKJZ_Item", QStringLiteral(R"(<P FundID="1" ItemID="%1"/>)").arg(id));
            // vc_llr must hold the user who added the rule: clerk for the first thread, admin for
            // the second. If a worker kept the user of its previous call, some of the twenty rules
            // would carry the wrong name. They are read back as admin so that one token serves for
            // both lists.
            EXPECT_EQ(parseRowset(r.data).at(0, "vc_llr"), t == 0 ? "clerk" : "admin");
        }
    }
}

TEST(Cfbizd, TlsServerRefusesPlaintextAndClientsRefuseAnUntrustedCertificate)
{
    TestCerts certs;
    ASSERT_TRUE(certs.make()) << certs.error.toStdString();
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s, QStringList{"--tls-cert", certs.certFile, "--tls-key", certs.keyFile});

    // The accepted connection comes first. Its token is then tried over plaintext, where even a
    // valid session must not get through.
    auto trusted = s.daemon.stub(trusting(certs.caFile));
    const SignedIn in = signIn(*trusted, "clerk", "clerk-demo");
    ASSERT_EQ(in.code, grpc::StatusCode::OK);
    ASSERT_EQ(in.result, 0) << in.message.toStdString();
    EXPECT_EQ(call(*trusted, in.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::OK);

    // A plaintext client cannot complete the TLS handshake, so it never has a usable connection
    // and gRPC reports UNAVAILABLE. The client that trusts the other CA ends the same way, by its
    // own decision.
    auto plain = s.daemon.stub();
    EXPECT_EQ(signIn(*plain, "clerk", "clerk-demo").code, grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(call(*plain, in.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::UNAVAILABLE);
    auto untrusting = s.daemon.stub(trusting(certs.otherCaFile));
    const SignedIn refused = signIn(*untrusting, "clerk", "clerk-demo");
    EXPECT_EQ(refused.code, grpc::StatusCode::UNAVAILABLE);
    EXPECT_TRUE(refused.token.isEmpty());
    // The password sent over the refused connections never reached the server.
    EXPECT_EQ(s.daemon.log().count(QStringLiteral("method=SignIn")), 1);
}

TEST(Cfbizd, WithoutACertificateOnlyLoopbackIsServed)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    // The database is in order, so the listening address is what is left to object to.
    ASSERT_TRUE(cfserver::InitDatabase(db.url(), false, 0));
    // All interfaces for IPv4 and IPv6, and one address that is not loopback. The message has to
    // mention loopback, which separates this refusal by rule from a bind() that merely failed.
    for (const char* address : {"0.0.0.0:0", "[::]:0", "192.0.2.1:0"}) {
        QProcess p;
        p.start(QStringLiteral(CF_CFBIZD_PATH), {"--db", db.url(), "--listen", address});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 2) << address;
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("回环"))) << address;
    }
}

TEST(Cfbizd, TheLogHasOneLinePerCallAndNoPasswordTokenOrDocument)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    auto stub = s.daemon.stub();
    EXPECT_LT(signIn(*stub, "clerk", "Geheim-Falsch-42").result, 0);
    EXPECT_LT(signIn(*stub, "Passwort-im-Namensfeld", "").result, 0); // a password typed as the user name
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0);
    const Reply added = call(*stub, in.token, "QSKJZ_Item_Add", saveDoc("1", "0", "机密摘要内容"));
    ASSERT_GT(added.result, 0) << added.message.toStdString();
    EXPECT_EQ(call(*stub, in.token + "x", "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(signOut(*stub, in.token), 0);
    const QString log = s.daemon.log();
    // The first 16 characters of the token are listed as well, so a shortened token in the log
    // fails too. The last two come from the saved document: its summary and an account code.
    for (const QString& secret :
         {QStringLiteral("Geheim-Falsch-42"), QStringLiteral("Passwort-im-Namensfeld"), QStringLiteral("clerk-demo"),
          in.token, in.token.left(16), QStringLiteral("机密摘要内容"), QStringLiteral("300301")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    // Keeps the lines about calls and drops others, such as those of the start. Six calls were
    // made: two failed sign-ins, a good one, the added rule, the call with a changed token and the
    // sign-out. The indexes below follow that order.
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts).filter(QStringLiteral(" method="));
    ASSERT_EQ(lines.size(), 6) << log.toStdString();
    // Anchored at both ends, so extra text in a line fails the match as well as a missing field.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z user=\\S+ method=\\S+ "
                                                         "result=\\S+ ms=[0-9.]+ peer=ipv4:127\\.0\\.0\\.1:\\d+$"));
    for (const QString& l : lines)
        EXPECT_TRUE(shape.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("user=clerk method=SignIn result=-1")));
    // A name that belongs to no user is logged as a question mark, since it may be a password
    // typed into the wrong field. The known name in the line before is written out.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("user=? method=SignIn result=-1")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("user=clerk method=QSKJZ_Item_Add result=%1").arg(added.result)));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("result=UNAUTHENTICATED")));
    EXPECT_TRUE(lines[5].contains(QStringLiteral("user=clerk method=SignOut result=0")));
}

TEST(Cfbizd, OversizedRequestsAreRefusedWithoutTheServerHoldingThem)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s, QStringList{"--buffer-memory", "16"});
    grpc::ChannelArguments args;
    // No limit on the sending side, so the large request is really sent and the refusal is the
    // server's.
    args.SetMaxSendMessageSize(-1);
    auto stub = s.daemon.stub({}, args);
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0);
    // An ordinary call before measuring, so that what the server allocates for its first call is
    // already part of the starting value.
    ASSERT_EQ(call(*stub, in.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::OK);
    // A peak never goes down, so the difference taken later shows the highest use in between, even
    // if the memory has been given back by then.
    const qint64 before = s.daemon.peakKb();
    ASSERT_GT(before, 0);
    {
        // 100 MB against an allowed growth of 40 MB: a server that took in the whole request
        // before refusing it would fail the check below. The block releases the test's own copy
        // early.
        QByteArray huge(qsizetype{100} * 1024 * 1024, 'a');
        huge.prepend("<param FundID=\"1\" vc_zy=\"");
        huge.append("\"/>");
        const Reply r = call(*stub, in.token, "QSKZDJZ_List", huge);
        EXPECT_EQ(r.code, grpc::StatusCode::RESOURCE_EXHAUSTED) << r.status.toStdString();
    }
    // The buffers are capped at 16 MB; the rest is slack for allocators (more under the address sanitizer).
    EXPECT_LT(s.daemon.peakKb() - before, 40 * 1024) << "peak resident memory grew by the request";
    // Just over the document limit: refused with the server's own message; the session still works.
    const Reply over = call(*stub, in.token, "QSKZDJZ_List",
                            QByteArray("<param FundID=\"1\" x=\"") + QByteArray(qsizetype{1024} * 1024, 'b') + "\"/>");
    // The filler alone is 1 MiB and the markup around it makes the document a little longer.
    EXPECT_EQ(over.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_TRUE(over.status.contains(QStringLiteral("上限"))) << over.status.toStdString();
    EXPECT_EQ(call(*stub, in.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::OK);
}

TEST(Cfbizd, AnAnswerManyTimesTheMemoryCapStreamsWholeToASlowReaderWithinTheCap)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory back for a while (256 MB by default): the server's own use is measured.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64");
#endif
    Served s(QStringLiteral("sqlite"));
    // An answer memory of 1 MB and 100000 added rules, so the list cannot be held whole.
    START_SERVED(s, QStringList{"--answer-memory", "1", "--workers", "2"}, 100000);
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "admin", "admin-demo");
    ASSERT_EQ(in.result, 0);
    const QString all = QStringLiteral(R"(<param FundID="<全部>"/>)");
    cfserver::BusinessServer direct;
    ASSERT_TRUE(direct.open(s.db.url()));
    QByteArray embedded;
    QString message;
    // Makes the same list inside the test as the reference. The callback collects the pieces and
    // returns true to ask for more.
    const int rows = direct.callBytes(
        "admin", "QSKZDJZ_List", all,
        [&](QByteArrayView piece) {
            embedded += piece;
            return true;
        },
        message);
    // The added rules and the 28 that the list has without them.
    ASSERT_EQ(rows, 100000 + 28);
    ASSERT_GT(embedded.size(), 24 << 20) << "the answer is many times the cap";
    // Wanted whole (the result first), it would have to be held: refused as before.
    EXPECT_EQ(call(*stub, in.token, "QSKZDJZ_List", all.toUtf8()).code, grpc::StatusCode::RESOURCE_EXHAUSTED);
    // Measured after the refused call, so that its memory counts towards the starting value and
    // not towards the streaming below.
    const qint64 before = s.daemon.peakKb();
    // Read part by part as it comes, slowly: the worker waits for the reader instead of refusing.
    grpc::ClientContext context;
    context.set_deadline(deadline(60));
    cfbiz::CallRequest request;
    request.set_token(in.token.toStdString());
    request.set_method("QSKZDJZ_List");
    request.set_document(all.toStdString());
    // Asks for the result in the last part. The number of rows is known only once the list has
    // been made, so putting it first would force the server to hold the answer.
    request.set_result_last(true);
    auto reader = stub->Call(&context, request);
    QByteArray data;
    cfbiz::CallReply part;
    int result = -1, parts = 0;
    while (reader->Read(&part)) {
        data.append(part.data().data(), qsizetype(part.data().size()));
        // The result is taken from the final part; the parts before it carry data.
        if (part.final())
            result = part.result();
        // A pause of 40 ms after every second part makes the reader slower than the server, so the
        // answer memory fills up and the worker has to wait.
        if (++parts % 2 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_EQ(reader->Finish().error_code(), grpc::StatusCode::OK);
    EXPECT_EQ(result, rows);
    // Compared as a bool, so that a failure prints the two sizes and not both answers of more than
    // 24 MB.
    EXPECT_TRUE(data == embedded) << data.size() << " bytes against " << embedded.size();
    // Held: the cap and a few parts on their way, never the answer.
    const qint64 grew = s.daemon.peakKb() - before;
    std::fprintf(stderr, "answer %lld kB, server peak grew by %lld kB\n", qint64(embedded.size() >> 10), grew);
    // Half the answer is a generous bound, at least 12 MB for a cap of 1 MB, yet a server that
    // collected the whole answer would exceed it.
    EXPECT_LT(grew, (embedded.size() >> 10) / 2);
}

TEST(Cfbizd, LargeAnswersArriveWholeInPartsAndSigtermFinishesCallsInFlight)
{
    Served s(QStringLiteral("sqlite"));
    // One worker makes the later calls queue up behind each other. Compression is switched on for
    // loopback, so the long answers are also checked in that mode.
    START_SERVED(s, QStringList{"--workers", "1", "--gzip-loopback", "on"}, 6000);
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "admin", "admin-demo");
    ASSERT_EQ(in.result, 0);
    const QString all = QStringLiteral(R"(<param FundID="<全部>"/>)");
    cfserver::BusinessServer direct;
    ASSERT_TRUE(direct.open(s.db.url()));
    QString embedded, message;
    // The same call made inside the test gives the text that every complete answer is compared
    // with.
    const int rows = direct.call("admin", "QSKZDJZ_List", all, embedded, message);
    ASSERT_EQ(rows, 6000 + 28);
    const Reply whole = call(*stub, in.token, "QSKZDJZ_List", all);
    ASSERT_EQ(whole.code, grpc::StatusCode::OK);
    EXPECT_EQ(whole.result, rows);
    EXPECT_GT(whole.chunks, 1);
    EXPECT_TRUE(whole.data == embedded);

    grpc::health::v1::HealthCheckRequest ask;
    grpc::health::v1::HealthCheckResponse health;
    {
        grpc::ClientContext context;
        auto checker = grpc::health::v1::Health::NewStub(
            grpc::CreateChannel(s.daemon.address().toStdString(), grpc::InsecureChannelCredentials()));
        // The server must report that it is serving before it is told to stop.
        ASSERT_TRUE(checker->Check(&context, ask, &health).ok());
        EXPECT_EQ(health.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    }

    // One worker, six long calls: while the first runs the others wait; SIGTERM lets every one of them finish.
    std::vector<Reply> replies(6);
    std::vector<std::thread> callers;
    // Counts the callers that are about to send, not the calls that have arrived. Hence the short
    // pause after the loop, and the allowance below for calls that came too late.
    std::atomic<int> started = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        callers.emplace_back([&, i] {
            auto own = s.daemon.stub();
            ++started;
            // Each thread writes its own element of a vector that was sized beforehand, so no lock
            // is needed.
            replies[i] = call(*own, in.token, "QSKZDJZ_List", all);
        });
    }
    while (started < int(replies.size()))
        QThread::msleep(5);
    QThread::msleep(40);
    // Kept for the failure message: it shows how far the calls had come when the signal was sent.
    const QString logBefore = s.daemon.log();
    ::kill(pid_t(s.daemon.pid()), SIGTERM);
    for (auto& t : callers)
        t.join();
    int finished = 0;
    for (const Reply& r : replies) {
        if (r.code == grpc::StatusCode::OK) {
            ++finished;
            EXPECT_EQ(r.result, rows);
            EXPECT_TRUE(r.data == embedded);
        } else {
            // A call that had not yet reached the server when it began to stop.
            EXPECT_EQ(r.code, grpc::StatusCode::UNAVAILABLE) << r.status.toStdString();
        }
    }
    // With a single worker, two finished calls mean that at least one that was not the first in
    // line was completed as well. A server that let just the running call finish would give one.
    EXPECT_GE(finished, 2) << logBefore.toStdString();
    // Stopping with calls in flight still has to be an orderly exit with code 0. After it, the old
    // token finds no server to talk to.
    EXPECT_EQ(s.daemon.terminate(), 0);
    EXPECT_EQ(call(*stub, in.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::UNAVAILABLE);
    EXPECT_TRUE(s.daemon.log().contains(QStringLiteral("cfbizd: stopped")));
}

namespace {

// Asks the standard gRPC health service about one service name. A failed request returns UNKNOWN,
// which no test takes for an answer about serving; the optional code then says why it failed.
grpc::health::v1::HealthCheckResponse::ServingStatus healthOf(const QString& address, const std::string& service,
                                                              grpc::StatusCode* code = nullptr)
{
    auto checker = grpc::health::v1::Health::NewStub(
        grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(deadline(10));
    grpc::health::v1::HealthCheckRequest ask;
    ask.set_service(service);
    grpc::health::v1::HealthCheckResponse health;
    const grpc::Status s = checker->Check(&context, ask, &health);
    if (code)
        *code = s.error_code();
    return s.ok() ? health.status() : grpc::health::v1::HealthCheckResponse::UNKNOWN;
}

// A sign-in as it reaches cfbizd from a balancer that forwarded it for client.
SignedIn signInFrom(cfbiz::BusinessService::Stub& stub, const char* client, const QString& user,
                    const QString& password)
{
    grpc::ClientContext context;
    context.set_deadline(deadline());
    // Sets the header that a balancer would add. Whether the server believes it depends on
    // --trusted-proxy and on where the connection comes from, which is loopback here.
    context.AddMetadata("x-forwarded-for", client);
    cfbiz::SignInRequest request;
    request.set_user(user.toStdString());
    request.set_password(password.toStdString());
    cfbiz::SignInReply reply;
    const grpc::Status status = stub.SignIn(&context, request, &reply);
    // Fills in the code, result, message and status text. Token, user and idle time are left
    // empty, so a sign-in made this way cannot be used for further calls.
    return {status.error_code(),
            reply.result(),
            QString::fromStdString(reply.message()),
            {},
            {},
            0,
            QString::fromStdString(status.error_message())};
}

} // namespace

TEST(Cfbizd, AskAnswersAsTheStreamAndSendsALongAnswerBackToIt)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s, QStringList{}, 6000);
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0);
    const struct {
        const char* what;
        QString token, method, document;
    } cases[] = {
        {"one rule", in.token, "QSKJZ_Item", R"(<P FundID="1" ItemID="1"/>)"},
        {"a rule that is not there", in.token, "QSKJZ_Item", R"(<P FundID="1" ItemID="99999999"/>)"},
        {"no such method", in.token, "QSKZDJZ_Nothing", "<param/>"},
        {"a document that is no XML", in.token, "QSKJZ_Item", "<P FundID="},
        {"a forged token", in.token + "x", "QSKJZ_Item", R"(<P FundID="1" ItemID="1"/>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One request object goes both ways, so a difference between the answers can come only
        // from the way it was sent. The rows cover a hit, a miss, two bad requests and a bad
        // token.
        const cfbiz::CallRequest request = callRequest(c.token, c.method, c.document.toUtf8(), {});
        const Reply asked = ask(*stub, request), streamed = callStream(*stub, request);
        EXPECT_EQ(asked.code, streamed.code);
        EXPECT_EQ(asked.status, streamed.status);
        EXPECT_EQ(asked.result, streamed.result);
        EXPECT_EQ(asked.message, streamed.message);
        EXPECT_EQ(asked.data, streamed.data);
    }

    // Longer than one part: not sent by Ask, whole by the stream.
    const QByteArray all = QByteArrayLiteral(R"(<param FundID="<全部>"/>)");
    const SignedIn admin = signIn(*stub, "admin", "admin-demo");
    // OUT_OF_RANGE is the sign to ask again by the stream. The call is not answered with a cut
    // list.
    EXPECT_EQ(ask(*stub, callRequest(admin.token, "QSKZDJZ_List", all, {})).code, grpc::StatusCode::OUT_OF_RANGE);
    const Reply whole = call(*stub, admin.token, "QSKZDJZ_List", all);
    EXPECT_EQ(whole.result, 6000 + 28);
    EXPECT_GT(whole.chunks, 1);

    // A write asked again under its request id, by Ask or by the stream, is answered as the first time, not made again.
    cfserver::BusinessServer direct;
    ASSERT_TRUE(direct.open(s.db.url()));
    // A single request with a fixed id, sent three times in all: by Ask, by Ask again and by the
    // stream.
    const cfbiz::CallRequest add =
        callRequest(in.token, "QSKJZ_Item_Add", saveDoc("1", "0", "问答新增").toUtf8(), "ask-add-0001");
    const Reply first = ask(*stub, add);
    ASSERT_EQ(first.code, grpc::StatusCode::OK);
    ASSERT_GT(first.result, 0) << first.message.toStdString();
    // Taken after the first sending, which did add a rule. If either repeat added another, the
    // comparison at the end would fail, even if the answers looked alike.
    const QString after = direct.checksum();
    for (const Reply& again : {ask(*stub, add), callStream(*stub, add)}) {
        EXPECT_EQ(again.result, first.result);
        EXPECT_EQ(again.data, first.data);
    }
    EXPECT_EQ(direct.checksum(), after);
}

TEST(Cfbizd, AnAskThatWaitedForAWorkerPastItsDeadlineIsNotMade)
{
    Served s(QStringLiteral("sqlite"));
    // With one worker, a single blocked answer holds up all other calls; the small answer memory
    // makes it block soon.
    START_SERVED(s, QStringList{"--workers", "1", "--answer-memory", "1"}, 6000);
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0);
    cfserver::BusinessServer direct;
    ASSERT_TRUE(direct.open(s.db.url()));
    const QString before = direct.checksum();
    // The only worker waits for room for a list that nobody reads: the memory cap is 1 MB.
    // On a connection of its own that takes no more than its first window.
    grpc::ChannelArguments narrow;
    // Without the bandwidth probe gRPC does not widen its receive window as data arrives. The
    // local pool gives this channel a connection of its own instead of the one the other stub
    // uses. Otherwise the transport could take in more of the list and the worker might not get
    // stuck.
    narrow.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    narrow.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    const auto holder = s.daemon.stub({}, narrow);
    grpc::ClientContext held;
    held.set_deadline(deadline(60));
    const SignedIn admin = signIn(*stub, "admin", "admin-demo");
    cfbiz::CallRequest list =
        callRequest(admin.token, "QSKZDJZ_List", QByteArrayLiteral(R"(<param FundID="<全部>"/>)"), {});
    list.set_result_last(true);
    // The call is started but Read() is never called on it. Once window and answer memory are
    // full, the worker has nowhere to put the next part.
    const auto reader = holder->Call(&held, list);
    const cfbiz::CallRequest read = callRequest(in.token, "QSKJZ_Item", R"(<P FundID="1" ItemID="1"/>)", {});
    // Makes an Ask with a deadline of 300 ms and returns just its status.
    const auto briefly = [&](const cfbiz::CallRequest& request) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
        cfbiz::CallReply reply;
        return stub->Ask(&context, request, &reply).error_code();
    };
    QElapsedTimer t;
    t.start();
    // Reads succeed until the worker is stuck with the list; the first one that runs into its
    // deadline proves that it is. Sending the write before that moment would simply have it
    // carried out. The loop gives up after 20 seconds.
    while (briefly(read) != grpc::StatusCode::DEADLINE_EXCEEDED && t.elapsed() < 20000) {
    }
    ASSERT_LT(t.elapsed(), 20000) << "the worker was never held";
    EXPECT_EQ(briefly(callRequest(in.token, "QSKJZ_Item_Add", saveDoc("1", "0", "过期新增").toUtf8(), "late-add-0001")),
              grpc::StatusCode::DEADLINE_EXCEEDED);
    // Cancelling the unread list frees the worker, which then comes to the calls that were
    // waiting.
    held.TryCancel();
    reader->Finish();
    // The worker takes the calls in the order they came: this one's answer comes after the others were dropped.
    const Reply next = ask(*stub, read);
    ASSERT_EQ(next.code, grpc::StatusCode::OK);
    EXPECT_GT(next.result, 0);
    // The same checksum as before the late write: its client had been told that the deadline
    // passed, so it must not be carried out afterwards. The log has to show it as cancelled.
    EXPECT_EQ(direct.checksum(), before);
    EXPECT_TRUE(s.daemon.log().contains(QStringLiteral("method=QSKJZ_Item_Add result=CANCELLED")))
        << s.daemon.log().right(2000).toStdString();
}

TEST(Cfbizd, HealthAnswersForTheEmptyNameAndTheServiceNameOnly)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    const QString address = s.daemon.address();
    // The first probe of the database is made as the server starts; it may take a moment.
    QElapsedTimer t;
    t.start();
    // Polls every 50 ms for up to five seconds. If the server is not ready by then, the check
    // after the loop reports it.
    while (healthOf(address, "") != grpc::health::v1::HealthCheckResponse::SERVING && t.elapsed() < 5000)
        QThread::msleep(50);
    EXPECT_EQ(healthOf(address, ""), grpc::health::v1::HealthCheckResponse::SERVING);
    EXPECT_EQ(healthOf(address, "cfbiz.BusinessService"), grpc::health::v1::HealthCheckResponse::SERVING);
    // Starts as OK, so NOT_FOUND can only come from the answer. An unknown name is an error, not a
    // service that is down.
    grpc::StatusCode code = grpc::StatusCode::OK;
    healthOf(address, "cfbiz.Other", &code);
    EXPECT_EQ(code, grpc::StatusCode::NOT_FOUND);
}

TEST(Cfbizd, ASecondServerOnATakenPortExitsNamingTheAddress)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    QProcess second;
    second.start(QStringLiteral(CF_CFBIZD_PATH), {"--db", s.db.url(), "--listen", s.daemon.address()});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_NE(second.exitCode(), 0);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(err.contains(s.daemon.address())) << err.toStdString();
    // The second process must not announce that it is listening, not even shortly before it exits.
    EXPECT_FALSE(QString::fromUtf8(second.readAllStandardOutput()).contains(QStringLiteral("listening")));
    // Every call still reaches the first server.
    auto stub = s.daemon.stub();
    // On Linux gRPC sets SO_REUSEPORT by default, and with it two servers can share a port and
    // split the connections. Ten sign-ins that all turn up in the first server's log show that
    // nothing was diverted.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(signIn(*stub, "clerk", "clerk-demo").result, 0);
    EXPECT_EQ(s.daemon.log().count(QStringLiteral("method=SignIn result=0")), 10);
}

TEST(Cfbizd, AfterSigtermNewCallsAreUnavailableAndHealthSaysNotServing)
{
    Served s(QStringLiteral("sqlite"));
    // The drain time keeps the server answering for a while after the signal. Without it the calls
    // below might meet a closed port instead of a refusal in the server's own words.
    START_SERVED(s, QStringList{"--drain", "3"});
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0);
    ASSERT_EQ(call(*stub, in.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::OK);
    // A balancer that watches is told of the change as it happens.
    auto checker = grpc::health::v1::Health::NewStub(
        grpc::CreateChannel(s.daemon.address().toStdString(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext watching;
    watching.set_deadline(deadline(20));
    grpc::health::v1::HealthCheckRequest everything;
    // The first Read() gives the present state, and a later one returns when the state changes.
    // The deadline of 20 seconds keeps the second Read() from waiting forever if no change is
    // reported.
    const auto watch = checker->Watch(&watching, everything);
    grpc::health::v1::HealthCheckResponse seen;
    ASSERT_TRUE(watch->Read(&seen));
    EXPECT_EQ(seen.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    ::kill(pid_t(s.daemon.pid()), SIGTERM);
    ASSERT_TRUE(watch->Read(&seen));
    EXPECT_EQ(seen.status(), grpc::health::v1::HealthCheckResponse::NOT_SERVING);
    // A watch has no end of its own, so it is cancelled first; Finish() would otherwise wait for
    // it until the deadline.
    watching.TryCancel();
    watch->Finish();
    QThread::msleep(200);
    const struct {
        const char* what;
        // Sends one call, returns its status and stores the text that came with it. This lets the
        // stream and the plain sign-in share the checks below.
        std::function<grpc::StatusCode(QString*)> send;
    } calls[] = {
        {"a business call",
         [&](QString* said) {
             const Reply r = call(*stub, in.token, "QSKZDJZ_List", kRuleList);
             *said = r.status;
             return r.code;
         }},
        {"a sign-in",
         [&](QString* said) {
             grpc::ClientContext context;
             context.set_deadline(deadline());
             cfbiz::SignInRequest request;
             request.set_user("clerk");
             request.set_password("clerk-demo");
             cfbiz::SignInReply reply;
             const grpc::Status st = stub->SignIn(&context, request, &reply);
             *said = QString::fromStdString(st.error_message());
             return st.error_code();
         }},
    };
    for (const auto& c : calls) {
        QString said;
        EXPECT_EQ(c.send(&said), grpc::StatusCode::UNAVAILABLE) << c.what;
        // A dead connection would give UNAVAILABLE too. The text about closing down shows that the
        // server itself answered.
        EXPECT_TRUE(said.contains(QStringLiteral("正在关闭"))) << c.what << ": " << said.toStdString();
    }
    EXPECT_EQ(healthOf(s.daemon.address(), ""), grpc::health::v1::HealthCheckResponse::NOT_SERVING);
    EXPECT_EQ(healthOf(s.daemon.address(), "cfbiz.BusinessService"),
              grpc::health::v1::HealthCheckResponse::NOT_SERVING);
    // The calls refused during the drain must not change the orderly exit, and they are logged
    // like other calls.
    EXPECT_EQ(s.daemon.terminate(), 0);
    EXPECT_TRUE(s.daemon.log().contains(QStringLiteral("result=UNAVAILABLE")));
}

TEST(Cfbizd, BehindATrustedProxyWrongPasswordsLockOutTheForwardedAddressNotTheOffice)
{
    Served s(QStringLiteral("sqlite"));
    // The test connects from loopback, so both loopback addresses are declared trusted and the
    // test can play the balancer. Three failures are enough to stop a peer.
    START_SERVED(s, QStringList{"--trusted-proxy", "127.0.0.1/32,::1/128", "--peer-failures", "3"});
    auto stub = s.daemon.stub();
    // Made-up names, each once: only the peer limit can stop them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signInFrom(*stub, "203.0.113.7", QStringLiteral("nobody%1").arg(i), "x").result, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signInFrom(*stub, "2001:db8:1:2::5", QStringLiteral("ghost%1").arg(i), "x").result, -1);
    const struct {
        const char* from;
        int result;
    } cases[] = {
        {"203.0.113.7", -2},               // the address that mistyped
        {"198.51.100.7, 203.0.113.7", -2}, // an untrusted hop before it is not believed
        {"203.0.113.8", 0},                // the rest of the office
        {"2001:db8:1:2::99", -2},          // the same IPv6 /64
        {"[2001:db8:1:2::abcd]:4711", -2}, // written with a port
        {"2001:db8:1:3::5", 0},            // the next /64
        {"203.0.113.7, 127.0.0.1", -2},    // through a second trusted balancer
        {"not an address", 0},             // garbage from the balancer: the balancer itself, not locked
    };
    for (const auto& c : cases) {
        // Name and password are right in every row, so the forwarded address alone decides the
        // result.
        const SignedIn in = signInFrom(*stub, c.from, "clerk", "clerk-demo");
        EXPECT_EQ(in.result, c.result) << c.from << ": " << in.message.toStdString();
    }
    EXPECT_EQ(signIn(*stub, "clerk", "clerk-demo").result, 0); // the balancer's own address is not locked
    // The log has both addresses: the client that was counted and the balancer it came through.
    EXPECT_TRUE(s.daemon.log().contains(QStringLiteral("peer=ipv4:203.0.113.7 via=ipv4:127.0.0.1:")));
}

TEST(Cfbizd, WithoutTrustedProxiesAForwardedHeaderIsIgnored)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s, QStringList{"--peer-failures", "3"});
    auto stub = s.daemon.stub();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signInFrom(*stub, QStringLiteral("203.0.113.%1").arg(i).toLatin1().constData(),
                             QStringLiteral("nobody%1").arg(i), "x")
                      .result,
                  -1);
    // A header any caller may write says nothing: the peer itself made three mistakes.
    EXPECT_EQ(signInFrom(*stub, "198.51.100.1", "clerk", "clerk-demo").result, -2);
}

TEST(Cfbizd, ABadTrustedProxyListIsRefusedAtStart)
{
    // A prefix longer than the 32 bits of an IPv4 address, a host name, a list with no entry, and
    // a good range followed by a bad entry. The last shows that one bad entry spoils the whole
    // list and is not skipped.
    for (const char* list : {"10.0.0.0/33", "example.com", ",", "10.0.0.0/8,nonsense"}) {
        QProcess p;
        // The database does not exist either, so the error naming --trusted-proxy also shows that
        // the option is checked before the database can cause a failure.
        p.start(QStringLiteral(CF_CFBIZD_PATH),
                {"--db", "sqlite:/nonexistent/x.db", "--listen", "127.0.0.1:0", "--trusted-proxy", list});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 2) << list;
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("--trusted-proxy"))) << list;
    }
}

namespace {

// Two servers on one database, as behind a balancer; each server's workers share their sessions.
class TwoServers : public ::testing::TestWithParam<QString> {};

// Tells whether the server still accepts the session. False normally means a refused token; a
// status other than OK or UNAUTHENTICATED is recorded as a failure, so a broken connection is not
// quietly taken for an ended session.
bool calls(cfbiz::BusinessService::Stub& stub, const QString& token)
{
    const Reply r = call(stub, token, "SYS_ServerDate", QStringLiteral("<param/>"));
    EXPECT_TRUE(r.code == grpc::StatusCode::OK || r.code == grpc::StatusCode::UNAUTHENTICATED)
        << r.status.toStdString();
    return r.code == grpc::StatusCode::OK && r.result >= 0;
}

} // namespace

TEST_P(TwoServers, ASessionEndedThroughOneIsRefusedThereAtOnceAndByTheOtherWithinTheRecheckTime)
{
    Served a(GetParam());
    START_SERVED(a);
    // A bare daemon on the database that the first server owns; the two have nothing else in
    // common that the test sets up.
    Daemon b;
    ASSERT_TRUE(b.start(a.db.url(), {}, &a.why)) << a.why.toStdString();
    auto stubA = a.daemon.stub(), stubB = b.stub();
    struct Case {
        const char* what;
        const char* user;
        std::function<void(const QString& token)> end;
        // True if the first server must refuse the token in the very next call. The disabling goes
        // straight to the database, so there neither server is told and both have to find out by
        // looking again.
        bool atOnceOnA; // ended by a's own workers
    };
    const Case cases[] = {
        {"signed out through a", "clerk", [&](const QString& token) { EXPECT_EQ(signOut(*stubA, token), 0); }, true},
        {"user disabled by the administration", "viewer",
         [&](const QString&) {
             cfserver::BusinessServer admin;
             ASSERT_TRUE(admin.open(a.db.url()));
             ASSERT_TRUE(admin.setUserDisabled("viewer", true));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SignedIn in = signIn(*stubA, c.user, QStringLiteral("%1-demo").arg(c.user));
        ASSERT_EQ(in.result, 0) << in.message.toStdString();
        // Both servers hold the session now.
        ASSERT_TRUE(calls(*stubA, in.token));
        ASSERT_TRUE(calls(*stubB, in.token));
        c.end(in.token);
        QElapsedTimer since;
        since.start();
        if (c.atOnceOnA) {
            EXPECT_FALSE(calls(*stubA, in.token));
        }
        bool refusedByB = false;
        // Waits up to three seconds beyond the recheck time, although the limit checked below is
        // one second. A refusal that comes late is then reported as late, not as missing. Each
        // poll also uses the session, so steady use must not put off the recheck.
        while (!refusedByB && since.elapsed() < cfserver::kSessionRecheckMs + 3000) {
            refusedByB = !calls(*stubB, in.token);
            if (!refusedByB)
                QThread::msleep(50);
        }
        EXPECT_TRUE(refusedByB);
        // The bound, with room for a slow machine; and refused for good.
        EXPECT_LE(since.elapsed(), cfserver::kSessionRecheckMs + 1000);
        EXPECT_FALSE(calls(*stubB, in.token));
        EXPECT_FALSE(calls(*stubA, in.token));
    }
}

TEST_P(TwoServers, ASessionKeptBusyThroughOneIsNotIdleOnTheOtherAndEndsOnBothWhenIdle)
{
    Served a(GetParam());
    // Both servers get the same idle time of one second, since either of them may judge the
    // session.
    START_SERVED(a, QStringList{"--session-idle", "1"});
    Daemon b;
    ASSERT_TRUE(b.start(a.db.url(), {"--session-idle", "1"}, &a.why)) << a.why.toStdString();
    auto stubA = a.daemon.stub(), stubB = b.stub();
    const SignedIn in = signIn(*stubA, "clerk", "clerk-demo");
    ASSERT_EQ(in.result, 0) << in.message.toStdString();
    // Makes the second server take note of the session now, so that its own knowledge of the last
    // use is old by the time it is asked again.
    ASSERT_TRUE(calls(*stubB, in.token));
    // Longer than the idle time, used through a only.
    QElapsedTimer busy;
    busy.start();
    // 1.6 seconds of calls through the first server, each about 100 ms after the last. For the
    // second server the session has then been silent longer than its limit, so it must learn of
    // the use elsewhere before it calls the session expired.
    while (busy.elapsed() < 1600) {
        ASSERT_TRUE(calls(*stubA, in.token));
        QThread::msleep(100);
    }
    EXPECT_TRUE(calls(*stubB, in.token));
    // Now neither server is used for longer than the idle time, and both have to refuse the token.
    QThread::msleep(1300);
    const Reply expired = call(*stubB, in.token, "SYS_ServerDate", QStringLiteral("<param/>"));
    EXPECT_EQ(expired.code, grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_TRUE(expired.status.contains(QStringLiteral("过期"))) << expired.status.toStdString();
    EXPECT_FALSE(calls(*stubA, in.token));
}

// Runs each of these tests once per database. The parameter doubles as the suffix of the test
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, TwoServers,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });
