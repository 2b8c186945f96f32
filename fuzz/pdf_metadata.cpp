// Fuzzes reading and building the PDF metadata lines from bytes, the way the file
// routines do: load, read the catalog's metadata (once more from a reconstructed table
// when that fails), and build the incremental update that sets new metadata. When the
// update can be built, the file with the update in place of any torn bytes after its
// last complete update must read back the new text.
// Failures must be rtl::Exception (EPdfMetadata, number conversion); anything else, a
// crash, a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "labels/PdfDocument.h"
#include "labels/PdfMetadata.h"

namespace {

constexpr std::string_view NewText = "Classification=Internal\r\nOwner=fuzz";

void ReadMetadata(const std::string& bytes) {
    sorvane::TPdfDoc doc(bytes);
    try {
        doc.Load();
    } catch (const rtl::Exception&) {
        return;
    }
    try {
        (void)sorvane::ReadCatalogMetadata(doc);
        return;
    } catch (const rtl::Exception&) {
        if (doc.Reconstructed()) return;
    }
    try {
        doc.Reconstruct();
        (void)sorvane::ReadCatalogMetadata(doc);
    } catch (const rtl::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadMetadata(bytes);

    // The update replaces whatever follows the last complete update (torn bytes).
    std::string updatedBytes;
    try {
        sorvane::TPdfDoc doc(bytes);
        doc.Load();
        const std::string update = sorvane::BuildPdfMetadataUpdate(doc, NewText);
        updatedBytes = std::string(doc.Bytes()) + update;
    } catch (const rtl::Exception&) {
        return 0;
    }
    sorvane::TPdfDoc updated(updatedBytes);
    try {
        updated.Load();
        if (sorvane::ReadCatalogMetadata(updated) != NewText) __builtin_trap();
    } catch (const rtl::Exception&) {
        __builtin_trap();
    }
    return 0;
}
