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
    return peer.rfind("ipv4:127.", 0) == 0 || peer.rfind("ipv6:[::1]", 0) == 0 || peer.rfind("unix:", 0) == 0;
}

const char* kStopping = "业务服务器正在关闭，请稍后重试";
const char* kBusy = "服务器繁忙，请稍后再试";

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

template <class Body> grpc::Status Service::serve(grpc::ServerContext* context, const QString& method, Body&& body)
{
    QElapsedTimer timer;
    timer.start();
    Rpc rpc;
    rpc.context = context;
    rpc.client = m_proxies.resolve(context->peer(), m_proxies.isEmpty() ? QStringList() : forwardedFor(*context));
    grpc::Status status;
    if (!enter()) {
        status = {grpc::StatusCode::UNAVAILABLE, kStopping};
    } else {
        status = body(rpc);
        leave();
    }
    m_log.call(rpc.user, method, status.ok() ? rpc.result : QString::fromLatin1(codeName(status.error_code())),
               timer.nsecsElapsed() / 1000, rpc.client.peer, rpc.client.via);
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
                message = QStringLiteral("已取消");
            }
            answer.close();
        });
        bool sent = true;
        const auto write = [&](cfbiz::CallReply& reply) {
            const WriteWatch::Guard watched(m_watch, context);
            return writer->Write(reply);
        };
        // Writes bytes in parts; the first part of a result-first answer is the head carrying the result.
        bool headPending = !streamed;
        const auto send = [&](QByteArrayView bytes) {
            for (qsizetype at = 0; sent && (at < bytes.size() || (headPending && bytes.isEmpty())); at += kChunkBytes) {
                cfbiz::CallReply reply;
                if (headPending) {
                    reply.set_result(result);
                    reply.set_message(toUtf8(message));
                    headPending = false;
                }
                reply.set_data(bytes.data() + at, size_t(std::min<qsizetype>(kChunkBytes, bytes.size() - at)));
                sent = write(reply);
            }
        };
        if (!streamed)
            done.wait();
        const bool answering = streamed || result >= 0; // a refusal answers no data, even if pieces were made before
        QByteArray piece;
        while (answer.pop(piece)) {
            if (sent && answering && refused == cfserver::BusinessServer::Refused::No)
                send(piece);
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
                sent = write(last);
            }
        } else if (headPending) {
            send({});
        }
        rpc.result = sent ? QString::number(result) : QStringLiteral("CANCELLED");
        return grpc::Status::OK;
    });
}

} // namespace cfbizd
