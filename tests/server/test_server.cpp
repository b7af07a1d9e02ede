// Every business method against the demo data, on SQLite and on PostgreSQL.
#include "server_test_util.h"

#include <cfdata/rowsetxml.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>

using cftest::Rows;

namespace {

// Runs each test against a server holding the demo data; the fixture supplies server and db, and
// the test parameter names the backend. Tests go through call(), which turns one request into an
// Answer. Expected numbers such as new ids and row counts are absolute, so they assume the demo
// data in its starting state.
class ServerTest : public cftest::DemoServerTest {
protected:
    // Holds everything the tests look at after one call. A negative result marks a refusal, and
    // message then carries the reason shown to the user.
    struct Answer {
        int result;
        QString message;
        Rows rows;
        bool converts; // the data layer's reader takes the answer whole
    };
    // Sends one document as the given user and reads the returned text twice: with the test's own
    // parser into rows, which allows checks field by field, and with the data layer's reader,
    // which only has to accept it. Both run after a refusal too, so rows and converts mean
    // something only once result has been checked.
    Answer call(const QString& user, const QString& method, const QString& doc)
    {
        QString data, message;
        const int r = server.call(user, method, doc, data, message);
        return {r, message, cftest::parseRowset(data), RowsetXml::read(data) != nullptr};
    }
};

// A valid save document; overrides replace attributes (an empty QString() value removes one).
QString ruleDoc(const QHash<QString, QString>& overrides = {})
{
    // A list keeps the attributes in a fixed order. Overrides are looked up by exact,
    // case-sensitive name, so "vc_JYRLX" replaces the value while "vc_jyrlx" would be ignored
    // without notice. A name that is not in this list cannot be added through overrides.
    QList<std::pair<QString, QString>> attrs = {
        {"ItemID", "0"},
        {"FundID", "1"},
        {"l_ywlb", "3101"},
        {"vc_jzlx", "01"},
        {"vc_jzzq", "03"},
        {"l_ts", "5"},
        {"vc_JYRLX", "02"},
        {"l_rqlx", "0"},
        {"l_kmms", "1"},
        {"vc_dykm", "300301"},
        {"vc_jfkm", "102101"},
        {"vc_dfkm", "300301"},
        {"vc_zy", "月末结转 <A&B>"},
        {"l_yezfbz", "7"},
    };
    QString doc = QStringLiteral("<param");
    for (auto& [k, v] : attrs) {
        // An override of "" is empty but not null, so the attribute stays with an empty value.
        // QString() is null and drops the attribute. The refusal tests need both forms, since a
        // blank field and a missing one are different input.
        QString value = overrides.contains(k) ? overrides.value(k) : v;
        if (overrides.contains(k) && overrides.value(k).isNull())
            continue;
        // The ampersand has to be replaced first, otherwise the & of the entities made afterwards
        // would be escaped again. "<A&B>" becomes "&lt;A&amp;B&gt;". Control characters are passed
        // on as they are, which the tests for refused characters rely on.
        value.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
        // The two-argument arg() fills both places in one pass, so a value that itself contains
        // something like %1 is left alone.
        doc += QStringLiteral(" %1=\"%2\"").arg(k, value);
    }
    return doc + QStringLiteral("/>");
}

// One row of the table of reads: who calls what with which document, and what must come back. The
// values name just the fields worth pinning down; fields left out are not checked.
struct Case {
    const char* user;
    const char* method;
    QString doc;
    int result;                                          // exact expected result; INT_MIN: any value >= 0
    int rows;                                            // expected row count; -1: not checked
    QList<std::tuple<int, const char*, QString>> values; // row, field, text
};

constexpr int kAnyOk = INT_MIN;

} // namespace

// Runs a table of calls that only read, so the entries do not depend on each other's order. A new
// method or answer field is covered by adding a row here.
TEST_P(ServerTest, EveryMethodAnswersTheFieldsItsCallersRead)
{
    // List methods answer their row count as the result, while single-value ones such as
    // Get_Account_SysParam answer 0 with one row. FundID="3,1," gives nine rows: the trailing
    // comma is accepted, and the six rules of set 1 come before the three of set 3 whatever order
    // was asked for. "<全部>" means the sets the caller may see, hence 28 rows for admin and 27 for
    // clerk, who has no access to set 8.
    const QList<Case> reads = {
        {"admin",
         "QSKZDJZ_List",
         R"(<param FundID="1"/>)",
         6,
         6,
         {{0, "L_BH", "1"},
          {0, "L_ZTBH", "1"},
          {0, "VC_ZY", "上交所清算款结转至备付金"},
          {0, "L_KMMS", "1"},
          {0, "VC_DYKMMC", "300301 上交所清算款"},
          {0, "VC_JFKMMC", "102101 上交所结算备付金"},
          {0, "VC_DFKMMC", "300301 上交所清算款"},
          {0, "VC_YEZFBZ", "1"},
          {0, "L_RQLX", "0"},
          {0, "vc_JYRLX", "01"},
          {0, "L_TS", "0"},
          {0, "VC_JZZQ", "04"},
          {0, "VC_LLR", "admin"},
          {5, "VC_ZY", "存出保证金划回 & 结转"}}},
        {"admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)", 28, 28, {{27, "L_ZTBH", "8"}}},
        {"clerk", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)", 27, 27, {{26, "L_ZTBH", "7"}}},
        {"admin", "QSKZDJZ_List", R"(<param FundID="3,1,"/>)", 9, 9, {{0, "L_ZTBH", "1"}, {6, "L_ZTBH", "3"}}},
        {"admin",
         "QSKJZ_Item",
         R"(<Params FundID="1" ItemID="3"/>)",
         1,
         1,
         {{0, "l_ztbh", "1"},
          {0, "vc_jzzq", "03"},
          {0, "l_ts", "0"},
          {0, "l_rqlx", "1"},
          {0, "vc_JYRLX", ""},
          {0, "l_kmms", "2"},
          {0, "vc_dykm", "3003"},
          {0, "vc_dykmmc", "3003 证券清算款"},
          {0, "vc_JFkm", "3003"},
          {0, "vc_JFkmmc", "3003 证券清算款"},
          {0, "vc_DFkm", "100201"},
          {0, "vc_DFkmmc", "100201 活期存款"},
          {0, "vc_zy", "证券清算款按月结转"},
          {0, "l_yezfbz", "0"}}},
        {"admin", "QSKJZ_Item", R"(<Params FundID="2" ItemID="3"/>)", 0, 0, {}},
        {"admin",
         "Account_KMList_Order",
         R"(<param FundID="1" YWLB = "3101"/>)",
         56,
         56,
         {{0, "vc_code", "1021"}, {0, "vc_name", "1021 结算备付金"}, {0, "l_jdfx", "0"}}},
        {"admin", "Get_yecltj", R"(<param FundID="1" kmdm="300302"/>)", 1, 1, {{0, "yetj", "4"}}},
        {"admin", "Get_yecltj", R"(<param FundID="1" kmdm="3003"/>)", 1, 1, {{0, "yetj", "99"}}},
        {"admin", "Get_yecltj", R"(<param FundID="1" kmdm="9999"/>)", 0, 0, {}},
        {"admin", "Account_KM_Item", R"(<Param FundID="1" VC_Code="3003" />)", 1, 1, {{0, "l_kind", "-1"}}},
        {"admin", "Account_KM_Item", R"(<Param FundID="1" VC_Code="300301" />)", 1, 1, {{0, "l_kind", "1"}}},
        {"admin", "Account_KM_Item", R"(<Param FundID="1" VC_Code="" />)", 0, 0, {}},
        {"admin", "JZKM_Djkm", R"(<Param FundID="1" Code="3003"/>)", 1, 1, {{0, "l_leaf", "0"}}},
        {"admin", "JZKM_Djkm", R"(<Param FundID="1" Code="102101"/>)", 1, 1, {{0, "l_leaf", "1"}}},
        {"admin",
         "Get_Account_SysParam",
         R"(<Param FundID="1" Param="FYJS_GLRFXZBJBL" Default="10" Desc=""/>)",
         0,
         1,
         {{0, "vc_value", "15"}}},
        {"admin",
         "Get_Account_SysParam",
         R"(<Param FundID="3" Param="FYJS_GLRFXZBJBL" Default="10" Desc=""/>)",
         0,
         1,
         {{0, "vc_value", "10"}}},
        {"admin",
         "Get_Account_SysParam",
         R"(<Param FundID="5" Param="fyjs_glrfxzbjbl" Default="10" Desc=""/>)",
         0,
         1,
         {{0, "vc_value", "12.5"}}},
        {"admin",
         "QSKJZ_NotExistKM",
         R"(<Param FundID="5" ItemID="19" ToFundID="3,,8," />)",
         1,
         1,
         {{0, "kmdm", "2203"}, {0, "ztbh", "8"}}},
        {"admin", "QSKJZ_NotExistKM", R"(<Param FundID="1" ItemID="1" ToFundID="2,3" />)", 0, 0, {}},
        {"admin",
         "QSKJZ_SFXDDJKM",
         R"(<Param FundID="5" ItemID="21" ToFundID="3,8" />)",
         1,
         1,
         {{0, "kmdm", "300301"},
          {0, "kmmc", "上交所清算款"},
          {0, "ztbh", "8"},
          {0, "toleaf", "0"},
          {0, "fromleaf", "1"}}},
        {"admin", "QSKJZ_IFSAME", R"(<Param FundID="1" ItemID="1" ToFundID="2" />)", 0, 1, {{0, "l_found", "1"}}},
        {"admin", "QSKJZ_IFSAME", R"(<Param FundID="1" ItemID="1" ToFundID="3" />)", 0, 1, {{0, "l_found", "0"}}},
        {"admin",
         "QSKJZ_GETZTBHFULLNAME",
         R"(<Param FundID="2,6" />)",
         2,
         2,
         {{0, "fname", "稳盈纯债债券型证券投资基金"}, {1, "fname", "远航成长混合型证券投资基金侧袋账户"}}},
        {"clerk",
         "SYS_Dictionary",
         R"(<param Name="用户账套"/>)",
         7,
         7,
         {{0, "code", "1"}, {0, "caption", "远航成长混合"}}},
        {"admin", "SYS_Dictionary", R"(<param Name="基金账套"/>)", 8, 8, {}},
        {"admin", "SYS_Dictionary", R"(<param Name="管理账套"/>)", 6, 6, {}},
        {"admin",
         "SYS_Dictionary",
         R"(<param Name="10210"/>)",
         4,
         4,
         {{0, "code", "04"}, {0, "caption", "按日结转"}, {3, "code", "01"}, {3, "caption", "按年结转"}}},
        {"admin", "SYS_Dictionary", R"(<param Name="10101"/>)", 4, 4, {{0, "code", "01"}}},
        {"admin", "SYS_Dictionary", R"(<param Name="用户列表"/>)", 3, 3, {{0, "code", "admin"}, {1, "code", "clerk"}}},
        {"admin", "SYS_ServerDate", "<param/>", 0, 1, {}},
        {"clerk",
         "SYS_UserBooks",
         R"(<param BookType="管理账套+侧袋账套" EntryID="1"/>)",
         6,
         6,
         {{0, "l_ztbh", "1"}, {0, "l_grant", "1"}, {4, "l_grant", "3"}, {0, "vc_booktype", "管理账套"}}},
        {"clerk",
         "SYS_UserBooks",
         R"(<param BookType="侧袋账套" EntryID="0"/>)",
         2,
         2,
         {{0, "l_ztbh", "6"}, {1, "l_ztbh", "7"}, {1, "l_grant", "0"}}},
        {"viewer", "SYS_UserBooks", R"(<param BookType="用户账套" EntryID="1"/>)", 0, 0, {}},
        {"clerk", "SYS_FormGrant", R"(<param FormClass="TCarryForward_Container"/>)", 0, 1, {{0, "l_grant", "3"}}},
        {"viewer", "SYS_FormGrant", R"(<param FormClass="TCarryForward_Container"/>)", 0, 1, {{0, "l_grant", "0"}}},
        {"admin",
         "Account_KM_Tree",
         R"(<param FundID="1" YWLB="3101" Jdfx="0"/>)",
         21,
         21,
         {{0, "vc_code", "1002"},
          {0, "l_offered", "0"},
          {0, "l_leaf", "0"},
          {1, "vc_parent", "1002"},
          {13, "vc_code", "3003"},
          {13, "l_offered", "1"}}},
        {"admin", "Account_KM_Tree", R"(<param FundID="1" YWLB="" Jdfx=""/>)", 21, 21, {{0, "l_offered", "1"}}},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.user, c.method, c.doc).toStdString());
        const Answer a = call(c.user, c.method, c.doc);
        // The server's message is printed on failure, since it usually tells more than the number.
        // ASSERT ends the test here because the field checks below make no sense on a refused
        // call.
        ASSERT_TRUE(c.result == kAnyOk ? a.result >= 0 : a.result == c.result)
            << a.result << " " << a.message.toStdString();
        ASSERT_TRUE(a.rows.ok);
        EXPECT_TRUE(a.converts);
        if (c.rows >= 0) {
            EXPECT_EQ(a.rows.rows.size(), c.rows);
        }
        for (const auto& [row, field, value] : c.values) {
            // Presence is checked apart from the value, so that a field expected to be empty, such
            // as vc_JYRLX of rule 3, must still be in the answer and cannot pass by being left
            // out.
            EXPECT_TRUE(a.rows.has(row, field)) << field;
            EXPECT_EQ(a.rows.at(row, field).toStdString(), value.toStdString()) << "row " << row << " " << field;
        }
    }
}

// The steps build on each other: the rule added first is the one updated twice, and the later copy
// takes the next id. Moving a step or adding another insert shifts the expected ids 29 and 30.
TEST_P(ServerTest, ChangesAreStoredAndRead)
{
    // Add: ids are unique in the database and continue after the demo rules.
    Answer a = call("clerk", "QSKJZ_Item_Add", ruleDoc());
    // The demo data holds 28 rules over all account sets, so the next id is 29 although set 1
    // itself has only six. An add answers the new id as its result.
    ASSERT_EQ(a.result, 29) << a.message.toStdString();
    a = call("clerk", "QSKJZ_Item", R"(<Params FundID="1" ItemID="29"/>)");
    ASSERT_EQ(a.rows.rows.size(), 1);
    EXPECT_EQ(a.rows.at(0, "vc_zy"), QStringLiteral("月末结转 <A&B>"));
    EXPECT_EQ(a.rows.at(0, "l_ts"), "5");
    // The user recorded in the rule is the one who made the call; the document has no attribute
    // for it.
    EXPECT_EQ(a.rows.at(0, "vc_llr"), "clerk");
    EXPECT_EQ(a.rows.at(0, "l_yezfbz"), "7");

    // Update keeps leading and trailing blanks of the summary.
    a = call("clerk", "QSKJZ_Item_Update",
             ruleDoc({{"ItemID", "29"}, {"vc_zy", "  新摘要 "}, {"l_rqlx", "1"}, {"vc_JYRLX", ""}, {"l_ts", "20"}}));
    ASSERT_GE(a.result, 0) << a.message.toStdString();
    a = call("admin", "QSKJZ_Item", R"(<Params FundID="1" ItemID="29"/>)");
    // Compared with the blanks included, two in front and one behind, so any trimming on the way
    // in, in storage or on the way out shows up.
    EXPECT_EQ(a.rows.at(0, "vc_zy"), QStringLiteral("  新摘要 "));
    EXPECT_EQ(a.rows.at(0, "l_ts"), "20");
    EXPECT_EQ(a.rows.at(0, "vc_JYRLX"), "");

    // Line breaks, tabs and quotes survive the answer.
    a = call("clerk", "QSKJZ_Item_Update",
             ruleDoc({{"ItemID", "29"}})
                 .replace(QStringLiteral("月末结转 &lt;A&amp;B&gt;"), QStringLiteral("甲&#9;乙&#10;丙 &quot;'")));
    ASSERT_GE(a.result, 0) << a.message.toStdString();
    // The references were put in after ruleDoc had escaped its values, which is why the text
    // replaced was the escaped form; passed as an override, their & would have been escaped. They
    // must be references, because an XML parser turns a literal tab or line break in an attribute
    // into a space.
    EXPECT_EQ(call("admin", "QSKJZ_Item", R"(<Params FundID="1" ItemID="29"/>)").rows.at(0, "vc_zy"),
              QStringLiteral("甲\t乙\n丙 \"'"));

    // Copy into another account set answers the new id; the source stays.
    a = call("admin", "QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="1" ToFundID="3" />)");
    // Follows 29 from the add above. The updates in between used up no id.
    ASSERT_EQ(a.result, 30) << a.message.toStdString();
    // The same question is answered with 0 on untouched demo data in the table of reads, so the 1
    // here comes from the copy.
    a = call("admin", "QSKJZ_IFSAME", R"(<Param FundID="1" ItemID="1" ToFundID="3" />)");
    EXPECT_EQ(a.rows.at(0, "l_found"), "1");
    EXPECT_EQ(call("admin", "QSKJZ_Item", R"(<Params FundID="1" ItemID="1"/>)").rows.rows.size(), 1);

    // Delete exactly the listed rules.
    a = call("clerk", "QSKJZ_Item_Del", R"(<Param FundID="5,5" ItemID="19,20" ztbh_ItemID="'5_19','5_20'"/>)");
    // A delete answers the number of rules removed. Its three lists run in parallel: the first
    // entries 5, 19 and '5_19' describe one rule, the second 5, 20 and '5_20' the next.
    ASSERT_EQ(a.result, 2) << a.message.toStdString();
    a = call("clerk", "QSKZDJZ_List", R"(<param FundID="5"/>)");
    // Rule 21 is the one left of the three in set 5, which shows that the delete took the listed
    // rules and not the whole set.
    ASSERT_EQ(a.rows.rows.size(), 1);
    EXPECT_EQ(a.rows.at(0, "L_BH"), "21");
}

// Each entry must give a negative result, a message for the user and an unchanged database. Most
// entries differ from a valid call in a single point, so that the refusal can be tied to that
// point.
TEST_P(ServerTest, BadInputIsRefusedAndChangesNothing)
{
    // Valid parts do not save a bad whole. Deleting '1_1' together with '1_9999' must leave rule 1
    // in place as well. Ids are checked against the account set too: rule 7 exists, but ruleDoc
    // says set 1 and the rule belongs to set 2, so the update is refused. In a delete, the
    // ztbh_ItemID entries have to agree with FundID and ItemID, so '1_2' next to ItemID 1 fails.
    const QList<std::tuple<const char*, const char*, QString>> cases = {
        {"admin", "QSKZDJZ_List", "<param FundID=\"1\""},
        {"admin", "QSKZDJZ_List", "not xml"},
        {"admin", "QSKZDJZ_List", ""},
        {"admin", "QSKZDJZ_List", "<param/>"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1"/><param FundID="2"/>)"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1"/>junk)"},
        {"admin", "QSKZDJZ_List", R"(junk<param FundID="1"/>)"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1" FundID="2"/>)"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1" fundid="2"/>)"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1"><x a="1" a="2"/></param>)"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1"/><?xml version="1.0"?>)"},
        {"admin", "QSKZDJZ_List", "<!-- only a comment -->"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="99"/>)"},
        {"admin", "QSKZDJZ_List", R"(<param FundID="1;DROP TABLE cf_rule"/>)"},
        {"clerk", "QSKZDJZ_List", R"(<param FundID="8"/>)"},
        {"admin", "QSKJZ_Item", R"(<Params FundID="1" ItemID="x"/>)"},
        {"admin", "QSKJZ_Item", R"(<Params FundID="1"/>)"},
        {"nobody", "QSKJZ_Item", R"(<Params FundID="1" ItemID="1"/>)"},
        {"clerk", "QSKJZ_Item", R"(<Params FundID="8" ItemID="28"/>)"}, // a rule of a set the user may not see
        {"clerk", "QSKJZ_Item", R"(<Params FundID="8" ItemID="999"/>)"},
        {"admin", "QSKJZ_Item", R"(<Params FundID="99" ItemID="1"/>)"},
        {"admin", "NO_SUCH_METHOD", "<param/>"},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"FundID", "99"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"FundID", ""}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_dykm", QString()}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_dykm", "9999"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jfkm", "6011"}})},                  // not offered as debit
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_dykm", "1002"}, {"l_kmms", "2"}})}, // not offered as corresponding
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_dykm", "3003"}})},                  // mode 1 needs bottom level
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_ts", "21"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_ts", "-1"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_ts", "2.5"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_ts", ""}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzzq", "05"}})},
        // The carry-forward kind of these rules is "01" and nothing else.
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzlx", "02"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzlx", ""}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzlx", QString()}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzlx", "1"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzlx", "01 "}})},
        {"admin", "QSKJZ_Item_Update", ruleDoc({{"ItemID", "1"}, {"vc_jzlx", "0101"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_rqlx", "2"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_kmms", "4"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_yezfbz", "11"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_JYRLX", "99"}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_JYRLX", ""}})}, // trading day needs a type
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_zy", QString(101, QChar(0x6458))}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_zy", "   "}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_dykm", QString(65, '3')}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_ywlb", "abc"}})},
        {"admin", "QSKJZ_Item_Update", ruleDoc({{"ItemID", "9999"}})},
        {"admin", "QSKJZ_Item_Update", ruleDoc({{"ItemID", "7"}})}, // rule of account set 2
        {"admin", "QSKJZ_Item_Update", ruleDoc({{"ItemID", "1"}, {"l_ts", "99"}})},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="1" ItemID="1" ztbh_ItemID="1_1"/>)"},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="1" ItemID="1" ztbh_ItemID="'1_2'"/>)"},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="1,1" ItemID="1" ztbh_ItemID="'1_1','1_2'"/>)"},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="1,1" ItemID="1,9999" ztbh_ItemID="'1_1','1_9999'"/>)"},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="1,2" ItemID="1,2" ztbh_ItemID="'1_1','2_2'"/>)"},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="" ItemID="" ztbh_ItemID=""/>)"},
        {"admin", "QSKJZ_Item_Del", R"(<Param FundID="1" ItemID="1" ztbh_ItemID="'1_1' OR 1=1"/>)"},
        {"admin", "QSKJZ_NotExistKM", R"(<Param FundID="1" ItemID="1" ToFundID="" />)"},
        {"admin", "QSKJZ_NotExistKM", R"(<Param FundID="1" ItemID="1" ToFundID="3,x" />)"},
        {"admin", "QSKJZ_NotExistKM", R"(<Param FundID="1" ItemID="9999" ToFundID="3" />)"},
        {"admin", "QSKJZ_SFXDDJKM", R"(<Param FundID="1" ItemID="1" ToFundID="99" />)"},
        {"admin", "QSKJZ_IFSAME", R"(<Param FundID="1" ItemID="1" ToFundID="2,3" />)"},
        {"admin", "QSKJZ_Item_Copy", R"(<Param FundID="5" ItemID="19" ToFundID="8" />)"}, // 2203 missing there
        {"admin", "QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="1" ToFundID="" />)"},
        {"admin", "QSKJZ_GETZTBHFULLNAME", R"(<Param FundID="2,99" />)"},
        {"admin", "Account_KMList_Order", R"(<param FundID="1"/>)"},
        {"admin", "Get_yecltj", R"(<param FundID="99" kmdm="3003"/>)"},
        {"admin", "Account_KM_Item", R"(<Param FundID="1" />)"},
        {"admin", "JZKM_Djkm", R"(<Param FundID="1" Code="9999"/>)"},
        {"admin", "JZKM_Djkm", R"(<Param FundID="1" Code=""/>)"},
        {"admin", "Get_Account_SysParam", R"(<Param FundID="abc" Param="X" Default="1" Desc=""/>)"},
        {"admin", "SYS_Dictionary", R"(<param Name="没有的字典"/>)"},
        {"admin", "SYS_UserBooks", R"(<param BookType="" EntryID="7"/>)"},
        {"admin", "Account_KM_Tree", R"(<param FundID="1" YWLB="3101" Jdfx="x"/>)"},
        {"admin", "SYS_FormGrant", "<param/>"},
        {"admin", "SYS_ServerDate", "<param"},
        {"admin", "QSKJZ_Item_Update", ruleDoc({{"ItemID", "1"}, {"FundID", QString()}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"l_yezfbz", QString()}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_jzzq", QString()}})},
        {"admin", "QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="9999" ToFundID="3" />)"},
        {"admin", "QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="1" ToFundID="99" />)"},
        {"admin", "QSKJZ_IFSAME", R"(<Param FundID="1" ItemID="x" ToFundID="3" />)"},
        {"admin", "QSKJZ_SFXDDJKM", R"(<Param FundID="1" ItemID="7" ToFundID="3" />)"}, // rule of account set 2
        // Control characters, written out or as character references (the parser would cut the value at a NUL).
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_zy", QStringLiteral("摘要") + QChar(0) + QStringLiteral("后半")}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_zy", QStringLiteral("摘要\x01")}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_zy", QStringLiteral("摘要\x7f")}})},
        {"admin", "QSKJZ_Item_Add", ruleDoc().replace("月末结转", "月末&#0;结转")},
        {"admin", "QSKJZ_Item_Add", ruleDoc().replace("月末结转", "月末&#x1b;结转")},
        {"admin", "QSKJZ_Item_Add", ruleDoc().replace("月末结转", "月末&#X00000001;结转")},
        // Limits: document size, attributes per element, list entries.
        {"admin", "QSKJZ_Item_Add", ruleDoc({{"vc_zy", QString(qsizetype{1024} * 1024, 'a')}})},
        {"admin", "QSKZDJZ_List",
         [] {
             // Builds 301 attributes, FundID and a0 to a299, which is over the limit of 256 for
             // one element while the document stays small.
             QString doc = QStringLiteral("<param FundID=\"1\"");
             for (int i = 0; i < 300; ++i)
                 doc += QStringLiteral(" a%1=\"x\"").arg(i);
             return doc + QStringLiteral("/>");
         }()},
        {"admin", "QSKZDJZ_List", QStringLiteral("<param FundID=\"%1\"/>").arg(QString("1,").repeated(10000) + "1")},
        {"admin", "QSKJZ_Item_Del",
         QStringLiteral("<Param FundID=\"%1\" ItemID=\"%1\" ztbh_ItemID=\"'1_1'\"/>")
             .arg(QString("1,").repeated(10000) + "1")},
    };
    // One baseline serves the whole table, since no entry may change anything.
    const QString before = server.checksum();
    // An error text in place of a checksum would equal the same error text later, and the
    // comparison below would then pass without having compared any data.
    ASSERT_FALSE(before.startsWith("error"));
    for (const auto& [user, method, doc] : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(method, doc).toStdString());
        const Answer a = call(user, method, doc);
        EXPECT_LT(a.result, 0);
        EXPECT_FALSE(a.message.isEmpty());
        // Compared after every entry and not once at the end, so a change is reported under the
        // call that caused it.
        EXPECT_EQ(server.checksum(), before);
    }
}

// Checks which rule refuses a document, by its message. Where several limits could apply, the
// inputs are sized so that only the one meant can answer.
TEST_P(ServerTest, UntrustedDocumentsCostLittleAndSayWhy)
{
    // A megabyte of attributes: an unknown user is refused before it is parsed, a known one by the limit.
    QString many = QStringLiteral("<param FundID=\"1\"");
    // Grows by length and not by count, ending just above 1,000,000 characters. That has to stay
    // below the limit on document size, which a text of 1024 * 1024 characters exceeds; otherwise
    // the size message would come in place of the one about attributes.
    for (int i = 0; many.size() < qsizetype{1000} * 1000; ++i)
        many += QStringLiteral(" a%1=\"\"").arg(i);
    many += QStringLiteral("/>");
    // The document breaks the attribute limit as well, so getting the message about the user shows
    // that the user is looked up first.
    EXPECT_TRUE(call("nobody", "QSKZDJZ_List", many).message.contains(QStringLiteral("用户[nobody]不存在")));
    EXPECT_TRUE(call("admin", "QSKZDJZ_List", many).message.contains(QStringLiteral("属性超过256个")));
    // A repeat is found however far apart the two are.
    QString repeated = QStringLiteral("<param FundID=\"1\"");
    for (int i = 0; i < 200; ++i)
        repeated += QStringLiteral(" a%1=\"\"").arg(i);
    // Names are compared without regard to case, so A7 repeats a7, and the message gives the
    // spelling of the later one. With FundID, a0 to a199 and A7 there are 202 attributes, below
    // 256, so the count cannot be the reason for the refusal.
    repeated += QStringLiteral(" A7=\"x\"/>");
    EXPECT_TRUE(call("admin", "QSKZDJZ_List", repeated).message.contains(QStringLiteral("属性[A7]重复")));
    // Among a few names, and both after many.
    QString late = QStringLiteral("<param FundID=\"1\"");
    // Forty names plus FundID come before the pair b1 and B1, so here both halves of the repeat
    // stand late, while in the case above the first half came early.
    for (int i = 0; i < 40; ++i)
        late += QStringLiteral(" a%1=\"\"").arg(i);
    late += QStringLiteral(" b1=\"x\" B1=\"y\"/>");
    for (const auto& [doc, name] :
         {std::pair{QStringLiteral("<param FundID=\"1\" fundid=\"2\"/>"), "fundid"}, std::pair{late, "B1"}}) {
        const QString m = call("admin", "QSKZDJZ_List", doc).message;
        EXPECT_TRUE(m.contains(QStringLiteral("属性[%1]重复").arg(QLatin1String(name)))) << m.toStdString();
    }
    // Pairs a document with a part of the message it must produce. "1," repeated 10000 times plus
    // a last "1" makes 10001 entries, one more than a list may have, in only about 20,000
    // characters, so the document size is not what refuses it.
    const QList<std::pair<QString, const char*>> messages = {
        {ruleDoc().replace("月末结转", "月末&#0;结转"), "控制字符"},
        {ruleDoc({{"vc_zy", QString(qsizetype{1024} * 1024, 'a')}}), "上限"},
        {QStringLiteral("<Param FundID=\"%1\" ItemID=\"1\" ztbh_ItemID=\"'1_1'\"/>")
             .arg(QString("1,").repeated(10000) + "1"),
         "超过10000项"},
    };
    for (const auto& [doc, text] : messages) {
        // The root element tells the two kinds apart: only the delete document begins with
        // "<Param", while ruleDoc writes "<param", and startsWith is case-sensitive.
        const Answer a = call("admin", doc.startsWith("<Param") ? "QSKJZ_Item_Del" : "QSKJZ_Item_Add", doc);
        EXPECT_LT(a.result, 0);
        EXPECT_TRUE(a.message.contains(QString::fromUtf8(text))) << a.message.toStdString();
    }
}

// These documents are well formed and the rules they name exist, so the refusal comes from the
// caller's rights. The message must name the account set concerned, which matters when a call
// lists several.
TEST_P(ServerTest, ChangesWithoutTheRightAreRefusedNamingTheAccountSet)
{
    // Rights differ by action: clerk may add and update in set 1 but not delete there. In the
    // delete of '5_19','1_1' clerk has the right for set 5 only, so the message must name set 1
    // and rule 19 must stay too. For a copy the target set is the one named. For set 8, which
    // clerk cannot see, the table asks only for the number.
    const QList<std::tuple<const char*, const char*, QString, const char*>> cases = {
        {"clerk", "QSKJZ_Item_Add", ruleDoc({{"FundID", "7"}}), "7 稳盈债券侧袋"},
        {"viewer", "QSKJZ_Item_Add", ruleDoc(), "1 远航成长混合"},
        {"clerk", "QSKJZ_Item_Add", ruleDoc({{"FundID", "8"}}), "8"},
        {"viewer", "QSKJZ_Item_Update", ruleDoc({{"ItemID", "1"}}), "1 远航成长混合"},
        {"clerk", "QSKJZ_Item_Del", R"(<Param FundID="1" ItemID="1" ztbh_ItemID="'1_1'"/>)", "1 远航成长混合"},
        {"clerk", "QSKJZ_Item_Del", R"(<Param FundID="5,1" ItemID="19,1" ztbh_ItemID="'5_19','1_1'"/>)",
         "1 远航成长混合"},
        {"viewer", "QSKJZ_Item_Del", R"(<Param FundID="5" ItemID="19" ztbh_ItemID="'5_19'"/>)", "5 松柏量化对冲"},
        {"clerk", "QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="1" ToFundID="7" />)", "7 稳盈债券侧袋"},
        {"viewer", "QSKJZ_Item_Copy", R"(<Param FundID="1" ItemID="1" ToFundID="3" />)", "3 华岳价值精选"},
    };
    const QString before = server.checksum();
    for (const auto& [user, method, doc, book] : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(user, method, doc).toStdString());
        const Answer a = call(user, method, doc);
        EXPECT_LT(a.result, 0);
        EXPECT_TRUE(a.message.contains(QString::fromUtf8(book))) << a.message.toStdString();
        // Also covers the mixed delete, where the permitted half must not have been carried out.
        EXPECT_EQ(server.checksum(), before);
    }
}

// Every demo and generated rule is one the editor can show and save again unchanged: its condition is
// offered for its corresponding subject, and in the bound modes the bound box holds the corresponding subject.
TEST_P(ServerTest, EveryDemoRuleReloadsAndSavesUnchanged)
{
    QString error;
    // Adds 8 rules in account sets of their own to the 28 of the demo data, which gives the 36
    // expected below.
    ASSERT_TRUE(server.generateRules(8, 2, &error)) << error.toStdString();
    // Maps the condition set answered by Get_yecltj to the l_yezfbz values the editor offers for
    // it. For example, subject 300302 answers "4", so its rule may hold 0, 5 or 6, while 3003
    // answers "99" and leaves only 0.
    static const QHash<QString, QStringList> offered = {
        {"1", {"1", "2", "7", "8"}}, {"2", {"3"}}, {"3", {"0", "4"}}, {"4", {"0", "5", "6"}}, {"5", {"0", "1", "2"}},
        {"6", {"0", "9", "10"}},     {"0", {"0"}}, {"99", {"0"}},
    };
    // The attributes saved and compared for each rule. They are spelled as in ruleDoc because
    // overrides are matched by exact name. Together with ItemID and FundID they replace all
    // fourteen defaults there, so no default value can slip into a stored rule.
    static const char* const saved[] = {"l_ywlb", "vc_jzlx", "vc_jzzq", "l_ts",    "vc_JYRLX", "l_rqlx",
                                        "l_kmms", "vc_dykm", "vc_jfkm", "vc_dfkm", "vc_zy",    "l_yezfbz"};
    const Answer list = call("admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)");
    ASSERT_EQ(list.rows.rows.size(), 36);
    for (int i = 0; i < list.rows.rows.size(); ++i) {
        const QString z = list.rows.at(i, "L_ZTBH"), id = list.rows.at(i, "L_BH");
        SCOPED_TRACE(QStringLiteral("account set %1 rule %2").arg(z, id).toStdString());
        const QString load = QStringLiteral(R"(<Params FundID="%1" ItemID="%2"/>)").arg(z, id);
        // The rule as stored before the save; f reads from this answer throughout, so the final
        // comparison is against the old values and not against what was sent.
        const Answer before = call("admin", "QSKJZ_Item", load);
        ASSERT_EQ(before.rows.rows.size(), 1);
        const auto f = [&](const char* name) { return before.rows.at(0, QLatin1String(name)); };

        const Answer cond =
            call("admin", "Get_yecltj", QStringLiteral(R"(<param FundID="%1" kmdm="%2"/>)").arg(z, f("vc_dykm")));
        // A subject without a row of its own is treated like set "99", which offers only the value
        // 0.
        const QString set = cond.rows.rows.isEmpty() ? QStringLiteral("99") : cond.rows.at(0, "yetj");
        EXPECT_TRUE(offered.value(set).contains(f("l_yezfbz"))) << "set " << set.toStdString();
        // Holds in both directions: a rule with l_rqlx 0 must have a day type, and a rule with
        // another l_rqlx must have none.
        EXPECT_EQ(f("l_rqlx") == "0", !f("vc_JYRLX").isEmpty());
        // Mode 1 leaves both boxes free. In the other modes one of them is bound to vc_dykm, and
        // the kind of that subject decides which: "-1" binds the debit box, anything else the
        // credit box. Rule 3 of set 1 has mode 2 and subject 3003, whose kind is "-1", so its
        // vc_jfkm must be 3003 as well.
        if (f("l_kmms") != "1") {
            const Answer kind = call("admin", "Account_KM_Item",
                                     QStringLiteral(R"(<Param FundID="%1" VC_Code="%2" />)").arg(z, f("vc_dykm")));
            ASSERT_EQ(kind.rows.rows.size(), 1);
            EXPECT_EQ(kind.rows.at(0, "l_kind") == "-1" ? f("vc_jfkm") : f("vc_dfkm"), f("vc_dykm"));
        }

        QHash<QString, QString> attrs = {{"ItemID", id}, {"FundID", z}};
        for (const char* name : saved)
            attrs.insert(QLatin1String(name), f(name));
        const Answer save = call("clerk", "QSKJZ_Item_Update", ruleDoc(attrs));
        // The boundary follows the demo rights: clerk may change sets 1 to 6. Above that the
        // refusal is checked first and admin then saves the same document, so the round trip is
        // tested for every rule.
        if (z.toInt() > 6) { // clerk may not change 7, nor see 8 and the generated sets
            EXPECT_LT(save.result, 0);
            const Answer again = call("admin", "QSKJZ_Item_Update", ruleDoc(attrs));
            // An update answers the id of the rule it saved, not a row count.
            ASSERT_EQ(again.result, id.toInt()) << again.message.toStdString();
        } else {
            ASSERT_EQ(save.result, id.toInt()) << save.message.toStdString();
        }
        // Loaded afresh by admin, who can see every set, so the comparison reads what was stored
        // and does not depend on who saved it.
        const Answer after = call("admin", "QSKJZ_Item", load);
        ASSERT_EQ(after.rows.rows.size(), 1);
        for (const char* name : saved)
            EXPECT_EQ(after.rows.at(0, QLatin1String(name)), f(name)) << name;
    }
}

// A rule stored without a modification time (imported data) still loads: the time travels as Null.
TEST_P(ServerTest, RuleWithoutModificationTimeStillLoads)
{
    // The row is changed through a second connection that opens the database file directly, which
    // only SQLite allows.
    if (GetParam() != QLatin1String("sqlite"))
        GTEST_SKIP() << "changes the stored row directly; SQLite suffices";
    {
        // A connection name of its own keeps this apart from the server's connections. The
        // enclosing block ends before removeDatabase, because Qt requires that no QSqlDatabase or
        // QSqlQuery object still uses a connection when it is removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cftest_raw"));
        // The url starts with "sqlite:", seven characters; what follows is the file path the
        // driver expects.
        raw.setDatabaseName(db->url().mid(7));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.prepare(QStringLiteral("UPDATE cf_rule SET d_modified = ? WHERE l_bh = ?")));
        // An empty string that is not null, so the column receives '' and not SQL NULL. The values
        // are bound by position, the time first and then the rule's id.
        q.addBindValue(QString(QLatin1String("")));
        q.addBindValue(1);
        ASSERT_TRUE(q.exec());
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cftest_raw"));
    const Answer a = call("admin", "QSKJZ_Item", R"(<Params FundID="1" ItemID="1"/>)");
    ASSERT_EQ(a.result, 1) << a.message.toStdString();
    EXPECT_TRUE(a.converts);
    // The field must be missing from the row, not present with an empty text, and the data layer's
    // reader must still accept the answer as a whole.
    EXPECT_FALSE(a.rows.has(0, "d_modified"));
    EXPECT_EQ(a.rows.at(0, "vc_dykm"), "300301");
}

TEST_P(ServerTest, GeneratedDataSpreadsRulesOverAccountSets)
{
    QString error;
    ASSERT_TRUE(server.generateRules(200, 10, &error)) << error.toStdString();
    const Answer a = call("admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)");
    // 28 demo rules and 200 generated ones. The ids continue without a gap, so the add below gets
    // 229.
    EXPECT_EQ(a.rows.rows.size(), 228);
    EXPECT_EQ(call("admin", "QSKJZ_Item_Add", ruleDoc()).result, 229);
}

// The list captions each rule's subjects from its own account set's chart, however the sets are asked for and by
// whom: a code named differently in each set gets each set's name, a code another set's chart holds but its own does
// not stays the code alone.
TEST_P(ServerTest, ListCaptionsEachRuleFromItsOwnAccountSet)
{
    QString error;
    // Gives the same code a different name in every set, for example 清算款5 in set 5. A caption
    // taken from another set's chart then shows up as a wrong digit at the end.
    ASSERT_TRUE(db->rawExec(QStringLiteral("UPDATE cf_subject SET vc_name = '清算款' || CAST(l_ztbh AS VARCHAR(8)) "
                                           "WHERE vc_code = '300301'"),
                            &error))
        << error.toStdString();
    // Removes the code from set 8 only. The other sets keep it, so a lookup that ignored the set
    // would still find a name for it.
    ASSERT_TRUE(db->rawExec(QStringLiteral("DELETE FROM cf_subject WHERE l_ztbh = 8 AND vc_code = '300302'"), &error))
        << error.toStdString();
    // The combined request "7,1,5" is out of order on purpose, so that captions cannot be right
    // merely because sets and rows come in the same sequence. Set 8 has no rule naming 300301,
    // hence the count 0.
    const struct {
        const char* user;
        const char* fund;
        int sets; // with a rule naming 300301
    } cases[] = {{"admin", "<全部>", 5}, {"clerk", "<全部>", 5}, {"admin", "7,1,5", 3}, {"admin", "8", 0}};
    for (const auto& c : cases) {
        const Answer a = call(c.user, "QSKZDJZ_List", QStringLiteral("<param FundID=\"%1\"/>").arg(c.fund));
        ASSERT_GT(a.result, 0) << a.message.toStdString();
        // Collects the sets in which a caption was really compared. Without this count the checks
        // inside the loop would also pass if no row named 300301 at all.
        QSet<QString> named;
        for (int row = 0; row < a.rows.rows.size(); ++row) {
            const QString set = a.rows.at(row, "L_ZTBH");
            for (const auto& [code, caption] : {std::pair{"VC_DYKM", "VC_DYKMMC"}, std::pair{"VC_JFKM", "VC_JFKMMC"},
                                                std::pair{"VC_DFKM", "VC_DFKMMC"}}) {
                const QString subject = a.rows.at(row, code);
                if (subject == QLatin1String("300301")) {
                    EXPECT_EQ(a.rows.at(row, caption), QStringLiteral("300301 清算款") + set)
                        << c.user << " " << c.fund;
                    named.insert(set);
                } else if (subject == QLatin1String("300302") && set == QLatin1String("8")) {
                    // With no name to be found in its own chart, the caption is the bare code.
                    EXPECT_EQ(a.rows.at(row, caption), subject) << c.user << " " << c.fund;
                }
            }
        }
        EXPECT_EQ(named.size(), c.sets) << c.user << " " << c.fund;
    }
}

// A long list comes in several pieces that add up to the whole answer; a receiver that gives up
// ends the call as a failure and changes nothing.
TEST_P(ServerTest, LongListStreamsInPiecesAndCanBeCancelled)
{
    QString error;
    // Makes the list long enough to be sent in several pieces. With the 28 demo rules it has 3028
    // rows.
    ASSERT_TRUE(server.generateRules(3000, 20, &error)) << error.toStdString();
    const QString doc = QStringLiteral(R"(<param FundID="<全部>"/>)");
    QString whole, message;
    const int rows = server.call("admin", "QSKZDJZ_List", doc, whole, message);
    ASSERT_EQ(rows, 3028) << message.toStdString();

    // Bytes are joined first and decoded once at the end, so the comparison holds even where a
    // piece ends in the middle of a multi-byte UTF-8 character.
    QByteArray joined;
    int pieces = 0;
    // The receiver returns true to ask for more. The result must be the same row count as in the
    // call that gathers the answer in one string.
    const int r = server.callBytes(
        "admin", "QSKZDJZ_List", doc,
        [&](QByteArrayView piece) {
            joined += piece;
            ++pieces;
            return true;
        },
        message);
    EXPECT_EQ(r, rows) << message.toStdString();
    // With at least three pieces, giving up at the second one below really happens in the middle
    // of the answer.
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(QString::fromUtf8(joined), whole);

    const QString before = server.checksum();
    int seen = 0;
    // Returns true for the first piece and false for the second. That seen is still 2 afterwards
    // shows that nothing more was delivered after the refusal.
    const int cancelled = server.callBytes(
        "admin", "QSKZDJZ_List", doc, [&](QByteArrayView) { return ++seen < 2; }, message);
    EXPECT_LT(cancelled, 0);
    EXPECT_EQ(message, QStringLiteral("已取消"));
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(server.checksum(), before);
}

// What one call asks of the database once the connection has its statements prepared: on PostgreSQL each request
// is a round trip, so an add is bound to four also through a session (the token's check is one of them): the begin
// goes with the first statement, the history row and the request id's claim with the commit. Three where servers
// share their sessions, also with the request id every desktop sends; a read of one rule to one more than the select
// of the rule.
TEST_P(ServerTest, ACallOnAWarmConnectionSendsFewRequests)
{
    QString token, login, message;
    ASSERT_EQ(server.signIn("clerk", "clerk-demo", "test", token, login, message), 0) << message.toStdString();
    // The two numbers are upper limits on requests for one call, so a change that saves a request
    // passes, while one that adds a request fails and has to be justified here.
    struct Limit {
        const char* what;
        const char* user; // empty: through the session
        bool shared;      // the session shared with other servers
        bool requestId;
        const char* method;
        QString doc;
        qint64 postgres,
            sqlite; // SQLite: no round trips, but new ids and read transactions are statements of their own
    };
    const QString one = QStringLiteral(R"(<P FundID="1" ItemID="1"/>)");
    // Read the entries in pairs: an add through a session may take 4 requests on PostgreSQL but 3
    // with a shared session, and a read of one rule goes from 2 to 1, since the token's check is
    // no longer asked of the database.
    const QList<Limit> limits = {
        {"add by a super user", "admin", false, false, "QSKJZ_Item_Add", ruleDoc(), 4, 8},
        {"add by a user with rights per account set", "clerk", false, false, "QSKJZ_Item_Add", ruleDoc(), 4, 8},
        {"add through a session", "", false, false, "QSKJZ_Item_Add", ruleDoc(), 4, 8},
        {"add through a shared session", "", true, false, "QSKJZ_Item_Add", ruleDoc(), 3, 7},
        {"add with a request id through a shared session", "", true, true, "QSKJZ_Item_Add", ruleDoc(), 3, 8},
        {"update of a rule", "clerk", false, false, "QSKJZ_Item_Update", ruleDoc({{"ItemID", "1"}}), 5, 8},
        {"one rule read", "clerk", false, false, "QSKJZ_Item", one, 2, 4},
        {"one rule read through a session", "", false, false, "QSKJZ_Item", one, 2, 4},
        {"one rule read through a shared session", "", true, false, "QSKJZ_Item", one, 1, 3},
    };
    const bool sqlite = GetParam() == QLatin1String("sqlite");
    // Numbers the request ids over the whole test, so every call carries a new one. With the same
    // id, the measured second call would be a repeat of the first and not an add of its own.
    int sent = 0;
    for (const Limit& l : limits) {
        // Each shared entry gets a new session cache, so nothing is carried over from the entry
        // before. Null turns sharing off for the entries that count the token's check.
        server.shareSessions(l.shared ? cfserver::BusinessServer::newSessionCache() : nullptr);
        const auto once = [&] {
            // The counter belongs to the server and keeps growing, so the cost of a call is the
            // difference between the two readings. Nothing else may use the server in between.
            const qint64 before = server.databaseRequests();
            QString data, message;
            int result = -1;
            // An empty user string selects the way through the token obtained above. The request
            // id is passed only on that way.
            if (*l.user) {
                result = server.call(l.user, l.method, l.doc, data, message);
            } else {
                cfserver::BusinessServer::Refused refused;
                result = server.callWithToken(
                    token, l.method, l.doc.toUtf8(),
                    [&](QByteArrayView piece) {
                        data += QString::fromUtf8(piece);
                        return true;
                    },
                    message, refused, nullptr, l.requestId ? QStringLiteral("req-%1-count").arg(++sent) : QString());
            }
            EXPECT_GE(result, 0) << l.what << ": " << message.toStdString();
            return server.databaseRequests() - before;
        };
        // The first run prepares the statements on the connection, and with a new session cache it
        // meets the session for the first time. Its count is dropped and the second run is
        // measured.
        once(); // prepares
        const qint64 n = once();
        EXPECT_LE(n, sqlite ? l.sqlite : l.postgres) << l.what;
    }
    // Detaches the last cache, so the server goes back to checking sessions on its own.
    server.shareSessions(nullptr);
}

// Runs every TEST_P above once per backend. The name function puts the backend into the test name,
// so that a single one can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Backends, ServerTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

// Works on files of its own in a temporary directory, without the demo server. First a path that
// does not exist is turned into a database, then files that do exist but belong to something else
// must be refused without a byte being changed.
TEST(SqliteStorage, OnlyAMissingFileBecomesADatabaseAndOthersAreLeftAlone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A failed read gives a marker text and not an empty array, so an unreadable file cannot be
    // mistaken for empty.db, whose content really is empty.
    auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    };
    // A missing file in missing folders: created owner-only.
    const QString fresh = tmp.filePath("a/b/new.db");
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase("sqlite:" + fresh, false, 0, &error)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // The mask keeps only the permission bits, since st_mode also holds the file type. The file
    // must be readable and writable by its owner alone, and the folder checked below open to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(tmp.filePath("a/b")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    cfserver::BusinessServer ours;
    EXPECT_TRUE(ours.open("sqlite:" + fresh, &error)) << error.toStdString();

    // Files that are no database of this system are refused untouched.
    const QString foreign = tmp.filePath("foreign.db");
    {
        // A proper SQLite file with a foreign table, so the refusal has to come from looking at
        // the content and not from a failure to open it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
        db.setDatabaseName(foreign);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE notes (t TEXT)");
        QSqlQuery(db).exec("INSERT INTO notes VALUES ('keep me')");
        db.close();
    }
    QSqlDatabase::removeDatabase("foreign");
    const struct {
        const char* name;
        QByteArray content; // empty: written by the block above
    } cases[] = {{"empty.db", QByteArray()}, {"text.db", "not a database\n"}, {"foreign.db", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(c.name);
        // Decided by name, because empty.db and foreign.db both have empty content in the table.
        // Opening foreign.db for writing here would truncate the database made above.
        if (QLatin1String(c.name) != QLatin1String("foreign.db")) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        const QByteArray before = bytesOf(path);
        QString why;
        cfserver::BusinessServer s;
        // Both ways in are tried on the same file, opening it and initialising it, and each has to
        // refuse and leave it alone.
        EXPECT_FALSE(s.open("sqlite:" + path, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(cfserver::InitDatabase("sqlite:" + path, true, 0, &why));
        EXPECT_EQ(bytesOf(path), before);
        // SQLite in write-ahead mode puts a -wal file next to the database. None may be left, as
        // the folder counts as untouched only without new files.
        EXPECT_FALSE(QFileInfo::exists(path + "-wal"));
    }
}

// A database without write permission (file or folder) is still read; every write is refused with the
// message and the file stays as it was. The mode decides, so that this holds for root too.
TEST(SqliteStorage, ReadOnlyFileOrFolderIsReadButNotWritten)
{
    const struct {
        const char* name;
        bool folder;
    } cases[] = {{"file 0444", false}, {"folder 0555", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString path = tmp.filePath("demo.db");
        QString error;
        ASSERT_TRUE(cfserver::InitDatabase("sqlite:" + path, true, 0, &error)) << error.toStdString();
        // Keeps the list as read while writing is still permitted. The server that reads it lives
        // in the block below, so it has closed the file before the mode changes.
        QString listed, message;
        {
            cfserver::BusinessServer writable;
            ASSERT_TRUE(writable.open("sqlite:" + path, &error)) << error.toStdString();
            ASSERT_GT(writable.call("admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)", listed, message), 0);
        }
        const QString target = c.folder ? tmp.path() : path;
        // A folder with 0555 leaves the file itself writable but lets nobody create files beside
        // it, which SQLite needs for its journal. That is why the folder is a case of its own.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.folder ? 0555 : 0444), 0);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        {
            cfserver::BusinessServer s;
            ASSERT_TRUE(s.open("sqlite:" + path, &error)) << error.toStdString();
            QString data;
            // Both the row count and the text have to equal what the writable server gave, so
            // reading must not lose or change anything in this state.
            EXPECT_EQ(s.call("admin", "QSKZDJZ_List", R"(<param FundID="<全部>"/>)", data, message),
                      int(cftest::parseRowset(listed).rows.size()))
                << message.toStdString();
            EXPECT_EQ(data, listed);
            // Cleared so that the text checked after the refused add cannot be left over from the
            // list call.
            message.clear();
            EXPECT_LT(s.call("admin", "QSKJZ_Item_Add", ruleDoc(), data, message), 0);
            EXPECT_TRUE(message.contains(QStringLiteral("只读"))) << message.toStdString();
            // Demo data is written by another path than business methods, so its refusal is
            // checked separately and must give the same reason.
            EXPECT_FALSE(s.addDemoData(&error));
            EXPECT_TRUE(error.contains(QStringLiteral("只读"))) << error.toStdString();
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        // Afterwards write permission is given back, because the temporary directory deletes its
        // content when it goes out of scope and an ordinary user cannot delete files from a 0555
        // folder.
        f.close();
        ::chmod(QFile::encodeName(target).constData(), c.folder ? 0755 : 0644);
    }
}
