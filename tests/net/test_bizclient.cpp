// The network client against a stand-in server: addresses, sign-in, answers in chunks, and the
// message of every way a call can fail.
#include "fake_server.h"
#include "test_certs.h"
#include <cfbizclient/BizClient.h>

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using cfnet::BizClient;
using cfnet::ClientSettings;
using cfnet::Failure;

namespace {

std::unique_ptr<BizClient> client(int port, bool insecure = true, const QString& ca = {}, int timeoutMs = 5000)
{
    ClientSettings s;
    s.server = QStringLiteral("127.0.0.1:%1").arg(port);
    s.insecure = insecure;
    s.caFile = ca;
    s.callTimeoutMs = timeoutMs;
    QString error;
    auto c = BizClient::create(s, &error);
    EXPECT_TRUE(c) << error.toStdString();
    return c;
}

// A loopback port with nothing listening on it.
int closedPort()
{
    // The port field stays 0 from the zero initialisation, so bind() lets the kernel choose a free
    // port and getsockname() reads which one it was. listen() is never called, so a connection to
    // that port is turned away instead of left hanging.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The socket address holds the port in network byte order, while client() formats it as a
    // plain number.
    return ntohs(a.sin_port);
}

} // namespace

TEST(ServerAddress, ParsedOrRefusedWithReason)
{
    struct Case {
        const char* text;
        bool insecure;
        bool ok;
        // Compared only for accepted addresses, as is plaintext below; a refused row is checked
        // for a non-empty reason instead.
        const char* target;
        bool plaintext;
    } cases[] = {
        {"biz.example.com:50051", false, true, "biz.example.com:50051", false},
        {"cfbiz://10.0.0.5:443", false, true, "10.0.0.5:443", false},
        {"cfbiz+insecure://127.0.0.1:7000", false, true, "127.0.0.1:7000", true},
        {"localhost:7000", true, true, "localhost:7000", true},
        {"[::1]:7000", true, true, "[::1]:7000", true},
        {"cfbiz://[fe80::1]:7000/", false, true, "[fe80::1]:7000", false},
        {"cfbiz://127.0.0.1:7000", true, true, "127.0.0.1:7000", false},
        // Plaintext leaves this machine only encrypted.
        {"cfbiz+insecure://10.0.0.5:7000", false, false, "", false},
        {"biz.example.com:7000", true, false, "", false},
        {"biz.example.com", false, false, "", false},
        {"biz.example.com:0", false, false, "", false},
        {"biz.example.com:70000", false, false, "", false},
        {"a b:1", false, false, "", false},
        {"", false, false, "", false},
    };
    for (const Case& c : cases) {
        cfnet::Endpoint e;
        QString error;
        const bool ok = cfnet::ParseServerAddress(QString::fromUtf8(c.text), c.insecure, &e, &error);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(e.target().toStdString(), c.target) << c.text;
            EXPECT_EQ(e.plaintext, c.plaintext) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

// A wrong password and an unknown name must give the same message, so the answer does not tell
// which names exist. A disabled account is named as such here because its right password was
// given.
TEST(BizClientSignIn, RightWrongUnknownDisabled)
{
    FakeBizServer server;
    struct Case {
        const char* user;
        const char* password;
        bool ok;
        const char* message;
    } cases[] = {
        {"admin", "s3cret", true, ""},
        {"admin", "wrong", false, "用户名或密码错误"},
        {"nobody", "s3cret", false, "用户名或密码错误"},
        {"gone", "old", false, "账户已停用"},
    };
    for (const Case& c : cases) {
        // A fresh client for each row, so signedIn() cannot still be true from the row before.
        auto cl = client(server.port);
        QString message;
        // Starts at a value that no row expects, so a signIn() that forgets to set it fails the
        // comparison even on success.
        Failure f = Failure::Protocol;
        EXPECT_EQ(cl->signIn(QString::fromUtf8(c.user), QString::fromUtf8(c.password), &message, &f), c.ok) << c.user;
        EXPECT_EQ(f, c.ok ? Failure::None : Failure::SignInRefused) << c.user;
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        EXPECT_EQ(cl->signedIn(), c.ok);
    }
}

TEST(BizClientCall, ChunksPutBackTogetherAcrossSplitCharacters)
{
    FakeBizServer server;
    server.chunkCount = 20000;
    server.cutAt = 1001; // odd: cuts inside the three bytes of a Chinese character
    auto cl = client(server.port);
    ASSERT_TRUE(cl->signIn("admin", "s3cret", nullptr));
    // One piece is 29 bytes in UTF-8: 17 ASCII characters and four characters of three bytes. 34
    // copies take 986 bytes, so byte 1001 ends one byte into the first Chinese character of the
    // next copy. Decoding each chunk by itself would spoil that character, and the comparison with
    // the repeated piece would fail.
    const QString piece = QStringLiteral("<z:row vc_zy=\"结转摘要\"/>");
    QString data, message;
    Failure f = Failure::Protocol;
    EXPECT_EQ(cl->call("Chunks", piece, data, message, &f), 20000);
    EXPECT_EQ(f, Failure::None);
    EXPECT_EQ(message, QStringLiteral("分块"));
    EXPECT_EQ(data, piece.repeated(20000));
}

// Separates the two kinds of negative result. A refusal by the business method comes back with its
// own number and Failure::None, since the call itself worked; a call that got no business answer
// returns -1 with the failure set. A caller must look at the failure, not just at the sign.
TEST(BizClientCall, BusinessRefusalAndSessionEndAndSignOut)
{
    FakeBizServer server;
    auto cl = client(server.port);
    ASSERT_TRUE(cl->signIn("admin", "s3cret", nullptr));
    QString data, message;
    Failure f = Failure::Protocol;
    EXPECT_EQ(cl->call("Refuse", "<param/>", data, message, &f), -3);
    EXPECT_EQ(f, Failure::None);
    EXPECT_EQ(message, QStringLiteral("规则已被其他用户修改"));

    // The server forgets its sessions while the client still believes it is signed in, so the next
    // call is the first to find out.
    server.expireSessions();
    EXPECT_EQ(cl->call("Echo", "<param/>", data, message, &f), -1);
    EXPECT_EQ(f, Failure::SessionExpired);
    EXPECT_TRUE(message.contains(QStringLiteral("会话已过期"))) << message.toStdString();

    // The same client object can sign in again after its session was refused, with no need to
    // create another.
    ASSERT_TRUE(cl->signIn("admin", "s3cret", nullptr));
    EXPECT_EQ(server.sessions(), 1u);
    // Signing out must also end the session at the server, hence the count falling from 1 to 0. A
    // call after that reports the same failure as an expired session.
    cl->signOut();
    EXPECT_EQ(server.sessions(), 0u);
    EXPECT_EQ(cl->call("Echo", "<param/>", data, message, &f), -1);
    EXPECT_EQ(f, Failure::SessionExpired);
}

// Checks the limits of the automatic repeat: one more try after UNAVAILABLE, none after an answer
// from the business method. Both tries must carry one request id, since that is how a server can
// recognise a repeated write and not make it twice.
TEST(BizClientCall, UnavailableIsRepeatedOnceUnderTheSameRequestId)
{
    const struct {
        const char* why;
        const char* method;
        int unavailable; // answers UNAVAILABLE before the server serves
        int result;
        Failure failure;
        size_t sent; // calls the server saw
    } cases[] = {
        {"served", "Echo", 0, 0, Failure::None, 1},
        {"served on the repeat", "Echo", 1, 0, Failure::None, 2},
        {"unavailable twice: repeated once only", "Echo", 2, -1, Failure::Unavailable, 2},
        {"a business refusal is no reason to repeat", "Refuse", 0, -3, Failure::None, 1},
    };
    for (const auto& c : cases) {
        FakeBizServer server;
        auto cl = client(server.port);
        ASSERT_TRUE(cl->signIn("admin", "s3cret", nullptr));
        // Set after the sign-in, so that the unavailable answers are meant for the call under
        // test.
        server.unavailableTimes = c.unavailable;
        QString data, message;
        Failure f = Failure::Protocol;
        EXPECT_EQ(cl->call(c.method, "<param/>", data, message, &f), c.result) << c.why;
        EXPECT_EQ(f, c.failure) << c.why;
        // An ASSERT, because front() below needs at least one recorded id.
        ASSERT_EQ(server.requestIds.size(), c.sent) << c.why;
        EXPECT_GE(server.requestIds.front().size(), 16u) << c.why;
        for (const std::string& id : server.requestIds)
            EXPECT_EQ(id, server.requestIds.front()) << c.why;
        if (c.failure == Failure::Unavailable) {
            EXPECT_TRUE(message.contains(QStringLiteral("暂时不能提供服务"))) << message.toStdString();
        }
        // The next call is another request.
        server.requestIds.clear();
        cl->call("Echo", "<param/>", data, message, &f);
        ASSERT_EQ(server.requestIds.size(), 1u);
        EXPECT_NE(server.requestIds.front(), std::string()) << c.why;
    }
}

TEST(BizClientCall, DeadlineGivesTheTimeoutMessage)
{
    FakeBizServer server;
    // The server sleeps 700 ms and the client waits 150 ms, a gap wide enough that a slow machine
    // does not turn the timeout into an answer. The sign-in runs under the same 150 ms and must
    // still succeed.
    server.sleepMs = 700;
    auto cl = client(server.port, true, {}, 150);
    ASSERT_TRUE(cl->signIn("admin", "s3cret", nullptr));
    QString data, message;
    Failure f = Failure::None;
    EXPECT_EQ(cl->call("Sleep", "<param/>", data, message, &f), -1);
    EXPECT_EQ(f, Failure::Timeout);
    EXPECT_TRUE(message.contains(QStringLiteral("调用业务方法[Sleep]超时"))) << message.toStdString();
}

TEST(BizClientFailure, NothingListening)
{
    const int port = closedPort();
    // Plaintext and TLS must report a closed port alike: unreachable, with the address in the
    // message, and not as a certificate problem.
    for (bool insecure : {true, false}) {
        auto cl = client(port, insecure);
        QString message;
        Failure f = Failure::None;
        EXPECT_FALSE(cl->signIn("admin", "s3cret", &message, &f));
        EXPECT_EQ(f, Failure::Unreachable);
        EXPECT_TRUE(message.contains(QStringLiteral("无法连接业务服务器 127.0.0.1:%1").arg(port)))
            << message.toStdString();
    }
}

TEST(BizClientTls, TrustedCaUntrustedCertificateAndMismatchedModes)
{
    TestCerts certs;
    ASSERT_TRUE(certs.make()) << certs.error.toStdString();
    FakeBizServer tls(certs.certPem.toStdString(), certs.keyPem.toStdString());

    auto trusted = client(tls.port, false, certs.caFile);
    QString message;
    Failure f = Failure::Protocol;
    EXPECT_TRUE(trusted->signIn("admin", "s3cret", &message, &f)) << message.toStdString();

    // Another authority, and the system store, do not vouch for the test certificate.
    for (const QString& ca : {certs.otherCaFile, QString()}) {
        auto untrusted = client(tls.port, false, ca);
        EXPECT_FALSE(untrusted->signIn("admin", "s3cret", &message, &f));
        EXPECT_EQ(f, Failure::Untrusted);
        EXPECT_TRUE(message.contains(QStringLiteral("证书不受信任"))) << message.toStdString();
        // Wholly Chinese but for the address and the fingerprint: no OpenSSL English in between.
        QString words = message;
        // Takes out the Latin text that the message may contain, so that two adjacent Latin
        // letters in the rest betray a foreign message. The fingerprint has to go because its hex
        // pairs, such as AB, would match too. Removal is case-sensitive, so CA and --ca need a
        // step each.
        words.remove(certs.fingerprint)
            .remove(QStringLiteral("SHA-256"))
            .remove(QStringLiteral("CA"))
            .remove(QStringLiteral("--ca"));
        words.remove(QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:\\d+|localhost:\\d+")));
        EXPECT_FALSE(words.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << message.toStdString();
        EXPECT_TRUE(message.contains(certs.fingerprint))
            << message.toStdString() << " / " << certs.fingerprint.toStdString();
    }

    // Plaintext to the TLS server, TLS to a plaintext server: no session, a message that says why.
    auto plain = client(tls.port, true);
    EXPECT_FALSE(plain->signIn("admin", "s3cret", &message, &f));
    // The kind of failure is left open for plaintext against TLS; it only has to be a failure with
    // a message. The opposite mismatch below is pinned down: unreachable with a failed handshake,
    // not untrusted, because a plaintext server shows no certificate to judge.
    EXPECT_NE(f, Failure::None);
    EXPECT_FALSE(message.isEmpty());
    FakeBizServer plainServer;
    auto tlsToPlain = client(plainServer.port, false, certs.caFile);
    EXPECT_FALSE(tlsToPlain->signIn("admin", "s3cret", &message, &f));
    EXPECT_EQ(f, Failure::Unreachable);
    EXPECT_TRUE(message.contains(QStringLiteral("TLS 握手失败"))) << message.toStdString();
}

// The address is well formed, so the CA file is what create() must object to. It has to return no
// client and name the path, instead of leaving the error to the first sign-in.
TEST(BizClientTls, UnreadableCaFileIsRefusedAtOnce)
{
    ClientSettings s;
    s.server = QStringLiteral("127.0.0.1:1");
    s.caFile = QStringLiteral("/nonexistent/ca.pem");
    QString error;
    EXPECT_FALSE(BizClient::create(s, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/ca.pem"))) << error.toStdString();
}
