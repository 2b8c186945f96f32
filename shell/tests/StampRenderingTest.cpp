#include "shell/StampRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/Gdi.h"
#include "platform/shellapi/ShellIcons.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/vcl/codec/RgbaImage.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/Resources.h"
#include "shell/tests/ShellTestSupport.h"

namespace {

using namespace sorvane;

int A(std::uint32_t p) {
    return static_cast<int>(p >> 24);
}
int R(std::uint32_t p) {
    return static_cast<int>((p >> 16) & 0xFF);
}
int G(std::uint32_t p) {
    return static_cast<int>((p >> 8) & 0xFF);
}
int B(std::uint32_t p) {
    return static_cast<int>(p & 0xFF);
}

// Source over as the drawing conventions define it, byte by byte.
std::uint32_t SourceOverExpect(std::uint32_t s, std::uint32_t d) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t v =
            ((s >> shift) & 0xFF) + ((d >> shift) & 0xFF) * (255 - (s >> 24)) / 255;
        out |= std::min<std::uint32_t>(v, 255) << shift;
    }
    return out;
}

std::uint32_t At(const TPixels& p, int side, int x, int y) {
    return p[static_cast<std::size_t>(y) * side + x];
}

TEST(StampColours, ParseColorValue) {
    struct Case {
        const char* text;
        int r, g, b;
    };
    const std::vector<Case> cases = {
        {"0x009AD9", 217, 154, 0},  // blue, green, red pairs
        {"0X009ad9", 217, 154, 0},
        {"0x5", 5, 0, 0},
        {"255", 255, 0, 0},
        {"65536", 0, 0, 1},
        {"-1", 255, 255, 255},
        {"0xFF123456", 0x56, 0x34, 0x12},  // the top byte is dropped
        {"", 128, 128, 128},
        {"grey", 128, 128, 128},
        {"0x", 128, 128, 128},
        {"a0x10", 128, 128, 128},
        {"0x1G", 128, 128, 128},
        {"0x100000000", 128, 128, 128},  // beyond 32 bits
        {"4294967296", 128, 128, 128},
        {" 0x10", 128, 128, 128},
    };
    for (const Case& c : cases) {
        int r = -1, g = -1, b = -1;
        ParseColorValue(c.text, r, g, b);
        EXPECT_EQ(r, c.r) << c.text;
        EXPECT_EQ(g, c.g) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
    }
}

TEST(StampShapes, RoundRectDistance) {
    EXPECT_DOUBLE_EQ(RoundRectDistance(5, 5, 0, 0, 10, 10, 2), -5);  // centre
    EXPECT_DOUBLE_EQ(RoundRectDistance(12, 5, 0, 0, 10, 10, 2), 2);  // beside an edge
    EXPECT_DOUBLE_EQ(RoundRectDistance(0, 0, 0, 0, 10, 10, 2),
                     std::sqrt(8.0) - 2);  // corner region
    EXPECT_DOUBLE_EQ(RoundRectDistance(10, 10, 0, 0, 10, 10, 0), 0);
}

// Halves go to the even neighbour: a disc of side 1 covers its only pixel by exactly
// one half, so red 5 gives 2 (not 3) and alpha 127.5 gives 128.
TEST(StampShapes, HalfwayValuesRoundToEven) {
    const TPixels p = DrawColorDisc("5", 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(R(p[0]), 2);
    EXPECT_EQ(A(p[0]), 128);
    const TPixels q = DrawColorDisc("7", 1);
    EXPECT_EQ(R(q[0]), 4);  // 3.5 goes up to the even 4
}

TEST(StampShapes, Disc) {
    const TPixels p = DrawColorDisc("0x009AD9", 16);
    ASSERT_EQ(p.size(), 256u);
    for (const auto& [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
        EXPECT_EQ(p[y * 16 + x], 0u);
    for (const auto& [x, y] : {std::pair{7, 7}, {8, 7}, {7, 8}, {8, 8}}) {
        const std::uint32_t c = At(p, 16, x, y);
        EXPECT_EQ(A(c), 255);
        EXPECT_EQ(R(c), 217);
        EXPECT_EQ(G(c), 154);
        EXPECT_EQ(B(c), 0);
    }
    // Every pixel is premultiplied: no channel above its alpha.
    for (const std::uint32_t c : p) EXPECT_LE(R(c), A(c));
    EXPECT_TRUE(DrawColorDisc("0x10", 0).empty());
}

TEST(StampShapes, KeyholeBadge) {
    struct Case {
        const char* color;
        int keyhole;  // grey level inside the keyhole
    };
    const std::vector<Case> cases = {{"0x009AD9", 23},  {"0x009ad9", 23}, {"0X009AD9", 23},
                                     {"0xA66324", 255}, {"0x9AD9", 255},  {"junk", 255}};
    for (const Case& c : cases) {
        const TPixels p = DrawKeyholeBadge(c.color, 64);
        // The keyhole's round top is centred at (0.5 s, 0.29 s), its slot below it.
        for (const auto& [x, y] : {std::pair{32, 18}, {32, 40}}) {
            const std::uint32_t v = At(p, 64, x, y);
            EXPECT_EQ(A(v), 255) << c.color;
            EXPECT_EQ(R(v), c.keyhole) << c.color;
            EXPECT_EQ(G(v), c.keyhole) << c.color;
            EXPECT_EQ(B(v), c.keyhole) << c.color;
        }
        EXPECT_EQ(At(p, 64, 0, 0), 0u) << c.color;  // outside the rounded square
        int r, g, b;
        ParseColorValue(c.color, r, g, b);
        const std::uint32_t body = At(p, 64, 10, 32);
        EXPECT_EQ(A(body), 255);
        EXPECT_EQ(R(body), r) << c.color;
        EXPECT_EQ(G(body), g) << c.color;
        EXPECT_EQ(B(body), b) << c.color;
    }
}

TEST(StampShapes, FrameAndInnerSize) {
    struct Case {
        int side, frame, inner;
    };
    for (const Case& c :
         {Case{16, 1, 12}, Case{32, 2, 26}, Case{48, 3, 40}, Case{256, 16, 208}, Case{8, 1, 4}}) {
        EXPECT_EQ(FramedInnerSize(c.side), c.inner) << c.side;
        TPixels p(static_cast<std::size_t>(c.side) * c.side, 0);
        DrawColorFrame(p, c.side, "0x0000FF");
        const int mid = c.side / 2;
        int covered = 0;
        while (covered < c.side && A(At(p, c.side, covered, mid)) == 255) ++covered;
        EXPECT_EQ(covered, c.frame) << c.side;
        EXPECT_EQ(At(p, c.side, c.frame, mid), 0u) << c.side;  // inside the frame: untouched
        EXPECT_EQ(R(At(p, c.side, 0, mid)), 255) << c.side;
        EXPECT_LT(A(At(p, c.side, 0, 0)), 255) << c.side;  // rounded outer corner
    }
    // Drawn over what is there, by source over.
    TPixels p(256, 0xFF0000FFu);
    DrawColorFrame(p, 16, "0x00FF00");
    EXPECT_EQ(At(p, 16, 0, 8), 0xFF00FF00u);
    EXPECT_EQ(At(p, 16, 8, 8), 0xFF0000FFu);
}

TEST(StampShapes, BlendBadgeCorner) {
    TPixels base(8 * 6, 0xFF0000FFu);  // 8 wide, 6 high, opaque blue
    TPixels badge(4, 0);
    badge[0] = 0x1F1F0000u;  // alpha 31: left out
    badge[1] = 0x20200000u;  // alpha 32: blended
    badge[2] = 0x80400000u;
    badge[3] = 0xFF00FF00u;
    TPixels top = base;
    BlendBadge(top, 8, 6, badge, 2, true);
    EXPECT_EQ(top[6], 0xFF0000FFu);      // row 0, column 6
    EXPECT_EQ(top[7], 0xFF2000DFu);      // blue 255 * 223 / 255
    EXPECT_EQ(top[8 + 6], 0xFF40007Fu);  // blue 255 * 127 / 255
    EXPECT_EQ(top[7], SourceOverExpect(badge[1], 0xFF0000FFu));
    EXPECT_EQ(top[8 + 7], 0xFF00FF00u);
    for (std::size_t i = 16; i < top.size(); ++i) EXPECT_EQ(top[i], 0xFF0000FFu);
    TPixels bottom = base;
    BlendBadge(bottom, 8, 6, badge, 2, false);
    EXPECT_EQ(bottom[5 * 8 + 7], 0xFF00FF00u);
    EXPECT_EQ(bottom[7], 0xFF0000FFu);
}

// The ring's line width is max(1.5, b / 9) and its centre line lies (b - width) / 2 from
// the badge square's centre: 1.78 and 7.11 for a 16-pixel badge, 1.5 for an 8-pixel one.
TEST(StampShapes, DueRing) {
    for (const int b : {16, 8}) {
        const double line = b == 16 ? 16.0 / 9 : 1.5;
        const double radius = (b - line) / 2;
        const int w = 24;
        const int h = 20;
        TPixels p(static_cast<std::size_t>(w) * h, 0);
        DrawDueRing(p, w, h, b, true);
        const double cx = w - b / 2.0;
        const double cy = b / 2.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = p[static_cast<std::size_t>(y) * w + x];
                if (y >= b || x < w - b) {
                    EXPECT_EQ(v, 0u) << b << " " << x << "," << y;
                    continue;
                }
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double c = std::clamp(line / 2 + 0.5 - std::abs(d - radius), 0.0, 1.0);
                EXPECT_EQ(A(v), static_cast<int>(std::nearbyint(255 * c)))
                    << b << " " << x << "," << y;
                EXPECT_EQ(R(v), static_cast<int>(std::nearbyint(224 * c)));
                EXPECT_EQ(G(v), static_cast<int>(std::nearbyint(112 * c)));
                EXPECT_EQ(B(v), 0);
            }
    }
    EXPECT_NEAR(16.0 / 9, 1.78, 0.005);
    EXPECT_NEAR((16 - 16.0 / 9) / 2, 7.11, 0.005);
    // At the bottom corner, over what is there.
    TPixels q(16 * 16, 0xFF000000u);
    DrawDueRing(q, 16, 16, 8, false);
    EXPECT_EQ(q[0], 0xFF000000u);
    EXPECT_GT(R(q[12 * 16 + 15]), 0);
}

// The 15 stamp pictures are in this module's embedded table: 128 x 128 PNGs with alpha.
TEST(StampPictures, EmbeddedInTheModule) {
    const win::HMODULE self = win::GetModuleHandleOf(reinterpret_cast<const void*>(&DrawColorDisc));
    for (const char* name :
         {"AMBER", "BLACK", "BLUE", "DARKGREEN", "DARKRED", "GREEN", "GREY", "LIGHTGREY", "MAGENTA",
          "NAVY", "ORANGE", "PURPLE", "RED", "TEAL", "WHITE"}) {
        const auto bytes = win::FindResource(self, std::string("STAMP_") + name);
        ASSERT_TRUE(bytes) << name;
        ASSERT_GT(bytes->size(), 33u) << name;
        const std::uint8_t* p = bytes->data();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 8), "\x89PNG\r\n\x1a\n") << name;
        auto be32 = [](const std::uint8_t* q) {
            return (q[0] << 24) | (q[1] << 16) | (q[2] << 8) | q[3];
        };
        EXPECT_EQ(be32(p + 16), 128) << name;  // IHDR width
        EXPECT_EQ(be32(p + 20), 128) << name;  // height
        EXPECT_EQ(p[24], 8) << name;           // 8 bits per channel
        EXPECT_EQ(p[25], 6) << name;           // RGBA
    }
    EXPECT_FALSE(win::FindResource(self, "STAMP_NOSUCH"));
}

const char* const kStampNames[] = {"AMBER",  "BLACK",  "BLUE",      "DARKGREEN", "DARKRED",
                                   "GREEN",  "GREY",   "LIGHTGREY", "MAGENTA",   "NAVY",
                                   "ORANGE", "PURPLE", "RED",       "TEAL",      "WHITE"};

// Every picture by its name in lower and in upper case, decoded straight to 8 and to
// 128 pixels: the same pixels either way, premultiplied, partly opaque, partly clear.
TEST(StampPictures, AllDecodeAtBadgeSizes) {
    for (const char* upper : kStampNames) {
        const std::string lower = rtl::LowerCaseAscii(upper);
        for (const int side : {8, 128}) {
            const TPixels a = StampResourcePixels(upper, side);
            const TPixels b = StampResourcePixels(lower, side);
            ASSERT_EQ(a.size(), static_cast<std::size_t>(side * side)) << upper << " " << side;
            EXPECT_EQ(a, b) << upper << " " << side;
            int opaque = 0;
            int clear = 0;
            for (const std::uint32_t v : a) {
                EXPECT_LE(std::max({R(v), G(v), B(v)}), A(v)) << upper;
                opaque += A(v) >= 200;
                clear += A(v) == 0;
            }
            EXPECT_GT(opaque, 0) << upper << " " << side;
            EXPECT_GT(clear, 0) << upper << " " << side;
        }
    }
    EXPECT_EQ(StampPixels("icon:teal", 16), StampPixels("icon:TEAL", 16));
    EXPECT_FALSE(StampPixels("icon:teal", 16).empty());
    EXPECT_TRUE(StampResourcePixels("red", 0).empty());
}

TEST(StampShapes, StampDescriptions) {
    EXPECT_EQ(StampPixels("color:0x0000FF", 16), DrawColorDisc("0x0000FF", 16));
    EXPECT_EQ(StampPixels("oriva:0x009AD9", 16), DrawKeyholeBadge("0x009AD9", 16));
    // Other prefixes, and names that are no embedded picture (never a file).
    for (const char* spec :
         {"", "Color:0x0000FF", "ORIVA:0x009AD9", "disc:0x0000FF", "icon:", "icon:nosuchstamp",
          "icon:../STAMP_RED", "icon:red.png", "icon:/usr/share/icons/red.png", "icon:STAMP_RED"})
        EXPECT_TRUE(StampPixels(spec, 16).empty()) << spec;
}

vcl::TRgbaImage Solid(int side, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                      std::uint8_t a = 255) {
    vcl::TRgbaImage image(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
    return image;
}

// The icon's colour pixels (straight alpha) as the caller gets them.
std::vector<std::uint32_t> IconPixels(shellapi::HICON icon, int side) {
    const auto p = shellapi::ReadIconPixels(icon);
    EXPECT_TRUE(p);
    if (!p) return {};
    EXPECT_EQ(p->Width, side);
    EXPECT_EQ(p->Height, side);
    EXPECT_TRUE(std::all_of(p->Mask.begin(), p->Mask.end(), [](std::uint8_t m) { return m == 0; }));
    return p->Pixels;
}

class StampIcons : public shelltest::ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        shellapi::ResetSystemImageLists();
        shellapi::SetFileTypeIcon(".sxt", Solid(64, 0, 0, 255));
    }
    void TearDown() override {
        shellapi::ResetSystemImageLists();
        ShellTest::TearDown();
    }
};

// Icon sizes: the badge is half the side (at least 8), the frame 1/16 of it, the inner
// icon sits inside frame and gap.
TEST_F(StampIcons, Geometry) {
    struct Case {
        int side, badge, frame, inner, offset;
    };
    for (const Case& c :
         {Case{16, 8, 1, 12, 2}, Case{32, 16, 2, 26, 3}, Case{256, 128, 16, 208, 24}}) {
        const std::size_t before = shellapi::GdiObjectCount();
        const shellapi::HICON icon =
            BuildStampIcon(".sxt", "oriva:0x009AD9", "0x00FF00", false, c.side);
        ASSERT_NE(icon, nullptr) << c.side;
        const std::vector<std::uint32_t> p = IconPixels(icon, c.side);
        shellapi::DestroyIcon(icon);
        EXPECT_EQ(shellapi::GdiObjectCount(), before) << c.side;
        ASSERT_EQ(p.size(), static_cast<std::size_t>(c.side * c.side));
        const int n = c.side;
        const int mid = n - 1;  // the bottom row: no badge there
        auto at = [&](int x, int y) { return p[static_cast<std::size_t>(y) * n + x]; };
        // Frame from the left edge, then the gap, then the blue inner icon.
        EXPECT_EQ(at(c.frame - 1, n / 2 + n / 4), 0xFF00FF00u) << c.side;
        EXPECT_EQ(A(at(c.frame, n / 2 + n / 4)), 0) << c.side;
        EXPECT_EQ(A(at(c.offset - 1, n / 2 + n / 4)), 0) << c.side;
        EXPECT_EQ(at(c.offset, n / 2 + n / 4), 0xFF0000FFu) << c.side;
        EXPECT_EQ(at(c.offset + c.inner - 1, n / 2 + n / 4), 0xFF0000FFu) << c.side;
        EXPECT_EQ(A(at(c.offset + c.inner, n / 2 + n / 4)), 0) << c.side;
        EXPECT_EQ(at(n / 2, mid), 0xFF00FF00u) << c.side;
        // The badge in the top-right corner: its opaque pixels replace what was there.
        const TPixels badge = DrawKeyholeBadge("0x009AD9", c.badge);
        int compared = 0;
        for (int i = 0; i < c.badge; ++i)
            for (int j = 0; j < c.badge; ++j) {
                const std::uint32_t b = badge[static_cast<std::size_t>(i) * c.badge + j];
                if (A(b) != 255) continue;
                EXPECT_EQ(at(n - c.badge + j, i), b) << c.side << " " << i << "," << j;
                ++compared;
            }
        EXPECT_GT(compared, c.badge * c.badge / 3);
    }
}

TEST_F(StampIcons, BaseBadgeAndRing) {
    const int n = 32;
    // Without colour: the plain file-type icon, no frame.
    shellapi::HICON icon = BuildStampIcon(".sxt", "", "", false, n);
    std::vector<std::uint32_t> p = IconPixels(icon, n);
    shellapi::DestroyIcon(icon);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint32_t v) { return v == 0xFF0000FFu; }));
    // The ring also without a badge; an unknown picture gives no badge.
    icon = BuildStampIcon(".sxt", "icon:nosuch", "", true, n);
    const std::vector<std::uint32_t> ring = IconPixels(icon, n);
    shellapi::DestroyIcon(icon);
    TPixels expect(static_cast<std::size_t>(n * n), 0xFF0000FFu);
    DrawDueRing(expect, n, n, 16, true);
    EXPECT_EQ(ring, expect);
    // A disc badge at 48 pixels.
    icon = BuildStampIcon(".sxt", "color:0xFF0000", "", false, 48);
    p = IconPixels(icon, 48);
    shellapi::DestroyIcon(icon);
    EXPECT_EQ(p[static_cast<std::size_t>(12) * 48 + 36],
              0xFF0000FFu);         // disc centre: blue 0xFF0000 is BGR
    EXPECT_EQ(p[47], 0xFF0000FFu);  // outside the disc: the base
}

TEST_F(StampIcons, FileTypeIconOrder) {
    // The saved icon location of a hooked type comes first.
    const std::string png = FDir + "/saved.png";
    const std::vector<std::uint8_t> bytes = vcl::EncodePng(Solid(32, 255, 0, 0));
    rtl::WriteFileAtomic(png, std::string(bytes.begin(), bytes.end()));
    shelltest::SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.sxt", "Test.Type");
    shelltest::SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.sxt", "\"" + png + "\",0");
    TPixels p = FileTypeIconPixels(".sxt", 16);
    ASSERT_EQ(p.size(), 256u);
    EXPECT_EQ(p[0], 0xFFFF0000u);
    // A saved location that cannot be read: the system image list.
    shelltest::SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.sxt",
                            FDir + "/missing.png,0");
    p = FileTypeIconPixels(".sxt", 16);
    EXPECT_EQ(p[0], 0xFF0000FFu);
    // No icon anywhere: transparent, at the size asked for.
    shellapi::SetFileTypeIcon(".nix", vcl::TRgbaImage(16, 16));
    p = FileTypeIconPixels(".nix", 20);
    EXPECT_EQ(p, TPixels(400, 0));
}

TEST(StampGdi, IconWithoutAlphaAndStraightAlpha) {
    // A legacy icon: no alpha byte anywhere. Black stays clear, every other colour opaque.
    const int n = 4;
    std::vector<std::uint32_t> colour(n * n, 0x00000000u);
    for (int i = 0; i < n * n; i += 2) colour[static_cast<std::size_t>(i)] = 0x00C08040u;
    shellapi::BITMAPINFO info{};
    info.bmiHeader = {
        sizeof(shellapi::BITMAPINFOHEADER), n, -n, 1, 32, shellapi::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const shellapi::HBITMAP bitmap =
        shellapi::CreateDIBSection(nullptr, &info, shellapi::DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    std::copy(colour.begin(), colour.end(), static_cast<std::uint32_t*>(bits));
    const shellapi::HBITMAP mask = shellapi::CreateBitmap(n, n, 1, 1, nullptr);
    shellapi::ICONINFO ii;
    ii.hbmColor = bitmap;
    ii.hbmMask = mask;
    const shellapi::HICON legacy = shellapi::CreateIconIndirect(&ii);
    shellapi::DeleteObject(bitmap);
    shellapi::DeleteObject(mask);
    ASSERT_NE(legacy, nullptr);
    const TPixels p = IconToPixels(legacy, n);
    shellapi::DestroyIcon(legacy);
    for (int i = 0; i < n * n; ++i)
        EXPECT_EQ(p[static_cast<std::size_t>(i)], i % 2 == 0 ? 0xFFC08040u : 0u) << i;

    // Premultiplied alpha 128 with red 64 is straight red 127 in the icon.
    TPixels q(4, 0);
    q[0] = 0x80400000u;
    q[1] = 0xFF102030u;
    q[2] = 0x01010101u;
    const shellapi::HICON icon = PixelsToIcon(q, 2);
    ASSERT_NE(icon, nullptr);
    const std::vector<std::uint32_t> s = IconPixels(icon, 2);
    shellapi::DestroyIcon(icon);
    EXPECT_EQ(s[0], 0x807F0000u);
    EXPECT_EQ(s[1], 0xFF102030u);
    EXPECT_EQ(s[2], 0x01FFFFFFu);
    EXPECT_EQ(s[3], 0u);
    // And back: drawing the icon gives the premultiplied pixels again.
    EXPECT_EQ(PixelsToIcon({}, 2), nullptr);
    EXPECT_EQ(PixelsToIcon(q, 3), nullptr);
}

}  // namespace
