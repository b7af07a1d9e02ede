/*
 * Keeps one table that describes the business methods and answers from it in three ways: the whole
 * list, one entry by exact name, and the names that resemble a mistyped one. The first call to
 * methodCatalogue() runs build(), which fills and sorts the table; later calls share the finished
 * list, and both lookups walk through it. Nothing changes the list after that, so references and
 * pointers into it stay valid while the program runs.
 */
#include "MethodCatalogue.h"

#include <QHash>
#include <algorithm>

namespace cfserver {

namespace {

// These texts are QString objects made during static initialization, and build() copies them into
// the entries. The catalogue must therefore not be asked for from a static initializer of another
// file, which could run before they exist.
const QString kViewer = QStringLiteral("能查看该账套的用户");
const QString kChanger = QStringLiteral("有该账套修改权限（1）的用户");
const QString kAnyone = QStringLiteral("任何已登录的用户");

// The parameters that the add and update entries share, apart from ItemID. split() cuts at the
// commas, so the first literal must keep its trailing comma, or vc_jfkm and vc_dfkm would fuse
// into one name.
const char* const kRuleFields = "FundID, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_JYRLX, l_kmms, vc_dykm, vc_jfkm, "
                                "vc_dfkm, vc_zy, l_yezfbz";
// Fills %1 in the add, update and import examples, which write FundID and ItemID or No in front
// themselves. The pieces are joined without a separator, so the space at the end of a piece has to
// stay.
const char* const kRuleExample =
    "l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"04\" l_ts=\"0\" l_rqlx=\"0\" "
    "vc_JYRLX=\"01\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\" "
    "vc_zy=\"上交所清算款结转\" l_yezfbz=\"1\"";

QStringList split(const char* list)
{
    QStringList out;
    // Empty parts are dropped before the trimming: "a,,b" gives two names, but "a, ,b" would give
    // three, the middle one empty.
    for (const QString& p : QString::fromUtf8(list).split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << p.trimmed();
    return out;
}

// An entry may stand anywhere in the table, as the sort at the end sets the order. Entries that
// use split() or the rule example are put together at run time, so a change to the shared field
// list reaches both add and update.
QList<MethodInfo> build()
{
    const QString rule = QString::fromUtf8(kRuleExample);
    QList<MethodInfo> m = {
        {"Account_KMList_Order",
         "账套中可用于结转的科目（对应、借方、贷方）",
         {"FundID", "YWLB"},
         kViewer,
         R"(<param FundID="1" YWLB="3101"/>)"},
        {"Account_KM_Item",
         "一个科目的名称、方向（l_kind：1借，-1贷）和是否底级",
         {"FundID", "VC_Code"},
         kViewer,
         R"(<Param FundID="1" VC_Code="300301"/>)"},
        {"Account_KM_Tree",
         "账套的科目树，可按结转用途标出可选的科目",
         {"FundID", "[YWLB]", "[Jdfx]"},
         kViewer,
         R"(<Params FundID="1" YWLB="3101" Jdfx="1"/>)"},
        {"Get_Account_SysParam",
         "账套参数（如 FYJS_GLRFXZBJBL 管理人风险准备金比例）",
         {"FundID", "Param", "[Default]"},
         kViewer,
         R"(<Param FundID="1" Param="FYJS_GLRFXZBJBL" Default="10"/>)"},
        {"Get_yecltj",
         "对应科目的余额处理条件组（yetj）",
         {"FundID", "kmdm"},
         kViewer,
         R"(<param FundID="1" kmdm="300301"/>)"},
        {"JZKM_Djkm", "科目是否底级科目", {"FundID", "Code"}, kViewer, R"(<Param FundID="1" Code="300301"/>)"},
        {"QSKJZ_Balance_Dates", "账套已导入科目余额的日期（新的在前）", {"FundID"}, kViewer, R"(<Param FundID="1"/>)"},
        {"QSKJZ_Balance_Import",
         "整日替换账套的科目余额：每个 <Row> 是一个科目的借方、贷方余额",
         {"FundID", "Date", "[Source]", "Row…"},
         kChanger,
         R"(<Param FundID="1" Date="2026-01-05" Source="tb.csv"><Row No="2" Code="300301" Debit="1000.00" )"
         R"(Credit="0"/></Param>)"},
        {"QSKJZ_Balance_List",
         "账套某日的科目余额",
         {"FundID", "Date"},
         kViewer,
         R"(<Param FundID="1" Date="2026-01-05"/>)"},
        {"QSKJZ_CalendarCover",
         "按交易日结转的规则在交易日历内还能算到哪天",
         {"FundID", "[ItemID]", "[FromDate]"},
         kViewer,
         R"(<Param FundID="1"/>)"},
        {"QSKJZ_Calendar_Import",
         "整年替换一个交易日类型的交易日历",
         {"Type", "Kind", "Years", "Days", "[Source]"},
         QStringLiteral("系统管理员"),
         R"(<Param Type="01" Kind="trading" Years="2027" Days="2027-01-04,2027-01-05" Source="2027.csv"/>)"},
        {"QSKJZ_Calendar_List", "各交易日类型已维护的年份和交易日数", {"[Type]"}, kAnyone, R"(<Param Type="01"/>)"},
        {"QSKJZ_Copy_Precheck",
         "复制规则到其他账套之前的逐对检查",
         {"FundID", "ItemID", "ToFundID"},
         kViewer,
         R"(<Param FundID="1" ItemID="1" ToFundID="2,3"/>)"},
        {"QSKJZ_Deleted", "账套中已删除、尚未恢复的规则", {"FundID"}, kViewer, R"(<Param FundID="1"/>)"},
        {"QSKJZ_GETZTBHFULLNAME", "账套的全称", {"FundID"}, kViewer, R"(<Param FundID="1,2"/>)"},
        {"QSKJZ_History",
         "规则的修改历史（账套、规则、日期范围）",
         {"FundID", "[ItemID]", "[DateFrom]", "[DateTo]"},
         kViewer,
         R"(<Param FundID="1" ItemID="1" DateFrom="2026-01-01"/>)"},
        {"QSKJZ_IFSAME",
         "目标账套中是否已有相同的规则",
         {"FundID", "ItemID", "ToFundID"},
         kViewer,
         R"(<Param FundID="1" ItemID="1" ToFundID="2" />)"},
        {"QSKJZ_Item", "一条规则", {"FundID", "ItemID"}, kViewer, R"(<Param FundID="1" ItemID="1"/>)"},
        {"QSKJZ_Item_Add", "新增规则（ItemID 不用，给 0；结果为新规则的编号）",
         QStringList{QStringLiteral("ItemID")} + split(kRuleFields), kChanger,
         QStringLiteral("<param ItemID=\"0\" FundID=\"1\" %1/>").arg(rule)},
        {"QSKJZ_Item_Copy",
         "把规则复制到目标账套",
         {"FundID", "ItemID", "ToFundID"},
         QStringLiteral("能查看源账套、有目标账套修改权限（1）的用户"),
         R"(<Param FundID="1" ItemID="1" ToFundID="2" />)"},
        {"QSKJZ_Item_Del",
         "删除规则（可一次多条）",
         {"FundID", "ItemID", "ztbh_ItemID"},
         QStringLiteral("有该账套删除权限（2）的用户"),
         R"(<Param FundID="1" ItemID="6" ztbh_ItemID="'1_6'"/>)"},
        {"QSKJZ_Item_Import",
         "导入规则：文档中每个 <Row> 是一条规则，字段同新增",
         {"[Mode]", "[DryRun]", "Row…"},
         kChanger,
         QStringLiteral("<Import Mode=\"all\" DryRun=\"1\"><Row No=\"2\" FundID=\"1\" %1/></Import>").arg(rule)},
        {"QSKJZ_Item_Restore",
         "恢复已删除的规则（QSKJZ_Deleted 列出可恢复的）",
         {"FundID", "ItemID"},
         kChanger,
         R"(<Param FundID="1" ItemID="6"/>)"},
        {"QSKJZ_Item_Update", "修改规则（d_modified 为打开时的修改时间，他人改过则拒绝）",
         QStringList{QStringLiteral("ItemID")} + split(kRuleFields) << QStringLiteral("[d_modified]"), kChanger,
         QStringLiteral("<param ItemID=\"1\" FundID=\"1\" %1/>").arg(rule)},
        {"QSKJZ_NotExistKM",
         "规则的科目在目标账套中缺少哪些",
         {"FundID", "ItemID", "ToFundID"},
         kViewer,
         R"(<Param FundID="1" ItemID="1" ToFundID="2,8" />)"},
        {"QSKJZ_Preview",
         "规则在结转日将生成的凭证分录（不写入任何数据）；不给 ItemID 为账套全部规则，不给 RunDate "
         "为第一条规则的下次结转日",
         {"FundID", "[ItemID]", "[RunDate]"},
         kViewer,
         R"(<Param FundID="1,1" ItemID="1,3" RunDate="2026-01-05"/>)"},
        {"QSKJZ_SFXDDJKM",
         "规则的科目在目标账套中是否底级不一致",
         {"FundID", "ItemID", "ToFundID"},
         kViewer,
         R"(<Param FundID="1" ItemID="1" ToFundID="8" />)"},
        {"QSKJZ_Schedule",
         "规则今后的结转日期",
         {"FundID", "ItemID", "[FromDate]", "[Count]"},
         kViewer,
         R"(<Param FundID="1" ItemID="1" Count="12"/>)"},
        {"QSKZDJZ_List",
         "账套的规则列表（FundID 可为多个账套或 <全部>）",
         {"FundID"},
         kViewer,
         R"(<param FundID="1"/>)"},
        {"SYS_Dictionary",
         "字典（10101 交易日类型、10210 结转频度、用户账套、用户列表等）",
         {"Name"},
         kAnyone,
         R"(<param Name="10101"/>)"},
        {"SYS_FormGrant",
         "用户对窗口的权限",
         {"FormClass"},
         kAnyone,
         R"(<param FormClass="TCarryForward_Container"/>)"},
        {"SYS_ServerDate", "服务器的日期时间", {}, kAnyone, R"(<param/>)"},
        {"SYS_UserBooks",
         "用户可用的账套及权限",
         {"[BookType]", "[EntryID]"},
         kAnyone,
         R"(<param BookType="管理账套+侧袋账套" EntryID="0"/>)"},
    };
    // QString compares by character code with case, so capitals come before the underscore:
    // QSKJZ_CalendarCover stands ahead of QSKJZ_Calendar_Import. closeMethodNames() relies on this
    // order for names that score the same.
    std::sort(m.begin(), m.end(), [](const MethodInfo& a, const MethodInfo& b) { return a.name < b.name; });
    return m;
}

// Letters to change, add or drop to turn one name into the other.
int distance(const QString& a, const QString& b)
{
    // One row of the edit-distance table is enough. row[j] is the distance from the part of a read
    // so far to the first j letters of b; at the start that part is empty, so j letters have to be
    // added.
    QList<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which row[j - 1] no longer has once it is
        // overwritten.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // The cheapest of dropping a letter of a, adding one of b, or changing one into the
            // other, which is free when they are equal. For "ab" and "b" the row goes from 0,1 to
            // 1,1 and then 2,1, so the distance is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

const QList<MethodInfo>& methodCatalogue()
{
    // Built on the first call; the language makes other threads that arrive meanwhile wait until
    // it is complete.
    static const QList<MethodInfo> list = build();
    return list;
}

// Matches the name exactly, with case and without trimming. The result points into the shared
// list, so the caller must not delete it.
const MethodInfo* findMethod(const QString& name)
{
    for (const MethodInfo& m : methodCatalogue()) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

QStringList closeMethodNames(const QString& name, int max)
{
    // Both sides are lowered, so a difference in case costs nothing; the result still carries the
    // names as the catalogue spells them.
    const QString wanted = name.trimmed().toLower();
    QList<std::pair<int, QString>> scored;
    for (const MethodInfo& m : methodCatalogue()) {
        const QString known = m.name.toLower();
        int score = distance(wanted, known);
        // Part of a name counts as nearly right: "item" is 10 letters away from "qskjz_item_add"
        // but scores 1. Below three letters this is off, since one or two letters occur in too
        // many names. The minimum leaves an exact match at 0, ahead of the partial ones.
        if (wanted.size() >= 3 && (known.contains(wanted) || wanted.contains(known)))
            score = std::min(score, 1);
        // The tolerance grows with the length typed: 2 up to 11 letters, 3 from 12, 5 from 20. An
        // empty name finds nothing, because its distance to a known name is that name's full
        // length.
        if (score <= std::max<qsizetype>(2, wanted.size() / 4))
            scored.append({score, m.name});
    }
    // Stable, so that equal scores stay in catalogue order and the cut below gives the same names
    // each time.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    // A max of zero or less gives an empty list.
    for (qsizetype i = 0; i < scored.size() && i < max; ++i)
        out << scored[i].second;
    return out;
}

} // namespace cfserver
