/*
 * Hands out file-type icons from four size lists kept in one process-wide state, and extracts the
 * icon of a single PNG file. SHGetFileInfoW gives an extension an index, which ImageList_GetIcon
 * later turns into an icon; SHGetImageList gives the handles of the sizes. Making the index loads
 * no picture: theme lookup, decoding and scaling wait until ImageOf first needs that entry in that
 * size, and the result is kept. One mutex guards the shared state, while SHDefExtractIconW uses
 * none of it and takes no lock.
 */
#include "platform/shellapi/ShellIcons.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/IconTheme.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/win/MimeTypes.h"
#include "platform/win/PathQueries.h"

namespace shellapi {

namespace {

// Icon files beyond these are not icons we decode.
constexpr std::int64_t MaxIconFileBytes = 8 << 20;
const vcl::TPngLimits IconLimits{4096, 4096, std::int64_t{4096} * 4096};

// Pixel sides by list position. ListOf, the handles and TEntry::Images count in this same order,
// so a new size has to be added to all of them.
constexpr std::array<int, 4> ListSizes{16, 32, 48, 256};

// The lists' handles: fixed numbers outside the GDI table.
constexpr std::uintptr_t ListHandleBase = 0x10;

// Maps the SHIL_ numbers, which do not run by size, to positions in ListSizes: SHIL_JUMBO is 4 but
// its list is 3, and SHIL_LARGE is 0 but its list is 1. -1 marks an unknown size.
int ListOf(int imageList) {
    switch (imageList) {
        case SHIL_SMALL:
            return 0;
        case SHIL_LARGE:
            return 1;
        case SHIL_EXTRALARGE:
            return 2;
        case SHIL_JUMBO:
            return 3;
        default:
            return -1;
    }
}

// Encodes a list position as a made-up pointer: 48 pixels, position 2, gives 0x12. The value must
// not be dereferenced; ListFromHandle turns it back. No handle is zero, which leaves 0 free as
// SHGetFileInfoW's failure result.
HIMAGELIST ListHandle(int list) {
    return reinterpret_cast<HIMAGELIST>(ListHandleBase + static_cast<std::uintptr_t>(list));
}

int ListFromHandle(HIMAGELIST handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value < ListHandleBase || value >= ListHandleBase + ListSizes.size()) return -1;
    return static_cast<int>(value - ListHandleBase);
}

struct TEntry {
    std::vector<std::string> Names;
    std::optional<vcl::TRgbaImage> Fixed;
    std::array<std::optional<vcl::TRgbaImage>, 4> Images;
};

// Mutex guards the other fields. ByExtension holds positions in Entries, so an entry must stay
// where it was appended until ResetSystemImageLists clears both.
struct TSystemLists {
    std::mutex Mutex;
    std::unique_ptr<TIconLookup> Lookup;
    std::map<std::string, int> ByExtension;
    std::vector<TEntry> Entries;
    std::map<std::string, vcl::TRgbaImage> FixedIcons;
};

TSystemLists& Lists() {
    static TSystemLists lists;
    return lists;
}

// Gives one spelling to an extension, so "PNG" and ".png" share an entry. An empty text stays
// empty, and names without an extension share that key.
std::string ExtensionKey(std::string_view extension) {
    std::string key = rtl::LowerCase(extension);
    if (!key.empty() && key.front() != '.') key.insert(key.begin(), '.');
    return key;
}

// The extension of the last name of a path ('/' or '\' separated), with its point.
std::string ExtensionOf(std::string_view path) {
    // Cutting down to the last name first keeps points in folder names out: "a.b/readme" has no
    // extension, "x.tar.gz" has ".gz".
    const std::size_t sep = path.find_last_of("/\\");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::optional<std::string> ReadIconFile(const std::string& path) {
    try {
        const std::int64_t size = rtl::FileSize(path);
        if (size < 0 || size > MaxIconFileBytes) return std::nullopt;
        return rtl::ReadFileBytes(path);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<vcl::TRgbaImage> DecodeIconFile(const std::string& path, int size) {
    const std::optional<std::string> data = ReadIconFile(path);
    if (!data) return std::nullopt;
    try {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
        return vcl::DecodePngScaled({bytes, data->size()}, size, size, IconLimits);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Caller holds the lock.
int EntryFor(TSystemLists& s, const std::string& extension) {
    const std::string key = ExtensionKey(extension);
    if (auto it = s.ByExtension.find(key); it != s.ByExtension.end()) return it->second;
    TEntry entry;
    if (auto fixed = s.FixedIcons.find(key); fixed != s.FixedIcons.end()) {
        entry.Fixed = fixed->second;
    } else {
        const std::string type = key.empty() ? std::string() : win::MimeTypeOfExtension(key);
        entry.Names = IconNamesForMimeType(type);
    }
    s.Entries.push_back(std::move(entry));
    const int index = static_cast<int>(s.Entries.size() - 1);
    s.ByExtension.emplace(key, index);
    return index;
}

// Caller holds the lock.
const vcl::TRgbaImage& ImageOf(TSystemLists& s, int index, int list) {
    // The returned reference points into Entries, so use it before the lock is released: an
    // appended entry may move the vector's contents.
    TEntry& entry = s.Entries[static_cast<std::size_t>(index)];
    std::optional<vcl::TRgbaImage>& image = entry.Images[static_cast<std::size_t>(list)];
    if (image) return *image;
    const int size = ListSizes[static_cast<std::size_t>(list)];
    if (entry.Fixed) {
        image = vcl::ResampleImage(*entry.Fixed, size, size);
    } else {
        if (!s.Lookup) s.Lookup = std::make_unique<TIconLookup>();
        const std::string path = s.Lookup->Find(entry.Names, size);
        if (!path.empty()) image = DecodeIconFile(path, size);
        // The transparent picture is stored too, so an entry without a usable PNG is not searched
        // for again at this size.
        if (!image) image = vcl::TRgbaImage(size, size);
    }
    return *image;
}

HICON NewIcon(const vcl::TRgbaImage& image, int size) {
    if (image.Width == size && image.Height == size) return CreateIconFromImage(image);
    return CreateIconFromImage(vcl::ResampleImage(image, size, size));
}

}  // namespace

HRESULT SHDefExtractIconW(const char16_t* iconFile, int index, UINT, HICON* large, HICON* small,
                          UINT iconSize) {
    if (large) *large = nullptr;
    if (small) *small = nullptr;
    if (!iconFile) return com::E_INVALIDARG;
    if (index != 0) return com::S_FALSE;
    // 0x00300100 asks for a large side of 256 and a small side of 48.
    int largeSide = static_cast<int>(iconSize & 0xFFFF);
    int smallSide = static_cast<int>(iconSize >> 16);
    if (largeSide == 0) largeSide = 32;
    if (smallSide == 0) smallSide = 16;
    try {
        const std::string path = rtl::Utf16ToUtf8(iconFile);
        const std::optional<std::string> data = ReadIconFile(path);
        if (!data) return com::E_FAIL;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
        // Decoded once at full size, then scaled for each side asked for.
        const vcl::TRgbaImage image = vcl::DecodePng({bytes, data->size()}, IconLimits);
        HICON l = large ? NewIcon(image, largeSide) : nullptr;
        HICON s = small ? NewIcon(image, smallSide) : nullptr;
        // The caller gets all the icons asked for or none: when one fails the other is destroyed
        // here, as the outputs are still null and nobody else holds it.
        if ((large && !l) || (small && !s)) {
            if (l) DestroyIcon(l);
            if (s) DestroyIcon(s);
            return com::E_FAIL;
        }
        if (large) *large = l;
        if (small) *small = s;
        return com::S_OK;
    } catch (const std::exception&) {
        return com::E_FAIL;
    }
}

DWORD_PTR SHGetFileInfoW(const char16_t* path, DWORD fileAttributes, SHFILEINFOW* info,
                         UINT infoSize, UINT flags) {
    constexpr UINT required = SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES;
    if (!path || !info || infoSize < sizeof(SHFILEINFOW) || (flags & required) != required ||
        (flags & ~(required | SHGFI_SMALLICON)) != 0 ||
        (fileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    try {
        const std::string extension = ExtensionOf(rtl::Utf16ToUtf8(path));
        TSystemLists& s = Lists();
        std::lock_guard<std::mutex> lock(s.Mutex);
        info->iIcon = EntryFor(s, extension);
        return reinterpret_cast<DWORD_PTR>(ListHandle((flags & SHGFI_SMALLICON) ? 0 : 1));
    } catch (const std::exception&) {
        return 0;
    }
}

HRESULT SHGetImageList(int imageList, HIMAGELIST* list) {
    if (!list) return com::E_POINTER;
    *list = nullptr;
    const int which = ListOf(imageList);
    if (which < 0) return com::E_INVALIDARG;
    *list = ListHandle(which);
    return com::S_OK;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    const int which = ListFromHandle(list);
    if (which < 0) return nullptr;
    try {
        TSystemLists& s = Lists();
        std::lock_guard<std::mutex> lock(s.Mutex);
        if (index < 0 || static_cast<std::size_t>(index) >= s.Entries.size()) return nullptr;
        // Drawing happens under the lock, so a first request that reads and decodes a file holds
        // up other threads using the lists.
        return NewIcon(ImageOf(s, index, which), ListSizes[static_cast<std::size_t>(which)]);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void SetFileTypeIcon(std::string_view extension, const vcl::TRgbaImage& image) {
    TSystemLists& s = Lists();
    std::lock_guard<std::mutex> lock(s.Mutex);
    const std::string key = ExtensionKey(extension);
    s.FixedIcons[key] = image;
    // An entry made before keeps its index and takes the new picture.
    if (auto it = s.ByExtension.find(key); it != s.ByExtension.end()) {
        TEntry& entry = s.Entries[static_cast<std::size_t>(it->second)];
        entry.Fixed = image;
        // Drops the scaled copies of the old picture, which ImageOf would otherwise go on
        // returning.
        entry.Images = {};
    }
}

// Indexes handed out before are void afterwards: numbering starts again at 0, so an old index may
// name another extension. The list handles stay valid.
void ResetSystemImageLists() {
    TSystemLists& s = Lists();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Lookup.reset();
    s.ByExtension.clear();
    s.Entries.clear();
    s.FixedIcons.clear();
}

}  // namespace shellapi
