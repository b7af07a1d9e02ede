// Loads run one at a time: a request that arrives while a load waits for its rows (an account-set
// message, F5, the host's refresh) is kept and the latest runs once the load ends, so the grid always
// ends with the rules of the set the selector shows; the selection is pruned against whole sets only;
// a kept sort is on the rows before the first of them is shown.
#include "container_fixture.h"

#include "list/vqCarryForward_Container.h"
#include <cfui/Grid.h>
#include <tuvolib/RowsetLoader.h>

#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace {

constexpr int kBig = 100000;

// The demo's sets, three generated sets of 6 rules each and one of 100k.
struct Books {
    QStringList small;
    QString big;
};

// The generated sets follow the demo's, numbered from 1001 up: 6 rules in each of the first three.
const Books kBooks{{"1001", "1002", "1003"}, "1004"};

cflisttest::DemoDatabase& Database()
{
    static cflisttest::DemoDatabase db;
    static const bool generated = [] {
        cfserver::BusinessServer s;
        QString error;
        return db.ok() && s.open(db.url(), &error) && s.generateRules(3 * 6, 3, &error) &&
               s.generateRules(kBig, 1, &error);
    }();
    EXPECT_TRUE(generated);
    return db;
}

class LoadOrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(ConnectBusinessService(Database().url(), QStringLiteral("admin"), &error)) << error.toStdString();
        static const bool counted = [] {
            for (const QString& z : kBooks.small)
                EXPECT_EQ(cflisttest::RuleIds(z).size(), 6) << z.toStdString();
            EXPECT_EQ(cflisttest::RuleIds(kBooks.big).size(), kBig);
            return true;
        }();
        ASSERT_TRUE(counted);
        Open();
    }
    void TearDown() override
    {
        delete window;
        DisconnectBusinessService();
    }
    void Open()
    {
        delete window;
        window = CreateCarryForwardContainer();
        window->show();
        QApplication::processEvents();
        frame = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
        ASSERT_TRUE(frame);
    }
    // Runs what is posted until no reload is left.
    void Settle()
    {
        do
            QApplication::processEvents();
        while (frame->IsRefreshing() || frame->Loading());
        QApplication::processEvents();
    }
    void SelectFund(const QString& code)
    {
        window->cbztbh->SetValue(code);
        Settle();
        ASSERT_EQ(window->cbztbh->GetValue(), code);
    }
    // The grid holds exactly the rules of the set, and the selector shows it.
    void ExpectShows(const QString& code, int rules)
    {
        EXPECT_EQ(window->cbztbh->GetValue(), code);
        TDataSet* ds = frame->DataSet();
        ASSERT_TRUE(ds && ds->isOpen());
        ASSERT_EQ(ds->recordCount(), rules) << code.toStdString();
        const int z = ds->recordset()->fieldIndex(QStringLiteral("L_ZTBH"));
        ASSERT_GE(z, 0);
        for (int r = 1; r <= ds->recordCount(); ++r)
            ASSERT_EQ(ds->fieldValueAt(r, z).toString(), code) << "row " << r;
        EXPECT_EQ(frame->DBGridEh1->model()->rowCount(), rules);
    }

    const Books& books = kBooks;
    TCarryForward_Container* window = nullptr;
    TFrameCF_List* frame = nullptr;
};

TEST_F(LoadOrderTest, AccountSetMessagesBackToBackEndOnTheLastSet)
{
    struct Case {
        const char* name;
        QString start;
        QStringList messages;
        int rules; // of the last set
    };
    // At 100k the later messages come while 100k rules are read, or end on those 100k.
    const Case cases[] = {
        {"two, 6 rules", books.small[0], {books.small[1], books.small[2]}, 6},
        {"three, 6 rules", books.small[0], {books.small[1], books.small[2], books.small[0]}, 6},
        {"two, 100k first", books.small[0], {books.big, books.small[1]}, 6},
        {"two, 100k last", books.small[0], {books.small[1], books.big}, kBig},
        {"three, 100k", books.small[0], {books.big, books.small[2], books.small[1]}, 6},
        {"three, 100k last", books.big, {books.small[1], books.small[2], books.big}, kBig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectFund(c.start);
        // Posted as the host posts them: the later ones arrive while the first one's rows are read.
        for (const QString& m : c.messages)
            QCoreApplication::postEvent(window, new TWindowMessageEvent(9999, m.toInt()));
        Settle();
        ExpectShows(c.messages.last(), c.rules);
    }
}

TEST_F(LoadOrderTest, RequestsDuringALoadAreKeptAndTheLatestRuns)
{
    // F5, the host's refresh of the categories and another account set, each arriving while rows are read.
    SelectFund(books.small[0]);
    bool postedDuringLoad = false;
    QTimer poll;
    int step = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!frame->Loading() || frame->DataSet()->recordCount() == 0)
            return;
        postedDuringLoad = true;
        switch (step++) {
        case 0:
            QTest::keyClick(window->windowHandle(), Qt::Key_F5); // held back while loading
            frame->RefreshList();
            break;
        case 1:
            window->RefreshYwlb();
            break;
        case 2:
            window->cbztbh->SetValue(books.small[1]);
            break;
        default:
            poll.stop();
        }
    });
    poll.start(5);
    window->cbztbh->SetValue(books.big);
    Settle();
    poll.stop();
    EXPECT_TRUE(postedDuringLoad);
    frame = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
    ASSERT_TRUE(frame);
    Settle();
    ExpectShows(books.small[1], 6);
}

TEST_F(LoadOrderTest, AReloadDuringALoadKeepsTheWholeSelection)
{
    SelectFund(books.big);
    frame->SelectAllRows(); // as a click on the 选择 title
    ASSERT_EQ(frame->SelectedCount(), kBig);

    bool posted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (posted || !frame->Loading() || frame->Loading()->rowsRead() == 0)
            return;
        posted = true;
        QMetaObject::invokeMethod(
            frame, [this] { frame->RefreshList(); }, Qt::QueuedConnection);
    });
    poll.start(2);
    frame->RefreshList();
    Settle();
    EXPECT_TRUE(posted) << "the second reload came while the first one's rows were read";
    EXPECT_EQ(frame->SelectedCount(), kBig);
    ExpectShows(books.big, kBig);
}

TEST_F(LoadOrderTest, KeptSortOnAFreshLoadStandsOnTheFirstRow)
{
    ASSERT_TRUE(QStandardPaths::isTestModeEnabled());
    delete window;
    window = nullptr;
    QSettings().setValue(QStringLiteral("ListLayout/admin/TFrameCF_List/sort"), QStringLiteral("L_TS DESC"));
    Open();
    SelectFund(books.big);
    TDataSet* ds = frame->DataSet();
    ASSERT_EQ(ds->recordCount(), kBig);
    EXPECT_EQ(ds->sort(), QStringLiteral("L_TS DESC"));
    EXPECT_EQ(ds->recNo(), 1);
    const int ts = ds->recordset()->fieldIndex(QStringLiteral("L_TS"));
    EXPECT_EQ(ds->fieldValueAt(1, ts).toInt(), 20) << "the longest first";
    EXPECT_EQ(ds->fieldValueAt(kBig, ts).toInt(), 0);
    EXPECT_EQ(frame->DBGridEh1->currentIndex().row(), 0);
    EXPECT_EQ(frame->DBGridEh1->verticalScrollBar()->value(), 0);
    EXPECT_EQ(frame->DBGridEh1->findColumn(QStringLiteral("L_TS"))->sortMarker(), TSortMarker::Down);

    // A reload under the same sort keeps the current record, in the sorted order.
    ds->setRecNo(40);
    const QVariant kept = frame->GetCurrentNodeID();
    frame->RefreshList();
    Settle();
    EXPECT_EQ(ds->sort(), QStringLiteral("L_TS DESC"));
    EXPECT_EQ(frame->GetCurrentNodeID(), kept);
    EXPECT_EQ(ds->recNo(), 40);
    QSettings().remove(QStringLiteral("ListLayout/admin/TFrameCF_List/sort"));
}

TEST(ListProviderTest, AProviderAnsweringFalseLeavesTheDataSetArgumentAsItCame)
{
    TFrameCF_List list;
    struct Case {
        const char* name;
        TParamProviderCode code;
    };
    const Case cases[] = {
        {"no provider", nullptr},
        {"answers false", [](void*, QString*) { return false; }},
    };
    TDataSet other;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.FParamProvider = {c.code, nullptr};
        TDataSet* ds = &other;
        list.DoRefresh(ds);
        EXPECT_EQ(ds, &other);
        ds = nullptr;
        list.DoRefresh(ds);
        EXPECT_EQ(ds, nullptr);
        list.RefreshList();
        EXPECT_EQ(list.DataSet(), nullptr) << "nothing bound";
    }
}

} // namespace
