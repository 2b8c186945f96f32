/*
 * Turns the preview picture stored in an Office package into a bitmap with border, badge and due
 * ring. Initialize has to hand over the stream first; GetThumbnail then reads it through
 * TIStreamReader as a ZIP archive, takes out the picture and the marking, and decodes, frames,
 * pads and stamps the pixels before copying them into a DIB section. Between these steps the
 * picture travels as one row-by-row vector of premultiplied 32-bit pixels, top row first, whose
 * length must equal width times height. The drawing helpers check that length and leave the
 * picture out when it does not fit.
 */
#include "shell/SorvaneThumbnail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/ORivaDates.h"
#include "labels/LabelReader.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/DateTime.h"
#include "platform/shellapi/CoClasses.h"
#include "platform/shellapi/Imaging.h"

namespace sorvane {

namespace {

using com::E_FAIL;
using com::HRESULT;
using com::S_OK;

// The entry and directory limits go to CheckZipDirectory before the archive is opened, so an
// oversized directory ends the call before the ZIP reader sees it.
constexpr std::int32_t kMaxThumbnailEntries = 20000;
constexpr std::int32_t kMaxThumbnailDirectoryBytes = 4194304;  // 4 MiB
constexpr std::uint64_t kMaxPartBytes = 4194304;               // 4 MiB, each entry read
constexpr std::uint32_t kMaxPictureSide = 16384;
constexpr shellapi::UINT kLargestThumbnail = 1024;
constexpr std::uint32_t kBorderGrey = 0xFFA0A0A0;

// Halves to the even neighbour, as every pixel size here.
int Round(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// Both factors are widened before the multiplication, so it is not done in int. A zero or negative
// side counts as no pixels instead of wrapping to a huge size.
std::size_t Area(int width, int height) {
    return width > 0 && height > 0
               ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
               : 0;
}

com::DWORD ComOrigin(rtl::TSeekOrigin origin) {
    switch (origin) {
        case rtl::TSeekOrigin::soCurrent:
            return com::STREAM_SEEK_CUR;
        case rtl::TSeekOrigin::soEnd:
            return com::STREAM_SEEK_END;
        case rtl::TSeekOrigin::soBeginning:
            break;
    }
    return com::STREAM_SEEK_SET;
}

// An entry within the size limit, -1 when there is no such entry or it is larger.
int BoundedEntry(const rtl::TZipReader& archive, std::string_view name) {
    // Both sizes come from the entry's header, so an entry above the limit is turned away before
    // its data is read. Exactly 4,194,304 bytes still passes.
    const int i = archive.IndexOf(name);
    if (i < 0) return -1;
    const rtl::TZipHeader& h = archive.FileInfo(i);
    return h.UncompressedSize <= kMaxPartBytes && h.CompressedSize <= kMaxPartBytes ? i : -1;
}

std::vector<std::uint8_t> ReadBounded(rtl::TZipReader& archive, int index) {
    return ReadZipEntryBytes(archive, index, static_cast<std::int32_t>(kMaxPartBytes));
}

}  // namespace

// ---- the stream ---------------------------------------------------------------------

TIStreamReader::TIStreamReader(com::IStream* stream) : FStream(stream) {}

std::size_t TIStreamReader::Read(void* buffer, std::size_t count) {
    // Counts above 2,147,483,647 are refused, not shortened by the cast to ULONG below.
    if (count == 0 || count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    com::ULONG read = 0;
    if (com::FAILED(FStream->Read(buffer, static_cast<com::ULONG>(count), &read))) return 0;
    // A short read is passed on as it is. The cap keeps a stream that reports more than was asked
    // for from making the caller use bytes beyond its buffer.
    return std::min<std::size_t>(read, count);
}

std::size_t TIStreamReader::Write(const void*, std::size_t) {
    return 0;
}

std::int64_t TIStreamReader::Seek(std::int64_t offset, rtl::TSeekOrigin origin) {
    std::uint64_t position = 0;
    if (com::FAILED(FStream->Seek(offset, ComOrigin(origin), &position)))
        throw rtl::EStreamError("Stream seek error");
    // COM positions are unsigned and the rtl ones signed: a position above the signed maximum
    // would turn negative in the cast.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw rtl::EStreamError("Stream seek error");
    return static_cast<std::int64_t>(position);
}

void TIStreamReader::SetSize(std::int64_t) {
    throw rtl::EStreamError("The document stream is read-only");
}

// ---- the picture --------------------------------------------------------------------

std::vector<std::uint8_t> ReadPackageThumbnail(rtl::TZipReader& archive) {
    std::string target;
    const int rels = archive.IndexOf("_rels/.rels");
    if (rels >= 0 && archive.FileInfo(rels).UncompressedSize <= kMaxPartBytes) {
        const std::vector<std::uint8_t> bytes = ReadBounded(archive, rels);
        // A view into bytes, not a copy, so all matching has to happen inside this block; target
        // is a string of its own and outlives it.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Compiled on the first call and kept for later ones. Excluding ">" holds the match inside
        // one tag, and whatever precedes "/metadata/thumbnail" in the Type is accepted.
        static const TPartRegex relationship(
            R"re(<Relationship\b[^>]*\bType="[^"]*/metadata/thumbnail"[^>]*>)re",
            TPartRegex::rfIgnoreCase);
        static const TPartRegex targetAttribute(R"re(\bTarget="([^"]*)")re", TPartRegex::rfNone);
        TPartRegex::TGroups groups;
        // Group 0 is the whole tag as offset and length. Searching only that slice finds the
        // Target of this relationship, whether it stands before or after the Type.
        if (relationship.Match(text, 0, groups))
            targetAttribute.FirstGroup(text.substr(groups[0].first, groups[0].second), target);
    }
    if (target.empty()) return {};
    // An entry name as written: never a path, nothing decoded or resolved.
    if (target.front() == '/') target.erase(0, 1);
    // For example, "/docProps/thumbnail.jpeg" is looked up as "docProps/thumbnail.jpeg". A missing
    // or oversized entry gives the same empty result as a package without a preview.
    const int picture = BoundedEntry(archive, target);
    return picture < 0 ? std::vector<std::uint8_t>() : ReadBounded(archive, picture);
}

TPixels DecodeScaledImage(const std::vector<std::uint8_t>& bytes, int side, int& width,
                          int& height) {
    width = height = 0;
    if (bytes.empty() || side < 16 || bytes.size() > std::numeric_limits<shellapi::DWORD>::max())
        return {};
    // The stream reads these bytes in place: they outlive every object below.
    std::vector<std::uint8_t> data(bytes);
    com::TComPtr<shellapi::IWICImagingFactory> factory;
    // The calling thread must have COM initialised; otherwise the factory cannot be created and
    // the result is empty.
    if (com::FAILED(shellapi::CoCreateInstance(
            shellapi::CLSID_WICImagingFactory, nullptr, shellapi::CLSCTX_INPROC_SERVER,
            shellapi::IWICImagingFactory::InterfaceId, factory.put_void())) ||
        !factory)
        return {};
    com::TComPtr<shellapi::IWICStream> stream;
    if (com::FAILED(factory->CreateStream(stream.put())) ||
        com::FAILED(
            stream->InitializeFromMemory(data.data(), static_cast<shellapi::DWORD>(data.size()))))
        return {};
    com::TComPtr<shellapi::IWICBitmapDecoder> decoder;
    if (com::FAILED(factory->CreateDecoderFromStream(
            stream.get(), nullptr, shellapi::WICDecodeMetadataCacheOnDemand, decoder.put())))
        return {};
    com::TComPtr<shellapi::IWICBitmapFrameDecode> frame;
    if (com::FAILED(decoder->GetFrame(0, frame.put()))) return {};
    shellapi::UINT w = 0, h = 0;
    if (com::FAILED(frame->GetSize(&w, &h)) || w < 1 || h < 1 || w > kMaxPictureSide ||
        h > kMaxPictureSide)
        return {};
    // The longer side becomes exactly side: 800 x 600 at 256 gives the scale 0.32 and 256 x 192.
    // Very flat pictures would round to 0, as 10000 x 10 does at 256 (0.256), hence the minimum of
    // 1.
    const double scale = static_cast<double>(side) / (w > h ? w : h);
    const int tw = std::max(Round(w * scale), 1);
    const int th = std::max(Round(h * scale), 1);
    // Scaled while it is decoded: never the picture's own size in memory.
    com::TComPtr<shellapi::IWICBitmapScaler> scaler;
    if (com::FAILED(factory->CreateBitmapScaler(scaler.put())) ||
        com::FAILED(scaler->Initialize(frame.get(), static_cast<shellapi::UINT>(tw),
                                       static_cast<shellapi::UINT>(th),
                                       shellapi::WICBitmapInterpolationModeFant)))
        return {};
    com::TComPtr<shellapi::IWICFormatConverter> converter;
    if (com::FAILED(factory->CreateFormatConverter(converter.put())) ||
        com::FAILED(converter->Initialize(scaler.get(), shellapi::GUID_WICPixelFormat32bppPBGRA,
                                          shellapi::WICBitmapDitherTypeNone, nullptr, 0.0,
                                          shellapi::WICBitmapPaletteTypeCustom)))
        return {};
    TPixels out(Area(tw, th));
    // The stride is 4 bytes per pixel without padding, which matches the packed layout of out.
    if (com::FAILED(converter->CopyPixels(nullptr, static_cast<shellapi::UINT>(4 * tw),
                                          static_cast<shellapi::UINT>(out.size() * 4),
                                          reinterpret_cast<shellapi::BYTE*>(out.data()))))
        return {};
    // Set only once the pixels are complete, so each failure above leaves both sizes at 0.
    width = tw;
    height = th;
    return out;
}

// ---- the frame around it ------------------------------------------------------------

int DrawThumbnailBorder(TPixels& pixels, int width, int height) {
    // 1 up to a longer side of 255, 2 at 256 and 8 at 1024.
    const int t = std::max(std::max(width, height) / 128, 1);
    if (pixels.size() != Area(width, height)) return t;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x < t || y < t || x >= width - t || y >= height - t)
                pixels[static_cast<std::size_t>(y) * width + x] = kBorderGrey;
    return t;
}

TPixels PadToSquare(const TPixels& pixels, int width, int height) {
    const int side = std::max(width, height);
    TPixels out(Area(side, side));
    // A wrong pixel count would make the row copies read outside the vector, so the square stays
    // transparent.
    if (pixels.size() != Area(width, height)) return out;
    // A 192 x 256 picture starts at column 32. A 256 x 192 one starts at column 0, and its first
    // row lands in row 64.
    const int left = (side - width) / 2;
    for (int r = 0; r < height; ++r)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(r) * width, width,
                    out.begin() + static_cast<std::ptrdiff_t>(side - height + r) * side + left);
    return out;
}

shellapi::HBITMAP PixelsToBitmap(const TPixels& pixels, int width, int height) {
    if (pixels.empty() || pixels.size() != Area(width, height)) return nullptr;
    shellapi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(shellapi::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, in the order of pixels. Rows of
    // 32-bit pixels need no padding, so one copy fills the whole section.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = shellapi::BI_RGB;
    void* bits = nullptr;
    const shellapi::HBITMAP bitmap =
        shellapi::CreateDIBSection(nullptr, &info, shellapi::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    if (!bits) {
        shellapi::DeleteObject(bitmap);
        return nullptr;
    }
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
    return bitmap;
}

// ---- the provider -------------------------------------------------------------------

HRESULT TSorvaneThumbnail::Initialize(com::IStream* stream, shellapi::DWORD) {
    // Replacing the stream is refused, so the object serves one document for its whole life.
    if (FStream) return com::E_UNEXPECTED;
    FStream = com::TComPtr<com::IStream>(stream);
    return S_OK;
}

HRESULT TSorvaneThumbnail::GetThumbnail(shellapi::UINT cx, shellapi::HBITMAP* bitmap,
                                        shellapi::WTS_ALPHATYPE* alphaType) {
    // Set before the pointer check, so the alpha type is defined even when bitmap is null.
    if (alphaType) *alphaType = shellapi::WTSAT_ARGB;
    if (!bitmap || !alphaType) return com::E_POINTER;
    *bitmap = nullptr;
    if (!FStream) return E_FAIL;
    shellapi::HBITMAP made = nullptr;
    try {
        std::vector<std::uint8_t> picture;
        std::string marking;
        {
            TIStreamReader reader(FStream.get());
            if (!CheckZipDirectory(reader, kMaxThumbnailEntries, kMaxThumbnailDirectoryBytes))
                return E_FAIL;
            // CheckZipDirectory leaves the stream at its end, so the archive is opened from the
            // start again.
            reader.SetPosition(0);
            rtl::TZipReader archive;
            archive.Open(reader);
            picture = ReadPackageThumbnail(archive);
            if (picture.empty()) return E_FAIL;
            // Read only after a picture was found. GetPropertyKeyName refreshes the configuration
            // and takes its lock, so this thread must not hold that lock here.
            marking = GetPackageProperty(archive, GetPropertyKeyName());
        }
        // Limited while still unsigned, so a huge cx cannot turn negative. A cx below 16 makes the
        // decoder return nothing and the call fail.
        const int side = static_cast<int>(std::min(cx, kLargestThumbnail));
        int width = 0, height = 0;
        TPixels pixels = DecodeScaledImage(picture, side, width, height);
        if (pixels.empty()) return E_FAIL;
        // Drawn before the padding, so the border follows the picture's edges and not those of the
        // square.
        DrawThumbnailBorder(pixels, width, height);
        const StampSpec stamp = StampSpecForClass(ClassFromMarking(marking));
        if (!stamp.empty()) {
            pixels = PadToSquare(pixels, width, height);
            // Must come after PadToSquare, which needs the picture's old sizes to find its rows.
            width = height = std::max(width, height);
            // Half the square: at 256 the badge takes columns 128 to 255 and rows 0 to 127. Above
            // a 256 x 192 picture, the first 64 of those rows are padding.
            const int badgeSide = std::max(width / 2, 16);
            const TPixels badge = StampPixels(stamp, badgeSide);
            if (!badge.empty()) BlendBadge(pixels, width, height, badge, badgeSide, true);
            const rtl::TDateTime today = rtl::Date();
            if (ReviewDue(marking, today) || SuccessorDue(marking, today))
                DrawDueRing(pixels, width, height, badgeSide, true);
        }
        made = PixelsToBitmap(pixels, width, height);
        if (!made) return E_FAIL;
        *bitmap = made;
        return S_OK;
    } catch (...) {
        // made is declared outside the try block so that a bitmap already created can be released
        // here.
        if (made) shellapi::DeleteObject(made);
        *bitmap = nullptr;
        return E_FAIL;
    }
}

}  // namespace sorvane
