/*
 * Checks that TSingletone and TKeyInstance build each instance only once, even when eight threads
 * use it for the first time at the same moment. Counter and Record keep their constructors private
 * and befriend the template, so instances come only through getInstance. Global atomic counters
 * record how many were built. In each test, every thread compares the address it got with the
 * first address published.
 */
#include "util/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gCounterConstructions{0};

class Counter : public _Util::TSingletone<Counter> {
public:
    int value = 0;

private:
    friend class _Util::TSingletone<Counter>;
    Counter() { ++gCounterConstructions; }
};

enum Key : int { none = 0, first = 1, second = 2 };

std::atomic<int> gRecordConstructions{0};

class Record : public _Util::TKeyInstance<Key, Record> {
public:
    Key key;

private:
    friend class _Util::TKeyInstance<Key, Record>;
    // Construction with none is not counted, so emptyInstance, whose key is none, does not change
    // the count of keyed records.
    explicit Record(Key k) : key(k) {
        if (k != none) {
            ++gRecordConstructions;
        }
    }
};

// Runs `body` on several threads released at the same moment.
template <typename Body>
void onManyThreadsAtOnce(Body body) {
    // Threads spin until go is set, so all eight are started before any of them calls body, which
    // widens the race on first use.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            body();
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
}

TEST(Singleton, ConcurrentFirstUseMakesOneInstance) {
    std::atomic<Counter*> seen{nullptr};
    std::atomic<int> mismatches{0};
    onManyThreadsAtOnce([&] {
        Counter* mine = &Counter::getInstance();
        Counter* expected = nullptr;
        // The first thread publishes its pointer. For each later thread, the failed exchange loads
        // the published pointer into expected, and a different address counts as a mismatch.
        if (!seen.compare_exchange_strong(expected, mine) && expected != mine) {
            ++mismatches;
        }
    });
    EXPECT_EQ(mismatches.load(), 0);
    // Exactly one construction across all threads. This holds only while no other test in the
    // binary uses Counter.
    EXPECT_EQ(gCounterConstructions.load(), 1);
    Counter::getInstance().value = 5;
    EXPECT_EQ(Counter::getInstance().value, 5);
}

TEST(KeyInstance, OneRecordPerKeyMadeFromItsKey) {
    std::atomic<Record*> seen{nullptr};
    std::atomic<int> mismatches{0};
    onManyThreadsAtOnce([&] {
        Record* mine = &Record::getInstance(first);
        Record* expected = nullptr;
        if (!seen.compare_exchange_strong(expected, mine) && expected != mine) {
            ++mismatches;
        }
    });
    EXPECT_EQ(mismatches.load(), 0);
    // Record(first) was built once. Record(second) is built on its first use below, which raises
    // the count to 2.
    EXPECT_EQ(gRecordConstructions.load(), 1);

    Record& a = Record::getInstance(first);
    Record& b = Record::getInstance(second);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(a.key, first);
    EXPECT_EQ(b.key, second);
    EXPECT_EQ(gRecordConstructions.load(), 2);
    EXPECT_EQ(Record::emptyInstance().key, none);
    EXPECT_NE(&Record::emptyInstance(), &a);
}

}  // namespace
