#include "WorkerPool.h"

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

namespace cfbizd {

namespace {
// Workers waiting on the queue. The worker that takes a call wakes another only when it leaves none waiting; a
// worker done with its call waits on the queue again while fewer than kMaxPollers do. More waiting at once let the
// queue pick among them, and most calls would find a cold one; one alone makes every call wait for a wake-up under
// load.
constexpr int kMinPollers = 1;
constexpr int kMaxPollers = 4;
} // namespace

// A job comes to the workers through the queue as an alarm that is due at once.
class WorkerPool::Job final : public Event {
public:
    explicit Job(std::function<void(cfserver::BusinessServer&)> job) : m_job(std::move(job)) {}
    std::future<void> finished() { return m_done.get_future(); }
    void arm(grpc::ServerCompletionQueue* cq) { m_alarm.Set(cq, gpr_time_0(GPR_CLOCK_MONOTONIC), this); }
    void proceed(bool /*ok*/, cfserver::BusinessServer& server) override
    {
        m_job(server);
        m_done.set_value();
        delete this;
    }

private:
    std::function<void(cfserver::BusinessServer&)> m_job;
    std::promise<void> m_done;
    grpc::Alarm m_alarm;
};

WorkerPool::WorkerPool(QString url, int workers, qint64 sessionIdleSeconds, int maxPeerFailures,
                       qint64 sessionLifetimeSeconds, std::function<void(const QString&)> notice)
    : m_url(std::move(url)), m_count(std::max(1, workers)), m_idle(sessionIdleSeconds),
      m_maxPeerFailures(maxPeerFailures), m_lifetime(sessionLifetimeSeconds), m_notice(std::move(notice))
{
}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::start(QString* error)
{
    for (int i = 0; i < m_count; ++i)
        m_threads.emplace_back([this] { work(); });
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_opened == m_count || !m_error.isEmpty(); });
    if (!m_error.isEmpty()) {
        if (error)
            *error = m_error;
        lock.unlock();
        stop();
        return false;
    }
    return true;
}

void WorkerPool::serve(grpc::ServerCompletionQueue* cq)
{
    std::lock_guard lock(m_mutex);
    m_cq = cq;
    for (Job* job : m_early)
        job->arm(cq);
    m_early.clear();
    m_ready.notify_all();
}

void WorkerPool::run(const std::function<void(cfserver::BusinessServer&)>& job)
{
    post([&job](cfserver::BusinessServer& server) { job(server); }).wait();
}

std::future<void> WorkerPool::post(std::function<void(cfserver::BusinessServer&)> job)
{
    auto* next = new Job(std::move(job));
    std::future<void> finished = next->finished();
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        delete next; // nobody is left to run it: the future says so at once
    else if (m_cq)
        next->arm(m_cq);
    else
        m_early.push_back(next);
    return finished;
}

void WorkerPool::stop()
{
    grpc::ServerCompletionQueue* cq = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping && m_cq)
            cq = m_cq;
        m_stopping = true;
        for (Job* job : m_early)
            delete job;
        m_early.clear();
    }
    m_ready.notify_all();
    if (cq)
        cq->Shutdown();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

void WorkerPool::work()
{
    cfserver::BusinessServer server;
    QString error;
    const bool opened = server.open(m_url, &error);
    server.setSessionIdle(m_idle);
    server.setMaxPeerFailures(m_maxPeerFailures);
    server.setSessionLifetime(m_lifetime);
    server.setNotice(m_notice);
    server.shareSessions(m_sessions);
    grpc::ServerCompletionQueue* cq = nullptr;
    {
        std::unique_lock lock(m_mutex);
        if (opened)
            ++m_opened;
        else if (m_error.isEmpty())
            m_error = error;
        m_ready.notify_all();
        if (!opened)
            return;
        m_ready.wait(lock, [&] { return m_cq || m_stopping; });
        cq = m_cq;
    }
    if (!cq)
        return;
    Idle me;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_drained)
                return;
            if (m_polling < kMaxPollers) {
                ++m_polling;
            } else {
                me.woken = false;
                m_resting.push_back(&me);
                me.wake.wait(lock, [&] { return me.woken; }); // counted as polling by whoever woke it
                if (m_drained)
                    return;
            }
        }
        void* tag = nullptr;
        bool ok = false;
        for (;;) {
            if (!cq->Next(&tag, &ok)) {
                std::lock_guard lock(m_mutex);
                m_drained = true;
                for (Idle* idle : m_resting) {
                    idle->woken = true;
                    idle->wake.notify_one();
                }
                m_resting.clear();
                return;
            }
            auto* event = static_cast<Event*>(tag);
            if (event->quick()) {
                event->proceed(ok, server);
                continue;
            }
            Idle* next = nullptr;
            {
                std::lock_guard lock(m_mutex);
                next = leaveQueue();
            }
            if (next)
                next->wake.notify_one();
            event->proceed(ok, server);
            break;
        }
    }
}

WorkerPool::Idle* WorkerPool::leaveQueue()
{
    --m_polling;
    if (m_resting.empty() || m_polling >= kMinPollers)
        return nullptr;
    Idle* next = m_resting.back();
    m_resting.pop_back();
    next->woken = true;
    ++m_polling;
    return next;
}

} // namespace cfbizd
