/*
 * Draws stamps and file type icons and combines them into a finished icon. BuildStampIcon is the
 * full path: it gets the type's icon, with or without a coloured frame, lays the badge that
 * StampPixels chose and the due ring over its corner, and has PixelsToIcon make the icon handle.
 * In between, everything is a row-by-row vector of premultiplied 32-bit pixels, top row first, and
 * functions that change one in place return without drawing when its length does not fit the given
 * sizes. Shapes are drawn from distances measured at pixel centres, turned into a coverage of 0 to
 * 1 that smooths their edges.
 */
#include "shell/StampRendering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/com/Com.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/CoClasses.h"
#include "platform/shellapi/Imaging.h"
#include "platform/shellapi/ShellIcons.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/PathQueries.h"
#include "platform/win/Resources.h"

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

// Each argument must already be 0 to 255. Nothing is masked, so a larger or negative value would
// spill into the neighbouring channels.
std::uint32_t Pack(int a, int r, int g, int b) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// A colour at coverage c, premultiplied.
std::uint32_t Covered(double c, double r, double g, double b) {
    // With c at most 1, no colour byte exceeds the alpha byte, as premultiplied pixels require.
    // RGB(224, 112, 0) at coverage 0.5 gives alpha 128 (127.5 goes to the even neighbour), red
    // 112, green 56 and blue 0.
    return Pack(Round(255 * c), Round(r * c), Round(g * c), Round(b * c));
}

// Source over on each of the four premultiplied bytes.
std::uint32_t SourceOver(std::uint32_t s, std::uint32_t d) {
    // What the source leaves uncovered. Red 112 at alpha 128 over an opaque red 200 gives 112 +
    // 200 * 127 / 255 = 211, the division rounding down, and the alpha returns to 128 + 127 = 255.
    const std::uint32_t inverse = 255 - (s >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sb = (s >> shift) & 0xFF;
        const std::uint32_t db = (d >> shift) & 0xFF;
        // The cap matters for a source whose colour byte exceeds its alpha: without it the sum
        // could carry into the next channel.
        out |= std::min<std::uint32_t>(sb + db * inverse / 255, 255) << shift;
    }
    return out;
}

std::size_t Area(int width, int height) {
    // Non-positive sides give 0, so a vector sized by this stays empty and is never asked for a
    // wrapped, huge length.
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
    // A sign or "$" with no digits after it is not a number.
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
        // Tested after every digit, so v is below 2^32 before each multiplication and the 64-bit
        // value cannot overflow, however long the text is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    // Decimal numbers must fit a signed 32-bit integer, -2147483648 to 2147483647, while
    // hexadecimal ones may use all 32 bits: "$FFFFFFFF" is read, "4294967295" is not.
    if (!hex && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
    // Negation is two's complement, so "-1" becomes 0xFFFFFFFF.
    return static_cast<std::uint32_t>(negative ? (~v + 1) : v);
}

// A 32-bit top-down DIB section header of side x side.
shellapi::BITMAPINFO DibInfo(int side) {
    shellapi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(shellapi::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = side;
    // The negative height puts the top row first, as in the pixel vectors.
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = shellapi::BI_RGB;
    return info;
}

// Destroys an icon obtained on the way, whatever happens.
struct TIconHolder {
    shellapi::HICON Icon = nullptr;
    ~TIconHolder() {
        if (Icon) shellapi::DestroyIcon(Icon);
    }
};

// The module that holds this code: the shell library, or a program that linked it.
win::HMODULE OwnModule() {
    // The function's own address identifies the module. Asking for the process's main module
    // instead would give the host program when this code runs inside a library.
    return win::GetModuleHandleOf(reinterpret_cast<const void*>(&OwnModule));
}

}  // namespace

void ParseColorValue(const std::string& color, int& red, int& green, int& blue) {
    // The search runs on a lower-case copy, so "0X" is found too, while the digits are taken from
    // the original text. The prefix is replaced by the "$" that ReadInteger32 expects: "0x0000FF"
    // becomes "$0000FF".
    const std::size_t x = rtl::LowerCaseAscii(color).find("0x");
    const std::string text =
        x == std::string::npos ? color : color.substr(0, x) + "$" + color.substr(x + 2);
    // Text that is no number, such as an empty one or "#FF0000", gives the medium grey 128, 128,
    // 128.
    const std::uint32_t v = ReadInteger32(text).value_or(0x808080);
    // Red is in the lowest byte, the order of a Windows COLORREF: "$0000FF" is pure red and
    // "$FF0000" pure blue. Bits above the 24th are ignored.
    red = static_cast<int>(v & 0xFF);
    green = static_cast<int>((v >> 8) & 0xFF);
    blue = static_cast<int>((v >> 16) & 0xFF);
}

double RoundRectDistance(double x, double y, double left, double top, double right, double bottom,
                         double r) {
    // The result is negative inside, 0 on the edge and positive outside. dx and dy are both
    // positive only in the corner zones, where the distance to the centre of the corner's arc
    // counts. With a square of 0 to 16 and r = 3, the point (0.5, 0.5) gives 3.54 - 3 = 0.54, just
    // outside, while (8, 0.5) gives -0.5.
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
            // Coverage is full up to one pixel from the rim and falls to 0 at the rim. At side 16
            // the pixel in column 7 of row 0 is 7.52 from the centre, so its coverage is 0.48 and
            // its alpha 123.
            const double c = Clamp01(half - std::hypot(x + 0.5 - half, y + 0.5 - half));
            out[static_cast<std::size_t>(y) * side + x] = Covered(c, r, g, b);
        }
    return out;
}

TPixels DrawKeyholeBadge(const std::string& color, int side) {
    int r, g, b;
    ParseColorValue(color, r, g, b);
    // Grey level of the keyhole: nearly black on the built-in colour of class C, white on others.
    // The colours are compared as text, so the same colour written in another way gets the white
    // one.
    const double k = rtl::SameTextAscii(color, BuiltInClassColor("C")) ? 23 : 255;
    const double s = side;
    TPixels out(Area(side, side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            // All measures are fractions of the side, so the badge looks alike at each size. At
            // 128 the body runs from 7.68 to 120.32 with a corner radius of 20.48.
            const double body = Clamp01(
                0.5 - RoundRectDistance(px, py, 0.06 * s, 0.06 * s, 0.94 * s, 0.94 * s, 0.16 * s));
            if (body == 0) continue;
            const double circle = std::hypot(px - 0.5 * s, py - 0.29 * s) - 0.095 * s;
            const double slot =
                RoundRectDistance(px, py, 0.415 * s, 0.43 * s, 0.585 * s, 0.78 * s, 0.04 * s);
            // The smaller of the two distances makes a pixel part of the hole when it lies in
            // either the circle or the slot.
            const double hole = Clamp01(0.5 - std::min(circle, slot));
            // Moves each channel from the badge colour towards k by the hole's coverage. The
            // values stay fractional, so rounding happens once, in Covered, together with the
            // body's own coverage.
            auto mix = [&](int base) { return base + (k - base) * hole; };
            out[static_cast<std::size_t>(y) * side + x] = Covered(body, mix(r), mix(g), mix(b));
        }
    return out;
}

void DrawColorFrame(TPixels& pixels, int side, const std::string& color) {
    if (pixels.size() != Area(side, side)) return;
    int r, g, b;
    ParseColorValue(color, r, g, b);
    // A side of 32 gives a frame of 2 pixels, an outer radius of 3 and an inner radius of 1. Below
    // 32 the frame is 1 pixel wide.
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
            // Inside the outer shape and outside the inner one; the product smooths both edges.
            const double c = Clamp01(0.5 - outer) * Clamp01(inner + 0.5);
            if (c <= 0) continue;
            std::uint32_t& d = pixels[static_cast<std::size_t>(y) * side + x];
            d = SourceOver(Covered(c, r, g, b), d);
        }
}

int FramedInnerSize(int side) {
    // Leaves room on each side for the frame and a gap outside the icon: 32 gives 32 - 2 * (2 + 1)
    // = 26 and 16 gives 12. Sides of 4 and less give 0 or a negative number, which the caller has
    // to test.
    return side - 2 * (std::max(side / 16, 1) + std::max(side / 32, 1));
}

void BlendBadge(TPixels& pixels, int width, int height, const TPixels& badge, int badgeSide,
                bool top) {
    if (pixels.size() != Area(width, height) || badge.size() != Area(badgeSide, badgeSide)) return;
    for (int i = 0; i < badgeSide; ++i) {
        const int row = top ? i : i + height - badgeSide;
        if (row < 0 || row >= height) continue;
        for (int j = 0; j < badgeSide; ++j) {
            // The badge is aligned to the right edge. One wider than the picture gets negative
            // columns here and loses its left part.
            const int column = width - badgeSide + j;
            if (column < 0 || column >= width) continue;
            const std::uint32_t s = badge[static_cast<std::size_t>(i) * badgeSide + j];
            // Pixels below an alpha of 32, about an eighth, are left out, so the faintest part of
            // a badge's edge does not change the picture.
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
    // A ninth of the badge's side, but never thinner than 1.5 pixels: 128 gives 14.2, while 8
    // would give only 0.9.
    const double line = std::max(1.5, b / 9);
    const double cx = width - b / 2;
    const double cy = y0 + b / 2;
    // Half a line inside the badge's square, so the ring's outer edge touches the square's sides:
    // at 128, 56.9 + 7.1 = 64.
    const double radius = (b - line) / 2;
    // The ranges are cut to the picture, so a ring larger than the picture or partly outside it
    // writes no pixel beyond the vector.
    for (int y = std::max(y0, 0); y < std::min(y0 + badgeSide, height); ++y)
        for (int x = std::max(width - badgeSide, 0); x < width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double c = Clamp01(line / 2 + 0.5 - std::abs(d - radius));
            if (c <= 0) continue;
            std::uint32_t& p = pixels[static_cast<std::size_t>(y) * width + x];
            p = SourceOver(Covered(c, 224, 112, 0), p);
        }
}

TPixels IconToPixels(shellapi::HICON icon, int side) {
    TPixels out(Area(side, side));
    if (out.empty()) return out;
    const shellapi::BITMAPINFO info = DibInfo(side);
    const shellapi::HDC dc = shellapi::CreateCompatibleDC(nullptr);
    if (!dc) return out;
    void* bits = nullptr;
    const shellapi::HBITMAP bitmap =
        shellapi::CreateDIBSection(dc, &info, shellapi::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        // The previous object is kept because a bitmap must be taken out of the device context
        // again before it can be deleted.
        const shellapi::HGDIOBJ old = shellapi::SelectObject(dc, bitmap);
        shellapi::DrawIconEx(dc, 0, 0, icon, side, side, 0, nullptr, shellapi::DI_NORMAL);
        // GDI may hold drawing calls back in a batch; without the flush the bits could be read
        // before the icon is in them.
        shellapi::GdiFlush();
        const auto* p = static_cast<const std::uint32_t*>(bits);
        out.assign(p, p + out.size());
        // From here on out holds its own copy, so the bitmap and its bits can go.
        shellapi::SelectObject(dc, old);
    }
    if (bitmap) shellapi::DeleteObject(bitmap);
    shellapi::DeleteDC(dc);
    // An icon without an alpha channel: what is not black is opaque.
    if (std::none_of(out.begin(), out.end(), [](std::uint32_t v) { return (v >> 24) != 0; }))
        for (std::uint32_t& v : out)
            if ((v & 0xFFFFFF) != 0) v |= 0xFF000000u;
    return out;
}

TPixels FileTypeIconPixels(const std::string& extension, int side) {
    TIconHolder icon;
    // The saved location first: a hooked type's own icon is this extension itself.
    const std::string location = GetOriginalIconLocation(extension);
    if (!location.empty()) {
        std::string file;
        std::int32_t index = 0;
        ParseIconLocation(location, file, index);
        const std::u16string wide = rtl::Utf8ToUtf16(file);
        shellapi::HICON large = nullptr;
        shellapi::HICON small = nullptr;
        // The low word is the size wanted for the large icon and the high word that for the small
        // one, both side here: 32 gives 0x00200020.
        const auto size = static_cast<shellapi::UINT>(side & 0xFFFF) |
                          (static_cast<shellapi::UINT>(side & 0xFFFF) << 16);
        const com::HRESULT hr =
            shellapi::SHDefExtractIconW(wide.c_str(), index, 0, &large, &small, size);
        // Only the large icon is used, but the small one is a handle of its own and has to be
        // destroyed as well.
        if (small) shellapi::DestroyIcon(small);
        // S_FALSE is a success code too but brings no usable icon, so only S_OK counts. On S_OK
        // the holder takes over the large icon and destroys it on return.
        if (hr == com::S_OK)
            icon.Icon = large;
        else if (large)
            shellapi::DestroyIcon(large);
    }
    if (!icon.Icon) {
        shellapi::SHFILEINFOW info;
        // The name need not belong to a file: with SHGFI_USEFILEATTRIBUTES the shell goes by the
        // extension alone.
        const std::u16string name = rtl::Utf8ToUtf16("x" + extension);
        if (shellapi::SHGetFileInfoW(
                name.c_str(), win::FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                shellapi::SHGFI_SYSICONINDEX | shellapi::SHGFI_USEFILEATTRIBUTES) != 0) {
            // Picks the nearest list that is not smaller, up to the jumbo one; IconToPixels then
            // draws the icon at the exact side. A side of 24, for instance, uses the large icons.
            // The index from SHGetFileInfoW is valid in each of these system lists.
            const int which = side <= 16   ? shellapi::SHIL_SMALL
                              : side <= 32 ? shellapi::SHIL_LARGE
                              : side <= 48 ? shellapi::SHIL_EXTRALARGE
                                           : shellapi::SHIL_JUMBO;
            shellapi::HIMAGELIST list = nullptr;
            if (com::SUCCEEDED(shellapi::SHGetImageList(which, &list)) && list)
                icon.Icon =
                    shellapi::ImageList_GetIcon(list, info.iIcon, shellapi::ILD_TRANSPARENT);
        }
    }
    // Without an icon the result is a transparent square of the full size, so callers always get a
    // vector that fits side.
    if (!icon.Icon) return TPixels(Area(side, side));
    return IconToPixels(icon.Icon, side);
}

TPixels StampResourcePixels(const std::string& iconName, int side) {
    // Beyond this the decoder's buffer size would not fit its 32-bit count.
    if (side <= 0 || side > 16384) return {};
    // Looked up in the module's own table only, never as a file.
    const auto resource = win::FindResource(OwnModule(), "STAMP_" + rtl::UpperCaseAscii(iconName));
    if (!resource) return {};
    // The stream reads these bytes in place: they outlive every object below.
    std::vector<std::uint8_t> bytes(resource->begin(), resource->end());
    com::TComPtr<shellapi::IWICImagingFactory> factory;
    if (com::FAILED(shellapi::CoCreateInstance(
            shellapi::CLSID_WICImagingFactory, nullptr, shellapi::CLSCTX_INPROC_SERVER,
            shellapi::IWICImagingFactory::InterfaceId, factory.put_void())) ||
        !factory)
        return {};
    com::TComPtr<shellapi::IWICStream> stream;
    if (com::FAILED(factory->CreateStream(stream.put())) ||
        com::FAILED(
            stream->InitializeFromMemory(bytes.data(), static_cast<shellapi::DWORD>(bytes.size()))))
        return {};
    com::TComPtr<shellapi::IWICBitmapDecoder> decoder;
    if (com::FAILED(factory->CreateDecoderFromStream(
            stream.get(), nullptr, shellapi::WICDecodeMetadataCacheOnDemand, decoder.put())))
        return {};
    com::TComPtr<shellapi::IWICBitmapFrameDecode> frame;
    if (com::FAILED(decoder->GetFrame(0, frame.put()))) return {};
    // Decoded straight to the badge size, whatever the picture's own.
    com::TComPtr<shellapi::IWICBitmapScaler> scaler;
    // Both target sides are side, so a picture that is not square is stretched to a square.
    const auto s = static_cast<shellapi::UINT>(side);
    if (com::FAILED(factory->CreateBitmapScaler(scaler.put())) ||
        com::FAILED(
            scaler->Initialize(frame.get(), s, s, shellapi::WICBitmapInterpolationModeFant)))
        return {};
    com::TComPtr<shellapi::IWICFormatConverter> converter;
    // Converted to premultiplied pixels, the form that SourceOver works with.
    if (com::FAILED(factory->CreateFormatConverter(converter.put())) ||
        com::FAILED(converter->Initialize(scaler.get(), shellapi::GUID_WICPixelFormat32bppPBGRA,
                                          shellapi::WICBitmapDitherTypeNone, nullptr, 0.0,
                                          shellapi::WICBitmapPaletteTypeCustom)))
        return {};
    TPixels out(Area(side, side));
    if (com::FAILED(converter->CopyPixels(nullptr, 4 * s,
                                          static_cast<shellapi::UINT>(out.size() * 4),
                                          reinterpret_cast<shellapi::BYTE*>(out.data()))))
        return {};
    return out;
}

TPixels StampPixels(const StampSpec& spec, int side) {
    // The prefix chooses the drawing and the rest is its argument: "color:$0000FF" draws a red
    // disc. An empty or unknown description gives no pixels, which callers take as no badge.
    const std::string_view s = spec;
    if (s.starts_with("icon:")) return StampResourcePixels(std::string(s.substr(5)), side);
    if (s.starts_with("color:")) return DrawColorDisc(std::string(s.substr(6)), side);
    if (s.starts_with("oriva:")) return DrawKeyholeBadge(std::string(s.substr(6)), side);
    return {};
}

TPixels FramedFileTypeIconPixels(const std::string& extension, const std::string& color, int side) {
    TPixels out(Area(side, side));
    const int inner = FramedInnerSize(side);
    if (inner > 0) {
        const TPixels icon = FileTypeIconPixels(extension, inner);
        // Frame plus gap: at side 32 the icon of 26 pixels starts at 3, behind 2 pixels of frame
        // and 1 of gap. The rest of the square stays transparent.
        const int offset = (side - inner) / 2;
        if (icon.size() == Area(inner, inner))
            for (int e = 0; e < inner; ++e)
                std::copy_n(icon.begin() + static_cast<std::ptrdiff_t>(e) * inner, inner,
                            out.begin() + static_cast<std::ptrdiff_t>(offset + e) * side + offset);
    }
    // Drawn even when there was no room for an icon, so tiny sides still show the colour.
    DrawColorFrame(out, side, color);
    return out;
}

shellapi::HICON PixelsToIcon(const TPixels& pixels, int side) {
    if (pixels.empty() || pixels.size() != Area(side, side)) return nullptr;
    const shellapi::BITMAPINFO info = DibInfo(side);
    const shellapi::HDC screen = shellapi::GetDC(0);
    void* bits = nullptr;
    const shellapi::HBITMAP color =
        shellapi::CreateDIBSection(screen, &info, shellapi::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen) shellapi::ReleaseDC(0, screen);
    // The section is of use only with its memory; without it a bitmap that was created still has
    // to be deleted.
    if (!color || !bits) {
        if (color) shellapi::DeleteObject(color);
        return nullptr;
    }
    // Icons keep straight alpha.
    auto* out = static_cast<std::uint32_t*>(bits);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint32_t a = p >> 24;
        // Fully transparent and opaque pixels need no conversion, and taking them out first keeps
        // the division below from dividing by 0.
        if (a == 0 || a == 255) {
            out[i] = a == 0 ? 0 : p;
            continue;
        }
        std::uint32_t v = a << 24;
        // Divides the alpha out again: red 112 at alpha 128 becomes 112 * 255 / 128 = 223. The cap
        // holds a colour byte that was larger than its alpha within its channel.
        for (int shift = 0; shift < 24; shift += 8)
            v |= std::min<std::uint32_t>(((p >> shift) & 0xFF) * 255 / a, 255) << shift;
        out[i] = v;
    }
    // One bit per pixel, each row padded to 16 bits as CreateBitmap requires: a side of 20 takes 4
    // bytes per row and 80 in all. The mask is all zero, so the shape comes from the colour
    // bitmap's alpha.
    const std::vector<std::uint8_t> maskBits(static_cast<std::size_t>((side + 15) / 16) * 2 * side,
                                             0);
    const shellapi::HBITMAP mask = shellapi::CreateBitmap(side, side, 1, 1, maskBits.data());
    shellapi::HICON icon = nullptr;
    if (mask) {
        shellapi::ICONINFO ii;
        ii.fIcon = 1;
        ii.xHotspot = 0;
        ii.yHotspot = 0;
        ii.hbmMask = mask;
        ii.hbmColor = color;
        icon = shellapi::CreateIconIndirect(&ii);
        // CreateIconIndirect makes its own copies of both bitmaps, so they are deleted here
        // whether or not it succeeded. The icon belongs to the caller, who destroys it with
        // DestroyIcon.
        shellapi::DeleteObject(mask);
    }
    shellapi::DeleteObject(color);
    return icon;
}

shellapi::HICON BuildStampIcon(const std::string& extension, const StampSpec& spec,
                               const std::string& color, bool due, int side) {
    // Either branch returns side * side pixels even when no icon was found, so the badge and the
    // ring can still be drawn.
    TPixels base = color.empty() ? FileTypeIconPixels(extension, side)
                                 : FramedFileTypeIconPixels(extension, color, side);
    // Half the icon, at least 8: an icon of 32 gets a badge of 16. Below a side of 8 the badge is
    // larger than the icon and is cut at the left and the bottom.
    const int badgeSide = std::max(side / 2, 8);
    const TPixels badge = StampPixels(spec, badgeSide);
    if (!badge.empty()) BlendBadge(base, side, side, badge, badgeSide, true);
    // Drawn after the badge so that the ring lies on top of it. It depends on due alone and
    // appears even when the description gave no badge.
    if (due) DrawDueRing(base, side, side, badgeSide, true);
    return PixelsToIcon(base, side);
}

}  // namespace sorvane
