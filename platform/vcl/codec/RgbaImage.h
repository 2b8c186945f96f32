#pragma once
// Pixels in memory and their scaling: the currency between the image decoders, the
// bitmaps of the forms layer and the shell's icons. Depends on nothing but the runtime,
// so code that only decodes and scales images (the shell extension) links no forms.

#include <cstdint>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace vcl {

// An image or bitmap larger than memory allows was asked for.
class EOutOfResources : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// Pixels with straight (not premultiplied) alpha: red, green, blue, alpha, one byte
// each, rows top-down. The currency between decoders, bitmaps and the canvas.
struct TRgbaImage {
    TRgbaImage() = default;
    // Transparent black; negative sizes count as 0. Raises EOutOfResources
    // "Out of system resources" beyond 2^28 pixels.
    TRgbaImage(int width, int height);

    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    std::uint8_t* Pixel(int x, int y) {
        return &Pixels[(static_cast<std::size_t>(y) * Width + x) * 4];
    }
    const std::uint8_t* Pixel(int x, int y) const {
        return &Pixels[(static_cast<std::size_t>(y) * Width + x) * 4];
    }
};

// Scales an image by area averaging: every target pixel is the mean of the source
// area it covers, each source pixel weighted by how much of it lies inside, and
// colours weighted by their alpha (a transparent pixel adds nothing to the colour).
// Source rows are given top to bottom, so a decoder can scale while it reads and
// never hold the whole source image.
class TImageResampler {
  public:
    // Raises EOutOfResources for a source or target beyond 2^28 pixels.
    TImageResampler(int sourceWidth, int sourceHeight, int width, int height);
    // The next source row: sourceWidth RGBA pixels. Rows beyond the source height are
    // ignored. Allocates nothing.
    void AddRow(const std::uint8_t* rgba) noexcept;
    // The scaled image, once every source row was added.
    TRgbaImage Finish();

  private:
    void EmitRow(int row) noexcept;

    int FSourceWidth;
    int FSourceHeight;
    int FWidth;
    int FHeight;
    int FNextSourceRow = 0;
    int FNextTargetRow = 0;
    // Per target column: the first source column and its weights (in units where a
    // source pixel is FWidth long and a target pixel FSourceWidth).
    std::vector<int> FColumnStart;
    std::vector<int> FColumnCount;
    std::vector<std::int64_t> FColumnWeights;
    std::vector<std::int64_t> FRowSums;   // the current source row scaled across
    std::vector<std::int64_t> FOpenRows;  // ring of target rows still collecting
    int FRingRows;
    TRgbaImage FResult;
};

// The image scaled to width x height (a copy when the size is the same).
TRgbaImage ResampleImage(const TRgbaImage& image, int width, int height);

}  // namespace vcl
