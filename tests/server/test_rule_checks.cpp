// The rules the rule editor's OK enforces hold for every way a rule is written, and text is checked as it will be
// read: every spelling of a bad character refused, naming the field; a bad character already stored never breaks
// a list.
#include "server_test_util.h"

#include "TextCheck.h"
#include <cfdata/rowsetxml.h>

#include <QXmlStreamReader>

using cftest::Rows;

namespace {

// Each TEST_P of this class runs once per backend. Calls through server go through the checks,
// while db runs SQL directly on the same data, so a test can place a row that a call would refuse
// and then see how the calls treat it.
class RuleCheckTest : public cftest::DemoServerTest {
protected:
    // A negative result is a refusal, with its reason in message. data is the reply's rowset as
    // text, parsed only by the tests that need its rows.
    struct Answer {
        int result;
        QString message;
        QString data;
    };
    Answer call(const QString& user, const QString& method, const QString& doc)
    {
        // server.call takes data before message, but Answer holds message first. Both are QString,
        // so swapping them in the return below would still compile.
        QString data, message;
        const int r = server.call(user, method, doc, data, message);
        return {r, message, data};
    }
    // A rule put into account set 1 past the checks, as a rule stored before they existed.
    qint64 storeRaw(const QHash<QString, QString>& rule)
    {
        // Static, so ids keep rising across shapes, tests and backends in one process: 9001, 9002
        // and so on. A new rule never takes the id of one stored here earlier, even one deleted
        // since.
        static qint64 next = 9000;
        const qint64 id = ++next;
        QString error;
        // The first arg fills %1, the second fills %2 to %10 in one pass, and the last fills the
        // lowest marker left, which is %11. A rule value must therefore not contain a percent sign
        // followed by a digit. Only the summary has its quotes doubled, so the other fields must
        // hold none.
        const QString sql =
            QStringLiteral(
                "INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, "
                "vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified) VALUES (%1, 1, 3101, '01', "
                "'%2', %3, '%4', '%5', '%6', '%7', '%8', '%9', '%10', '%11', 'admin', '2026-01-05T09:30:00')")
                .arg(id)
                .arg(rule["vc_jzzq"], rule["l_ts"], rule["l_rqlx"], rule["vc_JYRLX"], rule["l_kmms"], rule["vc_dykm"],
                     rule["vc_jfkm"], rule["vc_dfkm"], QString(rule["vc_zy"]).replace('\'', "''"))
                .arg(rule["l_yezfbz"]);
        // EXPECT rather than ASSERT, because ASSERT leaves with a bare return and so cannot stand
        // in a function that returns a value.
        EXPECT_TRUE(db->rawExec(sql, &error)) << error.toStdString();
        return id;
    }
};

// A rule the editor saves; each case changes a few fields.
QHash<QString, QString> goodRule()
{
    // The fields agree with one another, so a case can break one rule at a time: l_rqlx 0 goes
    // with a trading-day type, 300301 is both the corresponding and the credit subject, and
    // condition 7 is among the 1, 2, 7 and 8 offered for it. Hash keys are matched by case, so
    // vc_JYRLX must be spelt this way throughout.
    return {{"vc_jzzq", "03"},     {"l_ts", "5"},         {"l_rqlx", "0"},       {"vc_JYRLX", "02"},
            {"l_kmms", "1"},       {"vc_dykm", "300301"}, {"vc_jfkm", "102101"}, {"vc_dfkm", "300301"},
            {"vc_zy", "月末结转"}, {"l_yezfbz", "7"}};
}

QString attributes(const QHash<QString, QString>& rule)
{
    // The list of names gives a fixed order, as a QHash has none. A key absent from the rule
    // yields an empty attribute rather than no attribute.
    QString out;
    for (const char* name :
         {"vc_jzzq", "l_ts", "l_rqlx", "vc_JYRLX", "l_kmms", "vc_dykm", "vc_jfkm", "vc_dfkm", "vc_zy", "l_yezfbz"}) {
        QString v = rule.value(QLatin1String(name));
        // The ampersand must be replaced first; done later, it would escape the ampersands of the
        // entities just written.
        v.replace('&', "&amp;").replace('<', "&lt;").replace('"', "&quot;");
        out += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), v);
    }
    return out;
}

// changes overrides fields of goodRule(), and message is the complete text expected, not a
// fragment.
struct Shape {
    const char* name;
    QHash<QString, QString> changes;
    const char* message;
};

const QList<Shape>& shapes()
{
    // Messages are compared whole, so a case must not trip another check before the one it names.
    // That is why cases with another corresponding subject also set l_yezfbz: the conditions
    // offered depend on that subject, and 7 need not be among them.
    static const QList<Shape> list = {
        {"mode 2, credit-side corresponding subject bound to the credit box",
         {{"l_kmms", "2"}, {"vc_dykm", "3003"}, {"vc_jfkm", "102101"}, {"vc_dfkm", "3003"}, {"l_yezfbz", "0"}},
         "科目模式为[非底级科目模式]时[借方科目]应与[对应科目]3003相同"},
        {"mode 2, the free box not bottom-level",
         {{"l_kmms", "2"}, {"vc_dykm", "1031"}, {"vc_jfkm", "1002"}, {"vc_dfkm", "1031"}, {"l_yezfbz", "9"}},
         "[借方科目]为非底级科目，请选择底级科目！"},
        {"condition 10 on a subject offering 1, 2, 7 and 8",
         {{"l_yezfbz", "10"}},
         "[余额处理条件]10不是对应科目300301可选的条件（可选：1,2,7,8）"},
        {"mode 3, neither debit nor credit the corresponding subject",
         {{"l_kmms", "3"}, {"vc_dykm", "300303"}, {"vc_jfkm", "102101"}, {"vc_dfkm", "100201"}, {"l_yezfbz", "3"}},
         "科目模式为[非底级科目模式-按券商科目对应自动结转]时[借方科目]或[贷方科目]应与[对应科目]相同"},
        {"mode 1, a subject not bottom-level",
         {{"vc_dykm", "3003"}, {"vc_dfkm", "3003"}, {"l_yezfbz", "0"}},
         "[对应科目]为非底级科目，请选择底级科目！"},
        {"days 21", {{"l_ts", "21"}}, "[结转天数]不能大于 20天，请重新录入！"},
        {"days -1", {{"l_ts", "-1"}}, "结转天数不可为负数!!!"},
        {"natural day with a trading-day type", {{"l_rqlx", "1"}}, "日期类型为自然日时[交易日类型]应为空"},
        {"trading day without a trading-day type", {{"vc_JYRLX", ""}}, "日期类型为交易日时请选择[交易日类型]"},
        {"unknown trading-day type", {{"vc_JYRLX", "77"}}, "[交易日类型]“77”不存在"},
        {"a subject the set lacks", {{"vc_jfkm", "999999"}}, "[借方科目]999999在账套[1 远航成长混合]中不存在"},
        {"a subject not offered for its box", {{"vc_jfkm", "6011"}}, "科目6011不能作为[借方科目]使用"},
        {"blank summary", {{"vc_zy", "   "}}, "请输入[摘要]！"},
        {"unknown frequency", {{"vc_jzzq", "05"}}, "参数[vc_jzzq]的值“05”不在允许的范围内（04,03,02,01）"},
    };
    return list;
}

} // namespace

TEST_P(RuleCheckTest, EveryWriteMethodRefusesWhatTheEditorRefusesWithItsMessage)
{
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        QHash<QString, QString> rule = goodRule();
        // Starts from a fresh goodRule() for each shape, so changes of one shape do not carry over
        // to the next.
        for (auto it = shape.changes.constBegin(); it != shape.changes.constEnd(); ++it)
            rule[it.key()] = it.value();
        const QString expected = QString::fromUtf8(shape.message);
        // The attributes that attributes() leaves out. The leading space matters, since the text
        // is joined directly to the closing quote of ItemID.
        const QString fixed = QStringLiteral(" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\"");
        // Covers the add, the update and the import below. It has to be taken again for each
        // shape, because the previous one left a deleted rule behind.
        const QString before = server.checksum();

        const Answer add = call("admin", "QSKJZ_Item_Add", "<param ItemID=\"0\"" + fixed + attributes(rule) + "/>");
        EXPECT_LT(add.result, 0);
        EXPECT_EQ(add.message, expected) << "add";
        const Answer update =
            call("admin", "QSKJZ_Item_Update", "<param ItemID=\"1\"" + fixed + attributes(rule) + "/>");
        EXPECT_LT(update.result, 0);
        EXPECT_EQ(update.message, expected) << "update";
        // An import does not fail as a whole for a bad row: the result is 0 and the reason stands
        // in the report's row. DryRun is 0, so the unchanged checksum shows that a real import
        // wrote nothing.
        const Answer import = call("admin", "QSKJZ_Item_Import",
                                   "<Param Mode=\"all\" DryRun=\"0\"><Row No=\"1\" ItemID=\"0\"" + fixed +
                                       attributes(rule) + "/></Param>");
        EXPECT_EQ(import.result, 0) << import.message.toStdString();
        const Rows report = cftest::parseRowset(import.data);
        EXPECT_EQ(report.at(0, "vc_status"), "failed") << "import";
        EXPECT_EQ(report.at(0, "vc_reason"), expected) << "import";
        EXPECT_EQ(server.checksum(), before);

        // Copy and restore write a rule already stored: one stored before these checks is refused all the same,
        // and still opens.
        const qint64 stored = storeRaw(rule);
        const Answer item =
            call("clerk", "QSKJZ_Item", QStringLiteral("<Params FundID=\"1\" ItemID=\"%1\"/>").arg(stored));
        EXPECT_EQ(item.result, 1) << item.message.toStdString();
        // A new reference value, since storeRaw has just added a row and the earlier checksum no
        // longer applies.
        const QString withStored = server.checksum();
        const Answer copy = call("admin", "QSKJZ_Item_Copy",
                                 QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ToFundID=\"2\"/>").arg(stored));
        EXPECT_LT(copy.result, 0);
        // A copy names its target where a subject is missing.
        EXPECT_EQ(copy.message,
                  QString(expected).replace(QStringLiteral("[1 远航成长混合]"), QStringLiteral("[2 稳盈债券A]")))
            << "copy";
        EXPECT_EQ(server.checksum(), withStored);
        // ztbh_ItemID joins the account set and the rule id inside single quotes, for example
        // '1_9001'; both %1 markers take the same id. The delete must succeed, or the restore
        // below would have no deleted rule to refuse.
        const Answer del =
            call("admin", "QSKJZ_Item_Del",
                 QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ztbh_ItemID=\"'1_%1'\"/>").arg(stored));
        ASSERT_EQ(del.result, 1) << del.message.toStdString();
        const QString deleted = server.checksum();
        const Answer restore =
            call("admin", "QSKJZ_Item_Restore", QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\"/>").arg(stored));
        EXPECT_LT(restore.result, 0);
        EXPECT_EQ(restore.message, expected) << "restore";
        EXPECT_EQ(server.checksum(), deleted);
    }
}

TEST_P(RuleCheckTest, StoredRulesThatBreakACheckAreListed)
{
    // Checked before anything is stored, so that the two problems found later can only come from
    // the two rules added here.
    QList<cfserver::BusinessServer::StoredProblem> problems;
    ASSERT_TRUE(server.checkStored(problems));
    EXPECT_TRUE(problems.isEmpty()) << problems.value(0).problem.toStdString(); // the demo data passes
    QHash<QString, QString> bad = goodRule();
    bad["l_yezfbz"] = "10";
    const qint64 id = storeRaw(bad);
    QHash<QString, QString> control = goodRule();
    control["vc_zy"] = QStringLiteral("坏\x01字符");
    const qint64 withControl = storeRaw(control);
    ASSERT_TRUE(server.checkStored(problems));
    // Has to stop the test on a wrong size, because both entries are indexed below. The entries
    // are expected in the order of the ids, which storeRaw hands out rising.
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0].id, id);
    EXPECT_EQ(problems[0].ztbh, 1);
    EXPECT_EQ(problems[0].problem, QStringLiteral("[余额处理条件]10不是对应科目300301可选的条件（可选：1,2,7,8）"));
    EXPECT_EQ(problems[1].id, withControl);
    EXPECT_TRUE(problems[1].problem.contains(QStringLiteral("U+0001"))) << problems[1].problem.toStdString();
}

TEST_P(RuleCheckTest, AStoredBadCharacterShowsAsAMarkAndTheListStaysADocument)
{
    // XML 1.0 forbids U+0001 and U+FFFE, so those two would stop a strict reader. U+007F and
    // U+0085 are legal there, so for them only the search for the U+FFFD mark at the end shows
    // that they were replaced.
    for (const QString& zy : {QStringLiteral("坏\x01字符"), QStringLiteral("坏") + QChar(0xfffe) + "字符",
                              QStringLiteral("坏\x7f字符"), QStringLiteral("坏") + QChar(0x85) + "字符"}) {
        QHash<QString, QString> rule = goodRule();
        rule["vc_zy"] = zy;
        const qint64 id = storeRaw(rule);
        for (const char* method : {"QSKZDJZ_List", "QSKJZ_Item"}) {
            SCOPED_TRACE(method);
            const Answer a = call("clerk", method, QStringLiteral("<Params FundID=\"1\" ItemID=\"%1\"/>").arg(id));
            ASSERT_GT(a.result, 0) << a.message.toStdString();
            // Read to the end by Qt's parser and then by RowsetXml, so the reply has to satisfy
            // both readers.
            QXmlStreamReader strict(a.data);
            while (!strict.atEnd())
                strict.readNext();
            EXPECT_FALSE(strict.hasError()) << strict.errorString().toStdString();
            ASSERT_NE(RowsetXml::read(a.data), nullptr);
            EXPECT_TRUE(a.data.contains(QStringLiteral("坏\uFFFD字符")));
        }
        // The list covers more than one rule, so a mark left from this round would satisfy the
        // search in the next one even if its own character were not replaced.
        QString error;
        ASSERT_TRUE(db->rawExec(QStringLiteral("DELETE FROM cf_rule WHERE l_bh = %1").arg(id), &error));
    }
}

TEST_P(RuleCheckTest, EveryBadSpellingIsRefusedNamingTheField)
{
    struct Spelling {
        const char* name;
        // Bytes rather than QString, because several spellings are not valid UTF-8 and would be
        // altered by a conversion.
        QByteArray text; // as it stands in the document
        const char* why;
    };
    // The z after a hex escape also ends it; a letter from a to f would be read as part of the
    // number. Among the byte cases, c2 85 is the UTF-8 form of U+0085, ed a0 80 would decode to
    // the surrogate U+D800, c0 af spells a slash in two bytes instead of one, and e4 b8 lacks its
    // third byte.
    const QList<Spelling> spellings = {
        {"raw control", "a\x01z", "控制字符U+0001"},
        {"decimal reference", "a&#1;z", "控制字符U+0001"},
        {"hex reference", "a&#x1f;z", "控制字符U+001F"},
        {"ten-digit reference", "a&#x0000000001;z", "控制字符U+0001"},
        {"twenty-digit decimal reference", "a&#00000000000000000001;z", "控制字符U+0001"},
        {"reference to NUL", "a&#0;z", "控制字符U+0000"},
        {"DEL", "a\x7fz", "控制字符U+007F"},
        {"C1 control", "a\xc2\x85z", "控制字符U+0085"},
        {"lone surrogate reference", "a&#xD800;z", "代理码位U+D800"},
        {"surrogate as bytes", "a\xed\xa0\x80z", "无效的UTF-8"},
        {"noncharacter U+FFFE", "a\xef\xbf\xbez", "非字符U+FFFE"},
        {"noncharacter reference", "a&#xFDD0;z", "非字符U+FDD0"},
        {"noncharacter of a high plane", "a&#x1FFFF;z", "非字符U+1FFFF"},
        {"out-of-range reference", "a&#x110000;z", "超出Unicode范围"},
        {"huge reference", "a&#99999999999999999999;z", "超出Unicode范围"},
        {"invalid UTF-8", "a\xff\xfez", "无效的UTF-8"},
        {"GBK bytes", "\xd4\xc2\xc4\xa9", "无效的UTF-8"},
        {"overlong slash", "a\xc0\xafz", "无效的UTF-8"},
        {"cut sequence", "a\xe4\xb8", "无效的UTF-8"},
    };
    // FundID is no text field of the rule, yet a bad character in it has to be reported in the
    // same way, ahead of any complaint about the account set.
    const QList<const char*> fields = {"vc_zy", "vc_dykm", "vc_JYRLX", "FundID"};
    QString token, login, signInMessage;
    ASSERT_EQ(server.signIn("admin", "admin-demo", "test", token, login, signInMessage), 0);
    const QString before = server.checksum();
    for (const Spelling& s : spellings) {
        for (const char* field : fields) {
            SCOPED_TRACE(QStringLiteral("%1 in %2").arg(QLatin1String(s.name), QLatin1String(field)).toStdString());
            QByteArray doc =
                "<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" "
                "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                "vc_dfkm=\"300301\" vc_zy=\"z\" l_yezfbz=\"7\"/>";
            // Finds the value between the quotes after the field's name and puts the spelling in
            // its place. For vc_zy the single letter z is replaced; the other attributes keep good
            // values, so the field named can only be this one.
            const QByteArray key = QByteArray(field) + "=\"";
            const qsizetype at = doc.indexOf(key) + key.size();
            doc.replace(at, doc.indexOf('"', at) - at, s.text);
            const QString why = cfserver::documentTextProblem(doc);
            EXPECT_TRUE(why.contains(QStringLiteral("参数[%1]").arg(QLatin1String(field)))) << why.toStdString();
            EXPECT_TRUE(why.contains(QString::fromUtf8(s.why))) << why.toStdString();
            // Through the call, bytes as they came: refused with the same words.
            QString message;
            auto refused = cfserver::BusinessServer::Refused::No;
            EXPECT_LT(server.callWithToken(token, "QSKJZ_Item_Add", doc, {}, message, refused), 0);
            // The call adds the method's name in front and otherwise repeats documentTextProblem
            // word for word.
            EXPECT_EQ(message, QStringLiteral("业务方法[QSKJZ_Item_Add]的") + why);
        }
    }
    // One comparison covers all 76 calls, 19 spellings in 4 fields.
    EXPECT_EQ(server.checksum(), before);
}

TEST_P(RuleCheckTest, DeclaredEncodingsOtherThanUtf8AreRefused)
{
    // The last case declares no encoding; it is refused for starting with ff fe, the byte order
    // mark of little-endian UTF-16.
    const QList<std::pair<QByteArray, const char*>> docs = {
        {"<?xml version=\"1.0\" encoding=\"GBK\"?><param FundID=\"1\"/>", "声明的编码[GBK]不受支持"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><param FundID=\"1\"/>", "声明的编码[ISO-8859-1]不受支持"},
        {"\xff\xfe<\0p\0/\0>\0", "编码不受支持"},
    };
    for (const auto& [doc, why] : docs) {
        EXPECT_TRUE(cfserver::documentTextProblem(doc).contains(QString::fromUtf8(why)))
            << cfserver::documentTextProblem(doc).toStdString();
    }
    // An empty answer means no problem. Accepted are a UTF-8 declaration, the UTF-8 byte order
    // mark, references to tab, line feed and an ordinary character, and a character of four bytes.
    for (const QByteArray& ok :
         {QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><param FundID=\"1\"/>"),
          QByteArray("\xef\xbb\xbf<param FundID=\"1\" vc_zy=\"tab&#9;line&#10;&amp;&#x4E2D;\"/>"),
          QByteArray("<param vc_zy=\"\xf0\x9f\x98\x80 \xe4\xb8\xad\"/>")})
        EXPECT_EQ(cfserver::documentTextProblem(ok), QString()) << ok.constData();
}

TEST(TextCheck, ABadCharacterIsFoundWhereverItStandsInALongValue)
{
    const QList<std::pair<QByteArray, const char*>> bad = {
        {"\x01", "控制字符U+0001"}, {"\x7f", "控制字符U+007F"}, {"\xff", "无效的UTF-8"}, {"&#1;", "控制字符U+0001"}};
    for (const auto& [text, why] : bad) {
        // The value starts at byte 14 of the document, so the bad text begins at bytes 14 to 37.
        // That covers every position within a block of 8 or 16 bytes, in case plain text is
        // scanned in blocks.
        for (int at = 0; at < 24; ++at) {
            const QByteArray value = QByteArray(at, 'a') + text + QByteArray(40, 'b');
            const QString problem = cfserver::documentTextProblem("<param vc_zy=\"" + value + "\"/>");
            EXPECT_TRUE(problem.contains(QString::fromUtf8(why))) << at << " " << problem.toStdString();
        }
    }
    // The counterpart: a long value without bad characters passes, entities included.
    EXPECT_EQ(cfserver::documentTextProblem("<param vc_zy=\"" + QByteArray(64, 'a') + " &amp; &lt;b\"/>"), QString());
}

// The generator's text becomes part of the test name, so it may hold only letters, digits and
// underscores. The TextCheck test needs no database and runs once.
INSTANTIATE_TEST_SUITE_P(Backends, RuleCheckTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });
