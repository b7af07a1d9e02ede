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
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back([job = std::move(job), done](cfserver::BusinessServer& server) {
            job(server);
            done->set_value();
        });
    }
    m_wake.notify_one();
    return finished;
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

void WorkerPool::work(int)
{
    cfserver::BusinessServer server;
    QString error;
    const bool opened = server.open(m_url, &error);
    server.setSessionIdle(m_idle);
    server.setMaxPeerFailures(m_maxPeerFailures);
    server.setSessionLifetime(m_lifetime);
    server.setNotice(m_notice);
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
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, nothing left
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job(server);
    }
}

} // namespace cfbizd
