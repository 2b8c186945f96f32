#pragma once
// The imaging component as the shell extension uses it: a factory (created through
// CoCreateInstance, CoClasses.h), a stream over bytes in memory, a decoder chosen by the
// data's content (PNG or JPEG, nothing else), its single frame, a scaler to an exact
// size (area averaging, for every interpolation mode) and a converter to 32-bit BGRA,
// straight or premultiplied.
//
// Nothing is decoded before CopyPixels: making the decoder reads only the header, whose
// declared size is checked against the decoder's limits (a side of at most 65535 and at
// most 2^28 pixels) before anything of the image's size is allocated. CopyPixels checks
// the caller's buffer first, then decodes and streams the rows through the chain: a
// scaler folds each row into its target as it arrives, and a JPEG is decoded straight
// to the smallest DCT-scaled size not below the scaler's target, so decoding a large
// picture to a small size costs the target plus a few rows. Data that is truncated or
// corrupt (also where the decoder would only warn) fails instead of giving grey rows.

#include <cstdint>

#include "platform/com/Com.h"
#include "platform/com/ComStreams.h"
#include "platform/shellapi/CoClasses.h"

namespace shellapi {

using com::CLSID;
using com::DWORD;
using com::GUID;
using com::HRESULT;
using com::IID;
using com::ULONG;
using BYTE = std::uint8_t;
using UINT = std::uint32_t;
using INT = std::int32_t;

constexpr CLSID CLSID_WICImagingFactory{
    0xCACAF262, 0x9370, 0x4615, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};

constexpr HRESULT WINCODEC_ERR_WRONGSTATE = com::MakeHResult(0x88982F04);
constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = com::MakeHResult(0x88982F05);
constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = com::MakeHResult(0x88982F0C);
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = com::MakeHResult(0x88982F50);
constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = com::MakeHResult(0x88982F51);
constexpr HRESULT WINCODEC_ERR_BADIMAGE = com::MakeHResult(0x88982F60);
constexpr HRESULT WINCODEC_ERR_BADHEADER = com::MakeHResult(0x88982F61);
constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = com::MakeHResult(0x88982F62);
constexpr HRESULT WINCODEC_ERR_STREAMREAD = com::MakeHResult(0x88982F72);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = com::MakeHResult(0x88982F80);
constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = com::MakeHResult(0x88982F8C);

using WICPixelFormatGUID = GUID;
constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppBGRA{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};
constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppPBGRA{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x10}};

enum WICDecodeOptions : std::uint32_t {
    WICDecodeMetadataCacheOnDemand = 0,
    WICDecodeMetadataCacheOnLoad = 1,
};

enum WICBitmapInterpolationMode : std::uint32_t {
    WICBitmapInterpolationModeNearestNeighbor = 0,
    WICBitmapInterpolationModeLinear = 1,
    WICBitmapInterpolationModeCubic = 2,
    WICBitmapInterpolationModeFant = 3,
    WICBitmapInterpolationModeHighQualityCubic = 4,
};

enum WICBitmapDitherType : std::uint32_t { WICBitmapDitherTypeNone = 0 };
enum WICBitmapPaletteType : std::uint32_t { WICBitmapPaletteTypeCustom = 0 };

struct WICRect {
    INT X = 0;
    INT Y = 0;
    INT Width = 0;
    INT Height = 0;
};

// Palettes do not occur here; the converter accepts only nullptr.
struct IWICPalette;

struct IWICBitmapSource : com::IUnknown {
    static constexpr GUID InterfaceId{
        0x00000120, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
    using Base = com::IUnknown;

    virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;
    // The pixels of rect (nullptr: all) in the source's format, rows stride bytes apart
    // in a buffer of bufferSize bytes. WINCODEC_ERR_INSUFFICIENTBUFFER before any
    // decoding when they do not fit.
    virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;

  protected:
    ~IWICBitmapSource() = default;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
    static constexpr GUID InterfaceId{
        0x3B16811B, 0x6A43, 0x4EC9, {0xA8, 0x13, 0x3D, 0x93, 0x0C, 0x13, 0xB9, 0x40}};
    using Base = IWICBitmapSource;

  protected:
    ~IWICBitmapFrameDecode() = default;
};

struct IWICBitmapDecoder : com::IUnknown {
    static constexpr GUID InterfaceId{
        0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};
    using Base = com::IUnknown;

    virtual HRESULT GetFrameCount(UINT* count) = 0;
    // Frame 0 only; WINCODEC_ERR_FRAMEMISSING for another.
    virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;

  protected:
    ~IWICBitmapDecoder() = default;
};

struct IWICBitmapScaler : IWICBitmapSource {
    static constexpr GUID InterfaceId{
        0x00000302, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
    using Base = IWICBitmapSource;

    // Scales to exactly width x height (the aspect ratio is the caller's business);
    // the source must be one of this layer's.
    virtual HRESULT Initialize(IWICBitmapSource* source, UINT width, UINT height,
                               WICBitmapInterpolationMode mode) = 0;

  protected:
    ~IWICBitmapScaler() = default;
};

struct IWICFormatConverter : IWICBitmapSource {
    static constexpr GUID InterfaceId{
        0x00000301, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
    using Base = IWICBitmapSource;

    // To GUID_WICPixelFormat32bppBGRA or GUID_WICPixelFormat32bppPBGRA (premultiplied,
    // rounded to the nearest); others WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT.
    virtual HRESULT Initialize(IWICBitmapSource* source, const WICPixelFormatGUID& format,
                               WICBitmapDitherType dither, IWICPalette* palette,
                               double alphaThresholdPercent, WICBitmapPaletteType paletteType) = 0;

  protected:
    ~IWICFormatConverter() = default;
};

struct IWICStream : com::IStream {
    static constexpr GUID InterfaceId{
        0x135FF860, 0x22B7, 0x4DDF, {0xB0, 0xF6, 0x21, 0x8F, 0x4F, 0x29, 0x9A, 0x43}};
    using Base = com::IStream;

    // Reads the caller's bytes in place: they must outlive the stream.
    virtual HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) = 0;

  protected:
    ~IWICStream() = default;
};

struct IWICImagingFactory : com::IUnknown {
    static constexpr GUID InterfaceId{
        0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
    using Base = com::IUnknown;

    // A decoder for the data from the stream's position on, chosen by its first bytes
    // (vendor and options do not matter); WINCODEC_ERR_COMPONENTNOTFOUND for data that
    // is neither PNG nor JPEG, WINCODEC_ERR_BADHEADER for a damaged header,
    // WINCODEC_ERR_IMAGESIZEOUTOFRANGE beyond the limits.
    virtual HRESULT CreateDecoderFromStream(com::IStream* stream, const GUID* vendor,
                                            WICDecodeOptions options,
                                            IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateFormatConverter(IWICFormatConverter** converter) = 0;
    virtual HRESULT CreateBitmapScaler(IWICBitmapScaler** scaler) = 0;
    virtual HRESULT CreateStream(IWICStream** stream) = 0;

  protected:
    ~IWICImagingFactory() = default;
};

// A new imaging factory asked for interface iid (CoCreateInstance of
// CLSID_WICImagingFactory, CoClasses.h).
HRESULT CreateImagingFactory(const IID& iid, void** object);

}  // namespace shellapi
