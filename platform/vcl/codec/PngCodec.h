#pragma once
// PNG images, decoded and encoded with libpng. Decoding checks the image's declared
// size against limits before it allocates anything, and can scale while it reads
// (each source row is folded into the target as it arrives), so an image from outside
// costs no more memory than the picture asked for.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/vcl/codec/RgbaImage.h"

namespace vcl {

// An image that cannot be decoded or encoded.
class EInvalidGraphic : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// The largest image a decoder accepts, as declared in its header.
struct TPngLimits {
    int MaxWidth = 8192;
    int MaxHeight = 8192;
    std::int64_t MaxPixels = std::int64_t{4096} * 4096;
};

// The image with straight alpha (palette, grey and 16-bit images converted; a
// transparent colour becomes alpha 0). Raises EInvalidGraphic
// "The PNG image could not be read: <reason>" for data that is no valid PNG, and
// "The PNG image is too large (<w> x <h> pixels)" beyond the limits.
TRgbaImage DecodePng(std::span<const std::uint8_t> data, const TPngLimits& limits = {});
// The image scaled to width x height by area averaging while it is decoded (the
// aspect ratio is not kept). The same errors.
TRgbaImage DecodePngScaled(std::span<const std::uint8_t> data, int width, int height,
                           const TPngLimits& limits = {});
// An 8-bit RGBA PNG of the image. Raises EInvalidGraphic
// "The PNG image could not be written: <reason>" (an empty image, for one).
std::vector<std::uint8_t> EncodePng(const TRgbaImage& image);

// Where decoded rows go, top to bottom: Start once with the image's size, then one Row
// of width RGBA pixels (straight alpha) per image row.
class TImageRowSink {
  public:
    virtual ~TImageRowSink() = default;
    virtual void Start(int width, int height) = 0;
    virtual void Row(const std::uint8_t* rgba) = 0;
};

// Fills buffer with up to count bytes of the encoded data and returns how many it gave:
// fewer at the end of the data or when reading fails. It must not throw.
using TByteReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t count)>;

// Decodes the PNG that read delivers into the sink: the declared size is checked
// against the limits before anything of the image's size is allocated, and
// non-interlaced images reach the sink row by row as they are read. The same errors as
// DecodePng; exceptions of the sink pass through.
void DecodePngRows(const TByteReader& read, const TPngLimits& limits, TImageRowSink& sink);

}  // namespace vcl
