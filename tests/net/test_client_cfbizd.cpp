// The desktop's transport and cfbiz --server against a real cfbizd started here on loopback: sign-in,
// TLS with a certificate made for the test, a session that expires while the host is open.
#include "net_fixture.h"
#include "test_certs.h"
#include <cfbizclient/BizClient.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RowsetLoader.h>
#include <tuvolib/SignInDialog.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace cftest;

namespace {

// Asks for account set 1. The tests that need a long answer build their own document with <全部>
// instead.
const QString kRuleList = QStringLiteral(R"(<param FundID="1"/>)");

QString insecureUrl(const Daemon& d)
{
    return QStringLiteral("cfbiz+insecure://") + d.address();
}

// An empty ca means no CA file is named for the connection. On failure the reason is left in
// error, which the tests inspect.
bool connectAs(const QString& url, const QString& user, const QString& password, QString* error, const QString& ca = {})
{
    BusinessConnectOptions o;
    o.password = password;
    o.caFile = ca;
    return ConnectBusinessService(url, user, o, error);
}

// Returns the record count of the list, or a negative number: a refused call's own result, or -100
// when the call succeeded but its data did not become a recordset. Callers that expect more than 0
// rows therefore fail in both cases.
int rowsOfList(QString* message = nullptr)
{
    QVariant data;
    QString m;
    const int r = BussinessMethod(QStringLiteral("QSKZDJZ_List"), kRuleList, data, m);
    if (message)
        *message = m;
    TRecordsetPtr rs;
    return r < 0 ? r : (XmlToRecordSet(data.toString(), rs) && rs ? rs->recordCount() : -100);
}

// The server outlives the client's session, so that signing out reaches it.
struct ClientOfCfbizd : ::testing::Test {
    Served s{QStringLiteral("sqlite")};
    // GoogleTest calls TearDown before it destroys the fixture and its members, also after a
    // failed ASSERT, so the sign-out runs while s still exists.
    void TearDown() override { DisconnectBusinessService(); }
};

} // namespace

// Goes through a refused sign-in, an accepted one and a call, then reads the daemon's log to see
// under which user the call ran.
TEST_F(ClientOfCfbizd, SignInRightAndWrongThenCallsAsThatUser)
{
    ASSERT_TRUE(s.start()) << s.why.toStdString();
    QString error;
    EXPECT_FALSE(connectAs(insecureUrl(s.daemon), "clerk", "wrong", &error));
    EXPECT_FALSE(error.isEmpty());
    // The refused password must not be echoed in the message; "wrong" is that password, so the
    // text may not contain the word at all.
    EXPECT_FALSE(error.contains("wrong"));
    ASSERT_TRUE(connectAs(insecureUrl(s.daemon), "clerk", "clerk-demo", &error)) << error.toStdString();
    EXPECT_EQ(CurrentBusinessUser(), QStringLiteral("clerk"));
    EXPECT_GT(rowsOfList(), 0);
    EXPECT_TRUE(s.daemon.log().contains("user=clerk method=QSKZDJZ_List"));
    EXPECT_FALSE(s.daemon.log().contains("clerk-demo"));

    // A disabled account is told so, also with the right password.
    QProcess admin;
    // The account is disabled by a separate cfbiz process working on the same database while the
    // daemon runs, so the daemon has to notice the change without a restart.
    admin.start(QStringLiteral(CF_CFBIZ_PATH), {"--db", s.db.url(), "user", "disable", "viewer"});
    ASSERT_TRUE(admin.waitForFinished(30000));
    ASSERT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
    EXPECT_FALSE(connectAs(insecureUrl(s.daemon), "viewer", "viewer-demo", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("停用"))) << error.toStdString();
}

TEST_F(ClientOfCfbizd, TlsTrustedWithTheCaRefusedWithoutItShowingTheFingerprint)
{
    TestCerts certs;
    ASSERT_TRUE(certs.make()) << certs.error.toStdString();
    ASSERT_TRUE(s.start({"--tls-cert", certs.certFile, "--tls-key", certs.keyFile})) << s.why.toStdString();
    const QString url = QStringLiteral("cfbiz://") + s.daemon.address();
    QString error;
    // Two ways to lack trust: no CA file at all, and a CA file that does not vouch for this
    // certificate. Both must give the same refusal, with the fingerprint the user can compare.
    for (const QString& ca : {QString(), certs.otherCaFile}) {
        EXPECT_FALSE(connectAs(url, "admin", "admin-demo", &error, ca));
        EXPECT_TRUE(error.contains(QStringLiteral("证书不受信任"))) << error.toStdString();
        EXPECT_TRUE(error.contains(certs.fingerprint)) << error.toStdString();
    }
    // Plaintext to the TLS server gets no session either.
    EXPECT_FALSE(connectAs(insecureUrl(s.daemon), "admin", "admin-demo", &error));
    // The address and password are those refused above; the right CA file alone makes the
    // difference.
    ASSERT_TRUE(connectAs(url, "admin", "admin-demo", &error, certs.caFile)) << error.toStdString();
    EXPECT_GT(rowsOfList(), 0);
}

TEST_F(ClientOfCfbizd, ExpiredSessionPromptsAndTheCallIsRepeated)
{
    // Long enough that a loaded machine signs in and lists well within it, short enough to wait out.
    ASSERT_TRUE(s.start({"--session-idle", "2"})) << s.why.toStdString();
    QString error;
    ASSERT_TRUE(connectAs(insecureUrl(s.daemon), "clerk", "clerk-demo", &error)) << error.toStdString();
    const int rows = rowsOfList();
    ASSERT_GT(rows, 0);
    // 3.2 seconds against the 2 second idle limit set above.
    QThread::msleep(3200); // idle past the session's time

    int prompts = 0;
    QString notice;
    // The later rowsOfList call blocks in the modal sign-in dialog, so nothing after it can type
    // the password. This timer fires inside the dialog's own event loop and does it from there,
    // which is why it must be started before the call.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<TSignInDialog*>(QApplication::activeModalWidget());
        // Ticks before the dialog is up are ignored and do not count as prompts.
        if (!dlg || !dlg->isVisible())
            return;
        // Every prompt is answered (or given up after a few), so a slow machine can fail this test, never hang it.
        if (++prompts > 3) {
            dlg->reject();
            return;
        }
        // The label is looked up by object name, so the dialog has to keep lblNotice. The keys go
        // to whichever widget has the focus, so the password field must have it when the dialog
        // opens.
        notice = dlg->findChild<QLabel*>(QStringLiteral("lblNotice"))->text();
        QTest::keyClicks(dlg->focusWidget(), "clerk-demo");
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Return);
    });
    driver.start(20);
    QString message;
    // The same row count as before the expiry shows that the caller got the answer of the repeated
    // call, not an error.
    EXPECT_EQ(rowsOfList(&message), rows) << message.toStdString();
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(notice.contains(QStringLiteral("会话已过期")));
}

TEST_F(ClientOfCfbizd, LongAnswerArrivesWholeWithAndWithoutGzip)
{
    ASSERT_TRUE(s.start({}, 3000)) << s.why.toStdString();
    // An embedded server on the same database gives the reference answer, against which the remote
    // text is compared whole.
    cfserver::BusinessServer embedded;
    QString error;
    ASSERT_TRUE(embedded.open(s.db.url(), &error)) << error.toStdString();
    const QString all = QStringLiteral(R"(<param FundID="<全部>"/>)");
    QString expected, message;
    const int rows = embedded.call(QStringLiteral("admin"), QStringLiteral("QSKZDJZ_List"), all, expected, message);
    // These two checks guard the test itself: a short answer would fit in too few parts to show
    // anything about joining them.
    ASSERT_GT(rows, 3000);
    ASSERT_GT(expected.size(), 500000) << "several chunks";
    // Each setting gets a client and a session of its own, signed out at the end of the round.
    for (bool gzip : {true, false}) {
        cfnet::ClientSettings settings;
        settings.server = s.daemon.address();
        settings.insecure = true;
        settings.gzip = gzip;
        auto client = cfnet::BizClient::create(settings, &error);
        ASSERT_TRUE(client && client->signIn("admin", "admin-demo", &error)) << error.toStdString();
        QString data;
        EXPECT_EQ(client->call(QStringLiteral("QSKZDJZ_List"), all, data, message), rows) << message.toStdString();
        EXPECT_TRUE(data == expected) << "gzip " << gzip << ": " << data.size() << " of " << expected.size();
        // A refusal, whose result and message come after any parts, as the embedded server answers it.
        const QString bad = QStringLiteral(R"(<param FundID="不是账套"/>)");
        // The two messages are kept apart so that the remote one can be compared with the embedded
        // one.
        QString refusal, remoteRefusal;
        const int refused = embedded.call(QStringLiteral("admin"), QStringLiteral("QSKZDJZ_List"), bad, data, refusal);
        EXPECT_LT(refused, 0);
        EXPECT_EQ(client->call(QStringLiteral("QSKZDJZ_List"), bad, data, remoteRefusal), refused);
        EXPECT_EQ(remoteRefusal, refusal);
        EXPECT_FALSE(refusal.isEmpty());
        client->signOut();
    }
}

TEST_F(ClientOfCfbizd, ListLoadsOnAWorkerPartByPartAndCanBeGivenUp)
{
    ASSERT_TRUE(s.start({}, 20000)) << s.why.toStdString(); // an answer of several parts
    QString error;
    ASSERT_TRUE(connectAs(insecureUrl(s.daemon), "admin", "admin-demo", &error)) << error.toStdString();
    const QString all = QStringLiteral(R"(<param FundID="<全部>"/>)");
    // Incremented by a 1 ms timer on this thread, so it grows only while the event loop is being
    // run, as done.wait does below.
    int ticks = 0; // the GUI thread's loop runs during the load
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    // Declared outside the blocks because the cancelled load is measured against the full count of
    // the first one.
    int total = 0;
    {
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), all);
        int rowsAtFirst = -1;
        // Taken on the reading thread: queued here, a fast machine would have read everything by then.
        QObject::connect(
            &loader, &TRowsetLoader::firstRowsArrived, &loader, [&] { rowsAtFirst = loader.rowsRead(); },
            Qt::DirectConnection);
        // The spy is attached before start, otherwise a quick load could finish unseen and the
        // wait would time out.
        QSignalSpy done(&loader, &TRowsetLoader::finished);
        loader.start();
        EXPECT_TRUE(loader.isRunning());
        ASSERT_TRUE(done.wait(60000));
        total = loader.result();
        ASSERT_GT(total, 20000) << loader.message().toStdString();
        ASSERT_TRUE(loader.recordset());
        EXPECT_EQ(loader.recordset()->recordCount(), total);
        EXPECT_GT(rowsAtFirst, 0);
        // With 20001 rows the first part must hold fewer than 10000; a loader that read everything
        // before signalling would report all of them.
        EXPECT_LT(rowsAtFirst, total / 2) << "the first rows come with the first part";
        EXPECT_GT(ticks, 0);
    }
    {
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), all);
        // The direct connection makes the cancel happen on the reading thread at the first rows.
        // Queued to this thread, it could arrive after the load had ended.
        QObject::connect(
            &loader, &TRowsetLoader::firstRowsArrived, &loader, [&] { loader.cancel(); }, Qt::DirectConnection);
        QSignalSpy done(&loader, &TRowsetLoader::finished);
        loader.start();
        ASSERT_TRUE(done.wait(60000));
        // A cancelled load hands out no partial recordset, and its lower row count shows that
        // reading really stopped early.
        EXPECT_EQ(loader.result(), -1);
        EXPECT_EQ(loader.message(), QStringLiteral("已取消"));
        EXPECT_FALSE(loader.recordset());
        EXPECT_LT(loader.rowsRead(), total);
    }
    // The session goes on for the windows' own calls.
    EXPECT_GT(rowsOfList(), 0);
}

// Runs cfbiz as a child process, so this test process holds no client session and needs no fixture
// to sign out.
TEST(CfbizAgainstCfbizd, CallWithThePasswordFromTheEnvironment)
{
    Served s(QStringLiteral("sqlite"));
    ASSERT_TRUE(s.start()) << s.why.toStdString();
    QProcess p;
    // The child gets a copy of the current environment plus the password, so it keeps the paths it
    // needs to run and the password stays off its command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CFBIZ_PASSWORD", "viewer-demo");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CF_CFBIZ_PATH),
            {"--server", insecureUrl(s.daemon), "--user", "viewer", "call", "QSKZDJZ_List", kRuleList, "--json"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // With --json the rowset comes as an XML string in the data field.
    EXPECT_TRUE(out.startsWith("{\"data\":\"<xml")) << out.left(200).toStdString();
    EXPECT_TRUE(s.daemon.log().contains("user=viewer method=QSKZDJZ_List"));
}
