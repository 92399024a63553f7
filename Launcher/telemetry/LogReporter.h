#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "telemetry/EventRecord.h"

namespace Launcher {

// Fields added to every telemetry record (name to value). Filled on the main thread before
// the sender and the other threads start; only read afterwards.
using LogFieldMap = std::unordered_map<std::string, std::string>;
LogFieldMap& CommonLogFields();

// One send cycle of the sender thread: takes the queued records (`takeQueued`) and posts
// them. Runs on the sender thread only and owns whatever it keeps from one cycle to the next
// (the endpoint, the undelivered batch).
using RumSendCycle = std::function<void()>;

// How often the sender sends without being asked to, and how long the run's end may wait
// for telemetry: the post under way when the sender is stopped and the last cycle share it.
struct RumSchedule {
    std::chrono::seconds cycle{30};
    std::chrono::milliseconds finalSendLimit{3000};
};

// Collects telemetry records from every thread and has a sender thread hand them to the send
// cycle it was started with, every cycle of the schedule and whenever a record asks for a
// flush. Nothing is written to disk.
class LogReporter {
public:
    // The reporter of the process, created on first use.
    static LogReporter& instance();

    explicit LogReporter(RumSchedule schedule = {});
    // Stops the sender (running its last cycle) if it still runs.
    ~LogReporter();
    LogReporter(const LogReporter&) = delete;
    LogReporter& operator=(const LogReporter&) = delete;

    // Any thread: stamps the record ("LogVersion", "LogTime", "LogSeq", the common fields),
    // queues its compact text, and with `flush` asks the sender for a cycle at once.
    void enQueue(EventRecord& record, bool flush);
    void enQueue(EventRecord&& record, bool flush) { enQueue(record, flush); }

    // Starts the sender thread, which runs `cycle` on its schedule; does nothing while a
    // sender runs. Thread-start failures propagate as the thread library's system error.
    void start(RumSendCycle cycle);
    // Ends the sender after one last send cycle and waits for it; the post under way and
    // that cycle end within the schedule's final-send limit. Not from the sender itself.
    void stop();
    bool isRunning() const { return sender_.joinable(); }

    // Records queued and not yet moved into a batch.
    std::size_t queuedCount() const;

    // Sender side: true once the run's end has set a limit for sending and it has passed.
    // `remaining` is the time left under the limit (unchanged when no limit is set).
    bool sendTimeIsUp(std::chrono::milliseconds& remaining) const;

    // Sender side: every queued text, oldest first, leaving the queue empty.
    std::deque<std::string> takeQueued();

private:
    using SteadyTicks = std::chrono::steady_clock::rep;

    void senderMain(RumSendCycle cycle);

    const RumSchedule schedule_;
    // Guards the queue; with `wake_`, also the sender's waiting for a cycle or the stop.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::atomic<bool> stopRequested_{false};
    // Seconds since the epoch at which the sender runs its next cycle; 0 means at once.
    std::atomic<std::int64_t> nextSendTime_{0};
    // Steady-clock ticks after which nothing more is sent; 0 while the sender is not stopping.
    std::atomic<SteadyTicks> sendDeadline_{0};
    std::thread sender_;
};

// Hands a record to the reporter of the process (see `LogReporter::enQueue`). Only the
// launcher's exit event asks for `flush`.
void enQueue(EventRecord& record, bool flush = false);
void enQueue(EventRecord&& record, bool flush = false);

}  // namespace Launcher
