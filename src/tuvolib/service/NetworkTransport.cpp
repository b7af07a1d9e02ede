#include <tuvolib/NetworkTransport.h>
#include <tuvolib/SignInDialog.h>

#include <cfbizclient/BizClient.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace cfnet {

namespace {

bool onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
}

bool promptAgain(BizClient& client)
{
    TSignInDialog dlg(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                        : QApplication::activeWindow());
    dlg.setNotice(QStringLiteral("会话已过期，请重新登录。您在窗口中输入的内容会保留。"));
    dlg.setServer(client.endpoint().target());
    dlg.setServerEditable(false);
    dlg.setUser(client.user());
    dlg.setUserEditable(client.user().isEmpty());
    dlg.setAttempt([&client](const QString&, const QString& user, const QString& password, QString* error) {
        return client.signIn(user, password, error);
    });
    return dlg.exec() == QDialog::Accepted;
}

// The session shared by the desktop's transport and those of its worker threads, and its one prompt.
struct Session {
    explicit Session(std::shared_ptr<BizClient> c) : client(std::move(c)) {}
    const std::shared_ptr<BizClient> client;
    // Counts the sign-ins of prompts: a call that failed with an older count repeats without asking.
    std::atomic<quint64> signIns{0};
    std::atomic<bool> closed{false}; // the desktop's transport is gone: nobody asks any more
    bool prompting = false;          // GUI thread only

    enum class Prompt { SignedIn, NotNow, GaveUp, Declined }; // Declined: the user cancelled the prompt
    // On the GUI thread. NotNow while another prompt is open.
    Prompt prompt(quint64 seen)
    {
        if (signIns.load() != seen)
            return Prompt::SignedIn; // signed in again meanwhile
        if (closed.load() || !onGuiThread())
            return Prompt::GaveUp;
        if (prompting)
            return Prompt::NotNow;
        prompting = true;
        const bool again = promptAgain(*client);
        prompting = false;
        if (!again)
            return Prompt::Declined;
        ++signIns;
        return Prompt::SignedIn;
    }
};

// A worker thread's request for the prompt, answered on the GUI thread.
struct PromptRequest {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false, signedIn = false;
    std::atomic<bool> abandoned{false}; // the worker stopped waiting
};

void servePrompt(const std::shared_ptr<Session>& session, const std::shared_ptr<PromptRequest>& request, quint64 seen)
{
    if (request->abandoned.load())
        return;
    const Session::Prompt p = session->prompt(seen);
    if (p == Session::Prompt::NotNow) { // asked again once the open prompt has its answer
        QTimer::singleShot(50, QCoreApplication::instance(),
                           [session, request, seen] { servePrompt(session, request, seen); });
        return;
    }
    std::lock_guard lock(request->mutex);
    request->done = true;
    request->signedIn = p == Session::Prompt::SignedIn;
    request->answered.notify_all();
}

// From a worker thread: the prompt runs on the GUI thread while this one waits, still giving up when
// stillWanted says so (the GUI thread may itself be waiting for this thread to end).
bool promptFromWorker(const std::shared_ptr<Session>& session, quint64 seen, const std::function<bool()>& stillWanted)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app))
        return false;
    auto request = std::make_shared<PromptRequest>();
    QMetaObject::invokeMethod(
        app, [session, request, seen] { servePrompt(session, request, seen); }, Qt::QueuedConnection);
    std::unique_lock lock(request->mutex);
    while (!request->done) {
        request->answered.wait_for(lock, std::chrono::milliseconds(50));
        if (request->done)
            break;
        lock.unlock();
        const bool wanted = !session->closed.load() && stillWanted();
        lock.lock();
        if (!wanted && !request->done) {
            request->abandoned = true;
            return false;
        }
    }
    return request->signedIn;
}

// Repeats a call whose session expired once signed in again; ask runs the prompt (false: given up).
// Calls made while a prompt is open fail with the message.
template <class Call, class Ask> int withSession(Session& session, Call&& call, Ask&& ask)
{
    for (int round = 0;; ++round) {
        const quint64 seen = session.signIns.load();
        Failure failure = Failure::None;
        const int result = call(failure);
        if (failure != Failure::SessionExpired || round >= 3 || !ask(seen))
            return result;
    }
}

class NetworkTransport : public IBusinessTransport {
public:
    explicit NetworkTransport(std::shared_ptr<BizClient> client)
        : m_session(std::make_shared<Session>(std::move(client)))
    {
    }
    ~NetworkTransport() override
    {
        m_session->closed = true;
        m_session->client->signOut();
    }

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
        if (result >= 0 && !utf8.isEmpty() && sink && !sink(utf8)) {
            message = QStringLiteral("已取消");
            return -1;
        }
        return result;
    }

    std::unique_ptr<IBusinessTransport> forWorkerThread() override;

private:
    int run(const QString& method, const QString& document, QByteArray& utf8, QString& message)
    {
        std::shared_ptr<Session> session = m_session; // lives as long as the call, whatever happens here
        const auto call = [&](Failure& failure) {
            utf8.clear();
            int result = -1;
            RunWithoutBlocking([&] {
                result = session->client->callBytes(
                    method, document,
                    [&utf8](const char* bytes, size_t size) {
                        if (size > 0)
                            utf8.append(bytes, qsizetype(size));
                        return true;
                    },
                    message, &failure);
            });
            return result;
        };
        bool declined = false; // the user cancelled the sign-in: the call was never answered
        const int result = withSession(*session, call, [&](quint64 seen) {
            const Session::Prompt p = session->prompt(seen);
            declined = p == Session::Prompt::Declined;
            return p == Session::Prompt::SignedIn;
        });
        if (declined && result < 0) {
            message = QString::fromUtf8(kCallNotAnsweredText);
            return kCallNotAnswered;
        }
        return result;
    }

    std::shared_ptr<Session> m_session;
};

// On one worker thread: each piece of the answer goes to the sink as it arrives, and a sink answering
// false ends the call on the wire. The session is the desktop's; its prompt runs on the GUI thread.
class WorkerNetworkTransport : public IBusinessTransport {
public:
    explicit WorkerNetworkTransport(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        QByteArray utf8;
        const int result = callBytes(
            method, document,
            [&utf8](QByteArrayView piece) {
                utf8.append(piece);
                return true;
            },
            message);
        data = result >= 0 ? QString::fromUtf8(utf8) : QString();
        return result;
    }

    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        bool handed = false; // a call that already handed pieces over is not repeated
        const auto call = [&](Failure& failure) {
            return m_session->client->callBytes(
                method, document,
                [&](const char* bytes, size_t size) { // size 0: still wanted?
                    handed = handed || size > 0;
                    return !sink || sink(QByteArrayView(bytes, qsizetype(size)));
                },
                message, &failure);
        };
        const auto stillWanted = [&sink] { return !sink || sink(QByteArrayView()); };
        return withSession(*m_session, call, [&](quint64 seen) {
            if (handed || m_session->closed.load())
                return false;
            return onGuiThread() ? m_session->prompt(seen) == Session::Prompt::SignedIn
                                 : promptFromWorker(m_session, seen, stillWanted);
        });
    }

    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        return std::make_unique<WorkerNetworkTransport>(m_session);
    }

private:
    std::shared_ptr<Session> m_session;
};

std::unique_ptr<IBusinessTransport> NetworkTransport::forWorkerThread()
{
    return std::make_unique<WorkerNetworkTransport>(m_session);
}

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
        done = true;
        // Posted to the loop: dropped if the loop is gone, taken when it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
}

std::unique_ptr<IBusinessTransport> MakeNetworkTransport(std::shared_ptr<BizClient> client)
{
    return std::make_unique<NetworkTransport>(std::move(client));
}

} // namespace cfnet
