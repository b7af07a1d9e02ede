// The administrators' command line: init with demo data, then one call as JSON on one line.
#include "server_test_util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {
struct CliRun {
    int exitCode;
    QString out, err;
};
CliRun cfbiz(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(CF_CFBIZ_PATH), args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
} // namespace

TEST(Cfbiz, InitAndCallAsJson)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    CliRun r = cfbiz({"--db", db.url(), "init", "--demo"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = cfbiz({"--db", db.url(), "init", "--demo", "--rules", "40"}); // again: demo stays once, rules are added
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    r = cfbiz({"--db", db.url(), "--user", "clerk", "call", "QSKZDJZ_List", "<param FundID=\"2\"/>", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(o.value("result").toInt(), 6);
    EXPECT_EQ(o.value("message").toString(), QString());
    EXPECT_EQ(cftest::parseRowset(o.value("data").toString()).rows.size(), 6);

    r = cfbiz({"--db", db.url(), "--user", "admin", "call", "QSKZDJZ_List", "<param FundID=\"<全部>\"/>", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("result").toInt(), 28 + 40);

    // A refusal: non-zero exit, the message in the answer.
    r = cfbiz({"--db", db.url(), "--user", "viewer", "call", "QSKJZ_Item_Del",
               "<Param FundID=\"1\" ItemID=\"1\" ztbh_ItemID=\"'1_1'\"/>", "--json"});
    EXPECT_NE(r.exitCode, 0);
    const QJsonObject refused = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(refused.value("result").toInt(), -1);
    EXPECT_TRUE(refused.value("message").toString().contains(QStringLiteral("删除权限")));

    EXPECT_EQ(cfbiz({"--db", db.url(), "frobnicate"}).exitCode, 2);
}
