// Documents, names and messages of the rule list, built without a window.
#include "list/vqCarryForward_List.h"
#include <cfdata/recordset.h>

#include <gtest/gtest.h>

namespace {

// Builds the answer shape [n, pair1 .. pairn], with null entries after the counted pairs if asked
// for. Answer({{5, 1}, {6, 2}}, 1) gives [2, [5, 1], [6, 2], null]: the count stays 2, so a reader
// that goes by the list's size would run into the null.
QVariant Answer(const QList<QPair<int, int>>& rows, int trailingEmpty = 0)
{
    QVariantList v{int(rows.size())};
    // The QVariant around each pair matters: streaming one QVariantList into another appends its
    // elements singly, which would flatten the pairs.
    for (const auto& r : rows)
        v << QVariant(QVariantList{r.first, r.second});
    for (int i = 0; i < trailingEmpty; ++i)
        v << QVariant();
    return v;
}

TEST(ListDocuments, DeleteDocumentCarriesTheRowsInOrder)
{
    // The three attributes run in parallel by position, so a repeated account set is written
    // again: rows 3/12 and 3/15 give FundID "3,3", not "3".
    struct Case {
        QVariant answer;
        QString expected;
    } cases[] = {
        {Answer({{7, 40}}), R"(<Param FundID="7" ItemID="40" ztbh_ItemID="'7_40'"/>)"},
        {Answer({{3, 12}, {3, 15}}), R"(<Param FundID="3,3" ItemID="12,15" ztbh_ItemID="'3_12','3_15'"/>)"},
        // Elements behind the count are not read.
        {Answer({{5, 1}, {6, 2}}, 1), R"(<Param FundID="5,6" ItemID="1,2" ztbh_ItemID="'5_1','6_2'"/>)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cflist::DeleteDocument(c.answer), c.expected);
}

TEST(ListDocuments, ConfirmationTexts)
{
    // The flag picks the wording: the single-row text leaves the count out, the batch text shows
    // it.
    EXPECT_EQ(cflist::DeleteConfirmation(true, 1),
              (QStringList{QStringLiteral("请确认是否删除当前所选的记录？"), QStringLiteral("确认删除")}));
    EXPECT_EQ(
        cflist::DeleteConfirmation(false, 2),
        (QStringList{QStringLiteral("当前选择的记录有2条可删除，请确认是否批量删除？"), QStringLiteral("批量删除")}));
}

TEST(ListDocuments, ExportNames)
{
    // Only a lone fund takes the caption as its suffix. A comma list gets no suffix, and a lone
    // fund with an empty caption still keeps the underscore.
    struct Case {
        const char* fund;
        const char* caption;
        const char* expected;
    } cases[] = {
        {"<全部>", "", "清算款结转_全部"},
        {"3,5", "", "清算款结转"},
        {"3", "3_华岳价值精选", "清算款结转_3_华岳价值精选"},
        {"99", "", "清算款结转_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cflist::ExportName(QString::fromUtf8(c.fund), QString::fromUtf8(c.caption)),
                  QString::fromUtf8(c.expected))
            << c.fund;
}

TEST(ListDocuments, SourceAndTargets)
{
    EXPECT_EQ(cflist::SourceText(Answer({{3, 12}, {3, 15}})), QStringLiteral("3,3"));
    EXPECT_EQ(cflist::SourceText(QVariant()), QString());
    // The empty entry between two commas stays in the list; the copy loop skips it.
    EXPECT_EQ(cflist::TargetList(QStringLiteral("3,,8")), (QStringList{"3", "", "8"}));
    // A blank separates entries just as a comma does.
    EXPECT_EQ(cflist::TargetList(QStringLiteral("3 4,5")), (QStringList{"3", "4", "5"}));
    EXPECT_TRUE(cflist::TargetList(QString()).isEmpty());
}

// Values go in by column order and as strings, even for the two Integer columns. A row may stop
// early: the missing-subject rows leave out both leaf flags.
TRecordsetPtr SubjectRows(const QList<QStringList>& rows)
{
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("kmdm"), TFieldType::WideString},
                                  TFieldDef{QStringLiteral("kmmc"), TFieldType::WideString},
                                  TFieldDef{QStringLiteral("ztbh"), TFieldType::WideString},
                                  TFieldDef{QStringLiteral("toleaf"), TFieldType::Integer},
                                  TFieldDef{QStringLiteral("fromleaf"), TFieldType::Integer}});
    for (const QStringList& r : rows) {
        QList<QVariant> values;
        for (const QString& v : r)
            values << v;
        rs->appendRow(values);
    }
    return rs;
}

TEST(ListDocuments, MissingSubjectsNameTheFirstTenRowsOnce)
{
    QList<QStringList> rows;
    // The same code missing in two account sets is named once, with both sets.
    rows << QStringList{"2203", "", "8"} << QStringList{"2203", "", "9"};
    // Twelve rows in all. The limit counts rows, not codes: the two 2203 rows use two of the ten
    // places, so 1100 to 1107 follow and 1108 and 1109 are dropped.
    for (int i = 0; i < 10; ++i)
        rows << QStringList{QString::number(1100 + i), "", "8"};
    auto rs = SubjectRows(rows);
    EXPECT_EQ(cflist::MissingSubjectsMessage(rs.get()),
              QStringLiteral("账套[8,9]下没有科目代码2203,1100,1101,1102,1103,1104,1105,1106,1107,请维护后再复制"));
}

TEST(ListDocuments, LeafMismatchMessagePieces)
{
    // The heading lists both codes, but the explanation describes only the first row: fromleaf 1
    // and toleaf 0 read as leaf in set 1, not leaf in set 8.
    auto rs = SubjectRows({{"300301", "上交所清算款", "8", "0", "1"}, {"1021", "结算备付金", "8", "1", "0"}});
    EXPECT_EQ(cflist::LeafMismatchMessage(QStringLiteral("1"), rs.get()),
              QStringLiteral("目标账套[8]中科目代码[300301,1021]与复制账套中科目是否底级科目不一致\r\n"
                             "如在 复制账套  [1] 中 [300301]上交所清算款为底级科目,而在 目标账套  [8] 中为非 "
                             "底级科目,如要复制请改为同等科目模式！"));
    // Swapped flags must swap the two halves of the explanation.
    auto reverse = SubjectRows({{"3003", "证券清算款", "8", "1", "0"}});
    EXPECT_TRUE(cflist::LeafMismatchMessage(QStringLiteral("1"), reverse.get())
                    .contains(QStringLiteral("证券清算款为非 底级科目,而在 目标账套  [8] 中为底级科目")));
}

TEST(ListDocuments, DuplicatesMessage)
{
    const QString head = QStringLiteral("以下账套有存在相同的损益结转设置，没有全部复制：") + QChar(13);
    // Heading and names each end in a carriage return, so an empty list yields the heading alone.
    EXPECT_EQ(cflist::DuplicatesMessage({}), head);
    EXPECT_EQ(cflist::DuplicatesMessage({QStringLiteral("甲"), QStringLiteral("乙")}),
              head + QStringLiteral("甲") + QChar(13) + QStringLiteral("乙") + QChar(13));
}

} // namespace
