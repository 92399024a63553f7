#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/PostedMessage.h"
#include "core/RunWindow.h"
#include "ui/GdiHandles_win.h"
#include "ui/PostedProgressFilter.h"
#include "ui/SplashState.h"
#include "util/ThreadChecker.h"

namespace Launcher {

class MainProcess;

// The splash window on Windows: a borderless window of the class "ZOZar.Launcher" with the
// background picture, a common-controls progress bar, the travelling percentage or the
// busy dots, and the cancel cross. It is the user-interface thread's only window; every
// other thread reaches it through `post` and `setBusyAnimation`, which post messages to it.
//
// Window messages reach the object through the class window procedure, which looks the
// window up among the live objects; a message for a window no object owns yet (those sent
// while the window is being created) gets the default handling.
class CLauncherWnd : public RunWindow {
public:
    explicit CLauncherWnd(MainProcess& process);
    ~CLauncherWnd() override;
    CLauncherWnd(const CLauncherWnd&) = delete;
    CLauncherWnd& operator=(const CLauncherWnd&) = delete;

    // User-interface thread: creates and shows the window, starts the worker and pumps
    // messages until the window is destroyed. Returns the exit code of a window run (2), at
    // once when no window can be created (the worker is then never started).
    int run() override;

    // Any thread; never waits. Lost when no window exists. A progress value that would not
    // change the per-mille figure is not posted at all.
    void post(PostedMessage message, std::uint32_t wparam) override;

    // Any thread: starts or stops the busy dots (the user-interface thread does the work).
    void setBusyAnimation(bool on) override;

    // User-interface thread: a modal box with one OK button, owned by the window when there
    // is one. With LAUNCHER_NO_MESSAGE_BOX set, or when no box can be shown, the text goes
    // to standard error as "caption: text" instead. When the box cannot be made (a hook or
    // the system refuses its window) the text goes to standard error and, while the window
    // is up, into the window too, until the player closes it or the notice time runs out.
    void showMessage(const std::wstring& caption, const std::wstring& text) override;

private:
    static LRESULT CALLBACK classWindowProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
    static CLauncherWnd* ownerOf(HWND window);

    LRESULT windowProc(UINT message, WPARAM wparam, LPARAM lparam);
    void onCreate();
    void onPaint(HDC dc);
    LRESULT onTimer(WPARAM wparam, LPARAM lparam);
    LRESULT onNcHitTest(WPARAM wparam, LPARAM lparam);
    LRESULT onSetCursor();
    LRESULT onLButtonDown(WPARAM wparam, LPARAM lparam);
    void onDestroy();
    void onProgress(float fraction);
    void onBusyAnimation(bool on);
    bool reloadBackground();
    void createProgressBar();
    void createFont();
    void layout();
    void requestClose();
    void invalidate();
    // Paints `text` over the window and dispatches messages until the cross is clicked, the
    // window is asked to close or is destroyed, or the notice time runs out. Neither the
    // click nor the close request cancels anything: the run is ending already.
    void holdNotice(std::wstring text);

    MainProcess& process;
    HINSTANCE instance = nullptr;
    // Set and cleared by the user-interface thread; read by posters on every thread.
    std::atomic<HWND> hwnd{nullptr};
    // The user-interface thread: the first of `run` and `showMessage` to be called binds it.
    THREAD_CHECKER(uiThread);
    // The rest belongs to the user-interface thread.
    SplashState state;
    BitmapHandle background;
    FontHandle font;
    HWND progressBar = nullptr;
    bool busyAnimationOn = false;
    // An error shown in the window for want of a message box, while it is held.
    std::wstring notice;
    bool noticeDismissed = false;
    PostedProgressFilter progressFilter;
};

}  // namespace Launcher
