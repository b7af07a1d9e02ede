#pragma once
// Worker threads, each with a business server of its own: a database connection is used only by the thread
// that opened it. The workers are also the threads that take the server's completion queue: a call answered by
// the async service runs on the worker that received it, with no hand-over to another thread.
#include <cfserver/ServerApi.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace grpc {
class ServerCompletionQueue;
}

namespace cfbizd {

class WorkerPool {
public:
    // What a tag of the completion queue stands for: a step of a call answered on the workers, or a posted job.
    // ok is what the queue said. It runs on whichever worker took the tag, with that worker's business server.
    class Event {
    public:
        Event() = default;
        virtual ~Event() = default;
        Event(const Event&) = delete;
        Event& operator=(const Event&) = delete;
        virtual void proceed(bool ok, cfserver::BusinessServer& server) = 0;
        // Done in a moment without the database: the worker that took it keeps waiting on the queue afterwards.
        virtual bool quick() const { return false; }
    };

    // notice receives what the workers' connections report for the log (lost, back again).
    WorkerPool(QString url, int workers, qint64 sessionIdleSeconds, int maxPeerFailures,
               qint64 sessionLifetimeSeconds = cfserver::kDefaultSessionLifetimeSeconds,
               std::function<void(const QString&)> notice = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the workers and opens their connections; false with *error when one cannot connect.
    bool start(QString* error);
    // From now on the workers take their work from cq, which only they poll; jobs posted before wait until then.
    void serve(grpc::ServerCompletionQueue* cq);
    // Runs job on the next free worker and waits until it is done.
    void run(const std::function<void(cfserver::BusinessServer&)>& job);
    // Queues job for the next free worker; the future is ready once it is done (or it was dropped at stop).
    std::future<void> post(std::function<void(cfserver::BusinessServer&)> job);
    int workers() const { return m_count; }
    // Shuts the queue down (the server must have shut down before), lets the workers finish what it still holds,
    // then ends them.
    void stop();

private:
    class Job;
    // A worker waiting for its turn at the queue.
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };
    void work();
    // Under m_mutex: a worker is no longer waiting on the queue; when none is left, the one that went idle last takes
    // its place.
    Idle* leaveQueue();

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
    grpc::ServerCompletionQueue* m_cq = nullptr;
    std::vector<Job*> m_early; // posted before serve()
    // Workers waiting on the queue (see kMaxPollers). The others wait in m_resting, the last one that went idle woken
    // first: its thread, its connection and the database's process behind it are still warm, where a worker the
    // queue picked among all would be a cold one most of the time.
    int m_polling = 0;
    std::vector<Idle*> m_resting;
    bool m_drained = false;
    std::vector<std::thread> m_threads;
    int m_opened = 0;
    QString m_error;
    bool m_stopping = false;
};

} // namespace cfbizd
