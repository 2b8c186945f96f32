#pragma once
// Icons and bitmaps written as PNG files, for a person or a test to look at what the
// shell extension drew. The file is written whole (a temporary file in the same folder,
// then put in place), straight alpha.

#include <string>

#include "platform/shellapi/Gdi.h"
#include "platform/shellapi/ShellInterfaces.h"

namespace shellapi {

// A 32-bit DIB whose alpha is as alphaType says: WTSAT_ARGB premultiplied (made
// straight for the file), WTSAT_RGB or WTSAT_UNKNOWN colour only (written opaque).
// Raises rtl::Exception "Not a 32-bit bitmap" for another handle, rtl::EOSError when
// the file cannot be written.
void SaveBitmapAsPng(HBITMAP bitmap, WTS_ALPHATYPE alphaType, const std::string& fileName);

// An icon's pixels: with alpha as they are; a legacy icon opaque where its mask is
// clear and transparent where it is set. Raises rtl::Exception "Not an icon" for another
// handle.
void SaveIconAsPng(HICON icon, const std::string& fileName);

}  // namespace shellapi
