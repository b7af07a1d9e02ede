// Setting an office up without SQL: account sets and their parameters, charts of accounts imported, replaced
// and copied, dictionaries, and the catalogue of business methods, through the administrators' command line.
#include "MethodCatalogue.h"
#include "server_test_util.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <xlsxwriter.h>

namespace {

// Runs the cfbiz command line as a child process and checks its exit codes, messages and JSON,
// mostly against a database made for the running test. The Office tests run on SQLite and on
// PostgreSQL: SetUp creates and initialises the database, run() puts its address in front of the
// arguments, and json(), checksum() and addRule() build on that. A refused command is proved
// harmless by taking checksum() before it and comparing afterwards. The two MethodCatalogue tests
// use SQLite with demo data and pass the database address themselves; one of them also calls the
// business server directly in the test process.
struct CliRun {
    int exitCode;
    QString out, err;
};

// A password that passes the strength checks, for the users the tests add.
const QByteArray kPassword = "Gantt-Lantern-47\n";

// Sends the input to the child whether or not the command reads it, so a test adding a user with
// --password-stdin needs no extra argument. Output and errors are kept apart because results are
// read from the one and refusals from the other, both as UTF-8.
CliRun cfbiz(const QStringList& args, const QByteArray& input = kPassword)
{
    QProcess p;
    p.start(QStringLiteral(CF_CFBIZ_PATH), args);
    p.write(input);
    // Closing standard input gives the child an end of input after the bytes written above; a
    // command reading to the end would otherwise wait until the 60 second limit.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QString example(const QString& name)
{
    return QStringLiteral(CF_EXAMPLES_DIR "/") + name;
}

const char* const kTitles = "科目代码,科目名称,上级科目,余额方向,科目类别,余额处理条件,结转用途\n";

// A small chart: two bottom-level subjects under 3003, one under 1021.
const char* const kSmallChart = "3003,证券清算款,,贷,共同,99,对应借贷\n"
                                "300301,上交所清算款,3003,借,共同,1,对应借贷\n"
                                "300302,深交所清算款,3003,贷,共同,4,对应借贷\n"
                                "1021,结算备付金,,借,资产,5,对应借贷\n"
                                "102101,上交所结算备付金,1021,借,资产,1,对应借贷\n";

// The parameter is the backend name, "sqlite" or "postgresql". GoogleTest builds a new fixture
// object for every test, so the tests share neither database nor temporary directory and can reuse
// codes such as account set 1.
class Office : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        db = std::make_unique<cftest::TestDb>(GetParam());
        CF_REQUIRE_DB(*db);
        // Initialised without --demo: the tests count what they add themselves, for example
        // exactly two account sets after two book add commands.
        const CliRun r = run({"init"});
        // The skip needs all of these at once: init failed, the backend is not SQLite, the run is
        // not in CI, and the error begins with the text for a failed connection. In CI an
        // unreachable PostgreSQL therefore fails at the assertion below instead of passing
        // unnoticed as a skip.
        if (r.exitCode != 0 && GetParam() != QLatin1String("sqlite") && !cftest::inCi() &&
            r.err.startsWith(QStringLiteral("无法连接")))
            GTEST_SKIP() << "NOTICE: PostgreSQL tests skipped: " << r.err.toStdString();
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    CliRun run(QStringList args) const
    {
        // The address goes in first and --db second, because each prepend lands in front of the
        // last: {"book", "list"} becomes --db, address, book, list. The list is taken by value, so
        // the caller's own is not changed.
        args.prepend(db->url());
        args.prepend(QStringLiteral("--db"));
        return cfbiz(args);
    }
    QString file(const QString& name, const QByteArray& text) const
    {
        // Opening for writing truncates, so a loop may use one name for many texts, as the bad.csv
        // cases do. The QFile is closed, and its buffer written out, when this function returns,
        // which is before the caller hands the path to cfbiz.
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    QJsonArray json(const QStringList& args) const
    {
        // Output that is not a JSON array comes back as an empty array, so the callers' size
        // checks catch it. The exit code is checked with EXPECT because GoogleTest's ASSERT macros
        // cannot be used in a function that returns a value.
        const CliRun r = run(QStringList(args) << QStringLiteral("--json"));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).array();
    }
    QString checksum() const
    {
        // Opens the database afresh in the test process on every call. The cfbiz child that made
        // the changes has been waited for by then, so the value reflects what it stored.
        cfserver::BusinessServer s;
        EXPECT_TRUE(s.open(db->url()));
        return s.checksum();
    }
    // Rule 1 in account set 1 over 300301 (corresponding and credit) and 102101 (debit), by the business method.
    void addRule() const
    {
        run({"user", "add", "boss", "--super", "--password-stdin"}); // once: the tests may have added him
        // A chart with 300301 and 102101 has to be imported into account set 1 first, as all
        // callers do. The rule is sent with ItemID 0, and the tests then refer to it as rule 1. A
        // failed assertion here ends only this helper, not the test that called it.
        const CliRun r =
            run({"--user", "boss", "call", "QSKJZ_Item_Add",
                 "<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"04\" l_ts=\"0\" "
                 "l_rqlx=\"1\" vc_JYRLX=\"\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                 "vc_dfkm=\"300301\" vc_zy=\"上交所清算款结转\" l_yezfbz=\"1\"/>"});
        ASSERT_EQ(r.exitCode, 0) << (r.out + r.err).toStdString();
    }

    // Held by pointer so that SetUp can build it from the test parameter.
    std::unique_ptr<cftest::TestDb> db;
    // Holds the files the tests write; QTemporaryDir deletes the directory with its contents when
    // the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_P(Office, AccountSetsAreAddedChangedAndRemovedWithTheirHistory)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长", "--full-name", "远航成长混合型证券投资基金"}).exitCode, 0);
    ASSERT_EQ(run({"book", "add", "6", "远航侧袋", "--type", "侧袋账套"}).exitCode, 0);
    // The name is typed in lower case here and looked up in capitals below, which pins down that
    // parameter names are stored in upper case.
    ASSERT_EQ(run({"book", "param", "1", "fyjs_glrfxzbjbl", "12.5"}).exitCode, 0);
    ASSERT_EQ(run({"book", "rename", "1", "远航成长A"}).exitCode, 0);

    QJsonArray books = json({"book", "list"});
    ASSERT_EQ(books.size(), 2);
    const QJsonObject first = books[0].toObject();
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("远航成长A"));
    // The rename to 远航成长A changed the short name only; the full name given when the set was added
    // must survive it.
    EXPECT_EQ(first.value("fullName").toString(), QStringLiteral("远航成长混合型证券投资基金"));
    EXPECT_EQ(first.value("type").toString(), QStringLiteral("管理账套"));
    EXPECT_EQ(first.value("params").toObject().value("FYJS_GLRFXZBJBL").toString(), QStringLiteral("12.5"));
    EXPECT_EQ(books[1].toObject().value("fullName").toString(),
              QStringLiteral("远航侧袋")); // the name, when none given
    EXPECT_EQ(books[1].toObject().value("type").toString(), QStringLiteral("侧袋账套"));

    // What the methods read: the editor's risk-reserve ratio, the selector's account sets.
    ASSERT_EQ(run({"user", "add", "boss", "--super", "--password-stdin"}).exitCode, 0);
    // The default passed, 10, differs from the stored 12.5, so an answer of 12.5 can only come
    // from the stored parameter and not from the fallback.
    CliRun r = run({"--user", "boss", "call", "Get_Account_SysParam",
                    "<Param FundID=\"1\" Param=\"FYJS_GLRFXZBJBL\" Default=\"10\"/>", "--json"});
    // With --json a call prints an object whose "data" field is itself text holding a rowset, so
    // it is decoded twice: first as JSON, then by parseRowset, from which row 0 is read.
    EXPECT_EQ(cftest::parseRowset(QJsonDocument::fromJson(r.out.toUtf8()).object().value("data").toString())
                  .at(0, "vc_value"),
              QStringLiteral("12.5"));

    // Each change is in the history of its account set, with who made it.
    r = run({"--user", "boss", "history", "--fund", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList ops;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out.toUtf8()).array())
        ops << v.toObject().value("operation").toString();
    // The history comes newest first: rename, parameter, addition, the reverse of the commands
    // above. The addition of account set 6 must not appear, because the query is limited to fund
    // 1.
    EXPECT_EQ(ops, (QStringList{QStringLiteral("账套修改"), QStringLiteral("账套参数"), QStringLiteral("账套新增")}));

    // An account set with rules stays; an empty one goes, its history kept.
    ASSERT_EQ(run({"subjects", "import", "--fund", "1", file("c.csv", QByteArray(kTitles) + kSmallChart)}).exitCode, 0);
    addRule();
    // Taken after the rule is added, so the comparison covers the account set together with the
    // rule that blocks its removal.
    const QString before = checksum();
    r = run({"book", "remove", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("还有1条清算款结转规则，不能删除"))) << r.err.toStdString();
    EXPECT_EQ(checksum(), before);
    // Account set 6 has neither chart nor rules, so the same command that was refused for set 1
    // succeeds here and leaves one set in the list.
    r = run({"book", "remove", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(json({"book", "list"}).size(), 1);
}

TEST_P(Office, BadAccountSetInputIsRefusedAndChangesNothing)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长"}).exitCode, 0);
    const QString before = checksum();
    const struct {
        const char* name;
        QStringList args;
        // Two kinds of failure are told apart: 2 for an account set code that is not a positive
        // number, such as x1 or 0, and 1 for well-formed commands refused for their content, such
        // as a name of 101 characters where 100 are allowed.
        int exitCode;
        const char* says;
    } cases[] = {
        {"code taken", {"book", "add", "1", "又一个"}, 1, "账套[1]已存在"},
        {"code not a number", {"book", "add", "x1", "名称"}, 2, "账套代码应为正整数"},
        {"code zero", {"book", "add", "0", "名称"}, 2, "账套代码应为正整数"},
        {"blank name", {"book", "add", "2", "  "}, 1, "账套名称不能为空"},
        {"long name", {"book", "add", "2", QString(101, QChar(u'名'))}, 1, "账套名称不能超过100个字符"},
        {"unknown type", {"book", "add", "2", "名称", "--type", "私募账套"}, 1, "账套类型“私募账套”不正确"},
        {"rename unknown", {"book", "rename", "9", "名称"}, 1, "账套[9]不存在"},
        {"remove unknown", {"book", "remove", "9"}, 1, "账套[9]不存在"},
        {"ratio not a number", {"book", "param", "1", "FYJS_GLRFXZBJBL", "12%"}, 1, "应为0到100之间的数"},
        {"ratio above 100", {"book", "param", "1", "FYJS_GLRFXZBJBL", "101"}, 1, "应为0到100之间的数"},
        {"param name", {"book", "param", "1", "a b", "1"}, 1, "参数名“A B”不正确"},
        {"param of unknown set", {"book", "param", "9", "X", "1"}, 1, "账套[9]不存在"},
        {"computed dictionary", {"dict", "set", "用户账套", "1", "x"}, 1, "由账套或用户生成"},
        {"dictionary caption", {"dict", "set", "10101", "09", ""}, 1, "字典名称不能为空"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.name << ": " << r.err.toStdString();
    }
    // One comparison after the loop covers all the cases, so a change made by any of them shows up
    // here; the case names above only tell which exit code or message was wrong.
    EXPECT_EQ(checksum(), before);
}

TEST_P(Office, ChartsImportFromCsvAndWorkbookWithTheBottomLevelFromTheTree)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长"}).exitCode, 0);
    ASSERT_EQ(run({"book", "add", "4", "星河货币"}).exitCode, 0);
    CliRun r = run({"subjects", "import", "--fund", "1", example("chart-securities-fund.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The expected text stops after the count of new subjects, leaving the rest of the summary
    // line free to change.
    EXPECT_TRUE(r.out.contains(QStringLiteral("21个（新增21"))) << r.out.toStdString();
    const QJsonArray chart = json({"subjects", "list", "--fund", "1"});
    ASSERT_EQ(chart.size(), 21);
    QHash<QString, QJsonObject> byCode;
    for (const QJsonValue& v : chart)
        byCode.insert(v.toObject().value("code").toString(), v.toObject());
    // 300303 is not bottom level because 30030301 names it as its parent; 30030301 has nothing
    // beneath it and so is.
    EXPECT_FALSE(byCode["300303"].value("leaf").toBool());
    EXPECT_TRUE(byCode["30030301"].value("leaf").toBool());
    EXPECT_EQ(byCode["30030301"].value("parent").toString(), QStringLiteral("300303"));
    EXPECT_EQ(byCode["300302"].value("direction").toInt(), -1);
    EXPECT_EQ(byCode["300302"].value("conditions").toString(), QStringLiteral("4"));
    EXPECT_EQ(byCode["1002"].value("offers").toString(), QStringLiteral("12"));
    EXPECT_EQ(byCode["6011"].value("kind").toString(), QStringLiteral("损益"));

    // The editor's look-ups see it: the boxes' lists and the subject's direction.
    ASSERT_EQ(run({"user", "add", "boss", "--super", "--password-stdin"}).exitCode, 0);
    // The look-up must agree with the listing: the direction -1 read above for 300302 comes back
    // here as l_kind.
    r = run({"--user", "boss", "call", "Account_KM_Item", "<Param FundID=\"1\" VC_Code=\"300302\"/>", "--json"});
    EXPECT_EQ(
        cftest::parseRowset(QJsonDocument::fromJson(r.out.toUtf8()).object().value("data").toString()).at(0, "l_kind"),
        QStringLiteral("-1"));

    // Without a parent column the code's levels decide; a workbook reads like the CSV.
    r = run({"subjects", "import", "--fund", "4", "--levels", "4-2-2", example("chart-money-fund-levels.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString xlsx = m_dir.filePath("chart.xlsx");
    {
        lxw_workbook* wb = workbook_new(xlsx.toLocal8Bit().constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        // The titles are shorter than those in kTitles, 代码 for 科目代码 for instance, and there is no
        // parent or category column, so this also tests the alternative titles and the optional
        // columns.
        const char* rows[][5] = {{"代码", "名称", "方向", "条件", "用途"},
                                 {"1021", "结算备付金", "借", "5", "对应,借,贷"},
                                 {"102101", "上交所结算备付金", "借", "1", "对应,借,贷"}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 5; ++j)
                worksheet_write_string(ws, lxw_row_t(i), lxw_col_t(j), rows[i][j], nullptr);
        // Rows and columns count from 0, so this is the sheet's fourth row. The numeric cell has
        // to be read back as the code "3003", with no decimals, and the -1 further down has to be
        // accepted as a direction just as 借 and 贷 are.
        worksheet_write_number(ws, 3, 0, 3003, nullptr); // a code typed as a number
        worksheet_write_string(ws, 3, 1, "证券清算款", nullptr);
        worksheet_write_number(ws, 3, 2, -1, nullptr);
        // libxlsxwriter writes the file only when the workbook is closed, so this must come before
        // the import.
        workbook_close(wb);
    }
    // Neither --levels nor a parent column is given this time, yet 102101 must still end up under
    // 1021. Finding exactly three subjects afterwards shows the set holds the workbook's rows and
    // no others.
    r = run({"subjects", "import", "--fund", "4", xlsx});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray fromBook = json({"subjects", "list", "--fund", "4"});
    ASSERT_EQ(fromBook.size(), 3);
    EXPECT_EQ(fromBook[2].toObject().value("code").toString(), QStringLiteral("3003"));
    EXPECT_EQ(fromBook[2].toObject().value("direction").toInt(), -1);
    EXPECT_EQ(fromBook[1].toObject().value("parent").toString(), QStringLiteral("1021"));

    // The listing is a file the import takes again, unchanged.
    r = run({"subjects", "list", "--fund", "1"});
    const QString listed = file("listed.tsv", r.out.toUtf8());
    r = run({"subjects", "import", "--fund", "1", listed});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("未变21"))) << r.out.toStdString();
}

TEST_P(Office, ABadRepeatedOrOrphanedLineIsRefusedWithItsNumberAndNothingIsImported)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长"}).exitCode, 0);
    ASSERT_EQ(run({"subjects", "import", "--fund", "1", file("ok.csv", QByteArray(kTitles) + kSmallChart)}).exitCode,
              0);
    // A good chart is already in place, so the final comparison shows that a refused file leaves
    // the existing chart whole, beyond merely adding nothing.
    const QString before = checksum();
    const QByteArray titles(kTitles);
    const struct {
        const char* name;
        QByteArray text;
        const char* says;
    } cases[] = {
        {"repeated code", titles + "1021,结算备付金,,借,资产,5,\n102101,甲,1021,借,资产,1,\n1021,又一个,,借,资产,0,\n",
         "第4行：科目代码1021重复（第2行已有）"},
        {"orphan", titles + "1021,结算备付金,,借,资产,5,\n10210101,甲,102101,借,资产,1,\n",
         "第3行：科目10210101的上级科目102101不在文件中"},
        {"bad direction", titles + "1021,结算备付金,,平,资产,5,\n", "第2行：科目1021的余额方向“平”不正确"},
        {"bad kind", titles + "1021,结算备付金,,借,费用,5,\n", "第2行：科目1021的类别“费用”不正确"},
        {"bad condition set", titles + "1021,结算备付金,,借,资产,7,\n", "第2行：科目1021的余额处理条件“7”不正确"},
        {"bad box", titles + "1021,结算备付金,,借,资产,5,对应借平\n", "第2行：科目1021的结转用途“对应借平”不正确"},
        {"empty code", titles + ",结算备付金,,借,资产,5,\n", "第2行：科目代码为空"},
        {"empty name", titles + "1021,,,借,资产,5,\n", "第2行：科目1021的名称为空"},
        {"bad code", titles + "10 21,结算备付金,,借,资产,5,\n", "第2行：科目代码“10 21”不正确"},
        {"own parent", titles + "1021,结算备付金,1021,借,资产,5,\n", "第2行：科目1021的上级是它自己"},
        {"circle", titles + "1021,甲,102101,借,资产,5,\n102101,乙,1021,借,资产,1,\n", "上级关系成环"},
        {"comment lines count", "# 说明\n" + titles + "1021,结算备付金,,借,资产,5,\n1021,又一个,,借,资产,0,\n",
         "第4行：科目代码1021重复（第3行已有）"},
        {"open quote", titles + "1021,\"结算备付金,,借,资产,5,\n", "第2行：引号没有结束"},
        {"no direction column", "科目代码,科目名称\n1021,结算备付金\n", "第1行：标题行中没有“余额方向”列"},
        {"only titles", titles, "文件中没有科目"},
    };
    for (const auto& c : cases) {
        const CliRun r = run({"subjects", "import", "--fund", "1", file("bad.csv", c.text)});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("未导入任何科目"))) << c.name << ": " << r.err.toStdString();
    }
    // Levels that the codes do not fit.
    const CliRun r = run({"subjects", "import", "--fund", "1", "--levels", "4-2",
                          file("levels.csv", "代码,名称,方向\n1021,结算备付金,借\n1021011,甲,借\n")});
    EXPECT_TRUE(r.err.contains(QStringLiteral("第3行：科目代码1021011的长度不合级次4-2"))) << r.err.toStdString();
    EXPECT_EQ(checksum(), before);
}

TEST_P(Office, AReplacementThatWouldBreakARuleIsRefusedThenForcedKeepingItsSubjects)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长"}).exitCode, 0);
    ASSERT_EQ(run({"subjects", "import", "--fund", "1", file("old.csv", QByteArray(kTitles) + kSmallChart)}).exitCode,
              0);
    addRule();
    // The new chart drops 102101, puts a subject under 300301 and keeps 300302; 2203 is new.
    const QByteArray next = QByteArray(kTitles) + "3003,证券清算款,,贷,共同,99,对应借贷\n"
                                                  "300301,上交所清算款,3003,借,共同,1,对应借贷\n"
                                                  "30030101,上交所股票清算款,300301,借,共同,1,对应借贷\n"
                                                  "300302,深交所清算款,3003,贷,共同,4,对应借贷\n"
                                                  "1021,结算备付金,,借,资产,5,对应借贷\n"
                                                  "2203,应付赎回款,,贷,负债,4,对应借贷\n";
    const QString path = file("new.csv", next);
    const QString before = checksum();
    CliRun r = run({"subjects", "import", "--fund", "1", path});
    EXPECT_EQ(r.exitCode, 1);
    // A rule may only use bottom-level subjects. The new chart breaks rule 1 in two ways, and both
    // must be reported at once: 300301 would gain the child 30030101, and 102101 would disappear.
    EXPECT_TRUE(r.err.contains(QStringLiteral("规则[1]：对应科目300301将不再是底级科目"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("规则[1]：借方科目102101将被删除"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--force"))) << r.err.toStdString();
    EXPECT_EQ(checksum(), before);

    // Forcing does not break the rule: the subjects it uses stay as they are, and whatever in the
    // new file conflicts with them gives way. So 102101 is kept though the file lacks it, and
    // 30030101 is left out because it would end 300301's bottom-level status.
    r = run({"subjects", "import", "--fund", "1", "--force", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("保留（规则仍在使用）：102101 上交所结算备付金"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("未导入（在保留的底级科目之下）：第4行 30030101")))
        << r.out.toStdString();
    QHash<QString, QJsonObject> byCode;
    for (const QJsonValue& v : json({"subjects", "list", "--fund", "1"}))
        byCode.insert(v.toObject().value("code").toString(), v.toObject());
    // The file's six subjects, less 30030101, plus the kept 102101, make six again.
    EXPECT_EQ(QSet<QString>(byCode.keyBegin(), byCode.keyEnd()),
              (QSet<QString>{"3003", "300301", "300302", "1021", "102101", "2203"}));
    EXPECT_TRUE(byCode["300301"].value("leaf").toBool());
    EXPECT_TRUE(byCode["102101"].value("leaf").toBool());
    // The new file has nothing under 1021, but the kept 102101 still hangs there, so the
    // bottom-level marks must be worked out from the merged chart and not from the file.
    EXPECT_FALSE(byCode["1021"].value("leaf").toBool());

    // The rule still opens and saves as it was.
    r = run({"--user", "boss", "call", "JZKM_Djkm", "<Param FundID=\"1\" Code=\"102101\"/>", "--json"});
    EXPECT_EQ(
        cftest::parseRowset(QJsonDocument::fromJson(r.out.toUtf8()).object().value("data").toString()).at(0, "l_leaf"),
        QStringLiteral("1"));
    r = run({"--user", "boss", "history", "--fund", "1", "--json"});
    // The newest entry comes first, so this is the forced import; the refused attempt before it
    // left the checksum unchanged.
    const QJsonObject last = QJsonDocument::fromJson(r.out.toUtf8()).array().first().toObject();
    EXPECT_EQ(last.value("operation").toString(), QStringLiteral("科目导入"));
}

TEST_P(Office, AChartIsCopiedToANewAccountSet)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长"}).exitCode, 0);
    ASSERT_EQ(run({"book", "add", "2", "远航成长二期"}).exitCode, 0);
    ASSERT_EQ(run({"subjects", "import", "--fund", "1", example("chart-securities-fund.csv")}).exitCode, 0);
    CliRun r = run({"subjects", "copy", "--from", "1", "--to", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Comparing whole JSON arrays checks every listed field and the order of the subjects, not
    // only their codes.
    EXPECT_EQ(json({"subjects", "list", "--fund", "2"}), json({"subjects", "list", "--fund", "1"}));

    // The copy checks then pass between the two: same subjects, same levels.
    addRule();
    // Asks whether rule 1 of set 1 could be copied to set 2; the result 0 means no subject it
    // needs is lacking there.
    r = run(
        {"--user", "boss", "call", "QSKJZ_NotExistKM", "<Param FundID=\"1\" ItemID=\"1\" ToFundID=\"2\"/>", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("result").toInt(), 0) << r.out.toStdString();

    const QString before = checksum();
    // Copying a chart onto itself or to an unknown set is refused with 1, while a set code that is
    // not a number gives 2, as it does for book add.
    EXPECT_EQ(run({"subjects", "copy", "--from", "1", "--to", "1"}).exitCode, 1);
    EXPECT_EQ(run({"subjects", "copy", "--from", "1", "--to", "9"}).exitCode, 1);
    EXPECT_EQ(run({"subjects", "copy", "--from", "2", "--to", "x"}).exitCode, 2);
    EXPECT_EQ(checksum(), before);
}

TEST_P(Office, NamesKeepBackslashesAndQuotesAsWritten)
{
    ASSERT_EQ(run({"book", "add", "1", "远航成长"}).exitCode, 0);
    // Inside a quoted CSV field a doubled quote stands for one, so ""A"" is stored as "A". The
    // second name carries an apostrophe, which SQL uses to end a text, and \N, which PostgreSQL's
    // COPY uses for null; both must come back as ordinary characters.
    const QByteArray text = QByteArray(kTitles) + "3003,\"证券\\清算款 \"\"A\"\"\",,贷,共同,99,对应借贷\n"
                                                  "300301,上交所'清算款\\N,3003,借,共同,1,对应借贷\n";
    ASSERT_EQ(run({"subjects", "import", "--fund", "1", file("odd.csv", text)}).exitCode, 0);
    const QJsonArray chart = json({"subjects", "list", "--fund", "1"});
    ASSERT_EQ(chart.size(), 2);
    EXPECT_EQ(chart[0].toObject().value("name").toString(), QStringLiteral("证券\\清算款 \"A\""));
    EXPECT_EQ(chart[1].toObject().value("name").toString(), QStringLiteral("上交所'清算款\\N"));
}

TEST_P(Office, DictionariesHaveDefaultsAndTakeNewEntries)
{
    QJsonArray types = json({"dict", "list", "10101"});
    ASSERT_EQ(types.size(), 4);
    EXPECT_EQ(types[0].toObject().value("caption").toString(), QStringLiteral("沪深交易日"));
    // Setting an unused code adds an entry and setting an existing one replaces its caption, so
    // four defaults become five and not six. Entries are listed by code, which puts 01 first and
    // 05 last.
    ASSERT_EQ(run({"dict", "set", "10101", "05", "北交所交易日"}).exitCode, 0);
    ASSERT_EQ(run({"dict", "set", "10101", "01", "上交所和深交所交易日"}).exitCode, 0);
    types = json({"dict", "list", "10101"});
    ASSERT_EQ(types.size(), 5);
    EXPECT_EQ(types[0].toObject().value("caption").toString(), QStringLiteral("上交所和深交所交易日"));
    EXPECT_EQ(types[4].toObject().value("code").toString(), QStringLiteral("05"));
    EXPECT_EQ(run({"dict", "list", "99999"}).exitCode, 1);
    EXPECT_GE(json({"dict", "list"}).size(), 9); // 10101 and 10210
}

// Runs every Office test once for each backend and ends its name with the backend's, so one
// backend can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Backends, Office, ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

// The catalogue names every registered method and no other; each example document runs on the demo data as a
// super user without a missing parameter.
TEST(MethodCatalogue, ListsEveryRegisteredMethodWithAnExampleThatRuns)
{
    QSet<QString> registered;
    for (const QString& m : cfserver::BusinessServer::methods())
        registered.insert(m);
    QSet<QString> listed;
    for (const cfserver::MethodInfo& m : cfserver::methodCatalogue())
        listed.insert(m.name);
    // Both differences are taken, so a method missing on either side is found. ADD_FAILURE lets
    // the loop go on, and one run names all of them.
    for (const QString& m : registered - listed)
        ADD_FAILURE() << m.toStdString() << " is registered but missing from the catalogue (MethodCatalogue.cpp)";
    for (const QString& m : listed - registered)
        ADD_FAILURE() << m.toStdString() << " is in the catalogue but not registered";

    cftest::TestDb db(QStringLiteral("sqlite"));
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(db.url(), true, 0, &error)) << error.toStdString();
    cfserver::BusinessServer server;
    ASSERT_TRUE(server.open(db.url(), &error));
    // The examples run one after another on the same database, so each sees what the earlier ones
    // changed. An example that alters demo data can therefore affect those after it in the
    // catalogue.
    for (const cfserver::MethodInfo& m : cfserver::methodCatalogue()) {
        EXPECT_FALSE(m.purpose.isEmpty() || m.who.isEmpty()) << m.name.toStdString();
        QString data, message;
        const int result = server.call(QStringLiteral("admin"), m.name, m.example, data, message);
        // Checked apart from the result below, so an example with a missing parameter or malformed
        // XML is reported even if the method returns no negative result.
        EXPECT_FALSE(message.contains(QStringLiteral("缺失")) || message.contains(QStringLiteral("不是合法的XML")))
            << m.name.toStdString() << ": " << message.toStdString();
        // In name order the deletion comes before the restore of the same rule.
        if (result < 0)
            ADD_FAILURE() << m.name.toStdString() << ": " << message.toStdString();
    }

    // The list of methods needs no database, so no --db is given.
    const CliRun r = cfbiz({"methods", "--json"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), registered.size());
}

TEST(MethodCatalogue, CallNamesAMissingParameterAndCloseNamesOfAnUnknownMethod)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    ASSERT_EQ(cfbiz({"--db", db.url(), "init", "--demo"}).exitCode, 0);
    CliRun r = cfbiz({"--db", db.url(), "--user", "admin", "call", "QSKJZ_Item", "<Param FundID=\"1\"/>"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("业务方法[QSKJZ_Item]缺少参数[ItemID]"))) << r.err.toStdString();
    // The hint has to be a complete call that can be pasted: it holds the FundID that was given
    // and the ItemID that was missing.
    EXPECT_TRUE(r.err.contains(QStringLiteral("call QSKJZ_Item '<Param FundID=\"1\" ItemID=\"1\"/>'")))
        << r.err.toStdString();

    // Four ways to miss a name: two letters swapped, wrong case, only a part of it, and nothing
    // similar. The last gets no suggestion but is pointed to the command that lists the methods.
    const struct {
        const char* typed;
        const char* says;
    } unknown[] = {
        {"QSKJZ_Itme", "相近的有：QSKJZ_Item"},
        {"qskzdjz_list", "相近的有：QSKZDJZ_List"},
        {"Schedule", "相近的有：QSKJZ_Schedule"},
        {"Frobnicate", "cfbiz methods 列出全部业务方法"},
    };
    for (const auto& c : unknown) {
        r = cfbiz({"--db", db.url(), "--user", "admin", "call", c.typed, "<param/>"});
        EXPECT_EQ(r.exitCode, 1) << c.typed;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.typed << ": " << r.err.toStdString();
    }
    // Other refusals get no hint.
    r = cfbiz({"--db", db.url(), "--user", "nobody", "call", "QSKJZ_Itme", "<param/>"});
    // QSKJZ_Itme earned a suggestion for admin above; with nobody as the user the same misspelling
    // must reveal no method names.
    EXPECT_FALSE(r.err.contains(QStringLiteral("相近"))) << r.err.toStdString();
}

} // namespace
