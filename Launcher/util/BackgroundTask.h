#pragma once

#include <functional>
#include <thread>

namespace Launcher {

// A piece of start-up work that runs on a spare core while the calling thread goes on with
// the rest. The function starts on a thread of its own at construction; when no thread can
// be had, it runs on the calling thread there and then. `wait` and the destructor return once
// it has ended.
class BackgroundTask {
public:
    explicit BackgroundTask(const std::function<void()>& task);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void wait();

private:
    std::thread thread_;
};

}  // namespace Launcher
