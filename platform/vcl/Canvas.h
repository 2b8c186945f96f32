#pragma once
// Bitmaps and the drawing surface. A bitmap holds its pixels in memory (24-bit or
// 32-bit with an alpha byte); its canvas fills, frames and draws images onto them. A
// window's canvas (a form's) keeps nothing on a headless desktop and serves to measure
// text. Text is measured through TextMetrics, so sizes computed from it are the same
// on every machine.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"
#include "platform/vcl/codec/RgbaImage.h"

namespace vcl {

enum TPixelFormat { pf24bit, pf32bit };
enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psClear };

struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = psSolid;
    int Width = 1;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

class TCanvas;

// Something that can be drawn: a bitmap or a decoded image.
class TGraphic : public TObject {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
    virtual std::unique_ptr<TGraphic> Clone() const = 0;
    // Draws the graphic scaled into rect of the canvas.
    virtual void Draw(TCanvas& canvas, const TRect& rect) const = 0;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    // A new bitmap is black; a 32-bit one is transparent black.
    TBitmap(int width, int height, TPixelFormat format = pf24bit);
    ~TBitmap() override;

    int Width() const override { return FImage.Width; }
    int Height() const override { return FImage.Height; }
    // A new size starts black (transparent for 32 bits).
    void SetSize(int width, int height);
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    TPixelFormat PixelFormat() const { return FFormat; }
    // 24 to 32 bits makes every pixel opaque; 32 to 24 drops the alpha bytes.
    void SetPixelFormat(TPixelFormat format);

    // 0x00BBGGRR; points outside give clNone and are not drawn.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);
    // The alpha byte of a 32-bit bitmap; 255 for 24 bits and outside.
    std::uint8_t Alpha(int x, int y) const;

    TCanvas& Canvas();
    void Assign(const TBitmap& other);
    // The pixels (opaque for 24 bits).
    const TRgbaImage& Image() const { return FImage; }

    std::unique_ptr<TGraphic> Clone() const override;
    // A bitmap is drawn opaque, as a block transfer copies it, alpha byte or not.
    void Draw(TCanvas& canvas, const TRect& rect) const override;

private:
    friend class TCanvas;
    TRgbaImage FImage;
    TPixelFormat FFormat = pf24bit;
    std::unique_ptr<TCanvas> FCanvas;
};

class TCanvas {
public:
    // A surface that keeps nothing (a window's): drawing does nothing, measuring works.
    TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TFont Font;
    TPen Pen;
    TBrush Brush;

    // Fills the rectangle with the brush (nothing for a clear brush).
    void FillRect(const TRect& rect);
    // A frame of the pen's width inside the rectangle, the inside filled with the
    // brush; with a clear pen the whole rectangle is filled.
    void Rectangle(const TRect& rect);
    // Draws the graphic at its own size with its top-left corner at (x, y).
    void Draw(int x, int y, const TGraphic& graphic);
    // Draws the graphic scaled to the rectangle.
    void StretchDraw(const TRect& rect, const TGraphic& graphic);
    // Draws pixels with alpha over what is there, scaled to the rectangle.
    void DrawImage(const TRect& rect, const TRgbaImage& image);

    int TextWidth(std::string_view text) const;
    // The height of a line in the font ("the text height of Wg").
    int TextHeight(std::string_view text) const;
    TSize TextExtent(std::string_view text) const;

private:
    friend class TBitmap;
    explicit TCanvas(TBitmap& target);
    void FillColor(const TRect& rect, TColor color);

    TBitmap* FTarget = nullptr;
};

}  // namespace vcl
