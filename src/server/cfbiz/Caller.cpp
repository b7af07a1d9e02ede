// The two callers: the embedded business server on --db, and a signed-in client of --server.
#include "Caller.h"
#include <cfbizclient/BizClient.h>
#include <cfserver/ServerApi.h>

#include <unistd.h>

namespace cfbiz {

namespace {

// Puts two ways of reaching business methods behind one interface. With --server, signIn builds
// the settings, creates a client and signs it in, and RemoteCaller then owns it; otherwise
// openCaller opens the database in the BusinessServer held by an EmbeddedCaller. Both forward
// calls and results unchanged but differ in channelFailed: the embedded one has no connection to
// lose and sets it to false, the remote one derives it from the client's Failure. A null from
// openCaller comes with *exitCode set.
class EmbeddedCaller final : public Caller {
public:
    explicit EmbeddedCaller(QString user) : m_user(std::move(user)) {}
    cfserver::BusinessServer& server() { return m_server; }
    int call(const QString& method, const QString& document, QString& data, QString& message,
             bool* channelFailed) override
    {
        if (channelFailed)
            *channelFailed = false;
        return m_server.call(m_user, method, document, data, message);
    }
    int callStreamed(const QString& method, const QString& document, const Sink& sink, QString& message,
                     bool* channelFailed) override
    {
        if (channelFailed)
            *channelFailed = false;
        return m_server.callBytes(m_user, method, document, sink, message);
    }

private:
    QString m_user;
    cfserver::BusinessServer m_server;
};

class RemoteCaller final : public Caller {
public:
    explicit RemoteCaller(std::unique_ptr<cfnet::BizClient> client) : m_client(std::move(client)) {}
    // Relies on m_client not being null; signIn builds this object only around a client that has
    // signed in.
    ~RemoteCaller() override { m_client->signOut(); }
    int call(const QString& method, const QString& document, QString& data, QString& message,
             bool* channelFailed) override
    {
        // A local is needed because channelFailed may be null; starting at None, it reports a
        // failure only if the client sets one.
        cfnet::Failure failure = cfnet::Failure::None;
        const int result = m_client->call(method, document, data, message, &failure);
        if (channelFailed)
            *channelFailed = failure != cfnet::Failure::None;
        return result;
    }
    int callStreamed(const QString& method, const QString& document, const Sink& sink, QString& message,
                     bool* channelFailed) override
    {
        cfnet::Failure failure = cfnet::Failure::None;
        const int result = m_client->callBytes(
            method, document,
            [&sink](const char* bytes, size_t size) {
                // An empty piece counts as accepted without reaching the sink; otherwise the
                // sink's false goes back to the client.
                return size == 0 || sink(QByteArrayView(bytes, qsizetype(size)));
            },
            message, &failure);
        if (channelFailed)
            *channelFailed = failure != cfnet::Failure::None;
        return result;
    }

private:
    std::unique_ptr<cfnet::BizClient> m_client; // owned; signed out when the command ends
};

// The password from CFBIZ_PASSWORD, else asked on the terminal without echo. False when neither.
bool readPassword(QString* password)
{
    // Set but empty still counts as given: the password is then empty and nothing is asked.
    if (qEnvironmentVariableIsSet("CFBIZ_PASSWORD")) {
        *password = qEnvironmentVariable("CFBIZ_PASSWORD");
        return true;
    }
    // With input from a pipe or a script there is nobody to ask, so this fails instead of reading
    // a password from that input.
    if (!isatty(STDIN_FILENO))
        return false;
    *password = askHidden(QStringLiteral("密码："));
    return true;
}

std::unique_ptr<Caller> failed(int* exitCode, int code, const QString& text)
{
    print(stderr, text + QLatin1Char('\n'));
    *exitCode = code;
    return nullptr;
}

std::unique_ptr<Caller> signIn(const Options& o, int* exitCode)
{
    cfnet::ClientSettings settings;
    settings.server = o.server;
    settings.caFile = o.ca;
    settings.insecure = o.insecure;
    settings.streamOnly = true; // one process, a call or two, often a long list
    if (!o.timeout.isEmpty()) {
        bool ok = false;
        const double seconds = o.timeout.toDouble(&ok);
        // Up to a day: 0.5 becomes 500 ms, and 86400 seconds make 86,400,000 ms, which still fits
        // an int.
        if (!ok || seconds <= 0 || seconds > 24 * 3600)
            return failed(exitCode, 2, QStringLiteral("--timeout 的秒数“%1”不正确").arg(o.timeout));
        settings.callTimeoutMs = int(seconds * 1000);
    }
    QString error;
    // Created before the password is asked for, so that bad settings show up without a prompt.
    std::unique_ptr<cfnet::BizClient> client = cfnet::BizClient::create(settings, &error);
    if (!client)
        return failed(exitCode, 2, error);
    QString password;
    if (!readPassword(&password))
        return failed(exitCode, 2, QStringLiteral("需要密码：请在终端上运行，或设置环境变量 CFBIZ_PASSWORD"));
    if (!client->signIn(o.user, password, &error))
        return failed(exitCode, 1, QStringLiteral("登录失败：%1").arg(error));
    return std::make_unique<RemoteCaller>(std::move(client));
}

} // namespace

std::unique_ptr<Caller> openCaller(const Options& o, int* exitCode)
{
    if (!o.db.isEmpty() && !o.server.isEmpty())
        return failed(exitCode, 2, QStringLiteral("--db 与 --server 只能用其中一个"));
    if (!o.server.isEmpty())
        return signIn(o, exitCode);
    // Reached only without --server, where these options would have no effect.
    if (o.insecure || !o.timeout.isEmpty())
        return failed(exitCode, 2, QStringLiteral("--insecure 和 --timeout 只用于 --server"));
    auto embedded = std::make_unique<EmbeddedCaller>(o.user);
    // Needs the concrete type for server(). openServer prints its own reason, so failed() is not
    // used here.
    if (!openServer(o, embedded->server())) {
        *exitCode = 1;
        return nullptr;
    }
    return embedded;
}

} // namespace cfbiz
