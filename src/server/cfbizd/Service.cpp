/*
 * Answers the gRPC sign-in, sign-out and call requests by running each on a BusinessServer lent by
 * the pool. Every handler first turns requests away while the service is stopping, then runs its
 * work, fills the reply and logs one line with the time taken. A negative business result still
 * travels in a normal reply with status OK; gRPC error codes are kept for a stopping service, a
 * token that is not accepted and a request that is too large.
 */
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
    // Built once and anchored at the end, so only the port goes and the colons of the address
    // stay: ipv6:[::1]:50051 becomes ipv6:[::1].
    static const QRegularExpression port(QStringLiteral(":[0-9]+$"));
    QString host = p;
    host.remove(port);
    return host;
}

bool isLoopback(const std::string& peer)
{
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It covers the whole 127.x.x.x range and Unix sockets too.
    return peer.rfind("ipv4:127.", 0) == 0 || peer.rfind("ipv6:[::1]", 0) == 0 || peer.rfind("unix:", 0) == 0;
}

const char* kStopping = "业务服务器正在关闭，请稍后重试";

} // namespace

grpc::Status Service::SignIn(grpc::ServerContext* context, const cfbiz::SignInRequest* request,
                             cfbiz::SignInReply* reply)
{
    QElapsedTimer timer;
    timer.start();
    const QString user = fromUtf8(request->user());
    // Tested before the pool is used, so that no new work is queued during shutdown.
    if (m_stopping) {
        m_log.call(QStringLiteral("?"), QStringLiteral("SignIn"), QStringLiteral("UNAVAILABLE"), 0,
                   fromUtf8(context->peer()));
        return {grpc::StatusCode::UNAVAILABLE, kStopping};
    }
    const QString password = fromUtf8(request->password());
    QString token, login, message;
    int result = -1;
    qint64 idle = 0;
    // The lambda writes to local variables by reference and they are read right afterwards, so
    // this relies on run() returning only when the lambda has ended.
    m_pool.run([&](cfserver::BusinessServer& server) {
        result = server.signIn(user, password, peerHost(context->peer()), token, login, message);
        idle = server.sessionIdle();
    });
    reply->set_result(result);
    reply->set_message(message.toStdString());
    // The token, login and idle time are filled in for a successful sign-in only; a refused one
    // carries just the result and message.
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
    // The request holds only a token, so the user name for the log has to come back from signOut.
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
    // Kept as a reference, and wrapped below without copying, so a large document is not
    // duplicated. The request outlives the pool run, which keeps the wrapped bytes valid.
    const std::string& document = request->document();
    QByteArray data;
    QString message, user;
    // Stays -1 if the call is dropped while waiting in the queue, so such a call counts as
    // refused.
    int result = -1;
    auto refused = cfserver::BusinessServer::Refused::No;
    // The choice has to be made before the first Write, because the headers that announce the
    // compression go out with it.
    if (!m_compressLoopback && isLoopback(context->peer()))
        context->set_compression_algorithm(GRPC_COMPRESS_NONE);
    // Parts of at most kChunkBytes; false once the caller is gone.
    bool sent = true;
    // An answer two and a half times kChunkBytes long goes out as three parts, the last one
    // shorter. Empty input writes nothing and returns the current state. After a failed Write,
    // sent stays false and later pieces are skipped.
    const auto send = [&](QByteArrayView bytes) {
        for (qsizetype at = 0; sent && at < bytes.size(); at += kChunkBytes) {
            cfbiz::CallReply reply;
            reply.set_data(bytes.data() + at, size_t(std::min<qsizetype>(kChunkBytes, bytes.size() - at)));
            sent = writer->Write(reply);
        }
        return sent;
    };
    // A caller that reads the parts as they come gets them as the handlers write them (UTF-8); otherwise the
    // result goes first, so the answer is collected and then sent. A caller that gave up (deadline, closed
    // window) stops a long answer being made for nobody.
    const bool streamed = request->result_last();
    const cfserver::DataSink collect = [&](QByteArrayView piece) {
        // The piece is sent first and the cancellation tested after it; a false from either one
        // tells the handler to stop.
        if (streamed)
            return send(piece) && !context->IsCancelled();
        data += piece;
        return !context->IsCancelled();
    };
    m_pool.run([&](cfserver::BusinessServer& server) {
        // Tested again at the moment a server becomes free, as the wait may have been long.
        if (context->IsCancelled()) {
            message = QStringLiteral("已取消");
            return; // waited in the queue longer than the caller would
        }
        result =
            server.callWithToken(token, method, QByteArray::fromRawData(document.data(), qsizetype(document.size())),
                                 collect, message, refused, &user);
    });
    // Both refusals are reported as a gRPC status with the message in it, and no closing reply is
    // written for them.
    if (refused == cfserver::BusinessServer::Refused::Unauthenticated) {
        m_log.call(user, method, QStringLiteral("UNAUTHENTICATED"), timer.nsecsElapsed() / 1000, peer);
        return {grpc::StatusCode::UNAUTHENTICATED, message.toStdString()};
    }
    if (refused == cfserver::BusinessServer::Refused::TooLarge) {
        m_log.call(user, method, QStringLiteral("RESOURCE_EXHAUSTED"), timer.nsecsElapsed() / 1000, peer);
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, message.toStdString()};
    }
    // In this mode the result is known only after the data, so it travels in a closing part marked
    // final. If an earlier part could not be delivered, that one is not tried.
    if (streamed) {
        if (sent) {
            cfbiz::CallReply last;
            last.set_result(result);
            last.set_message(message.toStdString());
            last.set_final(true);
            sent = writer->Write(last);
        }
    } else {
        if (result < 0)
            data.clear(); // a refusal answers no data, even if pieces were written before it
        cfbiz::CallReply head;
        head.set_result(result);
        head.set_message(message.toStdString());
        // The first part of the data rides along with the result, and send delivers what follows
        // it. When everything fits, the remaining slice is empty and no further part is written.
        const qsizetype n = std::min<qsizetype>(kChunkBytes, data.size());
        head.set_data(data.constData(), size_t(n));
        sent = writer->Write(head) && send(QByteArrayView(data).sliced(n));
    }
    // A failed write is logged as CANCELLED even when the method itself succeeded, because the
    // caller did not get the whole answer.
    m_log.call(user, method, sent ? QString::number(result) : QStringLiteral("CANCELLED"), timer.nsecsElapsed() / 1000,
               peer);
    return grpc::Status::OK;
}

} // namespace cfbizd
