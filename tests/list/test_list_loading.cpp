// A long list read on a worker thread: the first rows before the rest, the count read so far, and
// giving up, which leaves the list as it was.
#include "container_fixture.h"

#include "ListLoadProgress.h"
#include "ListStatusLine.h"
#include "RowsetLoader.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kRules = 3000 + 28; // generated ones and the demo's

// A database of a few thousand rules, made once.
cflisttest::DemoDatabase& LongDatabase()
{
    static cflisttest::DemoDatabase db;
    static const bool generated = [] {
        cfserver::BusinessServer s;
        QString error;
        return db.ok() && s.open(db.url(), &error) && s.generateRules(3000, 20, &error);
    }();
    EXPECT_TRUE(generated);
    return db;
}

// Hands each piece on after a pause, so that a test sees the load under way.
class SlowTransport : public IBusinessTransport {
public:
    explicit SlowTransport(std::unique_ptr<IBusinessTransport> inner) : m_inner(std::move(inner)) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        return m_inner->call(method, document, data, message);
    }
    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        return m_inner->callBytes(
            method, document,
            [&](QByteArrayView piece) {
                QThread::msleep(40);
                return sink(piece);
            },
            message);
    }
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        std::unique_ptr<IBusinessTransport> own = m_inner->forWorkerThread();
        return own ? std::make_unique<SlowTransport>(std::move(own)) : nullptr;
    }

private:
    std::unique_ptr<IBusinessTransport> m_inner;
};

class ListLoadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(ConnectBusinessService(LongDatabase().url(), QStringLiteral("admin"), &error))
            << error.toStdString();
    }
    void TearDown() override { DisconnectBusinessService(); }
};

TEST_F(ListLoadingTest, LoaderReadsOnAWorkerAndCanBeGivenUp)
{
    const QString doc = QStringLiteral("<param FundID=\"<全部>\"/>");
    {
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), doc);
        QSignalSpy first(&loader, &TRowsetLoader::firstRowsArrived), done(&loader, &TRowsetLoader::finished);
        loader.start();
        EXPECT_TRUE(loader.isRunning()) << "the embedded service reads on a worker thread";
        ASSERT_TRUE(done.wait(20000));
        EXPECT_EQ(first.count(), 1);
        ASSERT_TRUE(loader.firstRows());
        EXPECT_EQ(loader.firstRows()->recordCount(), TRowsetLoader::kFirstRows);
        ASSERT_EQ(loader.result(), kRules) << loader.message().toStdString();
        ASSERT_TRUE(loader.recordset());
        EXPECT_EQ(loader.recordset()->recordCount(), kRules);
        EXPECT_EQ(loader.rowsRead(), kRules);
        EXPECT_EQ(loader.firstRows()->valueAt(7, 0), loader.recordset()->valueAt(7, 0));
    }
    {
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), doc);
        QSignalSpy done(&loader, &TRowsetLoader::finished);
        // Given up on the reading thread as the first rows arrive: queued to this thread, the request could
        // come after a loaded machine's worker had read everything.
        QObject::connect(
            &loader, &TRowsetLoader::firstRowsArrived, &loader, [&] { loader.cancel(); }, Qt::DirectConnection);
        loader.start();
        ASSERT_TRUE(done.wait(20000));
        EXPECT_LT(loader.result(), 0);
        EXPECT_EQ(loader.message(), QStringLiteral("已取消"));
        EXPECT_FALSE(loader.recordset());
    }
}

TEST_F(ListLoadingTest, WindowShowsFirstRowsAndCountAndCancelKeepsTheList)
{
    SetBusinessTransport(std::make_unique<SlowTransport>(SetBusinessTransport(nullptr)));
    TCarryForward_Container* window = CreateCarryForwardContainer();
    window->show();
    QApplication::processEvents();
    window->cbztbh->SetValue(QStringLiteral("<全部>"));
    QApplication::processEvents();
    auto* f = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->DataSet()->recordCount(), kRules);
    EXPECT_FALSE(f->LoadProgress()->isVisible());

    // While the next load runs: the first rows on screen, the indicator counting; then 取消.
    int seenRows = 0;
    QString seenText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!f->Loading() || !f->LoadProgress()->isVisible() || f->DataSet()->recordCount() == kRules)
            return;
        seenRows = f->DataSet()->recordCount();
        seenText = f->LoadProgress()->findChild<QLabel*>(QStringLiteral("loadProgressText"))->text();
        f->LoadProgress()->findChild<QPushButton*>(QStringLiteral("loadCancel"))->click();
        poll.stop();
    });
    poll.start(5);
    f->DataSet()->setRecNo(100);
    f->RefreshList();
    EXPECT_EQ(seenRows, TRowsetLoader::kFirstRows);
    EXPECT_TRUE(seenText.startsWith(QStringLiteral("正在读取清算款结转记录，已读"))) << seenText.toStdString();
    EXPECT_FALSE(f->LoadProgress()->isVisible());
    EXPECT_EQ(f->DataSet()->recordCount(), kRules) << "the list as it was";
    EXPECT_FALSE(f->Loading());

    // Without giving up, the whole set, and the record kept.
    f->RefreshList();
    EXPECT_EQ(f->DataSet()->recordCount(), kRules);
    EXPECT_EQ(f->DataSet()->recNo(), 100);
    // The status line counts the whole set once it is there, with no key pressed since.
    {
        QEventLoop idle; // a loop that really waits, as the window's does (qWait never blocks)
        QTimer::singleShot(50, &idle, &QEventLoop::quit);
        idle.exec();
    }
    EXPECT_EQ(window->StatusLine->countsText(), QStringLiteral("共 %1 条 已勾选 0 条").arg(kRules))
        << window->StatusLine->countsText().toStdString();
    delete window;
}

} // namespace
