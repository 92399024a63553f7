/*
 * Runs tasks on worker threads while the calling thread watches. All bookkeeping (next index,
 * memory in use, counts, first failure) lives in run's locals behind one mutex. Workers take tasks
 * strictly in order, waiting on workerWake until the next task's cost fits the budget or nothing
 * is running, and signal watcherWake on every finish. The calling thread calls poll without
 * holding the lock and turns a false answer into the shared stop flag. It leaves its loop only
 * after every worker has exited, then joins them and rethrows the first failure.
 */
#include "TaskRunner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "ExaPatchApply.h"
#include "PatchError.h"

namespace expapply {

TaskRunner::TaskRunner(unsigned threads, uint64_t memoryBudget,
                       std::chrono::milliseconds pollInterval)
    : threads_(std::max(1u, threads)), memoryBudget_(memoryBudget), pollInterval_(pollInterval) {}

TaskRunner::Outcome TaskRunner::run(std::vector<Task>& tasks, const std::function<bool()>& poll) {
    std::mutex mutex;
    std::condition_variable workerWake;
    std::condition_variable watcherWake;
    size_t next = 0;
    uint64_t memoryInUse = 0;
    unsigned running = 0;
    unsigned exited = 0;
    size_t finished = 0;
    std::exception_ptr failure;
    std::atomic<bool> stop{false};

    auto work = [&](unsigned worker) {
        std::unique_lock lock(mutex);
        while (true) {
            // running == 0 lets a task costing more than the whole budget start once nothing else
            // runs. E.g. with budget 100 and costs 60 and 60, the second waits until the first
            // ends. The memoryInUse <= budget test keeps the subtraction from wrapping while an
            // oversized task runs.
            workerWake.wait(lock, [&] {
                return stop || next == tasks.size() || running == 0 ||
                       (memoryInUse <= memoryBudget_ &&
                        tasks[next].memoryCost <= memoryBudget_ - memoryInUse);
            });
            // Once stop is set no further task starts, though tasks already running finish or see
            // the flag themselves.
            if (stop || next == tasks.size()) {
                break;
            }
            Task& task = tasks[next++];
            memoryInUse += task.memoryCost;
            ++running;
            // The lock is released while the task runs so other workers can take tasks and the
            // watcher can poll.
            lock.unlock();
            try {
                task.run(worker, stop);
            } catch (const TaskStopped&) {
            } catch (...) {
                std::lock_guard failureLock(mutex);
                // Only the first exception is kept; setting stop makes the other workers quit
                // without taking new tasks.
                if (!failure) {
                    failure = std::current_exception();
                }
                stop = true;
            }
            lock.lock();
            memoryInUse -= task.memoryCost;
            --running;
            ++finished;
            workerWake.notify_all();
            watcherWake.notify_all();
        }
        ++exited;
        workerWake.notify_all();
        watcherWake.notify_all();
    };

    // No more threads than tasks. With no tasks none start, so exited already equals the thread
    // count and the watch loop ends after a single poll.
    unsigned threadCount = static_cast<unsigned>(std::min<size_t>(threads_, tasks.size()));
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < threadCount; ++i) {
            threads.emplace_back(work, i);
        }
    } catch (const std::system_error& error) {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        workerWake.notify_all();
        for (auto& thread : threads) {
            thread.join();
        }
        throw PatchError(EXAPATCH_MULTITHREADING_ERROR,
                         std::string("cannot start a worker thread: ") + error.what());
    }

    bool stoppedByPoll = false;
    size_t seen = 0;
    std::unique_lock lock(mutex);
    while (true) {
        // Sampled before polling, so poll runs once more after the last worker exits and the
        // caller gets a final call once all work is done.
        bool allExited = exited == threads.size();
        lock.unlock();
        bool goOn = poll();
        lock.lock();
        if (!goOn && !stop) {
            stop = true;
            stoppedByPoll = true;
            workerWake.notify_all();
        }
        if (allExited) {
            break;
        }
        // Wakes on a finished task or an exit, otherwise after pollInterval, so poll runs at least
        // that often.
        watcherWake.wait_for(lock, pollInterval_,
                             [&] { return finished != seen || exited == threads.size(); });
        seen = finished;
    }
    lock.unlock();
    for (auto& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A false answer from poll yields stopped even on that last call after every task finished.
    return stoppedByPoll ? Outcome::stopped : Outcome::completed;
}

unsigned defaultWorkerCount() {
    // hardware_concurrency may return 0, which the clamp turns into 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

}  // namespace expapply
