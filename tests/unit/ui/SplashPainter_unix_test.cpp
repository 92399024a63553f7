/*
 * Checks that paintSplash draws a SplashState into a 32-bit RGB888 surface by reading back single
 * pixels and the horizontal span of red text pixels. Each test writes a two-coloured BMP into a
 * scratch folder and loads it with SDL, or passes no picture at all. It lays out the state, and
 * for a larger picture adopts the picture's size first, then applies progress or busy dots before
 * painting. SetUp opens a 12-pixel font found for "Arial", and TearDown closes it again, so each
 * test paints with a fresh font.
 */
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include "support/ScratchFolder.h"
#include "ui/FontLookup_unix.h"
#include "ui/SdlHandles_unix.h"
#include "ui/SplashPainter_unix.h"
#include "unit/ui/SplashColours.h"
#include "unit/ui/SplashTestSupport_unix.h"

namespace {

using Launcher::SplashState;
using SplashTest::pixelAt;
using SplashTest::Rgb;

using namespace SplashTest::Colours;

// 9 points at 96 pixels per inch.
constexpr int kFontPixels = 12;

// Paints states into a back buffer as the window does, over a picture read from a BMP file.
class SplashPainterTest : public ::testing::Test {
protected:
    // TTF_Init has to succeed before TTF_OpenFont; when no font file is found, the failed ASSERT
    // ends the test with a hint about what to install.
    void SetUp() override {
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        const std::string file = Launcher::findFontFile("Arial");
        ASSERT_FALSE(file.empty()) << "no font for Arial; install fonts-liberation";
        font = Launcher::ownFont(TTF_OpenFont(file.c_str(), kFontPixels));
        ASSERT_TRUE(font) << TTF_GetError();
    }
    // The font handle is released first, so the font is closed while SDL_ttf is still initialised.
    void TearDown() override {
        font.reset();
        TTF_Quit();
    }

    // Every call rewrites the same file name in this test's scratch folder; the handle is empty
    // when SDL_LoadBMP fails, and callers assert on that.
    Launcher::SurfaceHandle picture(int width, int height) {
        const auto file = folder / "Launcher_bg.bmp";
        SplashTest::writePicture(file, width, height, kLeftColour, kRightColour);
        return Launcher::ownSurface(SDL_LoadBMP(file.string().c_str()));
    }

    // The target takes its size from the state, not from the picture, and uses a 4-byte format
    // that pixelAt decodes through SDL_GetRGB. A failed creation is recorded but does not stop the
    // test.
    Launcher::SurfaceHandle paint(const SplashState& state, SDL_Surface* background) {
        Launcher::SurfaceHandle target = Launcher::ownSurface(SDL_CreateRGBSurfaceWithFormat(
            0, state.width, state.height, 32, SDL_PIXELFORMAT_RGB888));
        EXPECT_TRUE(target) << SDL_GetError();
        Launcher::paintSplash(state, background, font.get(), target.get());
        return target;
    }

    LauncherTest::ScratchFolder folder{"splash-paint"};
    Launcher::FontHandle font;
};

// One expected colour at one pixel.
struct Probe {
    int x, y;
    Rgb colour;
};

// Checks every probe, not just the first failing one, and reports each mismatch with its
// coordinates.
void expectPixels(SDL_Surface* surface, const std::vector<Probe>& probes) {
    for (const Probe& probe : probes) {
        EXPECT_EQ(pixelAt(surface, probe.x, probe.y), probe.colour)
            << "at " << probe.x << "," << probe.y;
    }
}

// Keeps the default 416 x 250 layout without adopting the picture's size. The time 1'000'000 is
// far from the clock's start, so the throttle lets this first update through. Half of the
// 368-pixel bar is 184, so x 24..207 is filled and x 208..391 is track; the probes one pixel
// outside the bar's rows 232..236 and columns 24..391 must show the picture.
TEST_F(SplashPainterTest, HalfwayOverTheDefaultSize) {
    Launcher::SurfaceHandle background = picture(416, 250);
    ASSERT_TRUE(background) << SDL_GetError();
    SplashState state;
    state.layout();
    ASSERT_TRUE(state.applyProgress(0.5f, 1'000'000));
    Launcher::SurfaceHandle frame = paint(state, background.get());

    // Bar (24, 232, 368, 5), filled over its first 184 pixels.
    expectPixels(frame.get(), {
                                  {24, 232, kBar},
                                  {207, 236, kBar},
                                  {208, 232, kBarBackground},
                                  {391, 236, kBarBackground},
                                  {23, 234, kLeftColour},
                                  {392, 234, kRightColour},
                                  {100, 231, kLeftColour},
                                  {100, 237, kLeftColour},
                              });
    // The cross in [391, 401) x [10, 20): both diagonals white, the rest of its box not.
    expectPixels(frame.get(), {
                                  {391, 10, kWhite},
                                  {393, 12, kWhite},
                                  {396, 15, kWhite},
                                  {399, 18, kWhite},
                                  {399, 11, kWhite},
                                  {397, 13, kWhite},
                                  {393, 17, kWhite},
                                  {396, 11, kRightColour},
                                  {392, 15, kRightColour},
                                  {400, 15, kRightColour},
                                  {396, 19, kRightColour},
                              });
    // The picture is copied unscaled: its colour change stays at x = 208.
    expectPixels(frame.get(), {{207, 100, kLeftColour}, {208, 100, kRightColour}});

    // "50%" hangs from y = 216 above the bar, centred on x = 208.
    const auto [first, last] = SplashTest::textSpan(frame.get(), 200, 232);
    // Text is searched for in rows 200..231; a centre within 1.5 of 208 and a width over 10 pixels
    // rule out a stray pixel, and empty rows 200..215 show the text starts no higher than y = 216.
    ASSERT_GE(first, 0) << "no percentage drawn";
    EXPECT_NEAR((first + last) / 2.0, 208.0, 1.5);
    EXPECT_GT(last - first, 10);
    EXPECT_EQ(SplashTest::textSpan(frame.get(), 200, 216).first, -1) << "text above its top";
}

// Adopting 600 x 300 widens the bar to 600 - 48 = 552 pixels at y = 300 - 18 = 282. The cross
// moves to [575, 585) x [10, 20).
TEST_F(SplashPainterTest, ALargerPictureMovesBarAndCross) {
    Launcher::SurfaceHandle background = picture(600, 300);
    ASSERT_TRUE(background) << SDL_GetError();
    SplashState state;
    ASSERT_TRUE(state.adoptBackgroundSize(background->w, background->h));
    state.layout();
    ASSERT_TRUE(state.applyProgress(1.0f, 1'000'000));
    Launcher::SurfaceHandle frame = paint(state, background.get());

    // Bar (24, 282, 552, 5), full.
    expectPixels(frame.get(), {
                                  {24, 282, kBar},
                                  {575, 286, kBar},
                                  {576, 284, kRightColour},
                                  {24, 281, kLeftColour},
                                  {580, 15, kWhite},
                                  {584, 11, kWhite},
                                  {580, 11, kRightColour},
                              });
    // At full progress the figure is centred on 24 + 552 = 576, the end of the bar; text is
    // searched for in rows 250..281.
    const auto [first, last] = SplashTest::textSpan(frame.get(), 250, 282);
    EXPECT_NEAR((first + last) / 2.0, 576.0, 1.5) << "100% over the end of the bar";
}

// With a null background the white window colour fills everything but the bar's track. The track
// is drawn even though no progress was applied, and no text appears anywhere above the bar.
TEST_F(SplashPainterTest, WithoutAPictureTheWindowColourShows) {
    SplashState state;
    state.layout();
    Launcher::SurfaceHandle frame = paint(state, nullptr);
    expectPixels(frame.get(), {
                                  {0, 0, kWhite},
                                  {208, 100, kWhite},
                                  {24, 232, kBarBackground},
                                  {391, 236, kBarBackground},
                              });
    EXPECT_EQ(SplashTest::textSpan(frame.get(), 0, 232).first, -1) << "no text before progress";
}

// Three steps from the empty text give "...".
TEST_F(SplashPainterTest, BusyDotsSitInTheBottomStrip) {
    Launcher::SurfaceHandle background = picture(416, 250);
    ASSERT_TRUE(background);
    SplashState state;
    state.layout();
    for (int i = 0; i < 3; ++i) {
        state.advanceBusyDots();
    }
    ASSERT_EQ(state.text, "...");
    Launcher::SurfaceHandle frame = paint(state, background.get());
    // The dots are small: any pixel the picture does not have belongs to them.
    int first = -1, last = -1, top = -1;
    // Rows 0..231 above the bar are scanned; the cross is skipped through cancelRect and also
    // through the corner x >= 390, y < 22, which is a little wider than [391, 401) x [10, 20).
    for (int y = 0; y < 232; ++y) {
        for (int x = 0; x < 416; ++x) {
            const Rgb colour = pixelAt(frame.get(), x, y);
            const bool cross = state.cancelRect.contains(x, y) || (x >= 390 && y < 22);
            if (!cross && colour != kLeftColour && colour != kRightColour) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
                top = top < 0 ? y : top;
            }
        }
    }
    ASSERT_GE(first, 0) << "no dots drawn";
    // Dots centred within 2 pixels of 208 with their top at y >= 200 lie centred in the strip just
    // above the bar.
    EXPECT_NEAR((first + last) / 2.0, 208.0, 2.0);
    EXPECT_GE(top, 200);
}

}  // namespace
