#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

// A rectangle by its edges: a point is inside when left <= x < right and top <= y < bottom.
struct SplashRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(int x, int y) const;
    bool operator==(const SplashRect&) const = default;
};

struct SplashPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const SplashPlacement&) const = default;
};

// The progress fraction in thousandths, truncated towards zero. Values no int can hold (and
// NaN) are pinned instead of overflowing the conversion.
int perMilleOf(float fraction);

// Everything the splash window shows and the rules that change it, free of any display: the
// window feeds it its events and draws what it holds, so the layout and the progress
// throttle can be checked without a screen.
class SplashState {
public:
    static constexpr int kDefaultWidth = 416;
    static constexpr int kDefaultHeight = 250;
    static constexpr int kProgressRange = 1000;
    // Progress between these per-mille values is shown at most once per this many ms.
    static constexpr std::int64_t kProgressInterval = 16;
    // One step of the busy dots every this many ms.
    static constexpr int kBusyDotsPeriodMs = 300;
    // Size of the percentage and dots font, at the screen's resolution.
    static constexpr int kFontPoints = 9;

    int width = kDefaultWidth;
    int height = kDefaultHeight;
    // The percentage or the busy dots.
    std::string text;
    SplashRect textRect;
    SplashRect cancelRect{0, 0, 10, 10};
    SplashPlacement progressPlacement;
    // Where an error is shown when no message box can be: a plain panel between the cross
    // and the bar, and inside it, a margin in, the text.
    SplashRect noticePanel;
    SplashRect noticeTextRect;
    // The bar's position within 0..kProgressRange.
    int progressPosition = 0;

    // A background picture of this size was loaded. A picture without area keeps the old
    // size and returns false.
    bool adoptBackgroundSize(int pictureWidth, int pictureHeight);

    // Places the cross, the bar and the notice for the current size.
    void layout();

    // A progress message with `fraction` (0.0..1.0) arriving at `nowMs` (a monotonic clock).
    // Returns true when the window shows something new.
    bool applyProgress(float fraction, std::int64_t nowMs);

    // The busy dots were switched on or off: whatever text was shown goes away.
    void clearText();

    // One beat of the busy animation: nothing, ".", "..", "...", nothing again.
    void advanceBusyDots();

    // Everywhere but the cross moves the window.
    bool isDraggableAt(int x, int y) const { return !cancelRect.contains(x, y); }

    // Where text `textWidth` pixels wide starts: centred on `textRect`. The text hangs from
    // the rectangle's top edge; the rectangle's height does not centre it.
    int textLeft(int textWidth) const;

private:
    int lastProgressShown = 0;
    std::int64_t lastProgressTime = 0;
};

}  // namespace Launcher
