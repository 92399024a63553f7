/*
 * Tests SplashState's logic with no drawing at all. It covers the layout derived from the window
 * size, the refusal of pictures without area, the hit test that separates the cross from the
 * draggable rest, the throttled conversion of progress fractions into a figure and a per-mille bar
 * position, the saturating perMilleOf, and the busy-dots cycle. Times passed to applyProgress
 * count milliseconds from kStart, and every scenario starts from a freshly laid-out state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/SplashState.h"

namespace {

using Launcher::SplashPlacement;
using Launcher::SplashRect;
using Launcher::SplashState;

// Far from the clock's start, so the first update is never held back by the throttle.
constexpr std::int64_t kStart = 1'000'000;

// adoptBackgroundSize must accept the size before layout runs, because layout derives every
// rectangle from the adopted width and height; the defaults give 416 x 250.
SplashState laidOut(int width = SplashState::kDefaultWidth,
                    int height = SplashState::kDefaultHeight) {
    SplashState state;
    EXPECT_TRUE(state.adoptBackgroundSize(width, height));
    state.layout();
    return state;
}

// The cross spans 25..15 pixels left of the right edge at y 10..20, and the bar is placed at x =
// 24, y = height - 18, width = width - 48, height 5. The panel runs from (8, 28) to (width - 8,
// height - 26), and the text is inset 8 more; for 416 x 250 that gives 416 - 25 = 391, 416 - 48 =
// 368 and 250 - 26 = 224.
TEST(SplashStateTest, LayoutFollowsTheWindowSize) {
    // The notice's panel lies between the cross and the bar, its text a margin further in.
    struct Case {
        int width, height;
        SplashRect cancel;
        SplashPlacement bar;
        SplashRect noticePanel, noticeText;
    };
    const Case cases[] = {
        {416, 250, {391, 10, 401, 20}, {24, 232, 368, 5}, {8, 28, 408, 224}, {16, 36, 400, 216}},
        {600, 300, {575, 10, 585, 20}, {24, 282, 552, 5}, {8, 28, 592, 274}, {16, 36, 584, 266}},
    };
    for (const Case& c : cases) {
        const SplashState state = laidOut(c.width, c.height);
        EXPECT_EQ(state.width, c.width);
        EXPECT_EQ(state.height, c.height);
        EXPECT_EQ(state.cancelRect, c.cancel) << c.width;
        EXPECT_EQ(state.progressPlacement, c.bar) << c.width;
        EXPECT_EQ(state.noticePanel, c.noticePanel) << c.width;
        EXPECT_EQ(state.noticeTextRect, c.noticeText) << c.width;
    }
}

// A zero or negative dimension makes adoptBackgroundSize return false and leaves the earlier 600 x
// 300 in place.
TEST(SplashStateTest, APictureWithoutAreaKeepsTheSize) {
    SplashState state = laidOut(600, 300);
    for (auto [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-5, 20}}) {
        EXPECT_FALSE(state.adoptBackgroundSize(w, h));
        EXPECT_EQ(state.width, 600);
        EXPECT_EQ(state.height, 300);
    }
}

// The cross box is half-open, so 401 and 20 fall outside it; every point outside the box, the bar
// included, is draggable.
TEST(SplashStateTest, TheCrossIsTheOnlyPlaceThatDoesNotMoveTheWindow) {
    const SplashState state = laidOut();  // cross at [391, 401) x [10, 20)
    struct Case {
        int x, y;
        bool draggable;
    };
    const Case cases[] = {{391, 10, false}, {400, 19, false}, {396, 15, false},
                          {390, 15, true},  {401, 15, true},  {396, 9, true},
                          {396, 20, true},  {0, 0, true},     {208, 240, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(state.isDraggableAt(c.x, c.y), c.draggable) << c.x << "," << c.y;
        EXPECT_EQ(state.cancelRect.contains(c.x, c.y), !c.draggable) << c.x << "," << c.y;
    }
}

// textRect has zero width, with left = right = 24 + 184 = 208 marking the centre, and top 216 =
// 232 - 16. textLeft subtracts half the text width rounded down: 208 - 20/2 and 208 - 21/2 both
// give 198.
TEST(SplashStateTest, HalfwayPutsTheFigureAboveTheMiddleOfTheBar) {
    SplashState state = laidOut();
    ASSERT_TRUE(state.applyProgress(0.5f, kStart));
    EXPECT_EQ(state.text, "50%");
    EXPECT_EQ(state.progressPosition, 500);
    // 368 * 0.5 + 24: the figure is centred on x = 208, hanging from 16 pixels above the bar.
    EXPECT_EQ(state.textRect, (SplashRect{208, 216, 208, 224}));
    EXPECT_EQ(state.textLeft(20), 198);
    EXPECT_EQ(state.textLeft(21), 198);
}

TEST(SplashStateTest, TheFigureFollowsTheFractionOnAWiderWindow) {
    SplashState state = laidOut(600, 300);
    ASSERT_TRUE(state.applyProgress(0.25f, kStart));
    EXPECT_EQ(state.text, "25%");
    // The top is 282 - 16 = 266.
    EXPECT_EQ(state.textRect, (SplashRect{162, 266, 162, 274}));  // 552 * 0.25 + 24
}

// One progress message after another, each at a time in ms after kStart, with what the
// window shows afterwards.
struct Step {
    float fraction;
    std::int64_t at;
    bool changed;
    std::string text;
    int position;
};

// Every scenario runs on a fresh default layout, and the label plus step index names a failing
// step.
void play(const char* label, const std::vector<Step>& steps) {
    SplashState state = laidOut();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(state.applyProgress(step.fraction, kStart + step.at), step.changed)
            << label << ", step " << i;
        EXPECT_EQ(state.text, step.text) << label << ", step " << i;
        EXPECT_EQ(state.progressPosition, step.position) << label << ", step " << i;
    }
}

// 0.3004 maps to 300 per mille, the same as before, so nothing changes. A step 15 ms after the
// last accepted update is held back and one at 16 ms is accepted. The held-back step at 10 ms does
// not move the reference, so 17 ms still passes. 1.0 and 0.0 bypass the throttle. The per-mille
// value 1 shows as "0%" and 999 as "99%". 1.5 and -0.5 keep their figures in the text, but the bar
// position is clamped to 1000 and 0.
TEST(SplashStateTest, ProgressIsThrottledBetweenTheEnds) {
    play("a first 0.0 changes nothing", {{0.0f, 0, false, "", 0}});
    play("an unchanged per-mille value changes nothing",
         {{0.3f, 0, true, "30%", 300}, {0.3004f, 100, false, "30%", 300}});
    play(
        "within 16 ms of the last update a middle value waits",
        {{0.3f, 0, true, "30%", 300}, {0.4f, 15, false, "30%", 300}, {0.4f, 16, true, "40%", 400}});
    play("1.0 always shows, even right after an update",
         {{0.3f, 0, true, "30%", 300}, {1.0f, 1, true, "100%", 1000}});
    play("back to 0.0 always shows", {{0.3f, 0, true, "30%", 300}, {0.0f, 2, true, "0%", 0}});
    play(
        "a held-back value does not restart the interval",
        {{0.3f, 0, true, "30%", 300}, {0.4f, 10, false, "30%", 300}, {0.5f, 17, true, "50%", 500}});
    play("the figure shows whole per cent, the bar per mille",
         {{0.0019f, 0, true, "0%", 1}, {0.999f, 50, true, "99%", 999}});
    play("beyond the ends the bar stays within its range",
         {{1.5f, 0, true, "150%", 1000}, {-0.5f, 1, true, "-50%", 0}});
}

// NaN gives 0, and values out of int range saturate at the int limits. Conversion truncates toward
// zero: 0.2999 gives 299, not 300, and -0.0015 gives -1, not -2.
TEST(SplashStateTest, AFractionNoNumberCanHoldIsPinned) {
    EXPECT_EQ(Launcher::perMilleOf(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(Launcher::perMilleOf(std::numeric_limits<float>::infinity()),
              std::numeric_limits<int>::max());
    EXPECT_EQ(Launcher::perMilleOf(-1e30f), std::numeric_limits<int>::min());
    EXPECT_EQ(Launcher::perMilleOf(0.2999f), 299);
    EXPECT_EQ(Launcher::perMilleOf(-0.0015f), -1);
}

// clearText empties the text even after progress. Each step appends a dot up to three and then
// wraps to empty. The dots use the bottom strip {0, 200, 416, 250}, so textLeft(6) is its centre
// 208 minus 3, which is 205.
TEST(SplashStateTest, BusyDotsCycleInTheBottomStrip) {
    SplashState state = laidOut();
    ASSERT_TRUE(state.applyProgress(0.5f, kStart));
    state.clearText();
    EXPECT_EQ(state.text, "");
    const char* expected[] = {".", "..", "...", "", "."};
    for (const char* text : expected) {
        state.advanceBusyDots();
        EXPECT_EQ(state.text, text);
        EXPECT_EQ(state.textRect, (SplashRect{0, 200, 416, 250}));
    }
    EXPECT_EQ(state.textLeft(6), 205);
}

}  // namespace
