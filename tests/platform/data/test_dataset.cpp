// Data sets: cursor rules, bookmarks, notifications, BCD field view, sort/filter/delete.
#include "fixture.h"
#include <cfdata/dataset.h>

#include <QSignalSpy>
#include <gtest/gtest.h>

// Record numbers start at 1. 0 means there is no current record, as before a recordset is set and
// after close(), and an empty set is at both ends at once.
TEST(DataSet, CursorRules)
{
    TDataSet ds;
    EXPECT_TRUE(ds.bof() && ds.eof() && ds.isEmpty());
    EXPECT_EQ(ds.recNo(), 0);
    ds.setRecordset(makeRules(3));
    EXPECT_TRUE(ds.isOpen());
    EXPECT_TRUE(ds.bof());
    EXPECT_FALSE(ds.eof());
    EXPECT_EQ(ds.recNo(), 1);
    QList<int> seen;
    // The field is looked up in lower case here and in upper case below: names match without
    // regard to case.
    for (ds.first(); !ds.eof(); ds.next())
        seen << ds.fieldByName(QStringLiteral("l_bh")).asInteger();
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));
    EXPECT_EQ(ds.recNo(), 3); // next() on the last record only sets eof
    seen.clear();
    // Mirrors the loop above: prior() on the first record sets bof and stays there, so the loop
    // ends with record 1 current.
    for (ds.last(); !ds.bof(); ds.prior())
        seen << ds.fieldByName(QStringLiteral("L_BH")).asInteger();
    EXPECT_EQ(seen, (QList<int>{3, 2, 1}));
    // Moving to a record by number clears the bof left by the loop.
    ds.setRecNo(2);
    EXPECT_FALSE(ds.bof() || ds.eof());
    // Two ways to look up a field: fieldByName throws for an unknown name, while findField returns
    // an invalid field for the caller to test.
    EXPECT_THROW(ds.fieldByName(QStringLiteral("missing")), std::runtime_error);
    EXPECT_FALSE(ds.findField(QStringLiteral("missing")).isValid());
    ds.close();
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_EQ(ds.recNo(), 0);
    // Asking a closed set for a field value gives an invalid QVariant and does not throw.
    EXPECT_FALSE(ds.field(0).value().isValid());
}

TEST(DataSet, BookmarksSurviveSortChanges)
{
    TDataSet ds;
    ds.setRecordset(makeRules(8));
    ds.setRecNo(3);
    // The bookmark stands for the record, not for its position, so it is still good when the order
    // changes.
    const TBookmark b = ds.bookmark();
    ds.setSort(QStringLiteral("L_BH DESC"));
    ds.first();
    ASSERT_TRUE(ds.bookmarkValid(b));
    ds.gotoBookmark(b);
    EXPECT_EQ(ds.fieldValue(QStringLiteral("L_BH")).toInt(), 3);
    // In descending order the ids run 8, 7, 6, 5, 4, 3, so the record with id 3 is now number 6.
    EXPECT_EQ(ds.recNo(), 6);
    ds.setSort(QStringLiteral("VC_ZY, L_BH DESC"));
    ds.gotoBookmark(b);
    EXPECT_EQ(ds.fieldValue(QStringLiteral("L_BH")).toInt(), 3);
    ds.setFilter(QStringLiteral("L_BH > 3"));
    ds.setFiltered(true);
    EXPECT_FALSE(ds.bookmarkValid(b)); // filtered out
    ds.setFiltered(false);
    // Filtering only hides the record, so the same bookmark is good again once the filter is off.
    // Deleting the record, below, ends it for good.
    EXPECT_TRUE(ds.bookmarkValid(b));
    ds.gotoBookmark(b);
    ds.deleteRecord();
    EXPECT_FALSE(ds.bookmarkValid(b));
}

TEST(DataSet, NotificationsAndDisabledControls)
{
    TDataSet ds;
    // The spies are in place before the recordset is set, so opening is counted as well: it gives
    // one dataChanged.
    QSignalSpy data(&ds, &TDataSet::dataChanged);
    QSignalSpy cur(&ds, &TDataSet::currentChanged);
    ds.setRecordset(makeRules(5));
    EXPECT_EQ(data.count(), 1);
    ds.next();
    ASSERT_EQ(cur.count(), 1);
    // The signal carries the new record number, here 2 after next() from record 1.
    EXPECT_EQ(cur.takeFirst().at(0).toInt(), 2);
    ds.first();
    ds.prior(); // already first: no move, no signal
    EXPECT_EQ(cur.count(), 1);
    cur.clear();
    data.clear();
    // Disabling nests: two calls need two enableControls() before anything is sent.
    ds.disableControls();
    ds.disableControls();
    ds.last();
    ds.deleteRecord();
    ds.setSort(QStringLiteral("L_BH DESC"));
    ds.enableControls();
    EXPECT_EQ(data.count(), 0); // still disabled once
    ds.enableControls();
    // The move, the deletion and the sort are reported together as one dataChanged. No
    // currentChanged follows, so a listener must reread its position on dataChanged.
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(cur.count(), 0);
    EXPECT_FALSE(ds.controlsDisabled());
    // nothing happened while disabled: no refresh
    data.clear();
    ds.disableControls();
    ds.enableControls();
    EXPECT_EQ(data.count(), 0);
    ds.enableControls(); // unbalanced: harmless
    EXPECT_EQ(data.count(), 0);
}

TEST(DataSet, BcdFieldViewRoundsAndRecordsetKeepsExact)
{
    TDataSet ds;
    auto rs = makeRules(3);
    ds.setRecordset(rs);
    const TField je = ds.fieldByName(QStringLiteral("N_JE"));
    EXPECT_EQ(je.dataType(), TFieldType::BCD);
    EXPECT_DOUBLE_EQ(je.asFloat(), 1.1235); // four decimals in the field view
    // Records are counted from 1 but fields from 0, so this reads N_JE of the second record. It is
    // rounded like the field view, while exactValueAt returns what is stored.
    EXPECT_DOUBLE_EQ(ds.fieldValueAt(2, je.index()).toDouble(), 2.1235);
    EXPECT_DOUBLE_EQ(ds.exactValueAt(2, je.index()).toDouble(), 2 + 0.123456);
    EXPECT_DOUBLE_EQ(rs->value(QStringLiteral("N_JE")).toDouble(), 1 + 0.123456);
    struct Case {
        QVariant exact;
        int scale;
        double view;
    };
    // Halves round away from zero, so 0.00005 becomes 0.0001 and -1.23455 becomes -1.2346. Exact
    // halves are given as text because a double cannot hold them precisely. 9.99995 carries over
    // into the whole part and gives 10.
    const QList<Case> cases = {
        {QStringLiteral("0.00005"), 6, 0.0001},
        {QStringLiteral("-1.23455"), 6, -1.2346},
        {QStringLiteral("9.99995"), 5, 10.0},
        {1.00004999, 8, 1.0},
        {QStringLiteral("12345678901234.567891"), 6, 12345678901234.5679},
        {1.23456, 4, 1.23456}, // scale up to four: unchanged
    };
    for (const Case& c : cases) {
        TFieldDef def{QStringLiteral("X"), TFieldType::FMTBcd};
        def.scale = c.scale;
        EXPECT_DOUBLE_EQ(TDataSet::fieldViewValue(def, c.exact).toDouble(), c.view)
            << cf::toText(c.exact).toStdString();
    }
}

TEST(DataSet, SortFilterAndDeleteFollowRecordNumbers)
{
    TDataSet ds;
    ds.setRecordset(makeRules(10));
    ds.setSort(QStringLiteral("L_BH DESC"));
    EXPECT_EQ(ds.sort(), QStringLiteral("L_BH DESC"));
    // The texts are Rule-<id mod 4>, so remainders 1 and 3 pick the odd ids. Setting the filter
    // text changes nothing until setFiltered(true).
    ds.setFilter(QStringLiteral("(VC_ZY like '%1%') or (VC_ZY like '%3%')"));
    EXPECT_EQ(ds.recordCount(), 10); // not filtered yet
    ds.setFiltered(true);
    EXPECT_EQ(ds.recordCount(), 5); // 9 7 5 3 1
    EXPECT_EQ(ds.fieldValueAt(2, 1).toInt(), 7);
    ds.setRecNo(2);
    // The records are 9 7 5 3 1 and the second, 7, is deleted. Record 5 moves up into its place
    // and the record number stays 2.
    ds.deleteRecord();
    EXPECT_EQ(ds.fieldValue(QStringLiteral("L_BH")).toInt(), 5); // the following record
    EXPECT_EQ(ds.recNo(), 2);
    ds.last();
    ds.deleteRecord();
    EXPECT_EQ(ds.fieldValue(QStringLiteral("L_BH")).toInt(), 3); // the new last
    // A sort or filter that cannot be parsed throws and leaves the previous one in force, as the
    // two checks below confirm.
    EXPECT_THROW(ds.setSort(QStringLiteral("L_BH SIDEWAYS")), std::invalid_argument);
    EXPECT_THROW(ds.setFilter(QStringLiteral("(VC_ZY like '%1%'")), std::invalid_argument);
    EXPECT_EQ(ds.filter(), QStringLiteral("(VC_ZY like '%1%') or (VC_ZY like '%3%')"));
    EXPECT_EQ(ds.sort(), QStringLiteral("L_BH DESC"));
    // a clone with the data set's filter and sort at its record number reads the same key
    ds.setRecNo(2);
    // 9, 5 and 3 are left, so record 2 is id 5. Filter and sort have to be set before the
    // position, because the number counts records in that filtered order.
    auto c = ds.recordset()->clone();
    c->setFilter(ds.recordset()->filter());
    c->setSort(ds.sort());
    c->setAbsolutePosition(ds.recNo());
    EXPECT_EQ(c->value(1), ds.fieldValue(QStringLiteral("L_BH")));
    TDataSet ro;
    ro.setRecordset(c);
    // A data set opened on a clone can be read but refuses to delete.
    EXPECT_THROW(ro.deleteRecord(), std::runtime_error);
}

TEST(DataSet, LocateWithOptions)
{
    TADODataSet ds;
    ds.setRecordset(makeRules(12));
    // Field names are separated by semicolons and the values follow in the same order. The text
    // "3" matches the integer 3; id 9 has account set (9 - 1) % 3 + 1 = 3.
    EXPECT_TRUE(ds.locate(QStringLiteral("L_ZTBH;L_BH"), QVariantList{QStringLiteral("3"), 9}));
    EXPECT_EQ(ds.recNo(), 9);
    EXPECT_FALSE(ds.locate(QStringLiteral("VC_ZY"), QStringLiteral("RULE-2")));
    EXPECT_TRUE(ds.locate(QStringLiteral("VC_ZY"), QStringLiteral("RULE-2"), TLocateOption::CaseInsensitive));
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_TRUE(ds.locate(QStringLiteral("VC_ZY"), QStringLiteral("rule"),
                          TLocateOption::CaseInsensitive | TLocateOption::PartialKey));
    // The cursor was on record 2, yet the match is record 1: the search starts from the top, not
    // from the current record.
    EXPECT_EQ(ds.recNo(), 1);
    TDataSet* base = &ds;
    // The cast from the base pointer works only while TADODataSet has its own Qt meta-object.
    EXPECT_NE(qobject_cast<TADODataSet*>(base), nullptr);
}

// contains answers as locate does, in either case mode and whichever mode built the index first,
// and neither moves the cursor nor tells anyone.
TEST(DataSet, ContainsAnswersAsLocateWithoutMoving)
{
    struct Case {
        const char* fields;
        QVariant values;
        TLocateOptions options;
    };
    const QString keys = QStringLiteral("L_ZTBH;L_BH");
    // Besides plain hits there are keys that must miss: id 10 has account set 1 and not 3, 3.5 is
    // not 3, one value cannot fill two fields, id 13 is past the end, and NO_SUCH is no field.
    const QList<Case> cases = {
        {"L_ZTBH;L_BH", QVariantList{QStringLiteral("3"), 9}, {}},
        {"L_ZTBH;L_BH", QVariantList{3, 9}, TLocateOption::CaseInsensitive},
        {"L_ZTBH;L_BH", QVariantList{3, 10}, TLocateOption::CaseInsensitive},
        {"L_ZTBH;L_BH", QVariantList{3.5, 9}, TLocateOption::CaseInsensitive},
        {"L_ZTBH;L_BH", QVariantList{3}, {}},
        {"L_BH", 12, {}},
        {"L_BH", 13, {}},
        {"VC_ZY", QStringLiteral("RULE-2"), {}},
        {"VC_ZY", QStringLiteral("RULE-2"), TLocateOption::CaseInsensitive},
        {"VC_ZY", QStringLiteral("rule"), TLocateOption::CaseInsensitive | TLocateOption::PartialKey},
        {"NO_SUCH", 1, {}},
    };
    for (const bool sensitiveFirst : {true, false}) {
        TDataSet ds;
        ds.setRecordset(makeRules(12));
        // This locate runs first so that the index is built in the chosen case mode; the loop then
        // asks in both modes.
        ds.locate(keys, QVariantList{1, 1}, sensitiveFirst ? TLocateOptions{} : TLocateOption::CaseInsensitive);
        ds.setRecNo(5);
        QSignalSpy moved(&ds, &TDataSet::currentChanged), changed(&ds, &TDataSet::dataChanged);
        for (const Case& c : cases) {
            const QString fields = QString::fromLatin1(c.fields);
            // contains is asked before locate moves the cursor, so the record number check sees
            // the effect of contains alone.
            const bool has = ds.contains(fields, c.values, c.options);
            EXPECT_EQ(ds.recNo(), 5) << c.fields;
            const bool found = ds.locate(fields, c.values, c.options);
            EXPECT_EQ(has, found) << c.fields << " " << c.values.toString().toStdString();
            ds.setRecNo(5);
        }
        EXPECT_FALSE(ds.contains(QStringLiteral("VC_ZY"), QStringLiteral("rule-2")));
        EXPECT_EQ(ds.recNo(), 5);
        // The locate calls above moved the cursor, so their signals are dropped first. The changed
        // spy is not cleared: the whole block, locate included, must not raise dataChanged.
        moved.clear();
        for (const Case& c : cases)
            ds.contains(QString::fromLatin1(c.fields), c.values, c.options);
        EXPECT_EQ(moved.count(), 0);
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST(DataSet, LocateNotifiesWhoeverListens)
{
    TDataSet ds;
    ds.setRecordset(makeRules(6));
    QList<int> seen;
    QMetaObject::Connection c = QObject::connect(&ds, &TDataSet::currentChanged, [&](int n) { seen << n; });
    ASSERT_TRUE(ds.locate(QStringLiteral("L_BH"), 4));
    QObject::disconnect(c); // must not block: notifications about connections run under Qt's lock
    // Nobody listens at this point, so the 5 is missing from the expected list although the record
    // is found.
    ASSERT_TRUE(ds.locate(QStringLiteral("L_BH"), 5));
    QObject::connect(&ds, &TDataSet::currentChanged, [&](int n) { seen << n; });
    ASSERT_TRUE(ds.locate(QStringLiteral("L_BH"), 2));
    // Drops every connection made from this data set's signals, including the last lambda. Were it
    // still connected, a 3 would turn up beside the -3.
    ds.disconnect();
    QObject::connect(&ds, &TDataSet::currentChanged, [&](int n) { seen << -n; });
    ASSERT_TRUE(ds.locate(QStringLiteral("L_BH"), 3));
    EXPECT_EQ(seen, (QList<int>{4, 2, -3}));
}
