// The embedded list hands its rows over as values: the recordset must be the one the rowset text of the same
// answer gives (fields, types, values, Null and empty texts, order), on both databases, odd texts included.
#include "server_test_util.h"
#include <cfdata/rowsetxml.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RowsetLoader.h>

#include <QThread>

namespace {

const QString kAll = QStringLiteral("<param FundID=\"<全部>\"/>");

// Passes calls on as text only, as a transport without rows as values does.
class TextOnly : public IBusinessTransport {
public:
    explicit TextOnly(std::unique_ptr<IBusinessTransport> inner) : inner(std::move(inner)) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        return inner->call(method, document, data, message);
    }
    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        return inner->callBytes(method, document, sink, message);
    }
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        std::unique_ptr<IBusinessTransport> own = inner->forWorkerThread();
        return own ? std::make_unique<TextOnly>(std::move(own)) : nullptr;
    }
    std::unique_ptr<IBusinessTransport> inner;
};

struct Loaded {
    int result = 0;
    QString message;
    TRecordsetPtr rs;
};

// The list as the window loads it, taking the rows read so far while the rest arrive.
Loaded loadList(const QString& document)
{
    TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), document);
    loader.start();
    TRecordsetPtr rows;
    while (loader.isRunning()) {
        loader.appendArrivedRows(rows);
        QThread::usleep(200);
    }
    Loaded out;
    out.result = loader.result();
    out.message = loader.message();
    out.rs = loader.takeRecordset(rows);
    return out;
}

Loaded loadListAsText(const QString& document)
{
    SetBusinessTransport(std::make_unique<TextOnly>(SetBusinessTransport(nullptr)));
    Loaded out = loadList(document);
    std::unique_ptr<IBusinessTransport> wrapper = SetBusinessTransport(nullptr);
    SetBusinessTransport(std::move(static_cast<TextOnly&>(*wrapper).inner));
    return out;
}

void expectSameRecordset(const TRecordsetPtr& byValue, const TRecordsetPtr& byText)
{
    ASSERT_TRUE(byValue && byText);
    ASSERT_EQ(byValue->fieldCount(), byText->fieldCount());
    for (int f = 0; f < byText->fieldCount(); ++f) {
        const TFieldDef &a = byValue->fields()[f], &b = byText->fields()[f];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type) << b.name.toStdString();
        EXPECT_EQ(a.size, b.size) << b.name.toStdString();
        EXPECT_EQ(a.precision, b.precision) << b.name.toStdString();
        EXPECT_EQ(a.scale, b.scale) << b.name.toStdString();
        EXPECT_EQ(a.nullable, b.nullable) << b.name.toStdString();
        EXPECT_EQ(a.hidden, b.hidden) << b.name.toStdString();
    }
    ASSERT_EQ(byValue->recordCount(), byText->recordCount());
    for (int pos = 1; pos <= byText->recordCount(); ++pos)
        for (int f = 0; f < byText->fieldCount(); ++f) {
            const QVariant a = byValue->valueAt(pos, f), b = byText->valueAt(pos, f);
            ASSERT_EQ(a.isValid(), b.isValid()) << "row " << pos << " " << byText->fields()[f].name.toStdString();
            ASSERT_EQ(a.typeId(), b.typeId()) << "row " << pos << " " << byText->fields()[f].name.toStdString();
            ASSERT_EQ(a, b) << "row " << pos << " " << byText->fields()[f].name.toStdString() << ": "
                            << b.toString().toStdString();
        }
}

QString sqlText(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

class RowsByValue : public cftest::DemoServerTest {
protected:
    void SetUp() override
    {
        DemoServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(ConnectBusinessService(db->url(), QStringLiteral("admin"), &error)) << error.toStdString();
    }
    void TearDown() override { DisconnectBusinessService(); }
    bool sqlite() const { return GetParam() == QLatin1String("sqlite"); }

    // Rules of account set 1 whose texts (summary and the subjects' names) are the given ones, past the checks
    // of a write, as an older version or another program may have stored them.
    void storeOddRules(const QList<QString>& texts)
    {
        QString error;
        int n = 0;
        for (const QString& text : texts) {
            ++n;
            const QString code = QStringLiteral("Q%1").arg(n);
            ASSERT_TRUE(db->rawExec(QStringLiteral("INSERT INTO cf_subject (l_ztbh, vc_code, vc_name, vc_parent, "
                                                   "l_leaf, l_kind, vc_yetj) VALUES (1, %1, %2, '', 1, 1, '0')")
                                        .arg(sqlText(code), text),
                                    &error))
                << error.toStdString();
            // The debit subject is one the chart does not hold: its caption is the code alone.
            ASSERT_TRUE(db->rawExec(QStringLiteral("INSERT INTO cf_rule VALUES (%1, 1, 3101, '01', '04', %2, '1', "
                                                   "'', '1', %3, 'NONE%2', %3, %4, '0', %5, "
                                                   "'2026-01-02T03:04:05')")
                                        .arg(900000 + n)
                                        .arg(n % 21)
                                        .arg(sqlText(code), text, n % 2 ? text : sqlText(QString())),
                                    &error))
                << error.toStdString();
        }
    }
};

TEST_P(RowsByValue, TheListReadsAsItsRowsetTextDoes)
{
    QList<QString> texts = {
        sqlText(QStringLiteral("清算款「甲乙」结转𠀀")),
        sqlText(QStringLiteral("他说\"是\"的'单'")),
        sqlText(QStringLiteral("<a href=\"x\">&amp;</a> & <> &#10;")),
        sqlText(QString()),
        sqlText(QStringLiteral("  前后有空格  ")),
        sqlText(QStringLiteral("制表\t换行\n回车\r结束")),
        sqlText(QStringLiteral("控制\x01字符\x7f与\u0085和\uFFFE")),
        sqlText(QString(100, QChar(0x957F))), // 长
    };
    if (sqlite()) { // what PostgreSQL itself refuses to store: bytes that are no UTF-8, texts past their length
        texts.append(QStringLiteral("CAST(X'E6B8FF41C0AFE4B8AD' AS TEXT)"));
        texts.append(sqlText(QString(20000, QChar(0x6587)) + QStringLiteral("<&>")));
    }
    storeOddRules(texts);
    if (HasFatalFailure())
        return;
    // The first rule of account set 2 names the subject of the last one of set 1, which set 2 does not hold.
    const QString lastCode = QStringLiteral("Q%1").arg(texts.size());
    QString error;
    ASSERT_TRUE(
        db->rawExec(QStringLiteral("INSERT INTO cf_rule VALUES (0, 2, 3101, '01', '04', 0, '1', '', '1', %1, %1, "
                                   "%1, 'x', '0', 'x', '2026-01-02T03:04:05')")
                        .arg(sqlText(lastCode)),
                    &error))
        << error.toStdString();
    for (const QString& document : {kAll, QStringLiteral("<param FundID=\"1,2\"/>")}) {
        const Loaded byValue = loadList(document), byText = loadListAsText(document);
        ASSERT_GT(byText.result, 0) << byText.message.toStdString();
        EXPECT_EQ(byValue.result, byText.result);
        expectSameRecordset(byValue.rs, byText.rs);
        if (HasFatalFailure())
            return;
    }
    // The odd texts arrived (not merely both paths equally empty), and no character a document may not carry.
    const Loaded one = loadList(QStringLiteral("<param FundID=\"1\"/>"));
    ASSERT_TRUE(one.rs);
    ASSERT_TRUE(one.rs->locate(QStringLiteral("L_BH"), 900002));
    EXPECT_EQ(one.rs->value(QStringLiteral("VC_ZY")).toString(), QStringLiteral("他说\"是\"的'单'"));
    EXPECT_EQ(one.rs->value(QStringLiteral("VC_DYKMMC")).toString(), QStringLiteral("Q2 他说\"是\"的'单'"));
    EXPECT_EQ(one.rs->value(QStringLiteral("VC_JFKMMC")).toString(), QStringLiteral("NONE2"));
    ASSERT_TRUE(one.rs->locate(QStringLiteral("L_BH"), 900006));
    EXPECT_EQ(one.rs->value(QStringLiteral("VC_DFKMMC")).toString(), QStringLiteral("Q6 制表\t换行\n回车\r结束"));
    ASSERT_TRUE(one.rs->locate(QStringLiteral("L_BH"), 900007));
    EXPECT_EQ(one.rs->value(QStringLiteral("VC_ZY")).toString(),
              QStringLiteral("控制\uFFFD字符\uFFFD与\uFFFD和\uFFFD"));
    const Loaded all = loadList(kAll);
    ASSERT_TRUE(all.rs && all.rs->locate(QStringLiteral("L_BH"), 0));
    EXPECT_EQ(all.rs->value(QStringLiteral("VC_DYKMMC")).toString(), lastCode);
}

// Cases on SQLite alone: the hand-over does not depend on the database, and PostgreSQL's integer column holds
// nothing wider than the field.
class SqliteRowsByValue : public RowsByValue {};

// Hands the rows on as values with a pause every few rows, so that a test sees the load under way.
class SlowRows : public IBusinessTransport {
public:
    explicit SlowRows(std::unique_ptr<IBusinessTransport> inner) : m_inner(std::move(inner)) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        return m_inner->call(method, document, data, message);
    }
    int callRows(const QString& method, const QString& document, cfserver::RowSink& rows, const TDataSink& sink,
                 QString& message) override
    {
        class Slow final : public cfserver::RowSink {
        public:
            explicit Slow(cfserver::RowSink& to) : m_to(to) {}
            void addField(const QString& name, Type type, int maxLength) override
            {
                m_to.addField(name, type, maxLength);
            }
            bool row(const cfserver::RowValue* values) override
            {
                if (++m_rows % 200 == 0)
                    QThread::msleep(5);
                return m_to.row(values);
            }

        private:
            cfserver::RowSink& m_to;
            int m_rows = 0;
        } slow(rows);
        return m_inner->callRows(method, document, slow, sink, message);
    }
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        std::unique_ptr<IBusinessTransport> own = m_inner->forWorkerThread();
        return own ? std::make_unique<SlowRows>(std::move(own)) : nullptr;
    }

private:
    std::unique_ptr<IBusinessTransport> m_inner;
};

// Rows handed over as values reach the window while the rest arrive, and giving the load up stops the call: no
// set, 已取消.
TEST_P(SqliteRowsByValue, RowsArriveWhileTheLoadRunsAndAGivenUpLoadLeavesNone)
{
    QString error;
    ASSERT_TRUE(server.generateRules(6000, 20, &error)) << error.toStdString();
    SetBusinessTransport(std::make_unique<SlowRows>(SetBusinessTransport(nullptr)));
    for (const bool giveUp : {false, true}) {
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), kAll);
        loader.start();
        TRecordsetPtr rows;
        int whileRunning = 0, firstTaken = 0;
        while (loader.isRunning()) {
            whileRunning += loader.appendArrivedRows(rows);
            if (firstTaken == 0)
                firstTaken = whileRunning;
            if (giveUp && whileRunning > 0)
                loader.cancel();
            QThread::usleep(500);
        }
        ASSERT_GT(whileRunning, 0);
        const TRecordsetPtr rs = loader.takeRecordset(rows);
        if (giveUp) {
            EXPECT_LT(loader.result(), 0);
            EXPECT_EQ(loader.message(), QStringLiteral("已取消"));
            EXPECT_FALSE(rs);
        } else {
            ASSERT_TRUE(rs);
            EXPECT_EQ(loader.result(), rs->recordCount());
            EXPECT_LT(firstTaken, rs->recordCount()); // the first rows came before the last were read
            EXPECT_GT(rs->recordCount(), 6000);
        }
    }
}

// A stored number the list's field cannot hold fails the whole load the same way on both paths.
TEST_P(SqliteRowsByValue, AValueTheFieldCannotHoldFailsAsTheTextDoes)
{
    QString error;
    ASSERT_TRUE(db->rawExec(QStringLiteral("UPDATE cf_rule SET l_ts = 3000000000 WHERE l_bh = (SELECT MAX(l_bh) FROM "
                                           "cf_rule WHERE l_ztbh = 1)"),
                            &error))
        << error.toStdString();
    const Loaded byValue = loadList(kAll), byText = loadListAsText(kAll);
    EXPECT_LT(byText.result, 0);
    EXPECT_LT(byValue.result, 0);
    EXPECT_TRUE(byText.message.contains(QStringLiteral("3000000000"))) << byText.message.toStdString();
    EXPECT_EQ(byValue.message, byText.message);
    EXPECT_FALSE(byValue.rs);
}

INSTANTIATE_TEST_SUITE_P(Databases, RowsByValue,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")));
INSTANTIATE_TEST_SUITE_P(SQLite, SqliteRowsByValue, ::testing::Values(QStringLiteral("sqlite")));

} // namespace
