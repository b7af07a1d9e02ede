// The administrators' command line: init with demo data, then one call as JSON on one line.
#include "server_test_util.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace {
// Runs the cfbiz program as a child process and checks what an administrator gets from it: exit
// code, standard output and standard error. Each test starts by running `init --demo` on a new
// SQLite file and gives the same URL to the later runs, so one run hands its results to the next
// only through the database. calendarYears and balancesOn turn the JSON lists into maps, which
// lets a test compare the state before and after an import; the files to import are written on the
// spot, as text or with libxlsxwriter. The tests expect exit code 0 for success, 1 for a refusal
// or a finding, and 2 for wrong usage.
struct CliRun {
    int exitCode;
    QString out, err;
};
// Feeds `input` to the program's standard input, waits up to 60 seconds and returns both outputs
// decoded as UTF-8. The arguments go over as a list without a shell, so the quotes, spaces and
// angle brackets of the XML documents need no escaping.
CliRun cfbiz(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(CF_CFBIZ_PATH), args);
    p.write(input);
    // Gives the program its end of input even when nothing was written, so a command that reads
    // standard input does not wait for more.
    p.closeWriteChannel();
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
    // Dropping empty parts removes the one after the final newline; what remains must be a single
    // line, so that scripts can read the output line by line.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(o.value("result").toInt(), 6);
    EXPECT_EQ(o.value("message").toString(), QString());
    // The result is the number of rows, so the 6 is checked against the data as well.
    EXPECT_EQ(cftest::parseRowset(o.value("data").toString()).rows.size(), 6);

    r = cfbiz({"--db", db.url(), "--user", "admin", "call", "QSKZDJZ_List", "<param FundID=\"<全部>\"/>", "--json"});
    // 28 rules from the demo data and the 40 added by the second init. Had that run stored the
    // demo again, the sum would be higher.
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("result").toInt(), 28 + 40);

    // A refusal: non-zero exit, the message in the answer.
    r = cfbiz({"--db", db.url(), "--user", "viewer", "call", "QSKJZ_Item_Del",
               "<Param FundID=\"1\" ItemID=\"1\" ztbh_ItemID=\"'1_1'\"/>", "--json"});
    EXPECT_NE(r.exitCode, 0);
    const QJsonObject refused = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(refused.value("result").toInt(), -1);
    EXPECT_TRUE(refused.value("message").toString().contains(QStringLiteral("删除权限")));

    // An unknown command is wrong usage and gives 2, which tells it apart from a refusal by the
    // server.
    EXPECT_EQ(cfbiz({"--db", db.url(), "frobnicate"}).exitCode, 2);
}

TEST(Cfbiz, HistoryOfARuleAndPruningIt)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    // The history checks below rest on this change: l_ts goes from 0 to 3, and since clerk makes
    // it, vc_llr goes from admin to clerk. vc_zy is sent with the text it already has, so it must
    // not be listed.
    const QString update = "<param ItemID=\"1\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"04\" l_ts=\"3\" "
                           "vc_JYRLX=\"01\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                           "vc_dfkm=\"300301\" vc_zy=\"上交所清算款结转至备付金\" l_yezfbz=\"1\"/>";
    ASSERT_EQ(cfbiz({"--db", db.url(), "--user", "clerk", "call", "QSKJZ_Item_Update", update}).exitCode, 0);

    CliRun r = cfbiz({"--db", db.url(), "--user", "clerk", "history", "--fund", "1", "--rule", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("clerk  修改  账套1  规则1"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("l_ts: 0 → 3"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("vc_llr: admin → clerk"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("vc_zy"))) << r.out.toStdString(); // unchanged fields are left out

    r = cfbiz({"--db", db.url(), "--user", "clerk", "history", "--fund", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
    // One entry, although no rule is named this time: the rules that init stored left none for
    // this account set.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value("operation").toString(), QStringLiteral("修改"));
    EXPECT_EQ(rows[0].toObject().value("before").toObject().value("l_ts").toInt(), 0);
    EXPECT_EQ(rows[0].toObject().value("after").toObject().value("l_ts").toInt(), 3);

    // Not a number: a usage error before anything reaches the server; an unseen account set: refused.
    EXPECT_EQ(cfbiz({"--db", db.url(), "--user", "clerk", "history", "--fund", "1\" ItemID=\"2"}).exitCode, 2);
    // The argument is well formed, so this request does reach the server, which gives 1 and a
    // message instead of the 2 above.
    r = cfbiz({"--db", db.url(), "--user", "clerk", "history", "--fund", "8"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无权访问"))) << r.err.toStdString();

    // Has to come before the admin's run: the entry must survive clerk's attempt for the next run
    // to remove exactly one. The date lies far ahead, so the cut-off spares nothing.
    r = cfbiz({"--db", db.url(), "--user", "clerk", "history", "prune", "--before", "2999-01-01"});
    EXPECT_EQ(r.exitCode, 1);
    r = cfbiz({"--db", db.url(), "--user", "admin", "history", "prune", "--before", "2999-01-01", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("removed").toInt(), 1);
    // Pruning leaves an entry of its own, written so that it is not swept away with the others.
    r = cfbiz({"--db", db.url(), "--user", "admin", "history", "--fund", "<全部>"});
    EXPECT_TRUE(r.out.contains(QStringLiteral("admin  清理"))) << r.out.toStdString();
}

TEST(Cfbiz, UsersAndRightsWithoutSql)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    // Signs in through a server opened in this process for each call, so it sees what the command
    // stored and not what the command says. 0 is success and a negative number a refusal.
    auto signIn = [&](const QString& user, const QString& password) {
        cfserver::BusinessServer s;
        EXPECT_TRUE(s.open(db.url()));
        QString token, login, message;
        return s.signIn(user, password, "test", token, login, message);
    };
    CliRun r =
        cfbiz({"--db", db.url(), "user", "add", "anna", "--name", "安娜", "--password-stdin"}, "Anna#2026-north\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Signs in without the newline that ended the input above, so the command must have taken it
    // off before hashing.
    EXPECT_EQ(signIn("anna", "Anna#2026-north"), 0);
    // The password never reaches the output, nor the database in the clear.
    EXPECT_FALSE((r.out + r.err).contains("Anna#2026-north"));
    {
        // Reads the table itself, past the server, since what counts here is the stored text. The
        // block ends the query and the connection object before the name is removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "cfbiz_raw");
        raw.setDatabaseName(db.url().mid(7));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec("SELECT vc_password FROM cf_user WHERE vc_login = 'anna'") && q.next());
        // The start of an encoded Argon2id hash, which carries its own parameters and salt.
        EXPECT_TRUE(q.value(0).toString().startsWith("$argon2id$"));
        raw.close();
    }
    QSqlDatabase::removeDatabase("cfbiz_raw");

    r = cfbiz({"--db", db.url(), "user", "passwd", "anna", "--password-stdin"}, "Neu#2027-south\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Both directions are needed: the new password working would not show that the old one has
    // stopped.
    EXPECT_LT(signIn("anna", "Anna#2026-north"), 0);
    EXPECT_EQ(signIn("anna", "Neu#2027-south"), 0);

    // Rights: account set 1 to change and delete, the module window to change.
    ASSERT_EQ(cfbiz({"--db", db.url(), "grant", "anna", "1", "3"}).exitCode, 0);
    // Rights to a window are granted apart from those to an account set, with the word "window"
    // and the window's name in place of the set's number.
    ASSERT_EQ(cfbiz({"--db", db.url(), "grant", "anna", "window", "TCarryForward_Container", "1"}).exitCode, 0);
    r = cfbiz(
        {"--db", db.url(), "--user", "anna", "call", "SYS_UserBooks", "<param BookType=\"\" EntryID=\"\"/>", "--json"});
    // One account set, the one just granted: a new user starts with none.
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("result").toInt(), 1) << r.out.toStdString();

    ASSERT_EQ(cfbiz({"--db", db.url(), "user", "disable", "anna"}).exitCode, 0);
    EXPECT_LT(signIn("anna", "Neu#2027-south"), 0);
    r = cfbiz({"--db", db.url(), "user", "list", "--json"});
    ASSERT_EQ(r.exitCode, 0);
    const QJsonArray users = QJsonDocument::fromJson(r.out.toUtf8()).array();
    // The three demo users and anna. The indexes below rely on the order of the logins, which puts
    // admin at 0 and anna at 1.
    ASSERT_EQ(users.size(), 4);
    EXPECT_EQ(users[1].toObject().value("login").toString(), "anna");
    EXPECT_TRUE(users[1].toObject().value("disabled").toBool());
    EXPECT_FALSE(users[1].toObject().value("demo").toBool());
    EXPECT_TRUE(users[0].toObject().value("demo").toBool()); // admin, of the demo data
    r = cfbiz({"--db", db.url(), "user", "list"});
    // Tabs separate login, name and remark, so the plain list can be cut into columns as well.
    EXPECT_TRUE(r.out.contains(QStringLiteral("clerk\t核算员张敏\t演示用户\n"))) << r.out.toStdString();
    // The demo's published passwords go into no database with users of its own.
    r = cfbiz({"--db", db.url(), "init", "--demo"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("演示用户的密码是公开的"))) << r.err.toStdString();

    // Refusals with a message: unknown user, unknown account set, bad bits, a taken name, an empty password.
    const QList<std::pair<QStringList, QByteArray>> refused = {
        {{"grant", "nobody", "1", "1"}, {}},
        {{"grant", "anna", "99", "1"}, {}},
        {{"user", "passwd", "nobody", "--password-stdin"}, "x\n"},
        {{"user", "add", "anna", "--password-stdin"}, "x\n"},
        {{"user", "add", "bob", "--password-stdin"}, "\n"},
        {{"user", "add", "bad name", "--password-stdin"}, "x\n"},
    };
    for (const auto& [args, input] : refused) {
        r = cfbiz(QStringList{"--db", db.url()} + args, input);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    // Passwords easy to guess, for a new user and a new password alike.
    const QList<std::pair<QByteArray, const char*>> weak = {
        {"x\n", "密码至少需要10个字符"},          {"Short#123\n", "密码至少需要10个字符"},
        {"carol.wang\n", "密码不能与用户名相同"}, {"CAROL.WANG\n", "密码不能与用户名相同"},
        {"password123\n", "密码过于常见"},        {"Qwertyuiop\n", "密码过于常见"},
        {"admin-demo\n", "密码过于常见"},
    };
    for (const auto& [input, why] : weak) {
        for (const QString& verb : {QStringLiteral("add"), QStringLiteral("passwd")}) {
            // carol.wang is never created, since each attempt is refused, so the name stays free
            // for the next round. anna exists, as passwd needs.
            const QString login = verb == "add" ? QStringLiteral("carol.wang") : QStringLiteral("anna");
            // Here the login is anna, so "carol.wang" does not equal it and this message cannot
            // come.
            if (verb == "passwd" && QByteArray(why).contains("用户名"))
                continue;
            r = cfbiz({"--db", db.url(), "user", verb, login, "--password-stdin"}, input);
            EXPECT_EQ(r.exitCode, 1) << input.constData();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(why))) << r.err.toStdString();
        }
    }
    // A wrong password would be answered with -1; -3 therefore shows that none of the refused
    // passwords replaced hers.
    EXPECT_EQ(signIn("anna", "Neu#2027-south"), -3); // still the password set above (the user is disabled)
    // 7 has a bit beyond the two that make up 3, so the command line turns it down as wrong usage
    // before looking at the user.
    EXPECT_EQ(cfbiz({"--db", db.url(), "grant", "anna", "1", "7"}).exitCode, 2);
}

// Rules from a workbook: the row-numbered report, a dry run that changes nothing, then the import.
TEST(Cfbiz, ImportFromAWorkbookWithARowNumberedReport)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rules.xlsx"));
    {
        const QByteArray p = QFile::encodeName(file);
        lxw_workbook* wb = workbook_new(p.constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        // A title row, a row that passes, and one that differs in its text and in its 25 days,
        // above the limit of 20. All cells are text, the numbers too.
        const char* const rows[][10] = {
            {"摘要", "科目模式", "对应科目", "借方科目", "贷方科目", "余额处理条件", "日期类型", "交易日类型",
             "天数(T+N)", "结转频度"},
            {"命令行导入", "底级科目模式", "300301 上交所清算款", "102101", "300301", "1", "交易日", "01", "3",
             "按日结转"},
            {"天数太多", "底级科目模式", "300301", "102101", "300301", "1", "交易日", "01", "25", "按日结转"},
        };
        // Rows count from 0 here but from 1 in the report, as in a spreadsheet: rows[1] is
        // reported as 2 and rows[2] as 3.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 10; ++c)
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), rows[r][c], nullptr);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }
    // Exit code 1 though nothing was to be stored: a script can use the dry run to learn whether
    // the whole workbook would pass.
    CliRun r = cfbiz({"--db", db.url(), "--user", "clerk", "import", file, "--fund", "3", "--dry-run"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("2\t可导入\t3\t命令行导入"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("3\t未通过\t3\t天数太多\t[结转天数]不能大于 20天，请重新录入！")))
        << r.out.toStdString();
    // All or nothing (the default): one bad row, nothing added.
    r = cfbiz({"--db", db.url(), "--user", "clerk", "import", file, "--fund", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("没有导入任何规则"))) << r.out.toStdString();
    // With --passing the good row goes in despite the bad one. Its row number stays 2, the place
    // in the workbook.
    r = cfbiz({"--db", db.url(), "--user", "clerk", "import", file, "--fund", "3", "--passing"});
    EXPECT_TRUE(r.out.contains(QStringLiteral("2\t已导入"))) << r.out.toStdString();
    r = cfbiz({"--db", db.url(), "--user", "admin", "call", "QSKZDJZ_List", "<param FundID=\"3\"/>", "--json"});
    // Three rules from the demo and the one just imported. A higher number would mean that the dry
    // run or the refused import had stored something.
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("result").toInt(), 4);
    // Not a workbook.
    r = cfbiz({"--db", db.url(), "--user", "clerk", "import", dir.filePath(QStringLiteral("none.xlsx"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法打开文件"))) << r.err.toStdString();
}

// --- trading calendars ---------------------------------------------------------------------------

namespace {

// The years of one type as "cfbiz calendar list --json" shows them: year -> [days, demo, kind].
QMap<int, QString> calendarYears(const QString& url, const QString& type)
{
    // Uses viewer, who may read calendars without being able to change them. A failed run gives no
    // JSON and so an empty map, which the callers' checks on size or values then catch.
    const CliRun r = cfbiz({"--db", url, "--user", "viewer", "calendar", "list", "--type", type, "--json"});
    QMap<int, QString> out;
    const QJsonArray years = QJsonDocument::fromJson(r.out.toUtf8()).array();
    for (const QJsonValue v : years) {
        const QJsonObject o = v.toObject();
        // Keyed by year, so two maps can be compared whatever order the program lists the years
        // in.
        out.insert(o.value("year").toInt(), QStringLiteral("%1 %2 %3")
                                                .arg(o.value("days").toInt())
                                                .arg(o.value("demo").toBool() ? "demo" : "file")
                                                .arg(o.value("kind").toString()));
    }
    return out;
}

// Writes the bytes unchanged, so byte order marks and line ends reach the program as given. An
// existing file of that name is replaced, and the content is complete on return because the QFile
// closes as it goes out of scope.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

} // namespace

TEST(CfbizCalendar, ImportsTradingDaysAndHolidaysReplacingTheYearsOfTheFile)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    const int year = QDate::currentDate().year();
    // Kept to compare with later, since an import may replace only the years it covers.
    const QMap<int, QString> demo = calendarYears(db.url(), "02");
    ASSERT_EQ(demo.size(), 2);
    EXPECT_EQ(demo.value(year), "261 demo trading"); // Monday to Friday, no holidays invented
    QTemporaryDir dir;

    // Holidays of 2030 (weekends excluded as well), with a title line, Excel's date form and a comment.
    const QString holidays = writeFile(dir, "h2030.csv",
                                       "\xEF\xBB\xBF"
                                       "日期,名称\r\n2030-01-01,元旦\r\n# 春节\r\n2030/2/4\r\n\"2030-02-05\";春节\r\n"
                                       "20300206\r\n\r\n2030-02-09\r\n");
    CliRun r =
        cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "02", "--holidays", holidays});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Five dates are listed, but 2030-02-09 is a Saturday and was no trading day anyway: 261 - 4 =
    // 257. Subtracting each listed date would give 256.
    EXPECT_TRUE(r.out.contains(QStringLiteral("2030年，共257个交易日"))) << r.out.toStdString();
    EXPECT_EQ(calendarYears(db.url(), "02").value(2030), "257 file holidays"); // 261 weekdays less four

    // A list of trading days covering 2030 and 2031 replaces 2030 and adds 2031.
    const QString days = writeFile(dir, "d.csv", "2030-01-02\n2030-01-03\n2031-01-02\n");
    // Without --holidays the dates are the trading days themselves, so 2030 falls from 257 days to
    // the 2 listed. The years to replace are taken from the dates.
    r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "02", days});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QMap<int, QString> now = calendarYears(db.url(), "02");
    EXPECT_EQ(now.value(2030), "2 file trading");
    EXPECT_EQ(now.value(2031), "1 file trading");
    EXPECT_EQ(now.value(year), demo.value(year)); // other years stay

    // --years names a year without any holiday.
    const QString none = writeFile(dir, "none.csv", "日期\n");
    // The file holds only a title, so no date could tell which year is meant.
    r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "03", "--holidays", "--years",
               "2032", none});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 2032 is a leap year that starts on a Thursday: 52 weeks give 260 weekdays, and the two days
    // left over, a Thursday and a Friday, make 262.
    EXPECT_EQ(calendarYears(db.url(), "03").value(2032), "262 file holidays");

    const CliRun text = cfbiz({"--db", db.url(), "--user", "viewer", "calendar", "list"});
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains(QStringLiteral("02 银行间交易日：%1年（261个交易日，演示数据）").arg(year)))
        << text.out.toStdString();
    // An imported year also shows the name of its file and who imported it, where a demo year
    // shows only that it is demo data.
    EXPECT_TRUE(text.out.contains(QStringLiteral("2031年（1个交易日，交易日清单 d.csv，admin）")));
}

TEST(CfbizCalendar, ReadsTheFirstSheetOfAWorkbook)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    QTemporaryDir dir;
    // Holidays of 2030: a title row, a date cell, a text cell, a bare day serial, an empty row between.
    auto workbook = [&](const char* name, bool bad) {
        // Builds a workbook under the given name; with `bad` it also has a cell that is no date.
        // Rows 3 and 5, counted from 0, stay empty, so an empty row must neither end the reading
        // nor shift the row numbers.
        QString path = dir.filePath(QLatin1String(name));
        lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, "休市日");
        lxw_format* date = workbook_add_format(wb);
        // A date cell holds just a number, and only its format marks it as a date; the bare number
        // further down has no such mark and must be understood all the same.
        format_set_num_format(date, "yyyy-mm-dd");
        worksheet_write_string(ws, 0, 0, "日期", nullptr);
        lxw_datetime d{2030, 1, 1, 0, 0, 0};
        worksheet_write_datetime(ws, 1, 0, &d, date);
        worksheet_write_string(ws, 2, 0, "2030/2/4", nullptr);
        worksheet_write_number(ws, 4, 0, 47519, nullptr); // 2030-02-05 as a day serial
        if (bad)
            worksheet_write_string(ws, 6, 0, "二月六日", nullptr);
        EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
        return path;
    };
    // The bad workbook goes first, while 2030 is still absent, so the check after it shows that
    // its good rows were not stored either.
    CliRun r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "04", "--holidays",
                      workbook("bad.xlsx", true)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("第7行：“二月六日”不是日期"))) << r.err.toStdString();
    EXPECT_FALSE(calendarYears(db.url(), "04").contains(2030));
    r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "04", "--holidays",
               workbook("h.xlsx", false)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Three holidays, all on weekdays: 261 - 3 = 258.
    EXPECT_EQ(calendarYears(db.url(), "04").value(2030), "258 file holidays");
    // Not a workbook: the reader's message, nothing imported.
    const QString fake = writeFile(dir, "fake.xlsx", "2030-01-02\n");
    // The content would pass as a text list of trading days, but the name says workbook, and the
    // program must not fall back to reading it as text.
    r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "04", fake});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("未导入任何数据"))) << r.err.toStdString();
    EXPECT_EQ(calendarYears(db.url(), "04").value(2030), "258 file holidays");
}

TEST(CfbizCalendar, AMalformedLineImportsNothingAndNamesTheLine)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    // Compared as a whole at the end: after all the refused imports the calendar must be exactly
    // as it was.
    const QMap<int, QString> before = calendarYears(db.url(), "01");
    QTemporaryDir dir;
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"2030-01-02\n2030-01-03\n2030-02-30\n", "第3行：“2030-02-30”不是日期"},
        {"日期\n2030-01-02\n\n2030-01-0x\n", "第4行"},
        {"2030-01-02\n2030/1/2\n", "第2行：日期 2030-01-02 与第1行重复"},
        {"", "没有日期"},
    };
    for (const auto& c : cases) {
        const QString f = writeFile(dir, "bad.csv", c.content);
        const CliRun r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "01", f});
        EXPECT_EQ(r.exitCode, 1) << c.content;
        // Looks for a part of the message, so a case may give only the piece that matters, such as
        // the line number.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
    // A file with nothing wrong in it, used again below so that each refusal comes from the option
    // or the user.
    const QString f = writeFile(dir, "ok.csv", "2030-01-02\n");
    CliRun r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "01", "--years", "2031", f});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("第1行：日期 2030-01-02 不在 --years 指定的年份内")));
    r = cfbiz({"--db", db.url(), "--user", "clerk", "calendar", "import", "--type", "01", f});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无权维护交易日历")));
    r = cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", "--type", "01", dir.filePath("missing.csv")});
    EXPECT_EQ(r.exitCode, 1);
    // --type is left out, which is wrong usage and gives 2, while a missing file gives 1.
    EXPECT_EQ(cfbiz({"--db", db.url(), "--user", "admin", "calendar", "import", f}).exitCode, 2);
    EXPECT_EQ(calendarYears(db.url(), "01"), before);
}

TEST(Cfbiz, CheckListsStoredRulesTheChecksRefuseAndFailsThen)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    CliRun r = cfbiz({"--db", db.url(), "check"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The whole output is compared, so a freshly made demo must pass every check without a remark.
    EXPECT_EQ(r.out, QStringLiteral("没有发现问题\n"));
    // Stored before the checks held: condition 10 on a subject that offers 1, 2, 7 and 8.
    ASSERT_TRUE(db.rawExec("UPDATE cf_rule SET l_yezfbz = '10' WHERE l_bh = 1"));
    r = cfbiz({"--db", db.url(), "check"});
    // Findings make the command fail, so a scheduled job can notice them without reading the text.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("1\t1\t[余额处理条件]10不是对应科目300301可选的条件")))
        << r.out.toStdString();
    r = cfbiz({"--db", db.url(), "check", "--json"});
    const QJsonArray list = QJsonDocument::fromJson(r.out.toUtf8()).array();
    // Only the altered rule is reported; the rest of the demo still passes.
    ASSERT_EQ(list.size(), 1) << r.out.toStdString();
    EXPECT_EQ(list[0].toObject().value("id").toInt(), 1);
    // It still opens.
    r = cfbiz({"--db", db.url(), "--user", "admin", "call", "QSKJZ_Item", "<Params FundID=\"1\" ItemID=\"1\"/>"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
}

namespace {

// The balances of account set 1 on a date as "cfbiz balances list --json" shows them: code -> "debit credit".
QMap<QString, QString> balancesOn(const QString& url, const QString& date)
{
    // Always asks for account set 1. The amounts stay text, so "0.30" is compared digit by digit
    // and a rounding error cannot hide in a floating-point comparison.
    const CliRun r =
        cfbiz({"--db", url, "--user", "viewer", "balances", "list", "--fund", "1", "--date", date, "--json"});
    QMap<QString, QString> out;
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
    for (const QJsonValue v : rows)
        out.insert(v["code"].toString(), v["debit"].toString() + ' ' + v["credit"].toString());
    return out;
}

} // namespace

TEST(CfbizBalances, ImportsATrialBalanceWholeAndPreviewsFromIt)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    QTemporaryDir dir;
    // The part common to all imports. It ends with --date, so each use must add the date first and
    // then the file.
    const QStringList import = {"--db", db.url(), "--user", "clerk", "balances", "import", "--fund", "1", "--date"};

    // Column titles in any order, a grouped amount, an empty cell for zero.
    const QString titled = writeFile(dir, "tb.csv",
                                     "\xEF\xBB\xBF科目名称,贷方余额,科目代码,借方余额\r\n"
                                     "上交所清算款,,300301,\"1,000.50\"\r\n深交所清算款,250.20,300302,\r\n");
    CliRun r = cfbiz(import + QStringList{"2030-01-02", titled});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The quotes keep the comma of "1,000.50" from splitting the cell, and as a thousands
    // separator it is dropped: 1000.50. The empty cells become 0.00.
    EXPECT_EQ(balancesOn(db.url(), "2030-01-02"),
              (QMap<QString, QString>{{"300301", "1000.50 0.00"}, {"300302", "0.00 250.20"}}));

    // One signed column from a workbook: a sum's binary fraction is no third decimal; the date is replaced whole.
    const QString path = dir.filePath("tb.xlsx");
    lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "余额表");
    worksheet_write_string(ws, 0, 0, "科目代码", nullptr);
    worksheet_write_string(ws, 0, 1, "余额", nullptr);
    worksheet_write_string(ws, 1, 0, "300301", nullptr);
    // In binary this is 0.30000000000000004. It has to be stored as 0.30, although a text file
    // with 1.005 is refused below for its third decimal.
    worksheet_write_number(ws, 1, 1, 0.1 + 0.2, nullptr);
    // The subject code as a number cell, where the row above has it as text; both must give the
    // same kind of code.
    worksheet_write_number(ws, 2, 0, 300302, nullptr);
    // In a signed column a minus means credit, so -12.5 becomes "0.00 12.50".
    worksheet_write_number(ws, 2, 1, -12.5, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    r = cfbiz(import + QStringList{"2030-01-02", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(balancesOn(db.url(), "2030-01-02"),
              (QMap<QString, QString>{{"300301", "0.30 0.00"}, {"300302", "0.00 12.50"}}));

    // A bad line names itself and imports nothing.
    const struct {
        const char* content;
        const char* message;
    } bad[] = {
        {"300301,1,0\n300302,1.005,0\n", "第2行：借方余额“1.005”不是金额（最多两位小数），未导入任何余额"},
        {"300301,1,0\n\n300301,2,0\n", "第3行：科目[300301]与第1行重复，未导入任何余额"},
        {"300301,1,0\n9999,2,0\n", "第2行：账套[1 远航成长混合]中没有科目[9999]，未导入任何余额"},
        {"300301,1,0,4\n", "第1行：应为 科目代码,借方余额,贷方余额 三列，或 科目代码,余额 两列，未导入任何余额"},
        {"代码,金额\n300301,1\n",
         "第1行的列标题应有“科目代码”和“借方余额”“贷方余额”，或“科目代码”和“余额”，未导入任何余额"},
    };
    // Each import aims at the date that already has balances, which the check after the loop must
    // find unchanged. The messages are compared whole, apart from the line end that trimmed()
    // takes off.
    for (const auto& b : bad) {
        r = cfbiz(import + QStringList{"2030-01-02", writeFile(dir, "bad.csv", b.content)});
        EXPECT_EQ(r.exitCode, 1) << b.content;
        EXPECT_EQ(r.err.trimmed().toStdString(), b.message);
    }
    EXPECT_EQ(balancesOn(db.url(), "2030-01-02").value("300301"), "0.30 0.00");

    // Rule 3 (monthly, natural days, mode 2 over 3003) on 2030-01-31 from the balances of that day.
    r = cfbiz(import + QStringList{"2030-01-31", writeFile(dir, "m.csv", "300301,-100\n300302,0.05\n")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = cfbiz({"--db", db.url(), "--user", "viewer", "preview", "--fund", "1", "--rule", "3", "--date", "2030-01-31",
               "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject p = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(p["date"].toString(), "2030-01-31");
    // 100.00 + 0.05: the total adds up the amounts of the lines and does not offset them, which
    // would give 99.95.
    EXPECT_EQ(p["total"].toString(), "100.05");
    const QJsonArray lines = p["rules"][0]["lines"].toArray();
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    // 300301 was imported as -100, a credit balance, so it is debited to bring it to zero, with
    // 100201 on the other side.
    EXPECT_EQ(lines[0]["debit"].toString() + '>' + lines[0]["credit"].toString() + ' ' + lines[0]["amount"].toString(),
              "300301>100201 100.00");
    // 300302 has a debit balance, so the sides change places and the amount stays positive.
    EXPECT_EQ(lines[1]["debit"].toString() + '>' + lines[1]["credit"].toString() + ' ' + lines[1]["amount"].toString(),
              "100201>300302 0.05");
    // The same rule a day earlier: 30 January is not the end of the month, so nothing is carried
    // forward and the text names the next day on which it will be.
    r = cfbiz({"--db", db.url(), "--user", "viewer", "preview", "--fund", "1", "--rule", "3", "--date", "2030-01-30"});
    EXPECT_TRUE(r.out.contains(QStringLiteral("不结转：2030-01-30 不是结转日（下次结转日 2030-01-31）")))
        << r.out.toStdString();
    // Without --rule or --date, so the refusal has to come from the account set alone.
    r = cfbiz({"--db", db.url(), "--user", "clerk", "preview", "--fund", "8"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.trimmed().toStdString(), "用户[clerk]无权访问账套[8 沧海港股通精选]");
}

// A copy made read-only for an auditor, opened by an ordinary user (not root, whom no file mode stops): reads work,
// every write is refused with the read-only message, nothing is created beside the file.
TEST(Cfbiz, AReadOnlyCopyIsReadByAnOrdinaryUserAndNeverWritten)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // QTemporaryDir makes its folder accessible to its owner only, so another user could not even
    // reach the copy inside.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    const QString folder = tmp.filePath("audit");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + "/copy.db";
    const QString url = "sqlite:" + path;
    // Has to run before the modes below are set, since it creates and fills the file.
    ASSERT_EQ(cfbiz({"--db", url, "init", "--demo"}).exitCode, 0);
    // A copy handed over is one file, so everything must be in it. Data left in a -wal file beside
    // it would be missing from the copy.
    ASSERT_FALSE(QFile::exists(path + "-wal"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    // The folder as well as the file: SQLite creates its journal files beside the database, which
    // takes write access to the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const auto asOrdinaryUser = [&](const QStringList& args) {
        QProcess p;
        // Run as root, the program is started through setpriv with an unprivileged user and group
        // and no further groups, because root is not bound by file modes. Otherwise it starts
        // directly: the modes above deny writing to the owner too.
        if (::geteuid() == 0) {
            p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", CF_CFBIZ_PATH} + args);
        } else {
            p.start(CF_CFBIZ_PATH, args);
        }
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return CliRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                      QString::fromUtf8(p.readAllStandardError())};
    };
    CliRun r =
        asOrdinaryUser({"--db", url, "--user", "clerk", "call", "QSKZDJZ_List", "<param FundID=\"1\"/>", "--json"});
    ASSERT_EQ(r.exitCode, 0) << (r.out + r.err).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("result").toInt(), 6) << r.out.toStdString();
    EXPECT_EQ(asOrdinaryUser({"--db", url, "check"}).exitCode, 0);
    // Both writes are asked for as admin, so a missing right cannot be the reason for the refusal.
    // They take two different ways, deleting one rule and importing rows.
    for (const QStringList& write :
         {QStringList{"--user", "admin", "call", "QSKJZ_Item_Del",
                      "<Param FundID=\"1\" ItemID=\"1\" ztbh_ItemID=\"'1_1'\"/>", "--json"},
          QStringList{"--user", "admin", "call", "QSKJZ_Item_Import",
                      "<Param Mode=\"all\" DryRun=\"0\"><Row FundID=\"1\"/></Param>", "--json"}}) {
        // With --json the refusal is part of the answer on standard output, so the message is read
        // from there and not from standard error.
        r = asOrdinaryUser(QStringList{"--db", url} + write);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(QJsonDocument::fromJson(r.out.toUtf8())
                        .object()
                        .value("message")
                        .toString()
                        .contains(QStringLiteral("只读")))
            << (r.out + r.err).toStdString();
    }
    // No -journal, -wal or -shm file may be left beside the copy. Afterwards the folder is made
    // writable again, or the temporary directory could not be removed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"copy.db"});
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}
