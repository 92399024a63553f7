#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/PostedMessage.h"

namespace Launcher {

class MainProcess;

// The window of a run as the run object drives it. The window belongs to the user-interface
// layer above the core: the program's entry point makes it (see `RunWindowFactory`) and the
// run object reaches it only through this interface.
class RunWindow {
public:
    virtual ~RunWindow() = default;

    // User-interface thread, before the run's own start-up: begins what the window needs that
    // takes time and depends on nothing of the run, not even its settings (the display
    // connection), so that it overlaps that start-up. `run` does it when it was not done.
    virtual void prepare() {}

    // User-interface thread: creates and shows the window, starts the run's worker and handles
    // events until the window is destroyed. Returns the exit code of a window run (2), at once
    // when no window can be made (the worker is then never started).
    virtual int run() = 0;

    // Any thread; never waits. Lost when no window exists. A progress value that would not
    // change the per-mille figure is not posted at all.
    virtual void post(PostedMessage message, std::uint32_t wparam) = 0;

    // Any thread: starts or stops the busy dots (the user-interface thread does the work).
    virtual void setBusyAnimation(bool on) = 0;

    // User-interface thread: a modal box with one OK button, owned by the window when there is
    // one. With LAUNCHER_NO_MESSAGE_BOX set, or when no box can be shown, the text goes to
    // standard error as "caption: text" instead. A box that was wanted but could not be made
    // while the window is up leaves the text in the window too, until the player closes it or
    // a bounded time passes; the call returns then.
    virtual void showMessage(const std::wstring& caption, const std::wstring& text) = 0;
};

// Makes the window of `process`. Called while the run object is being constructed: the window
// may keep the reference but must not use it before `run`.
using RunWindowFactory = std::function<std::unique_ptr<RunWindow>(MainProcess& process)>;

}  // namespace Launcher
