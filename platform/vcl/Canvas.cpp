#include "platform/vcl/Canvas.h"

#include <algorithm>

#include "platform/vcl/TextMetrics.h"

namespace vcl {

namespace {

TRect Intersect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    return r;
}

std::uint8_t Div255(std::uint32_t v) {
    return static_cast<std::uint8_t>((v + 127) / 255);
}

}  // namespace

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height, TPixelFormat format) : FFormat(format) {
    SetSize(width, height);
}

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int width, int height) {
    FImage = TRgbaImage(width, height);
    if (FFormat == pf24bit)
        for (std::size_t i = 3; i < FImage.Pixels.size(); i += 4) FImage.Pixels[i] = 255;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == FFormat) return;
    FFormat = format;
    for (std::size_t i = 3; i < FImage.Pixels.size(); i += 4) FImage.Pixels[i] = 255;
}

TColor TBitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return clNone;
    const std::uint8_t* p = FImage.Pixel(x, y);
    return static_cast<TColor>(p[0] | (p[1] << 8) | (p[2] << 16));
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height() || color == clNone) return;
    const TColor rgb = ColorToRGB(color);
    std::uint8_t* p = FImage.Pixel(x, y);
    p[0] = static_cast<std::uint8_t>(rgb & 0xFF);
    p[1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
    p[3] = 255;
}

std::uint8_t TBitmap::Alpha(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 255;
    return FImage.Pixel(x, y)[3];
}

TCanvas& TBitmap::Canvas() {
    if (!FCanvas) FCanvas.reset(new TCanvas(*this));
    return *FCanvas;
}

void TBitmap::Assign(const TBitmap& other) {
    if (&other == this) return;
    FImage = other.FImage;
    FFormat = other.FFormat;
}

std::unique_ptr<TGraphic> TBitmap::Clone() const {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(*this);
    return copy;
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const {
    if (FFormat == pf24bit) {
        canvas.DrawImage(rect, FImage);
        return;
    }
    TRgbaImage opaque = FImage;
    for (std::size_t i = 3; i < opaque.Pixels.size(); i += 4) opaque.Pixels[i] = 255;
    canvas.DrawImage(rect, opaque);
}

// ---------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas() = default;

TCanvas::TCanvas(TBitmap& target) : FTarget(&target) {}

void TCanvas::FillColor(const TRect& rect, TColor color) {
    if (!FTarget || color == clNone) return;
    const TRect r = Intersect(rect, TRect{0, 0, FTarget->Width(), FTarget->Height()});
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) FTarget->SetPixel(x, y, color);
}

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == bsClear) return;
    FillColor(rect, Brush.Color);
}

void TCanvas::Rectangle(const TRect& rect) {
    const int w = Pen.Style == psClear ? 0 : std::max(Pen.Width, 1);
    if (w > 0) {
        FillColor(TRect{rect.Left, rect.Top, rect.Right, std::min(rect.Top + w, rect.Bottom)}, Pen.Color);
        FillColor(TRect{rect.Left, std::max(rect.Bottom - w, rect.Top), rect.Right, rect.Bottom}, Pen.Color);
        FillColor(TRect{rect.Left, rect.Top, std::min(rect.Left + w, rect.Right), rect.Bottom}, Pen.Color);
        FillColor(TRect{std::max(rect.Right - w, rect.Left), rect.Top, rect.Right, rect.Bottom}, Pen.Color);
    }
    FillRect(TRect{rect.Left + w, rect.Top + w, rect.Right - w, rect.Bottom - w});
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
    graphic.Draw(*this, Bounds(x, y, graphic.Width(), graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
    graphic.Draw(*this, rect);
}

void TCanvas::DrawImage(const TRect& rect, const TRgbaImage& image) {
    if (!FTarget || image.Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    const TRgbaImage scaled = ResampleImage(image, rect.Width(), rect.Height());
    const TRect r = Intersect(rect, TRect{0, 0, FTarget->Width(), FTarget->Height()});
    const bool withAlpha = FTarget->FFormat == pf32bit;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            const std::uint8_t* s = scaled.Pixel(x - rect.Left, y - rect.Top);
            std::uint8_t* d = FTarget->FImage.Pixel(x, y);
            const std::uint32_t a = s[3];
            if (!withAlpha) {
                for (int c = 0; c < 3; ++c) d[c] = Div255(s[c] * a + d[c] * (255 - a));
                continue;
            }
            // Straight alpha over straight alpha; both weights in 1/255^2 units.
            const std::uint32_t srcWeight = a * 255;
            const std::uint32_t dstWeight = d[3] * (255 - a);
            const std::uint32_t total = srcWeight + dstWeight;
            if (total == 0) {
                std::fill(d, d + 4, 0);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<std::uint8_t>((s[c] * srcWeight + d[c] * dstWeight + total / 2) / total);
            d[3] = Div255(total);
        }
}

int TCanvas::TextWidth(std::string_view text) const {
    return TextMetrics().TextWidth(Font, text);
}

int TCanvas::TextHeight(std::string_view) const {
    return TextMetrics().LineHeight(Font);
}

TSize TCanvas::TextExtent(std::string_view text) const {
    return TSize{TextWidth(text), TextHeight(text)};
}

}  // namespace vcl
