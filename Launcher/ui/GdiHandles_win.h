#pragma once

#include <windows.h>

#include "util/SmartPtr.h"

namespace Launcher {

// Owner of a GDI object (bitmap, font, pen, brush): deleted when the owner lets it go.
template <typename H>
class GdiObject : public _Util::_TSmartPtrEX<H> {
public:
    explicit GdiObject(H handle = nullptr)
        : _Util::_TSmartPtrEX<H>(handle, [](H object) { DeleteObject(object); }) {}
};

using BitmapHandle = GdiObject<HBITMAP>;
using FontHandle = GdiObject<HFONT>;
using PenHandle = GdiObject<HPEN>;
using BrushHandle = GdiObject<HBRUSH>;

// Owner of a memory device context.
class MemoryDc : public _Util::_TSmartPtrEX<HDC> {
public:
    // A memory context compatible with `like`; empty when the system has none to give.
    explicit MemoryDc(HDC like)
        : _Util::_TSmartPtrEX<HDC>(CreateCompatibleDC(like), [](HDC dc) { DeleteDC(dc); }) {}
};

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
