#pragma once
// Between the imaging component's units: the decoders' limits and the JPEG decoder.

#include <cstdint>

#include "platform/com/Com.h"
#include "platform/vcl/codec/PngCodec.h"

namespace shellapi::imaging {

// The largest image a decoder accepts, as its header declares it.
struct TImageLimits {
    int MaxSide = 65535;
    std::int64_t MaxPixels = std::int64_t{1} << 28;
};

bool WithinLimits(std::int64_t width, std::int64_t height, const TImageLimits& limits);

// The JPEG's declared size: S_OK, WINCODEC_ERR_BADHEADER for a damaged header,
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT for colour spaces other than grey and YCbCr,
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE beyond the limits.
com::HRESULT ReadJpegHeader(const vcl::TByteReader& read, const TImageLimits& limits, int& width,
                            int& height);

// Decodes the JPEG into the sink at the smallest DCT-scaled size (1/8 to 8/8) that is
// not below wantWidth x wantHeight (full size when that is larger than the image).
// S_OK, or WINCODEC_ERR_BADIMAGE for data that is damaged or ends early, the header
// errors as above. Exceptions of the sink pass through.
com::HRESULT DecodeJpegRows(const vcl::TByteReader& read, int wantWidth, int wantHeight,
                            const TImageLimits& limits, vcl::TImageRowSink& sink);

}  // namespace shellapi::imaging
