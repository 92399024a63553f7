#include "ui/SplashState.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace Launcher {

namespace {

// Bar inset from the left and right edges, and its distance from the bottom edge.
constexpr int kBarInset = 24;
constexpr int kBarFromBottom = 18;
constexpr int kBarHeight = 5;
// The percentage sits this far above the bar, in a strip this high.
constexpr int kTextAboveBar = 16;
constexpr int kTextStripHeight = 8;
// The busy dots run in a strip this high along the bottom edge.
constexpr int kDotsStripHeight = 50;
constexpr int kCancelSize = 10;
constexpr int kCancelFromRight = 25;
constexpr int kCancelFromTop = 10;
// Between the notice panel and the window's edges, the cross and the bar, and again between
// the panel's edges and its text.
constexpr int kNoticeMargin = 8;

int truncatedToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(
        std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // namespace

bool SplashRect::contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
}

int perMilleOf(float fraction) {
    return truncatedToInt(static_cast<double>(fraction) * SplashState::kProgressRange);
}

bool SplashState::adoptBackgroundSize(int pictureWidth, int pictureHeight) {
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return false;
    }
    width = pictureWidth;
    height = pictureHeight;
    return true;
}

void SplashState::layout() {
    const int cancelLeft = width - kCancelFromRight;
    cancelRect = {cancelLeft, kCancelFromTop, cancelLeft + kCancelSize,
                  kCancelFromTop + kCancelSize};
    progressPlacement = {kBarInset, height - kBarFromBottom, width - 2 * kBarInset, kBarHeight};
    noticePanel = {kNoticeMargin, cancelRect.bottom + kNoticeMargin, width - kNoticeMargin,
                   progressPlacement.y - kNoticeMargin};
    noticeTextRect = {noticePanel.left + kNoticeMargin, noticePanel.top + kNoticeMargin,
                      noticePanel.right - kNoticeMargin, noticePanel.bottom - kNoticeMargin};
}

bool SplashState::applyProgress(float fraction, std::int64_t nowMs) {
    const int perMille = perMilleOf(fraction);
    if (perMille == lastProgressShown) {
        return false;
    }
    // The first and the last value always get through; a fast transfer in between must not
    // repaint more often than the screen can show it.
    if (perMille >= 1 && perMille <= kProgressRange - 1) {
        if (nowMs - lastProgressTime < kProgressInterval) {
            return false;
        }
        lastProgressTime = nowMs;
    }
    lastProgressShown = perMille;
    progressPosition = std::clamp(perMille, 0, kProgressRange);

    const int x = truncatedToInt(static_cast<double>(progressPlacement.width) * fraction +
                                 static_cast<double>(kBarInset));
    const int top = progressPlacement.y - kTextAboveBar;
    textRect = {x, top, x, top + kTextStripHeight};
    char percentage[16];
    std::snprintf(percentage, sizeof percentage, "%d%%", perMille / 10);
    text = percentage;
    return true;
}

void SplashState::clearText() {
    text.clear();
}

void SplashState::advanceBusyDots() {
    textRect = {0, height - kDotsStripHeight, width, height};
    if (text.size() < 3) {
        text += '.';
    } else {
        text.clear();
    }
}

int SplashState::textLeft(int textWidth) const {
    return textRect.left + (textRect.right - textRect.left - textWidth) / 2;
}

}  // namespace Launcher
