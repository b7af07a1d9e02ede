// Importing rules from a workbook and the copy pre-check, on SQLite and on PostgreSQL: the row report
// of bad rows, all or nothing, and the pre-check's ready pairs against what the copy really copies.
#include "server_test_util.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/rowsetxml.h>
#include <cfrules/RuleSheet.h>

#include <QFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

using cftest::Rows;

namespace {

// The position of a title here is the index of its value in the tests' rows: 3 is the subject, 9
// the days and 10 the frequency. A change of this order must be followed in goodRow() and in the
// cases that replace a value by index.
const QStringList kTitles = {QStringLiteral("账套"),         QStringLiteral("摘要"),     QStringLiteral("科目模式"),
                             QStringLiteral("对应科目"),     QStringLiteral("借方科目"), QStringLiteral("贷方科目"),
                             QStringLiteral("余额处理条件"), QStringLiteral("日期类型"), QStringLiteral("交易日类型"),
                             QStringLiteral("天数(T+n)"),    QStringLiteral("结转频度")};

// A sheet with a title line, the titles (in a shuffled order, with an extra column) and the rows;
// a cell that reads as a whole number is written as a number.
QString writeWorkbook(const QTemporaryDir& dir, const QList<QStringList>& rows)
{
    // The file lies in the caller's temporary directory, which must live until the workbook has
    // been read.
    QString path = dir.filePath(QStringLiteral("rules.xlsx"));
    const QByteArray p = QFile::encodeName(path);
    lxw_workbook* wb = workbook_new(p.constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "清算款结转", nullptr);
    // Written order: reversed titles, then a column the import ignores.
    QStringList order = kTitles;
    // Reversing the columns makes the import find them by title, since reading by position would
    // put the values in the wrong fields.
    std::reverse(order.begin(), order.end());
    order.append(QStringLiteral("备注"));
    for (int c = 0; c < order.size(); ++c)
        worksheet_write_string(ws, 1, lxw_col_t(c), order[c].toUtf8().constData(), nullptr);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < order.size(); ++c) {
            // The extra column is not among the titles and gives -1, so it gets a filler text. A
            // row that is too short gives empty cells.
            const qsizetype k = kTitles.indexOf(order[c]);
            const QString v = k >= 0 ? rows[r].value(k) : QStringLiteral("忽略");
            bool isInt = false;
            const int n = v.toInt(&isInt);
            // Text with a leading zero stays text, because as a number "01" would become 1. So
            // "21" is written as a number, while "01", "0" and "2.5" are written as strings.
            if (isInt && !v.startsWith(QLatin1Char('0')))
                worksheet_write_number(ws, lxw_row_t(r + 2), lxw_col_t(c), n, nullptr);
            else
                worksheet_write_string(ws, lxw_row_t(r + 2), lxw_col_t(c), v.toUtf8().constData(), nullptr);
        }
    }
    // Closing is what writes the file, so it must come before the path is handed back for reading.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return path;
}

// Fixture for the import and the copy pre-check. import() takes test rows through the whole client
// and server path, while call() sends a single document for the tests that look at the server
// alone.
class ImportTest : public cftest::DemoServerTest {
protected:
    struct Answer {
        int result;
        QString message;
        QString data;
        Rows rows;
    };
    Answer call(const QString& user, const QString& method, const QString& doc)
    {
        QString data, message;
        const int r = server.call(user, method, doc, data, message);
        return {r, message, data, cftest::parseRowset(data)};
    }

    // The columns as the list fills them: account sets as "code_name", dictionaries from the server.
    QList<cfrules::RuleColumn> columns(const QString& user)
    {
        QList<cfrules::RuleColumn> cols = cfrules::ruleListColumns();
        for (cfrules::RuleColumn& c : cols) {
            if (c.dictionary.isEmpty())
                continue;
            // The dictionary is fetched as the importing user, so an account set that user cannot
            // see is missing from the choices, and a row naming it fails.
            const Answer a = call(user, "SYS_Dictionary", QStringLiteral("<param Name=\"%1\"/>").arg(c.dictionary));
            for (int i = 0; i < a.rows.rows.size(); ++i) {
                // Keys and captions grow together, so the same index in both lists means the same
                // entry.
                c.keys << a.rows.at(i, "code");
                c.captions << (c.dictionary == QStringLiteral("用户账套")
                                   ? a.rows.at(i, "code") + QLatin1Char('_') + a.rows.at(i, "caption")
                                   : a.rows.at(i, "caption"));
            }
        }
        return cols;
    }

    // The whole path of an import: workbook, rows, documents, calls, report on the rows.
    QList<cfrules::ImportRow> import(const QString& user, const QList<QStringList>& sheetRows, const QString& fund,
                                     bool allOrNothing, bool dryRun, int* added = nullptr)
    {
        QTemporaryDir dir;
        cf::XlsxWorkbook wb;
        QString error;
        // The workbook is written and read back within this one expression, while the temporary
        // directory still exists.
        EXPECT_TRUE(cf::readXlsx(writeWorkbook(dir, sheetRows), wb, &error)) << error.toStdString();
        QList<cfrules::ImportRow> rows;
        EXPECT_TRUE(cfrules::readRuleSheet(wb, columns(user), fund, rows, &error)) << error.toStdString();
        int n = 0;
        // The rows may be split over several documents. Each is sent in turn, its report is merged
        // into the same rows and its count is added up.
        for (const QString& doc : cfrules::importDocuments(rows, allOrNothing, dryRun)) {
            QString data, message;
            const int r = server.call(user, "QSKJZ_Item_Import", doc, data, message);
            // Bad rows are told in the report and do not make the result negative. A negative
            // result here means that the whole document was refused.
            EXPECT_GE(r, 0) << message.toStdString();
            // A refused document counts as zero, so its negative code does not lower the number of
            // rules added.
            n += qMax(r, 0);
            if (TRecordsetPtr rs = RowsetXml::read(data))
                cfrules::applyImportReport(rows, *rs);
        }
        if (added)
            *added = n;
        return rows;
    }

    // Returns nothing so that it can use ASSERT, and a failed ASSERT leaves only this method, not
    // the calling test. kinds collects the statuses over several calls.
    void precheckAgainstCopy(const QString& user, QSet<QString>& kinds);
};

// Values in the order of kTitles, in the different forms a cell may take: plain codes, captions,
// and a code followed by its name. Only the account set and the summary vary, so two rows with the
// same arguments are duplicates.
QStringList goodRow(const QString& fund, const QString& summary)
{
    return {fund,
            summary,
            QStringLiteral("底级科目模式"),
            QStringLiteral("300301 上交所清算款"),
            "102101",
            "300301",
            "1",
            QStringLiteral("交易日"),
            "01",
            "3",
            QStringLiteral("按日结转")};
}

} // namespace

TEST_P(ImportTest, EveryBadRowIsReportedWithItsRowNumberAndReason)
{
    struct Case {
        const char* name;
        QStringList row;
        const char* status;
        const char* reason;
    };
    // Takes the row by value, so each case changes its own copy and the calls can be nested to
    // replace two values.
    auto with = [](QStringList r, int column, const QString& v) {
        r[column] = v;
        return r;
    };
    const QStringList good = goodRow("1", "导入的规则");
    // All the cases go into one sheet, so their order matters: the second use of the good row is a
    // duplicate only because the first has already passed. Account set 7 is visible to the clerk
    // but may not be changed, while 8 is not visible, hence the two different statuses.
    const QList<Case> cases = {
        {"a good row", good, "added", ""},
        {"unknown subject", with(goodRow("1", "a"), 3, "999999"), "failed", "999999在账套"},
        {"non-bottom-level in mode 1", with(with(goodRow("1", "b"), 3, "3003"), 5, "3003"), "failed", "非底级科目"},
        {"days 21", with(goodRow("1", "c"), 9, "21"), "failed", "[结转天数]不能大于 20天，请重新录入！"},
        {"days no integer", with(goodRow("1", "c2"), 9, "2.5"), "failed", "不是整数"},
        {"unknown caption", with(goodRow("1", "d"), 10, "按周结转"), "failed", "[结转频度]“按周结转”不在可选项中"},
        {"blank summary", goodRow("1", "  "), "failed", "请输入[摘要]"},
        {"condition the subject does not offer", with(goodRow("1", "h"), 6, "5"), "failed",
         "[余额处理条件]5不是对应科目300301可选的条件（可选：1,2,7,8）"},
        {"duplicate of an existing rule",
         {"1", "上交所清算款结转至备付金", "1", "300301", "102101", "300301", "1", "0", "01", "0", "04"},
         "duplicate",
         "已有相同"},
        {"duplicate of an earlier row", good, "duplicate", "与前面的行相同"},
        {"no right", goodRow("7", "e"), "noright", "没有账套[7"},
        {"account set unseen", goodRow("8", "f"), "failed", "不在可选项中"},
        {"binding broken in mode 2",
         {"1", "g", "2", "3003", "102101", "100201", "0", "1", "", "0", "03"},
         "failed",
         "应与[对应科目]3003相同"},
    };
    QList<QStringList> sheet;
    for (const Case& c : cases)
        sheet << c.row;
    int added = 0;
    // Not all or nothing and not a dry run, so the one good row is stored although the others
    // fail.
    const QList<cfrules::ImportRow> rows = import("clerk", sheet, {}, false, false, &added);
    ASSERT_EQ(rows.size(), cases.size());
    EXPECT_EQ(added, 1);
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].row, i + 3); // title line, titles, then the rows
        EXPECT_EQ(rows[i].status, QLatin1String(cases[i].status)) << rows[i].reason.toStdString();
        // An empty expected reason is found in every text, so for the good row only the status
        // counts.
        EXPECT_TRUE(rows[i].reason.contains(QString::fromUtf8(cases[i].reason))) << rows[i].reason.toStdString();
    }
    // The added rule is the row as written, under the importer's name.
    const Answer a = call("admin", "QSKJZ_Item", QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\"/>").arg(rows[0].id));
    ASSERT_EQ(a.rows.rows.size(), 1);
    EXPECT_EQ(a.rows.at(0, "vc_zy"), QStringLiteral("导入的规则"));
    // The sheet held the caption of the frequency, and what is stored is its code.
    EXPECT_EQ(a.rows.at(0, "vc_jzzq"), "04");
    EXPECT_EQ(a.rows.at(0, "l_ts"), "3");
    EXPECT_EQ(a.rows.at(0, "vc_llr"), "clerk");
    // The history sees the import as an add.
    const Answer h =
        call("clerk", "QSKJZ_History", QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\"/>").arg(rows[0].id));
    // One row exactly: the import records each rule it adds once.
    ASSERT_EQ(h.rows.rows.size(), 1) << h.message.toStdString();
    EXPECT_EQ(h.rows.at(0, "vc_op"), QStringLiteral("新增"));
}

TEST_P(ImportTest, AllOrNothingLeavesTheDatabaseUnchangedWhenOneRowFails)
{
    const QString before = server.checksum();
    QStringList bad = goodRow("1", "坏行");
    // Index 9 is the days, and 21 is one more than the 20 allowed.
    bad[9] = QStringLiteral("21");
    // With a failing row the real import must end just as the dry run does: the good rows are
    // reported as ready and not as added, and nothing is stored.
    for (bool dryRun : {false, true}) {
        const auto rows = import("clerk", {goodRow("1", "好行一"), bad, goodRow("2", "好行二")}, {}, true, dryRun);
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].status, "ready");
        EXPECT_EQ(rows[1].status, "failed");
        EXPECT_EQ(rows[2].status, "ready");
        EXPECT_EQ(server.checksum(), before);
    }
    // Without the bad row everything goes in, to both account sets.
    int added = 0;
    // The same two good rows as before, now without the bad one between them, so it was the bad
    // row alone that held them back.
    const auto rows = import("clerk", {goodRow("1", "好行一"), goodRow("2", "好行二")}, {}, true, false, &added);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(rows[1].status, "added");
    EXPECT_NE(server.checksum(), before);
}

TEST_P(ImportTest, AStoredRuleIsADuplicateWhateverItsSummaryHoldsAndOnlyWhenAlikeInEverySetting)
{
    // The ampersand goes first, so that the escapes put in for the other characters are not
    // escaped again.
    const auto attribute = [](QString v) {
        return v.replace('&', "&amp;").replace('<', "&lt;").replace('"', "&quot;");
    };
    const auto rule = [&](const QString& summary, const char* frequency, const char* fund = "1") {
        return QStringLiteral("FundID=\"%1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"%2\" l_ts=\"4\" "
                              "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                              "vc_dfkm=\"300301\" vc_zy=\"%3\" l_yezfbz=\"7\"")
            .arg(QLatin1String(fund), QLatin1String(frequency), attribute(summary));
    };
    // Texts a list of summaries sent to the database must keep as they are.
    const QStringList summaries = {QStringLiteral("月末结转"), QStringLiteral("引号\"与\\反斜杠, [逗号]"),
                                   QStringLiteral("😀 & <>"), QStringLiteral(" 前后空格 ")};
    // Each round stores one rule and then only runs dry, so the rounds do not disturb each other:
    // their summaries differ, and so do their rules.
    for (const QString& summary : summaries) {
        SCOPED_TRACE(summary.toStdString());
        const Answer stored =
            call("clerk", "QSKJZ_Item_Add", QStringLiteral("<Param ItemID=\"0\" %1/>").arg(rule(summary, "03")));
        ASSERT_GT(stored.result, 0) << stored.message.toStdString();
        const QString before = server.checksum();
        // The stored rule again; the same but for one setting; that one again; the stored one's summary trimmed;
        // the stored one in another account set.
        const Answer a = call("clerk", "QSKJZ_Item_Import",
                              QStringLiteral("<Param Mode=\"passing\" DryRun=\"1\"><Row No=\"1\" %1/><Row No=\"2\" "
                                             "%2/><Row No=\"3\" %2/><Row No=\"4\" %3/><Row No=\"5\" %4/></Param>")
                                  .arg(rule(summary, "03"), rule(summary, "04"), rule(summary.trimmed(), "03"),
                                       rule(summary, "03", "2")));
        ASSERT_GE(a.result, 0) << a.message.toStdString();
        ASSERT_EQ(a.rows.rows.size(), 5);
        // True only for the last summary, which has a space at both ends. For the others trimming
        // changes nothing, so the fourth row is the stored rule once more.
        const bool padded = summary != summary.trimmed();
        // The reason tells where the match is: the first row matches a stored rule, the third only
        // the row before it. The second differs in frequency and the fifth in account set, so both
        // pass. The fourth passes when padded, because spaces around a summary make it a different
        // one.
        const QList<std::pair<const char*, const char*>> expected = {
            {"duplicate", "已有相同"},
            {"ready", ""},
            {"duplicate", "与前面的行相同"},
            {padded ? "ready" : "duplicate", padded ? "" : "已有相同"},
            {"ready", ""}};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(a.rows.at(i, "vc_status"), QLatin1String(expected[i].first)) << i;
            EXPECT_TRUE(a.rows.at(i, "vc_reason").contains(QString::fromUtf8(expected[i].second)))
                << i << " " << a.rows.at(i, "vc_reason").toStdString();
        }
        // The import ran dry, so even the rows reported as ready were not stored.
        EXPECT_EQ(server.checksum(), before);
    }
}

TEST_P(ImportTest, ARowAlikeToAPassedOneIsRefusedForItsDaysAndSummaryAsASingleAddRefusesIt)
{
    // The summary goes in without escaping, which is enough for the plain texts used in this test.
    const auto rule = [](const char* days, const QString& summary) {
        return QStringLiteral("FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"%1\" "
                              "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                              "vc_dfkm=\"300301\" vc_zy=\"%2\" l_yezfbz=\"7\"")
            .arg(QLatin1String(days), summary);
    };
    const QString longSummary(101, QChar(u'长'));
    // After a row that passes: rows alike in all but their days and summary, one or two of those wrong.
    const QList<std::pair<const char*, QString>> rows = {
        {"4", QStringLiteral("通过的行")},
        {"21", QStringLiteral("天数过大")},
        {"-1", QStringLiteral("天数为负")},
        {"4", QStringLiteral("  ")},
        {"4", longSummary},
        {"21", QStringLiteral(" ")},
        {"-1", longSummary},
        {"20", QStringLiteral("再次通过")},
    };
    // The dry run checks all the rows without storing them, so the single adds below meet the same
    // database that the import saw.
    QString doc = QStringLiteral("<Param Mode=\"passing\" DryRun=\"1\">");
    for (int i = 0; i < rows.size(); ++i)
        doc += QStringLiteral("<Row No=\"%1\" %2/>").arg(i + 1).arg(rule(rows[i].first, rows[i].second));
    const Answer a = call("clerk", "QSKJZ_Item_Import", doc + QStringLiteral("</Param>"));
    ASSERT_GE(a.result, 0) << a.message.toStdString();
    ASSERT_EQ(a.rows.rows.size(), rows.size());
    const QString before = server.checksum();
    // Each row is now added on its own, and the import must have judged it as the add does. A
    // report that reused the first row's verdict for the rows like it would call them all ready.
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Answer added = call("clerk", "QSKJZ_Item_Add",
                                  QStringLiteral("<Param ItemID=\"0\" %1/>").arg(rule(rows[i].first, rows[i].second)));
        // Only the first and the last row pass. They differ in days and summary, so storing the
        // first does not make the last a duplicate.
        if (i == 0 || i + 1 == rows.size()) {
            EXPECT_EQ(a.rows.at(i, "vc_status"), "ready");
            EXPECT_GT(added.result, 0) << added.message.toStdString();
            continue;
        }
        EXPECT_LT(added.result, 0);
        EXPECT_EQ(a.rows.at(i, "vc_status"), "failed");
        // The reason in the report must be the single add's message word for word. For the rows
        // with two faults this also means that both name the same one.
        EXPECT_EQ(a.rows.at(i, "vc_reason"), added.message);
    }
    EXPECT_NE(server.checksum(), before); // the two good rows, added one by one
}

TEST_P(ImportTest, DocumentsStayBelowTheLimitAndBadDocumentsAreRefused)
{
    QList<cfrules::ImportRow> rows(200);
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].row = i + 3;
        // The summaries hold characters that must be escaped, so each row takes more bytes in the
        // document than its text has characters.
        rows[i].attributes = {{"FundID", "1"}, {"vc_zy", QStringLiteral("摘要 & <%1>").arg(i)}};
    }
    // The limit of 4000 is far below what 200 rows need, which forces a split.
    const QStringList docs = cfrules::importDocuments(rows, false, true, 4000);
    EXPECT_GT(docs.size(), 1);
    int sent = 0;
    for (const QString& d : docs) {
        // The limit counts UTF-8 bytes, in which each of these Chinese characters takes three, so
        // counting characters would come out too low.
        EXPECT_LE(d.toUtf8().size(), 4000);
        sent += int(d.count(QStringLiteral("<Row ")));
        pugi::xml_document x;
        // Each part must be a whole XML document of its own, not a slice of a longer one.
        EXPECT_TRUE(x.load_string(d.toUtf8().constData()));
    }
    // The parts together hold as many rows as were given, so none was dropped at a split.
    EXPECT_EQ(sent, rows.size());

    const QString before = server.checksum();
    // In turn: no rows, an unknown mode, a DryRun that is neither 0 nor 1, an element other than
    // Row, and a row number that is not a number. They are sent as admin, so the refusal does not
    // come from missing rights.
    const char* const bad[] = {
        R"(<Param Mode="all"/>)",
        R"(<Param Mode="some"><Row FundID="1"/></Param>)",
        R"(<Param DryRun="2"><Row FundID="1"/></Param>)",
        R"(<Param><Rule FundID="1"/></Param>)",
        R"(<Param><Row No="x" FundID="1"/></Param>)",
    };
    for (const char* doc : bad) {
        const Answer a = call("admin", "QSKJZ_Item_Import", QString::fromUtf8(doc));
        EXPECT_LT(a.result, 0) << doc;
        EXPECT_FALSE(a.message.isEmpty()) << doc;
    }
    // A viewer changes nothing.
    const Answer v = call("viewer", "QSKJZ_Item_Import", cfrules::importDocuments(rows.mid(0, 1), false, false)[0]);
    // Covers the refused documents and the viewer's import, which was not a dry run.
    EXPECT_EQ(server.checksum(), before);
    (void)v;
}

// For every visible demo rule and every account set: the pre-check says "ready" exactly for the pairs
// that the copy (its three checks, then the copy itself) copies; copying the ready pairs copies
// those and nothing else.
TEST_P(ImportTest, PrecheckReadyPairsAreExactlyWhatTheCopyCopies)
{
    QSet<QString> kinds;
    // The clerk may not change 7 nor see 8; the administrator meets missing and unlike subjects in 8.
    for (const QString& user : {QStringLiteral("clerk"), QStringLiteral("admin")}) {
        SCOPED_TRACE(user.toStdString());
        // What the clerk's round copies at its end stays in the database, so the administrator's
        // round starts from more rules and reads the list anew.
        precheckAgainstCopy(user, kinds);
    }
    // Every one of the five statuses must have come up, and no other. This also guards the demo
    // data: if it stopped producing one of them, the comparison would pass without having tested
    // it.
    EXPECT_EQ(kinds, (QSet<QString>{"ready", "missing", "leaf", "duplicate", "noright"}));
}

// Works in two passes. The first tries every pair alone and undoes it, to compare the pre-check
// with the copy; the second copies all the ready pairs and leaves them, to see that they also hold
// together.
void ImportTest::precheckAgainstCopy(const QString& user, QSet<QString>& kinds)
{
    const Answer list = call(user, "QSKZDJZ_List", R"(<param FundID="<全部>"/>)");
    ASSERT_GT(list.rows.rows.size(), 20);
    // Two lists in step: the same index gives a rule's account set and its id, which is how the
    // pre-check pairs them.
    QStringList funds, items;
    for (int i = 0; i < list.rows.rows.size(); ++i) {
        funds << list.rows.at(i, "L_ZTBH");
        items << list.rows.at(i, "L_BH");
    }
    const QString targets = QStringLiteral("1,2,3,4,5,6,7,8");
    const Answer pre = call(user, "QSKJZ_Copy_Precheck",
                            QStringLiteral(R"(<Param FundID="%1" ItemID="%2" ToFundID="%3"/>)")
                                .arg(funds.join(','), items.join(','), targets));
    ASSERT_GE(pre.result, 1) << pre.message.toStdString();
    // One row for each rule and target, the rule's own account set included: 25 rules would give
    // 200 rows.
    ASSERT_EQ(pre.rows.rows.size(), funds.size() * 8);
    QHash<QString, QString> status;
    for (int i = 0; i < pre.rows.rows.size(); ++i) {
        // The key is source account set, rule and target, as in "1/5>8". The second pass takes it
        // apart again.
        status.insert(pre.rows.at(i, "l_ztbh") + '/' + pre.rows.at(i, "l_bh") + '>' + pre.rows.at(i, "l_toztbh"),
                      pre.rows.at(i, "vc_status"));
        kinds.insert(pre.rows.at(i, "vc_status"));
    }
    // The copy, pair by pair, undone after each so that the pairs stay independent.
    int ready = 0;
    for (int i = 0; i < funds.size(); ++i) {
        for (const QString& t : targets.split(',')) {
            const QString doc =
                QStringLiteral(R"(<Param FundID="%1" ItemID="%2" ToFundID="%3" />)").arg(funds[i], items[i], t);
            const Answer missing = call(user, "QSKJZ_NotExistKM", doc);
            const Answer leaf = call(user, "QSKJZ_SFXDDJKM", doc);
            const Answer same = call(user, "QSKJZ_IFSAME", doc);
            bool copied = false;
            // The first two checks list the subjects that stand in the way, so an empty answer is
            // a pass. The third answers with a flag. The copy is tried only when all three agree.
            if (missing.result >= 0 && missing.rows.rows.isEmpty() && leaf.result >= 0 && leaf.rows.rows.isEmpty() &&
                same.result >= 0 && same.rows.at(0, "l_found") == "0") {
                const Answer copy = call(user, "QSKJZ_Item_Copy", doc);
                copied = copy.result > 0;
                if (copied) {
                    const QString del = QStringLiteral(R"(<Param FundID="%1" ItemID="%2" ztbh_ItemID="'%1_%2'"/>)")
                                            .arg(t)
                                            .arg(copy.result);
                    // Deleted as admin, because the user under test may copy into an account set
                    // without having the right to delete there. Left in place, the copy would make
                    // later pairs duplicates.
                    ASSERT_GE(call("admin", "QSKJZ_Item_Del", del).result, 0);
                }
            }
            const QString key = funds[i] + '/' + items[i] + '>' + t;
            // Checks both directions: a ready pair must have been copied, and a pair with another
            // status must not have been.
            EXPECT_EQ(status.value(key) == "ready", copied)
                << key.toStdString() << " " << status.value(key).toStdString();
            ready += copied ? 1 : 0;
        }
    }
    // The pre-check's result is its number of ready pairs.
    EXPECT_EQ(pre.result, ready);

    // Counted as admin, who also sees account sets that the user under test may not.
    const int before = call("admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)").rows.rows.size();
    for (auto it = status.constBegin(); it != status.constEnd(); ++it) {
        if (it.value() != "ready")
            continue;
        const QString& key = it.key();
        // For "1/5>8" this gives f "1", id "5" and t "8".
        const QString f = key.section('/', 0, 0), id = key.section('/', 1).section('>', 0, 0), t = key.section('>', 1);
        const QString doc = QStringLiteral(R"(<Param FundID="%1" ItemID="%2" ToFundID="%3" />)").arg(f, id, t);
        ASSERT_GT(call(user, "QSKJZ_Item_Copy", doc).result, 0) << key.toStdString();
        // Now that the copy stays, the check for an equal rule must find one in the target.
        EXPECT_EQ(call(user, "QSKJZ_IFSAME", doc).rows.at(0, "l_found"), "1");
    }
    // The total grows by exactly the number of ready pairs, so the copies added nothing else.
    EXPECT_EQ(call("admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)").rows.rows.size(), before + ready);
}

TEST_P(ImportTest, PrecheckRefusesBadDocuments)
{
    struct Case {
        const char* doc;
        const char* says;
    } cases[] = {
        {R"(<Param FundID="1" ItemID="1,2" ToFundID="3"/>)", "个数不一致"},
        {R"(<Param FundID="1" ItemID="1" ToFundID="99"/>)", "账套[99]不存在"},
        {R"(<Param FundID="1" ItemID="1" ToFundID=""/>)", "没有指定账套"},
        {R"(<Param FundID="2" ItemID="1" ToFundID="3"/>)", "不存在清算款结转记录"},
        {R"(<Param FundID="8" ItemID="28" ToFundID="3"/>)", "无权访问"},
        {R"(<Param FundID="1" ItemID="1;2" ToFundID="3"/>)", "无法解析"},
    };
    // The text is checked too, so that a document refused for some other reason than the one meant
    // does not pass. The cases are uneven lists, an unknown target, no target, a rule that is not
    // in the named account set, an unseen source and a wrong separator.
    for (const Case& c : cases) {
        const Answer a = call("clerk", "QSKJZ_Copy_Precheck", QString::fromUtf8(c.doc));
        EXPECT_LT(a.result, 0) << c.doc;
        EXPECT_TRUE(a.message.contains(QString::fromUtf8(c.says))) << c.doc << ": " << a.message.toStdString();
    }
}

// Both backends must give the same reports and messages, since the expected values in the tests do
// not depend on the parameter.
INSTANTIATE_TEST_SUITE_P(Backends, ImportTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });
