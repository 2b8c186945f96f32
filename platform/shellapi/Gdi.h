#pragma once
// GDI as the shell extension uses it: bitmaps, icons and device contexts are handles
// to pixel buffers in memory, kept in one process-wide table behind one lock, so they
// can be made and freed on any thread. What exists: 32-bit top-down DIB sections,
// monochrome bitmaps, memory device contexts (and the screen's, to create against),
// icons made from a colour bitmap and a mask, and drawing an icon into a DIB.
//
// Pixels of a 32-bit DIB are 0xAARRGGBB values (bytes blue, green, red, alpha), as
// drawing leaves them premultiplied. An icon keeps its colour pixels with straight
// alpha, as given; an icon with no non-zero alpha byte is a legacy icon, drawn through
// its mask with alpha 0 as GDI draws it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/vcl/codec/RgbaImage.h"

namespace shellapi {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;

// Handles are numbers in the table, never pointers to memory; 0 (nullptr) is none.
struct HBITMAP__;
struct HICON__;
struct HDC__;
using HBITMAP = HBITMAP__*;
using HICON = HICON__*;
using HDC = HDC__*;
using HGDIOBJ = void*;
using HANDLE = void*;
using HBRUSH = void*;
// A window handle; 0 is no window (as in ShellWindows.h).
using HWND = std::uintptr_t;

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
    DWORD biSize = 0;
    LONG biWidth = 0;
    LONG biHeight = 0;  // negative: top-down rows
    WORD biPlanes = 0;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};

struct RGBQUAD {
    BYTE rgbBlue = 0;
    BYTE rgbGreen = 0;
    BYTE rgbRed = 0;
    BYTE rgbReserved = 0;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct ICONINFO {
    BOOL fIcon = 1;
    DWORD xHotspot = 0;
    DWORD yHotspot = 0;
    HBITMAP hbmMask = nullptr;
    HBITMAP hbmColor = nullptr;
};

constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;

// A 32-bit top-down DIB section (biBitCount 32, negative biHeight, BI_RGB, one plane,
// at most 2^28 pixels), all zero; *bits points at its pixels (rows of 4 * width bytes)
// until it is deleted. Any other form, a section handle or DIB_PAL_COLORS: nullptr.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// A monochrome bitmap (one plane, one bit per pixel; rows of ((width + 15) div 16) * 2
// bytes, the most significant bit first); bits nullptr gives all zero. Other depths:
// nullptr.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

// A memory device context; its first selected bitmap is the 1 x 1 stock bitmap.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// The screen's device context (window 0 only): bitmaps are created against it,
// nothing is drawn on it. Given back with ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Selects a bitmap into a memory device context and returns the one it replaces;
// nullptr when either handle is wrong or the bitmap is selected elsewhere.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap; false for a bitmap still selected, for icons and unknown handles.
BOOL DeleteObject(HGDIOBJ object);

// Draws the icon with its top-left corner at (x, y) into the 32-bit DIB selected into
// the device context, stretched to cx x cy (0: the icon's own size) by area averaging.
// Only DI_NORMAL. An icon with alpha is premultiplied and drawn source over the
// (premultiplied) pixels there; premultiplying is the exact inverse of straightening
// (c * 255 / a, rounded down), so premultiplied pixels made into an icon draw back
// unchanged at their size. A legacy icon copies its colour with alpha 0 where its mask
// is clear and inverts by its colour where the mask is set.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flickerFree,
                UINT flags);
// Drawing is done when the call returns: always true.
BOOL GdiFlush();

// An icon (fIcon true) of the colour bitmap (a 32-bit DIB, its alpha kept straight) and
// the monochrome mask of the same size; both bitmaps stay the caller's. nullptr for a
// cursor, a missing or wrong bitmap.
HICON CreateIconIndirect(const ICONINFO* info);
BOOL DestroyIcon(HICON icon);

// An icon of the image's pixels (straight alpha) with a clear mask; nullptr for an
// empty image.
HICON CreateIconFromImage(const vcl::TRgbaImage& image);

// Read-back of a 32-bit DIB: its size and pixels (0xAARRGGBB as stored).
struct TDibPixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
};
std::optional<TDibPixels> ReadBitmapPixels(HBITMAP bitmap);

// Read-back of an icon: its size, its colour pixels as given (straight 0xAARRGGBB),
// its mask (one byte per pixel, 1 where the mask bit is set) and whether any alpha
// byte is non-zero.
struct TIconPixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::vector<std::uint8_t> Mask;
    bool HasAlpha = false;
};
std::optional<TIconPixels> ReadIconPixels(HICON icon);

// Bitmaps, icons and device contexts alive now (stock objects not counted): a caller
// that frees what it made leaves it where it was.
std::size_t GdiObjectCount();

}  // namespace shellapi
