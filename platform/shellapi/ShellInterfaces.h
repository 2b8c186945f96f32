#pragma once
// The interfaces Explorer calls on its extensions: the icon handler's IExtractIconW and
// IPersistFile, the thumbnail provider's IThumbnailProvider and IInitializeWithStream.
// Identifiers, method order and flag values are the documented ones; texts are UTF-16
// (char16_t) and lengths count UTF-16 units.

#include <cstdint>

#include "platform/com/Com.h"
#include "platform/com/ComStreams.h"
#include "platform/shellapi/Gdi.h"

namespace shellapi {

using com::CLSID;
using com::GUID;
using com::HRESULT;
using com::IID;

// GetIconLocation's input flags.
constexpr UINT GIL_OPENICON = 0x0001;
constexpr UINT GIL_FORSHELL = 0x0002;
constexpr UINT GIL_ASYNC = 0x0020;
constexpr UINT GIL_DEFAULTICON = 0x0040;
constexpr UINT GIL_FORSHORTCUT = 0x0080;
// GetIconLocation's result flags.
constexpr UINT GIL_SIMULATEDOC = 0x0001;
constexpr UINT GIL_PERINSTANCE = 0x0002;
constexpr UINT GIL_PERCLASS = 0x0004;
constexpr UINT GIL_NOTFILENAME = 0x0008;
constexpr UINT GIL_DONTCACHE = 0x0010;

// How a thumbnail's alpha bytes are meant.
enum WTS_ALPHATYPE : std::uint32_t {
    WTSAT_UNKNOWN = 0,
    WTSAT_RGB = 1,   // no alpha: the colour bytes alone
    WTSAT_ARGB = 2,  // premultiplied alpha
};

struct IExtractIconW : com::IUnknown {
    static constexpr GUID InterfaceId{
        0x000214FA, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IUnknown;

    // Writes the icon's location (at most maxChars units with the terminating zero)
    // into iconFile; S_FALSE lets Explorer use its default icon.
    virtual HRESULT GetIconLocation(UINT flags, char16_t* iconFile, UINT maxChars, int* index,
                                    UINT* resultFlags) = 0;
    // iconSize: the large side in the low 16 bits, the small side in the high 16 bits.
    virtual HRESULT Extract(const char16_t* file, UINT index, HICON* large, HICON* small,
                            UINT iconSize) = 0;

  protected:
    ~IExtractIconW() = default;
};

struct IPersist : com::IUnknown {
    static constexpr GUID InterfaceId{
        0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IUnknown;

    virtual HRESULT GetClassID(CLSID* classId) = 0;

  protected:
    ~IPersist() = default;
};

struct IPersistFile : IPersist {
    static constexpr GUID InterfaceId{
        0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = IPersist;

    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(const char16_t* fileName, DWORD mode) = 0;
    virtual HRESULT Save(const char16_t* fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(const char16_t* fileName) = 0;
    // *fileName is a task-allocated text the caller frees, or nullptr.
    virtual HRESULT GetCurFile(char16_t** fileName) = 0;

  protected:
    ~IPersistFile() = default;
};

struct IThumbnailProvider : com::IUnknown {
    static constexpr GUID InterfaceId{
        0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};
    using Base = com::IUnknown;

    // A bitmap of at most cx pixels on its longer side, owned by the caller from then on.
    virtual HRESULT GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alphaType) = 0;

  protected:
    ~IThumbnailProvider() = default;
};

struct IInitializeWithStream : com::IUnknown {
    static constexpr GUID InterfaceId{
        0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};
    using Base = com::IUnknown;

    virtual HRESULT Initialize(com::IStream* stream, DWORD mode) = 0;

  protected:
    ~IInitializeWithStream() = default;
};

}  // namespace shellapi
