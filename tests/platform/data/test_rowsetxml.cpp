// Rowset XML: round trip of every field type, the schema's form, refusal of bad texts.
#include "fixture.h"
#include <cfdata/cfvariant.h>
#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>

#include <QDateTime>
#include <gtest/gtest.h>
#include <limits>
#include <pugixml.hpp>

namespace {

// The name is decoded as UTF-8, so a literal such as 摘要 works as a field name. Size, precision and
// scale stay zero unless given; nullable and hidden are not set here, so a caller that needs them
// changes the returned definition, as everyType does.
TFieldDef def(const char* name, TFieldType t, int size = 0, int precision = 0, int scale = 0)
{
    TFieldDef f{QString::fromUtf8(name), t, size, precision, scale};
    return f;
}

// Builds the sample set that the tests below share. They address it by number: sixteen fields,
// with field 1 not nullable, field 8 an exact decimal, field 10 hidden and field 11 a long text,
// and row 2 holding the Nulls. Moving a field or a row here means changing those tests too.
TRecordsetPtr everyType()
{
    QList<TFieldDef> f = {
        def("F_SMALL", TFieldType::SmallInt),
        def("F_INT", TFieldType::Integer),
        def("F_LARGE", TFieldType::LargeInt),
        def("F_WORD", TFieldType::Word),
        def("F_AUTO", TFieldType::AutoInc),
        def("F_FLOAT", TFieldType::Float),
        def("F_CUR", TFieldType::Currency),
        def("F_BCD", TFieldType::BCD, 0, 18, 6),
        def("F_FMT", TFieldType::FMTBcd, 0, 24, 8),
        def("F_BOOL", TFieldType::Boolean),
        def("F_STR", TFieldType::String, 20),
        def("摘要", TFieldType::WideString, 200),
        def("F_DATE", TFieldType::Date),
        def("F_TIME", TFieldType::Time),
        def("F_DT", TFieldType::DateTime),
        def("has space", TFieldType::WideString),
    };
    f[1].nullable = false;
    f[10].hidden = true;
    auto rs = TRecordset::create(f);
    // Values at the edges of their types. -9007199254740993 is one beyond -2^53, so a detour
    // through a double would change its last digit, and 0.1 + 0.2 needs 17 significant digits to
    // come back. The line breaks and the tab would turn into spaces if they stood raw in an
    // attribute, and the literal &amp; must not come back as a plain &.
    rs->appendRow({-32768, 2147483647, qlonglong(-9007199254740993LL), 65535, 1, 0.1 + 0.2, 12345.6789, 1.234567,
                   QStringLiteral("1234567890123456.12345678"), true, QStringLiteral("a\"b'c<&>"),
                   QStringLiteral("第一行\n第二行\r\n\t结束 &amp;"), QDate(2024, 2, 29), QTime(23, 59, 58),
                   QDateTime(QDate(1999, 12, 31), QTime(0, 0, 1)), QStringLiteral("x")});
    // Nulls everywhere except the non-nullable field, and an empty text that is not Null
    QList<QVariant> nulls(f.size());
    nulls[1] = 0;
    // QString() would be a null string; the Latin-1 form gives one that is empty but not null,
    // which is the difference the tests look for.
    nulls[11] = QString(QLatin1String(""));
    rs->appendRow(nulls);
    // Small negative amounts: -0.000001 and -0.00000001 are one step in the last decimal of their
    // fields, scales 6 and 8. Midnight is a valid time and not a Null, and 2038-01-19 03:14:08 is
    // one second past what a signed 32-bit count of seconds from 1970 holds in UTC.
    rs->appendRow({1, 2, 3, 4, 5, -1e-7, -0.5, -0.000001, QStringLiteral("-0.00000001"), false, QString(),
                   QStringLiteral("\x01控制"), QDate(1900, 1, 1), QTime(0, 0),
                   QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8)), QString()});
    return rs;
}

} // namespace

// Writes the sample set, reads it back and compares first the field definitions and then each
// cell. The schema has to carry the types and flags, because the reader gets nothing but the text.
TEST(RowsetXml, RoundTripEveryType)
{
    auto rs = everyType();
    const QString xml = RowsetXml::write(*rs);
    QString err;
    auto back = RowsetXml::read(xml, &err);
    ASSERT_TRUE(back) << err.toStdString();
    ASSERT_EQ(back->fieldCount(), rs->fieldCount());
    for (int i = 0; i < rs->fieldCount(); ++i) {
        const TFieldDef& a = rs->fields()[i];
        const TFieldDef& b = back->fields()[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type) << a.name.toStdString();
        EXPECT_EQ(a.nullable, b.nullable) << a.name.toStdString();
        EXPECT_EQ(a.hidden, b.hidden) << a.name.toStdString();
        // Size is compared for textual fields alone, and precision and scale below for the two
        // decimal types alone; for the other types the test makes no demand on them.
        if (a.isTextual()) {
            EXPECT_EQ(a.size, b.size);
        }
        if (a.type == TFieldType::BCD || a.type == TFieldType::FMTBcd) {
            EXPECT_EQ(a.precision, b.precision);
            EXPECT_EQ(a.scale, b.scale);
        }
    }
    ASSERT_EQ(back->recordCount(), rs->recordCount());
    // Row positions count from 1 and field indexes from 0, here and in the other tests.
    for (int r = 1; r <= rs->recordCount(); ++r)
        for (int f = 0; f < rs->fieldCount(); ++f) {
            // Each cell is compared in three ways because one would not do: the number 1 and the
            // text "1" read the same as text but differ in type, and a Null has to stay apart from
            // an empty text.
            const QVariant a = rs->valueAt(r, f), b = back->valueAt(r, f);
            EXPECT_EQ(cf::isNull(a), cf::isNull(b)) << r << " " << rs->fields()[f].name.toStdString();
            EXPECT_EQ(cf::toText(a), cf::toText(b)) << r << " " << rs->fields()[f].name.toStdString();
            EXPECT_EQ(a.typeId(), b.typeId()) << r << " " << rs->fields()[f].name.toStdString();
        }
    EXPECT_EQ(back->valueAt(1, 11).toString(), QStringLiteral("第一行\n第二行\r\n\t结束 &amp;"));
    EXPECT_TRUE(back->valueAt(2, 11).isValid());                                            // empty text, not Null
    EXPECT_EQ(back->valueAt(1, 8).toString(), QStringLiteral("1234567890123456.12345678")); // exact decimal
    // Writing the copy must give the same text to the last character, which also catches
    // differences in the schema that the comparisons above leave out.
    EXPECT_EQ(RowsetXml::write(*back), xml);
}

// Checks the written text itself with an independent parser. pugixml does not resolve namespaces,
// so names are compared with their prefixes: s, dt, rs and z are part of the expected form here,
// while ReadsForeignForms shows that the reader accepts others.
TEST(RowsetXml, SchemaForm)
{
    auto rs = everyType();
    const QByteArray xml = RowsetXml::write(*rs).toUtf8();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.constData(), xml.size()));
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "xml");
    EXPECT_STREQ(root.attribute("xmlns:s").value(), "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    EXPECT_STREQ(root.attribute("xmlns:dt").value(), "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
    EXPECT_STREQ(root.attribute("xmlns:rs").value(), "urn:schemas-microsoft-com:rowset");
    EXPECT_STREQ(root.attribute("xmlns:z").value(), "#RowsetSchema");
    const pugi::xml_node schema = root.child("s:Schema");
    EXPECT_STREQ(schema.attribute("id").value(), "RowsetSchema");
    const pugi::xml_node et = schema.child("s:ElementType");
    EXPECT_STREQ(et.attribute("name").value(), "row");
    // What one s:AttributeType should say. pugixml returns an empty value for an attribute that is
    // absent, so an empty dbtype here also matches a datatype without rs:dbtype.
    struct Expect {
        const char* name;
        const char* type;
        const char* dbtype;
    };
    // The order is that of everyType. F_INT and F_AUTO expect the same pair, as do F_BCD and
    // F_FMT, yet RoundTripEveryType wants their types back, so these two attributes alone do not
    // tell the types apart. The last field, "has space", is no XML name and goes by c and its
    // index, c15.
    const Expect expect[] = {{"F_SMALL", "i2", ""},           {"F_INT", "int", ""},
                             {"F_LARGE", "i8", ""},           {"F_WORD", "ui2", ""},
                             {"F_AUTO", "int", ""},           {"F_FLOAT", "float", ""},
                             {"F_CUR", "number", "currency"}, {"F_BCD", "number", "numeric"},
                             {"F_FMT", "number", "numeric"},  {"F_BOOL", "boolean", ""},
                             {"F_STR", "string", "str"},      {"摘要", "string", ""},
                             {"F_DATE", "date", ""},          {"F_TIME", "time", ""},
                             {"F_DT", "dateTime", ""},        {"c15", "string", ""}};
    int i = 0;
    for (pugi::xml_node at = et.child("s:AttributeType"); at; at = at.next_sibling("s:AttributeType"), ++i) {
        // Stops before expect is read past its sixteen entries if the schema has too many fields;
        // the count after the loop catches too few.
        ASSERT_LT(i, 16);
        EXPECT_STREQ(at.attribute("name").value(), expect[i].name);
        EXPECT_EQ(at.attribute("rs:number").as_int(), i + 1);
        const pugi::xml_node dt = at.child("s:datatype");
        EXPECT_STREQ(dt.attribute("dt:type").value(), expect[i].type) << expect[i].name;
        EXPECT_STREQ(dt.attribute("rs:dbtype").value(), expect[i].dbtype) << expect[i].name;
    }
    EXPECT_EQ(i, 16);
    const pugi::xml_node last = et.find_child_by_attribute("s:AttributeType", "name", "c15");
    // The real name stands in rs:name, from which a reader can restore it.
    EXPECT_STREQ(last.attribute("rs:name").value(), "has space");
    const pugi::xml_node bcd = et.find_child_by_attribute("s:AttributeType", "name", "F_BCD").child("s:datatype");
    EXPECT_EQ(bcd.attribute("rs:scale").as_int(), 6);
    EXPECT_EQ(bcd.attribute("rs:precision").as_int(), 18);
    EXPECT_STREQ(et.find_child_by_attribute("s:AttributeType", "name", "F_STR").attribute("rs:hidden").value(), "true");
    // The second row is the one with the Nulls. An absent attribute stands for Null and an
    // attribute with no characters for an empty text, so a writer that skipped empty values would
    // lose the difference.
    const pugi::xml_node row2 = root.child("rs:data").child("z:row").next_sibling("z:row");
    EXPECT_FALSE(row2.attribute("F_SMALL")); // Null: absent
    EXPECT_TRUE(row2.attribute("摘要"));     // empty text: present
    const pugi::xml_node row1 = root.child("rs:data").child("z:row");
    EXPECT_STREQ(row1.attribute("F_DT").value(), "1999-12-31T00:00:01");
    // Booleans are written with a capital letter; the reader is tested with digits and with
    // "False" in ReadsForeignForms.
    EXPECT_STREQ(row1.attribute("F_BOOL").value(), "True");
}

// The prefixes x and t stand for the namespaces that the writer calls s and dt, so the reader must
// go by the namespace address and not by the prefix.
TEST(RowsetXml, ReadsForeignForms)
{
    // Other prefixes, single quotes, booleans as digits, undefined attributes, numbers by rs:number.
    const QString xml = QStringLiteral(
        "<?xml version='1.0'?>\n<xml xmlns:x='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
        "xmlns:t='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
        "xmlns:z='#RowsetSchema'><x:Schema id='RowsetSchema'><x:ElementType name='row' content='eltOnly'>"
        "<x:AttributeType name='B' rs:number='2'><x:datatype t:type='boolean'/></x:AttributeType>"
        "<x:AttributeType name='A' rs:number='1' rs:nullable='false'><x:datatype t:type='i4'/></x:AttributeType>"
        "<x:AttributeType name='D' rs:number='3'><x:datatype t:type='dateTime' "
        "rs:dbtype='timestamp'/></x:AttributeType>"
        "<x:extends type='rs:rowbase'/></x:ElementType></x:Schema><rs:data>"
        "<z:row A='1' B='1' D='2020-01-02T03:04:05.678' extra='ignored'/><z:row B='0' A=' 2 ' D='2020-01-02'/>"
        "<rs:insert><z:row A='3' B='False'/></rs:insert></rs:data></xml>");
    QString err;
    auto rs = RowsetXml::read(xml, &err);
    ASSERT_TRUE(rs) << err.toStdString();
    ASSERT_EQ(rs->fieldCount(), 3);
    // B is declared first, but A carries rs:number 1, so A becomes field 0, B field 1 and D field
    // 2. Cells are matched by attribute name, since the second row gives B before A.
    EXPECT_EQ(rs->fields()[0].name, QStringLiteral("A"));
    EXPECT_FALSE(rs->fields()[0].nullable);
    // The row wrapped in rs:insert counts as an ordinary row and keeps its place in the document,
    // here the third.
    ASSERT_EQ(rs->recordCount(), 3);
    // The text is ' 2 ': blanks around a number are accepted.
    EXPECT_EQ(rs->valueAt(2, 0).toInt(), 2);
    EXPECT_EQ(rs->valueAt(1, 1).toBool(), true);
    EXPECT_EQ(rs->valueAt(2, 1).toBool(), false);
    EXPECT_EQ(rs->valueAt(1, 2).toDateTime(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 678)));
    // A date without a time means midnight of that day, while the row before keeps its 678
    // milliseconds.
    EXPECT_EQ(rs->valueAt(2, 2).toDateTime(), QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
    // The third row has no D attribute, which makes the cell Null.
    EXPECT_FALSE(rs->valueAt(3, 2).isValid());
    EXPECT_EQ(rs->absolutePosition(), 1);
}

// Each bad text must give a null result and a message. The counterparts at the end lie just inside
// the limits, which shows that the values are refused and not the document around them.
TEST(RowsetXml, RefusesBadTextsCleanly)
{
    const QString good = RowsetXml::write(*everyType());
    // Ends inside the open s:ElementType; doc adds the field types, closes the schema and puts the
    // rows into rs:data.
    const QString head = QStringLiteral(
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
        "<s:ElementType name='row'>");
    const auto doc = [&](const char* types, const char* rows) {
        return head + QString::fromUtf8(types) + QStringLiteral("</s:ElementType></s:Schema><rs:data>") +
               QString::fromUtf8(rows) + QStringLiteral("</rs:data></xml>");
    };
    const char* intType = "<s:AttributeType name='A'><s:datatype dt:type='int'/></s:AttributeType>";
    // The range cases stand one step outside their types: 2147483648 for int, 32768 and -32769 for
    // i2, 65536 for ui2 and -1 for ui1. An empty attribute is no Null for a number and is refused,
    // as are a field without a name, two fields of one name and the day 2020-02-30.
    const QStringList bad = {
        QString(),
        QStringLiteral("not xml"),
        good.left(good.size() / 2),              // truncated
        good.left(good.size() - 3),              // truncated at the very end
        QStringLiteral("<xml><rs:data/></xml>"), // no schema
        doc("<s:AttributeType name='A'><s:datatype dt:type='bin.hex'/></s:AttributeType>", ""), // unknown type
        doc(intType, "<z:row A='12x'/>"),
        doc(intType, "<z:row A=''/>"),
        doc(intType, "<z:row A='99999999999'/>"),
        doc(intType, "<z:row A='2147483648'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='i2'/></s:AttributeType>", "<z:row A='32768'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='i2'/></s:AttributeType>", "<z:row A='-32769'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='ui1'/></s:AttributeType>", "<z:row A='-1'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='ui2'/></s:AttributeType>", "<z:row A='65536'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='boolean'/></s:AttributeType>", "<z:row A='yes'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='dateTime'/></s:AttributeType>", "<z:row A='2020-02-30'/>"),
        doc("<s:AttributeType name='A'><s:datatype dt:type='number'/></s:AttributeType>", "<z:row A='1.2.3'/>"),
        doc("<s:AttributeType/>", ""),
        doc("<s:AttributeType name='A'/><s:AttributeType name='A'/>", ""),
        doc(intType, "<z:row A='1'>"),
    };
    for (const QString& text : bad) {
        QString err;
        EXPECT_EQ(RowsetXml::read(text, &err), nullptr) << text.left(200).toStdString();
        EXPECT_FALSE(err.isEmpty()) << text.left(200).toStdString();
    }
    // A row without attributes is valid here because the field is nullable unless the schema says
    // otherwise.
    EXPECT_NE(RowsetXml::read(doc(intType, "<z:row/><z:row A='-5'/>")), nullptr);
    EXPECT_NE(RowsetXml::read(doc("<s:AttributeType name='A'><s:datatype dt:type='i2'/></s:AttributeType>",
                                  "<z:row A='-32768'/><z:row A='32767'/>")),
              nullptr);
    EXPECT_NE(RowsetXml::read(doc("<s:AttributeType name='A'><s:datatype dt:type='ui2'/></s:AttributeType>",
                                  "<z:row A='0'/><z:row A='65535'/>")),
              nullptr);
}

// readBytes has to find the encoding itself: UTF-8 with or without a byte order mark, or the one
// named in the XML declaration.
TEST(RowsetXml, BytesInDeclaredEncodings)
{
    const QString text = RowsetXml::write(*everyType());
    QString err;
    EXPECT_TRUE(RowsetXml::readBytes(text.toUtf8(), &err)) << err.toStdString();
    EXPECT_TRUE(RowsetXml::readBytes("\xEF\xBB\xBF" + text.toUtf8(), &err)) << err.toStdString();
    // GBK text with its declaration
    const QByteArray gbk =
        "<?xml version=\"1.0\" encoding=\"GBK\"?>"
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
        "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
        "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row'>"
        "<s:AttributeType name='N'><s:datatype dt:type='string'/></s:AttributeType>"
        "</s:ElementType></s:Schema><rs:data><z:row N='\xD5\xCB\xCC\xD7'/></rs:data></xml>";
    auto rs = RowsetXml::readBytes(gbk, &err);
    ASSERT_TRUE(rs) << err.toStdString();
    // The four bytes D5 CB CC D7 are these two characters in GBK, two bytes each; they are not
    // valid UTF-8.
    EXPECT_EQ(rs->valueAt(1, 0).toString(), QStringLiteral("账套"));
    EXPECT_FALSE(RowsetXml::readBytes("<?xml version='1.0' encoding='ebcdic'?><xml/>", &err));
    // FF FF is no GBK character. Bytes that cannot be decoded refuse the whole text instead of
    // turning into replacement characters.
    EXPECT_FALSE(RowsetXml::readBytes("<?xml version='1.0' encoding='GBK'?><xml a='\xFF\xFF'/>", &err));
}

TEST(RowsetXml, ManyRowsKeepEveryText)
{
    // Repeated codes share strings on reading, distinct texts do not; every value must come back.
    auto rs = TRecordset::create(
        {def("CODE", TFieldType::WideString), def("TEXT", TFieldType::WideString), def("N", TFieldType::Integer)});
    // The codes repeat every five rows while the texts are all different, so a mix-up between
    // shared strings shows up as a wrong value in one of the two columns.
    for (int i = 0; i < 3000; ++i)
        rs->appendRow({QStringLiteral("代码%1").arg(i % 5), QStringLiteral("摘要%1").arg(i), i});
    auto back = RowsetXml::read(RowsetXml::write(*rs));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->recordCount(), 3000);
    for (int p = 1; p <= 3000; ++p) {
        ASSERT_EQ(back->valueAt(p, 0).toString(), QStringLiteral("代码%1").arg((p - 1) % 5));
        ASSERT_EQ(back->valueAt(p, 1).toString(), QStringLiteral("摘要%1").arg(p - 1));
    }
}

// Bytes read as they arrive, in pieces of any size, give what reading the whole text gives, and so
// do the rows taken piece by piece while they arrive; texts that are no complete rowset are
// refused with a message.
TEST(RowsetXml, StreamReaderReadsPiecesAsTheWholeText)
{
    const QByteArray head =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
        "<s:ElementType name='row'><s:AttributeType name='A'><s:datatype dt:type='int'/></s:AttributeType>"
        "<s:AttributeType name='T'><s:datatype dt:type='string'/></s:AttributeType></s:ElementType></s:Schema>";
    // The caller supplies rs:data itself, so a case can also leave it out altogether.
    const auto doc = [&](const char* data) { return head + data + "</xml>"; };
    auto many = TRecordset::create({def("CODE", TFieldType::WideString), def("N", TFieldType::Integer)});
    for (int i = 0; i < 2000; ++i)
        many->appendRow({QStringLiteral("代码%1 <&>").arg(i % 7), i});
    // The hand-written cases vary what a valid text may vary: character references, attribute
    // order, blanks around the equals sign, an explicit end tag, a raw line break in a value and a
    // row without attributes. The last two have no rows and are still complete rowsets.
    const QList<QByteArray> good = {
        RowsetXml::write(*everyType()).toUtf8(),
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<!-- before -->" + RowsetXml::write(*many).toUtf8(),
        doc("<rs:data>\n<!-- a comment --><z:row T=\"x&#9;y&#x4E2D;&apos;\" A='1'></z:row>\n"
            "<rs:insert><z:row A = \"2\" T='line\nbreak'/></rs:insert><z:row/></rs:data>"),
        doc("<rs:data/>"),
        doc(""),
    };
    for (const QByteArray& text : good) {
        QString err;
        const TRecordsetPtr whole = RowsetXml::readBytes(text, &err);
        ASSERT_TRUE(whole) << err.toStdString();
        // Pieces of one byte cut through every multi-byte character, tag and character reference;
        // the last size feeds the text in a single piece.
        for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(97), text.size()}) {
            RowsetXml::StreamReader reader;
            // Starts as null; the reader creates the set through the reference when it hands over
            // rows, so it has to be tested before use.
            TRecordsetPtr arrived; // grown after every piece, as a window shows the rows so far
            for (qsizetype at = 0; at < text.size(); at += piece) {
                ASSERT_TRUE(reader.feed(text.mid(at, piece))) << reader.error().toStdString();
                const int before = arrived ? arrived->recordCount() : 0;
                // rowCount counts all rows read so far, including those already handed over. With
                // 5 read and 3 in arrived, the call must add and report 2.
                EXPECT_EQ(reader.appendRowsTo(arrived), reader.rowCount() - before);
            }
            EXPECT_EQ(reader.rowCount(), whole->recordCount()) << "the rows handed over still count";
            // finish must return a set even when the rows have already gone to arrived; a null
            // result is kept for failure.
            ASSERT_TRUE(reader.finish(&err)) << err.toStdString() << " in pieces of " << piece;
            // Calling appendRowsTo is not enough to count as a hand-over: for a set without rows
            // this stays false.
            EXPECT_EQ(reader.handedOver(), whole->recordCount() > 0);
            reader.appendRowsTo(arrived); // what is left after the last hand-over
            if (whole->recordCount() > 0) {
                ASSERT_TRUE(arrived);
                EXPECT_EQ(RowsetXml::write(*arrived), RowsetXml::write(*whole)) << "grown in pieces of " << piece;
                // Rows appended later do not move the cursor from the first row.
                EXPECT_EQ(arrived->absolutePosition(), 1);
                EXPECT_EQ(reader.appendRowsTo(arrived), 0) << "every row goes once";
            }
            // Not handed over: finish gives the whole set.
            RowsetXml::StreamReader alone;
            for (qsizetype at = 0; at < text.size(); at += piece)
                ASSERT_TRUE(alone.feed(text.mid(at, piece))) << alone.error().toStdString();
            const TRecordsetPtr streamed = alone.finish(&err);
            ASSERT_TRUE(streamed) << err.toStdString() << " in pieces of " << piece;
            EXPECT_EQ(RowsetXml::write(*streamed), RowsetXml::write(*whole)) << "in pieces of " << piece;
            // A set without rows has no current row, and its position is 0.
            EXPECT_EQ(streamed->absolutePosition(), streamed->recordCount() > 0 ? 1 : 0);
            EXPECT_EQ(alone.appendRowsTo(arrived), 0) << "the rows went with finish";
        }
    }
    const QByteArray complete = RowsetXml::write(*many).toUtf8();
    // Besides broken XML, such as a cut text, a second root element, an unquoted value or the
    // entity &nbsp;, which XML does not predefine, the list has well-formed texts that are no
    // rowset: an element inside a row, text between rows and an unknown element in rs:data.
    const QList<QByteArray> bad = {
        complete.left(complete.size() / 2),
        complete.left(complete.size() - 3),
        complete + "<more/>",
        doc("<rs:data><z:row A='12x'/></rs:data>"),
        doc("<rs:data><z:row A='1'><b/></z:row></rs:data>"),
        doc("<rs:data>text<z:row A='1'/></rs:data>"),
        doc("<rs:data><other/></rs:data>"),
        doc("<rs:data><z:row T='&nbsp;'/></rs:data>"),
        doc("<rs:data><z:row A=1/></rs:data>"),
        "<?xml version='1.0' encoding='GBK'?><xml/>",
    };
    for (const QByteArray& text : bad) {
        RowsetXml::StreamReader reader;
        // The result of feed is left unchecked because a cut text can be recognised only once no
        // more bytes come. Wherever the error is found, finish has to report it.
        for (qsizetype at = 0; at < text.size(); at += 64)
            reader.feed(text.mid(at, 64));
        QString err;
        EXPECT_EQ(reader.finish(&err), nullptr) << text.right(120).toStdString();
        EXPECT_FALSE(err.isEmpty()) << text.right(120).toStdString();
    }
}

TEST(XmlText, NamesOfElementsAndAttributes)
{
    // The two flags differ for x:Param alone: a prefix passes only when the second argument allows
    // it, and an empty prefix, as in ":a", does not pass even then.
    const struct {
        const char* name;
        bool plain, prefixed;
    } cases[] = {
        {"L_ZTBH", true, true},   {"_x", true, true},     {"a-b.c", true, true}, {"科目", true, true},
        {"x:Param", false, true}, {"", false, false},     {"1a", false, false},  {"-a", false, false},
        {"a b", false, false},    {"a\"b", false, false}, {":a", false, false},
    };
    for (const auto& c : cases) {
        const QString n = QString::fromUtf8(c.name);
        EXPECT_EQ(cf::isXmlName(n), c.plain) << c.name;
        EXPECT_EQ(cf::isXmlName(n, true), c.prefixed) << c.name;
    }
}

// Every call document is built here: what a reader gets back must be each value exactly as given.
TEST(XmlText, AmountsInCentsKeepTwoDecimalsAndTheSign)
{
    struct C {
        qint64 cents;
        const char* text;
    };
    // -5 cents is the case where whole-number division gives 0 and drops the sign, so the minus
    // has to be written separately. The smallest qint64 has no positive counterpart, so simply
    // negating it would overflow.
    for (const C& c : {C{0, "0.00"}, C{5, "0.05"}, C{-5, "-0.05"}, C{-100, "-1.00"}, C{123456, "1234.56"},
                       C{std::numeric_limits<qint64>::max(), "92233720368547758.07"},
                       C{std::numeric_limits<qint64>::min(), "-92233720368547758.08"}}) {
        EXPECT_EQ(cf::amountText(c.cents), QByteArray(c.text)) << c.cents;
        char out[cf::kAmountTextMax];
        // writeAmountText returns the position after the last character, so the length is the
        // difference and no terminator is needed. The longest text here has 21 characters, which
        // kAmountTextMax must cover.
        EXPECT_EQ(QByteArray(out, cf::writeAmountText(out, c.cents) - out), QByteArray(c.text)) << c.cents;
    }
}

TEST(XmlText, CallDocumentsCarryEveryValue)
{
    // A placeholder without a value becomes an empty attribute, a lone % stays, and a value that
    // is itself "%s" is not filled in again. Tab and line break are written as references, since a
    // parser would turn them into spaces; an apostrophe may stay because the attributes use double
    // quotes.
    const struct {
        const char* pattern;
        QStringList values;
        const char* text;
    } cases[] = {
        {R"(<param FundID="%s" Code="%s"/>)", {"1", "1002"}, R"(<param FundID="1" Code="1002"/>)"},
        {R"(<Param Name="%s"/>)", {"a&b<c>d\"e'f"}, R"(<Param Name="a&amp;b&lt;c&gt;d&quot;e'f"/>)"},
        {R"(<Param Name="%s"/>)", {"科目 余额"}, R"(<Param Name="科目 余额"/>)"},
        {R"(<Param A="%s" B="%s"/>)", {"x"}, R"(<Param A="x" B=""/>)"},
        {R"(<Param A="%s" P="100%"/>)", {"%s"}, R"(<Param A="%s" P="100%"/>)"},
        {R"(<Param Note="%s"/>)", {"a\tb\nc"}, R"(<Param Note="a&#9;b&#10;c"/>)"},
    };
    for (const auto& c : cases) {
        const QString doc = cf::FormatDocument(QString::fromUtf8(c.pattern), c.values);
        EXPECT_EQ(doc.toStdString(), c.text) << c.pattern;
        const QByteArray utf8 = doc.toUtf8();
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(utf8.constData(), size_t(utf8.size()))) << c.text;
        int i = 0;
        for (const pugi::xml_attribute a : xml.document_element().attributes()) {
            // Attributes with fixed text, such as P="100%", have no entry in values. The loop
            // stops after as many attributes as there are placeholders, so a pattern must have its
            // placeholders first.
            if (QString::fromUtf8(c.pattern).count(QStringLiteral("\"%s\"")) <= i)
                break;
            // value(i) gives an empty string past the end of the list, which matches the empty B
            // in the case with one value for two placeholders.
            EXPECT_EQ(QString::fromUtf8(a.value()), c.values.value(i)) << c.pattern << " " << a.name();
            ++i;
        }
    }
}

// Attribute text as UTF-8: characters a document may carry pass as they are, the rest become U+FFFD, one for each byte
// of a broken sequence, one for a character that is well formed but not allowed (noncharacters, control characters).
TEST(RowsetXml, EscapedUtf8KeepsCharactersAndReplacesWhatNoDocumentCarries)
{
    const QByteArray r = "\xef\xbf\xbd";
    // E4 B8 at the end of the text is one character cut short but gives two replacements, one for
    // each byte, while the noncharacter EF BF BE is well formed and gives one. Some literals are
    // split because a hex escape takes in every hex digit after it: "\xe4A" would not end before
    // the A.
    const struct {
        const char* what;
        QByteArray in, out;
    } cases[] = {
        {"CJK and markup", "中文<&>\"'", "中文&lt;&amp;&gt;&quot;&apos;"},
        {"the first and last three-byte characters of each lead", "\xe0\xa0\x80\xe1\x80\x80\xec\xbf\xbf\xed\x9f\xbf",
         "\xe0\xa0\x80\xe1\x80\x80\xec\xbf\xbf\xed\x9f\xbf"},
        {"private use and the last allowed", "\xee\x80\x80\xef\xbf\xbd", "\xee\x80\x80\xef\xbf\xbd"},
        {"an overlong form", "\xe0\x80\x80", r + r + r},
        {"a surrogate", "\xed\xa0\x80", r + r + r},
        {"noncharacters", "\xef\xb7\x90\xef\xbf\xbe", r + r},
        {"a character cut off at the end", "a\xe4\xb8", "a" + r + r},
        {"a lead without its continuation",
         "\xe4"
         "A\xe5\xb8"
         "B",
         r + "A" + r + r + "B"},
        {"a control character",
         "a\x01"
         "b",
         "a" + r + "b"},
    };
    for (const auto& c : cases) {
        QByteArray out;
        cf::appendXmlEscaped(out, c.in);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

// Plain text is taken eight bytes at a time: a byte that must be spelled out or replaced is found wherever it stands in
// a run, and the bytes at the edges of the plain range pass.
TEST(RowsetXml, EscapedUtf8FindsEveryMarkWithinARun)
{
    const QByteArray r = "\xef\xbf\xbd";
    // The marks that pass unchanged are neighbours of those that do not: % and ( lie beside & and
    // the apostrophe, = and ? beside < and >, and the blank and ~ are the first and last plain
    // characters, next to 1F and 7F.
    const struct {
        QByteArray in, out;
    } marks[] = {
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"\"", "&quot;"},
        {"'", "&apos;"},
        {"\t", "&#9;"},
        {"\n", "&#10;"},
        {"\r", "&#13;"},
        {"\x1f", r},
        {"\x01", r},
        {"\x7f", r},
        {"\xc2\x85", r},
        {"\x80", r},
        {"\xff", r},
        {" ", " "},
        {"~", "~"},
        {"?", "?"},
        {"=", "="},
        {"%", "%"},
        {"(", "("},
        {"中", "中"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xf0\xa0\x80\x80", "\xf0\xa0\x80\x80"},
    };
    // 27 characters make three full groups of eight and a rest of three, so the loop below puts
    // each mark at every offset in a group, across its borders and in the rest.
    const QByteArray plain = "abcdefghijklmnopq0123456789";
    for (const auto& m : marks)
        for (qsizetype at = 0; at <= plain.size(); ++at) {
            QByteArray out;
            cf::appendXmlEscaped(out, plain.left(at) + m.in + plain.mid(at));
            EXPECT_EQ(out, plain.left(at) + m.out + plain.mid(at)) << m.in.toHex().constData() << " at " << at;
        }
    // Escaped onto what is there already, for an apostrophe only when asked.
    QByteArray out = "x=";
    // The text goes after "x=", which must remain, and false leaves apostrophes as they are.
    cf::appendXmlEscaped(out, "it's 'quoted' twice in a run", false);
    EXPECT_EQ(out, "x=it's 'quoted' twice in a run");
}
