#pragma once
// The thumbnail provider of the Office package types: the preview picture Office
// stores in the package, with a thin grey border and, when the document's marking has a
// stamp, the badge in the top-right corner (and the due ring). Without a stamp the
// thumbnail keeps the picture's proportions; with one it becomes a square, the picture
// at its bottom. A package without a preview gets no thumbnail (E_FAIL): Explorer then
// shows the stamped icon.
//
// Every failure, whatever raised on the way, is E_FAIL with no bitmap and the alpha
// type still WTSAT_ARGB. Nothing is logged or shown.

#include <cstdint>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/ComStreams.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"
#include "platform/shellapi/ShellInterfaces.h"
#include "shell/StampRendering.h"

namespace sorvane {

// A read-only rtl stream over a COM stream (holding a reference to it), for the ZIP
// reader. Read gives the bytes the COM stream delivered, 0 for a failed read and for
// counts beyond 32 bits; Write writes nothing; Seek raises rtl::EStreamError when the COM
// stream refuses; SetSize raises.
class TIStreamReader : public rtl::TStream {
  public:
    explicit TIStreamReader(com::IStream* stream);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

  private:
    com::TComPtr<com::IStream> FStream;
};

// The bytes of the package's preview picture: the target of the first relationship in
// "_rels/.rels" whose Type ends in "/metadata/thumbnail", looked up as an entry name
// (one leading "/" removed, nothing else resolved); empty when there is none or it
// or the relationships part is above 4 MiB. Raises for damaged entries.
std::vector<std::uint8_t> ReadPackageThumbnail(rtl::TZipReader& archive);

// The picture (PNG or JPEG) decoded straight to the size whose longer side is side,
// premultiplied; empty (width = height = 0) when side is below 16, the bytes are empty,
// the picture is above 16,384 on a side or does not decode.
TPixels DecodeScaledImage(const std::vector<std::uint8_t>& bytes, int side, int& width,
                          int& height);

// Replaces the outermost max(width, height) div 128 (at least 1) rows and columns by
// opaque grey RGB(160, 160, 160); returns that width.
int DrawThumbnailBorder(TPixels& pixels, int width, int height);

// The picture in a transparent square of side max(width, height): at the bottom,
// centred horizontally.
TPixels PadToSquare(const TPixels& pixels, int width, int height);

// A 32-bit top-down DIB section with the pixels unchanged (premultiplied); nullptr
// on failure. Owned by the caller.
shellapi::HBITMAP PixelsToBitmap(const TPixels& pixels, int width, int height);

class TSorvaneThumbnail
    : public com::TComInterfaces<shellapi::IThumbnailProvider, shellapi::IInitializeWithStream> {
  public:
    // A bitmap whose longer side is cx (1024 for any cx above 1023), owned by the caller.
    com::HRESULT GetThumbnail(shellapi::UINT cx, shellapi::HBITMAP* bitmap,
                              shellapi::WTS_ALPHATYPE* alphaType) override;
    // Keeps the stream; E_UNEXPECTED (keeping the first) when one is kept already.
    // (The COM object's own Initialize, run once after construction, stays visible.)
    using com::TComObject::Initialize;
    com::HRESULT Initialize(com::IStream* stream, shellapi::DWORD mode) override;

  private:
    com::TComPtr<com::IStream> FStream;
};

}  // namespace sorvane
