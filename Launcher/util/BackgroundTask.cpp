/*
 * Starts the task on a new thread or, when std::thread throws system_error, runs it inline;
 * destruction joins whichever thread started.
 */
#include "util/BackgroundTask.h"

#include <system_error>

namespace Launcher {

BackgroundTask::BackgroundTask(const std::function<void()>& task) {
    try {
        thread_ = std::thread(task);
    } catch (const std::system_error&) {
        task();
    }
}

BackgroundTask::~BackgroundTask() {
    wait();
}

void BackgroundTask::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace Launcher
