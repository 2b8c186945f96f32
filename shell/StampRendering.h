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

#include "platform/shellapi/Gdi.h"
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

// The icon drawn at side x side as premultiplied pixels; an icon without any alpha gets
// alpha 255 on every pixel that is not black.
TPixels IconToPixels(shellapi::HICON icon, int side);

// The file type's normal icon: the location it had before the registration hooked it,
// else the system image list's; transparent when there is none.
TPixels FileTypeIconPixels(const std::string& extension, int side);

// The stamp picture "STAMP_" + the upper-cased name (a-z only) of this module's embedded
// pictures, scaled to side x side while it is decoded; empty when there is no such
// picture or it does not decode.
TPixels StampResourcePixels(const std::string& iconName, int side);

// The badge a stamp description asks for; empty for '' and unknown prefixes.
TPixels StampPixels(const StampSpec& spec, int side);

// The file type's icon inside the container frame.
TPixels FramedFileTypeIconPixels(const std::string& extension, const std::string& color, int side);

// An icon (owned by the caller; nullptr on failure) of the premultiplied pixels.
shellapi::HICON PixelsToIcon(const TPixels& pixels, int side);

// The stamped icon of a file type: framed when a container colour is given, with the
// stamp's badge and, when due, the ring. Owned by the caller.
shellapi::HICON BuildStampIcon(const std::string& extension, const StampSpec& spec,
                               const std::string& color, bool due, int side);

}  // namespace sorvane
