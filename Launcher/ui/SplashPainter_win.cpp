/*
 * Paints the Windows splash with GDI into a memory bitmap that matches the window's context, then
 * copies it to the window in one BitBlt. Each helper selects its pen, font or bitmap through a
 * scoped Selection while it draws. The order is background, cross, text, then the notice, so the
 * notice covers everything else.
 */
#include "ui/SplashPainter_win.h"

#include "ui/GdiHandles_win.h"

namespace Launcher {

namespace {

constexpr int kCrossPen = 2;

// GDI's RECT takes edges directly, so no conversion to width and height is needed.
RECT rectOf(const SplashRect& edges) {
    return {edges.left, edges.top, edges.right, edges.bottom};
}

void drawBackground(HDC canvas, const SplashState& state, HBITMAP background) {
    if (background == nullptr) {
        const RECT whole{0, 0, state.width, state.height};
        FillRect(canvas, &whole, GetSysColorBrush(COLOR_WINDOW));
        return;
    }
    const MemoryDc picture = memoryDcLike(canvas);
    if (!picture) {
        return;
    }
    // The picture is selected into a second memory context so BitBlt can copy from it; only the
    // window's own width and height are copied, from the origin.
    const Selection selected(picture.get(), background);
    BitBlt(canvas, 0, 0, state.width, state.height, picture.get(), 0, 0, SRCCOPY);
}

void drawCross(HDC canvas, const SplashRect& box) {
    // A pen is made on each paint and released by PenHandle.
    const PenHandle pen(CreatePen(PS_SOLID, kCrossPen, colourRef(SplashColours::kCross)));
    const Selection selected(canvas, pen.get());
    MoveToEx(canvas, box.left, box.top, nullptr);
    LineTo(canvas, box.right, box.bottom);
    MoveToEx(canvas, box.right, box.top, nullptr);
    LineTo(canvas, box.left, box.bottom);
}

void drawText(HDC canvas, const SplashState& state, HFONT font) {
    if (state.text.empty()) {
        return;
    }
    const Selection selected(canvas, font);
    SetTextColor(canvas, colourRef(SplashColours::kText));
    SetBkMode(canvas, TRANSPARENT);
    RECT where{state.textRect.left, state.textRect.top, state.textRect.right,
               state.textRect.bottom};
    // A rectangle without width: the text is centred on its edge and spills over both sides.
    DrawTextA(canvas, state.text.c_str(), -1, &where, DT_NOCLIP | DT_VCENTER | DT_CENTER);
}

void drawNotice(HDC canvas, const SplashState& state, HFONT font, const std::wstring& notice) {
    if (notice.empty()) {
        return;
    }
    const RECT panel = rectOf(state.noticePanel);
    const BrushHandle plain(CreateSolidBrush(colourRef(SplashColours::kNoticePanel)));
    FillRect(canvas, &panel, plain.get());
    // Without a font of its own, the notice falls back to the stock DEFAULT_GUI_FONT.
    const Selection selected(canvas, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(canvas, colourRef(SplashColours::kNoticeText));
    SetBkMode(canvas, TRANSPARENT);
    RECT where = rectOf(state.noticeTextRect);
    // Cut at the text's rectangle, so nothing covers the cross or the bar; a word longer than
    // a line (a log file's path) is broken rather than cut off, and '&' is no prefix sign.
    DrawTextW(canvas, notice.c_str(), static_cast<int>(notice.size()), &where,
              DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
}

}  // namespace

void paintSplash(HDC target, const SplashState& state, HBITMAP background, HFONT font,
                 const std::wstring& notice) {
    const MemoryDc canvas = memoryDcLike(target);
    const BitmapHandle buffer(CreateCompatibleBitmap(target, state.width, state.height));
    // If either creation fails, nothing is painted and the window keeps what it showed before.
    if (!canvas || !buffer) {
        return;
    }
    // Selecting the bitmap into the canvas sends all the following drawing into it rather than to
    // the screen.
    const Selection selected(canvas.get(), buffer.get());
    drawBackground(canvas.get(), state, background);
    drawCross(canvas.get(), state.cancelRect);
    drawText(canvas.get(), state, font);
    drawNotice(canvas.get(), state, font, notice);
    BitBlt(target, 0, 0, state.width, state.height, canvas.get(), 0, 0, SRCCOPY);
}

}  // namespace Launcher
