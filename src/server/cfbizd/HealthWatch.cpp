/*
 * Probes the database on a thread of its own and passes the outcome to the health service when it
 * changes. Probes run without the mutex, publishing with it, so setDraining and the probe thread
 * cannot overtake each other.
 */
#include "HealthWatch.h"
#include <cfserver/ServerApi.h>

#include <cfbiz.grpc.pb.h>

namespace cfbizd {

namespace {

constexpr auto kProbeEvery = std::chrono::milliseconds(1000);

} // namespace

HealthWatch::HealthWatch(QString url, grpc::HealthCheckServiceInterface* health, CallLog& log)
    : m_url(std::move(url)), m_health(health), m_log(log)
{
}

HealthWatch::~HealthWatch()
{
    stop();
}

void HealthWatch::start()
{
    m_thread = std::thread([this] { run(); });
}

void HealthWatch::setDraining()
{
    std::lock_guard lock(m_mutex);
    m_draining = true;
    publish(false);
}

void HealthWatch::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so run cannot miss the wakeup between testing m_stop and falling
        // asleep.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Called with m_mutex held.
void HealthWatch::publish(bool serving)
{
    // The initial -1 equals neither value, so the first result is always published.
    if (m_published == int(serving))
        return;
    m_health->SetServingStatus(serving);
    m_health->SetServingStatus(cfbiz::BusinessService::service_full_name(), serving);
    if (m_published >= 0 || !serving)
        m_log.note(
            serving ? QStringLiteral("cfbizd: health SERVING")
                    : QStringLiteral("cfbizd: health NOT_SERVING%1")
                          .arg(m_draining ? QStringLiteral(" (stopping)") : QStringLiteral(" (database unreachable)")));
    m_published = int(serving);
}

void HealthWatch::run()
{
    // A connection of its own, used by this thread only.
    cfserver::BusinessServer probe;
    bool opened = probe.open(m_url);
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        // A failed open is tried again each round; once it succeeds, later rounds only ping.
        const bool answers = opened ? probe.ping() : (opened = probe.open(m_url));
        lock.lock();
        if (m_stop)
            break;
        // m_draining is read after the probe, so a good answer cannot undo a setDraining that came
        // meanwhile.
        publish(answers && !m_draining);
        m_wake.wait_for(lock, kProbeEvery, [&] { return m_stop; });
    }
}

} // namespace cfbizd
