#pragma once
// The business service over gRPC: sign-in, sign-out and business calls, each run on a worker of the pool. Ask, the
// call with its answer whole in one reply, is served by the async service on the worker that receives it.
#include "AnswerQueue.h"
#include "CallLog.h"
#include "ClientAddress.h"
#include "WorkerPool.h"

#include <atomic>
#include <cfbiz.grpc.pb.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cfbizd {

// Answers are sent in parts of this size, so that no message grows with the answer.
inline constexpr int kChunkBytes = 1024 * 1024;
// A last part up to this size goes out together with the status: it fits the window of a fresh stream, so it cannot
// wait there for a reader that does not read.
inline constexpr int kLastWithStatusBytes = 16 * 1024;

class Service final : public cfbiz::BusinessService::WithAsyncMethod_Ask<cfbiz::BusinessService::Service> {
public:
    // Answers are gzip-compressed; to loopback peers only when compressLoopback (there it costs time and saves
    // no network).
    // Answers waiting for their readers share memory; a write making no progress is cancelled by watch.
    // Peers in proxies name their client in X-Forwarded-For.
    Service(WorkerPool& pool, CallLog& log, bool compressLoopback, AnswerMemory& memory, WriteWatch& watch,
            TrustedProxies proxies = {})
        : m_pool(pool), m_log(log), m_compressLoopback(compressLoopback), m_memory(memory), m_watch(watch),
          m_proxies(std::move(proxies)),
          m_signInSlots(std::max(1, std::min(cfserver::BusinessServer::maxParallelHashing(), pool.workers() / 2)))
    {
    }

    // From now on every new call is refused as UNAVAILABLE; calls already running finish.
    void stopAccepting();
    // Waits until no call is running or the deadline passed; true when none is left.
    bool waitForCallsInFlight(std::chrono::steady_clock::time_point deadline);
    // Asks are taken from cq by the workers, this many waiting to be received at any time.
    void startAsking(grpc::ServerCompletionQueue* cq, int waiting);
    // No Ask is requested any more (after the server shut down, before cq does).
    void stopAsking();

    grpc::Status SignIn(grpc::ServerContext* context, const cfbiz::SignInRequest* request,
                        cfbiz::SignInReply* reply) override;
    grpc::Status SignOut(grpc::ServerContext* context, const cfbiz::SignOutRequest* request,
                         cfbiz::SignOutReply* reply) override;
    grpc::Status Call(grpc::ServerContext* context, const cfbiz::CallRequest* request,
                      grpc::ServerWriter<cfbiz::CallReply>* writer) override;

private:
    // One call as every RPC sees it: who calls from where, and what its log line says.
    struct Rpc {
        grpc::ServerContext* context = nullptr;
        ClientAddress client;
        QString user;   // "?" for a name nobody knows; empty: no user
        QString result; // the business result, or why there was none; a status that is not OK names itself
    };
    // A call that just came: who calls from where (behind a trusted balancer too). Ask's steps use it as serve does.
    Rpc begin(grpc::ServerContext& context) const;
    // Its one log line, however it ended.
    void logAnswer(const Rpc& rpc, const QString& method, const grpc::Status& status, qint64 micros);
    // What every RPC does, in one place: refused as UNAVAILABLE while stopping, counted while in flight, the
    // client's address found, and one log line however it ends.
    template <class Body> grpc::Status serve(grpc::ServerContext* context, const QString& method, Body&& body);
    bool enter();
    void leave();
    class Asked;
    void requestAsk(grpc::ServerCompletionQueue* cq);
    // One Ask on this worker's business server; the answer's bytes held from the memory in *taken.
    grpc::Status ask(Rpc& rpc, const cfbiz::CallRequest& request, cfbiz::CallReply& reply,
                     cfserver::BusinessServer& server, const std::atomic<bool>& cancelled, qint64& taken);

    WorkerPool& m_pool;
    CallLog& m_log;
    const bool m_compressLoopback;
    AnswerMemory& m_memory;
    WriteWatch& m_watch;
    const TrustedProxies m_proxies;
    // Sign-ins on workers at once: each hashes for a while, and the other calls need workers meanwhile.
    const int m_signInSlots;
    std::mutex m_signInMutex;
    std::condition_variable m_signInFree;
    int m_signInsRunning = 0;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_inFlight = 0;
    bool m_stopping = false;
    std::mutex m_askMutex;
    bool m_asking = false;
};

} // namespace cfbizd
