#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/MainProcess.h"
#include "ui/SplashWindow_unix.h"

// What the splash window tests share: a run object around a real SplashWindow whose worker
// runs a script instead of the update, pictures written as BMP files, and pixel reading.
namespace SplashTest {

using namespace std::chrono_literals;

// A result no update ever returns: the run object takes it as "call this on the
// user-interface thread" and keeps the window open.
constexpr Launcher::RESULT_CODE kProbe = static_cast<Launcher::RESULT_CODE>(9999);
constexpr auto kPatience = 10s;

class FakeSplashRun : public Launcher::MainProcess {
public:
    Launcher::SplashWindow window{*this};

    // Worker thread, in place of the update; the run then finishes with RUNNING_GAME.
    std::function<void(FakeSplashRun&)> script;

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

    // Worker thread: waits until the run is being stopped (it cancels every transfer then),
    // as a download in flight would.
    void waitForStop() {
        std::unique_lock<std::mutex> guard(lock);
        stopSeen.wait_for(guard, kPatience, [this] { return stopping; });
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
        return Launcher::SUCCESS;
    }

private:
    const std::vector<std::wstring> arguments;
    std::mutex lock;
    std::condition_variable stopSeen;
    bool stopping = false;
    std::function<void()> pendingProbe;
    bool swallowNextClose = false;
};

// The one window of this process (user-interface thread).
inline SDL_Window* theWindow() {
    for (Uint32 id = 1; id < 4096; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id)) {
            return window;
        }
    }
    return nullptr;
}

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    return out << "RGB(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

inline Rgb pixelAt(SDL_Surface* surface, int x, int y) {
    SDL_LockSurface(surface);
    const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
    Uint32 value = 0;
    std::memcpy(&value, row + x * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
    SDL_UnlockSurface(surface);
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return {r, g, b};
}

// A picture split in two colours at x = width / 2, written as a BMP file.
inline void writePicture(const std::filesystem::path& file, int width, int height, Rgb left,
                         Rgb right) {
    std::filesystem::create_directories(file.parent_path());
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_Rect leftHalf{0, 0, width / 2, height};
    SDL_Rect rightHalf{width / 2, 0, width - width / 2, height};
    SDL_FillRect(surface, &leftHalf, SDL_MapRGB(surface->format, left.r, left.g, left.b));
    SDL_FillRect(surface, &rightHalf, SDL_MapRGB(surface->format, right.r, right.g, right.b));
    ASSERT_EQ(SDL_SaveBMP(surface, file.string().c_str()), 0) << SDL_GetError();
    SDL_FreeSurface(surface);
}

// Text drawn in the window's percentage colour over the test backgrounds: strongly red.
inline bool isTextPixel(const Rgb& colour) {
    return colour.r > 150 && colour.r > colour.b + 60;
}

// The left and right ends of the text-coloured pixels within the rows [top, bottom);
// {-1, -1} when there are none.
inline std::pair<int, int> textSpan(SDL_Surface* surface, int top, int bottom) {
    int first = -1;
    int last = -1;
    for (int y = std::max(top, 0); y < std::min(bottom, surface->h); ++y) {
        for (int x = 0; x < surface->w; ++x) {
            if (isTextPixel(pixelAt(surface, x, y))) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

}  // namespace SplashTest
