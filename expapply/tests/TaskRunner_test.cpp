/*
 * Tests how TaskRunner schedules a batch of tasks. Tracker makes tasks that add their cost to a
 * shared held counter, raise the recorded peak, check the stop flag between 20 one-millisecond
 * sleeps, then give their cost back and count themselves as run. The tests check three things: the
 * memory budget caps the peak, a thrown error reaches run() and cuts the batch short, and a poll
 * answering false ends the run as stopped.
 */
#include "TaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace expapply {
namespace {

using namespace std::chrono_literals;

// Tasks that hold their memory cost for a moment and record the most held at once.
struct Tracker {
    // Cost that running tasks hold right now, summed across threads.
    std::atomic<uint64_t> held{0};
    // Largest value held has reached; it only grows.
    std::atomic<uint64_t> peak{0};
    std::atomic<int> ran{0};

    Task task(uint64_t cost) {
        return {cost, [this, cost](unsigned, const std::atomic<bool>& stop) {
                    // On failure, compare_exchange_weak reloads seen, so the loop ends once peak
                    // is at least now, even when another thread stored a larger value first.
                    uint64_t now = held += cost;
                    uint64_t seen = peak;
                    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                    }
                    for (int i = 0; i < 20; ++i) {
                        checkStop(stop);
                        std::this_thread::sleep_for(1ms);
                    }
                    held -= cost;
                    ++ran;
                }};
    }
};

TEST(TaskRunnerTest, KeepsRunningTasksWithinTheMemoryBudget) {
    struct Case {
        uint64_t cost;
        uint64_t budget;
        uint64_t peakAtMost;
    };
    // Two fit side by side; one alone exceeds the budget and still runs, by itself.
    for (const Case& c : {Case{40, 100, 80}, Case{60, 100, 60}, Case{150, 100, 150}}) {
        Tracker tracker;
        std::vector<Task> tasks;
        for (int i = 0; i < 6; ++i) {
            tasks.push_back(tracker.task(c.cost));
        }
        TaskRunner runner(3, c.budget);
        EXPECT_EQ(runner.run(tasks, [] { return true; }), TaskRunner::Outcome::completed);
        EXPECT_EQ(tracker.ran, 6);
        EXPECT_LE(tracker.peak, c.peakAtMost) << "cost " << c.cost;
    }
}

TEST(TaskRunnerTest, AFailingTaskStopsTheRestAndItsErrorReachesTheCaller) {
    Tracker tracker;
    std::vector<Task> tasks;
    // The first task throws at once. Its cost of 1 fits beside the others.
    tasks.push_back(
        {1, [](unsigned, const std::atomic<bool>&) { throw std::runtime_error("broken"); }});
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(tracker.task(1));
    }
    TaskRunner runner(2, 100);
    EXPECT_THROW(runner.run(tasks, [] { return true; }), std::runtime_error);
    EXPECT_LT(tracker.ran, 20);
}

TEST(TaskRunnerTest, PollAnsweringFalseStopsRunningTasks) {
    Tracker tracker;
    std::vector<Task> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(tracker.task(1));
    }
    int polls = 0;
    TaskRunner runner(2, 100, 1ms);
    // ++polls gives 1, 2, 3, so the poll answers true twice and false on its third call.
    EXPECT_EQ(runner.run(tasks, [&] { return ++polls < 3; }), TaskRunner::Outcome::stopped);
    EXPECT_LT(tracker.ran, 20);
}

}  // namespace
}  // namespace expapply
