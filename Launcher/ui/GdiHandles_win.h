#pragma once

#include <windows.h>

#include <type_traits>

#include "util/SmartPtr.h"

namespace Launcher {

// Deletes a GDI object (bitmap, font, pen, brush).
struct DeleteGdiObject {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};

// Owner of a GDI object of handle type H: deleted when the owner lets it go.
template <typename H>
using GdiObject = _Util::TSmartPtr<std::remove_pointer_t<H>, DeleteGdiObject>;

using BitmapHandle = GdiObject<HBITMAP>;
using FontHandle = GdiObject<HFONT>;
using PenHandle = GdiObject<HPEN>;
using BrushHandle = GdiObject<HBRUSH>;

// Owner of a memory device context.
using MemoryDc = _Util::TSmartPtr<std::remove_pointer_t<HDC>, _Util::ReleaseWith<&DeleteDC>>;

// A memory context compatible with `like`; empty when the system has none to give.
inline MemoryDc memoryDcLike(HDC like) {
    return MemoryDc(CreateCompatibleDC(like));
}

// Selects an object into a device context for the life of the selection, then puts the
// previous one back, so the object can be deleted afterwards. A null object selects nothing.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object)
        : dc(dc), previous(object != nullptr ? SelectObject(dc, object) : nullptr) {}
    ~Selection() {
        if (previous != nullptr && previous != HGDI_ERROR) {
            SelectObject(dc, previous);
        }
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc;
    HGDIOBJ previous;
};

}  // namespace Launcher
