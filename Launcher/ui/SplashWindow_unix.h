#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/PostedMessage.h"
#include "core/RunWindow.h"
#include "ui/FontLookup_unix.h"
#include "ui/PostedProgressFilter.h"
#include "ui/SplashState.h"
#include "util/ThreadChecker.h"

union SDL_Event;

namespace Launcher {

class MainProcess;

// The splash window on Linux (SDL2 with SDL2_ttf): a borderless window with the background
// picture, the progress bar, the travelling percentage or the busy dots, and the cancel
// cross. It is the user-interface thread's only window; every other thread reaches it
// through `post`, which turns the posted messages into SDL user events.
class SplashWindow : public RunWindow {
public:
    // `fontSource` gives the font file of the text, on a thread of its own while the window
    // comes up and works. By default that is fontconfig's answer for Arial, remembered in the
    // player's storage for later starts while the font setup stays as it was.
    explicit SplashWindow(MainProcess& process, FontSource fontSource = {});
    ~SplashWindow() override;
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;

    // User-interface thread: connects to the display unless connected already; a display that
    // cannot be had is tried again by `run`, which reports it.
    void prepare() override;

    // User-interface thread: creates and shows the window, starts the worker and handles
    // events until the window is destroyed. Returns the exit code of a window run (2), at
    // once when no window can be made (the worker is then never started). The font is
    // looked up meanwhile; text painted before it is there is left out.
    int run() override;

    // Any thread; never waits. Lost when no window exists. A progress value that would not
    // change the per-mille figure is not posted at all.
    void post(PostedMessage message, std::uint32_t wparam) override;

    // Any thread: starts or stops the busy dots (the user-interface thread does the work).
    void setBusyAnimation(bool on) override;

    // User-interface thread: a modal box with one OK button, owned by the window when there
    // is one. Without a display, or with LAUNCHER_NO_MESSAGE_BOX set, the text goes to
    // standard error as "caption: text" instead. When the box cannot be made (no fonts for
    // it on the X server, say) the text goes to standard error and, while the window is up,
    // into the window too, until the player closes it or the notice time runs out.
    void showMessage(const std::wstring& caption, const std::wstring& text) override;

private:
    struct Native;

    // The bare window, still hidden.
    bool createWindow();
    // Icon, background, font, cursors and layout; shows the window.
    void dressWindow();
    bool reloadBackground();
    // Opens the font once the lookup has answered; until then, and after a failure, the
    // window has none.
    void adoptFont();
    void layout();
    void paint();
    void pump();
    void handle(const SDL_Event& event);
    void handleMessage(std::int32_t code, std::uint32_t value);
    void onLeftButton(int x, int y);
    void onPointerMoved(int x, int y);
    void requestClose();
    // Paints `text` over the window and waits for the cross, a close request or the end of
    // the notice time; the update has ended by then, so other events are dropped.
    void holdNotice(const std::string& text);
    bool dismissesNotice(const SDL_Event& event) const;
    void setAnimationRunning(bool on);
    void destroy();
    void release();

    MainProcess& process;
    FontSource fontSource;
    // Joined before the window's resources are released.
    FontLookup fontLookup;
    // The user-interface thread: the first of `prepare`, `run` and `showMessage` to be called
    // binds it; the other two must come from the same thread.
    THREAD_CHECKER(uiThread);
    // User-interface thread only.
    SplashState state;
    std::unique_ptr<Native> native;
    PostedProgressFilter progressFilter;
};

}  // namespace Launcher
