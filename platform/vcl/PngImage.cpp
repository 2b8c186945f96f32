#include "platform/vcl/PngImage.h"

#include <string>

#include "platform/win/Resources.h"

namespace vcl {

void TPngImage::LoadFromBytes(std::span<const std::uint8_t> data, const TPngLimits& limits) {
    FImage = DecodePng(data, limits);
}

void TPngImage::LoadFromResourceName(win::HMODULE module, std::string_view name) {
    const auto data = win::FindResource(module, name);
    if (!data) throw EResNotFound("Resource " + std::string(name) + " not found");
    LoadFromBytes(*data);
}

}  // namespace vcl
