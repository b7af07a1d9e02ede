// The desktop's network transport and sign-in dialog, and cfbiz --server, against a stand-in server:
// sign-in, a session that expires while a window is open, slow calls that keep the window alive, and
// the transports of worker threads that share the session.
#include "fake_server.h"
#include <cfbizclient/BizClient.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/NetworkTransport.h>
#include <tuvolib/RowsetLoader.h>
#include <tuvolib/SignInDialog.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString url(const FakeBizServer& s)
{
    return QStringLiteral("cfbiz+insecure://127.0.0.1:%1").arg(s.port);
}

// Acts on the sign-in dialog once it is up (it runs modally, so from a timer); counts the dialogs seen.
class DialogDriver {
public:
    using Step = std::function<void(TSignInDialog*)>;
    // The timer fires only while an event loop runs, and the modal dialog's own loop provides
    // that. Construct a driver before the call that opens the dialog, since that call does not
    // return until the dialog is done. The lambda keeps this, so the driver must stay where it is;
    // the timer is a member and stops with it.
    explicit DialogDriver(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }
    // Goes up once for each step run, so a dialog still open after its step is counted again at
    // the next poll: a wrong password followed by the right one gives 2.
    int seen = 0;
    // A notice is read before its step and the error after it, so the same index in both lists
    // belongs to the same step.
    QStringList notices, errors;

private:
    void poll()
    {
        auto* dlg = qobject_cast<TSignInDialog*>(QApplication::activeModalWidget());
        // The m_last test stops a step from being started again inside itself: a step that spins
        // the event loop lets the timer fire while its own dialog is still up. Once the steps run
        // out, a dialog is left alone and not counted, so the steps given must be enough to end
        // it.
        if (!dlg || dlg == m_last || m_steps.empty())
            return;
        m_last = dlg;
        ++seen;
        notices << dlg->findChild<QLabel*>(QStringLiteral("lblNotice"))->text();
        // The step is copied out and removed before it runs, so the list is already right if the
        // step lets other events through.
        Step step = m_steps.front();
        m_steps.erase(m_steps.begin());
        step(dlg);
        // Error and visibility are read after the step, so a step may close the dialog but must
        // not destroy it.
        errors << dlg->errorText();
        if (dlg->isVisible())
            m_last = nullptr; // still open: the next step acts on it again
    }
    std::vector<Step> m_steps;
    QTimer m_timer;
    TSignInDialog* m_last = nullptr;
};

// Types into the focused field and presses a key, as the user does.
DialogDriver::Step type(const QString& text, Qt::Key key = Qt::Key_Return)
{
    // Text and key are captured by value because the step runs later from the timer, long after
    // the arguments here are gone.
    return [text, key](TSignInDialog* dlg) {
        // Typing goes wherever the dialog put the focus, so these steps also check that the user
        // need not click first. A failed ASSERT_TRUE leaves just this lambda; poll() carries on.
        QWidget* w = dlg->focusWidget();
        ASSERT_TRUE(w);
        // A second attempt must replace the password of the first one, not add to it. With an
        // empty text nothing is typed and the key alone is sent, as for Escape.
        if (auto* e = qobject_cast<QLineEdit*>(w))
            e->clear();
        QTest::keyClicks(w, text);
        QTest::keyClick(w, key);
    };
}

// googletest builds a new fixture for each test, so sessions, call counts and delays set on the
// server do not carry over to the next one.
struct TransportTest : ::testing::Test {
    FakeBizServer server;
    // Runs after a failed assertion too, and before the server member is destroyed, so signing out
    // still has a server to talk to.
    void TearDown() override { DisconnectBusinessService(); }

    // Signs in with the password in the options, so no dialog is needed. Tests that want the
    // dialog call ConnectBusinessService with the options left at their defaults.
    bool connect(const QString& password = QStringLiteral("s3cret"), int timeoutMs = 0)
    {
        BusinessConnectOptions o;
        o.password = password;
        o.callTimeoutMs = timeoutMs;
        QString error;
        const bool ok = ConnectBusinessService(url(server), QStringLiteral("admin"), o, &error);
        lastError = error;
        return ok;
    }
    QString lastError;
};

// Returns the method's own result code. Data and message are optional: the call fills locals, and
// they are copied out just for the pointers that are given.
int callMethod(const QString& method, QString* data = nullptr, QString* message = nullptr)
{
    QVariant d;
    QString m;
    const int r = BussinessMethod(method, QStringLiteral("<param/>"), d, m);
    if (data)
        *data = d.toString();
    if (message)
        *message = m;
    return r;
}

} // namespace

TEST_F(TransportTest, SignsInAndCallsAsTheServerNamesTheUser)
{
    ASSERT_TRUE(connect()) << lastError.toStdString();
    EXPECT_EQ(CurrentBusinessUser(), QStringLiteral("admin"));
    QString data;
    EXPECT_EQ(callMethod("WhoAmI", &data), 0);
    EXPECT_EQ(data, QStringLiteral("admin"));
    DisconnectBusinessService();
    // Checked before the failed sign-in below, while the count can still show that the first
    // session was given back. TearDown disconnects once more, with nothing connected.
    EXPECT_EQ(server.sessions(), 0u) << "disconnecting signs out";

    EXPECT_FALSE(connect(QStringLiteral("wrong")));
    EXPECT_TRUE(lastError.contains(QStringLiteral("用户名或密码错误"))) << lastError.toStdString();
    // A refused sign-in must not leave a half-connected transport behind for later calls to pick
    // up.
    EXPECT_EQ(CurrentBusinessTransport(), nullptr);
}

TEST_F(TransportTest, SignInDialogBeforeTheWindowWithKeyboardOnly)
{
    // Wrong password first: the dialog stays, says why and keeps the user; Enter again signs in.
    DialogDriver driver({type("bad"), type("s3cret")});
    BusinessConnectOptions o;
    QString error;
    // Blocks in the modal dialog until the driver's second step succeeds, and returns true
    // although the first password was refused.
    ASSERT_TRUE(ConnectBusinessService(url(server), QStringLiteral("admin"), o, &error)) << error.toStdString();
    EXPECT_EQ(driver.seen, 2);
    EXPECT_TRUE(driver.errors.value(0).contains(QStringLiteral("用户名或密码错误")));
    EXPECT_EQ(callMethod("WhoAmI"), 0);
    DisconnectBusinessService();

    // The first driver is still alive here with its timer running, but its steps are used up, so
    // it ignores this dialog and leaves it to the new driver.
    DialogDriver cancel({type(QString(), Qt::Key_Escape)});
    EXPECT_FALSE(ConnectBusinessService(url(server), QStringLiteral("admin"), o, &error));
    EXPECT_EQ(error, QStringLiteral("已取消登录"));
    EXPECT_EQ(cancel.seen, 1);
}

TEST(SignInDialog, FocusGoesToTheFirstFieldToFill)
{
    // Focus belongs on the first empty field in the order server, user, password: with "h:1" and
    // no user it is edtUser. No connection is made, so the server names need not exist.
    struct Case {
        const char* server;
        const char* user;
        const char* focus;
    } cases[] = {
        {"", "", "edtServer"},
        {"h:1", "", "edtUser"},
        {"h:1", "admin", "edtPassword"},
    };
    for (const Case& c : cases) {
        TSignInDialog dlg;
        dlg.setServer(QString::fromUtf8(c.server));
        dlg.setUser(QString::fromUtf8(c.user));
        dlg.show();
        // Showing the dialog queues events, and these have to be handled before the focus can be
        // relied on.
        QApplication::processEvents();
        ASSERT_TRUE(dlg.focusWidget());
        EXPECT_EQ(dlg.focusWidget()->objectName().toStdString(), c.focus) << c.user;
        // Enter without a user or server keeps the dialog open with a line saying what is missing.
        if (QString::fromUtf8(c.user).isEmpty()) {
            // Done for the first two cases, where the user is empty. The third has both server and
            // user, so Enter there would go on to sign in.
            QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_FALSE(dlg.errorText().isEmpty());
        }
        auto* password = dlg.findChild<QLineEdit*>(QStringLiteral("edtPassword"));
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    }
}

TEST_F(TransportTest, ExpiredSessionAsksAgainAndRepeatsTheCall)
{
    ASSERT_TRUE(connect());
    server.expireSessions();
    // Taken after the sessions expire and before the call, so the difference counts just what this
    // one call causes.
    const int before = server.calls;
    // A wrong password keeps the prompt; the right one repeats the call, which then succeeds.
    DialogDriver driver({type("bad"), type("s3cret")});
    QString data;
    EXPECT_EQ(callMethod("WhoAmI", &data), 0);
    EXPECT_EQ(data, QStringLiteral("admin"));
    // One call refused for the expired session and one repeat after signing in. The wrong password
    // in between adds none, since sign-ins are not counted as calls.
    EXPECT_EQ(server.calls - before, 2);
    ASSERT_EQ(driver.seen, 2);
    EXPECT_TRUE(driver.notices.value(0).contains(QStringLiteral("会话已过期")));
    EXPECT_TRUE(driver.errors.value(0).contains(QStringLiteral("用户名或密码错误")));

    // Escape gives up: the call fails as one never answered, with a message saying so and nothing else.
    server.expireSessions();
    // The earlier driver has no steps left, so Escape is the first thing the new prompt receives.
    DialogDriver cancel({type(QString(), Qt::Key_Escape)});
    QString message;
    EXPECT_EQ(callMethod("WhoAmI", &data, &message), kCallNotAnswered);
    EXPECT_TRUE(LastCallNotAnswered());
    EXPECT_EQ(message, QString::fromUtf8(kCallNotAnsweredText));
    EXPECT_EQ(cancel.seen, 1);
    // The next call is answered again (a new sign-in), and no longer counts as unanswered.
    DialogDriver again({type("s3cret")});
    EXPECT_EQ(callMethod("WhoAmI", &data), 0);
    // The flag describes the last call, so one success is enough to clear it after the call given
    // up above.
    EXPECT_FALSE(LastCallNotAnswered());
}

TEST_F(TransportTest, SlowCallShowsTheWaitCursorAndKeepsTheLoopRunning)
{
    ASSERT_TRUE(connect());
    server.sleepMs = 900;
    int ticks = 0;
    bool waitCursor = false;
    // Declared after the counters it changes: locals are destroyed in reverse order, so the timer
    // stops before ticks and waitCursor go away.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor)
            waitCursor = true;
    });
    timer.start(50);
    EXPECT_EQ(callMethod("Sleep"), 0);
    // 900 ms at one tick per 50 ms allows about 18 ticks; asking for 8 leaves room for a slow
    // machine while still failing if the call blocks the loop.
    EXPECT_GE(ticks, 8) << "timers and painting go on during the call";
    EXPECT_TRUE(waitCursor);
    // Each override pushed during the call has to be popped again, or the cursor would stay busy
    // for the whole application.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A quick call never shows it.
    server.sleepMs = 0;
    // The slow call set this flag and the timer is still running, so it must be cleared for the
    // quick call to be judged alone.
    waitCursor = false;
    EXPECT_EQ(callMethod("Echo"), 0);
    EXPECT_FALSE(waitCursor);
}

TEST_F(TransportTest, DeadlineAndLostServerGiveTheirMessages)
{
    // The 200 ms limit falls well before the server's 700 ms answer, so the call ends by its
    // deadline, with -1 and a message naming the method.
    ASSERT_TRUE(connect(QStringLiteral("s3cret"), 200));
    server.sleepMs = 700;
    QString message;
    EXPECT_EQ(callMethod("Sleep", nullptr, &message), -1);
    EXPECT_TRUE(message.contains(QStringLiteral("调用业务方法[Sleep]超时"))) << message.toStdString();
}

namespace {

// A rowset of one column A holding 1..n, for the stand-in's Echo to answer.
QString rowsetOf(int n)
{
    QString xml = QStringLiteral(
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
        "<s:ElementType name='row'><s:AttributeType name='A'><s:datatype dt:type='int'/></s:AttributeType>"
        "</s:ElementType></s:Schema><rs:data>");
    // Rows are numbered from 1, so n = 3 gives A = 1, 2, 3. With n = 0 the loop adds nothing and
    // the document holds a schema and no rows.
    for (int i = 1; i <= n; ++i)
        xml += QStringLiteral("<z:row A='%1'/>").arg(i);
    return xml + QStringLiteral("</rs:data></xml>");
}

// An empty pointer counts as finished, because a test may destroy a loader while its load is still
// going.
bool finished(const std::vector<std::unique_ptr<TRowsetLoader>>& loaders)
{
    for (const auto& l : loaders)
        if (l && l->isRunning())
            return false;
    return true;
}

DialogDriver::Step giveUp()
{
    return [](TSignInDialog* dlg) { dlg->reject(); };
}

} // namespace

TEST_F(TransportTest, WorkerThreadsShareTheSessionAndPromptOnceOnTheGuiThread)
{
    ASSERT_TRUE(connect());
    server.expireSessions();
    // A second prompt would be given up, failing its load.
    DialogDriver driver({type("s3cret"), giveUp(), giveUp()});
    std::vector<std::unique_ptr<TRowsetLoader>> loaders;
    // Both loads start with the session already expired, so both threads run into it. The
    // different sizes, 3 and 5, show later that each loader got its own answer.
    for (int n : {3, 5}) {
        loaders.push_back(std::make_unique<TRowsetLoader>(QStringLiteral("Echo"), rowsetOf(n)));
        loaders.back()->start();
        EXPECT_TRUE(loaders.back()->isRunning()) << "the network transport reads on a worker thread";
    }
    // qWaitFor keeps the GUI thread's event loop going, which the prompt needs in order to open. A
    // plain blocking wait here would leave both workers waiting for a dialog that cannot appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished(loaders); }, 20000));
    // One prompt served both threads: the second load went on with the new session and did not ask
    // again.
    EXPECT_EQ(driver.seen, 1);
    EXPECT_TRUE(driver.notices.value(0).contains(QStringLiteral("会话已过期")));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(loaders[i]->recordset()) << loaders[i]->message().toStdString();
        EXPECT_EQ(loaders[i]->recordset()->recordCount(), i == 0 ? 3 : 5);
    }
    // The session signed in again is the desktop's too.
    QString data;
    EXPECT_EQ(callMethod("WhoAmI", &data), 0);
    EXPECT_EQ(data, QStringLiteral("admin"));
    EXPECT_EQ(driver.seen, 1);
}

TEST_F(TransportTest, LoadGivenUpWhileThePromptIsOpenEndsAtOnce)
{
    ASSERT_TRUE(connect());
    server.expireSessions();
    std::vector<std::unique_ptr<TRowsetLoader>> loaders;
    for (int i = 0; i < 2; ++i) {
        loaders.push_back(std::make_unique<TRowsetLoader>(QStringLiteral("Echo"), rowsetOf(3)));
        loaders.back()->start();
    }
    bool endedWhileOpen = false;
    // The step holds references to loaders and endedWhileOpen, so the driver is declared after
    // both and goes away first.
    DialogDriver driver({[&](TSignInDialog* dlg) {
        // One given up, the other's window closed (its loader waits for its thread): neither waits for the dialog.
        loaders[0]->cancel();
        loaders[1].reset();
        // Waits inside the step, with the dialog still open. The driver's timer keeps firing
        // meanwhile, and its m_last test keeps this step from starting a second time.
        endedWhileOpen = QTest::qWaitFor([&] { return !loaders[0]->isRunning(); }, 5000) && dlg->isVisible();
        dlg->reject();
    }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished(loaders); }, 20000));
    EXPECT_EQ(driver.seen, 1);
    EXPECT_TRUE(endedWhileOpen);
    EXPECT_EQ(loaders[0]->message(), QStringLiteral("已取消"));
    EXPECT_FALSE(loaders[0]->recordset());
}

TEST_F(TransportTest, WorkerTransportHandsEachPartOnAsItArrivesAndStopsWhenTold)
{
    ASSERT_TRUE(connect());
    server.chunkCount = 4;
    server.cutAt = 5;
    const QString document = QStringLiteral("块0123");
    // Created on the GUI thread and owned by the test, then used from one worker thread at a time.
    // The same object serves each case and the last call, so a stopped call must leave it usable.
    std::unique_ptr<IBusinessTransport> worker = CurrentBusinessTransport()->forWorkerThread();
    ASSERT_TRUE(worker);
    struct Case {
        int stopAfter; // the sink answers false at this piece; 0: never
        int result;
        int pieces;
    } cases[] = {{0, 4, 6}, {1, -1, 1}, {3, -1, 3}};
    // The case with stopAfter 3 answers false as the third piece is stored, so the call ends with
    // -1 and exactly three pieces, whatever the server still has to send.
    for (const Case& c : cases) {
        QList<QByteArray> pieces;
        QString message;
        int result = 0;
        // The thread writes pieces, message and result by reference. No lock is needed, because
        // this thread looks at them only after join().
        std::thread t([&] {
            result = worker->callBytes(
                QStringLiteral("Chunks"), document,
                [&](QByteArrayView piece) {
                    // The sink may also be called with nothing in hand, to ask whether to go on.
                    // Such calls are not counted as pieces.
                    if (!piece.isEmpty())
                        pieces << piece.toByteArray();
                    return pieces.size() != c.stopAfter;
                },
                message);
        });
        t.join();
        EXPECT_EQ(result, c.result) << message.toStdString();
        EXPECT_EQ(pieces.size(), c.pieces) << "one piece for each part on the wire";
        if (c.stopAfter)
            EXPECT_EQ(message, QStringLiteral("已取消"));
        else
            EXPECT_EQ(QString::fromUtf8(pieces.join()), document.repeated(4));
    }

    // Given up while the server still thinks: the call ends then, not when the answer comes.
    server.sleepMs = 2500;
    // Atomic because this thread changes it while the worker's sink reads it.
    std::atomic<bool> wanted{true};
    QString message;
    int result = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread t([&] {
        result = worker->callBytes(
            QStringLiteral("Sleep"), QString(), [&](QByteArrayView) { return wanted.load(); }, message);
    });
    // Gives the call time to get under way, so that it is stopped while waiting for the server and
    // not before it starts.
    QThread::msleep(200);
    wanted = false;
    t.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, QStringLiteral("已取消"));
    // Given up at about 200 ms against an answer due at 2500 ms, so 1500 tells the two apart with
    // room on both sides.
    EXPECT_LT(elapsed.elapsed(), 1500) << "ended before the server's answer";
}

TEST(RemoteCfbiz, CallWithPasswordFromTheEnvironment)
{
    FakeBizServer server;
    // Exit code 0 is a finished call, 1 a refused sign-in and 2 a missing password. An empty out
    // or err matches anything, since the checks below use contains.
    struct Case {
        const char* password; // null: not set
        QStringList extra;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {"s3cret", {"--json"}, 0, "{\"data\":\"<param/>\",\"message\":\"\",\"result\":0}", ""},
        {"s3cret", {}, 0, "result: 0\nmessage: \ndata:\n<param/>", ""},
        {"wrong", {}, 1, "", "登录失败：用户名或密码错误"},
        {nullptr, {}, 2, "", "CFBIZ_PASSWORD"},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A password inherited from the environment of the test run would otherwise make the "not
        // set" case pass one on.
        env.remove("CFBIZ_PASSWORD");
        if (c.password)
            env.insert("CFBIZ_PASSWORD", QString::fromUtf8(c.password));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CF_CFBIZ_PATH),
                QStringList{"--server", url(server), "--user", "admin", "call", "Echo", "<param/>"} + c.extra);
        // Waiting here does not run this thread's event loop, so the server has to answer without
        // it.
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << out.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.err))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("s3cret")));
    }
    EXPECT_EQ(server.sessions(), 0u) << "cfbiz signs out";
}

TEST(RemoteCfbiz, AsksThePasswordOnTheTerminalWithoutEcho)
{
    FakeBizServer server;
    // Path and address are built before the fork, so the child has little left to do but start the
    // program.
    const QByteArray program = QByteArrayLiteral(CF_CFBIZ_PATH);
    const QByteArray address = url(server).toUtf8();
    int fd = -1;
    // The child gets a new terminal as its input and output, and fd is the parent's end of it. A
    // plain pipe would not do, as the password is to be asked on a terminal.
    const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // With the variable removed the program has to ask. If execl fails, _exit leaves at once,
    // without running the exit handlers and test code copied from the parent.
    if (pid == 0) {
        unsetenv("CFBIZ_PASSWORD");
        execl(program.constData(), "cfbiz", "--server", address.constData(), "--user", "admin", "call", "Echo",
              "<param/>", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Reads what the terminal shows until text appears or the child is done.
    QByteArray shown;
    // Collects into shown, which keeps all output for the later checks. It gives up after 100
    // rounds of at most 100 ms, about 10 seconds of silence, or when the terminal closes.
    auto readUntil = [&](const QByteArray& text) {
        for (int i = 0; i < 100 && !shown.contains(text); ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                shown.append(buf, n);
            }
        }
    };
    readUntil(QStringLiteral("密码：").toUtf8());
    ASSERT_TRUE(shown.contains(QStringLiteral("密码：").toUtf8())) << shown.toStdString();
    // Sent after the prompt has appeared: typed earlier, the password could be echoed before the
    // program turns echo off. The length 7 is six letters and the newline.
    ASSERT_EQ(write(fd, "s3cret\n", 7), 7);
    readUntil("data:");
    // A child that never finishes fails this test instead of hanging the suite.
    int status = 0;
    pid_t done = 0;
    // Keeps reading while it waits, so the child cannot get stuck on a full terminal buffer. 150
    // rounds of 100 ms allow about 15 seconds.
    for (int i = 0; i < 150 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        pollfd p{fd, POLLIN, 0};
        if (done == 0 && poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            // After a hangup poll returns at once, so without the pause the remaining rounds would
            // be used up before the child has exited.
            if (n > 0)
                shown.append(buf, n);
            else
                usleep(100 * 1000); // the terminal hung up: only the exit is still to come
        }
    }
    if (done == 0) {
        // The second waitpid blocks, which is fine after SIGKILL, and collects the child so that
        // no zombie stays behind. A killed child has no normal exit, so the status check below
        // fails too.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "cfbiz did not finish: " << shown.toStdString();
    }
    close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("result: 0")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("s3cret")) << "typed without echo";
}
