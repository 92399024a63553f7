#include "ui/SplashWindow_unix.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "config/UserFolders.h"
#include "core/MainProcess.h"
#include "log/Log.h"
#include "ui/BackgroundPicture_unix.h"
#include "ui/ErrorNotice.h"
#include "ui/FontLookup_unix.h"
#include "ui/IconFile_unix.h"
#include "ui/RememberedFont_unix.h"
#include "ui/SdlHandles_unix.h"
#include "ui/SplashPainter_unix.h"
#include "update/TrustedPicture.h"
#include "util/ResultCode.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Events of the window's own that travel the same way as the posted messages; their codes
// stay clear of the message numbers.
enum InternalEvent : Sint32 {
    kAnimationBeat = 1,  // one step of the busy dots
    kBusyAnimation = 2,  // value 1: start the dots, 0: stop them
    kFontFound = 3,      // the font lookup has answered
};

// Arial where it is installed, else the metric-compatible face fontconfig puts in its place,
// so the figures take the same room as on Windows.
constexpr char kFontFamily[] = "Arial";

constexpr int kPointsPerInch = 72;
constexpr float kDefaultDpi = 96.0f;

// The door from every thread to the window's event queue. It is open only while a window
// exists (and SDL with it), so a message posted before or after that is simply lost, and
// it stamps each event with the window it is for.
class EventGate {
public:
    static EventGate& instance() {
        static EventGate gate;
        return gate;
    }

    Uint32 type() const { return type_; }

    void open(Uint32 windowId) {
        std::lock_guard<std::mutex> guard(lock_);
        windowId_ = windowId;
    }

    void close() {
        std::lock_guard<std::mutex> guard(lock_);
        windowId_ = 0;
    }

    void push(Sint32 code, std::uint32_t value) {
        std::lock_guard<std::mutex> guard(lock_);
        if (windowId_ == 0 || type_ == kNoType) {
            return;
        }
        SDL_Event event;
        std::memset(&event, 0, sizeof event);
        event.type = type_;
        event.user.windowID = windowId_;
        event.user.code = code;
        event.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
        SDL_PushEvent(&event);
    }

private:
    static constexpr Uint32 kNoType = static_cast<Uint32>(-1);

    EventGate() : type_(SDL_RegisterEvents(1)) {}

    const Uint32 type_;
    std::mutex lock_;
    Uint32 windowId_ = 0;
};

Uint32 SDLCALL animationBeat(Uint32 interval, void*) {
    EventGate::instance().push(kAnimationBeat, 0);
    return interval;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 9 points at the display's vertical resolution, rounded to whole pixels.
int fontPixelSize() {
    float dpi = kDefaultDpi;
    float vertical = 0.0f;
    if (SDL_GetDisplayDPI(0, nullptr, nullptr, &vertical) == 0 && vertical > 0.0f) {
        dpi = vertical;
    }
    return static_cast<int>(SplashState::kFontPoints * dpi / kPointsPerInch + 0.5f);
}

// No box can be seen on a virtual display, and none may stop an unattended run.
bool messageBoxesWanted() {
    if (std::getenv("LAUNCHER_NO_MESSAGE_BOX") != nullptr) {
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 &&
           std::strcmp(driver, "dummy") != 0;
}

// Where fontconfig's answer is kept between starts. Asked for only when the window runs: the
// player's folder follows the configuration, loaded after the window was made.
std::string fontMemoryFile() {
    return WideToUtf8(userDataDirectory() + L"splash_font.txt");
}

FontSource rememberedArial() {
    return {[] {
                return RememberedFont(fontMemoryFile(), [] { return findFontFile(kFontFamily); })
                    .find();
            },
            [] { RememberedFont(fontMemoryFile(), {}).refuse(); }};
}

SDL_HitTestResult SDLCALL hitTest(SDL_Window*, const SDL_Point* point, void* data) {
    const auto* state = static_cast<const SplashState*>(data);
    return state->isDraggableAt(point->x, point->y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

}  // namespace

// The SDL side of the window; touched by the user-interface thread only.
struct SplashWindow::Native {
    // SDL's word when `prepare` found no display.
    std::string displayError;
    bool sdlStarted = false;
    bool ttfStarted = false;
    WindowHandle window;
    Uint32 windowId = 0;
    SurfaceHandle backBuffer;
    SurfaceHandle background;
    FontHandle font;
    // The lookup's answer was taken (whether or not a font came of it).
    bool fontAdopted = false;
    CursorHandle hand;
    CursorHandle arrow;
    bool overCancel = false;
    SDL_TimerID animationTimer = 0;
    // An error shown in the window for want of a message box; painted over everything.
    std::string notice;
    // Something changed since the last paint; painting waits until the queue is empty.
    bool dirty = false;
};

SplashWindow::SplashWindow(MainProcess& process, FontSource fontSource)
    : process(process),
      fontSource(fontSource.find ? std::move(fontSource) : rememberedArial()),
      native(std::make_unique<Native>()) {}

SplashWindow::~SplashWindow() {
    release();
}

void SplashWindow::prepare() {
    CHECK_CALLED_ON_THREAD(uiThread);
    if (native->sdlStarted) {
        return;
    }
    // Every pixel is painted in memory; a GPU-backed window surface would only add seconds
    // of driver start-up (an environment setting still overrides this).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        native->displayError = SDL_GetError();
        return;
    }
    native->sdlStarted = true;
}

int SplashWindow::run() {
    CHECK_CALLED_ON_THREAD(uiThread);
    constexpr int kExitCode = 2;
    // Not in `prepare`: the font's memory lives in the player's folder, which is known only
    // once the run has read its settings. The answer is picked up from the queue, or at once
    // when it came before the window.
    fontLookup.start(fontSource.find, [] { EventGate::instance().push(kFontFound, 0); });
    prepare();
    if (!native->sdlStarted) {
        Log("splash window : no display : %s", native->displayError.c_str());
        return kExitCode;
    }
    if (!createWindow()) {
        release();
        return kExitCode;
    }
    // The update starts while the window is still being dressed; its messages wait in the
    // queue meanwhile.
    EventGate::instance().open(native->windowId);
    process.startWorker();
    dressWindow();
    pump();
    release();
    return kExitCode;
}

bool SplashWindow::createWindow() {
    native->window = ownWindow(SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED,
                                                SDL_WINDOWPOS_UNDEFINED, state.width, state.height,
                                                SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN));
    if (!native->window) {
        Log("splash window : not created : %s", SDL_GetError());
        return false;
    }
    native->windowId = SDL_GetWindowID(native->window.get());
    return true;
}

void SplashWindow::dressWindow() {
    offerShownPicture(L"favicon.ico", [this](const std::wstring&, const std::string& bytes) {
        const SurfaceHandle icon =
            decodeIcon(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (icon) {
            // The window keeps a copy of its own.
            SDL_SetWindowIcon(native->window.get(), icon.get());
        }
        return static_cast<bool>(icon);
    });
    reloadBackground();
    adoptFont();
    // Drivers without window moving (the offscreen one) refuse this; the window then
    // simply stays where it is.
    SDL_SetWindowHitTest(native->window.get(), &hitTest, &state);
    native->hand = ownCursor(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));
    native->arrow = ownCursor(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW));
    if (native->arrow) {
        SDL_SetCursor(native->arrow.get());
    }
    layout();
    SDL_RaiseWindow(native->window.get());
}

bool SplashWindow::reloadBackground() {
    offerShownPicture(L"Launcher_bg.bmp", [this](const std::wstring&, const std::string& bytes) {
        SurfaceHandle decoded = decodeBackground(bytes);
        if (!decoded) {
            return false;
        }
        native->background = std::move(decoded);
        return true;
    });
    return native->background &&
           state.adoptBackgroundSize(native->background->w, native->background->h);
}

void SplashWindow::adoptFont() {
    if (native->fontAdopted) {
        return;
    }
    const std::optional<std::string> file = fontLookup.answer();
    if (!file) {
        return;
    }
    native->fontAdopted = true;
    if (file->empty()) {
        Log("splash window : no font for %s", kFontFamily);
        return;
    }
    if (!native->ttfStarted) {
        if (TTF_Init() != 0) {
            Log("splash window : no font engine : %s", TTF_GetError());
            return;
        }
        native->ttfStarted = true;
    }
    FontHandle font = ownFont(TTF_OpenFont(file->c_str(), fontPixelSize()));
    if (!font) {
        Log("splash window : font %s : %s", file->c_str(), TTF_GetError());
        if (fontSource.refused) {
            fontSource.refused();
        }
        return;
    }
    native->font = std::move(font);
    native->dirty = true;
}

void SplashWindow::layout() {
    if (!native->window) {
        return;
    }
    state.layout();
    SDL_Rect area{0, 0, state.width, state.height};
    if (SDL_GetDisplayUsableBounds(0, &area) != 0) {
        SDL_GetDisplayBounds(0, &area);
    }
    const int left = area.x;
    const int top = area.y;
    const int right = area.x + area.w;
    const int bottom = area.y + area.h;
    SDL_Window* window = native->window.get();
    SDL_SetWindowSize(window, state.width, state.height);
    SDL_SetWindowPosition(window, (left + right - state.width) / 2,
                          (top + bottom - state.height) / 2);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    if (!native->backBuffer || native->backBuffer->w != state.width ||
        native->backBuffer->h != state.height) {
        native->backBuffer = ownSurface(
            SDL_CreateRGBSurfaceWithFormat(0, state.width, state.height, 32, kBackBufferFormat));
    }
    paint();
}

void SplashWindow::paint() {
    native->dirty = false;
    if (!native->window || !native->backBuffer) {
        return;
    }
    // The whole picture is made off screen and goes to the window in one copy, so nothing
    // half-drawn is ever seen.
    paintSplash(state, native->background.get(), native->font.get(), native->backBuffer.get());
    if (!native->notice.empty()) {
        paintNotice(state, native->notice, native->font.get(), native->backBuffer.get());
    }
    SDL_Surface* screen = SDL_GetWindowSurface(native->window.get());
    if (screen == nullptr) {
        return;
    }
    SDL_BlitSurface(native->backBuffer.get(), nullptr, screen, nullptr);
    SDL_UpdateWindowSurface(native->window.get());
}

void SplashWindow::pump() {
    SDL_Event event;
    while (native->window) {
        if (SDL_WaitEvent(&event) == 0) {
            // No more events will come: end the run as a closed window would.
            Log("splash window : events lost : %s", SDL_GetError());
            destroy();
            return;
        }
        handle(event);
        while (native->window && SDL_PollEvent(&event) != 0) {
            handle(event);
        }
        if (native->window && native->dirty) {
            paint();
        }
    }
}

void SplashWindow::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            // Also what SIGINT and SIGTERM turn into.
            requestClose();
            return;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != native->windowId) {
                return;
            }
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                requestClose();
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                native->dirty = true;
            }
            return;
        case SDL_MOUSEMOTION:
            if (event.motion.windowID == native->windowId) {
                onPointerMoved(event.motion.x, event.motion.y);
            }
            return;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.windowID == native->windowId &&
                event.button.button == SDL_BUTTON_LEFT) {
                onLeftButton(event.button.x, event.button.y);
            }
            return;
        default:
            if (event.type == EventGate::instance().type() &&
                event.user.windowID == native->windowId) {
                handleMessage(
                    event.user.code,
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event.user.data1)));
            }
            return;
    }
}

void SplashWindow::handleMessage(std::int32_t code, std::uint32_t value) {
    switch (code) {
        case kMsgProgress:
            if (state.applyProgress(std::bit_cast<float>(value), nowMs())) {
                native->dirty = true;
            }
            return;
        case kMsgResult:
            process.handleResult(static_cast<RESULT_CODE>(value));
            return;
        case kMsgClose:
            destroy();
            return;
        case kMsgReloadBackground:
            if (reloadBackground()) {
                layout();
            }
            return;
        case kBusyAnimation:
            state.clearText();
            setAnimationRunning(value != 0);
            native->dirty = true;
            return;
        case kFontFound:
            adoptFont();
            return;
        case kAnimationBeat:
            // A beat already queued when the dots were stopped is dropped.
            if (native->animationTimer != 0) {
                state.advanceBusyDots();
                native->dirty = true;
            }
            return;
        default:
            return;
    }
}

void SplashWindow::onLeftButton(int x, int y) {
    if (!state.cancelRect.contains(x, y)) {
        return;
    }
    Log("Cancel Button Clicked");
    requestClose();
}

void SplashWindow::onPointerMoved(int x, int y) {
    const bool overCancel = state.cancelRect.contains(x, y);
    if (overCancel == native->overCancel) {
        return;
    }
    native->overCancel = overCancel;
    CursorHandle& cursor = overCancel ? native->hand : native->arrow;
    if (cursor) {
        SDL_SetCursor(cursor.get());
    }
}

void SplashWindow::requestClose() {
    // Only this thread sets the flag, and whoever sets it posts the close: a second request
    // finds it set and adds nothing.
    if (!process.cancelRequested.exchange(true)) {
        process.postClose();
    }
}

void SplashWindow::setAnimationRunning(bool on) {
    if (on && native->animationTimer == 0) {
        native->animationTimer =
            SDL_AddTimer(SplashState::kBusyDotsPeriodMs, &animationBeat, nullptr);
    } else if (!on && native->animationTimer != 0) {
        SDL_RemoveTimer(native->animationTimer);
        native->animationTimer = 0;
    }
}

void SplashWindow::destroy() {
    if (!native->window) {
        return;
    }
    // Gone before the run stops: stopping may take a moment while transfers end and the last
    // telemetry goes out, and the player may already start the launcher again.
    EventGate::instance().close();
    setAnimationRunning(false);
    native->window.reset();
    native->windowId = 0;
    process.stop();
}

void SplashWindow::release() {
    EventGate::instance().close();
    fontLookup.join();
    setAnimationRunning(false);
    native->window.reset();
    native->windowId = 0;
    native->backBuffer.reset();
    native->background.reset();
    native->font.reset();
    // A later run of the window takes the same answer again.
    native->fontAdopted = false;
    native->hand.reset();
    native->arrow.reset();
    if (native->ttfStarted) {
        TTF_Quit();
        native->ttfStarted = false;
    }
    if (native->sdlStarted) {
        // Messages that came too late stay behind, not in the queue of a later window.
        SDL_FlushEvent(EventGate::instance().type());
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
        native->sdlStarted = false;
    }
}

void SplashWindow::post(PostedMessage message, std::uint32_t wparam) {
    if (message == kMsgProgress && !progressFilter.admit(std::bit_cast<float>(wparam))) {
        return;
    }
    EventGate::instance().push(static_cast<Sint32>(message), wparam);
}

void SplashWindow::setBusyAnimation(bool on) {
    EventGate::instance().push(kBusyAnimation, on ? 1 : 0);
}

void SplashWindow::showMessage(const std::wstring& caption, const std::wstring& text) {
    CHECK_CALLED_ON_THREAD(uiThread);
    const std::string captionText = WideToUtf8(caption);
    const std::string bodyText = WideToUtf8(text);
    // Before the window exists SDL may not be up yet; bring the video part up for the box.
    const bool startedHere = SDL_WasInit(SDL_INIT_VIDEO) == 0 &&
                             std::getenv("LAUNCHER_NO_MESSAGE_BOX") == nullptr &&
                             SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const bool wanted = SDL_WasInit(SDL_INIT_VIDEO) != 0 && messageBoxesWanted();
    const bool shown = wanted && SDL_ShowSimpleMessageBox(0, captionText.c_str(), bodyText.c_str(),
                                                          native->window.get()) == 0;
    if (startedHere) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (shown) {
        return;
    }
    std::fprintf(stderr, "%s: %s\n", captionText.c_str(), bodyText.c_str());
    // A box that was wanted but failed would leave a player with nothing on the screen.
    if (wanted && native->window) {
        Log("splash window : no message box : %s", SDL_GetError());
        Log("splash window : error shown in the window");
        holdNotice(WideToUtf8(noticeText(caption, text)));
    }
}

void SplashWindow::holdNotice(const std::string& text) {
    setAnimationRunning(false);
    adoptFont();
    native->notice = text;
    paint();
    const std::int64_t deadline = nowMs() + noticeMs();
    SDL_Event event;
    while (native->window) {
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) {
            break;
        }
        if (SDL_WaitEventTimeout(&event, static_cast<int>(left)) == 0) {
            continue;
        }
        if (dismissesNotice(event)) {
            break;
        }
        if (event.type == SDL_WINDOWEVENT && event.window.windowID == native->windowId &&
            (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
             event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
            paint();
        } else if (event.type == SDL_MOUSEMOTION && event.motion.windowID == native->windowId) {
            onPointerMoved(event.motion.x, event.motion.y);
        } else if (event.type == EventGate::instance().type() &&
                   event.user.windowID == native->windowId && event.user.code == kFontFound) {
            // The error may come before the font: it is drawn again once the font is there.
            adoptFont();
            if (native->dirty) {
                paint();
            }
        }
    }
    native->notice.clear();
}

bool SplashWindow::dismissesNotice(const SDL_Event& event) const {
    switch (event.type) {
        case SDL_QUIT:
            return true;
        case SDL_WINDOWEVENT:
            return event.window.windowID == native->windowId &&
                   event.window.event == SDL_WINDOWEVENT_CLOSE;
        case SDL_MOUSEBUTTONDOWN:
            return event.button.windowID == native->windowId &&
                   event.button.button == SDL_BUTTON_LEFT &&
                   state.cancelRect.contains(event.button.x, event.button.y);
        default:
            return false;
    }
}

}  // namespace Launcher
