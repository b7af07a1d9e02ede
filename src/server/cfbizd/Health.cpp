/*
 * Keeps a serving flag for each service name and answers health calls from these flags. One mutex
 * guards the flags and the shutdown mark; the setters change them under it and then wake the
 * watchers. Check answers once from the current state, while Watch keeps its thread for as long as
 * the call lasts and writes a message when the status differs from the one it sent last.
 */
#include "Health.h"

#include <chrono>

namespace cfbizd {

namespace {
// How often a watch with no change asks whether its caller is still there.
constexpr std::chrono::milliseconds kWatchSlice{200};
} // namespace

Health::Health()
{
    m_serving[""] = true;
}

void Health::SetServingStatus(const std::string& service, bool serving)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_shutdown)
            m_serving[service] = serving;
    }
    m_changed.notify_all();
}

void Health::SetServingStatus(bool serving)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_shutdown) {
            // Reaches only names already in the map; a new name has to be added with the overload
            // above.
            for (auto& [name, state] : m_serving)
                state = serving;
        }
    }
    m_changed.notify_all();
}

void Health::Shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the same lock as the flags, so a setter that comes later finds it and cannot
        // turn a name back to serving.
        m_shutdown = true;
        for (auto& [name, state] : m_serving)
            state = false;
    }
    m_changed.notify_all();
}

Health::Status Health::statusOf(const std::string& service) const
{
    const auto it = m_serving.find(service);
    if (it == m_serving.end())
        return grpc::health::v1::HealthCheckResponse::SERVICE_UNKNOWN;
    return it->second ? grpc::health::v1::HealthCheckResponse::SERVING
                      : grpc::health::v1::HealthCheckResponse::NOT_SERVING;
}

grpc::Status Health::Check(grpc::ServerContext* /*context*/, const grpc::health::v1::HealthCheckRequest* request,
                           grpc::health::v1::HealthCheckResponse* response)
{
    std::lock_guard lock(m_mutex);
    const Status status = statusOf(request->service());
    // An unknown name is an error here, whereas Watch sends SERVICE_UNKNOWN and goes on, as the
    // name may be set later.
    if (status == grpc::health::v1::HealthCheckResponse::SERVICE_UNKNOWN)
        return {grpc::StatusCode::NOT_FOUND, "unknown service"};
    response->set_status(status);
    return grpc::Status::OK;
}

grpc::Status Health::Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                           grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer)
{
    std::unique_lock lock(m_mutex);
    bool first = true;
    Status sent = grpc::health::v1::HealthCheckResponse::UNKNOWN;
    while (!context->IsCancelled()) {
        const Status now = statusOf(request->service());
        if (first || now != sent) {
            first = false;
            sent = now;
            grpc::health::v1::HealthCheckResponse response;
            response.set_status(now);
            // Write can block on a slow reader; with the lock held, that would stop the setters
            // and all other checks.
            lock.unlock();
            const bool written = writer->Write(response);
            lock.lock();
            if (!written)
                break;
        }
        // No predicate is needed, as the loop compares the status again after any wakeup. A change
        // made during the write above is noticed after one slice at the latest.
        m_changed.wait_for(lock, kWatchSlice);
    }
    return {grpc::StatusCode::CANCELLED, "the caller went away"};
}

} // namespace cfbizd
