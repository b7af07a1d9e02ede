#include "Service.h"

#include <QElapsedTimer>
#include <future>

namespace cfbizd {

namespace {

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string toUtf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

bool isLoopback(const std::string& peer)
{
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It covers the whole 127.x.x.x range and Unix sockets too.
    return peer.rfind("ipv4:127.", 0) == 0 || peer.rfind("ipv6:[::1]", 0) == 0 || peer.rfind("unix:", 0) == 0;
}

const char* kStopping = "业务服务器正在关闭，请稍后重试";
const char* kBusy = "服务器繁忙，请稍后再试";
const char* kTooLong = "回答超出一条消息，请分段调用";
const char* kCancelled = "已取消";

QStringList forwardedFor(const grpc::ServerContext& context)
{
    QStringList out;
    const auto range = context.client_metadata().equal_range("x-forwarded-for");
    for (auto it = range.first; it != range.second; ++it)
        out.append(QString::fromLatin1(it->second.data(), qsizetype(it->second.size())));
    return out;
}

const char* codeName(grpc::StatusCode code)
{
    switch (code) {
    case grpc::StatusCode::UNAUTHENTICATED:
        return "UNAUTHENTICATED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::UNAVAILABLE:
        return "UNAVAILABLE";
    case grpc::StatusCode::CANCELLED:
        return "CANCELLED";
    case grpc::StatusCode::INVALID_ARGUMENT:
        return "INVALID_ARGUMENT";
    case grpc::StatusCode::OUT_OF_RANGE:
        return "OUT_OF_RANGE";
    default:
        return "ERROR";
    }
}

// A call the business server did not answer: the status that says why.
grpc::Status refusedStatus(cfserver::BusinessServer::Refused refused, const QString& message)
{
    switch (refused) {
    case cfserver::BusinessServer::Refused::Unauthenticated:
        return {grpc::StatusCode::UNAUTHENTICATED, toUtf8(message)};
    case cfserver::BusinessServer::Refused::TooLarge:
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, toUtf8(message)};
    case cfserver::BusinessServer::Refused::Unavailable:
        return {grpc::StatusCode::UNAVAILABLE, toUtf8(message)};
    case cfserver::BusinessServer::Refused::No:
        break;
    }
    return grpc::Status::OK;
}

} // namespace

void Service::stopAccepting()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
}

bool Service::waitForCallsInFlight(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_until(lock, deadline, [&] { return m_inFlight == 0; });
}

bool Service::enter()
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    ++m_inFlight;
    return true;
}

void Service::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_inFlight == 0)
        m_idle.notify_all();
}

Service::Rpc Service::begin(grpc::ServerContext& context) const
{
    Rpc rpc;
    rpc.context = &context;
    rpc.client = m_proxies.resolve(context.peer(), m_proxies.isEmpty() ? QStringList() : forwardedFor(context));
    return rpc;
}

void Service::logAnswer(const Rpc& rpc, const QString& method, const grpc::Status& status, qint64 micros)
{
    m_log.call(rpc.user, method, status.ok() ? rpc.result : QString::fromLatin1(codeName(status.error_code())), micros,
               rpc.client.peer, rpc.client.via);
}

template <class Body> grpc::Status Service::serve(grpc::ServerContext* context, const QString& method, Body&& body)
{
    QElapsedTimer timer;
    timer.start();
    Rpc rpc = begin(*context);
    grpc::Status status;
    if (!enter()) {
        status = {grpc::StatusCode::UNAVAILABLE, kStopping};
    } else {
        status = body(rpc);
        leave();
    }
    logAnswer(rpc, method, status, timer.nsecsElapsed() / 1000);
    return status;
}

grpc::Status Service::SignIn(grpc::ServerContext* context, const cfbiz::SignInRequest* request,
                             cfbiz::SignInReply* reply)
{
    return serve(context, QStringLiteral("SignIn"), [&](Rpc& rpc) -> grpc::Status {
        rpc.user = QStringLiteral("?");
        const QString user = fromUtf8(request->user());
        const QString password = fromUtf8(request->password());
        QString token, login, message;
        int result = -1;
        qint64 idle = 0;
        bool unavailable = false;
        bool slot = false;
        {
            std::unique_lock lock(m_signInMutex);
            slot =
                m_signInFree.wait_for(lock, std::chrono::seconds(5), [&] { return m_signInsRunning < m_signInSlots; });
            if (slot)
                ++m_signInsRunning;
        }
        if (!slot)
            return {grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy};
        m_pool.run([&](cfserver::BusinessServer& server) {
            result = server.signIn(user, password, rpc.client.throttle, token, login, message);
            idle = server.sessionIdle();
            unavailable = server.databaseUnavailable();
        });
        {
            std::lock_guard lock(m_signInMutex);
            --m_signInsRunning;
        }
        m_signInFree.notify_one();
        // Only a known user's name: what someone typed into the user field may be their password.
        if (!login.isEmpty())
            rpc.user = login;
        if (unavailable)
            return {grpc::StatusCode::UNAVAILABLE, toUtf8(message)};
        reply->set_result(result);
        reply->set_message(toUtf8(message));
        if (result >= 0) {
            reply->set_token(toUtf8(token));
            reply->set_user(toUtf8(login));
            reply->set_idle_timeout_seconds(idle);
        }
        rpc.result = QString::number(result);
        return grpc::Status::OK;
    });
}

grpc::Status Service::SignOut(grpc::ServerContext* context, const cfbiz::SignOutRequest* request,
                              cfbiz::SignOutReply* reply)
{
    return serve(context, QStringLiteral("SignOut"), [&](Rpc& rpc) -> grpc::Status {
        const QString token = fromUtf8(request->token());
        QString message;
        int result = -1;
        bool unavailable = false;
        m_pool.run([&](cfserver::BusinessServer& server) {
            result = server.signOut(token, message, &rpc.user);
            unavailable = server.databaseUnavailable();
        });
        if (unavailable)
            return {grpc::StatusCode::UNAVAILABLE, toUtf8(message)};
        reply->set_result(result);
        reply->set_message(toUtf8(message));
        rpc.result = QString::number(result);
        return grpc::Status::OK;
    });
}

grpc::Status Service::Call(grpc::ServerContext* context, const cfbiz::CallRequest* request,
                           grpc::ServerWriter<cfbiz::CallReply>* writer)
{
    const QString method = fromUtf8(request->method());
    return serve(context, method, [&](Rpc& rpc) -> grpc::Status {
        const QString token = fromUtf8(request->token());
        const QString requestId = fromUtf8(request->request_id());
        const std::string& document = request->document();
        QString message;
        int result = -1;
        auto refused = cfserver::BusinessServer::Refused::No;
        if (!m_compressLoopback && isLoopback(context->peer()))
            context->set_compression_algorithm(GRPC_COMPRESS_NONE);
        // The worker makes the answer into the queue and is free again when its transaction ends; this thread
        // writes it at the caller's pace, in parts of at most kChunkBytes, each write watched for progress. A caller
        // that reads the parts as they come gets them as the handlers make them (UTF-8); otherwise the result goes
        // first, so the whole answer waits in the queue. A caller that gave up (deadline, closed window) stops a
        // long answer being made for nobody.
        // Past the memory cap a caller that reads the parts as they come makes the worker wait until it has read
        // enough (or gives up); one that wants the result first needs the whole answer held, and is refused.
        const bool streamed = request->result_last();
        AnswerQueue answer(m_memory, streamed ? std::function<bool()>([context] { return !context->IsCancelled(); })
                                              : std::function<bool()>());
        const cfserver::DataSink collect = [&](QByteArrayView piece) {
            return !context->IsCancelled() && answer.push(piece);
        };
        std::future<void> done = m_pool.post([&](cfserver::BusinessServer& server) {
            if (!context->IsCancelled()) { // else it waited in the queue longer than the caller would
                result = server.callWithToken(token, method,
                                              QByteArray::fromRawData(document.data(), qsizetype(document.size())),
                                              collect, message, refused, &rpc.user, requestId);
            } else {
                message = QString::fromUtf8(kCancelled);
            }
            answer.close();
        });
        bool sent = true;
        // A short last part goes out with the status, in one write instead of two; it is not watched, as it waits
        // for nobody.
        const auto write = [&](cfbiz::CallReply& reply, bool last) {
            if (last && reply.ByteSizeLong() <= size_t(kLastWithStatusBytes)) {
                writer->WriteLast(reply, grpc::WriteOptions());
                return true;
            }
            const WriteWatch::Guard watched(m_watch, context);
            return writer->Write(reply);
        };
        // Writes bytes in parts; the first part of a result-first answer is the head carrying the result.
        bool headPending = !streamed;
        const auto send = [&](QByteArrayView bytes, bool lastBytes) {
            for (qsizetype at = 0; sent && (at < bytes.size() || (headPending && bytes.isEmpty())); at += kChunkBytes) {
                cfbiz::CallReply reply;
                if (headPending) {
                    reply.set_result(result);
                    reply.set_message(toUtf8(message));
                    headPending = false;
                }
                reply.set_data(bytes.data() + at, size_t(std::min<qsizetype>(kChunkBytes, bytes.size() - at)));
                sent = write(reply, lastBytes && at + kChunkBytes >= bytes.size());
            }
        };
        if (!streamed)
            done.wait();
        const bool answering = streamed || result >= 0; // a refusal answers no data, even if pieces were made before
        QByteArray piece;
        while (answer.pop(piece)) {
            // A result-first answer is all made by now: its last piece is known.
            if (sent && answering && refused == cfserver::BusinessServer::Refused::No)
                send(piece, !streamed && answer.drained());
            answer.give(piece.size());
            if (!sent)
                answer.abandon();
        }
        done.wait();
        if (answer.busy())
            return {grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy};
        if (refused != cfserver::BusinessServer::Refused::No)
            return refusedStatus(refused, message);
        if (streamed) {
            if (sent) {
                cfbiz::CallReply last;
                last.set_result(result);
                last.set_message(toUtf8(message));
                last.set_final(true);
                sent = write(last, true);
            }
        } else if (headPending) {
            send({}, true);
        }
        rpc.result = sent ? QString::number(result) : QStringLiteral("CANCELLED");
        return grpc::Status::OK;
    });
}

// One Ask from its request to its status. Its tags come to whichever worker takes them: the request (answered
// there, on that worker's business server), the end of Finish, and the notice that the call is over, which also
// comes when the caller gives up while the answer is made. The last of the two ends it.
class Service::Asked final : public WorkerPool::Event {
public:
    Asked(Service& service, grpc::ServerCompletionQueue* cq) : m_service(service), m_cq(cq)
    {
        m_context.AsyncNotifyWhenDone(&m_done);
        service.RequestAsk(&m_context, &m_request, &m_responder, cq, cq, this);
    }

    bool quick() const override { return m_received; }

    void proceed(bool ok, cfserver::BusinessServer& server) override
    {
        if (!m_received) {
            if (!ok) { // no call came: the server is shutting down
                delete this;
                return;
            }
            m_received = true;
            m_service.requestAsk(m_cq); // the next one can come meanwhile
            answer(server);
            return;
        }
        m_service.m_memory.give(m_taken);
        if (m_entered)
            m_service.leave();
        release();
    }

private:
    struct Done final : WorkerPool::Event {
        explicit Done(Asked& call) : call(call) {}
        bool quick() const override { return true; }
        void proceed(bool /*ok*/, cfserver::BusinessServer& /*server*/) override
        {
            call.m_cancelled = call.m_context.IsCancelled();
            call.release();
        }
        Asked& call;
    };

    void answer(cfserver::BusinessServer& server)
    {
        m_timer.start();
        m_method = fromUtf8(m_request.method());
        m_rpc = m_service.begin(m_context);
        m_entered = m_service.enter();
        m_status = m_entered ? m_service.ask(m_rpc, m_request, m_reply, server, m_cancelled, m_taken)
                             : grpc::Status(grpc::StatusCode::UNAVAILABLE, kStopping);
        // Logged before the reply goes, as the other methods are: a caller that reads the log after its answer
        // finds the call there, in the order the calls were answered.
        m_service.logAnswer(m_rpc, m_method, m_status, m_timer.nsecsElapsed() / 1000);
        m_responder.Finish(m_reply, m_status, this);
    }

    void release()
    {
        if (--m_refs == 0)
            delete this;
    }

    Service& m_service;
    grpc::ServerCompletionQueue* const m_cq;
    grpc::ServerContext m_context;
    cfbiz::CallRequest m_request;
    cfbiz::CallReply m_reply;
    grpc::ServerAsyncResponseWriter<cfbiz::CallReply> m_responder{&m_context};
    Done m_done{*this};
    std::atomic<int> m_refs{2}; // the end of Finish and the notice that the call is over
    std::atomic<bool> m_cancelled{false};
    bool m_received = false, m_entered = false;
    QElapsedTimer m_timer;
    QString m_method;
    Rpc m_rpc;
    grpc::Status m_status;
    qint64 m_taken = 0;
};

void Service::startAsking(grpc::ServerCompletionQueue* cq, int waiting)
{
    {
        std::lock_guard lock(m_askMutex);
        m_asking = true;
    }
    for (int i = 0; i < waiting; ++i)
        requestAsk(cq);
}

void Service::stopAsking()
{
    std::lock_guard lock(m_askMutex);
    m_asking = false;
}

void Service::requestAsk(grpc::ServerCompletionQueue* cq)
{
    // Under the lock: the queue is shut down only after stopAsking, and a request on a shut queue is fatal.
    std::lock_guard lock(m_askMutex);
    if (m_asking)
        new Asked(*this, cq);
}

grpc::Status Service::ask(Rpc& rpc, const cfbiz::CallRequest& request, cfbiz::CallReply& reply,
                          cfserver::BusinessServer& server, const std::atomic<bool>& cancelled, qint64& taken)
{
    grpc::ServerContext& context = *rpc.context;
    if (!m_compressLoopback && isLoopback(context.peer()))
        context.set_compression_algorithm(GRPC_COMPRESS_NONE);
    // It waited for a worker longer than the caller would.
    if (cancelled || context.deadline() < std::chrono::system_clock::now())
        return {grpc::StatusCode::CANCELLED, kCancelled};
    // The answer is made straight into the reply, up to one part of Call; past the memory cap only a short one.
    std::string& data = *reply.mutable_data();
    bool tooLong = false, busy = false;
    const cfserver::DataSink collect = [&](QByteArrayView piece) {
        if (cancelled)
            return false;
        if (qint64(data.size()) + piece.size() > kChunkBytes) {
            tooLong = true;
            return false;
        }
        if (!m_memory.take(piece.size(), qint64(data.size()))) {
            busy = true;
            return false;
        }
        taken += piece.size();
        data.append(piece.data(), size_t(piece.size()));
        return true;
    };
    const std::string& document = request.document();
    QString message;
    auto refused = cfserver::BusinessServer::Refused::No;
    const int result = server.callWithToken(fromUtf8(request.token()), fromUtf8(request.method()),
                                            QByteArray::fromRawData(document.data(), qsizetype(document.size())),
                                            collect, message, refused, &rpc.user, fromUtf8(request.request_id()));
    if (busy)
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy};
    if (refused != cfserver::BusinessServer::Refused::No)
        return refusedStatus(refused, message);
    if (tooLong)
        return {grpc::StatusCode::OUT_OF_RANGE, kTooLong};
    if (cancelled)
        return {grpc::StatusCode::CANCELLED, kCancelled};
    if (result < 0)
        data.clear(); // a refusal answers no data, even if pieces were made before
    reply.set_result(result);
    reply.set_message(toUtf8(message));
    rpc.result = QString::number(result);
    return grpc::Status::OK;
}

} // namespace cfbizd
