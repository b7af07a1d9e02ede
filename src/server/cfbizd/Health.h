#pragma once
// The standard health service, served by cfbizd itself: gRPC's built-in one runs on threads of its own that also
// read the calls' sockets, so that a call read there reaches its worker only through another thread.
#include <health.grpc.pb.h>

#include <condition_variable>
#include <grpcpp/health_check_service_interface.h>
#include <map>
#include <mutex>
#include <string>

namespace cfbizd {

class Health final : public grpc::health::v1::Health::Service, public grpc::HealthCheckServiceInterface {
public:
    // "" is SERVING from the start, as with gRPC's own service.
    Health();

    void SetServingStatus(const std::string& service, bool serving) override;
    void SetServingStatus(bool serving) override;
    // NOT_SERVING for every name from now on, whatever is set later.
    void Shutdown() override;

    grpc::Status Check(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                       grpc::health::v1::HealthCheckResponse* response) override;
    // The status now and each change, until the caller goes or the server stops.
    grpc::Status Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                       grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;

private:
    using Status = grpc::health::v1::HealthCheckResponse::ServingStatus;
    Status statusOf(const std::string& service) const; // under m_mutex; SERVICE_UNKNOWN for a name never set

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, bool> m_serving;
    bool m_shutdown = false;
};

} // namespace cfbizd
