// Rows written together (an import, the demo data) are stored as a single insert binds them, on SQLite and on
// PostgreSQL's COPY: texts byte for byte, a null text as Null, an empty one as empty. The UTF-8 and JSON they are
// written in is what Qt writes.
#include "Database.h"
#include "History.h"
#include "server_test_util.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

struct Value {
    const char* name;
    QString text;
};

// Texts COPY escapes, more than one UTF-16 unit, empty and null.
const QList<Value>& values()
{
    static const QList<Value> list = {
        {"plain", QStringLiteral("月末结转")},
        {"separators", QStringLiteral("tab\tline\nreturn\rback\\slash\\N")},
        {"four-byte", QStringLiteral("\"引号\"😀")},
        {"empty", QStringLiteral("")},
        {"null", QString()},
    };
    return list;
}

class InsertRowsTest : public ::testing::TestWithParam<QString> {};

TEST_P(InsertRowsTest, RowsAreStoredAsASingleInsertBindsThem)
{
    cftest::TestDb test(GetParam());
    CF_REQUIRE_DB(test);
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(test.url(), false, 0, &error)) << error.toStdString();
    cfserver::Database db;
    ASSERT_TRUE(db.open(test.url(), &error)) << error.toStdString();
    const QStringList columns = {"vc_login", "vc_name", "l_super", "vc_password"};
    // Each value as a whole row of values and as bound cells; l_super tells the rows apart.
    QList<QVariantList> variants;
    cfserver::InsertRows cells(int(columns.size()));
    for (int i = 0; i < values().size(); ++i) {
        const QString& text = values()[i].text;
        variants.append({QStringLiteral("v%1").arg(i), QStringLiteral("name %1").arg(i), i, text});
        cells.addText(QStringLiteral("c%1").arg(i));
        cells.addText(QStringLiteral("name %1").arg(i));
        cells.addInteger(i);
        cells.addText(text);
    }
    db.begin();
    db.insertRows(QStringLiteral("cf_user"), columns, variants);
    db.insertRows(QStringLiteral("cf_user"), columns, cells);
    db.commit();
    for (const char* form : {"v", "c"}) {
        for (int i = 0; i < values().size(); ++i) {
            SCOPED_TRACE(std::string(form) + " " + values()[i].name);
            cfserver::Rows q = db.exec(QStringLiteral("SELECT vc_password, l_super, CASE WHEN vc_password IS NULL "
                                                      "THEN 1 ELSE 0 END FROM cf_user WHERE vc_login = ?"),
                                       {QLatin1String(form) + QString::number(i)});
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toString(), values()[i].text);
            EXPECT_EQ(q.value(1).toInt(), i);
            EXPECT_EQ(q.value(2).toInt() == 1, values()[i].text.isNull());
        }
    }
    // A row of the wrong width is refused, and nothing of it stored.
    cfserver::InsertRows narrow(int(columns.size()));
    narrow.addText(QStringLiteral("x"));
    EXPECT_THROW(db.insertRows(QStringLiteral("cf_user"), columns, narrow), cfserver::Refusal);
    EXPECT_FALSE(db.exec(QStringLiteral("SELECT 1 FROM cf_user WHERE vc_login = ?"), {QStringLiteral("x")}).next());
}

INSTANTIATE_TEST_SUITE_P(Backends, InsertRowsTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

TEST(Utf8, AppendedAsQtWritesIt)
{
    const QList<QString> texts = {QStringLiteral("abc"),
                                  QStringLiteral("中文ab"),
                                  QStringLiteral("a😀b"),
                                  QString(QChar(0xd800)) + QStringLiteral("x"),
                                  QStringLiteral("x") + QString(QChar(0xdc00)),
                                  QString(QChar(0xd83d))};
    for (const QString& t : texts) {
        QByteArray out = "head";
        cfserver::appendUtf8(out, t);
        EXPECT_EQ(out, "head" + t.toUtf8()) << t.toStdString();
    }
}

TEST(JsonText, WrittenAsQtsCompactWriterWritesIt)
{
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    const QList<QString> texts = {QStringLiteral("plain"),
                                  QStringLiteral("引号\"与\\反斜杠/"),
                                  controls + QStringLiteral("\x7f"),
                                  QStringLiteral("a😀b"),
                                  QString(QChar(0xd800)) + QStringLiteral("x"),
                                  QStringLiteral("x") + QString(QChar(0xdfff)),
                                  QString()};
    for (const QString& t : texts) {
        QByteArray out = "[";
        cfserver::appendJsonString(out, t);
        out += ']';
        EXPECT_EQ(out, QJsonDocument(QJsonArray{t}).toJson(QJsonDocument::Compact)) << t.toStdString();
    }
}

} // namespace
