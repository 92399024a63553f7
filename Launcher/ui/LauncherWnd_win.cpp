#include "ui/LauncherWnd_win.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <bit>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "config/UserFolders.h"
#include "core/MainProcess.h"
#include "log/Log.h"
#include "ui/ErrorNotice.h"
#include "ui/SplashPainter_win.h"
#include "update/TrustedPicture.h"
#include "util/ResultCode.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr wchar_t kClassName[] = L"ZOZar.Launcher";
constexpr int kExitCode = 2;
constexpr UINT_PTR kBusyTimer = 1;
constexpr int kPointsPerInch = 72;
// The window's own message for switching the busy dots, clear of the posted messages.
constexpr UINT kMsgBusyAnimation = WM_APP + 1;

// Every live window object, so the class window procedure can find the one a message is
// for. Objects come and go on the user-interface thread; the lock keeps a lookup from
// another thread safe all the same.
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_set<CLauncherWnd*>& registry() {
    static std::unordered_set<CLauncherWnd*> windows;
    return windows;
}

// System cursors, each loaded once (user-interface thread).
HCURSOR systemCursor(LPCWSTR id) {
    static std::unordered_map<ULONG_PTR, HCURSOR> cache;
    const auto key = reinterpret_cast<ULONG_PTR>(id);
    const auto found = cache.find(key);
    if (found != cache.end()) {
        return found->second;
    }
    const HCURSOR cursor = LoadCursorW(nullptr, id);
    if (cursor != nullptr) {
        cache.emplace(key, cursor);
    }
    return cursor;
}

// The class is registered once in the process (user-interface thread). A missing icon file
// registers it without an icon.
bool registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
    static bool registered = false;
    if (registered) {
        return true;
    }
    HICON icon = nullptr;
    // The system decodes the file again: it reads only a file that passed the checks.
    offerShownPicture(L"favicon.ico", [&icon](const std::wstring& path, const std::string&) {
        icon = static_cast<HICON>(
            LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_SHARED));
        return icon != nullptr;
    });
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = icon;
    windowClass.hCursor = systemCursor(IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = kClassName;
    registered = RegisterClassExW(&windowClass) != 0;
    if (!registered) {
        Log("launcher window : class not registered : 0x%lx", GetLastError());
    }
    return registered;
}

// A point packed into a message's lparam: x in the low word, y in the high word, each a
// signed 16-bit value (screens left of or above the primary one give negative ones).
POINT pointFrom(LPARAM lparam) {
    return {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
}

// Set, even to an empty text.
bool environmentHas(const wchar_t* name) {
    return GetEnvironmentVariableW(name, nullptr, 0) != 0;
}

}  // namespace

CLauncherWnd::CLauncherWnd(MainProcess& process) : process(process) {
    std::lock_guard<std::mutex> guard(registryLock());
    registry().insert(this);
}

CLauncherWnd::~CLauncherWnd() {
    std::lock_guard<std::mutex> guard(registryLock());
    registry().erase(this);
}

CLauncherWnd* CLauncherWnd::ownerOf(HWND window) {
    std::lock_guard<std::mutex> guard(registryLock());
    for (CLauncherWnd* candidate : registry()) {
        if (candidate->hwnd.load() == window) {
            return candidate;
        }
    }
    return nullptr;
}

LRESULT CALLBACK CLauncherWnd::classWindowProc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
    if (window != nullptr) {
        if (CLauncherWnd* owner = ownerOf(window)) {
            return owner->windowProc(message, wparam, lparam);
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int CLauncherWnd::run() {
    CHECK_CALLED_ON_THREAD(uiThread);
    instance = GetModuleHandleW(nullptr);
    if (hwnd.load() == nullptr && registerWindowClass(instance, &classWindowProc)) {
        const HWND created =
            CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (created != nullptr) {
            hwnd = created;
            onCreate();
        } else {
            Log("launcher window : not created : 0x%lx", GetLastError());
        }
    }
    MSG message;
    while (hwnd.load() != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (const HWND left = hwnd.load()) {
        // A quit message ended the loop with the window still up: destroying it still stops
        // the run in order, so no thread outlives its run object.
        DestroyWindow(left);
    }
    return kExitCode;
}

void CLauncherWnd::post(PostedMessage message, std::uint32_t wparam) {
    if (message == kMsgProgress && !progressFilter.admit(std::bit_cast<float>(wparam))) {
        return;
    }
    if (const HWND window = hwnd.load()) {
        PostMessageW(window, message, wparam, 0);
    }
}

void CLauncherWnd::setBusyAnimation(bool on) {
    if (const HWND window = hwnd.load()) {
        PostMessageW(window, kMsgBusyAnimation, on ? 1 : 0, 0);
    }
}

void CLauncherWnd::showMessage(const std::wstring& caption, const std::wstring& text) {
    CHECK_CALLED_ON_THREAD(uiThread);
    // No box may stop an unattended run. A box that could not be shown answers 0 (Wine's
    // -1) instead of the button pressed.
    const bool wanted = !environmentHas(L"LAUNCHER_NO_MESSAGE_BOX");
    if (wanted && MessageBoxW(hwnd.load(), text.c_str(), caption.c_str(), MB_OK) > 0) {
        return;
    }
    const DWORD boxError = GetLastError();
    std::fprintf(stderr, "%s: %s\n", WideToUtf8(caption).c_str(), WideToUtf8(text).c_str());
    std::fflush(stderr);
    // A box that was wanted but failed would leave a player with nothing on the screen.
    if (wanted && hwnd.load() != nullptr) {
        Log("splash window : no message box : 0x%lx", boxError);
        Log("splash window : error shown in the window");
        holdNotice(noticeText(caption, text));
    }
}

void CLauncherWnd::holdNotice(std::wstring text) {
    KillTimer(hwnd.load(), kBusyTimer);
    busyAnimationOn = false;
    notice = std::move(text);
    noticeDismissed = false;
    invalidate();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(noticeMs());
    MSG message;
    while (hwnd.load() != nullptr && !noticeDismissed) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            break;
        }
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                        MWMO_INPUTAVAILABLE);
            continue;
        }
        if (message.message == WM_QUIT) {
            // Left for the outer loop, which ends the run on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    notice.clear();
    if (hwnd.load() != nullptr) {
        invalidate();
    }
}

LRESULT CLauncherWnd::windowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    // Kept for the default handling: the destroy handler clears `hwnd`.
    const HWND self = hwnd.load();
    switch (message) {
        case kMsgProgress:
            onProgress(std::bit_cast<float>(static_cast<std::uint32_t>(wparam)));
            break;
        case kMsgResult:
            process.handleResult(static_cast<RESULT_CODE>(wparam));
            break;
        case kMsgClose:
            DestroyWindow(self);
            break;
        case kMsgReloadBackground:
            if (reloadBackground()) {
                layout();
            }
            break;
        case kMsgBusyAnimation:
            onBusyAnimation(wparam != 0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            if (const HDC dc = BeginPaint(self, &paint)) {
                onPaint(dc);
                EndPaint(self, &paint);
            }
            return 0;
        }
        case WM_ERASEBKGND:
            // Painting covers the whole window; erasing first would only flicker.
            return 1;
        case WM_NCHITTEST:
            return onNcHitTest(wparam, lparam);
        case WM_SETCURSOR:
            return onSetCursor();
        case WM_TIMER:
            return onTimer(wparam, lparam);
        case WM_LBUTTONDOWN:
            return onLButtonDown(wparam, lparam);
        case WM_CLOSE:
            if (!notice.empty()) {
                noticeDismissed = true;
                return 0;
            }
            // Alt+F4 or another program: a cancel like the cross. The default handling then
            // destroys the window at once.
            requestClose();
            break;
        case WM_DESTROY:
            onDestroy();
            break;
        default:
            break;
    }
    return DefWindowProcW(self, message, wparam, lparam);
}

void CLauncherWnd::onCreate() {
    const HWND self = hwnd.load();
    // Windows gives every top-level window a caption and a border; this one has neither.
    SetWindowLongPtrW(self, GWL_STYLE, 0);
    reloadBackground();
    createProgressBar();
    createFont();
    layout();
    SetForegroundWindow(self);
    process.startWorker();
}

void CLauncherWnd::onPaint(HDC dc) {
    paintSplash(dc, state, background.get(), font.get(), notice);
}

LRESULT CLauncherWnd::onTimer(WPARAM wparam, LPARAM) {
    // A beat that was already due when the dots were stopped is dropped.
    if (wparam == kBusyTimer && busyAnimationOn) {
        state.advanceBusyDots();
        invalidate();
    }
    return 0;
}

LRESULT CLauncherWnd::onNcHitTest(WPARAM wparam, LPARAM lparam) {
    const HWND self = hwnd.load();
    const LRESULT area = DefWindowProcW(self, WM_NCHITTEST, wparam, lparam);
    if (area != HTCLIENT) {
        return area;
    }
    POINT point = pointFrom(lparam);
    ScreenToClient(self, &point);
    // Held anywhere but the cross, the mouse moves the window as a caption would.
    return state.isDraggableAt(point.x, point.y) ? HTCAPTION : HTCLIENT;
}

LRESULT CLauncherWnd::onSetCursor() {
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(hwnd.load(), &point);
    SetCursor(systemCursor(state.cancelRect.contains(point.x, point.y) ? IDC_HAND : IDC_ARROW));
    return TRUE;
}

LRESULT CLauncherWnd::onLButtonDown(WPARAM, LPARAM lparam) {
    const POINT point = pointFrom(lparam);
    if (!state.cancelRect.contains(point.x, point.y)) {
        return 0;
    }
    if (!notice.empty()) {
        noticeDismissed = true;
        return 0;
    }
    Log("Cancel Button Clicked");
    requestClose();
    return 0;
}

void CLauncherWnd::onDestroy() {
    // Cancels every transfer, records the exit and joins every thread of the run.
    process.stop();
    KillTimer(hwnd.load(), kBusyTimer);
    busyAnimationOn = false;
    // Destroyed with its parent.
    progressBar = nullptr;
    hwnd = nullptr;
}

void CLauncherWnd::onProgress(float fraction) {
    if (!state.applyProgress(fraction, static_cast<std::int64_t>(GetTickCount64()))) {
        return;
    }
    if (progressBar != nullptr) {
        PostMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(state.progressPosition), 0);
    }
    invalidate();
}

void CLauncherWnd::onBusyAnimation(bool on) {
    const HWND self = hwnd.load();
    state.clearText();
    if (on) {
        SetTimer(self, kBusyTimer, SplashState::kBusyDotsPeriodMs, nullptr);
    } else {
        KillTimer(self, kBusyTimer);
    }
    busyAnimationOn = on;
    invalidate();
}

bool CLauncherWnd::reloadBackground() {
    offerShownPicture(L"Launcher_bg.bmp", [this](const std::wstring& path, const std::string&) {
        const auto loaded = static_cast<HBITMAP>(
            LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        if (loaded == nullptr) {
            return false;
        }
        background.reset(loaded);
        return true;
    });
    BITMAP picture{};
    return background && GetObjectW(background.get(), sizeof picture, &picture) == sizeof picture &&
           state.adoptBackgroundSize(picture.bmWidth, picture.bmHeight);
}

void CLauncherWnd::createProgressBar() {
    // Registers the control's window class in this process.
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    progressBar =
        CreateWindowExW(WS_EX_TRANSPARENT, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH,
                        0, 0, 0, 0, hwnd.load(), nullptr, instance, nullptr);
    if (progressBar == nullptr) {
        Log("launcher window : no progress bar : 0x%lx", GetLastError());
        return;
    }
    SendMessageW(progressBar, PBM_SETRANGE32, 0, SplashState::kProgressRange);
    SendMessageW(progressBar, PBM_SETBKCOLOR, 0, colourRef(SplashColours::kBarBackground));
    SendMessageW(progressBar, PBM_SETBARCOLOR, 0, colourRef(SplashColours::kBar));
}

void CLauncherWnd::createFont() {
    const HDC screen = GetDC(nullptr);
    const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    font.reset(CreateFontW(-MulDiv(SplashState::kFontPoints, pixelsPerInch, kPointsPerInch), 0, 0,
                           0, FW_NORMAL, FALSE, 0, 0, 0, 0, 0, 0, 0, L"arial"));
}

void CLauncherWnd::layout() {
    const HWND self = hwnd.load();
    if (self == nullptr) {
        return;
    }
    state.layout();
    if (progressBar != nullptr) {
        // Without a visual theme the control paints with the colours it was given. A blank
        // name matches no theme section (an empty one is refused by some implementations).
        SetWindowTheme(progressBar, L" ", L" ");
        // An unthemed bar gives itself a sunken edge again whenever its theme changes, so
        // the edges go after the theme, and the frame is recalculated with the move.
        const LONG_PTR edges =
            WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE | WS_EX_DLGMODALFRAME;
        SetWindowLongPtrW(progressBar, GWL_EXSTYLE,
                          GetWindowLongPtrW(progressBar, GWL_EXSTYLE) & ~edges);
        const SplashPlacement& bar = state.progressPlacement;
        SetWindowPos(progressBar, nullptr, bar.x, bar.y, bar.width, bar.height,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_FRAMECHANGED);
    }
    RECT area{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    SetWindowPos(self, HWND_TOP, (area.left + area.right - state.width) / 2,
                 (area.top + area.bottom - state.height) / 2, state.width, state.height,
                 SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    UpdateWindow(self);
}

void CLauncherWnd::requestClose() {
    // Only this thread sets the flag, and whoever sets it posts the close: a second request
    // finds it set and adds nothing.
    if (!process.cancelRequested.exchange(true)) {
        process.postClose();
    }
}

void CLauncherWnd::invalidate() {
    InvalidateRect(hwnd.load(), nullptr, FALSE);
}

}  // namespace Launcher
