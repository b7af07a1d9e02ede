/*
 * Passes an answer piece by piece from the thread that produces it to the one that sends it, and
 * counts the bytes against the cap in AnswerMemory. push reserves room before it queues a piece;
 * pop hands the piece out, but its bytes stay counted until give. close lets pop finish the
 * remaining pieces, while abandon drops them and makes later pushes fail. Separately, WriteWatch
 * cancels gRPC calls whose write outlasts a time limit.
 */
#include "AnswerQueue.h"

#include <grpcpp/server_context.h>

namespace cfbizd {

bool AnswerMemory::take(qint64 n, qint64 answerBytes)
{
    // Adds first and takes back on refusal, so two threads cannot both pass on the same old
    // figure. With a cap of 100 and 90 held, a piece of 20 is refused, unless its answer is still
    // within kSmallAnswerBytes.
    const qint64 before = m_held.fetch_add(n);
    if (answerBytes + n <= kSmallAnswerBytes || before + n <= m_cap)
        return true;
    m_held -= n;
    return false;
}

AnswerMemory::Wait AnswerMemory::takeWaiting(qint64 n, const std::function<bool()>& wanted)
{
    std::unique_lock lock(m_mutex);
    if (m_waiting >= m_maxWaiting)
        return Wait::Busy;
    ++m_waiting;
    for (;;) {
        qint64 held = m_held.load();
        // With nothing held, even a piece larger than the cap is let in, as it would otherwise
        // never fit. The exchange is needed because take and give change m_held without this lock.
        if ((held == 0 || held + n <= m_cap) && m_held.compare_exchange_strong(held, held + n)) {
            --m_waiting;
            return Wait::Room;
        }
        if (!wanted()) {
            --m_waiting;
            return Wait::Unwanted;
        }
        // Room is announced, but wanted() can only be asked: a caller that goes away says nothing.
        m_room.wait_for(lock, kWaitSlice);
    }
}

void AnswerMemory::give(qint64 n)
{
    m_held -= n;
    // A waiter that misses this notice looks again after kWaitSlice.
    if (m_waiting > 0) {
        std::lock_guard lock(m_mutex);
        m_room.notify_all();
    }
}

AnswerQueue::~AnswerQueue()
{
    // Returns what was popped but not given back, and what is still queued.
    m_memory.give(m_taken);
}

bool AnswerQueue::push(QByteArrayView piece)
{
    if (piece.isEmpty())
        return true;
    if (m_abandoned)
        return false;
    const qint64 n = piece.size();
    // m_total changes on this thread only.
    if (!m_memory.take(n, m_total)) {
        // Waits before m_mutex is locked, so that pop and give can go on and free room.
        const AnswerMemory::Wait wait = m_wanted
                                            ? m_memory.takeWaiting(n, [this] { return !m_abandoned && m_wanted(); })
                                            : AnswerMemory::Wait::Busy;
        if (wait != AnswerMemory::Wait::Room) {
            if (wait == AnswerMemory::Wait::Busy)
                m_busy = true;
            return false;
        }
    }
    std::lock_guard lock(m_mutex);
    // abandon may have come during the wait. These bytes are not yet in m_taken, so they must be
    // returned here.
    if (m_abandoned) {
        m_memory.give(n);
        return false;
    }
    m_taken += n;
    m_total += n;
    m_pieces.emplace_back(piece.data(), piece.size());
    m_ready.notify_one();
    return true;
}

void AnswerQueue::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_ready.notify_one();
}

bool AnswerQueue::pop(QByteArray& piece)
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_closed || !m_pieces.empty(); });
    if (m_pieces.empty())
        return false;
    piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    return true;
}

bool AnswerQueue::drained()
{
    std::lock_guard lock(m_mutex);
    return m_closed && m_pieces.empty();
}

void AnswerQueue::give(qint64 n)
{
    std::lock_guard lock(m_mutex);
    // Keeps m_taken from going below zero, so no byte is returned twice.
    n = std::min(n, m_taken);
    m_taken -= n;
    m_memory.give(n);
}

void AnswerQueue::abandon()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    // Pieces already popped stay counted until give or the destructor.
    qint64 dropped = 0;
    for (const QByteArray& p : m_pieces)
        dropped += p.size();
    m_pieces.clear();
    m_taken -= dropped;
    m_memory.give(dropped);
}

WriteWatch::WriteWatch(std::chrono::milliseconds timeout) : m_timeout(timeout), m_thread([this] { run(); }) {}

WriteWatch::~WriteWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    // The lock is released before join, because run needs it to see m_stop and end.
    m_wake.notify_all();
    m_thread.join();
}

WriteWatch::Guard::Guard(WriteWatch& watch, grpc::ServerContext* context) : m_watch(watch), m_context(context)
{
    std::lock_guard lock(m_watch.m_mutex);
    m_watch.m_writes.emplace(context, std::chrono::steady_clock::now() + m_watch.m_timeout);
}

WriteWatch::Guard::~Guard()
{
    std::lock_guard lock(m_watch.m_mutex);
    if (const auto it = m_watch.m_writes.find(m_context); it != m_watch.m_writes.end())
        m_watch.m_writes.erase(it);
}

void WriteWatch::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Deadlines are looked at about every 200 ms, so a write limited to 1000 ms is cancelled
        // at roughly 1000 to 1200 ms.
        m_wake.wait_for(lock, std::chrono::milliseconds(200));
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [context, deadline] : m_writes) {
            // Under the lock: the guard of this write cannot end, nor its call, while it is cancelled.
            if (deadline < now)
                context->TryCancel();
        }
    }
}

} // namespace cfbizd
