#pragma once
// What the metadata readers and the update writer of PdfMetadata share: finding the
// catalog, the metadata text of a loaded document and the line rules.

#include <string>
#include <string_view>
#include <vector>

#include "labels/PdfDocument.h"

namespace sorvane::pdfmeta {

bool Encrypted(const TPdfDoc& doc);

// The catalog's reference and dictionary, or the refusal of a file without one.
struct TCatalog {
    const TPdfObj* Ref;
    TPdfObj* Dict;
};
TCatalog FindCatalog(TPdfDoc& doc);

// Lines split at CR LF, CR or LF; a final line break makes no empty line. Copies, so
// that they can be changed and outlive the text.
std::vector<std::string> SplitLines(std::string_view text);

// The line's name (the text before its first "=") equals name without regard to case.
bool NameIs(std::string_view line, std::string_view name);

// The metadata text of a loaded document, again from a rebuilt object table once when
// the catalog cannot be read.
std::string ReadMetadataOf(TPdfDoc& doc);

}  // namespace sorvane::pdfmeta
