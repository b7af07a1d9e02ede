// The calendar warning bar asks the server on a worker thread: the window goes on while the answer
// is computed, a superseded or failed check shows nothing of its own, and a bar closed while its
// check runs is never reached by the answer.
#include "schedule/CalendarWarningBar.h"
#include <tuvolib/BusinessService.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// What the scripted server may answer: a check of FundID F waits until F's gate is opened, then
// warns "F 的日历将到期"; F = "fail" is refused.
struct Gates {
    QMutex mutex;
    QWaitCondition opened;
    QSet<QString> open;
    bool workers = true; // whether the transport offers worker threads
    std::atomic<int> running{0};

    void openGate(const QString& fund)
    {
        QMutexLocker lock(&mutex);
        open.insert(fund);
        opened.wakeAll();
    }
    void waitFor(const QString& fund)
    {
        QMutexLocker lock(&mutex);
        while (!open.contains(fund))
            opened.wait(&mutex);
    }
};

class GatedTransport : public IBusinessTransport {
public:
    explicit GatedTransport(std::shared_ptr<Gates> gates) : m_gates(std::move(gates)) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        if (method != QLatin1String("QSKJZ_CalendarCover")) {
            message = QStringLiteral("unexpected method");
            return -1;
        }
        const QString fund = QRegularExpression(QStringLiteral("FundID=\"([^\"]*)\"")).match(document).captured(1);
        ++m_gates->running;
        m_gates->waitFor(fund);
        --m_gates->running;
        if (fund == QLatin1String("fail")) {
            message = QStringLiteral("账套[fail]不存在");
            return -1;
        }
        data = QStringLiteral("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
                              "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>"
                              "<s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
                              "<s:AttributeType name='VC_SM'><s:datatype dt:type='string'/></s:AttributeType>"
                              "</s:ElementType></s:Schema><rs:data><z:row VC_SM='%1 的日历将到期'/></rs:data></xml>")
                   .arg(fund);
        return 1;
    }
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        return m_gates->workers ? std::make_unique<GatedTransport>(m_gates) : nullptr;
    }

private:
    std::shared_ptr<Gates> m_gates;
};

QString doc(const char* fund)
{
    return QStringLiteral("<Param FundID=\"%1\"/>").arg(QLatin1String(fund));
}

class CalendarWarningBarTest : public ::testing::Test {
protected:
    void SetUp() override { SetBusinessTransport(std::make_unique<GatedTransport>(gates)); }
    void TearDown() override { SetBusinessTransport(nullptr); }

    // Runs the event loop until the bar has its answer (false after a few seconds).
    static bool settle(TCalendarWarningBar& bar)
    {
        QElapsedTimer t;
        t.start();
        while (bar.IsChecking() && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        return !bar.IsChecking();
    }
    // Until n calls wait at their gates.
    void waitRunning(int n)
    {
        QElapsedTimer t;
        t.start();
        while (gates->running.load() < n && t.elapsed() < 5000)
            QThread::msleep(1);
        ASSERT_EQ(gates->running.load(), n);
    }

    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
};

TEST_F(CalendarWarningBarTest, TheAnswerComesWhileTheWindowGoesOnAndOnlyTheLatestCheckIsShown)
{
    QWidget window;
    auto* bar = new TCalendarWarningBar(&window);
    window.show();
    bar->Check(doc("1"));
    waitRunning(1);
    // The call waits on the server; the window's thread is free meanwhile.
    QApplication::processEvents();
    EXPECT_TRUE(bar->IsChecking());
    EXPECT_FALSE(bar->isVisibleTo(&window));

    // A second check supersedes the first: the first answer, even when it comes last, is dropped.
    bar->Check(doc("2"));
    waitRunning(2);
    gates->openGate(QStringLiteral("2"));
    ASSERT_TRUE(settle(*bar));
    EXPECT_EQ(bar->Text(), QStringLiteral("2 的日历将到期"));
    gates->openGate(QStringLiteral("1"));
    QElapsedTimer t;
    t.start();
    while (gates->running.load() > 0 || t.elapsed() < 100)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(bar->Text(), QStringLiteral("2 的日历将到期"));

    // A failure shows nothing, not even the earlier warning.
    bar->Check(doc("fail"));
    gates->openGate(QStringLiteral("fail"));
    ASSERT_TRUE(settle(*bar));
    EXPECT_FALSE(bar->isVisibleTo(&window));
    EXPECT_EQ(bar->Text(), QString());
}

TEST_F(CalendarWarningBarTest, ABarClosedWhileItsCheckRunsIsNeverReached)
{
    auto window = std::make_unique<QWidget>();
    auto* bar = new TCalendarWarningBar(window.get());
    bar->Check(doc("3"));
    waitRunning(1);
    // The server answers while the window is being closed.
    std::thread answer([this] {
        QThread::msleep(50);
        gates->openGate(QStringLiteral("3"));
    });
    window.reset();
    answer.join();
    QApplication::processEvents(); // nothing left to deliver to the bar
    EXPECT_EQ(gates->running.load(), 0);
}

TEST_F(CalendarWarningBarTest, WithoutWorkerThreadsTheCheckRunsOnTheCallersThread)
{
    gates->workers = false;
    gates->openGate(QStringLiteral("4"));
    QWidget window;
    auto* bar = new TCalendarWarningBar(&window);
    window.show();
    bar->Check(doc("4"));
    EXPECT_FALSE(bar->IsChecking());
    EXPECT_EQ(bar->Text(), QStringLiteral("4 的日历将到期"));
}

} // namespace
