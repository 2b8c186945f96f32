#pragma once
// Where the shell extension gets file-type icons: an icon file's own icon
// (SHDefExtractIconW, PNG files here) and the system image lists of file-type icons at
// 16, 32, 48 and 256 pixels, drawn from the desktop's icon theme (IconTheme.h).
//
// The system image lists exist once per process and live as long as it does (they are
// not counted among the GDI objects). An extension is looked up once: its MIME type
// from the shared MIME database, the type's icon names, and for each list the theme's
// PNG of the closest size, scaled to the list's size. A type the theme has no PNG for
// gets a transparent entry.

#include <cstdint>
#include <string_view>

#include "platform/com/Com.h"
#include "platform/shellapi/Gdi.h"
#include "platform/vcl/codec/RgbaImage.h"

namespace shellapi {

using com::HRESULT;

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;
using DWORD_PTR = std::uintptr_t;

constexpr int SHIL_LARGE = 0;       // 32 pixels
constexpr int SHIL_SMALL = 1;       // 16 pixels
constexpr int SHIL_EXTRALARGE = 2;  // 48 pixels
constexpr int SHIL_JUMBO = 4;       // 256 pixels

constexpr UINT SHGFI_LARGEICON = 0x0000;
constexpr UINT SHGFI_SMALLICON = 0x0001;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x0010;
constexpr UINT SHGFI_SYSICONINDEX = 0x4000;

constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;

struct SHFILEINFOW {
    HICON hIcon = nullptr;
    int iIcon = 0;
    DWORD dwAttributes = 0;
    char16_t szDisplayName[260] = {};
    char16_t szTypeName[80] = {};
};

// The icon of an icon file: a PNG file, whose only icon is index 0, scaled to the
// large side (low 16 bits of iconSize) and the small side (high 16 bits; 0 gives 32
// and 16). Either output may be nullptr. S_OK with the icons (the caller destroys
// them); S_FALSE for another index; E_FAIL for a file that cannot be read or is no PNG.
HRESULT SHDefExtractIconW(const char16_t* iconFile, int index, UINT flags, HICON* large,
                          HICON* small, UINT iconSize);

// SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES (with SHGFI_SMALLICON or not) and the
// attributes of a normal file: sets info->iIcon to the system image list index of the
// name's extension, without touching any file, and returns the small or large list.
// Any other use: 0.
DWORD_PTR SHGetFileInfoW(const char16_t* path, DWORD fileAttributes, SHFILEINFOW* info,
                         UINT infoSize, UINT flags);

// The system image list of that size (SHIL_SMALL, SHIL_LARGE, SHIL_EXTRALARGE,
// SHIL_JUMBO); E_INVALIDARG for any other.
HRESULT SHGetImageList(int imageList, HIMAGELIST* list);

// A new icon of the list's size with the entry's pixels (ILD_NORMAL or
// ILD_TRANSPARENT); nullptr for a wrong list or index.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);

// Tests: the icon of an extension (any case, with its point) fixed to this image,
// scaled to each list's size; later look-ups of it use it.
void SetFileTypeIcon(std::string_view extension, const vcl::TRgbaImage& image);
// Tests: forgets every entry, fixed icon and the theme read so far.
void ResetSystemImageLists();

}  // namespace shellapi
