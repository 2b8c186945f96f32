#pragma once
// What the shell stand-in's tests share: a fixture that checks every GDI object a test
// made was freed, and the two conversions the stamp renderer makes between pixel arrays
// (premultiplied 0xAARRGGBB) and icons.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/shellapi/Gdi.h"

namespace shellapi::testing {

class GdiTest : public ::testing::Test {
  protected:
    void SetUp() override { FObjectsAtStart = GdiObjectCount(); }
    void TearDown() override {
        EXPECT_EQ(GdiObjectCount(), FObjectsAtStart) << "GDI objects left alive";
    }

  private:
    std::size_t FObjectsAtStart = 0;
};

inline BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// Premultiplied pixels to an icon, as the stamp renderer does it: straight colour
// bitmap, all-zero mask, CreateIconIndirect, both bitmaps deleted.
inline HICON PixelsToIcon(const std::vector<std::uint32_t>& pixels, int width, int height) {
    HDC screen = GetDC(0);
    const BITMAPINFO info = TopDown32(width, height);
    void* bits = nullptr;
    HBITMAP color = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(0, screen);
    if (!color || !bits) return nullptr;
    auto* out = static_cast<std::uint32_t*>(bits);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t v = pixels[i];
        const std::uint32_t a = v >> 24;
        if (a == 0 || a == 255) {
            out[i] = a == 0 ? 0 : v;
            continue;
        }
        std::uint32_t s = a << 24;
        for (int shift : {16, 8, 0})
            s |= std::min<std::uint32_t>(((v >> shift) & 0xFF) * 255 / a, 255) << shift;
        out[i] = s;
    }
    std::vector<std::uint8_t> maskBits(static_cast<std::size_t>((width + 15) / 16) * 2 * height, 0);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, maskBits.data());
    ICONINFO ii{};
    ii.fIcon = 1;
    ii.hbmColor = color;
    ii.hbmMask = mask;
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// An icon drawn into a zeroed side x side DIB and read back (no alpha fix-up).
inline std::vector<std::uint32_t> DrawIcon(HICON icon, int width, int height) {
    HDC dc = CreateCompatibleDC(nullptr);
    const BITMAPINFO info = TopDown32(width, height);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL));
    GdiFlush();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::memcpy(pixels.data(), bits, pixels.size() * 4);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return pixels;
}

}  // namespace shellapi::testing
