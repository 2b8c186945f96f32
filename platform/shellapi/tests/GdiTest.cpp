/*
 * Compares icons and bitmaps pixel by pixel with values worked out by hand. An icon is built from
 * an image or from a colour and a mask bitmap, drawn into a top-down 32-bit DIB and read back; an
 * icon with alpha holds straight colour, while the DIB receives it premultiplied. The fixture
 * compares the number of living GDI objects before and after a test, so a test must select the old
 * bitmap back before deleting its own, and free its icons and device contexts. An ASSERT that
 * stops a test early skips that freeing and can add a second failure.
 */
#include "platform/shellapi/Gdi.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/shellapi/tests/GdiSupport.h"

namespace {

using namespace shellapi;
using shellapi::testing::GdiTest;

// Channels are not masked, so each must be 0 to 255 or it spills into its neighbour. Argb(128, 0,
// 0, 128) is 0x80000080.
std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

TEST_F(GdiTest, ASixteenPixelIconDrawnIntoAFortyEightPixelDibIsScaledThreefold) {
    // Left half opaque red, right half half-transparent blue, one white pixel at (0, 0).
    vcl::TRgbaImage image(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Four bytes per pixel in the order red, green, blue, alpha, with straight colour.
            std::uint8_t* p = image.Pixel(x, y);
            if (x < 8)
                p[0] = 255, p[3] = 255;
            else
                p[2] = 255, p[3] = 128;
        }
    image.Pixel(0, 0)[1] = 255, image.Pixel(0, 0)[2] = 255;
    HICON icon = CreateIconFromImage(image);
    ASSERT_NE(icon, nullptr);
    const std::vector<std::uint32_t> px = shellapi::testing::DrawIcon(icon, 48, 48);
    auto at = [&px](int x, int y) { return px[static_cast<std::size_t>(y) * 48 + x]; };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(at(x, y), 0xFFFFFFFFu) << x << "," << y;
    // Each source pixel covers a 3 x 3 block: column 3 starts source column 1, 23 / 3 = 7 is the
    // last red column and 24 / 3 = 8 the first blue one.
    EXPECT_EQ(at(3, 0), Argb(255, 255, 0, 0));
    EXPECT_EQ(at(23, 47), Argb(255, 255, 0, 0));
    EXPECT_EQ(at(24, 0), Argb(128, 0, 0, 128));  // premultiplied
    EXPECT_EQ(at(47, 47), Argb(128, 0, 0, 128));
    EXPECT_TRUE(DestroyIcon(icon));
}

TEST_F(GdiTest, PremultipliedPixelsMadeIntoAnIconDrawBackUnchanged) {
    // Every alpha with every colour value it allows, and the case of the stamp renderer.
    std::vector<std::uint32_t> pixels;
    // A premultiplied channel cannot exceed its alpha, hence c <= a; a - c and c / 2 keep that
    // bound too. This gives 256 * 257 / 2 = 32,896 pixels.
    for (std::uint32_t a = 0; a < 256; ++a)
        for (std::uint32_t c = 0; c <= a; ++c) pixels.push_back(Argb(a, c, a - c, c / 2));
    const std::size_t stampCase = pixels.size();
    pixels.push_back(Argb(128, 64, 0, 0));
    const int side = 182;  // 182 * 182 >= 32,897 values
    pixels.resize(static_cast<std::size_t>(side) * side, 0);
    HICON icon = shellapi::testing::PixelsToIcon(pixels, side, side);
    ASSERT_NE(icon, nullptr);
    const std::optional<TIconPixels> stored = ReadIconPixels(icon);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Pixels[stampCase], Argb(128, 127, 0, 0));  // straight: 64 * 255 / 128
    // PixelsToIcon truncates, so drawing has to round up to return the original. Alpha 254 with
    // red 253 is stored as 253 (253.996 cut), and 253 * 254 / 255 = 252.008 must come back as 253.
    EXPECT_EQ(shellapi::testing::DrawIcon(icon, side, side),
              pixels);  // back to premultiplied, exactly
    DestroyIcon(icon);
}

TEST_F(GdiTest, AnIconWithoutAlphaDrawsItsColourWithAlphaZeroThroughItsMask) {
    // Colour bytes only (alpha 0 everywhere): red, black, and a masked green pixel.
    const BITMAPINFO info = shellapi::testing::TopDown32(3, 1);
    void* bits = nullptr;
    HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(color, nullptr);
    auto* c = static_cast<std::uint32_t*>(bits);
    c[0] = 0x00FF0000;
    c[1] = 0x00000000;
    c[2] = 0x0000FF00;
    // One bit per pixel, the leftmost in the highest bit, so 0x20 is x = 2. Rows are padded to 16
    // bits, hence two bytes for three pixels.
    const std::uint8_t maskBits[2] = {0x20, 0};  // the third pixel's bit
    HBITMAP mask = CreateBitmap(3, 1, 1, 1, maskBits);
    ICONINFO ii{};
    ii.hbmColor = color;
    ii.hbmMask = mask;
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(ReadIconPixels(icon)->HasAlpha);

    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    // A set mask bit keeps the destination, which is then XORed with the colour: 0xFF0000FF ^
    // 0x0000FF00 = 0xFF00FFFF. Where the bit is clear the colour replaces what was there.
    static_cast<std::uint32_t*>(bits)[2] = 0xFF0000FF;  // something there already
    // Width and height 0 without DI_DEFAULTSIZE mean the icon's own size, here 3 x 1.
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    const std::vector<std::uint32_t> drawn = ReadBitmapPixels(dib)->Pixels;
    EXPECT_EQ(drawn, (std::vector<std::uint32_t>{0x00FF0000, 0x00000000, 0xFF00FFFF}));
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    DestroyIcon(icon);
    DeleteObject(color);
    DeleteObject(mask);
}

TEST_F(GdiTest, IconsAreDrawnSourceOverWhatIsThereAndClippedToTheBitmap) {
    vcl::TRgbaImage image(2, 2);
    for (int i = 0; i < 4; ++i)
        image.Pixels[static_cast<std::size_t>(i) * 4 + 2] = 255, image.Pixels[i * 4 + 3] = 64;
    HICON icon = CreateIconFromImage(image);
    HDC dc = CreateCompatibleDC(nullptr);
    const BITMAPINFO info = shellapi::testing::TopDown32(3, 3);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    auto* p = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < 9; ++i) p[i] = 0xFFFF0000;  // opaque red
    // Only the icon's top left pixel falls inside the 3 x 3 bitmap, at index 2 * 3 + 2 = 8; index
    // 7 is its untouched left neighbour.
    ASSERT_TRUE(DrawIconEx(dc, 2, 2, icon, 2, 2, 0, nullptr, DI_NORMAL));
    // Source (64, 0, 0, 64) over red: 255 * 191 / 255 = 191 red, alpha 64 + 191 = 255.
    EXPECT_EQ(p[8], Argb(255, 191, 0, 64));
    EXPECT_EQ(p[7], 0xFFFF0000u);
    EXPECT_FALSE(DrawIconEx(dc, 0, 0, icon, 2, 2, 0, nullptr, DI_IMAGE));  // DI_NORMAL only
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    DestroyIcon(icon);
}

TEST_F(GdiTest, OnlyTheFormsTheShellUsesAreMadeAndSelectedBitmapsStay) {
    BITMAPINFO info = shellapi::testing::TopDown32(4, 4);
    // Starts non-null so that the check below shows the refused call clearing it.
    void* bits = reinterpret_cast<void*>(1);
    info.bmiHeader.biHeight = 4;  // bottom-up
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    info = shellapi::testing::TopDown32(4, 4);
    info.bmiHeader.biBitCount = 24;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    info = shellapi::testing::TopDown32(1 << 15, 1 << 14);  // beyond 2^28 pixels
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 32, nullptr), nullptr);

    info = shellapi::testing::TopDown32(4, 4);
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    // The bitmap the device context came with; selecting it back is what releases dib for
    // deletion.
    HGDIOBJ stock = SelectObject(a, dib);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(b, dib), nullptr);  // one device context at a time
    EXPECT_FALSE(DeleteObject(dib));           // still selected
    EXPECT_EQ(SelectObject(a, stock), dib);
    EXPECT_TRUE(DeleteObject(dib));
    EXPECT_FALSE(DeleteObject(dib));  // gone

    ICONINFO cursor{};
    cursor.fIcon = 0;
    EXPECT_EQ(CreateIconIndirect(&cursor), nullptr);
    ICONINFO noMask{};
    // A refused CreateIconIndirect leaves the colour bitmap with the caller, who still has to
    // delete it.
    noMask.hbmColor = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(CreateIconIndirect(&noMask), nullptr);
    DeleteObject(noMask.hbmColor);
    EXPECT_FALSE(DestroyIcon(nullptr));
    DeleteDC(a);
    DeleteDC(b);
}

TEST_F(GdiTest, ThreadsMakeDrawAndFreeObjectsSideBySide) {
    vcl::TRgbaImage image(16, 16);
    for (std::size_t i = 0; i < image.Pixels.size(); i += 4)
        image.Pixels[i] = 200, image.Pixels[i + 3] = 255;
    std::vector<std::thread> threads;
    // The threads share the image by reference and only read it; the joins below keep it alive
    // until the last one ends.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&image] {
            for (int i = 0; i < 50; ++i) {
                HICON icon = CreateIconFromImage(image);
                const std::vector<std::uint32_t> px = shellapi::testing::DrawIcon(icon, 32, 32);
                // Index 33 is (1, 1) of the 32-wide DIB, inside the block of source pixel (0, 0);
                // 200 is 0xC8.
                EXPECT_EQ(px[33], 0xFFC80000u);
                DestroyIcon(icon);
            }
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace
