// The business-method service over the embedded server: both text forms, GBK, transports,
// recordsets from real answers, window rights, library names.
#include "server_test_util.h"
#include <tuvolib/BusinessService.h>

#include <cfdata/libloader.h>

#include <QWidget>

class TCarryForward_Container : public QWidget {
    Q_OBJECT
};

namespace {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(cfserver::InitDatabase(db.url(), true, 0, &error)) << error.toStdString();
        ASSERT_TRUE(ConnectBusinessService(db.url(), QStringLiteral("clerk"), &error)) << error.toStdString();
    }
    void TearDown() override { DisconnectBusinessService(); }
    cftest::TestDb db{QStringLiteral("sqlite")};
};

// Answers from a script: each call pops the next answer.
class ScriptedTransport : public IBusinessTransport {
public:
    struct Step {
        int result;
        QString data, message;
    };
    explicit ScriptedTransport(QList<Step> steps) : m_steps(std::move(steps)) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        calls.append(method + QLatin1Char(' ') + document);
        const Step s = m_steps.isEmpty() ? Step{-1, {}, {}} : m_steps.takeFirst();
        data = s.data;
        message = s.message;
        return s.result;
    }
    QStringList calls;

private:
    QList<Step> m_steps;
};

} // namespace

TEST_F(ServiceTest, ChineseRoundTripsThroughBothTextForms)
{
    const QString summary = QStringLiteral("清算款结转——测试「甲乙」");
    const QString doc = QStringLiteral("<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"04\" "
                                       "l_ts=\"1\" vc_JYRLX=\"01\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" "
                                       "vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"%1\" l_yezfbz=\"1\"/>")
                            .arg(summary);
    bool ok = false;
    const QByteArray gbk = UnicodeToGbk(doc, &ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(gbk, doc.toUtf8());
    EXPECT_EQ(GbkToUnicode(gbk), doc);

    QVariant data;
    QString message;
    const int id = BussinessMethod(QByteArray("QSKJZ_Item_Add"), gbk, data, message);
    ASSERT_GT(id, 0) << message.toStdString();

    // Read back in the wide form and in the 8-bit form; both give the same text.
    const QString item = QStringLiteral("<Params FundID=\"1\" ItemID=\"%1\"/>").arg(id);
    for (int form = 0; form < 2; ++form) {
        data.clear();
        const int r = form == 0 ? BussinessMethod(QStringLiteral("QSKJZ_Item"), item, data, message)
                                : BussinessMethod(QByteArray("QSKJZ_Item"), UnicodeToGbk(item), data, message);
        ASSERT_GE(r, 0) << message.toStdString();
        TRecordsetPtr rs;
        ASSERT_TRUE(XmlToRecordSet(data.toString(), rs));
        ASSERT_EQ(rs->recordCount(), 1);
        rs->moveFirst();
        EXPECT_EQ(rs->value(QStringLiteral("vc_zy")).toString(), summary);
        // The 8-bit form of the converter takes host code-page text, and UTF-8 that says so.
        TRecordsetPtr fromGbk, fromUtf8;
        ASSERT_TRUE(XmlToRecordSet(UnicodeToGbk(data.toString()), fromGbk));
        ASSERT_TRUE(XmlToRecordSet("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + data.toByteArray(), fromUtf8));
        fromGbk->moveFirst();
        fromUtf8->moveFirst();
        EXPECT_EQ(fromGbk->value(QStringLiteral("VC_ZY")).toString(), summary);
        EXPECT_EQ(fromUtf8->value(QStringLiteral("VC_ZY")).toString(), summary);
    }
}

TEST(XmlToRecordSet, EightBitTextIsGbkUnlessItSaysOtherwise)
{
    const QString rowset = QStringLiteral(
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
        "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
        "<s:AttributeType name='vc_mc'><s:datatype dt:type='string'/></s:AttributeType></s:ElementType>"
        "</s:Schema><rs:data><z:row vc_mc='%1'/></rs:data></xml>");
    const QString mu = QStringLiteral("目"); // GBK C4 BF: also valid UTF-8, for "Ŀ"
    const struct {
        const char* what;
        QByteArray bytes;
        bool converts;
        QString name;
    } cases[] = {
        {"GBK without declaration", UnicodeToGbk(rowset.arg(mu)), true, mu},
        {"GBK declared", "<?xml version=\"1.0\" encoding=\"gbk\"?>" + UnicodeToGbk(rowset.arg(mu)), true, mu},
        {"UTF-8 declared", "<?xml version='1.0' encoding='UTF-8'?>" + rowset.arg(mu).toUtf8(), true, mu},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + rowset.arg(mu).toUtf8(), true, mu},
        {"declaration without encoding", "<?xml version=\"1.0\"?>" + UnicodeToGbk(rowset.arg(mu)), true, mu},
        {"GB18030 declared", "<?xml version=\"1.0\" encoding=\"GB18030\"?>" + UnicodeToGbk(rowset.arg(mu)), true, mu},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?>" + rowset.arg(mu).toUtf8(), false, {}},
        {"UTF-8 claimed, GBK sent",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + UnicodeToGbk(rowset.arg("上交所")),
         false,
         {}},
    };
    for (const auto& c : cases) {
        TRecordsetPtr rs;
        ASSERT_EQ(XmlToRecordSet(c.bytes, rs), c.converts) << c.what;
        if (!c.converts)
            continue;
        ASSERT_TRUE(rs);
        rs->moveFirst();
        EXPECT_EQ(rs->value(QStringLiteral("vc_mc")).toString(), c.name) << c.what;
    }
}

TEST_F(ServiceTest, InvalidGbkIsRefusedBeforeTheServerSeesIt)
{
    const QList<QByteArray> bad = {QByteArray("<param Name=\"\x81\"/>"), QByteArray("<param Name=\"\xff\xff\"/>"),
                                   QByteArray("<param Name=\"\xd6\"/>")};
    for (const QByteArray& b : bad) {
        QVariant data;
        QString message;
        EXPECT_LT(BussinessMethod(QByteArray("SYS_Dictionary"), b, data, message), 0);
        EXPECT_FALSE(message.isEmpty());
        bool ok = true;
        GbkToUnicode(b, &ok);
        EXPECT_FALSE(ok);
    }
    bool ok = true;
    UnicodeToGbk(QStringLiteral("\U0001F600"), &ok); // outside GBK
    EXPECT_FALSE(ok);
}

TEST_F(ServiceTest, AnswersConvertToRecordsetsWithTheReadFields)
{
    struct Case {
        const char* method;
        const char* doc;
        int rows;
        const char* field;
        QVariant first;
    };
    const QList<Case> cases = {
        {"QSKZDJZ_List", "<param FundID=\"1\"/>", 6, "l_bh", 1},
        {"QSKZDJZ_List", "<param FundID=\"<全部>\"/>", 27, "L_ZTBH", 1},
        {"Account_KMList_Order", "<param FundID=\"1\" YWLB = \"3101\"/>", 56, "l_jdfx", 0},
        {"SYS_Dictionary", "<param Name=\"10210\"/>", 4, "caption", QStringLiteral("按日结转")},
        {"SYS_ServerDate", "<param/>", 1, "dt", QVariant()},
        {"QSKJZ_Item", "<Params FundID=\"1\" ItemID=\"9999\"/>", 0, "vc_zy", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        QVariant data;
        QString message;
        ASSERT_GE(BussinessMethod(QString::fromUtf8(c.method), QString::fromUtf8(c.doc), data, message), 0)
            << message.toStdString();
        TRecordsetPtr rs;
        ASSERT_TRUE(XmlToRecordSet(data.toString(), rs));
        EXPECT_EQ(rs->recordCount(), c.rows);
        EXPECT_GE(rs->fieldIndex(QString::fromUtf8(c.field)), 0);
        if (c.rows > 0 && c.first.isValid()) {
            rs->moveFirst();
            EXPECT_EQ(rs->value(QString::fromUtf8(c.field)).toString(), c.first.toString());
        }
        if (QByteArray(c.method) == "SYS_ServerDate") {
            rs->moveFirst();
            EXPECT_TRUE(rs->value(0).toDateTime().isValid());
        }
    }
    TRecordsetPtr rs = TRecordset::create();
    EXPECT_FALSE(XmlToRecordSet(QStringLiteral("<xml><broken"), rs));
    EXPECT_FALSE(rs);
    EXPECT_FALSE(XmlToRecordSet(QString(), rs));
}

TEST_F(ServiceTest, ConnectRefusesUnknownUsersAndPasswordsInTheAddress)
{
    QString error;
    EXPECT_FALSE(ConnectBusinessService(db.url(), QStringLiteral("nobody"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ConnectBusinessService(QStringLiteral("postgresql://u:geheim@127.0.0.1:1/x"), "admin", &error));
    EXPECT_FALSE(error.contains(QStringLiteral("geheim")));
    EXPECT_FALSE(ConnectBusinessService(QStringLiteral("mysql://x"), "admin", &error));
    // The failed attempts left the earlier connection in place.
    EXPECT_EQ(CurrentBusinessUser(), QStringLiteral("clerk"));
}

TEST_F(ServiceTest, ScriptedTransportTakesThePlaceOfTheServer)
{
    auto scripted = std::make_unique<ScriptedTransport>(
        QList<ScriptedTransport::Step>{{-5, {}, {}}, {-1, {}, QStringLiteral("服务器忙")}, {0, "<xml", {}}});
    ScriptedTransport* raw = scripted.get();
    std::unique_ptr<IBusinessTransport> real = SetBusinessTransport(std::move(scripted));
    ASSERT_TRUE(real);
    QVariant data;
    QString message = "stale";
    EXPECT_EQ(BussinessMethod(QStringLiteral("A"), QStringLiteral("<p/>"), data, message), -5);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(BussinessMethod(QByteArray("B"), QByteArray("<p/>"), data, message), -1);
    EXPECT_EQ(message, QStringLiteral("服务器忙"));
    EXPECT_EQ(BussinessMethod(QStringLiteral("C"), QStringLiteral("<p/>"), data, message), 0);
    TRecordsetPtr rs;
    EXPECT_FALSE(XmlToRecordSet(data.toString(), rs));
    EXPECT_EQ(raw->calls, (QStringList{"A <p/>", "B <p/>", "C <p/>"}));
    SetBusinessTransport(std::move(real));
    EXPECT_GE(BussinessMethod(QStringLiteral("SYS_ServerDate"), QStringLiteral("<param/>"), data, message), 0);
}

TEST_F(ServiceTest, WindowRightsComeFromTheServerByClassName)
{
    TCarryForward_Container w;
    QWidget other;
    EXPECT_EQ(GetFormGrantFunc(&w), 3);
    EXPECT_EQ(GetFormGrantFunc(&other), 0);
    EXPECT_EQ(GetFormGrantFunc(nullptr), 0);
    QString error;
    ASSERT_TRUE(ConnectBusinessService(db.url(), QStringLiteral("viewer"), &error));
    EXPECT_EQ(GetFormGrantFunc(&w), 0);
    ASSERT_TRUE(ConnectBusinessService(db.url(), QStringLiteral("admin"), &error));
    EXPECT_EQ(GetFormGrantFunc(&other), 3);
}

TEST(ServicePostgres, ConnectsWithThePasswordFromTheEnvironment)
{
    cftest::TestDb db(QStringLiteral("postgresql"));
    CF_REQUIRE_DB(db);
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(db.url(), true, 0, &error)) << error.toStdString();
    ASSERT_TRUE(ConnectBusinessService(db.url(), QStringLiteral("clerk"), &error)) << error.toStdString();
    QVariant data;
    QString message;
    EXPECT_EQ(BussinessMethod(UnicodeToGbk(QStringLiteral("QSKZDJZ_List")),
                              UnicodeToGbk(QStringLiteral("<param FundID=\"<全部>\"/>")), data, message),
              27)
        << message.toStdString();
    TRecordsetPtr rs;
    ASSERT_TRUE(XmlToRecordSet(UnicodeToGbk(data.toString()), rs)); // as a host in the GBK code page reads it
    EXPECT_EQ(rs->recordCount(), 27);
    DisconnectBusinessService();
}

TEST(LibraryNames, MapWindowsNamesAndRefusePaths)
{
    const QList<std::pair<QString, QString>> cases = {
        {"vqCommon.dll", "libvqCommon.so"},
        {"CustForm.DLL", "libCustForm.so"},
        {"libvqSkin.so", "libvqSkin.so"},
        {"vqSkin", "libvqSkin.so"},
        {"../evil.dll", ""},
        {"/tmp/x.dll", ""},
        {"a/b.dll", ""},
        {"", ""},
        {".dll", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(cf::platformLibraryName(in), out) << in.toStdString();
    EXPECT_EQ(GetLibProcAddress(QStringLiteral("noSuchLibrary.dll"), QStringLiteral("Entry")), nullptr);
    EXPECT_EQ(GetLibProcAddress(QStringLiteral("../x.dll"), QStringLiteral("Entry")), nullptr);
}

TEST(XmlEscape, ValuesBecomeSafeAttributeText)
{
    EXPECT_EQ(XmlEscapeAttr(QStringLiteral("普通 value 12")), QStringLiteral("普通 value 12"));
    EXPECT_EQ(XmlEscapeAttr(QStringLiteral("a\"b<c>&'")), QStringLiteral("a&quot;b&lt;c&gt;&amp;&apos;"));
}

#include "test_service.moc"
