// cfbiz with --server against a real cfbizd on loopback: every command that goes through business methods
// prints exactly what it prints with --db on the same database, as the signed-in user; the commands that work
// on the database itself say they need --db.
#include "net_fixture.h"
#include "test_certs.h"

#include <QFile>
#include <QProcess>
#include <xlsxwriter.h>

using namespace cftest;

namespace {

struct CliRun {
    int exitCode = -1;
    QString out, err;
};

CliRun runCfbiz(const QStringList& args, const QString& password = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CFBIZ_PASSWORD"));
    if (!password.isNull())
        env.insert(QStringLiteral("CFBIZ_PASSWORD"), password);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CF_CFBIZ_PATH), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A first sheet of text cells.
bool writeWorkbook(const QString& path, const QList<QStringList>& rows)
{
    lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), rows[r][c].toUtf8().constData(), nullptr);
    return workbook_close(wb) == LXW_NO_ERROR;
}

const QStringList kRuleTitles{"摘要",         "科目模式", "对应科目",   "借方科目",  "贷方科目",
                              "余额处理条件", "日期类型", "交易日类型", "天数(T+N)", "结转频度"};

struct OfServer : ::testing::TestWithParam<QString> {
    Served s{GetParam()};
    QTemporaryDir dir;
    void SetUp() override
    {
        CF_REQUIRE_DB(s.db);
        ASSERT_TRUE(s.start()) << s.why.toStdString();
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QStringList remote(const QString& user) const
    {
        return {"--server", s.daemon.address(), "--insecure", "--timeout", "30", "--user", user};
    }
};

} // namespace

// Each case runs with --db and then --server on the one database cfbizd serves, so the --db run also shows that a
// second process on the file leaves the server's connections sound.
TEST_P(OfServer, EveryBusinessCommandPrintsWhatItPrintsWithTheDatabase)
{
    // A change made over the network is recorded as the signed-in user's.
    const QString update = "<param ItemID=\"1\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"04\" l_ts=\"3\" "
                           "vc_JYRLX=\"01\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                           "vc_dfkm=\"300301\" vc_zy=\"上交所清算款结转至备付金\" l_yezfbz=\"1\"/>";
    CliRun r = runCfbiz(remote("clerk") + QStringList{"call", "QSKJZ_Item_Update", update}, "clerk-demo");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString holidays = file("h2030.csv", "日期\n2030-01-01\n2030-02-04\n");
    const QString badDays = file("bad.csv", "2030-01-02\n2030-02-30\n");
    const QString balances = file("tb.csv", "科目代码,余额\n300301,-100\n300302,0.05\n");
    const QString badBalances = file("badtb.csv", "300301,1,0\n300302,1.005,0\n");
    const QString rules = dir.filePath("rules.xlsx");
    ASSERT_TRUE(writeWorkbook(
        rules,
        {kRuleTitles,
         {"网络导入", "底级科目模式", "300301 上交所清算款", "102101", "300301", "1", "交易日", "01", "3", "按日结转"},
         {"天数太多", "底级科目模式", "300301", "102101", "300301", "1", "交易日", "01", "25", "按日结转"}}));
    const struct {
        const char* user;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"clerk", {"call", "QSKZDJZ_List", "<param FundID=\"2\"/>", "--json"}, 0},
        {"viewer", {"call", "QSKJZ_Item_Del", "<Param FundID=\"1\" ItemID=\"1\" ztbh_ItemID=\"'1_1'\"/>"}, 1},
        {"clerk", {"call", "QSKZDJZ_List", "<param FundID=\"2\""}, 1}, // not a document
        {"clerk", {"history", "--fund", "1", "--rule", "1"}, 0},
        {"viewer", {"history", "--fund", "<全部>", "--json"}, 0},
        {"clerk", {"history", "--fund", "8"}, 1},         // an account set the user may not see
        {"clerk", {"history", "--fund", "1\" x=\"2"}, 2}, // usage, before any call
        {"viewer", {"calendar", "list"}, 0},
        {"viewer", {"calendar", "list", "--type", "02", "--json"}, 0},
        {"admin", {"calendar", "import", "--type", "02", "--holidays", holidays}, 0}, // replaces 2030 each time
        {"clerk", {"calendar", "import", "--type", "02", "--holidays", holidays}, 1}, // administrators only
        {"admin", {"calendar", "import", "--type", "02", badDays}, 1},
        {"clerk", {"import", rules, "--fund", "3", "--dry-run"}, 1},
        {"clerk", {"import", rules, "--fund", "3"}, 1}, // all or nothing: nothing added
        {"viewer", {"import", rules, "--fund", "3", "--dry-run"}, 1},
        {"clerk", {"balances", "import", "--fund", "1", "--date", "2030-01-31", balances}, 0},  // replaced each time
        {"viewer", {"balances", "import", "--fund", "1", "--date", "2030-01-31", balances}, 1}, // view right only
        {"clerk", {"balances", "import", "--fund", "1", "--date", "2030-01-31", badBalances}, 1},
        {"viewer", {"balances", "list", "--fund", "1", "--date", "2030-01-31", "--json"}, 0},
        {"viewer", {"preview", "--fund", "1", "--date", "2030-01-31"}, 0},
        {"viewer", {"preview", "--fund", "1", "--rule", "3", "--date", "2030-01-31", "--json"}, 0},
        {"clerk", {"preview", "--fund", "8"}, 1},
    };
    for (const auto& c : cases) {
        const QString user = QString::fromUtf8(c.user);
        const QString what = user + ' ' + c.args.join(' ');
        const CliRun local = runCfbiz(QStringList{"--db", s.db.url(), "--user", user} + c.args);
        const CliRun net = runCfbiz(remote(user) + c.args, user + "-demo");
        EXPECT_EQ(local.exitCode, c.exitCode) << what.toStdString() << "\n" << local.err.toStdString();
        EXPECT_EQ(net.exitCode, local.exitCode) << what.toStdString() << "\n" << net.err.toStdString();
        EXPECT_EQ(net.out, local.out) << what.toStdString();
        EXPECT_EQ(net.err, local.err) << what.toStdString();
        EXPECT_FALSE(local.out.isEmpty() && local.err.isEmpty()) << what.toStdString();
    }

    r = runCfbiz(remote("clerk") + QStringList{"history", "--fund", "1", "--rule", "1"}, "clerk-demo");
    EXPECT_TRUE(r.out.contains(QStringLiteral("clerk  修改  账套1  规则1"))) << r.out.toStdString();
    // The rights are the server's, from the session: a viewer over the network adds nothing.
    ASSERT_TRUE(writeWorkbook(rules, {kRuleTitles,
                                      {"网络导入", "底级科目模式", "300301 上交所清算款", "102101", "300301", "1",
                                       "交易日", "01", "3", "按日结转"}}));
    r = runCfbiz(remote("viewer") + QStringList{"import", rules, "--fund", "3"}, "viewer-demo");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("没有导入任何规则"))) << r.out.toStdString();
    r = runCfbiz(remote("clerk") + QStringList{"import", rules, "--fund", "3"}, "clerk-demo");
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("2\t已导入\t3\t网络导入"))) << r.out.toStdString();
    r = runCfbiz({"--db", s.db.url(), "--user", "admin", "history", "--fund", "3"});
    EXPECT_TRUE(r.out.contains(QStringLiteral("clerk  新增  账套3"))) << r.out.toStdString();
}

TEST_P(OfServer, AWrongPasswordOrADatabaseCommandIsRefusedWithTheReason)
{
    for (const QStringList& args : {QStringList{"history", "--fund", "1"}, QStringList{"calendar", "list"}}) {
        const CliRun r = runCfbiz(remote("clerk") + args, "not-the-password");
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("登录失败："))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // No password at all and no terminal to ask on.
    CliRun r = runCfbiz(remote("clerk") + QStringList{"calendar", "list"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("CFBIZ_PASSWORD")) << r.err.toStdString();

    const QStringList databaseOnly[] = {
        {"user", "list"},
        {"grant", "clerk", "1", "3"},
        {"init", "--demo"},
        {"history", "prune", "--before", "2999-01-01"},
    };
    for (const QStringList& args : databaseOnly) {
        r = runCfbiz(remote("admin") + args, "admin-demo");
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("直接操作数据库，不能经 --server 运行：请用 --db URL")))
            << r.err.toStdString();
    }
    r = runCfbiz({"--db", s.db.url(), "--server", s.daemon.address(), "--user", "clerk", "calendar", "list"}, "x");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("只能用其中一个"))) << r.err.toStdString();
    // The refused commands did not even sign in, and no password is in the log.
    EXPECT_FALSE(s.daemon.log().contains("user=admin")) << s.daemon.log().toStdString();
    EXPECT_FALSE(s.daemon.log().contains("not-the-password"));
}

// cfbiz makes a client for a call or two, often a long list: it asks by the stream at once, so the server makes a
// long answer once, not first for a whole reply it cannot send.
TEST(OfServerLongAnswers, ALongListIsMadeOnce)
{
    Served s(QStringLiteral("sqlite"));
    ASSERT_TRUE(s.start({}, 6000)) << s.why.toStdString();
    const CliRun r = runCfbiz({"--server", s.daemon.address(), "--insecure", "--timeout", "30", "--user", "admin",
                               "call", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)"},
                              "admin-demo");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(r.out.size(), 1 << 20);
    const QString log = s.daemon.log();
    EXPECT_EQ(log.count(QStringLiteral("method=QSKZDJZ_List")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("method=QSKZDJZ_List result=%1").arg(6000 + 28))) << log.toStdString();
}

// Over TLS the command trusts the server through --ca, and an untrusted certificate stops it before anything runs.
TEST(OfTlsServer, TheCaOfTheCommandLineDecidesTrust)
{
    TestCerts certs;
    ASSERT_TRUE(certs.make()) << certs.error.toStdString();
    Served s(QStringLiteral("sqlite"));
    ASSERT_TRUE(s.start({"--tls-cert", certs.certFile, "--tls-key", certs.keyFile})) << s.why.toStdString();
    const QStringList list{"--user", "viewer", "calendar", "list"};
    const CliRun local = runCfbiz(QStringList{"--db", s.db.url()} + list);
    ASSERT_EQ(local.exitCode, 0) << local.err.toStdString();
    const QString url = QStringLiteral("cfbiz://") + s.daemon.address();
    const CliRun trusted = runCfbiz(QStringList{"--server", url, "--ca", certs.caFile} + list, "viewer-demo");
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    EXPECT_EQ(trusted.out, local.out);
    const CliRun other = runCfbiz(QStringList{"--server", url, "--ca", certs.otherCaFile} + list, "viewer-demo");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(other.err.contains(certs.fingerprint)) << other.err.toStdString();
    EXPECT_TRUE(other.out.isEmpty());
    // The message alone: gRPC's own lines stay off the terminal.
    EXPECT_EQ(other.err.count(QLatin1Char('\n')), 3) << other.err.toStdString();
    EXPECT_FALSE(other.err.contains("ssl_transport_security")) << other.err.toStdString();
}

// A certificate of the right authority for other names: the message says so, with the names it holds, and does not
// send the user looking for another authority.
TEST(OfTlsServer, ACertificateForOtherNamesIsNamedAsSuch)
{
    TestCerts certs;
    ASSERT_TRUE(certs.make()) << certs.error.toStdString();
    const struct {
        const char* name;
        const char* subject;
        const char* san;
        const char* holds;
    } cases[] = {
        {"cn-only", "/CN=127.0.0.1", "", "证书上的名称：127.0.0.1"},
        {"other-names", "/CN=cf", "DNS:cf.example.lan,IP:10.1.2.3", "证书上的名称：cf.example.lan、10.1.2.3"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(certs.makeServer(c.name, c.subject, c.san)) << certs.error.toStdString();
        Served s(QStringLiteral("sqlite"));
        const QString base = certs.dir.path() + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(s.start({"--tls-cert", base + ".pem", "--tls-key", base + ".key"})) << s.why.toStdString();
        const QString address = s.daemon.address();
        const CliRun r = runCfbiz({"--server", address, "--ca", certs.caFile, "--user", "viewer", "calendar", "list"},
                                  "viewer-demo");
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.contains(QStringLiteral("业务服务器 %1 的证书不是为这个地址签发的").arg(address)))
            << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.holds))) << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("--ca"))) << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("ssl_transport_security")) << c.name << ": " << r.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, OfServer, ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });
