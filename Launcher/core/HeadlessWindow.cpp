/*
 * A queue guarded by one mutex links any posting thread to the loop in run. That loop starts the
 * worker, takes messages in order and ends at the close message.
 */
#include "core/HeadlessWindow.h"

#include <cstdio>

#include "core/MainProcess.h"
#include "util/ResultCode.h"
#include "util/Text.h"

namespace Launcher {

void HeadlessWindow::post(PostedMessage message, std::uint32_t wparam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({message, wparam});
    }
    // The notify comes after the lock is released, so the woken loop does not block on the mutex
    // at once.
    arrived_.notify_one();
}

int HeadlessWindow::run() {
    process.startWorker();
    for (;;) {
        Message message;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate guards against spurious wake-ups, and a message posted before the wait
            // began is found at once.
            arrived_.wait(lock, [this] { return !queue_.empty(); });
            message = queue_.front();
            queue_.pop_front();
        }
        switch (message.id) {
            case kMsgResult:
                process.handleResult(static_cast<RESULT_CODE>(message.wparam));
                break;
            case kMsgClose:
                // What the window's destroy handler does; the loop ends with the window.
                process.stop();
                return 2;
            case kMsgProgress:
            case kMsgReloadBackground:
                break;
        }
    }
}

void HeadlessWindow::showMessage(const std::wstring& caption, const std::wstring& text) {
    std::fprintf(stderr, "%s: %s\n", WideToUtf8(caption).c_str(), WideToUtf8(text).c_str());
}

}  // namespace Launcher
