// Recordsets: sort, filter, clones, deletion, locate.
#include "fixture.h"

#include <functional>
#include <gtest/gtest.h>

TEST(Recordset, CursorAndPositions)
{
    auto rs = makeRules(5);
    EXPECT_EQ(rs->recordCount(), 5);
    EXPECT_EQ(rs->absolutePosition(), 1);
    rs->moveLast();
    EXPECT_EQ(rs->value(QStringLiteral("l_bh")).toInt(), 5);
    rs->moveNext();
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(rs->absolutePosition(), 0);
    EXPECT_FALSE(rs->value(1).isValid());
    rs->movePrevious();
    EXPECT_EQ(rs->absolutePosition(), 5);
    rs->setAbsolutePosition(9);
    EXPECT_TRUE(rs->eof());
    rs->setAbsolutePosition(3);
    EXPECT_EQ(rs->value(1).toInt(), 3);
}

TEST(Recordset, SortTexts)
{
    struct Case {
        QString sort;
        QList<int> order;
    };
    const QList<Case> cases = {
        {QStringLiteral("L_BH DESC"), {6, 5, 4, 3, 2, 1}},
        {QStringLiteral("l_ztbh asc, L_BH DESC"), {4, 1, 5, 2, 6, 3}},
        {QStringLiteral("VC_ZY"), {4, 1, 5, 2, 6, 3}}, // stable within equal texts
        {QStringLiteral("[VC_ZY] DESC , L_BH"), {3, 2, 6, 1, 5, 4}},
        {QString(), {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        auto rs = makeRules(6);
        ASSERT_TRUE(rs->setSort(c.sort)) << c.sort.toStdString();
        EXPECT_EQ(ids(*rs), c.order) << c.sort.toStdString();
        EXPECT_EQ(rs->sort(), c.sort.trimmed());
    }
}

// Texts in Chinese collation order (pinyin), not by code point; a second key and descending order
// follow it; Null first.
TEST(Recordset, TextsSortInChineseCollationOrder)
{
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("VC_KMMC"), TFieldType::WideString},
                                  TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer}});
    const QStringList stored = {QStringLiteral("证券"),  QStringLiteral("上交所"), QStringLiteral("银行"),
                                QStringLiteral("存出"),  QStringLiteral("深交所"), QStringLiteral("应付"),
                                QStringLiteral("上交所")};
    for (int i = 0; i < stored.size(); ++i)
        rs->appendRow({stored[i], i + 1});
    rs->appendRow({QVariant(), 8});
    struct Case {
        QString sort;
        QList<int> order;
    };
    const QList<Case> cases = {
        {QStringLiteral("VC_KMMC"), {8, 4, 2, 7, 5, 3, 6, 1}}, // 存出 上交所 上交所 深交所 银行 应付 证券
        {QStringLiteral("VC_KMMC DESC, L_BH DESC"), {1, 6, 3, 5, 7, 2, 4, 8}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(rs->setSort(c.sort));
        QList<int> got;
        for (int p = 1; p <= rs->recordCount(); ++p)
            got << rs->valueAt(p, 1).toInt();
        EXPECT_EQ(got, c.order) << c.sort.toStdString();
    }
}

TEST(Recordset, BadSortAndFilterTextsAreRefused)
{
    auto rs = makeRules(6);
    ASSERT_TRUE(rs->setFilter(QStringLiteral("L_ZTBH = 1")));
    ASSERT_TRUE(rs->setSort(QStringLiteral("L_BH DESC")));
    const QStringList badSorts = {"NOPE ASC", "L_BH UP", "L_BH ASC,", "[L_BH"};
    for (const QString& s : badSorts) {
        QString err;
        EXPECT_FALSE(rs->setSort(s, &err)) << s.toStdString();
        EXPECT_FALSE(err.isEmpty());
    }
    const QStringList badFilters = {
        "(VC_ZY like '%a%'", "VC_ZY like '%a%')",   "VC_ZY = 'it''s",
        "NOPE = 1",          "VC_ZY like 5",        "L_BH = ",
        "L_BH == 1",         "or L_BH = 1",         "L_BH = 1 and",
        "L_BH ! 1",          "L_BH = #2020-13-45#", "L_BH > NULL",
        "L_BH = 1e",         "'x' = L_BH",          QString(300, QChar('(')) + "L_BH = 1" + QString(300, QChar(')')),
    };
    for (const QString& f : badFilters) {
        QString err;
        EXPECT_FALSE(rs->setFilter(f, &err)) << f.toStdString();
        EXPECT_FALSE(err.isEmpty()) << f.toStdString();
    }
    EXPECT_EQ(rs->filter(), QStringLiteral("L_ZTBH = 1")); // the previous ones stay
    EXPECT_EQ(rs->sort(), QStringLiteral("L_BH DESC"));
    EXPECT_EQ(ids(*rs), (QList<int>{4, 1}));
}

TEST(Recordset, FilterExpressions)
{
    struct Case {
        QString filter;
        QList<int> kept;
    };
    const QList<Case> cases = {
        {QStringLiteral("(VC_ZY like '%e-1%')"), {1, 5}},
        {QStringLiteral("(VC_ZY like '%E-1%') or (L_BH = 2)"), {1, 2, 5}}, // texts ignore case
        {QStringLiteral("VC_ZY LIKE 'rule*' AND L_BH >= 5"), {5, 6}},
        {QStringLiteral("L_ZTBH = '2' and not (L_BH > 4)"), {2}},
        {QStringLiteral("L_BH <> 3 and (L_BH < 3 or L_BH >= 6)"), {1, 2, 6}},
        {QStringLiteral("N_JE > 5.5"), {6}},
        {QStringLiteral("VC_ZY = 'rule-0'"), {4}},
        {QStringLiteral("VC_ZY like '%'' or ''1''=''1%'"), {}}, // a quote inside a value stays in the value
        {QStringLiteral("VC_ZY is not null and L_BH <= 1"), {1}},
        {QStringLiteral("VC_ZY like '%2'"), {2, 6}},
        {QStringLiteral("VC_ZY like 'Rule-'"), {}},
        {QStringLiteral("  "), {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        auto rs = makeRules(6);
        QString err;
        ASSERT_TRUE(rs->setFilter(c.filter, &err)) << c.filter.toStdString() << ": " << err.toStdString();
        EXPECT_EQ(ids(*rs), c.kept) << c.filter.toStdString();
    }
}

TEST(Recordset, RowMaskKeepsTheSortedOrderAndTheCurrentRow)
{
    auto rs = makeRules(8); // account sets 1,2,3,1,2,3,1,2; texts Rule-1,2,3,0,1,2,3,0
    ASSERT_TRUE(rs->setSort(QStringLiteral("L_BH DESC")));
    ASSERT_TRUE(rs->setFilter(QStringLiteral("L_BH <> 5")));
    // Whole numbers are asked once per distinct value: 3 account sets.
    int asked = 0;
    const std::vector<uint8_t> mask = rs->matchRows({0, 2}, [&](int field, const QVariant& v) {
        asked += field == 0 ? 1 : 0;
        return field == 0 ? v.toInt() == 3 : v.toString().endsWith(QLatin1Char('1'));
    });
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(mask, (std::vector<uint8_t>{1, 0, 1, 0, 1, 1, 0, 0})); // sets 3 (ids 3, 6) or Rule-1 (ids 1, 5)
    rs->setAbsolutePosition(2); // id 7, masked out below: the first kept row becomes current
    rs->setRowMask(std::make_shared<const std::vector<uint8_t>>(mask));
    EXPECT_EQ(ids(*rs), (QList<int>{6, 3, 1})) << "sorted, filtered (5 goes) and masked";
    EXPECT_EQ(rs->value(1).toInt(), 6);
    rs->setAbsolutePosition(2);
    ASSERT_EQ(rs->value(1).toInt(), 3);
    rs->setRowMask(nullptr);
    EXPECT_EQ(rs->value(1).toInt(), 3) << "the current row stays when every row is back";
    EXPECT_EQ(ids(*rs), (QList<int>{8, 7, 6, 4, 3, 2, 1}));
    // Deleted rows never come back; rows appended after the mask was made are kept.
    rs->setRowMask(std::make_shared<const std::vector<uint8_t>>(mask));
    ASSERT_TRUE(rs->deleteCurrent()); // id 3
    rs->appendRow({1, 9, QStringLiteral("Rule-9"), 1.0});
    EXPECT_EQ(ids(*rs), (QList<int>{9, 6, 1}));
    EXPECT_FALSE(rs->clone()->hasRowMask());
}

TEST(Recordset, QuotesInFilterValues)
{
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("T"), TFieldType::WideString}});
    rs->appendRow({QStringLiteral("it's")});
    rs->appendRow({QStringLiteral("other")});
    ASSERT_TRUE(rs->setFilter(QStringLiteral("T = 'it''s'")));
    EXPECT_EQ(rs->recordCount(), 1);
    ASSERT_TRUE(rs->setFilter(QStringLiteral("T like '%''%'")));
    EXPECT_EQ(rs->recordCount(), 1);
    // A lone quote inside a value makes the text malformed; it never ends the value early.
    QString err;
    EXPECT_FALSE(rs->setFilter(QStringLiteral("T = 'it's'"), &err));
    EXPECT_FALSE(rs->setFilter(QStringLiteral("(T like '%x') or (T like '%'%')"), &err));
    EXPECT_EQ(rs->filter(), QStringLiteral("T like '%''%'"));
}

TEST(Recordset, CloneSharesRowsWithOwnView)
{
    auto rs = makeRules(6);
    ASSERT_TRUE(rs->setSort(QStringLiteral("L_BH DESC")));
    ASSERT_TRUE(rs->setFilter(QStringLiteral("L_ZTBH <> 3")));
    rs->setAbsolutePosition(2);
    auto c = rs->clone();
    EXPECT_TRUE(c->isReadOnly());
    EXPECT_EQ(c->recordCount(), 6); // unfiltered, unsorted, first row
    EXPECT_EQ(c->absolutePosition(), 1);
    ASSERT_TRUE(c->setFilter(rs->filter()));
    ASSERT_TRUE(c->setSort(rs->sort()));
    c->setAbsolutePosition(rs->absolutePosition());
    EXPECT_EQ(c->value(1), rs->value(1));
    EXPECT_EQ(ids(*c), (QList<int>{5, 4, 2, 1}));
    // the original keeps its own position and order
    c->moveLast();
    EXPECT_EQ(rs->absolutePosition(), 2);
    // deletions through the original are seen by the clone
    rs->setAbsolutePosition(1); // rule 5
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(ids(*c), (QList<int>{4, 2, 1}));
    EXPECT_FALSE(c->deleteCurrent());
    c->setValue(1, 99);
    EXPECT_NE(rs->value(1).toInt(), 99);
}

TEST(Recordset, DeleteDuringBackwardScan)
{
    // Scan from the last row to the first, deleting every row with an even id; after a deletion
    // the cursor stands on the following row (or the new last), which is examined again.
    // Examined: 50 rows once, plus the row after each deletion again, except after the first
    // deletion in storage order, where the new last row had not been examined yet.
    const QList<QPair<QString, int>> cases = {{QString(), 74}, {"L_BH DESC", 75}, {"VC_ZY", 75}};
    for (const auto& [sort, examinedExpected] : cases) {
        auto rs = makeRules(50);
        ASSERT_TRUE(rs->setSort(sort));
        const QList<int> before = ids(*rs);
        rs->moveLast();
        int examined = 0;
        while (!rs->bof()) {
            ++examined;
            if (rs->value(1).toInt() % 2 == 0) {
                const int pos = rs->absolutePosition();
                ASSERT_TRUE(rs->deleteCurrent());
                EXPECT_EQ(rs->absolutePosition(), std::min(pos, rs->recordCount()));
            } else {
                rs->movePrevious();
            }
        }
        QList<int> expected;
        for (int id : before)
            if (id % 2)
                expected << id;
        EXPECT_EQ(ids(*rs), expected) << sort.toStdString();
        EXPECT_EQ(examined, examinedExpected) << sort.toStdString();
        // a fresh view of the shared data sees the same rows
        EXPECT_EQ(rs->clone()->recordCount(), 25);
    }
}

TEST(Recordset, DeleteLastAndOnly)
{
    auto rs = makeRules(3);
    rs->moveLast();
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(rs->value(1).toInt(), 2); // the new last
    rs->moveFirst();
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(rs->value(1).toInt(), 2); // the following
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_TRUE(rs->bof() && rs->eof());
    EXPECT_FALSE(rs->deleteCurrent());
}

TEST(Recordset, LocateOneAndTwoFields)
{
    auto rs = makeRules(30);
    struct Case {
        QString fields;
        QVariant values;
        bool ci;
        int foundId; // 0: not found
    };
    const QList<Case> cases = {
        {QStringLiteral("L_ZTBH;L_BH"), QVariantList{2, 14}, false, 14},
        {QStringLiteral("l_ztbh;l_bh"), QVariantList{QStringLiteral("2"), QStringLiteral("14")}, false, 14},
        {QStringLiteral("L_ZTBH;L_BH"), QVariantList{1, 14}, false, 0},
        // new fields whose first key does not fit: the next search must not use the old fields' index
        {QStringLiteral("L_BH"), QVariantList{7, 14}, false, 0},
        {QStringLiteral("L_BH"), 7, false, 7},
        {QStringLiteral("L_BH"), QVariantList{7}, false, 7},
        {QStringLiteral("VC_ZY"), QStringLiteral("rule-3"), false, 0},
        {QStringLiteral("VC_ZY"), QStringLiteral("rule-3"), true, 3},
        {QStringLiteral("VC_ZY;L_ZTBH"), QVariantList{QStringLiteral("RULE-0"), 2}, true, 8},
        {QStringLiteral("L_ZTBH;L_BH"), QVariantList{2}, false, 0},
        {QStringLiteral("L_ZTBH;NOPE"), QVariantList{2, 1}, false, 0},
        {QStringLiteral("N_JE"), 5 + 0.123456, false, 5},
        {QStringLiteral("L_BH"), QVariant(), false, 0},
    };
    for (const Case& c : cases) {
        rs->moveFirst();
        const bool found = rs->locate(c.fields, c.values, c.ci);
        EXPECT_EQ(found, c.foundId != 0) << c.fields.toStdString() << " " << cf::toText(c.values).toStdString();
        if (c.foundId) {
            EXPECT_EQ(rs->value(1).toInt(), c.foundId);
        } else {
            EXPECT_EQ(rs->absolutePosition(), 1); // a failed locate does not move
        }
    }
}

// The look-up of many keys at once answers as contains does key by key, in every kind of index
// (two packed integers, integers beyond 32 bits, texts in either case mode, decimals), with the
// index built by either, after deletions, and through a filter and a sort.
TEST(Recordset, ContainsEachAnswersAsContains)
{
    const QList<QVariant> keys = {QVariantList{2, 14},
                                  QVariantList{QStringLiteral("2"), QStringLiteral("14")},
                                  QVariantList{2.0, 14},
                                  QVariantList{2.5, 14},
                                  QVariantList{1, 14},
                                  QVariantList{2},
                                  QStringList{QStringLiteral("3"), QStringLiteral("3")},
                                  QVariant(),
                                  QVariantList{QVariant(), 14},
                                  QVariantList{3, qlonglong(1) << 40},
                                  QVariantList{1, 1},
                                  7,
                                  QStringLiteral("7"),
                                  7.0,
                                  QVariantList{7},
                                  qlonglong(1) << 40,
                                  1,
                                  3,
                                  QStringLiteral("rule-3"),
                                  QStringLiteral("RULE-0"),
                                  QVariantList{QStringLiteral("rule-0"), 2},
                                  5 + 0.123456,
                                  QStringLiteral("x")};
    const struct {
        const char* fields;
        bool ci;
    } lookups[] = {{"L_ZTBH;L_BH", false}, {"L_BH", true},  {"L_ZTBH", false},      {"VC_ZY", false},
                   {"VC_ZY", true},        {"N_JE", false}, {"VC_ZY;L_ZTBH", true}, {"L_ZTBH;L_BH;L_ZTBH", false},
                   {"L_ZTBH;NOPE", false}};
    std::vector<const QVariant*> ptrs;
    for (const QVariant& k : keys)
        ptrs.push_back(&k);
    for (const bool wide : {false, true}) {
        for (const bool batchFirst : {true, false}) {
            auto rs = makeRules(30);
            if (wide) // integers beyond 32 bits: the index keeps whole keys instead of packing them
                rs->appendRow({3, qlonglong(1) << 40, QStringLiteral("Big"), 0});
            int found = 0;
            const auto check = [&](const char* stage) {
                for (const auto& l : lookups) {
                    const QString fields = QString::fromLatin1(l.fields);
                    std::vector<bool> each;
                    if (batchFirst)
                        each = rs->containsEach(fields, ptrs, l.ci);
                    std::vector<bool> one;
                    for (const QVariant& k : keys)
                        one.push_back(rs->contains(fields, k, l.ci));
                    if (!batchFirst)
                        each = rs->containsEach(fields, ptrs, l.ci);
                    EXPECT_EQ(each, one) << stage << " " << l.fields << (l.ci ? " ci" : "") << (wide ? " wide" : "");
                    found += int(std::count(one.begin(), one.end(), true));
                }
            };
            check("all rows");
            for (int bh : {14, 1, 7}) // the first rows of their chains, after the index was built
                if (rs->locate(QStringLiteral("L_BH"), bh)) {
                    ASSERT_TRUE(rs->deleteCurrent());
                }
            check("after deletions");
            ASSERT_TRUE(rs->setSort(QStringLiteral("VC_ZY DESC, L_BH")));
            ASSERT_TRUE(rs->setFilter(QStringLiteral("L_BH > 2")));
            check("filtered and sorted");
            EXPECT_GT(found, 0);
        }
    }
    auto rs = makeRules(3);
    EXPECT_TRUE(rs->containsEach(QStringLiteral("L_BH"), {}).empty());
}

// Fresh rows answer their first search, and a look-up of keys far fewer than rows, by a pass over them: the answers
// are those of their index once built, with rows and keys twice, deleted rows, a sort, a Null key cell and keys of
// other types.
TEST(Recordset, FreshRowsAnswerAsTheirIndex)
{
    const QList<QVariant> keys = {QVariantList{2, 14},
                                  QVariantList{1, 14},
                                  QVariantList{QStringLiteral("3"), QStringLiteral("9")},
                                  QVariantList{2, 14},
                                  QVariantList{2.5, 14},
                                  QVariantList{3, qlonglong(1) << 40},
                                  QVariantList{1, 199},
                                  QVariant(),
                                  7,
                                  QStringLiteral("x")};
    std::vector<const QVariant*> ptrs;
    for (const QVariant& k : keys)
        ptrs.push_back(&k);
    const struct {
        const char* name;
        std::function<void(TRecordset&)> change;
    } shapes[] = {
        {"as appended", [](TRecordset&) {}},
        {"every row twice",
         [](TRecordset& rs) {
             for (int i = 1; i <= 200; ++i)
                 rs.appendRow({(i - 1) % 3 + 1, i, QStringLiteral("again"), 0});
         }},
        {"rows deleted",
         [](TRecordset& rs) {
             for (int p : {190, 14, 9, 1}) {
                 rs.setAbsolutePosition(p);
                 ASSERT_TRUE(rs.deleteCurrent());
             }
         }},
        {"sorted", [](TRecordset& rs) { ASSERT_TRUE(rs.setSort(QStringLiteral("VC_ZY DESC, L_BH DESC"))); }},
        {"a Null key cell",
         [](TRecordset& rs) {
             rs.appendRow({QVariant(), QVariant(), QStringLiteral("n"), 0});
         }},
    };
    for (const auto& shape : shapes) {
        for (const char* f : {"L_ZTBH;L_BH", "L_BH"}) {
            SCOPED_TRACE(std::string(shape.name) + " " + f);
            const QString fields = QString::fromLatin1(f);
            const auto make = [&] {
                auto rs = makeRules(200);
                shape.change(*rs);
                return rs;
            };
            auto indexed = make(); // two searches: the second builds the index
            indexed->locate(fields, keys[0]);
            indexed->locate(fields, keys[1]);
            EXPECT_EQ(make()->containsEach(fields, ptrs), indexed->containsEach(fields, ptrs));
            for (const QVariant& k : keys) {
                auto fresh = make();
                const bool found = fresh->locate(fields, k);
                EXPECT_EQ(found, indexed->locate(fields, k)) << cf::toText(k).toStdString();
                if (found) {
                    EXPECT_EQ(fresh->absolutePosition(), indexed->absolutePosition()) << cf::toText(k).toStdString();
                }
            }
        }
    }
}

TEST(Recordset, LocateFollowsChanges)
{
    auto rs = makeRules(10);
    ASSERT_TRUE(rs->locate(QStringLiteral("L_BH"), 4));
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_FALSE(rs->locate(QStringLiteral("L_BH"), 4));
    rs->appendRow({1, 4, QStringLiteral("again"), 0});
    ASSERT_TRUE(rs->locate(QStringLiteral("L_BH"), 4));
    EXPECT_EQ(rs->value(2).toString(), QStringLiteral("again"));
    rs->setValue(1, 40);
    EXPECT_FALSE(rs->locate(QStringLiteral("L_BH"), 4));
    EXPECT_TRUE(rs->locate(QStringLiteral("L_BH"), 40));
    // in a sorted, filtered view the first match in that order wins and positions follow it
    ASSERT_TRUE(rs->setSort(QStringLiteral("L_BH DESC")));
    ASSERT_TRUE(rs->setFilter(QStringLiteral("L_BH < 40")));
    ASSERT_TRUE(rs->locate(QStringLiteral("L_ZTBH"), 1));
    EXPECT_EQ(rs->value(1).toInt(), 10);
    EXPECT_EQ(rs->absolutePosition(), 1);
    EXPECT_FALSE(rs->locate(QStringLiteral("L_BH"), 40)); // filtered out
}

TEST(Recordset, ExactDecimalsSortAndFilterByValue)
{
    TFieldDef je{QStringLiteral("N_JE"), TFieldType::FMTBcd};
    je.precision = 24;
    je.scale = 6;
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("ID"), TFieldType::Integer}, je});
    rs->appendRow({1, QStringLiteral("12345678901234567.000001")}); // kept as text
    rs->appendRow({2, 5.5});
    rs->appendRow({3, QStringLiteral("-12345678901234567.5")});
    rs->appendRow({4, QVariant()});
    EXPECT_EQ(rs->valueAt(1, 1).typeId(), QMetaType::QString);
    ASSERT_TRUE(rs->setSort(QStringLiteral("N_JE")));
    QList<int> order;
    for (int p = 1; p <= rs->recordCount(); ++p)
        order << rs->valueAt(p, 0).toInt();
    EXPECT_EQ(order, (QList<int>{4, 3, 2, 1}));
    ASSERT_TRUE(rs->setFilter(QStringLiteral("N_JE > 100")));
    EXPECT_EQ(rs->recordCount(), 1);
    ASSERT_TRUE(rs->setFilter(QString()));
    EXPECT_TRUE(rs->locate(QStringLiteral("N_JE"), QStringLiteral("5.50")));
    EXPECT_EQ(rs->value(0).toInt(), 2);
}

// Values kept compactly by column (whole numbers, texts) come back exactly; a value a column's
// kind cannot hold is kept as it is, and so are the others beside it; changes reach every view.
TEST(Recordset, CompactColumnsKeepEveryValue)
{
    auto rs = TRecordset::create(
        {TFieldDef{QStringLiteral("N"), TFieldType::Integer}, TFieldDef{QStringLiteral("T"), TFieldType::WideString}});
    const QList<QList<QVariant>> rows = {
        {7, QStringLiteral("七")},
        {QVariant(), QString(QLatin1String(""))}, // Null number, empty text that is not Null
        {-2147483647 - 1, QVariant()},
        {QStringLiteral("12x"), QStringLiteral("x")}, // no number: kept as the text it is
    };
    for (const auto& r : rows)
        rs->appendRow(r);
    struct Case {
        int pos, field;
        QVariant want;
    };
    const QList<Case> cases = {
        {1, 0, 7},
        {1, 1, QStringLiteral("七")},
        {2, 0, QVariant()},
        {2, 1, QString(QLatin1String(""))},
        {3, 0, -2147483647 - 1},
        {3, 1, QVariant()},
        {4, 0, QStringLiteral("12x")},
    };
    for (const Case& c : cases) {
        const QVariant got = rs->valueAt(c.pos, c.field);
        EXPECT_EQ(got.typeId(), c.want.typeId()) << c.pos << "," << c.field;
        EXPECT_EQ(got, c.want) << c.pos << "," << c.field;
    }
    auto view = rs->clone();
    rs->setAbsolutePosition(2);
    rs->setValue(1, QStringLiteral("改"));
    rs->setValue(0, 5);
    EXPECT_EQ(view->valueAt(2, 1).toString(), QStringLiteral("改"));
    EXPECT_EQ(view->valueAt(2, 0), QVariant(5));
    ASSERT_TRUE(view->setSort(QStringLiteral("T")));
    EXPECT_EQ(view->valueAt(1, 1), QVariant()); // Null first
    ASSERT_TRUE(view->locate(QStringLiteral("N"), 5));
    EXPECT_EQ(view->value(1).toString(), QStringLiteral("改"));
}
