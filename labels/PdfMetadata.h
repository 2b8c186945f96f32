#pragma once
// Name=Value lines in the stream that a PDF catalog's /Metadata names. Reading parses
// the file; writing never rewrites it but appends one incremental update (a new,
// uncompressed metadata stream, the catalog when it had no /Metadata yet, and a new
// cross-reference section in the form of the newest existing one). Tail readers that do
// not parse the PDF rely on that: the newest line of a name is the last one in the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "labels/PdfDocument.h"
#include "labels/PdfLexer.h"

namespace sorvane {

// One object written by an update.
struct TNewEntry {
    std::int32_t Num = 0;
    std::int32_t Gen = 0;
    std::int64_t Offset = 0;  // file offset of the "num gen obj" header
};

// Ascending object number.
bool CompareNewEntries(const TNewEntry& a, const TNewEntry& b);

// The object in PDF syntax; strings always in hexadecimal form.
std::string SerializePdfObj(const TPdfObj& obj);

// The catalog's metadata text of a loaded document ('' without a /Metadata reference).
// Raises for encrypted files and a missing or unreadable catalog.
std::string ReadCatalogMetadata(TPdfDoc& doc);

// The metadata text of the file; reads again from a reconstructed object table once
// when the catalog cannot be read. Raises on every error.
std::string PdfReadMetadata(const std::string& fileName);

// The update that makes text the catalog's metadata, for a loaded document (the update's
// offsets continue from the end of its bytes). Raises the refusals of damaged, encrypted
// and catalog-less files.
std::string BuildPdfMetadataUpdate(TPdfDoc& doc, std::string_view text);
// The same for a file whose content is bytes; the update goes in place of any torn bytes
// after the last complete update (see TPdfDoc::Bytes).
std::string BuildPdfMetadataUpdate(std::string bytes, std::string_view text);

// Appends update to the file when its length is still expectedSize, holding the file
// against other writers meanwhile. Raises "the file changed while it was being updated"
// when the length differs; the file is unchanged after every failure.
void AppendPdfUpdate(const std::string& fileName, std::int64_t expectedSize, std::string_view update);

// Appends the update that makes text (UTF-8) the file's metadata. The file is read and
// written under its exclusive lock; bytes of an earlier update that was cut off (after
// the last complete "%%EOF") are cut off before the update is written, with one write
// that is flushed to the disk.
void PdfWriteMetadata(const std::string& fileName, const std::string& text);

// The value of the first line named name (without regard to case); '' when the file or
// the line is missing, for an empty name, and on every error. Never raises.
std::string GetPdfMetadataValue(const std::string& fileName, const std::string& name);

// Sets the first line named name to name=value and removes the stream's further lines
// of that name, or adds the line at the end. An empty value blanks that line to "name="
// (an empty value reads as absent everywhere), so no older revision's value stays the
// last one in the file. When the text is an XMP packet, the lines stand in one XML
// comment after the packet (a line "<!--", the lines, a line "-->"); a line that holds
// "--" or a character XML forbids follows the comment. Always appends an update, from
// one read of the file. Refuses an empty name, a name with "=", CR or LF and a value
// with CR or LF.
void SetPdfMetadataValue(const std::string& fileName, const std::string& name, const std::string& value);

}  // namespace sorvane
