#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace expapply {

// Thrown by a task that sees the stop flag; the runner swallows it.
struct TaskStopped {};

// Throws TaskStopped once `stop` is set; tasks call it between chunks of work.
inline void checkStop(const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) {
        throw TaskStopped{};
    }
}

struct Task {
    // Bytes the task holds while it runs (mapped old file, decoder window, buffers).
    uint64_t memoryCost = 0;
    // `worker` is the index of the thread running it (0 .. threads-1), for per-thread state.
    std::function<void(unsigned worker, const std::atomic<bool>& stop)> run;
};

// Runs independent tasks on a few threads, in the given order, keeping the sum of the running
// tasks' memory costs within a budget (a task costing more than the whole budget runs alone).
// The calling thread only watches: it calls `poll` after each finished task and at least every
// `pollInterval`, so callbacks to the library's caller stay on the caller's thread.
class TaskRunner {
public:
    enum class Outcome { completed, stopped };

    TaskRunner(unsigned threads, uint64_t memoryBudget,
               std::chrono::milliseconds pollInterval = std::chrono::milliseconds(50));

    // `poll` returns false to stop: running tasks see the stop flag, no new task starts, and
    // the outcome is `stopped`. A task that throws stops the others the same way and its
    // exception is rethrown here once every thread has ended.
    Outcome run(std::vector<Task>& tasks, const std::function<bool()>& poll);

private:
    unsigned threads_;
    uint64_t memoryBudget_;
    std::chrono::milliseconds pollInterval_;
};

// Worker threads for a machine: one per core, at least one and at most four.
unsigned defaultWorkerCount();

}  // namespace expapply
