#include "Service.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace cfbizd {

namespace {

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// "ipv4:10.1.2.3:51234" -> "ipv4:10.1.2.3": failures are counted per machine, not per connection.
QString peerHost(const std::string& peer)
{
    const QString p = fromUtf8(peer);
    static const QRegularExpression port(QStringLiteral(":[0-9]+$"));
    QString host = p;
    host.remove(port);
    return host;
}

bool isLoopback(const std::string& peer)
{
    return peer.rfind("ipv4:127.", 0) == 0 || peer.rfind("ipv6:[::1]", 0) == 0 || peer.rfind("unix:", 0) == 0;
}

const char* kStopping = "业务服务器正在关闭，请稍后重试";
const char* kBusy = "服务器繁忙，请稍后再试";

} // namespace

grpc::Status Service::SignIn(grpc::ServerContext* context, const cfbiz::SignInRequest* request,
                             cfbiz::SignInReply* reply)
{
    QElapsedTimer timer;
    timer.start();
    const QString user = fromUtf8(request->user());
    if (m_stopping) {
        m_log.call(QStringLiteral("?"), QStringLiteral("SignIn"), QStringLiteral("UNAVAILABLE"), 0,
                   fromUtf8(context->peer()));
        return {grpc::StatusCode::UNAVAILABLE, kStopping};
    }
    const QString password = fromUtf8(request->password());
    QString token, login, message;
    int result = -1;
    qint64 idle = 0;
    bool slot = false;
    {
        std::unique_lock lock(m_signInMutex);
        slot = m_signInFree.wait_for(lock, std::chrono::seconds(5), [&] { return m_signInsRunning < m_signInSlots; });
        if (slot)
            ++m_signInsRunning;
    }
    if (!slot) {
        m_log.call(QStringLiteral("?"), QStringLiteral("SignIn"), QStringLiteral("RESOURCE_EXHAUSTED"),
                   timer.nsecsElapsed() / 1000, fromUtf8(context->peer()));
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy};
    }
    m_pool.run([&](cfserver::BusinessServer& server) {
        result = server.signIn(user, password, peerHost(context->peer()), token, login, message);
        idle = server.sessionIdle();
    });
    {
        std::lock_guard lock(m_signInMutex);
        --m_signInsRunning;
    }
    m_signInFree.notify_one();
    reply->set_result(result);
    reply->set_message(message.toStdString());
    if (result >= 0) {
        reply->set_token(token.toStdString());
        reply->set_user(login.toStdString());
        reply->set_idle_timeout_seconds(idle);
    }
    // Only a known user's name: what someone typed into the user field may be their password.
    m_log.call(login.isEmpty() ? QStringLiteral("?") : login, QStringLiteral("SignIn"), QString::number(result),
               timer.nsecsElapsed() / 1000, fromUtf8(context->peer()));
    return grpc::Status::OK;
}

grpc::Status Service::SignOut(grpc::ServerContext* context, const cfbiz::SignOutRequest* request,
                              cfbiz::SignOutReply* reply)
{
    QElapsedTimer timer;
    timer.start();
    if (m_stopping) {
        m_log.call({}, QStringLiteral("SignOut"), QStringLiteral("UNAVAILABLE"), 0, fromUtf8(context->peer()));
        return {grpc::StatusCode::UNAVAILABLE, kStopping};
    }
    const QString token = fromUtf8(request->token());
    QString message, user;
    int result = -1;
    m_pool.run([&](cfserver::BusinessServer& server) { result = server.signOut(token, message, &user); });
    reply->set_result(result);
    reply->set_message(message.toStdString());
    m_log.call(user, QStringLiteral("SignOut"), QString::number(result), timer.nsecsElapsed() / 1000,
               fromUtf8(context->peer()));
    return grpc::Status::OK;
}

grpc::Status Service::Call(grpc::ServerContext* context, const cfbiz::CallRequest* request,
                           grpc::ServerWriter<cfbiz::CallReply>* writer)
{
    QElapsedTimer timer;
    timer.start();
    const QString method = fromUtf8(request->method());
    const QString peer = fromUtf8(context->peer());
    if (m_stopping) {
        m_log.call({}, method, QStringLiteral("UNAVAILABLE"), 0, peer);
        return {grpc::StatusCode::UNAVAILABLE, kStopping};
    }
    const QString token = fromUtf8(request->token());
    const std::string& document = request->document();
    QString message, user;
    int result = -1;
    auto refused = cfserver::BusinessServer::Refused::No;
    if (!m_compressLoopback && isLoopback(context->peer()))
        context->set_compression_algorithm(GRPC_COMPRESS_NONE);
    // The worker makes the answer into the queue and is free again when its transaction ends; this thread writes it
    // at the caller's pace, in parts of at most kChunkBytes, each write watched for progress. A caller that reads the
    // parts as they come gets them as the handlers make them (UTF-8); otherwise the result goes first, so the whole
    // answer waits in the queue. A caller that gave up (deadline, closed window) stops a long answer being made for
    // nobody.
    AnswerQueue answer(m_memory);
    const bool streamed = request->result_last();
    const cfserver::DataSink collect = [&](QByteArrayView piece) {
        return !context->IsCancelled() && answer.push(piece);
    };
    std::future<void> done = m_pool.post([&](cfserver::BusinessServer& server) {
        if (!context->IsCancelled()) { // else it waited in the queue longer than the caller would
            result = server.callWithToken(token, method,
                                          QByteArray::fromRawData(document.data(), qsizetype(document.size())), collect,
                                          message, refused, &user);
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
                reply.set_message(message.toStdString());
                headPending = false;
            }
            reply.set_data(bytes.data() + at, size_t(std::min<qsizetype>(kChunkBytes, bytes.size() - at)));
            sent = write(reply);
        }
    };
    if (!streamed)
        done.wait();
    const bool answering = streamed || result >= 0; // a refusal answers no data, even if pieces were made before it
    QByteArray piece;
    while (answer.pop(piece)) {
        if (sent && answering)
            send(piece);
        answer.give(piece.size());
        if (!sent)
            answer.abandon();
    }
    done.wait();
    const qint64 micros = timer.nsecsElapsed() / 1000;
    if (answer.busy()) {
        m_log.call(user, method, QStringLiteral("RESOURCE_EXHAUSTED"), micros, peer);
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy};
    }
    if (refused == cfserver::BusinessServer::Refused::Unauthenticated) {
        m_log.call(user, method, QStringLiteral("UNAUTHENTICATED"), micros, peer);
        return {grpc::StatusCode::UNAUTHENTICATED, message.toStdString()};
    }
    if (refused == cfserver::BusinessServer::Refused::TooLarge) {
        m_log.call(user, method, QStringLiteral("RESOURCE_EXHAUSTED"), micros, peer);
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, message.toStdString()};
    }
    if (streamed) {
        if (sent) {
            cfbiz::CallReply last;
            last.set_result(result);
            last.set_message(message.toStdString());
            last.set_final(true);
            sent = write(last);
        }
    } else if (headPending) {
        send({});
    }
    m_log.call(user, method, sent ? QString::number(result) : QStringLiteral("CANCELLED"), timer.nsecsElapsed() / 1000,
               peer);
    return grpc::Status::OK;
}

} // namespace cfbizd
