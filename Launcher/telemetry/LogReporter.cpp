#include "telemetry/LogReporter.h"

#include <chrono>
#include <limits>

#include "log/Log.h"
#include "telemetry/JsonText.h"
#include "telemetry/RumSender.h"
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
    auto member = record.FindMember(name);
    if (member != record.MemberEnd()) {
        member->value = std::move(value);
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
    Log("LogReporter::enQueue\r\n%s", Utf8ToAnsi(indentedJson(record)).c_str());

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
    }
    if (flush) {
        nextSendTime_.store(0);
    }
}

void LogReporter::start(RumEndpointProvider provider) {
    if (sender_.joinable()) {
        return;
    }
    stopRequested_.store(false);
    // Set before the thread exists, so that a flush requested right after `start` is not
    // overwritten by the thread's first steps.
    nextSendTime_.store(nowSeconds() + schedule_.cycle.count());
    sender_ = std::thread(&LogReporter::senderMain, this, std::move(provider));
}

void LogReporter::stop() {
    stopRequested_.store(true);
    nextSendTime_.store(0);
    if (sender_.joinable()) {
        sender_.join();
    }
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

void LogReporter::senderMain(RumEndpointProvider provider) {
    RumSender sender(*this, std::move(provider));
    while (!stopRequested_.load()) {
        if (nowSeconds() >= nextSendTime_.load()) {
            nextSendTime_.store(kCycleRunning);
            sender.runCycle();
            std::int64_t running = kCycleRunning;
            nextSendTime_.compare_exchange_strong(running, nowSeconds() + schedule_.cycle.count());
        }
        std::this_thread::sleep_for(schedule_.tick);
    }
    // The last cycle of the run; records enqueued after it are lost with the process.
    sender.runCycle();
}

void enQueue(EventRecord& record, bool flush) {
    LogReporter::instance().enQueue(record, flush);
}

void enQueue(EventRecord&& record, bool flush) {
    LogReporter::instance().enQueue(record, flush);
}

}  // namespace Launcher
