#include <cfbizclient/BizClient.h>
#include <cfbizclient/TlsProbe.h>

#include "cfbiz.grpc.pb.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <openssl/x509.h>

#include <arpa/inet.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace cfnet {

namespace {

constexpr int kProbeTimeoutMs = 3000;
// How often a call waiting for its answer asks its sink whether it is still wanted.
constexpr int kAskSinkEveryMs = 50;
// Answers come in chunks; one chunk is far below this, the limit only stops a runaway peer.
constexpr int kMaxReceiveMessage = 64 * 1024 * 1024;
// The pause before the one repeat of a call the server could not serve.
constexpr int kRetryPauseMs = 300;

// A fresh id for each call (128 random bits); its repeat keeps it.
std::string newRequestId()
{
    QRandomGenerator* random = QRandomGenerator::system();
    QByteArray bytes(16, Qt::Uninitialized);
    random->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return bytes.toHex().toStdString();
}

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string toStd(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// The system's bundle of trusted authorities, as OpenSSL finds it (SSL_CERT_FILE overrides).
QByteArray systemRoots()
{
    QString path = qEnvironmentVariable(X509_get_default_cert_file_env());
    if (path.isEmpty())
        path = QString::fromLocal8Bit(X509_get_default_cert_file());
    for (const QString& candidate : {path, QStringLiteral("/etc/ssl/certs/ca-certificates.crt")}) {
        QFile f(candidate);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    return {};
}

} // namespace

QString Endpoint::target() const
{
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return h + QLatin1Char(':') + QString::number(port);
}

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray h = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, h.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.constData(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool ParseServerAddress(const QString& text, bool insecure, Endpoint* out, QString* error)
{
    QString t = text.trimmed();
    Endpoint e;
    e.plaintext = insecure;
    if (t.startsWith(QLatin1String("cfbiz+insecure://"))) {
        e.plaintext = true;
        t = t.mid(17);
    } else if (t.startsWith(QLatin1String("cfbiz://"))) {
        e.plaintext = false; // the address's own word wins
        t = t.mid(8);
    }
    if (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    static const QRegularExpression re(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]/\\s]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch m = re.match(t);
    const int port = m.hasMatch() ? m.captured(3).toInt() : 0;
    if (!m.hasMatch() || port < 1 || port > 65535) {
        if (error)
            *error = QStringLiteral("业务服务器地址“%1”无效，应为“主机:端口”（例如 cfbiz.example.com:50051）").arg(t);
        return false;
    }
    e.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    e.port = port;
    // A password in the clear may only travel inside this machine.
    if (e.plaintext && !IsLoopbackHost(e.host)) {
        if (error)
            *error = QStringLiteral("不加密的连接只允许连到本机（127.0.0.1、::1 或 localhost），"
                                    "连接 %1 必须使用 TLS")
                         .arg(e.target());
        return false;
    }
    *out = e;
    return true;
}

struct BizClient::Impl {
    ClientSettings settings;
    Endpoint endpoint;
    QByteArray roots; // PEM the channel trusts (TLS only)
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<cfbiz::BusinessService::Stub> stub;
    std::atomic<int> timeoutMs{kDefaultCallTimeoutMs};
    bool gzip = true;
    mutable std::mutex mutex; // guards token, user and longAnswers
    std::string token;
    QString user;
    // Methods whose answer was once too long for Ask: they go by the stream from then on.
    mutable std::set<std::string> longAnswers;
    // The server has no Ask (an older one): every call goes by the stream.
    mutable std::atomic<bool> noAsk{false};

    std::string currentToken() const
    {
        std::lock_guard lock(mutex);
        return token;
    }

    void prepare(grpc::ClientContext& ctx) const
    {
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs.load()));
        if (gzip)
            ctx.set_compression_algorithm(GRPC_COMPRESS_GZIP);
    }

    // The user's sentence for a status that is not OK.
    QString describe(const grpc::Status& s, const QString& method, Failure* failure) const
    {
        const QString server = endpoint.target();
        const QString said = fromStd(s.error_message());
        switch (s.error_code()) {
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            *failure = Failure::Timeout;
            return method.isEmpty()
                       ? QStringLiteral("业务服务器 %1 在 %2 秒内没有应答，登录超时").arg(server).arg(timeoutSeconds())
                       : QStringLiteral("调用业务方法[%1]超时：业务服务器 %2 在 %3 秒内没有应答")
                             .arg(method, server)
                             .arg(timeoutSeconds());
        case grpc::StatusCode::UNAUTHENTICATED:
            *failure = Failure::SessionExpired;
            return said.isEmpty() ? QStringLiteral("会话已过期或已退出，请重新登录")
                                  : QStringLiteral("会话已过期或已退出（%1），请重新登录").arg(said);
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            *failure = Failure::Refused;
            return said.isEmpty() ? QStringLiteral("业务服务器 %1 拒绝了请求：超出服务器的限制").arg(server)
                                  : QStringLiteral("业务服务器 %1 拒绝了请求：%2").arg(server, said);
        case grpc::StatusCode::UNAVAILABLE:
            return unavailable(said, failure);
        default:
            *failure = Failure::Protocol;
            return QStringLiteral("业务服务器 %1 调用失败：%2").arg(server, said);
        }
    }

    // Unavailable covers nothing listening, a TLS failure and a server that is stopping: a handshake of
    // our own tells them apart.
    QString unavailable(const QString& said, Failure* failure) const
    {
        const QString server = endpoint.target();
        const TlsProbeResult p = ProbeServer(endpoint.host, endpoint.port, !endpoint.plaintext, roots, kProbeTimeoutMs);
        switch (p.kind) {
        case TlsProbeResult::TcpFailed:
            *failure = Failure::Unreachable;
            return QStringLiteral("无法连接业务服务器 %1（%2）。请检查服务器地址和网络，或请管理员确认业务服务已启动")
                .arg(server, p.detail);
        case TlsProbeResult::Untrusted:
            *failure = Failure::Untrusted;
            return QStringLiteral("业务服务器 %1 的证书不受信任（%2），连接已中止。\n"
                                  "证书的 SHA-256 指纹：%3\n"
                                  "请向管理员核对这个指纹，并用 --ca 指定签发该证书的 CA 证书文件")
                .arg(server, p.detail, p.fingerprint);
        case TlsProbeResult::NameMismatch:
            *failure = Failure::Untrusted;
            return QStringLiteral("业务服务器 %1 的证书不是为这个地址签发的，连接已中止。\n"
                                  "证书上的名称：%2\n"
                                  "请改用证书上的名称连接，或请管理员重新签发证书，在“使用者可选名称”中写入 %3")
                .arg(server, p.names.isEmpty() ? QStringLiteral("（无）") : p.names.join(QStringLiteral("、")),
                     endpoint.host);
        case TlsProbeResult::HandshakeFailed:
            *failure = Failure::Unreachable;
            return QStringLiteral("与业务服务器 %1 的 TLS 握手失败（%2）。该地址上可能不是启用了 TLS 的业务服务")
                .arg(server, p.detail);
        case TlsProbeResult::Trusted:
            break;
        }
        *failure = Failure::Unavailable;
        return QStringLiteral("业务服务器 %1 暂时不能提供服务（%2），请稍后再试").arg(server, said);
    }

    int timeoutSeconds() const { return (timeoutMs.load() + 999) / 1000; }

    // Waits ms before a repeat, asking the sink meanwhile whether the answer is still wanted; false when not.
    static bool pause(int ms, const ChunkSink& sink)
    {
        for (int waited = 0; waited < ms; waited += kAskSinkEveryMs) {
            if (sink && !sink(nullptr, 0))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kAskSinkEveryMs));
        }
        return true;
    }

    // Waits on a call's own queue for the operation just started, asking the sink between waits whether the answer
    // is still wanted (the server may think a while); its ok.
    static bool wait(grpc::CompletionQueue& cq, grpc::ClientContext& ctx, const ChunkSink& sink, bool& cancelled)
    {
        void* tag = nullptr;
        bool ok = false;
        for (;;) {
            const auto next =
                cq.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + std::chrono::milliseconds(kAskSinkEveryMs));
            if (next == grpc::CompletionQueue::GOT_EVENT)
                return ok;
            if (next == grpc::CompletionQueue::SHUTDOWN)
                return false;
            if (!cancelled && sink && !sink(nullptr, 0)) {
                cancelled = true;
                ctx.TryCancel();
            }
        }
    }

    static void drain(grpc::CompletionQueue& cq)
    {
        cq.Shutdown();
        void* tag = nullptr;
        bool ok = false;
        while (cq.Next(&tag, &ok)) {
        }
    }

    bool mayAsk(const std::string& method) const
    {
        if (noAsk)
            return false;
        std::lock_guard lock(mutex);
        return longAnswers.count(method) == 0;
    }

    // One try by Ask, the answer whole in one reply: false when it must go by the stream instead (the server has
    // no Ask, or the answer is longer than one reply), else as callOnce.
    bool askOnce(const cfbiz::CallRequest& req, const ChunkSink& sink, QString& message, bool& cancelled, bool& handed,
                 bool& first, grpc::Status& s, int& result) const
    {
        grpc::ClientContext ctx;
        prepare(ctx);
        grpc::CompletionQueue cq;
        const std::unique_ptr<grpc::ClientAsyncResponseReader<cfbiz::CallReply>> rpc =
            stub->PrepareAsyncAsk(&ctx, req, &cq);
        cfbiz::CallReply reply;
        rpc->StartCall();
        rpc->Finish(&reply, &s, &reply);
        wait(cq, ctx, sink, cancelled);
        drain(cq);
        if (!cancelled && s.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
            noAsk = true;
            return false;
        }
        if (!cancelled && s.error_code() == grpc::StatusCode::OUT_OF_RANGE) {
            std::lock_guard lock(mutex);
            longAnswers.insert(req.method());
            return false;
        }
        first = !s.ok();
        result = -1;
        if (s.ok()) {
            result = reply.result();
            message = fromStd(reply.message());
            if (!reply.data().empty() && !cancelled) {
                handed = true;
                if (sink && !sink(reply.data().data(), reply.data().size()))
                    cancelled = true;
            }
        }
        return true;
    }

    // One try of a call by the stream: its status in s, the result and message of the final chunk; handed once the
    // sink has been given data, first while no chunk came.
    int callOnce(const cfbiz::CallRequest& req, const ChunkSink& sink, QString& message, bool& cancelled, bool& handed,
                 bool& first, grpc::Status& s) const
    {
        grpc::ClientContext ctx;
        prepare(ctx);
        // A queue of this call's own, so that this thread can ask the sink between waits.
        grpc::CompletionQueue cq;
        std::unique_ptr<grpc::ClientAsyncReaderInterface<cfbiz::CallReply>> reader =
            stub->PrepareAsyncCall(&ctx, req, &cq);
        const auto giveUp = [&] {
            cancelled = true;
            ctx.TryCancel();
        };
        const auto wait = [&] { return Impl::wait(cq, ctx, sink, cancelled); };
        cfbiz::CallReply chunk;
        int result = -1;
        bool final = false;
        first = true;
        reader->StartCall(&cq);
        bool more = wait();
        while (more && !cancelled) {
            reader->Read(&chunk, &cq);
            if (!(more = wait()))
                break;
            // The result comes last when the server knows to send it so, else first.
            if (chunk.final() || (first && !final)) {
                result = chunk.result();
                message = fromStd(chunk.message());
                final = chunk.final();
            }
            first = false;
            if (!chunk.data().empty()) {
                handed = true;
                if (sink && !sink(chunk.data().data(), chunk.data().size()))
                    giveUp();
            }
        }
        reader->Finish(&s, &cq);
        wait();
        drain(cq);
        return result;
    }
};

BizClient::BizClient(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

BizClient::~BizClient() = default;

std::unique_ptr<BizClient> BizClient::create(const ClientSettings& settings, QString* error)
{
    // gRPC's own lines ("Handshake failed" and the like) would land on the user's terminal beside the message
    // that says what went wrong; every failure reaches the caller as that message.
    static std::once_flag quiet;
    std::call_once(quiet, [] { gpr_set_log_function([](gpr_log_func_args*) {}); });
    auto d = std::make_unique<Impl>();
    d->settings = settings;
    if (!ParseServerAddress(settings.server, settings.insecure, &d->endpoint, error))
        return nullptr;
    d->timeoutMs = settings.callTimeoutMs > 0 ? settings.callTimeoutMs : kDefaultCallTimeoutMs;
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (d->endpoint.plaintext) {
        creds = grpc::InsecureChannelCredentials();
    } else {
        if (!settings.caFile.isEmpty()) {
            QFile f(settings.caFile);
            if (!f.open(QIODevice::ReadOnly)) {
                if (error)
                    *error = QStringLiteral("无法读取 CA 证书文件 %1：%2").arg(settings.caFile, f.errorString());
                return nullptr;
            }
            d->roots = f.readAll();
            if (!d->roots.contains("-----BEGIN CERTIFICATE-----")) {
                if (error)
                    *error = QStringLiteral("CA 证书文件 %1 中没有 PEM 格式的证书").arg(settings.caFile);
                return nullptr;
            }
        } else {
            d->roots = systemRoots();
        }
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = std::string(d->roots.constData(), size_t(d->roots.size()));
        creds = grpc::SslCredentials(ssl);
    }
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(kMaxReceiveMessage);
    // The server compresses only what the client accepts.
    d->gzip = settings.gzip.value_or(!IsLoopbackHost(d->endpoint.host));
    d->noAsk = settings.streamOnly;
    if (d->gzip)
        args.SetCompressionAlgorithm(GRPC_COMPRESS_GZIP);
    else
        args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
    // A wide receive window from the start: long answers need not wait for the window to grow.
    args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 8 * 1024 * 1024);
    // A server that comes back is found again soon.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 500);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 3000);
    d->channel = grpc::CreateCustomChannel(toStd(d->endpoint.target()), creds, args);
    d->stub = cfbiz::BusinessService::NewStub(d->channel);
    return std::unique_ptr<BizClient>(new BizClient(std::move(d)));
}

bool BizClient::signIn(const QString& user, const QString& password, QString* message, Failure* failure)
{
    Failure f = Failure::None;
    cfbiz::SignInRequest req;
    req.set_user(toStd(user));
    req.set_password(toStd(password));
    cfbiz::SignInReply reply;
    grpc::Status s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        grpc::ClientContext ctx;
        d->prepare(ctx);
        reply.Clear();
        s = d->stub->SignIn(&ctx, req, &reply);
        if (s.error_code() != grpc::StatusCode::UNAVAILABLE)
            break; // once more only when the server could not serve: through a balancer another one may
    }
    QString text;
    if (!s.ok()) {
        text = d->describe(s, QString(), &f);
        // No session yet: a refusal here is the sign-in's own.
        if (f == Failure::SessionExpired) {
            f = Failure::SignInRefused;
            text = s.error_message().empty() ? QStringLiteral("用户名或密码错误") : fromStd(s.error_message());
        }
    } else if (reply.result() < 0 || reply.token().empty()) {
        f = Failure::SignInRefused;
        text = reply.message().empty() ? QStringLiteral("用户名或密码错误") : fromStd(reply.message());
    } else {
        std::lock_guard lock(d->mutex);
        d->token = reply.token();
        d->user = reply.user().empty() ? user : fromStd(reply.user());
    }
    if (failure)
        *failure = f;
    if (message)
        *message = text;
    return f == Failure::None;
}

void BizClient::signOut()
{
    std::string token;
    {
        std::lock_guard lock(d->mutex);
        token.swap(d->token);
        d->user.clear();
    }
    if (token.empty())
        return;
    cfbiz::SignOutRequest req;
    req.set_token(token);
    cfbiz::SignOutReply reply;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
    d->stub->SignOut(&ctx, req, &reply); // the session expires on its own when this does not arrive
}

bool BizClient::signedIn() const
{
    return !d->currentToken().empty();
}

QString BizClient::user() const
{
    std::lock_guard lock(d->mutex);
    return d->user;
}

int BizClient::call(const QString& method, const QString& document, QString& data, QString& message,
                    Failure* failure) const
{
    data.clear();
    QByteArray utf8;
    const int result = callBytes(
        method, document,
        [&utf8](const char* bytes, size_t size) {
            if (size > 0)
                utf8.append(bytes, qsizetype(size));
            return true;
        },
        message, failure);
    if (result >= 0)
        data = QString::fromUtf8(utf8);
    return result;
}

int BizClient::callBytes(const QString& method, const QString& document, const ChunkSink& sink, QString& message,
                         Failure* failure) const
{
    message.clear();
    Failure f = Failure::None;
    cfbiz::CallRequest req;
    req.set_token(d->currentToken());
    req.set_method(toStd(method));
    req.set_document(toStd(document));
    req.set_result_last(true); // the parts as the server writes them
    // The same id on the one repeat: a write the server made before its answer was lost is answered, not made twice.
    req.set_request_id(newRequestId());
    bool cancelled = false, handed = false, first = true;
    int result = -1;
    grpc::Status s;
    for (int attempt = 0;; ++attempt) {
        if (!d->mayAsk(req.method()) || !d->askOnce(req, sink, message, cancelled, handed, first, s, result))
            result = d->callOnce(req, sink, message, cancelled, handed, first, s);
        if (cancelled || handed || attempt > 0 || s.error_code() != grpc::StatusCode::UNAVAILABLE)
            break;
        // The server is stopping or its database is away for a moment; through a balancer another one answers.
        if (!d->pause(kRetryPauseMs, sink)) {
            cancelled = true;
            break;
        }
    }
    if (cancelled) {
        message = QStringLiteral("已取消");
        result = -1;
    } else if (!s.ok()) {
        message = d->describe(s, method, &f);
        result = -1;
    } else if (first) {
        f = Failure::Protocol;
        message = QStringLiteral("业务服务器 %1 对业务方法[%2]没有给出应答").arg(d->endpoint.target(), method);
        result = -1;
    }
    if (failure)
        *failure = f;
    return result;
}

void BizClient::setCallTimeout(int ms)
{
    d->timeoutMs = ms > 0 ? ms : kDefaultCallTimeoutMs;
}

int BizClient::callTimeout() const
{
    return d->timeoutMs.load();
}

const Endpoint& BizClient::endpoint() const
{
    return d->endpoint;
}

const ClientSettings& BizClient::settings() const
{
    return d->settings;
}

} // namespace cfnet
