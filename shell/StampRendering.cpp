#include "shell/StampRendering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

// Halves go to the even neighbour (the default rounding mode); std::round and lround
// would take them away from zero and change pixels.
int Round(double v) {
    return static_cast<int>(std::nearbyint(v));
}

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

std::uint32_t Pack(int a, int r, int g, int b) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// A colour at coverage c, premultiplied.
std::uint32_t Covered(double c, double r, double g, double b) {
    return Pack(Round(255 * c), Round(r * c), Round(g * c), Round(b * c));
}

// Source over on each of the four premultiplied bytes.
std::uint32_t SourceOver(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t inverse = 255 - (s >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sb = (s >> shift) & 0xFF;
        const std::uint32_t db = (d >> shift) & 0xFF;
        out |= std::min<std::uint32_t>(sb + db * inverse / 255, 255) << shift;
    }
    return out;
}

std::size_t Area(int width, int height) {
    return width > 0 && height > 0
               ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
               : 0;
}

// The 32-bit value of "$" + hexadecimal digits or of decimal digits, after an optional
// sign; nullopt for anything else or a value beyond 32 bits.
std::optional<std::uint32_t> ReadInteger32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const bool hex = !s.empty() && s[0] == '$';
    if (hex) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (!hex && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
    return static_cast<std::uint32_t>(negative ? (~v + 1) : v);
}

}  // namespace

void ParseColorValue(const std::string& color, int& red, int& green, int& blue) {
    const std::size_t x = rtl::LowerCaseAscii(color).find("0x");
    const std::string text =
        x == std::string::npos ? color : color.substr(0, x) + "$" + color.substr(x + 2);
    const std::uint32_t v = ReadInteger32(text).value_or(0x808080);
    red = static_cast<int>(v & 0xFF);
    green = static_cast<int>((v >> 8) & 0xFF);
    blue = static_cast<int>((v >> 16) & 0xFF);
}

double RoundRectDistance(double x, double y, double left, double top, double right, double bottom,
                         double r) {
    const double dx = std::max({left + r - x, x - (right - r), 0.0});
    const double dy = std::max({top + r - y, y - (bottom - r), 0.0});
    if (dx > 0 && dy > 0) return std::sqrt(dx * dx + dy * dy) - r;
    return std::max({left - x, x - right, top - y, y - bottom});
}

TPixels DrawColorDisc(const std::string& color, int side) {
    int r, g, b;
    ParseColorValue(color, r, g, b);
    TPixels out(Area(side, side));
    const double half = side / 2.0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double c = Clamp01(half - std::hypot(x + 0.5 - half, y + 0.5 - half));
            out[static_cast<std::size_t>(y) * side + x] = Covered(c, r, g, b);
        }
    return out;
}

TPixels DrawKeyholeBadge(const std::string& color, int side) {
    int r, g, b;
    ParseColorValue(color, r, g, b);
    const double k = rtl::SameTextAscii(color, BuiltInClassColor("C")) ? 23 : 255;
    const double s = side;
    TPixels out(Area(side, side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double body = Clamp01(
                0.5 - RoundRectDistance(px, py, 0.06 * s, 0.06 * s, 0.94 * s, 0.94 * s, 0.16 * s));
            if (body == 0) continue;
            const double circle = std::hypot(px - 0.5 * s, py - 0.29 * s) - 0.095 * s;
            const double slot =
                RoundRectDistance(px, py, 0.415 * s, 0.43 * s, 0.585 * s, 0.78 * s, 0.04 * s);
            const double hole = Clamp01(0.5 - std::min(circle, slot));
            auto mix = [&](int base) { return base + (k - base) * hole; };
            out[static_cast<std::size_t>(y) * side + x] = Covered(body, mix(r), mix(g), mix(b));
        }
    return out;
}

void DrawColorFrame(TPixels& pixels, int side, const std::string& color) {
    if (pixels.size() != Area(side, side)) return;
    int r, g, b;
    ParseColorValue(color, r, g, b);
    const int t = std::max(side / 16, 1);
    const double outerRadius = std::max(1.5, 1.5 * t);
    const double innerRadius = std::max(0.5, outerRadius - t);
    const double n = side;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double outer = RoundRectDistance(px, py, 0, 0, n, n, outerRadius);
            const double inner = RoundRectDistance(px, py, t, t, n - t, n - t, innerRadius);
            const double c = Clamp01(0.5 - outer) * Clamp01(inner + 0.5);
            if (c <= 0) continue;
            std::uint32_t& d = pixels[static_cast<std::size_t>(y) * side + x];
            d = SourceOver(Covered(c, r, g, b), d);
        }
}

int FramedInnerSize(int side) {
    return side - 2 * (std::max(side / 16, 1) + std::max(side / 32, 1));
}

void BlendBadge(TPixels& pixels, int width, int height, const TPixels& badge, int badgeSide,
                bool top) {
    if (pixels.size() != Area(width, height) || badge.size() != Area(badgeSide, badgeSide)) return;
    for (int i = 0; i < badgeSide; ++i) {
        const int row = top ? i : i + height - badgeSide;
        if (row < 0 || row >= height) continue;
        for (int j = 0; j < badgeSide; ++j) {
            const int column = width - badgeSide + j;
            if (column < 0 || column >= width) continue;
            const std::uint32_t s = badge[static_cast<std::size_t>(i) * badgeSide + j];
            if ((s >> 24) < 32) continue;
            std::uint32_t& d = pixels[static_cast<std::size_t>(row) * width + column];
            d = SourceOver(s, d);
        }
    }
}

void DrawDueRing(TPixels& pixels, int width, int height, int badgeSide, bool top) {
    if (pixels.size() != Area(width, height) || badgeSide <= 0) return;
    const double b = badgeSide;
    const int y0 = top ? 0 : height - badgeSide;
    const double line = std::max(1.5, b / 9);
    const double cx = width - b / 2;
    const double cy = y0 + b / 2;
    const double radius = (b - line) / 2;
    for (int y = std::max(y0, 0); y < std::min(y0 + badgeSide, height); ++y)
        for (int x = std::max(width - badgeSide, 0); x < width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double c = Clamp01(line / 2 + 0.5 - std::abs(d - radius));
            if (c <= 0) continue;
            std::uint32_t& p = pixels[static_cast<std::size_t>(y) * width + x];
            p = SourceOver(Covered(c, 224, 112, 0), p);
        }
}

}  // namespace sorvane
