// A long list read on a worker thread: the grid filling with the rows read so far, the count read
// so far, and giving up, which leaves the list as it was.
#include "container_fixture.h"

#include "list/ListLoadProgress.h"
#include "list/ListStatusLine.h"
#include <cfdata/rowsetxml.h>
#include <cfui/Grid.h>
#include <tuvolib/RowsetLoader.h>

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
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

// Hands the answer on in small pieces with a pause before each, so that a test sees the load under
// way for a while; with cut set, the answer breaks off after its first half (and the call succeeds).
class SlowTransport : public IBusinessTransport {
public:
    explicit SlowTransport(std::unique_ptr<IBusinessTransport> inner, std::shared_ptr<std::atomic<bool>> cut = {})
        : m_inner(std::move(inner)), m_cut(cut ? std::move(cut) : std::make_shared<std::atomic<bool>>())
    {
    }
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        return m_inner->call(method, document, data, message);
    }
    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        return m_inner->callBytes(
            method, document,
            [&, sent = qsizetype(0)](QByteArrayView piece) mutable {
                for (qsizetype at = 0; at < piece.size(); at += kPiece) {
                    if (m_cut->load() && sent > kRules * 150)
                        return true;
                    QThread::msleep(8);
                    sent += kPiece;
                    if (!sink(piece.sliced(at, std::min(kPiece, piece.size() - at))))
                        return false;
                }
                return true;
            },
            message);
    }
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        std::unique_ptr<IBusinessTransport> own = m_inner->forWorkerThread();
        return own ? std::make_unique<SlowTransport>(std::move(own), m_cut) : nullptr;
    }
    std::shared_ptr<std::atomic<bool>> cut() const { return m_cut; }

private:
    static constexpr qsizetype kPiece = 16 << 10; // a list of a few thousand rules: some 60 pieces
    std::unique_ptr<IBusinessTransport> m_inner;
    std::shared_ptr<std::atomic<bool>> m_cut; // shared with the worker threads' copies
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

// Every cell of the rows taken while the load ran equals the whole set's at the same place.
void expectPrefixOf(const TRecordset& part, const TRecordset& whole)
{
    ASSERT_LE(part.recordCount(), whole.recordCount());
    ASSERT_EQ(part.fieldCount(), whole.fieldCount());
    for (int p = 1; p <= part.recordCount(); ++p)
        for (int f = 0; f < part.fieldCount(); ++f)
            ASSERT_EQ(part.valueAt(p, f), whole.valueAt(p, f)) << "row " << p << " field " << f;
}

TEST_F(ListLoadingTest, LoaderHandsOverTheRowsSoFarAndCanBeGivenUp)
{
    SetBusinessTransport(std::make_unique<SlowTransport>(SetBusinessTransport(nullptr)));
    const QString doc = QStringLiteral("<param FundID=\"<全部>\"/>");
    {
        // Taken on this thread while the worker reads: the copy grows in steps and ends a prefix of the set.
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), doc);
        QSignalSpy first(&loader, &TRowsetLoader::firstRowsArrived), done(&loader, &TRowsetLoader::finished);
        TRecordsetPtr arrived;
        std::vector<int> steps;
        TRecordsetPtr copyAtFirstStep; // of the rows then, to compare with the whole set
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (loader.appendArrivedRows(arrived) > 0) {
                steps.push_back(arrived->recordCount());
                if (!copyAtFirstStep)
                    copyAtFirstStep = arrived->clone();
            }
        });
        poll.start(20);
        loader.start();
        EXPECT_TRUE(loader.isRunning()) << "the embedded service reads on a worker thread";
        ASSERT_TRUE(done.wait(20000));
        EXPECT_EQ(first.count(), 1);
        ASSERT_EQ(loader.result(), kRules) << loader.message().toStdString();
        EXPECT_EQ(loader.rowsRead(), kRules);
        EXPECT_GE(steps.size(), 3u) << "rows taken several times while they arrive";
        ASSERT_TRUE(arrived);
        EXPECT_EQ(loader.appendArrivedRows(arrived), 0) << "once finished the rest go with takeRecordset";
        const TRecordsetPtr whole = loader.takeRecordset(arrived);
        EXPECT_EQ(whole, arrived) << "the rows handed over became the set: no second copy";
        EXPECT_EQ(loader.recordset(), arrived);
        EXPECT_EQ(arrived->absolutePosition(), 1);
        // The same set as a load whose rows were never handed over.
        TRowsetLoader plain(QStringLiteral("QSKZDJZ_List"), doc);
        QSignalSpy plainDone(&plain, &TRowsetLoader::finished);
        plain.start();
        ASSERT_TRUE(plainDone.count() > 0 || plainDone.wait(20000));
        TRecordsetPtr none;
        ASSERT_EQ(plain.takeRecordset(none), plain.recordset());
        ASSERT_TRUE(plain.recordset());
        EXPECT_FALSE(none);
        EXPECT_EQ(RowsetXml::write(*arrived), RowsetXml::write(*plain.recordset()));
        expectPrefixOf(*copyAtFirstStep, *arrived);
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
        TRecordsetPtr none;
        EXPECT_EQ(loader.appendArrivedRows(none), 0);
    }
}

TEST_F(ListLoadingTest, WindowGridGrowsAsRowsArriveAndCancelOrFailureKeepsTheList)
{
    auto slow = std::make_unique<SlowTransport>(SetBusinessTransport(nullptr));
    const std::shared_ptr<std::atomic<bool>> cut = slow->cut();
    SetBusinessTransport(std::move(slow));
    TCarryForward_Container* window = CreateCarryForwardContainer();
    window->show();
    QApplication::processEvents();
    window->cbztbh->SetValue(QStringLiteral("<全部>"));
    QApplication::processEvents();
    auto* f = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->DataSet()->recordCount(), kRules);
    EXPECT_FALSE(f->LoadProgress()->isVisible());
    QAbstractItemModel* model = f->DBGridEh1->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // While a load runs: the grid's rows, the data set's count and the status line's, as they grow.
    struct Seen {
        std::vector<int> rows;
        bool countsAgree = true;
        bool statusGrew = false;
        QString progressText;
    };
    const auto watch = [&](Seen& seen, int cancelAfter) {
        auto* poll = new QTimer(window);
        QObject::connect(poll, &QTimer::timeout, [&seen, f, window, model, poll, cancelAfter] {
            if (!f->Loading() || !f->LoadProgress()->isVisible())
                return;
            const int rows = model->rowCount();
            if (rows == kRules || rows == 0 || (!seen.rows.empty() && seen.rows.back() == rows))
                return;
            seen.rows.push_back(rows);
            seen.countsAgree = seen.countsAgree && f->DataSet()->recordCount() == rows;
            const QString status = window->StatusLine->countsText();
            seen.statusGrew = seen.statusGrew || (status.startsWith(QStringLiteral("共 ")) &&
                                                  status != QStringLiteral("共 %1 条 已勾选 0 条").arg(kRules));
            seen.progressText = f->LoadProgress()->findChild<QLabel*>(QStringLiteral("loadProgressText"))->text();
            if (int(seen.rows.size()) == cancelAfter) {
                // Clicked as the user does: through the window, which hands the click to the button.
                auto* cancel = f->LoadProgress()->findChild<QPushButton*>(QStringLiteral("loadCancel"));
                QTest::mouseClick(cancel->window()->windowHandle(), Qt::LeftButton, {},
                                  cancel->mapTo(cancel->window(), cancel->rect().center()));
                poll->stop();
            }
        });
        poll->start(5);
        return poll;
    };

    // Given up once the grid has grown twice: the list as it was.
    {
        Seen seen;
        QTimer* poll = watch(seen, 3);
        f->DataSet()->setRecNo(100);
        const TRecordsetPtr before = f->DataSet()->recordset();
        f->RefreshList();
        delete poll;
        EXPECT_EQ(f->DataSet()->recordset(), before) << "given up: the rows it had, not a new set";
        ASSERT_EQ(seen.rows.size(), 3u) << "the grid grew while the rows arrived";
        EXPECT_LT(seen.rows[0], seen.rows[1]);
        EXPECT_LT(seen.rows[1], seen.rows[2]);
        EXPECT_TRUE(seen.countsAgree);
        EXPECT_TRUE(seen.progressText.startsWith(QStringLiteral("正在读取清算款结转记录，已读")))
            << seen.progressText.toStdString();
        EXPECT_FALSE(f->LoadProgress()->isVisible());
        EXPECT_EQ(f->DataSet()->recordCount(), kRules) << "the list as it was";
        EXPECT_EQ(model->rowCount(), kRules);
        EXPECT_FALSE(f->Loading());
    }

    // Without giving up: the grid grows, then holds the whole set with the record kept.
    {
        Seen seen;
        QTimer* poll = watch(seen, -1);
        f->RefreshList();
        delete poll;
        EXPECT_GE(seen.rows.size(), 2u) << "the grid grew while the rows arrived";
        EXPECT_TRUE(std::is_sorted(seen.rows.begin(), seen.rows.end()));
        EXPECT_TRUE(seen.countsAgree);
        EXPECT_TRUE(seen.statusGrew) << "the status line counted the rows so far";
        EXPECT_EQ(f->DataSet()->recordCount(), kRules);
        EXPECT_EQ(model->rowCount(), kRules);
        EXPECT_EQ(f->DataSet()->recNo(), 100);
    }
    // An answer that breaks off half-way: the rows shown go, the list is as it was, the message says why.
    {
        cflisttest::BoxRecorder boxes;
        cut->store(true);
        Seen seen;
        QTimer* poll = watch(seen, -1);
        f->RefreshList();
        delete poll;
        cut->store(false);
        EXPECT_GE(seen.rows.size(), 1u) << "rows shown before the answer broke off";
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("业务方法[QSKZDJZ_List]的数据无法读取")))
            << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(f->DataSet()->recordCount(), kRules) << "the list as it was";
        EXPECT_EQ(model->rowCount(), kRules);
        EXPECT_EQ(f->DataSet()->recNo(), 100);
    }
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

TEST_F(ListLoadingTest, ModalDialogOpenedDuringTheLoadTakesItsInput)
{
    SetBusinessTransport(std::make_unique<SlowTransport>(SetBusinessTransport(nullptr)));
    TCarryForward_Container* window = CreateCarryForwardContainer();
    window->show();
    QApplication::processEvents();
    window->cbztbh->SetValue(QStringLiteral("<全部>"));
    QApplication::processEvents();
    auto* f = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
    ASSERT_TRUE(f);
    // As the sign-in of a session that expired during the load: typed into through its window, as
    // the user types; then Esc in the list's window gives the load up.
    QString typed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!f->Loading() || !f->LoadProgress()->isVisible())
            return;
        poll.stop();
        QDialog dlg(window);
        dlg.setModal(true);
        auto* edit = new QLineEdit(&dlg);
        dlg.show();
        edit->setFocus();
        QApplication::processEvents();
        for (char c : {'a', 'b', 'c'})
            QTest::keyClick(dlg.windowHandle(), c);
        typed = edit->text();
        dlg.close();
        QApplication::processEvents();
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    });
    poll.start(5);
    const TRecordsetPtr before = f->DataSet()->recordset();
    f->RefreshList();
    EXPECT_EQ(typed, QStringLiteral("abc"));
    EXPECT_EQ(f->DataSet()->recordset(), before) << "Esc gave the load up";
    EXPECT_FALSE(f->Loading());
    delete window;
}

} // namespace
