/*
 * Checks that bitmaps and icons saved as PNG files carry straight alpha although the GDI side
 * holds premultiplied pixels. One two-pixel picture goes through both savers. Each file is first
 * run through the external pngcheck program and only then decoded again, so the file format and
 * the pixel values are judged separately. The pixels decoded from the bitmap's file then serve as
 * the expected result for the icon's file.
 */
#include "platform/shellapi/PngFiles.h"

#include <gtest/gtest.h>

#include "platform/rtl/Files.h"
#include "platform/shellapi/tests/GdiSupport.h"
#include "platform/vcl/codec/PngCodec.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace shellapi;

class PngFilesTest : public shellapi::testing::GdiTest {
  protected:
    testkit::ScratchFolder FTemp;
    vcl::TRgbaImage Read(const std::string& path) {
        const std::string bytes = rtl::ReadFileBytes(path);
        return vcl::DecodePng({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    // Returns the exit code so that the test can stop on it: gtest's ASSERT macros need a void
    // function, so a helper with a result can only record the failure.
    int Check(const std::string& path) {
        const testkit::ProgramResult r = testkit::RunProgram({"/usr/bin/pngcheck", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.exitCode;
    }
};

TEST_F(PngFilesTest, BitmapsAndIconsAreWrittenWithStraightAlphaAndPassPngcheck) {
    // A premultiplied thumbnail pixel (alpha 128, red 64) and an opaque one.
    const BITMAPINFO info = shellapi::testing::TopDown32(2, 1);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    static_cast<std::uint32_t*>(bits)[0] = 0x80400000;
    static_cast<std::uint32_t*>(bits)[1] = 0xFF00FF00;
    const std::string argb = FTemp.Path("thumb.png");
    SaveBitmapAsPng(dib, WTSAT_ARGB, argb);
    ASSERT_EQ(Check(argb), 0);
    vcl::TRgbaImage back = Read(argb);
    // Red 64 at alpha 128 becomes 64 * 255 / 128 = 127.5, stored as 127; the alpha is kept.
    EXPECT_EQ(std::vector<std::uint8_t>(back.Pixels.begin(), back.Pixels.begin() + 4),
              (std::vector<std::uint8_t>{127, 0, 0, 128}));
    const std::string rgb = FTemp.Path("rgb.png");
    SaveBitmapAsPng(dib, WTSAT_RGB, rgb);
    ASSERT_EQ(Check(rgb), 0);
    EXPECT_EQ(Read(rgb).Pixels[3], 255);  // colour only: opaque

    HICON icon = shellapi::testing::PixelsToIcon({0x80400000, 0xFF00FF00}, 2, 1);
    const std::string iconFile = FTemp.Path("icon.png");
    SaveIconAsPng(icon, iconFile);
    ASSERT_EQ(Check(iconFile), 0);
    EXPECT_EQ(Read(iconFile).Pixels, back.Pixels);
    DestroyIcon(icon);

    // Both calls name the same file, so the one check below shows that neither leaves anything
    // behind.
    EXPECT_THROW(SaveBitmapAsPng(nullptr, WTSAT_ARGB, FTemp.Path("none.png")), rtl::Exception);
    EXPECT_THROW(SaveIconAsPng(nullptr, FTemp.Path("none.png")), rtl::Exception);
    EXPECT_FALSE(rtl::FileExists(FTemp.Path("none.png")));
    DeleteObject(dib);
}

}  // namespace
