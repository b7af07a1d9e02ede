// The rights over a list's rows without a window: which rows an action runs on, whether the update
// handlers see passing rows (and when they look again), and why an action is disabled.
#include "list/RowRights.h"
#include <cfdata/recordset.h>

#include <gtest/gtest.h>

namespace {

// Account set 1 may edit and delete, 2 edit only, 3 nothing.
int BookGrant(int book)
{
    // The grant is a bit mask: 1 is edit, 2 is delete, 3 is both. A set not named here gets 0.
    return book == 1 ? 3 : book == 2 ? 1 : 0;
}

// Four rows with L_BH 1 to 4. With the account set the keys are 1/1, 2/2, 3/3 and 1/4, so set 1
// occurs twice; the tests' ticks rely on these pairs.
TRecordsetPtr Rules(bool withBook)
{
    QList<TFieldDef> f;
    if (withBook)
        f << TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer};
    f << TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer};
    TRecordsetPtr rs = TRecordset::create(f);
    const int books[] = {1, 2, 3, 1};
    for (int i = 0; i < 4; ++i) {
        if (withBook)
            rs->appendRow({books[i], i + 1});
        else
            rs->appendRow({i + 1});
    }
    return rs;
}

// The order, account set then id, must match the key field names given in Rows(), or ticks would
// not find their rows.
QVariant Key(int book, int id)
{
    return QVariantList{book, id};
}

// One data set, tick list and set of grants, which the rights object reads through callbacks. The
// callbacks capture this and look at the members when called, so a test can change formGrant or
// version after construction. bookCalls shows whether an answer was worked out anew or a kept one
// was used.
struct TRightsFixture {
    TDataSet ds;
    cf::TKeyList ticks;
    int bookCalls = 0;
    quint64 version = 1;
    int formGrant = 0;
    TRowRights rights{{[this](int b) {
                           ++bookCalls;
                           return BookGrant(b);
                       },
                       [this] { return formGrant; }, [this] { return version; }}};

    explicit TRightsFixture(bool withBook = true) { ds.setRecordset(Rules(withBook)); }
    // Makes a new description on each call, over the same data set and ticks. A null tick list
    // means no multi-select, which makes the current row the only candidate.
    TRowList Rows(bool multi = true)
    {
        const QStringList keys = ds.findField(QStringLiteral("L_ZTBH")).isValid()
                                     ? QStringList{QStringLiteral("L_ZTBH"), QStringLiteral("L_BH")}
                                     : QStringList{QStringLiteral("L_BH")};
        return {this, &ds, keys, multi ? &ticks : nullptr, [this] {
                    return Key(ds.fieldValue(QStringLiteral("L_ZTBH")).toInt(),
                               ds.fieldValue(QStringLiteral("L_BH")).toInt());
                }};
    }
};

// The keys of an answer [n, key1 .. keyn]; empty for none.
QList<QVariant> Keys(const QVariant& answer)
{
    // Takes only as many entries as the leading count says. A null answer turns into an empty list
    // and so compares equal to "no rows".
    const QVariantList l = answer.toList();
    return l.isEmpty() ? QList<QVariant>{} : l.mid(1, l.value(0).toInt());
}

} // namespace

TEST(RowRights, ActionBits)
{
    // The result is the mask bit the action needs: 0 needs no right, -1 marks an unknown action
    // that no row passes. Case does not matter.
    EXPECT_EQ(TRowRights::ActionBit(QStringLiteral("Copy")), 0);
    EXPECT_EQ(TRowRights::ActionBit(QStringLiteral("edit")), 1);
    EXPECT_EQ(TRowRights::ActionBit(QStringLiteral("DELETE")), 2);
    EXPECT_EQ(TRowRights::ActionBit(QStringLiteral("print")), -1);
    EXPECT_EQ(TRowRights::ActionBit(QString()), -1);
}

TEST(RowRights, AnswerOverTickedRows)
{
    struct Case {
        const char* name;
        QList<QVariant> ticked;
        const char* act;
        QList<QVariant> expected; // empty: no answer
    };
    // First case traced: sets 2, 3 and 1 hold grants 1, 0 and 3; masked with edit's bit 1 they
    // give 1, 0 and 1, so the answer is [2, 2/2, 1/1].
    const QList<Case> cases = {
        {"edit passes sets 1 and 2, in tick order", {Key(2, 2), Key(3, 3), Key(1, 1)}, "edit", {Key(2, 2), Key(1, 1)}},
        {"delete passes set 1 only", {Key(1, 1), Key(2, 2), Key(1, 4)}, "delete", {Key(1, 1), Key(1, 4)}},
        {"copy needs no right", {Key(3, 3), Key(2, 2)}, "copy", {Key(3, 3), Key(2, 2)}},
        {"no row passes", {Key(3, 3)}, "edit", {}},
        {"an action no row passes", {Key(1, 1)}, "print", {}},
        {"nothing ticked", {}, "copy", {}},
        {"a ticked key whose row is gone is skipped", {Key(1, 9), Key(1, 1)}, "edit", {Key(1, 1)}},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps ticks and kept answers from carrying over.
        TRightsFixture f;
        for (const QVariant& k : c.ticked)
            f.ticks.add(k);
        const QVariant answer = f.rights.Answer(f.Rows(), QString::fromLatin1(c.act));
        EXPECT_EQ(Keys(answer), c.expected) << c.name;
        // With no passing row the answer must be null, not a list holding a count of 0.
        EXPECT_EQ(answer.isNull(), c.expected.isEmpty()) << c.name;
        EXPECT_EQ(f.rights.HasPassingRows(f.Rows(), QString::fromLatin1(c.act)), !c.expected.isEmpty()) << c.name;
    }
}

TEST(RowRights, AnswerWithoutMultiSelectIsTheCurrentRow)
{
    TRightsFixture f;
    // Grant 1 has the edit bit but not delete's 2, so the same row passes one action and fails the
    // other.
    f.ds.setRecNo(2); // set 2: edit only
    EXPECT_EQ(Keys(f.rights.Answer(f.Rows(false), QStringLiteral("edit"))), QList<QVariant>{Key(2, 2)});
    EXPECT_TRUE(f.rights.Answer(f.Rows(false), QStringLiteral("delete")).isNull());
    EXPECT_EQ(f.rights.RightsReason(f.Rows(false), 2), QStringLiteral("没有账套[2]的删除权限"));
    f.ds.setRecNo(1);
    EXPECT_TRUE(f.rights.RightsReason(f.Rows(false), 2).isEmpty());
}

TEST(RowRights, EmptyOrClosedDataSetAnswersNothing)
{
    // Copy needs no right and the tick remains, so only the closed data set can make the answer
    // null.
    TRightsFixture f;
    f.ticks.add(Key(1, 1));
    f.ds.close();
    EXPECT_TRUE(f.rights.Answer(f.Rows(), QStringLiteral("copy")).isNull());
    EXPECT_FALSE(f.rights.HasPassingRows(f.Rows(), QStringLiteral("copy")));
}

TEST(RowRights, ReasonNamesEachLackingSetOnceInRowOrder)
{
    TRightsFixture f;
    for (const QVariant& k : {Key(3, 3), Key(1, 1), Key(2, 2), Key(3, 3)})
        f.ticks.add(k);
    // Set 1 may delete and is left out; set 3, ticked twice, is named once, ahead of 2 as it was
    // ticked first.
    EXPECT_EQ(f.rights.RightsReason(f.Rows(), 2), QStringLiteral("没有账套[3,2]的删除权限"));
    EXPECT_EQ(f.rights.RightsReason(f.Rows(), 1), QStringLiteral("没有账套[3]的修改权限"));
}

TEST(RowRights, RowsWithoutAccountSetUseTheWindowsRights)
{
    TRightsFixture f(false);
    f.ticks.add(QVariant(1));
    // Edit only, for the whole window. The keys here are bare ids, not pairs.
    f.formGrant = 1;
    EXPECT_EQ(Keys(f.rights.Answer(f.Rows(), QStringLiteral("edit"))), QList<QVariant>{QVariant(1)});
    EXPECT_TRUE(f.rights.Answer(f.Rows(), QStringLiteral("delete")).isNull());
    EXPECT_EQ(f.rights.RightsReason(f.Rows(), 2), QStringLiteral("没有本窗口的删除权限"));
    EXPECT_EQ(f.bookCalls, 0);
}

TEST(RowRights, KeptAnswerIsAskedAgainOnlyWhenWhatItDependsOnChanges)
{
    TRightsFixture f;
    f.ticks.add(Key(3, 3));
    EXPECT_FALSE(f.rights.HasPassingRows(f.Rows(), QStringLiteral("edit")));
    // The tests compare call counts only as more or equal, since the number of calls per
    // evaluation is not fixed.
    const int afterFirst = f.bookCalls;
    EXPECT_GT(afterFirst, 0);
    // Idle passes: the same rows, ticks and grants.
    EXPECT_FALSE(f.rights.HasPassingRows(f.Rows(), QStringLiteral("edit")));
    EXPECT_EQ(f.rights.RightsReason(f.Rows(), 1), QStringLiteral("没有账套[3]的修改权限"));
    EXPECT_EQ(f.bookCalls, afterFirst);
    // Another tick.
    f.ticks.add(Key(2, 2));
    EXPECT_TRUE(f.rights.HasPassingRows(f.Rows(), QStringLiteral("edit")));
    EXPECT_GT(f.bookCalls, afterFirst);
    // The grants changed.
    const int afterTick = f.bookCalls;
    // Only the version moves while the grants stay the same, so the result is still true and the
    // call count alone shows the new look.
    ++f.version;
    EXPECT_TRUE(f.rights.HasPassingRows(f.Rows(), QStringLiteral("edit")));
    EXPECT_GT(f.bookCalls, afterTick);
    // New rows.
    const int afterGrants = f.bookCalls;
    // The new rows equal the old ones: replacing the recordset is enough to drop the kept answer,
    // whatever it contains.
    f.ds.setRecordset(Rules(true));
    EXPECT_TRUE(f.rights.HasPassingRows(f.Rows(), QStringLiteral("edit")));
    EXPECT_GT(f.bookCalls, afterGrants);
}
