#include "shell/StampRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/win/ModuleInfo.h"
#include "platform/win/Resources.h"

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

}  // namespace
