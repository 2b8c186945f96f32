#include "platform/vcl/codec/RgbaImage.h"

#include <algorithm>

namespace vcl {

namespace {

constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 28;

std::size_t CheckedPixelCount(int& width, int& height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    if (count > MaxImagePixels) throw EOutOfResources("Out of system resources");
    return static_cast<std::size_t>(count);
}

// Overlap of [a0, a1) and [b0, b1).
std::int64_t Overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    const std::int64_t lo = std::max(a0, b0);
    const std::int64_t hi = std::min(a1, b1);
    return hi > lo ? hi - lo : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRgbaImage

TRgbaImage::TRgbaImage(int width, int height) {
    const std::size_t count = CheckedPixelCount(width, height);
    Width = width;
    Height = height;
    Pixels.assign(count * 4, 0);
}

// ---------------------------------------------------------------------------
// TImageResampler
//
// Horizontally a target pixel x covers [x * sw, (x + 1) * sw) and a source pixel s
// covers [s * w, (s + 1) * w), both in units of 1 / (w * sw) of the image width, so
// every weight is an exact integer and the weights of one target pixel add up to sw;
// vertically likewise with sh and h. Colours are summed premultiplied (c * a) and
// alpha as a * 255, so both sums share one scale.

TImageResampler::TImageResampler(int sourceWidth, int sourceHeight, int width, int height)
    : FSourceWidth(std::max(sourceWidth, 0)),
      FSourceHeight(std::max(sourceHeight, 0)),
      FWidth(std::max(width, 0)),
      FHeight(std::max(height, 0)),
      FRingRows(0),
      FResult(width, height) {
    // The sums stay within 64 bits for sources up to the pixel limit.
    if (static_cast<std::int64_t>(FSourceWidth) * FSourceHeight > MaxImagePixels)
        throw EOutOfResources("Out of system resources");
    if (FSourceWidth == 0 || FSourceHeight == 0 || FWidth == 0 || FHeight == 0) return;
    FColumnStart.resize(static_cast<std::size_t>(FWidth));
    FColumnCount.resize(static_cast<std::size_t>(FWidth));
    for (int x = 0; x < FWidth; ++x) {
        const std::int64_t lo = static_cast<std::int64_t>(x) * FSourceWidth;
        const std::int64_t hi = lo + FSourceWidth;
        const int first = static_cast<int>(lo / FWidth);
        int last = static_cast<int>((hi - 1) / FWidth);
        if (last >= FSourceWidth) last = FSourceWidth - 1;
        FColumnStart[static_cast<std::size_t>(x)] = first;
        FColumnCount[static_cast<std::size_t>(x)] = last - first + 1;
        for (int s = first; s <= last; ++s)
            FColumnWeights.push_back(Overlap(lo, hi, static_cast<std::int64_t>(s) * FWidth,
                                             static_cast<std::int64_t>(s + 1) * FWidth));
    }
    FRowSums.assign(static_cast<std::size_t>(FWidth) * 4, 0);
    // One source row reaches at most h / sh + 2 target rows.
    FRingRows = FHeight / FSourceHeight + 3;
    FOpenRows.assign(static_cast<std::size_t>(FRingRows) * FWidth * 4, 0);
}

void TImageResampler::AddRow(const std::uint8_t* rgba) noexcept {
    if (FRingRows == 0 || FNextSourceRow >= FSourceHeight) return;
    const int y = FNextSourceRow++;
    std::size_t w = 0;
    for (int x = 0; x < FWidth; ++x) {
        std::int64_t sum[4] = {0, 0, 0, 0};
        const int first = FColumnStart[static_cast<std::size_t>(x)];
        for (int k = 0; k < FColumnCount[static_cast<std::size_t>(x)]; ++k, ++w) {
            const std::uint8_t* p = rgba + static_cast<std::size_t>(first + k) * 4;
            const std::int64_t weight = FColumnWeights[w];
            const std::int64_t a = p[3];
            sum[0] += weight * p[0] * a;
            sum[1] += weight * p[1] * a;
            sum[2] += weight * p[2] * a;
            sum[3] += weight * a * 255;
        }
        std::copy(sum, sum + 4, FRowSums.begin() + static_cast<std::ptrdiff_t>(x) * 4);
    }
    const std::int64_t lo = static_cast<std::int64_t>(y) * FHeight;
    const std::int64_t hi = lo + FHeight;
    int row = static_cast<int>(lo / FSourceHeight);
    for (; row < FHeight && static_cast<std::int64_t>(row) * FSourceHeight < hi; ++row) {
        const std::int64_t weight = Overlap(lo, hi, static_cast<std::int64_t>(row) * FSourceHeight,
                                            static_cast<std::int64_t>(row + 1) * FSourceHeight);
        std::int64_t* acc = &FOpenRows[static_cast<std::size_t>(row % FRingRows) * FWidth * 4];
        for (std::size_t i = 0; i < FRowSums.size(); ++i) acc[i] += weight * FRowSums[i];
    }
    // Target rows that end within this source row are complete.
    while (FNextTargetRow < FHeight &&
           static_cast<std::int64_t>(FNextTargetRow + 1) * FSourceHeight <= hi)
        EmitRow(FNextTargetRow++);
}

void TImageResampler::EmitRow(int row) noexcept {
    std::int64_t* acc = &FOpenRows[static_cast<std::size_t>(row % FRingRows) * FWidth * 4];
    const std::int64_t total = static_cast<std::int64_t>(FSourceWidth) * FSourceHeight * 255;
    for (int x = 0; x < FWidth; ++x, acc += 4) {
        std::uint8_t* out = FResult.Pixel(x, row);
        const std::int64_t alphaSum = acc[3];
        out[3] = static_cast<std::uint8_t>((2 * alphaSum + total) / (2 * total));
        for (int c = 0; c < 3; ++c)
            out[c] =
                alphaSum == 0
                    ? 0
                    : static_cast<std::uint8_t>((2 * acc[c] * 255 + alphaSum) / (2 * alphaSum));
        std::fill(acc, acc + 4, 0);
    }
}

TRgbaImage TImageResampler::Finish() {
    while (FRingRows != 0 && FNextTargetRow < FHeight) EmitRow(FNextTargetRow++);
    return std::move(FResult);
}

TRgbaImage ResampleImage(const TRgbaImage& image, int width, int height) {
    if (width == image.Width && height == image.Height) return image;
    TImageResampler resampler(image.Width, image.Height, width, height);
    for (int y = 0; y < image.Height; ++y) resampler.AddRow(image.Pixel(0, y));
    return resampler.Finish();
}

}  // namespace vcl
