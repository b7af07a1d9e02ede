// Values and key lists.
#include "fixture.h"
#include <cfdata/cfvariant.h>

#include <QDateTime>
#include <gtest/gtest.h>
#include <memory>
#include <random>

// Pins down how values of different types compare, hash and turn into text, then how a key list
// finds, removes and orders its keys under the same loose matching. Numbers match their text form,
// so a key added as 3 is found by "3". The list tests go from small traced examples to a long
// random run with a plain QList as the reference. The change stamp is checked beside the keys,
// since an answer kept under an old stamp has to be seen as stale.
TEST(Values, EqualityAndHashAgree)
{
    struct Case {
        QVariant a, b;
        bool ci;
        bool equal;
    };
    // The last case needs a true 64-bit comparison: as doubles, 9007199254740993 rounds to
    // 9007199254740992 and two different keys would merge.
    const QList<Case> cases = {
        {QVariant(3), QVariant(3.0), false, true},
        {QVariant(3), QVariant(QStringLiteral("3")), false, true}, // account-set codes arrive as text
        {QVariant(QStringLiteral(" 3 ")), QVariant(qlonglong(3)), false, true},
        {QVariant(3), QVariant(QStringLiteral("3a")), false, false},
        {QVariant(QStringLiteral("Abc")), QVariant(QStringLiteral("aBC")), true, true},
        {QVariant(QStringLiteral("Abc")), QVariant(QStringLiteral("aBC")), false, false},
        {QVariant(), QVariant(), false, true},
        {QVariant(), QVariant(QString()), false, false}, // an empty text is not Null
        {QVariant(), QVariant(0), false, false},
        {QVariant(QVariantList{1, QStringLiteral("x")}),
         QVariant(QVariantList{QStringLiteral("1"), QStringLiteral("X")}), true, true},
        {QVariant(QVariantList{1, 2}), QVariant(QVariantList{1, 2, 3}), false, false},
        {QVariant(QVariantList{1, 2}), QVariant(1), false, false},
        {QVariant(true), QVariant(1), false, true},
        {QVariant(true), QVariant(QStringLiteral("True")), false, true},
        {QVariant(qlonglong(9007199254740993LL)), QVariant(qlonglong(9007199254740992LL)), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cf::toText(c.a).toStdString() + " vs " + cf::toText(c.b).toStdString());
        EXPECT_EQ(cf::variantEquals(c.a, c.b, c.ci), c.equal);
        EXPECT_EQ(cf::variantEquals(c.b, c.a, c.ci), c.equal);
        if (c.equal) {
            // Equal values must share a hash, or a hashed lookup would miss them. The reverse is
            // not asked, as unequal values may collide.
            EXPECT_EQ(cf::variantHash(c.a, c.ci), cf::variantHash(c.b, c.ci));
        }
    }
}

TEST(Values, TextForm)
{
    EXPECT_EQ(cf::toText(QVariant()), QString());
    // The sum needs 17 significant digits to read back as the same double; with fewer it would
    // print as 0.3.
    EXPECT_EQ(cf::toText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(cf::toText(1234567.5), QStringLiteral("1234567.5"));
    EXPECT_EQ(cf::toText(2.0), QStringLiteral("2"));
    EXPECT_EQ(cf::toText(true), QStringLiteral("True"));
    EXPECT_EQ(cf::toText(QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7))), QStringLiteral("2024-02-29T13:05:07"));
}

TEST(KeyList, OrderLookupAndRemoval)
{
    cf::TKeyList l;
    EXPECT_EQ(l.add(QVariantList{3, 12}), 0);
    EXPECT_EQ(l.add(QVariantList{3, 15}), 1);
    // The text "3" matches the number 3 inside the key, so this counts as a duplicate of the first
    // key and nothing is added.
    EXPECT_FALSE(l.addUnique(QVariantList{QStringLiteral("3"), 12}));
    EXPECT_TRUE(l.addUnique(QVariantList{5, 1}));
    EXPECT_EQ(l.indexOf(QVariantList{QStringLiteral("3"), QStringLiteral("15")}), 1);
    l.removeAt(0);
    EXPECT_EQ(l.indexOf(QVariantList{3, 15}), 0);
    EXPECT_EQ(l.indexOf(QVariantList{5, 1}), 1);
    EXPECT_EQ(l.indexOf(QVariantList{3, 12}), -1);
    l.add(QVariantList{5, 1});
    // Two copies of {5, 1} stand at positions 1 and 2 here; remove takes the first and leaves the
    // second.
    EXPECT_TRUE(l.remove(QVariantList{5, 1}));
    EXPECT_EQ(l.indexOf(QVariantList{5, 1}), 1); // the later duplicate moved down
    EXPECT_EQ(l.count(), 2);
}

TEST(KeyList, SelectionOrderThroughRemoveIfAndToggle)
{
    cf::TKeyList l;
    for (int i = 0; i < 1000; ++i)
        l.add(QVariantList{i % 7, i});
    EXPECT_EQ(l.count(), 1000);
    EXPECT_TRUE(l.contains(QVariantList{3, 500}));
    EXPECT_TRUE(l.contains(QVariantList{3.0, 500})); // numbers compare as numbers
    EXPECT_FALSE(l.contains(QVariantList{4, 500}));
    EXPECT_FALSE(l.contains(QVariant(500)));
    // Remove every key but each tenth; the rest keeps its order and stays findable.
    l.removeIf([](const QVariant& k) { return k.toList().at(1).toInt() % 10 != 0; });
    ASSERT_EQ(l.count(), 100);
    // Survivor i was added as number i * 10, so position 3 must hold {30 % 7, 30}, that is {2,
    // 30}.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(l.at(i), QVariant(QVariantList{(i * 10) % 7, i * 10}));
    EXPECT_FALSE(l.contains(QVariantList{1, 1}));
    EXPECT_TRUE(l.contains(QVariantList{990 % 7, 990}));
    // toggle returns whether the key is in the list afterwards: the first call takes {0, 0} from
    // the front, the second appends it at the end.
    EXPECT_FALSE(l.toggle(QVariantList{0, 0}));
    EXPECT_TRUE(l.toggle(QVariantList{0, 0}));
    EXPECT_EQ(l.items().last(), QVariant(QVariantList{0, 0}));
    EXPECT_EQ(l.at(0), QVariant(QVariantList{10 % 7, 10}));
    EXPECT_TRUE(l.remove(QVariantList{10 % 7, 10}));
    EXPECT_FALSE(l.remove(QVariantList{10 % 7, 10}));
    EXPECT_EQ(l.count(), 99);
    l.removeIf([](const QVariant&) { return true; });
    EXPECT_TRUE(l.isEmpty());
    EXPECT_FALSE(l.contains(QVariantList{0, 0}));
    l.add(7);
    EXPECT_EQ(l.items(), QList<QVariant>{7});
}

TEST(KeyList, AgreesWithAPlainListUnderRandomOperations)
{
    cf::TKeyList l;
    QList<int> model; // the same keys in a plain list
    std::mt19937 rng(7);
    auto firstIndex = [&](int k) { return int(model.indexOf(k)); };
    for (int step = 0; step < 20000; ++step) {
        const int k = int(rng() % 300);
        const QList<int> modelBefore = model;
        const quint64 stampBefore = l.changeStamp();
        switch (rng() % 7) {
        case 0:
        case 1:
            EXPECT_EQ(l.add(k), int(model.size()));
            model.append(k);
            break;
        case 2:
            EXPECT_EQ(l.remove(k), model.removeOne(k));
            break;
        case 3:
            if (!model.isEmpty()) {
                const int i = int(rng() % model.size());
                l.removeAt(i);
                model.removeAt(i);
            }
            break;
        case 4:
            // removeOne tells whether k was present, so toggle must return the opposite. With keys
            // 4, 9, 4, toggling 4 leaves 9, 4 and returns false.
            EXPECT_EQ(l.toggle(k), !model.removeOne(k)) << step;
            // If k was absent, removeOne changed nothing while the list grew by one; the
            // difference in size tells the model to append k too.
            if (model.size() != l.count())
                model.append(k);
            break;
        case 5:
            l.removeIf([&](const QVariant& v) { return v.toInt() % 5 == k % 5 && v.toInt() > k; });
            model.removeIf([&](int v) { return v % 5 == k % 5 && v > k; });
            break;
        default:
            EXPECT_EQ(l.indexOf(k), firstIndex(k)) << step;
            break;
        }
        ASSERT_EQ(l.count(), model.size()) << step;
        // Answers kept by the stamp must not outlive a change of the keys.
        if (model != modelBefore) {
            ASSERT_NE(l.changeStamp(), stampBefore) << step;
        }
        if (!model.isEmpty()) {
            const int i = int(rng() % model.size());
            ASSERT_EQ(l.at(i).toInt(), model.at(i)) << step;
        }
    }
    QList<QVariant> expected;
    for (int k : model)
        expected.append(k);
    EXPECT_EQ(l.items(), expected);
}

TEST(KeyList, TwoListsNeverShareAStamp)
{
    // A list made where a freed one stood must not pass for it.
    auto a = std::make_unique<cf::TKeyList>();
    a->add(1);
    // Taken before the reset, since the list is gone afterwards. Both lists get the same single
    // add, so a counter that started afresh in each list would give equal stamps.
    const quint64 old = a->changeStamp();
    a.reset();
    cf::TKeyList b;
    b.add(1);
    EXPECT_NE(b.changeStamp(), old);
    b.clear();
    EXPECT_NE(b.changeStamp(), old);
}

TEST(KeyList, PruningFromTheBackAndMixedRemovals)
{
    cf::TKeyList l;
    for (int i = 0; i < 2000; ++i)
        l.add(QVariantList{i % 7, i});
    // prune every third key, walking from the last to the first as the list frame does
    for (int i = l.count() - 1; i >= 0; --i)
        if (l.at(i).toList()[1].toInt() % 3 == 0)
            l.removeAt(i);
    // The numbers 0 to 1999 hold 667 multiples of three, so 2000 - 667 = 1333 keys stay. Walking
    // backwards shifts only keys already looked at.
    EXPECT_EQ(l.count(), 1333);
    EXPECT_EQ(l.indexOf(QVariantList{1 % 7, 1}), 0);
    EXPECT_EQ(l.indexOf(QVariantList{3 % 7, 3}), -1);
    EXPECT_EQ(l.indexOf(QVariantList{1999 % 7, 1999}), 1332);
    // removals out of order still keep positions right
    l.removeAt(0);
    l.removeAt(5);
    l.removeAt(2);
    EXPECT_EQ(l.count(), 1330);
    // The keys began 1, 2, 4, 5, 7, 8, 10. Removing position 0 drops 1, position 5 then drops 10
    // and position 2 drops 5, so 2 comes first.
    EXPECT_EQ(l.at(0).toList()[1].toInt(), 2);
    EXPECT_EQ(l.items().size(), 1330);
    EXPECT_EQ(l.indexOf(QVariantList{1999 % 7, 1999}), 1329);
}
