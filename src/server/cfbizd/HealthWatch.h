#pragma once
// What the health service answers, for "" and for the business service's own name: SERVING only while the
// database answers (probed about once a second on a connection of its own) and the server is not stopping,
// so that a balancer sends nobody to a server that cannot serve.
#include "CallLog.h"

#include <QString>
#include <condition_variable>
#include <grpcpp/health_check_service_interface.h>
#include <mutex>
#include <thread>

namespace cfbizd {

class HealthWatch {
public:
    // health is the server's; it outlives this watch.
    HealthWatch(QString url, grpc::HealthCheckServiceInterface* health, CallLog& log);
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

    void start();
    // NOT_SERVING from now on, whatever the database says.
    void setDraining();
    void stop();

private:
    void run();
    void publish(bool serving);

    const QString m_url;
    grpc::HealthCheckServiceInterface* const m_health; // not owned
    CallLog& m_log;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false, m_draining = false;
    int m_published = -1; // what the health service says now: -1 not yet, 0 NOT_SERVING, 1 SERVING
    std::thread m_thread;
};

} // namespace cfbizd
