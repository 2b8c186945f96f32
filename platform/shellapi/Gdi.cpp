/*
 * Emulates the part of GDI that draws icons into memory bitmaps: a handle is a number that looks
 * up a bitmap, icon or device context in one table. To draw, a caller makes a DIB section, selects
 * it into a memory device context, draws the icon there and reads the pixels through the pointer
 * it got at creation or through the read-back calls. Functions that touch the table hold its mutex
 * from look-up to last change; the helpers expect it held, as the mutex is not recursive.
 * Selection is recorded on both bitmap and device context, and the two records must change
 * together.
 */
#include "platform/shellapi/Gdi.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

namespace shellapi {

namespace {

// Counts pixels, not bytes: 16384 x 16384 is exactly 2^28 and still allowed, which at 4 bytes a
// pixel makes a buffer of 1 GiB.
constexpr std::int64_t MaxPixels = std::int64_t{1} << 28;
// The 1 x 1 bitmap a memory device context starts with; not in the table.
constexpr std::uintptr_t StockBitmap = 1;

// SelectedIn mirrors TDcObject::Selected: while it is set, DeleteObject refuses the bitmap and no
// other device context can take it.
struct TBitmapObject {
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 32;
    std::vector<std::uint8_t> Bits;  // 32-bit: B, G, R, A per pixel; 1-bit: padded rows
    std::uintptr_t SelectedIn = 0;   // the device context holding it, 0 for none
};

// Image holds red, green, blue, alpha, while a DIB starts with blue, so copying between the two
// swaps bytes 0 and 2. HasAlpha is settled when the icon is made and picks the drawing method:
// blending, or copying and inverting through Mask.
struct TIconObject {
    vcl::TRgbaImage Image;           // straight alpha, as given
    std::vector<std::uint8_t> Mask;  // per pixel, 1 where the mask bit is set
    bool HasAlpha = false;
};

// Selected is StockBitmap while no table bitmap is selected, and 0 in a screen context, so
// DrawIconEx finds no target in either.
struct TDcObject {
    bool Screen = false;
    std::uintptr_t Selected = StockBitmap;
};

using TObject = std::variant<TBitmapObject, TIconObject, TDcObject>;

// Modules can share one instance through a void pointer, so the layout of this struct and the
// order of the types in TObject must agree in all that do.
struct TTable {
    std::mutex Mutex;
    std::map<std::uintptr_t, std::unique_ptr<TObject>> Objects;
    std::uintptr_t Next = 0x1000;
};

TTable& OwnTable() {
    static TTable table;
    return table;
}

// Handles cross module boundaries as GDI's do: an icon a shell extension made is drawn
// and destroyed by the program that loaded it. Each module that links this layer has a
// copy of it, so all copies use the program's table when the program exports its
// accessor (sorvane_gdi_table, see below), else their own.
TTable& Table() {
    // The choice is made once per module, at first use. The table found outlives the dlclose,
    // because the handle stands for the main program, which stays loaded.
    static TTable* const table = [] {
        using TAccessor = void* (*)();
        TTable* found = nullptr;
        if (void* program = ::dlopen(nullptr, RTLD_LAZY)) {  // the program itself: loads nothing
            if (const auto accessor =
                    reinterpret_cast<TAccessor>(::dlsym(program, "sorvane_gdi_table")))
                found = static_cast<TTable*>(accessor());
            ::dlclose(program);
        }
        return found ? found : &OwnTable();
    }();
    return *table;
}

std::uintptr_t Id(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

template <class H>
H Handle(std::uintptr_t id) {
    return reinterpret_cast<H>(id);
}

// Caller holds the lock.
std::uintptr_t Add(TTable& t, TObject object) {
    // Ids run 0x1000, 0x1004, 0x1008 and so on without reuse, so a handle kept after its object
    // was deleted finds nothing rather than a newer object. The start value keeps them clear of 0
    // and StockBitmap.
    const std::uintptr_t id = t.Next;
    t.Next += 4;
    t.Objects.emplace(id, std::make_unique<TObject>(std::move(object)));
    return id;
}

// Null for an unknown id and also for an object of another type, so an icon passed as a bitmap
// counts as a wrong handle. The pointer is good until the object is erased, so it must not be used
// after the lock is released.
template <class T>
T* Find(TTable& t, std::uintptr_t id) {
    auto it = t.Objects.find(id);
    return it == t.Objects.end() ? nullptr : std::get_if<T>(it->second.get());
}

// Rows are padded to 16 bits: a width of 17 gives (17 + 15) / 16 = 2 words, so 4 bytes.
std::size_t MonoRowBytes(int width) {
    return static_cast<std::size_t>((width + 15) / 16) * 2;
}

// The leftmost pixel is the top bit: x = 10 reads byte 1 of the row and shifts it by 7 - 2 = 5.
// The caller keeps x and y inside the bitmap.
bool MonoBit(const TBitmapObject& b, int x, int y) {
    const std::uint8_t byte = b.Bits[static_cast<std::size_t>(y) * MonoRowBytes(b.Width) + x / 8];
    return (byte >> (7 - x % 8)) & 1;
}

// The parameters are 64-bit so that the product of two int sizes cannot overflow before it is
// compared.
bool SizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * height <= MaxPixels;
}

// Rounds up because straightening rounds down. At alpha 128 a premultiplied 51 straightens to 51 *
// 255 / 128 = 101, and (101 * 128 + 254) / 255 is 51 again, where rounding down would give 50.
std::uint8_t Premultiply(std::uint32_t c, std::uint32_t a) {
    // The smallest value whose straightening, c * 255 / a rounded down, gives c back.
    return static_cast<std::uint8_t>((c * a + 254) / 255);
}

// Source over: out = min(S + floor(D * (255 - S.alpha) / 255), 255) for each byte.
void SourceOver(std::uint8_t* d, const std::uint8_t s[4]) {
    // The source must already be premultiplied. With 51 at alpha 128, a target byte of 200 becomes
    // 51 + 200 * 127 / 255 = 51 + 99 = 150; the alpha byte goes through the same formula.
    const std::uint32_t inverse = 255u - s[3];
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(s[i] + d[i] * inverse / 255, 255));
}

// The icon's colour (and mask) at cx x cy; the mask follows the nearest source pixel.
void ScaleIcon(const TIconObject& icon, int cx, int cy, vcl::TRgbaImage& image,
               std::vector<std::uint8_t>& mask) {
    const int w = icon.Image.Width;
    const int h = icon.Image.Height;
    // At its own size the icon is copied without resampling, which the exact round trip through
    // Premultiply depends on.
    if (cx == w && cy == h) {
        image = icon.Image;
        mask = icon.Mask;
        return;
    }
    if (icon.HasAlpha) {
        image = vcl::ResampleImage(icon.Image, cx, cy);
    } else {
        // A legacy icon's colour counts whole wherever it is averaged.
        vcl::TRgbaImage opaque = icon.Image;
        for (std::size_t i = 3; i < opaque.Pixels.size(); i += 4) opaque.Pixels[i] = 255;
        image = vcl::ResampleImage(opaque, cx, cy);
        for (std::size_t i = 3; i < image.Pixels.size(); i += 4) image.Pixels[i] = 0;
    }
    mask.assign(static_cast<std::size_t>(cx) * cy, 0);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            // Adding w / 2 aims at the middle of the source span: from 32 columns to 16, x = 0
            // reads 16 / 16 = 1 and x = 15 reads 496 / 16 = 31.
            const int sx = static_cast<int>((static_cast<std::int64_t>(x) * w + w / 2) / cx);
            const int sy = static_cast<int>((static_cast<std::int64_t>(y) * h + h / 2) / cy);
            mask[static_cast<std::size_t>(y) * cx + x] =
                icon.Mask[static_cast<std::size_t>(std::min(sy, h - 1)) * w + std::min(sx, w - 1)];
        }
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
    // Cleared before the checks, so a refused call leaves no stale pointer with the caller.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biPlanes != 1 || h.biHeight >= 0 ||
        !SizeAllowed(h.biWidth, -static_cast<std::int64_t>(h.biHeight)))
        return nullptr;
    TBitmapObject bitmap;
    bitmap.Width = h.biWidth;
    // Negated in 64 bits because the lowest LONG has no positive counterpart; SizeAllowed has
    // already refused that height, so the result fits an int.
    bitmap.Height = static_cast<int>(-static_cast<std::int64_t>(h.biHeight));
    try {
        bitmap.Bits.assign(static_cast<std::size_t>(bitmap.Width) * bitmap.Height * 4, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Taken before the move, which leaves the local vector without its buffer. The caller writes
    // straight into the table's copy, so later draws and read-backs see those bytes.
    void* data = bitmap.Bits.data();
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    const std::uintptr_t id = Add(t, std::move(bitmap));
    // The vector moved into the table; its buffer did not.
    if (bits) *bits = data;
    return Handle<HBITMAP>(id);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1 || bitsPerPixel != 1 || !SizeAllowed(width, height)) return nullptr;
    TBitmapObject bitmap;
    bitmap.Width = width;
    bitmap.Height = height;
    bitmap.BitsPerPixel = 1;
    const std::size_t size = MonoRowBytes(width) * static_cast<std::size_t>(height);
    if (bits) {
        // The caller's buffer must hold all size bytes, padding included; they are copied, so it
        // need not outlive the call.
        const auto* p = static_cast<const std::uint8_t*>(bits);
        bitmap.Bits.assign(p, p + size);
    } else {
        bitmap.Bits.assign(size, 0);
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    return Handle<HBITMAP>(Add(t, std::move(bitmap)));
}

HDC CreateCompatibleDC(HDC) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    return Handle<HDC>(Add(t, TDcObject{}));
}

BOOL DeleteDC(HDC dc) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    TDcObject* d = Find<TDcObject>(t, Id(dc));
    if (!d || d->Screen) return 0;
    // The bitmap outlives the context and can be selected or deleted again. The stock bitmap is
    // not in the table, so nothing is found for it.
    if (TBitmapObject* b = Find<TBitmapObject>(t, d->Selected)) b->SelectedIn = 0;
    t.Objects.erase(Id(dc));
    return 1;
}

HDC GetDC(HWND window) {
    if (window != 0) return nullptr;
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    return Handle<HDC>(Add(t, TDcObject{true, 0}));
}

int ReleaseDC(HWND, HDC dc) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    TDcObject* d = Find<TDcObject>(t, Id(dc));
    // Each kind of context has its own way out: DeleteDC refuses the screen's, and this refuses
    // memory contexts.
    if (!d || !d->Screen) return 0;
    t.Objects.erase(Id(dc));
    return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    TDcObject* d = Find<TDcObject>(t, Id(dc));
    if (!d || d->Screen) return nullptr;
    const std::uintptr_t id = Id(object);
    TBitmapObject* b = nullptr;
    if (id != StockBitmap) {
        b = Find<TBitmapObject>(t, id);
        // Selecting the bitmap this context already holds is allowed; one held by another context
        // is not.
        if (!b || (b->SelectedIn != 0 && b->SelectedIn != Id(dc))) return nullptr;
    }
    const std::uintptr_t previous = d->Selected;
    // Clear the old mark before setting the new one. When the same bitmap is selected again, the
    // reverse order would leave it marked free while still in use, and DeleteObject would erase
    // it.
    if (TBitmapObject* old = Find<TBitmapObject>(t, previous)) old->SelectedIn = 0;
    d->Selected = id;
    if (b) b->SelectedIn = Id(dc);
    return Handle<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
    const std::uintptr_t id = Id(object);
    // Succeeds without removing anything, since SelectObject hands this value out as a previous
    // object although it has no table entry.
    if (id == StockBitmap) return 1;
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    TBitmapObject* b = Find<TBitmapObject>(t, id);
    if (!b || b->SelectedIn != 0) return 0;
    t.Objects.erase(id);
    return 1;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT flags) {
    if (flags != DI_NORMAL) return 0;
    TTable& t = Table();
    // Held until the last pixel is written, so neither the icon nor the target can be deleted
    // halfway.
    std::lock_guard<std::mutex> lock(t.Mutex);
    TDcObject* d = Find<TDcObject>(t, Id(dc));
    TIconObject* i = Find<TIconObject>(t, Id(icon));
    if (!d || !i) return 0;
    TBitmapObject* target = Find<TBitmapObject>(t, d->Selected);
    if (!target || target->BitsPerPixel != 32) return 0;
    if (cx <= 0) cx = i->Image.Width;
    if (cy <= 0) cy = i->Image.Height;
    if (!SizeAllowed(cx, cy)) return 0;
    vcl::TRgbaImage image;
    std::vector<std::uint8_t> mask;
    // Scaling ends before the first pixel is written, so a failure leaves the target as it was.
    try {
        ScaleIcon(*i, cx, cy, image, mask);
    } catch (const std::exception&) {
        return 0;
    }
    // Only the overlap with the target is walked: x = -3 and cx = 16 on a DIB 10 wide give tx 0 to
    // 9, reading icon columns 3 to 12. The right and bottom edges are summed in 64 bits so that a
    // large x or y cannot wrap.
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    const int x1 =
        static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(x) + cx, target->Width));
    const int y1 =
        static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(y) + cy, target->Height));
    for (int ty = y0; ty < y1; ++ty)
        for (int tx = x0; tx < x1; ++tx) {
            const std::uint8_t* s = image.Pixel(tx - x, ty - y);
            std::uint8_t* p =
                &target->Bits[(static_cast<std::size_t>(ty) * target->Width + tx) * 4];
            if (i->HasAlpha) {
                const std::uint8_t pre[4] = {Premultiply(s[2], s[3]), Premultiply(s[1], s[3]),
                                             Premultiply(s[0], s[3]), s[3]};
                SourceOver(p, pre);
            } else if (mask[static_cast<std::size_t>(ty - y) * cx + (tx - x)] == 0) {
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
                p[3] = 0;
            } else {
                // Black leaves the target colour as it is and white inverts it; the alpha byte is
                // not touched.
                p[0] ^= s[2];
                p[1] ^= s[1];
                p[2] ^= s[0];
            }
        }
    return 1;
}

BOOL GdiFlush() {
    return 1;
}

// The pixels of both bitmaps are copied, so the caller may delete them afterwards and the icon
// stays whole. The hotspot is not read.
HICON CreateIconIndirect(const ICONINFO* info) {
    if (!info || !info->fIcon) return nullptr;
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    const TBitmapObject* color = Find<TBitmapObject>(t, Id(info->hbmColor));
    const TBitmapObject* mask = Find<TBitmapObject>(t, Id(info->hbmMask));
    if (!color || color->BitsPerPixel != 32 || !mask || mask->BitsPerPixel != 1 ||
        mask->Width != color->Width || mask->Height != color->Height)
        return nullptr;
    TIconObject icon;
    try {
        icon.Image = vcl::TRgbaImage(color->Width, color->Height);
        icon.Mask.assign(static_cast<std::size_t>(color->Width) * color->Height, 0);
    } catch (const std::exception&) {
        return nullptr;
    }
    for (int y = 0; y < color->Height; ++y)
        for (int x = 0; x < color->Width; ++x) {
            const std::uint8_t* s =
                &color->Bits[(static_cast<std::size_t>(y) * color->Width + x) * 4];
            std::uint8_t* d = icon.Image.Pixel(x, y);
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
            // One non-zero alpha byte switches the whole icon to blending, and DrawIconEx then
            // ignores its mask.
            if (s[3] != 0) icon.HasAlpha = true;
            icon.Mask[static_cast<std::size_t>(y) * color->Width + x] =
                MonoBit(*mask, x, y) ? 1 : 0;
        }
    return Handle<HICON>(Add(t, std::move(icon)));
}

BOOL DestroyIcon(HICON icon) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    if (!Find<TIconObject>(t, Id(icon))) return 0;
    t.Objects.erase(Id(icon));
    return 1;
}

HICON CreateIconFromImage(const vcl::TRgbaImage& image) {
    if (image.Empty()) return nullptr;
    TIconObject icon;
    icon.Image = image;
    // The mask is set where the picture is transparent, as an icon file's would be.
    icon.Mask.assign(static_cast<std::size_t>(image.Width) * image.Height, 0);
    // The index walks the alpha bytes, so i / 4 is the pixel: i = 11 belongs to pixel 2. If every
    // alpha is 0, HasAlpha stays false and the mask is set throughout.
    for (std::size_t i = 3; i < image.Pixels.size(); i += 4) {
        if (image.Pixels[i] != 0)
            icon.HasAlpha = true;
        else
            icon.Mask[i / 4] = 1;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    return Handle<HICON>(Add(t, std::move(icon)));
}

std::optional<TDibPixels> ReadBitmapPixels(HBITMAP bitmap) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    const TBitmapObject* b = Find<TBitmapObject>(t, Id(bitmap));
    if (!b || b->BitsPerPixel != 32) return std::nullopt;
    TDibPixels result;
    result.Width = b->Width;
    result.Height = b->Height;
    result.Pixels.resize(static_cast<std::size_t>(b->Width) * b->Height);
    // On a little-endian machine the stored bytes B, G, R, A read as 0xAARRGGBB. The depth check
    // above makes the sizes agree, 4 bytes per pixel on both sides.
    std::memcpy(result.Pixels.data(), b->Bits.data(), b->Bits.size());
    return result;
}

std::optional<TIconPixels> ReadIconPixels(HICON icon) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    const TIconObject* i = Find<TIconObject>(t, Id(icon));
    if (!i) return std::nullopt;
    TIconPixels result;
    result.Width = i->Image.Width;
    result.Height = i->Image.Height;
    result.Mask = i->Mask;
    result.HasAlpha = i->HasAlpha;
    result.Pixels.reserve(result.Mask.size());
    for (std::size_t k = 0; k < i->Image.Pixels.size(); k += 4) {
        const std::uint8_t* p = &i->Image.Pixels[k];
        // Put together by shifts because the image starts with red: bytes 11 22 33 FF (hex) become
        // 0xFF112233.
        result.Pixels.push_back(static_cast<std::uint32_t>(p[3]) << 24 |
                                static_cast<std::uint32_t>(p[0]) << 16 |
                                static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
    }
    return result;
}

std::size_t GdiObjectCount() {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    return t.Objects.size();
}

}  // namespace shellapi

// The program's table, for the libraries it loads; a program shares it by exporting
// this symbol (linker option --export-dynamic-symbol=sorvane_gdi_table). Libraries keep
// it hidden.
extern "C" __attribute__((visibility("default"))) void* sorvane_gdi_table() {
    // Must return OwnTable, not Table: in the program itself Table calls this while its own static
    // is being initialised, and entering it again there would be recursive.
    return &shellapi::OwnTable();
}
