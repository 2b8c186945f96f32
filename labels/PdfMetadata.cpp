#include "labels/PdfMetadata.h"

#include <optional>
#include <vector>

#include "labels/PdfMetadata.Internal.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using pdfmeta::FindCatalog;
using pdfmeta::NameIs;
using pdfmeta::ReadMetadataOf;
using pdfmeta::SplitLines;
using pdfmeta::TCatalog;

namespace {

const char* const kEncrypted = "encrypted PDFs are not supported";
const char* const kNoCatalog = "no document catalog";
const char* const kCatalogNotFound = "document catalog not found";

// The index of the first line whose name (the text before its first "=") equals name
// without regard to case.
std::optional<std::size_t> FindLine(const std::vector<std::string>& lines, std::string_view name) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (NameIs(lines[i], name)) return i;
    return std::nullopt;
}

}  // namespace

namespace pdfmeta {

bool Encrypted(const TPdfDoc& doc) { return doc.Trailer() && doc.Trailer()->Get("Encrypt"); }

TCatalog FindCatalog(TPdfDoc& doc) {
    if (Encrypted(doc)) RaisePdfError(kEncrypted);
    const TPdfObj* root = doc.Trailer()->Get("Root");
    if (!root || root->Kind != pkRef) RaisePdfError(kNoCatalog);
    TPdfObj* catalog = doc.GetObject(root->RefNum);
    if (!catalog || catalog->Kind != pkDict) RaisePdfError(kCatalogNotFound);
    return {root, catalog};
}

std::vector<std::string> SplitLines(std::string_view text) {
    const std::vector<std::string_view> views = rtl::SplitLines(text, false);
    return std::vector<std::string>(views.begin(), views.end());
}

bool NameIs(std::string_view line, std::string_view name) {
    const std::size_t eq = line.find('=');
    return eq != std::string_view::npos && rtl::SameText(line.substr(0, eq), name);
}

std::string ReadMetadataOf(TPdfDoc& doc) {
    try {
        return ReadCatalogMetadata(doc);
    } catch (const rtl::Exception&) {
        if (doc.Reconstructed() || Encrypted(doc)) throw;
    }
    doc.Reconstruct();
    return ReadCatalogMetadata(doc);
}

}  // namespace pdfmeta

std::string ReadCatalogMetadata(TPdfDoc& doc) {
    const TCatalog catalog = FindCatalog(doc);
    const TPdfObj* metadata = catalog.Dict->Get("Metadata");
    if (!metadata || metadata->Kind != pkRef) return {};
    return BytesToText(doc.StreamBytes(metadata->RefNum));
}

std::string PdfReadMetadata(const std::string& fileName) {
    const TPdfFile file(fileName, TPdfFile::TAccess::Read);
    TPdfDoc doc(file);
    doc.Load();
    return ReadMetadataOf(doc);
}

std::string GetPdfMetadataValue(const std::string& fileName, const std::string& name) {
    if (name.empty()) return {};
    try {
        if (!rtl::FileExists(fileName)) return {};
        const std::vector<std::string> lines = SplitLines(PdfReadMetadata(fileName));
        const std::optional<std::size_t> i = FindLine(lines, name);
        if (!i) return {};
        return lines[*i].substr(lines[*i].find('=') + 1);
    } catch (...) {
        return {};
    }
}

}  // namespace sorvane
