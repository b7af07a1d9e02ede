#pragma once
// The business service over gRPC: sign-in, sign-out and business calls, each run on a worker of the pool.
#include "AnswerQueue.h"
#include "CallLog.h"
#include "WorkerPool.h"

#include <atomic>
#include <cfbiz.grpc.pb.h>
#include <condition_variable>
#include <mutex>

namespace cfbizd {

// Answers are sent in parts of this size, so that no message grows with the answer.
inline constexpr int kChunkBytes = 1024 * 1024;

class Service final : public cfbiz::BusinessService::Service {
public:
    // Answers are gzip-compressed; to loopback peers only when compressLoopback (there it costs time and saves
    // no network).
    // Answers waiting for their readers share memory; a write making no progress is cancelled by watch.
    Service(WorkerPool& pool, CallLog& log, bool compressLoopback, AnswerMemory& memory, WriteWatch& watch)
        : m_pool(pool), m_log(log), m_compressLoopback(compressLoopback), m_memory(memory), m_watch(watch),
          m_signInSlots(std::max(1, std::min(cfserver::BusinessServer::maxParallelHashing(), pool.workers() / 2)))
    {
    }

    // From now on every new call is refused as UNAVAILABLE; calls already running finish.
    void stopAccepting() { m_stopping = true; }

    grpc::Status SignIn(grpc::ServerContext* context, const cfbiz::SignInRequest* request,
                        cfbiz::SignInReply* reply) override;
    grpc::Status SignOut(grpc::ServerContext* context, const cfbiz::SignOutRequest* request,
                         cfbiz::SignOutReply* reply) override;
    grpc::Status Call(grpc::ServerContext* context, const cfbiz::CallRequest* request,
                      grpc::ServerWriter<cfbiz::CallReply>* writer) override;

private:
    WorkerPool& m_pool;
    CallLog& m_log;
    const bool m_compressLoopback;
    AnswerMemory& m_memory;
    WriteWatch& m_watch;
    // Sign-ins on workers at once: each hashes for a while, and the other calls need workers meanwhile.
    const int m_signInSlots;
    std::mutex m_signInMutex;
    std::condition_variable m_signInFree;
    int m_signInsRunning = 0;
    std::atomic<bool> m_stopping = false;
};

} // namespace cfbizd
