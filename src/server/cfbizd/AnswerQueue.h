#pragma once
// Answers on their way to callers. A worker makes an answer inside its transaction and hands the pieces to the call's
// own thread, which writes them at the caller's pace: a slow reader holds neither a worker nor a transaction. All
// answers waiting together hold at most a cap of memory, and a write that makes no progress for too long cancels
// its call.
#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace grpc {
class ServerContext;
}

namespace cfbizd {

// Bytes of all answers not yet written. An answer of up to kSmallAnswerBytes is never refused, so that short calls
// (the server's date, one rule) still go through while long lists are held up. An answer whose reader takes the parts
// as they come waits for room instead of being refused; it holds a worker meanwhile, so only so many wait at once.
class AnswerMemory {
public:
    static constexpr qint64 kSmallAnswerBytes = qint64{64} * 1024;
    // How long a waiting answer sleeps before it asks again whether it is still wanted.
    static constexpr std::chrono::milliseconds kWaitSlice{20};
    AnswerMemory(qint64 capBytes, int maxWaiting) : m_cap(capBytes), m_maxWaiting(std::max(1, maxWaiting)) {}
    // n more bytes for an answer that has taken answerBytes so far; false past the cap.
    bool take(qint64 n, qint64 answerBytes);
    enum class Wait { Room, Busy, Unwanted };
    // The same, waiting for room while wanted() holds. Busy when too many wait already. A piece larger than the cap
    // gets room once nothing else is held.
    Wait takeWaiting(qint64 n, const std::function<bool()>& wanted);
    void give(qint64 n);
    qint64 held() const { return m_held; }

private:
    const qint64 m_cap;
    const int m_maxWaiting;
    std::atomic<qint64> m_held{0};
    std::atomic<int> m_waiting{0};
    std::mutex m_mutex;
    std::condition_variable m_room;
};

// One call's answer between the worker that makes it and the thread that writes it.
class AnswerQueue {
public:
    // With wanted, the worker waits for room while it holds (the reader takes the parts as they come, so room comes
    // as it reads); without, an answer past the cap is refused (its reader wants it whole).
    explicit AnswerQueue(AnswerMemory& memory, std::function<bool()> wanted = {})
        : m_memory(memory), m_wanted(std::move(wanted))
    {
    }
    ~AnswerQueue();
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;

    // The worker's side: false when the memory is used up (busy() tells) or the writer gave up.
    bool push(QByteArrayView piece);
    void close();
    // The writer's side: the next piece, waiting for one; false once closed and empty. give() after writing it.
    bool pop(QByteArray& piece);
    // Closed with nothing left: the piece popped last was the last one.
    bool drained();
    void give(qint64 n);
    // The caller is gone: what comes now is dropped.
    void abandon();
    bool busy() const { return m_busy; }

private:
    AnswerMemory& m_memory;
    const std::function<bool()> m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_pieces;
    qint64 m_taken = 0, m_total = 0;
    bool m_closed = false;
    std::atomic<bool> m_abandoned{false}, m_busy{false};
};

// Cancels a call whose write has not finished within the timeout: a reader that stops reading cannot hold its
// thread and its answer's memory for ever.
class WriteWatch {
public:
    explicit WriteWatch(std::chrono::milliseconds timeout);
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Watches one write for as long as it lives.
    class Guard {
    public:
        Guard(WriteWatch& watch, grpc::ServerContext* context);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        WriteWatch& m_watch;
        grpc::ServerContext* m_context;
    };

private:
    void run();
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<grpc::ServerContext*, std::chrono::steady_clock::time_point> m_writes;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace cfbizd
