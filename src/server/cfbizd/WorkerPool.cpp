#include "WorkerPool.h"

#include <future>

namespace cfbizd {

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
        m_slots.push_back(std::make_unique<Idle>());
    for (int i = 0; i < m_count; ++i)
        m_threads.emplace_back([this, i] { work(i); });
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

void WorkerPool::run(const std::function<void(cfserver::BusinessServer&)>& job)
{
    post([&job](cfserver::BusinessServer& server) { job(server); }).wait();
}

std::future<void> WorkerPool::post(std::function<void(cfserver::BusinessServer&)> job)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Idle* next = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back([job = std::move(job), done](cfserver::BusinessServer& server) {
            job(server);
            done->set_value();
        });
        if (!m_waiting.empty()) {
            next = m_waiting.back();
            m_waiting.pop_back();
            next->woken = true;
        }
    }
    if (next)
        next->wake.notify_one();
    return finished;
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (Idle* idle : m_waiting) {
            idle->woken = true;
            idle->wake.notify_one();
        }
        m_waiting.clear();
    }
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

void WorkerPool::work(int index)
{
    Idle& me = *m_slots[size_t(index)];
    cfserver::BusinessServer server;
    QString error;
    const bool opened = server.open(m_url, &error);
    server.setSessionIdle(m_idle);
    server.setMaxPeerFailures(m_maxPeerFailures);
    server.setSessionLifetime(m_lifetime);
    server.setNotice(m_notice);
    server.shareSessions(m_sessions);
    {
        std::lock_guard lock(m_mutex);
        if (opened)
            ++m_opened;
        else if (m_error.isEmpty())
            m_error = error;
    }
    m_ready.notify_all();
    if (!opened)
        return;
    for (;;) {
        std::function<void(cfserver::BusinessServer&)> job;
        {
            std::unique_lock lock(m_mutex);
            while (!m_stopping && m_queue.empty()) {
                me.woken = false;
                m_waiting.push_back(&me);
                me.wake.wait(lock, [&] { return me.woken; });
            }
            if (m_queue.empty())
                return; // stopping, nothing left
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job(server);
    }
}

} // namespace cfbizd
