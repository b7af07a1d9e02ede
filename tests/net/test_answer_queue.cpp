// Answers between cfbizd's workers and the threads that write them: past the memory cap an answer read as it comes
// makes its worker wait for room (all of it arrives, in order, and the memory held never passes the cap), a caller
// that goes away frees the waiting worker, and past the waiting workers' limit, or for an answer wanted whole, a long
// answer is refused as busy while short ones still pass.
#include "AnswerQueue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>

using cfbizd::AnswerMemory;
using cfbizd::AnswerQueue;

namespace {

constexpr qint64 kCap = qint64{1} << 20;
constexpr qsizetype kPiece = qsizetype{256} * 1024;

QByteArray piece(int n)
{
    return QByteArray(kPiece, char('a' + n % 26));
}

// Waits up to five seconds for done().
template <class F> bool eventually(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 5000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(AnswerQueue, AnAnswerManyTimesTheCapReachesASlowReaderWholeWithinTheCap)
{
    AnswerMemory memory(kCap, 4);
    AnswerQueue answer(memory, [] { return true; });
    constexpr int kPieces = 48; // twelve times the cap
    std::atomic<bool> refused{false};
    std::thread worker([&] {
        for (int i = 0; i < kPieces; ++i)
            refused = refused || !answer.push(piece(i));
        answer.close();
    });
    QByteArray got;
    int pieces = 0;
    qint64 most = 0;
    while (answer.pop(got)) {
        most = std::max(most, memory.held());
        EXPECT_EQ(got, piece(pieces)) << "piece " << pieces;
        if (pieces++ % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a slow reader now and then
        answer.give(got.size());
    }
    worker.join();
    EXPECT_FALSE(refused);
    EXPECT_FALSE(answer.busy());
    EXPECT_EQ(pieces, kPieces);
    EXPECT_LE(most, kCap);
    EXPECT_EQ(memory.held(), 0);
}

TEST(AnswerQueue, AWaitingWorkerGoesFreeWhenItsCallerIsGoneOrItsWriterGivesUp)
{
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "the caller cancelled" : "the writer abandoned the answer");
        AnswerMemory memory(kCap, 4);
        std::atomic<bool> wanted{true};
        AnswerQueue answer(memory, [&] { return wanted.load(); });
        std::atomic<int> pushed{0};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            while (answer.push(piece(pushed)))
                ++pushed;
            done = true;
        });
        // Nobody reads: the worker fills the cap and waits.
        ASSERT_TRUE(eventually([&] { return memory.held() == kCap; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done);
        EXPECT_EQ(pushed, int(kCap / kPiece));
        if (cancelled)
            wanted = false;
        else
            answer.abandon();
        EXPECT_TRUE(eventually([&] { return done.load(); }));
        worker.join();
        EXPECT_FALSE(answer.busy()) << "a call that went away is not the server being busy";
        answer.close();
        QByteArray got;
        while (answer.pop(got))
            answer.give(got.size());
        EXPECT_EQ(memory.held(), 0);
    }
}

TEST(AnswerQueue, PastTheWaitingLimitOrWantedWholeALongAnswerIsBusyAndAShortOneStillPasses)
{
    AnswerMemory memory(kCap, 1);
    AnswerQueue first(memory, [] { return true; });
    for (int i = 0; i < int(kCap / kPiece); ++i)
        ASSERT_TRUE(first.push(piece(i)));
    // The one worker allowed to wait.
    std::atomic<bool> wanted{true}, waited{false};
    AnswerQueue second(memory, [&] { return wanted.load(); });
    std::thread waiting([&] { waited = second.push(piece(0)); });
    ASSERT_TRUE(eventually([&] {
        // Until the other waits, the probe itself would wait: it gives up at once instead.
        AnswerQueue probe(memory, [] { return false; });
        return !probe.push(piece(0)) && probe.busy();
    })) << "a second waiter is refused as busy";
    AnswerQueue whole(memory);
    EXPECT_FALSE(whole.push(piece(0)));
    EXPECT_TRUE(whole.busy());
    AnswerQueue small(memory);
    EXPECT_TRUE(small.push(QByteArray(AnswerMemory::kSmallAnswerBytes, 's')));
    // The first answer read: the waiting one gets its room.
    first.close();
    QByteArray got;
    while (first.pop(got))
        first.give(got.size());
    waiting.join();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(second.busy());
}

TEST(AnswerQueue, APieceLargerThanTheCapGoesAloneOnceNothingElseIsHeld)
{
    AnswerMemory memory(kCap, 4);
    AnswerQueue other(memory, [] { return true; });
    ASSERT_TRUE(other.push(piece(0)));
    AnswerQueue large(memory, [] { return true; });
    std::atomic<bool> pushed{false};
    std::thread worker([&] { pushed = large.push(QByteArray(2 * kCap, 'L')); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed) << "it waits while another answer holds memory";
    other.close();
    QByteArray got;
    while (other.pop(got))
        other.give(got.size());
    worker.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(memory.held(), 2 * kCap);
}
