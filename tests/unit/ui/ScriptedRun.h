#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/MainProcess.h"
#include "core/PostedMessage.h"

// What the tests of the splash windows of every target share: a run object whose worker runs
// a test's script and which can run probes on the user-interface thread, and colours.
namespace SplashTest {

using namespace std::chrono_literals;

// A result no update ever returns: the run object takes it as "call this on the
// user-interface thread" and keeps the window open.
constexpr Launcher::RESULT_CODE kProbe = static_cast<Launcher::RESULT_CODE>(9999);
constexpr auto kPatience = 10s;

// A run object around a real splash window of type `Window` whose worker runs a script
// instead of the update. It takes no lock, starts no other thread and launches nothing.
template <class Window>
class ScriptedRun : public Launcher::MainProcess {
public:
    // `windowArguments` follow the run object in the window's constructor.
    template <class... WindowArguments>
    explicit ScriptedRun(WindowArguments&&... windowArguments)
        : window(*this, std::forward<WindowArguments>(windowArguments)...) {}

    Window window;

    // Worker thread, in place of the update; the run then finishes with RUNNING_GAME.
    std::function<void(ScriptedRun&)> script;

    // What the run makes of every result the window hands over: a failure here is shown as the
    // run's fatal error.
    Launcher::RESULT_CODE endsWith = Launcher::SUCCESS;

    std::atomic<bool> workerStarted{false};
    std::atomic<int> closesPosted{0};
    // The results the window handed over, other than probes.
    std::vector<Launcher::RESULT_CODE> finished;
    std::thread::id finishedOn;

    // Worker thread: runs `probe` on the user-interface thread (through a result message)
    // and waits for it. False when the window did not get to it.
    bool onUiThread(std::function<void()> probe) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        {
            std::lock_guard<std::mutex> guard(lock);
            pendingProbe = [probe, done] {
                probe();
                done->set_value();
            };
        }
        postResult(kProbe);
        return ran.wait_for(kPatience) == std::future_status::ready;
    }

    // Worker thread: repeats `probe` on the user-interface thread until it answers true.
    bool eventually(const std::function<bool()>& probe) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            bool answer = false;
            if (!onUiThread([&] { answer = probe(); })) {
                return false;
            }
            if (answer) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Any thread but the window's: waits until the run is being stopped (it cancels every
    // transfer then), as a download in flight would. False when that did not happen in time.
    bool waitForStop() {
        std::unique_lock<std::mutex> guard(lock);
        return stopSeen.wait_for(guard, kPatience, [this] { return stopping; });
    }

    void cancelAll() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        stopSeen.notify_all();
        MainProcess::cancelAll();
    }

    void postResult(Launcher::RESULT_CODE result) override {
        window.post(Launcher::kMsgResult, static_cast<std::uint32_t>(result));
    }
    void postProgress(float fraction) override {
        window.post(Launcher::kMsgProgress, std::bit_cast<std::uint32_t>(fraction));
    }
    void postClose() override {
        if (swallowNextClose) {
            swallowNextClose = false;
            return;
        }
        ++closesPosted;
        window.post(Launcher::kMsgClose, 0);
    }
    void postReloadBackground() override { window.post(Launcher::kMsgReloadBackground, 0); }
    void setBusyAnimation(bool on) override { window.setBusyAnimation(on); }
    void showMessage(const std::wstring& caption, const std::wstring& text) override {
        window.showMessage(caption, text);
    }
    bool acquireSingleInstance() override { return true; }
    void releaseSingleInstance() override {}
    const std::vector<std::wstring>& getArguments() override { return arguments; }
    Launcher::RESULT_CODE checkGameRunning() override {
        workerStarted = true;
        if (script) {
            script(*this);
        }
        return Launcher::RUNNING_GAME;
    }
    Launcher::RESULT_CODE relaunch(const std::vector<std::wstring>&) override {
        return Launcher::SUCCESS;
    }
    Launcher::RESULT_CODE relaunchFromBin(const std::vector<std::wstring>&) override {
        return Launcher::SUCCESS;
    }
    Launcher::RESULT_CODE runAppLoader(const std::vector<std::wstring>&) override {
        return Launcher::SUCCESS;
    }
    Launcher::RESULT_CODE runApp() override { return Launcher::SUCCESS; }
    void trackExit(Launcher::RESULT_CODE) override {}

    Launcher::RESULT_CODE onFinished(Launcher::RESULT_CODE result) override {
        if (result == kProbe) {
            std::function<void()> probe;
            {
                std::lock_guard<std::mutex> guard(lock);
                probe.swap(pendingProbe);
            }
            if (probe) {
                probe();
            }
            // The result handling closes the window next; a probe must not.
            swallowNextClose = true;
            return Launcher::SUCCESS;
        }
        finished.push_back(result);
        finishedOn = std::this_thread::get_id();
        return endsWith;
    }

private:
    const std::vector<std::wstring> arguments;
    std::mutex lock;
    std::condition_variable stopSeen;
    bool stopping = false;
    std::function<void()> pendingProbe;
    bool swallowNextClose = false;
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    return out << "RGB(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

}  // namespace SplashTest
