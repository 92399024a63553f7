#include "telemetry/LogReporter.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "log/Log.h"
#include "util/JsonText.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr int kLogVersion = 3;
// Next send time while a cycle runs: a flush that arrives meanwhile replaces it with 0 and
// is not overwritten when the cycle ends.
constexpr std::int64_t kCycleRunning = std::numeric_limits<std::int64_t>::max();

// Every record of the process gets its own number; the first is 1.
std::atomic<std::int32_t> recordSequence{0};

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Overwrites the member in place when it exists, so no name appears twice.
void setMember(rapidjson::Document& record, const char* name, rapidjson::Value value) {
    // By name, not by comparing iterators: C++20 finds rapidjson's comparison of two mutable
    // member iterators ambiguous.
    if (record.HasMember(name)) {
        record[name] = std::move(value);
    } else {
        record.AddMember(rapidjson::Value(name, record.GetAllocator()), std::move(value),
                         record.GetAllocator());
    }
}

}  // namespace

LogFieldMap& CommonLogFields() {
    static LogFieldMap fields;
    return fields;
}

LogReporter& LogReporter::instance() {
    static LogReporter reporter;
    return reporter;
}

LogReporter::LogReporter(RumSchedule schedule) : schedule_(schedule) {}

LogReporter::~LogReporter() {
    stop();
}

void LogReporter::enQueue(EventRecord& event, bool flush) {
    rapidjson::Document& record = event.document();
    if (!record.IsObject()) {
        record.SetObject();
    }
    if (_Util::hasLogSink()) {
        Log("LogReporter::enQueue\r\n%s", Utf8ToAnsi(indentedJson(record)).c_str());
    }

    auto& allocator = record.GetAllocator();
    setMember(record, "LogVersion", rapidjson::Value(kLogVersion));
    const std::string time = TimestampNow();
    setMember(record, "LogTime", rapidjson::Value(time.c_str(), allocator));
    setMember(record, "LogSeq", rapidjson::Value(recordSequence.fetch_add(1) + 1));
    for (const auto& [name, value] : CommonLogFields()) {
        setMember(record, name.c_str(),
                  rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                                   allocator));
    }

    std::string text = compactJson(record);
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(text));
        if (flush) {
            nextSendTime_.store(0);
        }
    }
    if (flush) {
        wake_.notify_one();
    }
}

void LogReporter::start(RumSendCycle cycle) {
    if (sender_.joinable()) {
        return;
    }
    stopRequested_.store(false);
    sendDeadline_.store(0);
    // Set before the thread exists, so that a flush requested right after `start` is not
    // overwritten by the thread's first steps.
    nextSendTime_.store(nowSeconds() + schedule_.cycle.count());
    sender_ = std::thread(&LogReporter::senderMain, this, std::move(cycle));
}

void LogReporter::stop() {
    if (!sender_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopRequested_.store(true);
        nextSendTime_.store(0);
        const auto deadline = std::chrono::steady_clock::now() + schedule_.finalSendLimit;
        // Never 0, which means "no limit".
        sendDeadline_.store(std::max<SteadyTicks>(deadline.time_since_epoch().count(), 1));
    }
    wake_.notify_one();
    sender_.join();
}

bool LogReporter::sendTimeIsUp(std::chrono::milliseconds& remaining) const {
    const SteadyTicks deadline = sendDeadline_.load();
    if (deadline == 0) {
        return false;
    }
    const auto left =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)) -
        std::chrono::steady_clock::now();
    remaining = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    return remaining.count() <= 0;
}

std::size_t LogReporter::queuedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

std::deque<std::string> LogReporter::takeQueued() {
    std::deque<std::string> taken;
    std::lock_guard<std::mutex> guard(lock_);
    taken.swap(queue_);
    return taken;
}

void LogReporter::senderMain(RumSendCycle cycle) {
    std::unique_lock<std::mutex> guard(lock_);
    // A flush or the stop changes its state under the lock before it wakes the sender, so
    // the sender never sleeps through one.
    while (!stopRequested_.load()) {
        const std::int64_t next = nextSendTime_.load();
        if (nowSeconds() < next) {
            wake_.wait_until(guard,
                             std::chrono::system_clock::time_point(std::chrono::seconds(next)));
            continue;
        }
        nextSendTime_.store(kCycleRunning);
        guard.unlock();
        cycle();
        guard.lock();
        std::int64_t running = kCycleRunning;
        nextSendTime_.compare_exchange_strong(running, nowSeconds() + schedule_.cycle.count());
    }
    guard.unlock();
    // The last cycle of the run; records enqueued after it are lost with the process.
    cycle();
}

void enQueue(EventRecord& record, bool flush) {
    LogReporter::instance().enQueue(record, flush);
}

void enQueue(EventRecord&& record, bool flush) {
    LogReporter::instance().enQueue(record, flush);
}

}  // namespace Launcher
