#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/LauncherWnd_win.h"
#include "unit/ui/ScriptedRun.h"
#include "unit/ui/TestPicture.h"

// What the Windows splash window tests share: the scripted run around a real CLauncherWnd,
// finding its window, and reading what it shows.
namespace SplashTest {

using LauncherWndRun = ScriptedRun<Launcher::CLauncherWnd>;

constexpr const char* kNoWindowsHere =
    "no window can be created here (Wine shows windows only on an X display: run the tests "
    "under xvfb-run)";

// Whether this system can create a window at all (Wine without a display cannot).
inline bool windowsCanBeCreated() {
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) {
        return false;
    }
    DestroyWindow(probe);
    return true;
}

namespace detail {

struct WindowSearch {
    DWORD process = 0;
    HWND found = nullptr;
};

inline BOOL CALLBACK matchSplashWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (owner == search->process && std::wcscmp(className, L"ZOZar.Launcher") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace detail

// The splash window of this process (other processes on the same desktop may show theirs),
// or null. Any thread.
inline HWND theWindow() {
    detail::WindowSearch search{GetCurrentProcessId(), nullptr};
    EnumWindows(&detail::matchSplashWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window's place on the screen; all 0 without a window. Any thread.
inline RECT windowRect() {
    RECT place{};
    if (const HWND window = theWindow()) {
        GetWindowRect(window, &place);
    }
    return place;
}

// What the splash window showed when the object was made, read from the window's own
// device context: the picture the system puts on the screen, whoever else's window may
// cover it at the moment (tests run side by side on one display). Any thread.
class WindowShot {
public:
    WindowShot() : window(theWindow()), place(windowRect()) {
        width = place.right - place.left;
        height = place.bottom - place.top;
        if (window == nullptr || width <= 0 || height <= 0) {
            return;
        }
        const HDC source = GetDC(window);
        const HDC memory = CreateCompatibleDC(source);
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = width;
        format.bmiHeader.biHeight = -height;  // top-down rows
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        const HBITMAP bitmap = CreateDIBSection(source, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap != nullptr && memory != nullptr) {
            const HGDIOBJ previous = SelectObject(memory, bitmap);
            if (BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY)) {
                GdiFlush();
                const auto* first = static_cast<const std::uint32_t*>(bits);
                pixels.assign(first, first + static_cast<std::size_t>(width) * height);
            }
            SelectObject(memory, previous);
        }
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        if (memory != nullptr) {
            DeleteDC(memory);
        }
        ReleaseDC(window, source);
    }

    bool valid() const { return !pixels.empty(); }

    // Window coordinates; RGB(-1, -1, -1) outside the window or without a picture.
    Rgb at(int x, int y) const {
        if (!valid() || x < 0 || y < 0 || x >= width || y >= height) {
            return {-1, -1, -1};
        }
        const std::uint32_t value = pixels[static_cast<std::size_t>(y) * width + x];
        return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                static_cast<int>(value & 0xff)};
    }

    HWND window;
    RECT place;
    int width = 0;
    int height = 0;

private:
    std::vector<std::uint32_t> pixels;
};

// The window's place on the screen is `width` x `height`, centred in the work area `area`.
inline void expectCentred(const RECT& place, const RECT& area, int width, int height) {
    EXPECT_EQ(place.right - place.left, width);
    EXPECT_EQ(place.bottom - place.top, height);
    EXPECT_EQ(place.left, (area.left + area.right - width) / 2);
    EXPECT_EQ(place.top, (area.top + area.bottom - height) / 2);
}

// A pixel of the window, in window coordinates, and the colour it should have.
struct Probe {
    int x, y;
    Rgb colour;
};

// The probes `shot` does not match; empty once all do.
inline std::vector<std::string> mismatches(const WindowShot& shot,
                                           const std::vector<Probe>& probes) {
    std::vector<std::string> found;
    if (!shot.valid()) {
        found.push_back("no picture of the window could be read");
        return found;
    }
    for (const Probe& probe : probes) {
        const Rgb seen = shot.at(probe.x, probe.y);
        if (!(seen == probe.colour)) {
            std::ostringstream text;
            text << "at " << probe.x << "," << probe.y << ": " << seen << " instead of "
                 << probe.colour;
            found.push_back(text.str());
        }
    }
    return found;
}

// Any thread but the window's: waits until the window shows every probe; what still
// differs at the end.
inline std::vector<std::string> awaitPicture(const std::vector<Probe>& probes) {
    const auto deadline = std::chrono::steady_clock::now() + SplashTest::kPatience;
    std::vector<std::string> left;
    do {
        left = mismatches(WindowShot(), probes);
        if (left.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return left;
}

// Text drawn in the window's percentage colour over the test backgrounds: strongly red.
inline bool isTextPixel(const Rgb& colour) {
    return colour.r > 150 && colour.r > colour.b + 60;
}

}  // namespace SplashTest
