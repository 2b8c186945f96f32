#pragma once
// Word documents as OOXML packages, both ways. What the model holds is read and
// written: text runs with their font, colour, size, bold, italic, underline and
// highlight; paragraph alignment; rich-text content controls with tag, alias and locks;
// sections with their header and footer references; document variables; core, app and
// custom properties; custom XML items. Parts the model does not hold are written back
// byte for byte; content of modelled parts that the model does not hold (tables,
// fields, drawings, styles of runs) is dropped.

#include <string>

#include "platform/om/word/WordObjects.h"

namespace om::word {

// Fills a new document from a package's bytes. Raises EOmError when the bytes are not
// a Word package or break its limits.
void ReadWordPackage(TWordDocument& doc, const std::string& bytes);
// A Word 97-2003 binary document (a compound file): its document variables. Raises
// EOmError for an encrypted or damaged file.
void ReadWordBinary(TWordDocument& doc, const std::string& bytes);

// The document as a complete package.
std::string BuildWordPackage(TWordDocument& doc);

}  // namespace om::word
