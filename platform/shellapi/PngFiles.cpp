/*
 * Turns a GDI bitmap or icon into straight-alpha RGBA bytes and saves the result as a PNG. Both
 * entry points read the handle's pixels as 32-bit words with alpha in the top byte, fill an image
 * of the same size and hand it to Write. A handle that cannot be read raises before anything
 * touches the disk.
 */
#include "platform/shellapi/PngFiles.h"

#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/codec/PngCodec.h"

namespace shellapi {

namespace {

void Write(const vcl::TRgbaImage& image, const std::string& fileName) {
    const std::vector<std::uint8_t> png = vcl::EncodePng(image);
    rtl::WriteFileAtomic(
        fileName, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), 0644);
}

}  // namespace

void SaveBitmapAsPng(HBITMAP bitmap, WTS_ALPHATYPE alphaType, const std::string& fileName) {
    const std::optional<TDibPixels> dib = ReadBitmapPixels(bitmap);
    if (!dib) throw rtl::Exception("Not a 32-bit bitmap");
    vcl::TRgbaImage image(dib->Width, dib->Height);
    for (std::size_t i = 0; i < dib->Pixels.size(); ++i) {
        const std::uint32_t v = dib->Pixels[i];
        std::uint32_t c[3] = {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
        std::uint32_t a = v >> 24;
        if (alphaType != WTSAT_ARGB) {
            a = 255;
        } else if (a == 0) {
            // Zero alpha is handled apart because the division below would fail on it.
            c[0] = c[1] = c[2] = 0;
        } else if (a < 255) {
            // Divides the premultiplied colour by its alpha: at alpha 128 a stored 64 becomes 64 *
            // 255 / 128 = 127. Malformed input with a channel above its alpha would pass 255, so
            // the result is capped before it is cut to a byte.
            for (std::uint32_t& channel : c)
                channel = std::min<std::uint32_t>(channel * 255 / a, 255);
        }
        std::uint8_t* p = &image.Pixels[i * 4];
        p[0] = static_cast<std::uint8_t>(c[0]);
        p[1] = static_cast<std::uint8_t>(c[1]);
        p[2] = static_cast<std::uint8_t>(c[2]);
        p[3] = static_cast<std::uint8_t>(a);
    }
    Write(image, fileName);
}

void SaveIconAsPng(HICON icon, const std::string& fileName) {
    const std::optional<TIconPixels> pixels = ReadIconPixels(icon);
    if (!pixels) throw rtl::Exception("Not an icon");
    vcl::TRgbaImage image(pixels->Width, pixels->Height);
    for (std::size_t i = 0; i < pixels->Pixels.size(); ++i) {
        const std::uint32_t v = pixels->Pixels[i];
        std::uint8_t* p = &image.Pixels[i * 4];
        p[0] = static_cast<std::uint8_t>(v >> 16);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v);
        p[3] = pixels->HasAlpha ? static_cast<std::uint8_t>(v >> 24) : (pixels->Mask[i] ? 0 : 255);
    }
    Write(image, fileName);
}

}  // namespace shellapi
