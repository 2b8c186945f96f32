/*
 * Tests document thumbnails from the class factory down to single pixels, then the pixel functions
 * beneath: border, padding to a square, decoding with scaling, and bitmap creation. The file-based
 * tests mostly go through one helper that opens a stream, initialises a fresh object, asks for a
 * bitmap, copies its pixels out and deletes it. The fixture around them compares the GDI object
 * count before and after a test and expects no COM object to be left. The fault test repeats one
 * request with a different stream operation failing on each run. The ThumbnailPixels tests call
 * the pixel functions directly, without that fixture.
 */
#include "shell/SorvaneThumbnail.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/com/ComServer.h"
#include "platform/rtl/Files.h"
#include "platform/shellapi/Gdi.h"
#include "shell/ShellClassFactories.h"
#include "shell/tests/ShellTestSupport.h"

namespace {

using namespace sorvane;
using com::HRESULT;
using shelltest::Fixture;
using shelltest::ShellTest;

// The border colour as 0xAARRGGBB: opaque, with red, green and blue all 160.
constexpr std::uint32_t Grey = 0xFFA0A0A0;

// What one request gave back. Pixels is filled only when Result is S_OK, so a test must check one
// or the other before reading it.
struct TThumb {
    HRESULT Result = 0;
    shellapi::WTS_ALPHATYPE Alpha = shellapi::WTSAT_UNKNOWN;
    std::optional<shellapi::TDibPixels> Pixels;
};

// Callers pass the returned pointer's get() straight to Initialize, so this reference is released
// at the end of that statement; an object that reads the stream later must hold a reference of its
// own.
com::TComPtr<com::IStream> StreamOn(const std::string& file) {
    com::TComPtr<com::IStream> stream;
    EXPECT_EQ(com::CreateStreamOnFile(file, stream.put()), com::S_OK) << file;
    return stream;
}

// A thumbnail through the class factory, as Explorer's surrogate asks for one; the
// bitmap is read back and deleted.
TThumb Thumbnail(const std::string& file, shellapi::UINT cx) {
    com::TComPtr<shellapi::IInitializeWithStream> init;
    EXPECT_EQ(ThumbnailFactory().CreateInstance(
                  nullptr, shellapi::IInitializeWithStream::InterfaceId, init.put_void()),
              com::S_OK);
    EXPECT_EQ(init->Initialize(StreamOn(file).get(), 0), com::S_OK);
    com::TComPtr<shellapi::IThumbnailProvider> provider = init.As<shellapi::IThumbnailProvider>();
    TThumb t;
    // Starts as a non-null dummy, so the null check in the failure branch proves that GetThumbnail
    // itself cleared the output.
    shellapi::HBITMAP bitmap = reinterpret_cast<shellapi::HBITMAP>(1);
    t.Result = provider->GetThumbnail(cx, &bitmap, &t.Alpha);
    if (t.Result == com::S_OK) {
        t.Pixels = shellapi::ReadBitmapPixels(bitmap);
        // The caller owns the bitmap handed out; without this the GDI count in TearDown would not
        // match.
        shellapi::DeleteObject(bitmap);
    } else {
        EXPECT_EQ(bitmap, nullptr) << file;
    }
    return t;
}

// Pixels are stored row by row from the top, so (x, y) is at y * Width + x. There is no range
// check here.
std::uint32_t At(const shellapi::TDibPixels& p, int x, int y) {
    return p.Pixels[static_cast<std::size_t>(y) * p.Width + x];
}

class ThumbnailTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The starting count is a baseline, since GDI objects may exist before the test begins.
        FGdi = shellapi::GdiObjectCount();
    }
    void TearDown() override {
        // Every bitmap made was handed out (and deleted here), every object released.
        EXPECT_EQ(shellapi::GdiObjectCount(), FGdi);
        // Compared with zero, not a baseline. The smart pointers local to a test body are gone by
        // now, because the body returns before TearDown runs.
        EXPECT_EQ(com::ComServer().ObjectCount(), 0);
        ShellTest::TearDown();
    }
    std::size_t FGdi = 0;
};

TEST_F(ThumbnailTest, SizesBordersAndBadges) {
    struct Case {
        const char* File;
        shellapi::UINT Cx;
        int Width, Height, Border;
        bool Stamped;
    };
    // Expected borders follow width div 128 with a minimum of 1: 1024 gives 8, 1023 gives 7, 64
    // gives 1. A stamped result is square; an unstamped one keeps the preview's proportions, as in
    // 256 x 192.
    const std::vector<Case> cases = {
        {"thumb-plain.docx", 256, 256, 192, 2, false},
        {"thumb-R.docx", 256, 256, 256, 2, true},
        {"thumb-plain.docx", 2000, 1024, 768, 8, false},  // served at 1024
        {"thumb-plain.docx", 1023, 1023, 767, 7, false},
        {"thumb-small.docx", 16, 16, 8, 1, false},
        {"thumb-small-R.docx", 16, 16, 16, 1, true},  // the 16-pixel badge covers it
        {"thumb-png-R.docx", 64, 64, 64, 1, true},
        {"thumb-upper-type.docx", 128, 128, 96, 1, false},
        {"thumb-slash.docx", 128, 128, 96, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " at " + std::to_string(c.Cx));
        const TThumb t = Thumbnail(Fixture(c.File), c.Cx);
        ASSERT_EQ(t.Result, com::S_OK);
        EXPECT_EQ(t.Alpha, shellapi::WTSAT_ARGB);
        ASSERT_TRUE(t.Pixels);
        const shellapi::TDibPixels& p = *t.Pixels;
        EXPECT_EQ(p.Width, c.Width);
        EXPECT_EQ(p.Height, c.Height);
        // The picture sits at the bottom; its border is replaced, not blended.
        const int top = p.Height - (c.Stamped ? p.Width * 3 / 4 : p.Height);
        const int picture = c.Stamped && std::string(c.File).find("small") != std::string::npos
                                ? p.Height - p.Width / 2
                                : top;
        EXPECT_EQ(At(p, 0, p.Height - 1), Grey);
        // The innermost column of the left border, on the row just above the bottom border, so a
        // border that is too thin fails here. At 256 x 192 this is pixel (1, 189).
        EXPECT_EQ(At(p, c.Border - 1, p.Height - 1 - c.Border), Grey);
        if (!c.Stamped) {
            EXPECT_EQ(At(p, p.Width - c.Border, 0), Grey);
            // The first pixel inside the top-left corner must not be grey, which catches a border
            // that is too thick.
            EXPECT_NE(At(p, c.Border, c.Border), Grey);
        }
        if (c.Stamped && c.Width >= 64) {
            // Transparent above the picture, left of the badge.
            EXPECT_EQ(At(p, 2, 2), 0u);
            // This row and the next pin the picture's top edge. For a 256-pixel square the picture
            // is 192 high and starts at row 64, so row 63 is clear and row 64 is border.
            EXPECT_EQ(At(p, c.Border, picture - 1), 0u);
            EXPECT_EQ(At(p, c.Border, picture), Grey);
            // The badge's body in R's colour (36, 99, 166), opaque.
            const int b = std::max(p.Width / 2, 16);
            // At 256 the badge side is 128 and the pixel is (153, 102); at 64 they are 32 and (38,
            // 25). Both lie below the picture's top edge, so the badge must cover the picture.
            EXPECT_EQ(At(p, p.Width - b + b / 5, b * 4 / 5), 0xFF2463A6u);
        }
    }
}

TEST_F(ThumbnailTest, TheDueRingOnlyWithAStamp) {
    const TThumb due = Thumbnail(Fixture("thumb-due.docx"), 256);
    const TThumb plain = Thumbnail(Fixture("thumb-R.docx"), 256);
    ASSERT_TRUE(due.Pixels && plain.Pixels);
    // On the ring's centre line below the badge's centre: orange (224, 112, 0).
    const int b = 128;
    const double line = b / 9.0;
    const int y = static_cast<int>(b / 2.0 + (b - line) / 2.0);
    EXPECT_EQ(At(*due.Pixels, 256 - b / 2, y), 0xFFE07000u);
    EXPECT_NE(At(*plain.Pixels, 256 - b / 2, y), 0xFFE07000u);
}

TEST_F(ThumbnailTest, PackagesWithoutAUsablePreview) {
    for (const char* file :
         {"plain.docx", "thumb-lower-target.docx", "thumb-no-rel.docx", "thumb-missing.docx",
          "thumb-dotdot.docx", "thumb-tall.docx", "thumb-large.docx", "broken.docx", "pdf-R.pdf",
          "report.tdf", "not-a-zip.tdf", "empty.pdf"}) {
        // The helper expects Initialize to succeed even for these files, so the failure has to
        // appear in GetThumbnail, with the alpha type still set.
        const TThumb t = Thumbnail(Fixture(file), 256);
        EXPECT_EQ(t.Result, com::E_FAIL) << file;
        EXPECT_EQ(t.Alpha, shellapi::WTSAT_ARGB) << file;
    }
    // The same file is served at 16 in the size table, so 16 is the smallest size accepted.
    EXPECT_EQ(Thumbnail(Fixture("thumb-plain.docx"), 15).Result, com::E_FAIL);
    EXPECT_EQ(Thumbnail(Fixture("thumb-plain.docx"), 0).Result, com::E_FAIL);
}

TEST_F(ThumbnailTest, OneStreamPerObject) {
    com::TComPtr<TSorvaneThumbnail> t = com::MakeComObject<TSorvaneThumbnail>();
    shellapi::HBITMAP bitmap = nullptr;
    shellapi::WTS_ALPHATYPE alpha = shellapi::WTSAT_UNKNOWN;
    EXPECT_EQ(t->GetThumbnail(256, &bitmap, &alpha), com::E_FAIL);  // no stream
    EXPECT_EQ(alpha, shellapi::WTSAT_ARGB);
    // There is still no stream, yet the result is E_POINTER and not E_FAIL: the null output is
    // reported ahead of the missing stream.
    EXPECT_EQ(t->GetThumbnail(256, nullptr, &alpha), com::E_POINTER);
    EXPECT_EQ(t->Initialize(StreamOn(Fixture("thumb-plain.docx")).get(), 0), com::S_OK);
    // The refused file has no usable preview, so the success that follows can only come from the
    // first stream. The earlier failed calls must not spoil the object either.
    EXPECT_EQ(t->Initialize(StreamOn(Fixture("plain.docx")).get(), 0), com::E_UNEXPECTED);
    ASSERT_EQ(t->GetThumbnail(64, &bitmap, &alpha), com::S_OK);  // still the first stream
    EXPECT_EQ(shellapi::ReadBitmapPixels(bitmap)->Height, 48);
    shellapi::DeleteObject(bitmap);
}

// Every read and seek of the document stream failing in turn: E_FAIL with no bitmap and
// nothing kept, or (a failed read where the reader only looks for more data than
// declared, which reads as the end) the very same thumbnail.
TEST_F(ThumbnailTest, StreamFailuresAtEveryStep) {
    const TThumb good = Thumbnail(Fixture("thumb-R.docx"), 64);
    ASSERT_TRUE(good.Pixels);
    const com::TComStreamOperation::TKind kinds[] = {com::TComStreamOperation::TKind::Read,
                                                     com::TComStreamOperation::TKind::Seek};
    for (const auto kind : kinds) {
        int failed = 0;
        // Run n fails only the nth operation of this kind. With ten reads, runs 1 to 10 each hit
        // one, and run 11 counts just ten and ends the loop.
        for (int n = 1;; ++n) {
            int seen = 0;
            com::SetComStreamFault([&](const com::TComStreamOperation& op) {
                return op.Kind == kind && ++seen == n ? com::STG_E_READFAULT : com::S_OK;
            });
            const TThumb t = Thumbnail(Fixture("thumb-R.docx"), 64);
            // The hook refers to locals of this loop pass, so it must be removed before they go
            // out of scope, and before an assertion can leave the test.
            com::SetComStreamFault(nullptr);
            if (seen < n) break;  // past the last operation
            EXPECT_EQ(t.Alpha, shellapi::WTSAT_ARGB);
            if (t.Result == com::E_FAIL) {
                ++failed;
                continue;
            }
            ASSERT_EQ(t.Result, com::S_OK) << "operation " << n;
            EXPECT_EQ(t.Pixels->Pixels, good.Pixels->Pixels) << "operation " << n;
        }
        // Guards against an empty pass: the loop would also end quietly if the hook were hardly
        // reached.
        EXPECT_GT(failed, 3);
    }
}

TEST(ThumbnailPixels, BorderAndSquare) {
    TPixels p(5 * 3, 0xFF112233u);
    EXPECT_EQ(DrawThumbnailBorder(p, 5, 3), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(p[y * 5 + x], (x == 0 || y == 0 || x == 4 || y == 2) ? Grey : 0xFF112233u);
    // The width is 300 div 128 = 2, the same rule as in the size table.
    TPixels wide(300 * 10, 1u);
    EXPECT_EQ(DrawThumbnailBorder(wide, 300, 10), 2);
    // Bottom-aligned, centred: 3 x 1 into 3 x 3, 1 x 2 into 2 x 2 (column (2 - 1) div 2 = 0).
    const TPixels row = {1, 2, 3};
    EXPECT_EQ(PadToSquare(row, 3, 1), (TPixels{0, 0, 0, 0, 0, 0, 1, 2, 3}));
    const TPixels column = {7, 8};
    EXPECT_EQ(PadToSquare(column, 1, 2), (TPixels{7, 0, 8, 0}));
    const TPixels narrow(1 * 4, 5u);
    const TPixels square = PadToSquare(narrow, 1, 4);
    EXPECT_EQ(square[1], 5u);  // column (4 - 1) div 2 = 1
    EXPECT_EQ(square[0], 0u);
}

TEST(ThumbnailPixels, DecodeScaledImageSizes) {
    const std::vector<std::uint8_t> jpeg = [] {
        const std::string s = rtl::ReadFileBytes(Fixture("preview-800x600.jpg"));
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    // Set to -1 so that the checks below show both outputs were written.
    int w = -1, h = -1;
    EXPECT_EQ(DecodeScaledImage(jpeg, 256, w, h).size(), 256u * 192u);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 192);
    // Scaled up too; halves to even: 100 x 50 at 17 gives 17 x 8 (8.5 rounds to 8).
    const std::string s = rtl::ReadFileBytes(Fixture("preview-100x50.jpg"));
    const std::vector<std::uint8_t> small(s.begin(), s.end());
    EXPECT_EQ(DecodeScaledImage(small, 17, w, h).size(), 17u * 8u);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(DecodeScaledImage(small, 400, w, h).size(), 400u * 200u);
    EXPECT_TRUE(DecodeScaledImage(small, 15, w, h).empty());
    // The width was 400 after the previous call, so a refused size must reset it.
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(DecodeScaledImage({}, 64, w, h).empty());
    EXPECT_TRUE(DecodeScaledImage({'B', 'M', 0, 0}, 64, w, h).empty());
    // Premultiplied, opaque.
    const TPixels p = DecodeScaledImage(small, 32, w, h);
    EXPECT_EQ(p[0] >> 24, 255u);
}

TEST(ThumbnailPixels, BitmapKeepsThePixels) {
    const std::size_t before = shellapi::GdiObjectCount();
    // The first pixel is half transparent with premultiplied red; it must come back unchanged,
    // with no conversion to straight alpha.
    const TPixels p = {0x80400000u, 0xFF0000FFu};
    const shellapi::HBITMAP b = PixelsToBitmap(p, 2, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(shellapi::ReadBitmapPixels(b)->Pixels,
              std::vector<std::uint32_t>(p.begin(), p.end()));
    shellapi::DeleteObject(b);
    EXPECT_EQ(PixelsToBitmap({}, 0, 0), nullptr);
    // Two pixels cannot fill 3 x 1, so the mismatch is refused. The final count shows that the
    // refused calls leave no GDI object behind.
    EXPECT_EQ(PixelsToBitmap(p, 3, 1), nullptr);
    EXPECT_EQ(shellapi::GdiObjectCount(), before);
}

}  // namespace
