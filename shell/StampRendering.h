#pragma once
// Drawing the stamps: a file-type icon with a classification badge in its top-right
// corner, a coloured frame for containers and an orange ring when a date is due. All
// shapes are drawn per pixel with antialiased edges; only the configurable "icon"
// badges are pictures, embedded in this module.
//
// Conventions of every drawing routine: pixel (x, y) is sampled at its centre
// (x + 0.5, y + 0.5); a coverage c in [0, 1] gives alpha round(255 c) and each channel
// round(channel * c), where round() takes halves to the even neighbour; drawing over a
// pixel is source over on premultiplied bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/ShellIconHandler.h"

namespace sorvane {

// Premultiplied 0xAARRGGBB values, rows top-down, left to right; empty: no picture.
using TPixels = std::vector<std::uint32_t>;

// A colour text ("0x" + blue, green, red hexadecimal pairs, or a decimal number) as
// its red, green and blue bytes; text that does not read gives grey 0x808080.
void ParseColorValue(const std::string& color, int& red, int& green, int& blue);

// Signed distance from (x, y) to the rectangle with corners of radius r; negative
// inside.
double RoundRectDistance(double x, double y, double left, double top, double right, double bottom,
                         double r);

// A disc filling the side x side square.
TPixels DrawColorDisc(const std::string& color, int side);

// The built-in badge: a rounded square in the colour with a keyhole cut in dark grey
// (on the light blue of class C) or white.
TPixels DrawKeyholeBadge(const std::string& color, int side);

// The container frame, drawn over the square image.
void DrawColorFrame(TPixels& pixels, int side, const std::string& color);

// The side of the file-type icon inside a framed image: the frame and a gap on each side.
int FramedInnerSize(int side);

// Draws the badge (side badgeSide) over the image's top-right (top) or bottom-right
// corner; badge pixels with alpha below 32 are left out.
void BlendBadge(TPixels& pixels, int width, int height, const TPixels& badge, int badgeSide,
                bool top);

// The orange ring around the badge square in the same corner.
void DrawDueRing(TPixels& pixels, int width, int height, int badgeSide, bool top);

}  // namespace sorvane
