#pragma once
// Worker threads, each with a business server of its own: a database connection is used only by the thread
// that opened it, so a call's work is handed to a worker rather than run on the network thread.
#include <cfserver/ServerApi.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cfbizd {

class WorkerPool {
public:
    // notice receives what the workers' connections report for the log (lost, back again).
    WorkerPool(QString url, int workers, qint64 sessionIdleSeconds, int maxPeerFailures,
               qint64 sessionLifetimeSeconds = cfserver::kDefaultSessionLifetimeSeconds,
               std::function<void(const QString&)> notice = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the workers and opens their connections; false with *error when one cannot connect.
    bool start(QString* error);
    // Runs job on the next free worker and waits until it is done.
    void run(const std::function<void(cfserver::BusinessServer&)>& job);
    // Queues job for the next free worker; the future is ready once it is done.
    std::future<void> post(std::function<void(cfserver::BusinessServer&)> job);
    int workers() const { return m_count; }
    // Lets the workers finish what is queued, then ends them.
    void stop();

private:
    // A worker waiting for a job. The pool wakes the one that went idle last: its thread, its connection and the
    // database's process behind it are still warm, where any waiter would be a cold one most of the time.
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };
    void work(int index);

    const QString m_url;
    const int m_count;
    const qint64 m_idle;
    const int m_maxPeerFailures;
    const qint64 m_lifetime;
    const std::function<void(const QString&)> m_notice;
    // The workers' sessions: a sign-out on one is honoured by all at once.
    const std::shared_ptr<cfserver::SessionCache> m_sessions = cfserver::BusinessServer::newSessionCache();
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void(cfserver::BusinessServer&)>> m_queue;
    std::vector<std::unique_ptr<Idle>> m_slots; // one per worker, as long as the pool
    std::vector<Idle*> m_waiting;               // waiting workers, the last one went idle last
    std::vector<std::thread> m_threads;
    int m_opened = 0;
    QString m_error;
    bool m_stopping = false;
};

} // namespace cfbizd
