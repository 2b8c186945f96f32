#pragma once
// PNG pictures for forms and resources, decoded and encoded by the PNG codec
// (platform/vcl/codec/PngCodec.h).

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Canvas.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/win/ModuleInfo.h"

namespace vcl {

// A PNG picture that can be drawn (with its alpha) and saved.
class TPngImage : public TGraphic {
public:
    TPngImage() = default;
    explicit TPngImage(TRgbaImage image) : FImage(std::move(image)) {}

    // The image is unchanged when decoding fails.
    void LoadFromBytes(std::span<const std::uint8_t> data, const TPngLimits& limits = {});
    // Raises EResNotFound "Resource <name> not found" when the module has no such
    // resource, EInvalidGraphic when it is no PNG.
    void LoadFromResourceName(win::HMODULE module, std::string_view name);
    std::vector<std::uint8_t> SaveToBytes() const { return EncodePng(FImage); }

    const TRgbaImage& Image() const { return FImage; }
    void SetImage(TRgbaImage image) { FImage = std::move(image); }

    int Width() const override { return FImage.Width; }
    int Height() const override { return FImage.Height; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TPngImage>(FImage); }
    void Draw(TCanvas& canvas, const TRect& rect) const override { canvas.DrawImage(rect, FImage); }

private:
    TRgbaImage FImage;
};

}  // namespace vcl
