// Ribbon images: an embedded PNG fitted into a square whose side follows the screen's
// DPI, handed to Office as an icon file with one 32-bit image.

#include <algorithm>
#include <cstring>

#include "core/NativeAddInBase.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/win/Resources.h"

namespace sorvane {

namespace {

constexpr int IconHeaderSize = 6 + 16;  // the file header and its one directory entry
constexpr int BitmapHeaderSize = 40;

// The declared size of a PNG, read without decoding its pixels.
struct TSizeOnly final : vcl::TImageRowSink {
    struct TDone {};
    int Width = 0;
    int Height = 0;
    void Start(int width, int height) override {
        Width = width;
        Height = height;
        throw TDone{};
    }
    void Row(const std::uint8_t*) override {}
};

void PngSize(std::span<const std::uint8_t> png, int& width, int& height) {
    std::size_t at = 0;
    const vcl::TByteReader read = [&](std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, png.size() - at);
        std::memcpy(buffer, png.data() + at, n);
        at += n;
        return n;
    };
    TSizeOnly sink;
    try {
        vcl::DecodePngRows(read, {}, sink);
    } catch (const TSizeOnly::TDone&) {
    }
    width = sink.Width;
    height = sink.Height;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> RibbonImageFromResource(const std::string& name) {
    const std::optional<std::span<const std::uint8_t>> png =
        win::FindResource(win::GetModuleHandleOf(&IconHeaderSize), name);
    if (!png) return {};

    const int s = std::min(vcl::MulDiv(32, vcl::ScreenPixelsPerInch(), 96), 256);
    int w = 0, h = 0;
    PngSize(*png, w, h);
    if (w <= 0 || h <= 0) return {};

    int width = s, height = s;
    if (w < h)
        width = std::max(1, vcl::MulDiv(s, w, h));
    else
        height = std::max(1, vcl::MulDiv(s, h, w));
    const vcl::TRgbaImage picture = vcl::DecodePngScaled(*png, width, height);

    const std::uint32_t side = static_cast<std::uint32_t>(s);
    const std::uint32_t pixelBytes = side * side * 4;
    const std::uint32_t maskBytes = side * ((side + 31) / 32 * 4);
    std::vector<std::uint8_t> icon;
    icon.reserve(IconHeaderSize + BitmapHeaderSize + pixelBytes + maskBytes);
    Put16(icon, 0);  // reserved
    Put16(icon, 1);  // an icon
    Put16(icon, 1);  // one image
    icon.push_back(static_cast<std::uint8_t>(s == 256 ? 0 : s));
    icon.push_back(static_cast<std::uint8_t>(s == 256 ? 0 : s));
    icon.push_back(0);  // no palette
    icon.push_back(0);
    Put16(icon, 1);   // planes
    Put16(icon, 32);  // bits per pixel
    Put32(icon, BitmapHeaderSize + pixelBytes + maskBytes);
    Put32(icon, IconHeaderSize);

    Put32(icon, BitmapHeaderSize);
    Put32(icon, side);
    Put32(icon, 2 * side);  // the colour pixels and the mask
    Put16(icon, 1);
    Put16(icon, 32);
    Put32(icon, 0);  // uncompressed
    Put32(icon, pixelBytes + maskBytes);
    for (int i = 0; i < 4; ++i) Put32(icon, 0);

    // Blue, green, red, alpha; the bottom row first. Outside the picture all zero, which
    // is fully transparent.
    const std::size_t pixels = icon.size();
    icon.resize(pixels + pixelBytes + maskBytes, 0);
    const int left = (s - width) / 2;
    const int top = (s - height) / 2;
    for (int y = 0; y < height; ++y) {
        const int row = s - 1 - (top + y);
        std::uint8_t* out = &icon[pixels + (static_cast<std::size_t>(row) * side + left) * 4];
        for (int x = 0; x < width; ++x, out += 4) {
            const std::uint8_t* rgba = picture.Pixel(x, y);
            out[0] = rgba[2];
            out[1] = rgba[1];
            out[2] = rgba[0];
            out[3] = rgba[3];
        }
    }
    return icon;
}

}  // namespace sorvane
