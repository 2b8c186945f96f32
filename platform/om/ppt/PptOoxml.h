#pragma once
// PowerPoint presentations as OOXML packages, both ways. The model holds the slide list
// and size, each slide's shapes (p:sp shapes with name, geometry in EMU and text runs
// with font, size, colour, bold, italic, underline and paragraph alignment; other
// shapes by name only), the slide's tags in a "ppt/tags/" part related through its
// customer data, the notes and handout masters' header and footer, core, app and custom
// properties and custom XML items. A slide whose shapes and tags did not change is
// written as read; a changed one has only its changed shapes written anew (keeping
// their placeholder, geometry presets and body properties). Every other part is kept
// byte for byte.

#include <string>

#include "platform/om/ppt/PptObjects.h"

namespace om::ppt {

// Fills a new presentation from a package's bytes. Raises EOmError when the bytes are
// not a presentation or break its limits.
void ReadPresentationPackage(TPptPresentation& pres, const std::string& bytes);

// The presentation as a complete package.
std::string BuildPresentationPackage(TPptPresentation& pres);

}  // namespace om::ppt
