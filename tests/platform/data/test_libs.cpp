// The XML operator, the ADO data wrapper and the control library's small utilities.
#include "fixture.h"
#include <tuvolib/XMLOperator.h>
#include <tuvolib/kwADOData.h>
#include <vqlib/vqUtils.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(VqUtils, StrToArrayKeepsEmptyParts)
{
    // Separators at either end or side by side leave empty parts, but an empty text gives no parts
    // at all. A separator of several characters is matched as a whole, and an empty one leaves the
    // text in one piece.
    struct Case {
        QString text, sep;
        QStringList parts;
    };
    const QList<Case> cases = {
        {QStringLiteral("a|b|c"), QStringLiteral("|"), {"a", "b", "c"}},
        {QStringLiteral("显示|"), QStringLiteral("|"), {"显示", ""}},
        {QStringLiteral("|a||b"), QStringLiteral("|"), {"", "a", "", "b"}},
        {QString(), QStringLiteral("|"), {}},
        {QStringLiteral("a,,b"), QStringLiteral(",,"), {"a", "b"}},
        {QStringLiteral("abc"), QString(), {"abc"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToArray(c.text, c.sep), c.parts) << c.text.toStdString();
}

TEST(VqUtils, IsNumeric)
{
    // Blanks around the number are accepted, blanks inside it are not. A comma is not a decimal
    // sign, and an exponent needs its digits: 1e5 passes, 1e does not.
    const QList<QPair<QString, bool>> cases = {
        {"12", true},  {" -3.5 ", true}, {"1e5", true},  {".5", true},   {"5.", true}, {"", false},
        {"1e", false}, {"abc", false},   {"1,5", false}, {"--1", false}, {"+7", true}, {"1 2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isNumeric(c.first), c.second) << c.first.toStdString();
}

TEST(VqUtils, IifAndSort)
{
    EXPECT_EQ(IIF(true, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a"));
    EXPECT_EQ(IIF(false, 1, 2), 2);
    EXPECT_EQ(IIF(false, QVariant(1), QVariant(QStringLiteral("x"))).toString(), QStringLiteral("x"));
    QList<QVariant> l = {QVariantList{2, "b"}, QVariantList{1, "a"}, QVariantList{2, "a"}};
    // The comparison returns a difference, negative when x comes first. It looks at the number
    // alone, so the two entries with 2 are equal and must keep their order, b before a.
    doListSort(l, [](const QVariant& x, const QVariant& y) { return x.toList()[0].toInt() - y.toList()[0].toInt(); });
    EXPECT_EQ(l[0].toList()[1].toString(), QStringLiteral("a"));
    EXPECT_EQ(l[1].toList()[1].toString(), QStringLiteral("b")); // stable
    EXPECT_EQ(l[2].toList()[1].toString(), QStringLiteral("a"));
}

TEST(VqUtils, ReadIniValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("host.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The key appears first under [Other] with 9, so reading -2 proves that the section is
    // respected. Section and key match in any case, and blanks around key and value are dropped.
    f.write("; settings\n[Other]\nAccountDateStep=9\n[SysInfo]\n accountdatestep = -2 \nBad=x\n");
    f.close();
    int v = 7;
    EXPECT_TRUE(ReadIniValue(path, QStringLiteral("sysinfo"), QStringLiteral("AccountDateStep"), v));
    EXPECT_EQ(v, -2);
    // Set back to 7 to show that a failed read leaves the caller's default alone, be it for a
    // value that is no number, a missing key or a missing file.
    v = 7;
    EXPECT_FALSE(ReadIniValue(path, QStringLiteral("SysInfo"), QStringLiteral("Bad"), v));
    EXPECT_FALSE(ReadIniValue(path, QStringLiteral("SysInfo"), QStringLiteral("Missing"), v));
    EXPECT_FALSE(ReadIniValue(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("SysInfo"),
                              QStringLiteral("AccountDateStep"), v));
    EXPECT_EQ(v, 7);
}

TEST(VqUtils, VariantList)
{
    TVariantList l;
    l.Add(QVariantList{3, 12});
    l.Add(QVariantList{3, 15});
    // Lists are compared item by item by value, so the text "3" equals the number 3. Positions
    // start at 0.
    EXPECT_EQ(l.IndexOf(QVariantList{QStringLiteral("3"), 15}), 1);
    l.Delete(0);
    // One entry is left after the first deletion, so 5 is out of range and is ignored. Get
    // likewise answers an invalid value for a position past the end.
    l.Delete(5);
    EXPECT_EQ(l.Count(), 1);
    EXPECT_TRUE(cf::variantEquals(l.Get(0), QVariantList{3, 15}));
    EXPECT_FALSE(l.Get(3).isValid());
}

TEST(XMLOperator, RootAttributesInListOrderAndEscaped)
{
    TXMLOperator x(QStringLiteral("<param/>"));
    ASSERT_TRUE(x.isValid());
    // Names and values are paired by position and written in that order. The cast comes before the
    // shift because 1 << 40 does not fit a 32-bit int.
    ASSERT_TRUE(x.SetElement(QString(), {"FundID", "ItemID", "Memo", "Big"},
                             {3, QStringLiteral("12,15"), QStringLiteral("a\"b'<c>&\n账套"), qlonglong(1) << 40},
                             QString(), 0));
    // Quote, less-than and ampersand are escaped, while the apostrophe and greater-than may stand
    // as they are. The newline is written as a character reference, since an XML parser turns a
    // raw one in an attribute into a blank.
    EXPECT_EQ(x.xml(), QStringLiteral("<param FundID=\"3\" ItemID=\"12,15\" Memo=\"a&quot;b'&lt;c>&amp;&#10;账套\" "
                                      "Big=\"1099511627776\"/>"));
    EXPECT_EQ(x.GetElementAttr(QString(), QStringLiteral("Memo"), 0).toString(), QStringLiteral("a\"b'<c>&\n账套"));
    // Values come back as text whatever type was set: the number 3 is read as "3".
    EXPECT_EQ(x.GetElementAttr(QString(), QStringLiteral("FundID"), 0).toString(), QStringLiteral("3"));
    EXPECT_FALSE(x.GetElementAttr(QString(), QStringLiteral("Missing"), 0).isValid());
    // an existing attribute keeps its place; a value cannot break the document
    ASSERT_TRUE(x.SetElement(QString(), {"ItemID"}, {QStringLiteral("\"/><evil a=\"")}));
    // Parsing the output again proves that the markup inside the value stayed a value and did not
    // become elements.
    TXMLOperator again(x.xml());
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(again.GetElementAttr(QString(), QStringLiteral("ItemID")).toString(), QStringLiteral("\"/><evil a=\""));
    // A name with a blank is no XML name and is refused.
    EXPECT_FALSE(x.SetElement(QString(), {"bad name"}, {1}));
}

TEST(XMLOperator, ProviderDocumentAndFailures)
{
    TXMLOperator p(QStringLiteral("<?xml version=\"1.0\"?>\n<param FundID=\"7\" Other=\"x\"/>\n"));
    ASSERT_TRUE(p.isValid());
    p.SetElement(QString(), {"FundID"}, {QStringLiteral("3,5")});
    // The XML declaration and the line breaks around the root are not written back; the attribute
    // that was not set keeps its value.
    EXPECT_EQ(p.xml(), QStringLiteral("<param FundID=\"3,5\" Other=\"x\"/>"));
    // Neither a nor b exists yet, so elements missing along the path are created.
    ASSERT_TRUE(p.SetElement(QStringLiteral("a/b"), {"n"}, {1}));
    EXPECT_EQ(p.GetElementAttr(QStringLiteral("a/b"), QStringLiteral("n")).toString(), QStringLiteral("1"));
    for (const QString& bad :
         {QString(), QStringLiteral("<param"), QStringLiteral("<a></b>"), QStringLiteral("text")}) {
        // After a failed parse the object can still be called: setting returns false, reading
        // gives an invalid value and the document is empty, with the reason in error().
        TXMLOperator x(bad);
        EXPECT_FALSE(x.isValid()) << bad.toStdString();
        EXPECT_FALSE(x.error().isEmpty());
        EXPECT_FALSE(x.SetElement(QString(), {"A"}, {1}));
        EXPECT_FALSE(x.GetElementAttr(QString(), QStringLiteral("A")).isValid());
        EXPECT_TRUE(x.xml().isEmpty());
    }
}

TEST(XMLOperator, RefusesWhatWouldMakeTheDocumentUnreadable)
{
    const struct {
        const char* path;
        const char* name;
        QString value;
    } refused[] = {
        {"sub'x", "a", QStringLiteral("1")}, // element name along the path
        {"a/1b", "a", QStringLiteral("1")},
        {"", "a", QStringLiteral("x\x01y")}, // control characters have no XML form
        {"", "a", QString(QChar(0)) + "tail"},
        {"b", "a", QStringLiteral("\x1f")},
    };
    for (const auto& c : refused) {
        TXMLOperator x(QStringLiteral("<param FundID=\"1\"/>"));
        EXPECT_FALSE(x.SetElement(QString::fromUtf8(c.path), {QString::fromUtf8(c.name)}, {c.value})) << c.path;
        // Everything is checked before anything is written. For "a/1b" the first element would be
        // allowed, but it must not be left behind when the second is refused.
        EXPECT_EQ(x.xml(), QStringLiteral("<param FundID=\"1\"/>")) << c.path; // nothing written
    }
    TXMLOperator x(QStringLiteral("<param/>"));
    // Unlike the control characters above, tab, newline and carriage return can be written in XML.
    // They have to survive a second parse unchanged, as they would not if written raw.
    ASSERT_TRUE(x.SetElement(QStringLiteral("a"), {"v"}, {QStringLiteral("tab\tline\nreturn\r")}));
    TXMLOperator again(x.xml());
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(again.GetElementAttr(QStringLiteral("a"), QStringLiteral("v")).toString(),
              QStringLiteral("tab\tline\nreturn\r"));
}

TEST(KwADOData, IndexFieldsLocateAndFieldValues)
{
    QObject owner;
    // The owner is the Qt parent and deletes the data set at the end of the test, so there is no
    // delete here.
    auto* ds = new TkwADOData(&owner);
    ds->SetRecordset(makeRules(9));
    // Without index fields there is nothing to match the values against, so Locate answers false.
    EXPECT_FALSE(ds->Locate(QVariantList{1, 4}));
    // Names given with a bar are stored with a semicolon, the separator that locate uses.
    ds->SetIndexFields(QStringLiteral("L_ZTBH|L_BH"));
    EXPECT_EQ(ds->IndexFields(), QStringLiteral("L_ZTBH;L_BH"));
    // Text keys match the integer columns: id 4 has account set (4 - 1) % 3 + 1 = 1.
    ASSERT_TRUE(ds->Locate(QVariantList{QStringLiteral("1"), QStringLiteral("4")}));
    EXPECT_EQ(ds->recNo(), 4);
    const TField je = ds->fieldByName(QStringLiteral("N_JE"));
    EXPECT_DOUBLE_EQ(TkwADOData::GetFieldValue(je).toDouble(), 4.1235);
    // Read through a field the amount is rounded to four decimals; read from the recordset it is
    // exact. The recordset stands on the located row too, or this would not be the value of id 4.
    EXPECT_DOUBLE_EQ(TkwADOData::GetFieldValue(*ds->recordset(), QStringLiteral("n_je")).toDouble(), 4 + 0.123456);
    EXPECT_FALSE(TkwADOData::GetFieldValue(*ds->recordset(), QStringLiteral("nope")).isValid());
    EXPECT_FALSE(TkwADOData::GetFieldValue(TField()).isValid());
    // Positions start at 0, so 1 is the second value. Past the end the result is an invalid
    // QVariant.
    EXPECT_EQ(GetVarValue({QStringLiteral("VC_ZY"), 2}, 1).toInt(), 2);
    EXPECT_FALSE(GetVarValue({}, 0).isValid());
}
