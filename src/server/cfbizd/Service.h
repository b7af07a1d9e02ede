#pragma once
// The business service over gRPC: sign-in, sign-out and business calls, each run on a worker of the pool.
#include "CallLog.h"
#include "WorkerPool.h"

#include <atomic>
#include <cfbiz.grpc.pb.h>

namespace cfbizd {

// Answers are sent in parts of this size, so that no message grows with the answer.
inline constexpr int kChunkBytes = 1024 * 1024;

class Service final : public cfbiz::BusinessService::Service {
public:
    // Answers are gzip-compressed; to loopback peers only when compressLoopback (there it costs time and saves
    // no network).
    Service(WorkerPool& pool, CallLog& log, bool compressLoopback)
        : m_pool(pool), m_log(log), m_compressLoopback(compressLoopback)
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
    std::atomic<bool> m_stopping = false;
};

} // namespace cfbizd
