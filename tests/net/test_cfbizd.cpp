// cfbizd as its clients see it: sign-in, sessions, rights, limits, TLS, the log, and stopping.
#include "net_fixture.h"

#include <QThread>
#include <atomic>
#include <thread>

using namespace cftest;

namespace {

const QString kRuleList = QStringLiteral(R"(<param FundID="1"/>)");

bool isChinese(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

#define START_SERVED(served, ...)                                                                                      \
    CF_REQUIRE_DB((served).db);                                                                                        \
    do {                                                                                                               \
        ASSERT_TRUE((served).start(__VA_ARGS__)) << (served).why.toStdString();                                        \
    } while (0)

} // namespace

TEST(Cfbizd, SignInGivesATokenThatCallsAsThatUser)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    auto stub = s.daemon.stub();
    const SignedIn in = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(in.code, grpc::StatusCode::OK);
    ASSERT_EQ(in.result, 0) << in.message.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(in.token).hasMatch());
    EXPECT_EQ(in.user, "clerk");
    EXPECT_EQ(in.idle, 8 * 3600);
    const Reply r = call(*stub, in.token, "QSKZDJZ_List", kRuleList);
    ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.status.toStdString();
    EXPECT_GT(r.result, 0) << r.message.toStdString();
    EXPECT_TRUE(parseRowset(r.data).ok);
    // The token, not anything in the document, says who calls: clerk cannot see account set 8, admin can.
    EXPECT_LT(call(*stub, in.token, "QSKZDJZ_List", QStringLiteral(R"(<param FundID="8" user="admin"/>)")).result, 0);
    const SignedIn admin = signIn(*stub, "admin", "admin-demo");
    ASSERT_EQ(admin.result, 0);
    EXPECT_GT(call(*stub, admin.token, "QSKZDJZ_List", QStringLiteral(R"(<param FundID="8"/>)")).result, 0);
}

TEST(Cfbizd, WrongPasswordAndUnknownUserGetTheSameAnswerAndDisabledOnlyAfterTheRightPassword)
{
    Served s(QStringLiteral("sqlite"));
    START_SERVED(s);
    {
        cfserver::BusinessServer admin;
        ASSERT_TRUE(admin.open(s.db.url()));
        ASSERT_TRUE(admin.setUserDisabled("viewer", true));
    }
    auto stub = s.daemon.stub();
    const SignedIn wrong = signIn(*stub, "clerk", "nope");
    const SignedIn unknown = signIn(*stub, "nobody", "clerk-demo");
    const SignedIn empty = signIn(*stub, "clerk", "");
    const SignedIn disabledWrong = signIn(*stub, "viewer", "nope");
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
    START_SERVED(s, QStringList{"--session-idle", "1"});
    auto stub = s.daemon.stub();
    const SignedIn a = signIn(*stub, "clerk", "clerk-demo");
    const SignedIn b = signIn(*stub, "clerk", "clerk-demo");
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(a.idle, 1);
    ASSERT_EQ(call(*stub, a.token, "QSKZDJZ_List", kRuleList).code, grpc::StatusCode::OK);
    EXPECT_EQ(signOut(*stub, a.token), 0);
    QString forged = b.token;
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
    EXPECT_LT(signOut(*stub, a.token), 0);
    QThread::msleep(1300);
    const Reply expired = call(*stub, b.token, "QSKZDJZ_List", kRuleList);
    EXPECT_EQ(expired.code, grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_TRUE(expired.status.contains(QStringLiteral("过期"))) << expired.status.toStdString();
}
