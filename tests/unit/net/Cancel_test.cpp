#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "net/Cancel.h"

namespace {

class Pool : public _Util::CCancelObj::Pool {};

// Counts how often its work was interrupted.
class Token : public _Util::CCancelObj {
public:
    explicit Token(Pool* pool) : CCancelObj(pool) { enroll(); }
    ~Token() override { unregister(); }
    void onCancel() override { ++interrupts; }
    std::atomic<int> interrupts{0};
};

TEST(CancelPool, CancelAllReachesEveryRegisteredTokenAndNoOther) {
    Pool pool;
    pool.cancelAll();  // nothing registered: nothing happens

    Token first(&pool);
    Token second(&pool);
    Token unpooled(nullptr);
    EXPECT_FALSE(first.isCanceled());

    pool.cancelAll();
    pool.cancelAll();  // a second cancel marks nothing new
    for (Token* token : {&first, &second}) {
        EXPECT_TRUE(token->isCanceled());
        EXPECT_EQ(token->interrupts, 2);
    }
    EXPECT_FALSE(unpooled.isCanceled());
    EXPECT_EQ(unpooled.interrupts, 0);
}

TEST(CancelPool, TokensMadeAfterACancelStartUncancelledAndDestroyedOnesAreGone) {
    Pool pool;
    { Token gone(&pool); }
    pool.cancelAll();  // would touch the destroyed token if it were still registered
    Token later(&pool);
    EXPECT_FALSE(later.isCanceled());
}

// Workers create and destroy tokens while another thread cancels over and over: no token is
// interrupted after its destruction began and the pool ends empty (checked by the sanitizers
// and by the last cancel, which must reach nothing).
TEST(CancelPool, ConcurrentCancelAndTokenLifetimes) {
    Pool pool;
    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto token = std::make_unique<Token>(&pool);
                std::this_thread::yield();
            }
        });
    }
    std::thread canceller([&] {
        while (running) {
            pool.cancelAll();
            std::this_thread::yield();
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
    running = false;
    canceller.join();

    int reached = 0;
    pool.forEach([&](_Util::CCancelObj*) { ++reached; });
    EXPECT_EQ(reached, 0);
}

}  // namespace
