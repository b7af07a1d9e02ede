/*
 * Carries business calls to the server through a shared BizClient. Both call forms go through run,
 * which sends the request and, when the session has expired, shows the sign-in dialog and sends
 * the same request again. On the GUI thread RunWithoutBlocking moves the work to a thread of its
 * own and spins an event loop without user input, so windows keep painting while the caller still
 * sees a synchronous call.
 */
#include "NetworkTransport.h"
#include "SignInDialog.h"

#include "BizClient.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <thread>

namespace cfnet {

namespace {

// Signs in on the client that run goes on using, so the repeated request finds the new session.
// Without a QApplication no dialog can be shown, and the expired session stays a plain failure.
bool promptAgain(BizClient& client)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    TSignInDialog dlg(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                        : QApplication::activeWindow());
    dlg.setNotice(QStringLiteral("会话已过期，请重新登录。您在窗口中输入的内容会保留。"));
    dlg.setServer(client.endpoint().target());
    dlg.setServerEditable(false);
    dlg.setUser(client.user());
    // A known user name is locked, so work goes on as the same user; a name can be typed only when
    // the client has none.
    dlg.setUserEditable(client.user().isEmpty());
    dlg.setAttempt([&client](const QString&, const QString& user, const QString& password, QString* error) {
        return client.signIn(user, password, error);
    });
    return dlg.exec() == QDialog::Accepted;
}

class NetworkTransport : public IBusinessTransport {
public:
    explicit NetworkTransport(std::shared_ptr<BizClient> client) : m_client(std::move(client)) {}
    ~NetworkTransport() override { m_client->signOut(); }

    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        QByteArray utf8;
        const int result = run(method, document, utf8, message);
        data = result >= 0 ? QString::fromUtf8(utf8) : QString();
        return result;
    }

    // The answer is gathered off the GUI thread and handed to sink here, where its owner lives.
    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        QByteArray utf8;
        const int result = run(method, document, utf8, message);
        // The sink gets the whole answer in one piece, and is not called for an empty one. By then
        // the request has completed, so a refusal only discards the answer.
        if (result >= 0 && !utf8.isEmpty() && sink && !sink(utf8)) {
            message = QStringLiteral("已取消");
            return -1;
        }
        return result;
    }

private:
    int run(const QString& method, const QString& document, QByteArray& utf8, QString& message)
    {
        for (int round = 0;; ++round) {
            Failure failure = Failure::None;
            int result = -1;
            // Pieces left by a failed round must not precede the answer of the next.
            utf8.clear();
            std::shared_ptr<BizClient> client = m_client; // lives as long as the call, whatever happens here
            // Locals may be captured by reference because RunWithoutBlocking returns only after
            // the work has ended. If the work throws on the worker thread, result keeps its -1.
            RunWithoutBlocking([&] {
                result = client->callBytes(
                    method, document,
                    [&utf8](const char* bytes, size_t size) {
                        utf8.append(bytes, qsizetype(size));
                        return true;
                    },
                    message, &failure);
            });
            // Rounds 0 to 3 make at most four requests with three prompts between them.
            if (failure != Failure::SessionExpired || round >= 3 || m_prompting)
                return result;
            // One prompt at a time: calls made while it is open (timers) fail with the message.
            m_prompting = true;
            const bool again = promptAgain(*client);
            m_prompting = false;
            if (!again)
                return result;
        }
    }

    std::shared_ptr<BizClient> m_client;
    bool m_prompting = false;
};

} // namespace

void RunWithoutBlocking(const std::function<void()>& work)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    QEventLoop loop;
    std::atomic<bool> done{false};
    bool cursor = false;
    QTimer cursorTimer;
    cursorTimer.setSingleShot(true);
    QObject::connect(&cursorTimer, &QTimer::timeout, &loop, [&] {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        cursor = true;
    });
    cursorTimer.start(kWaitCursorAfterMs);
    std::thread worker([&] {
        try {
            work();
        } catch (...) { // the call's own failure is in its results; nothing may escape a thread
        }
        // Set before the quit is posted: in the other order the loop could wake, find it false and
        // enter exec again with no quit left to end it.
        done = true;
        // Posted to the loop: dropped if the loop is gone, taken when it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker still uses loop after setting done, so it must be joined before loop goes out of
    // scope.
    worker.join();
    // Override cursors stack, so one is taken off only if the timer really put one on.
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
}

std::unique_ptr<IBusinessTransport> MakeNetworkTransport(std::shared_ptr<BizClient> client)
{
    return std::make_unique<NetworkTransport>(std::move(client));
}

} // namespace cfnet
