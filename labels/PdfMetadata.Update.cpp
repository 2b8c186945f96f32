#include "labels/PdfMetadata.h"

// The incremental update that carries a new metadata stream, and the routines that
// write it; kept apart from the readers so that read-only users link none of it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "labels/PdfMetadata.Internal.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using pdfmeta::Encrypted;
using pdfmeta::FindCatalog;
using pdfmeta::NameIs;
using pdfmeta::ReadMetadataOf;
using pdfmeta::SplitLines;
using pdfmeta::TCatalog;

namespace {

constexpr std::int32_t kMaxGeneration = 65535;

const char* const kDamaged = "the PDF's cross-reference data is damaged";

std::string Decimal(std::int64_t v) {
    return std::to_string(v);
}

// One line of the text, and whether it is one of the Name=Value lines that follow an
// XMP packet (rather than part of the packet).
struct TLine {
    std::string Text;
    bool Trailing;
};

// The first line of the name gets name=value (an empty value keeps the line as "name=",
// so that no older revision's value is the last one in the file) and further lines of
// the name go, so that readers taking the first line and those taking the last agree.
// Without such a line, a non-empty value becomes a new line at the end.
void SetLine(std::vector<TLine>& lines, const std::string& name, const std::string& value) {
    bool set = false;
    std::vector<TLine> out;
    out.reserve(lines.size() + 1);
    for (TLine& line : lines) {
        if (!NameIs(line.Text, name)) {
            out.push_back(std::move(line));
        } else if (!set) {
            out.push_back({name + "=" + value, line.Trailing});
            set = true;
        }
    }
    if (!set && !value.empty()) out.push_back({name + "=" + value, true});
    lines = std::move(out);
}

// The index of the line that ends an XMP packet: it ends with the packet's closing
// processing instruction, and the packet's opening one comes before.
std::optional<std::size_t> XmpPacketEnd(const std::vector<std::string>& lines) {
    static constexpr std::string_view kBegin = "<?xpacket begin=";
    static constexpr std::string_view kEnd = "<?xpacket end=";
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string_view line = lines[i];
        const std::size_t at = line.rfind(kEnd);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        if (!rest.ends_with("?>") || rest.find("?>") != rest.size() - 2) return std::nullopt;
        for (std::size_t j = 0; j <= i; ++j) {
            const std::string_view before =
                j == i ? line.substr(0, at) : std::string_view(lines[j]);
            if (before.find(kBegin) != std::string_view::npos) return i;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

const char* const kCommentOpen = "<!--";
const char* const kCommentClose = "-->";

// Whether the line may stand inside an XML comment: no "--", and only characters XML
// allows (no control characters but TAB, no U+FFFE or U+FFFF; the text is UTF-8).
bool FitsInComment(std::string_view line) {
    if (line.find("--") != std::string_view::npos) return false;
    for (const char c : line) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 && b != '\t') return false;
    }
    return line.find("\xEF\xBF\xBE") == std::string_view::npos &&
           line.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// The text with the line set. In an XMP packet the Name=Value lines stay out of the
// XML: they live in one comment after the packet, on lines of their own, where XML
// readers see a comment and line readers the same lines as ever. A line that cannot
// stand in a comment follows the comment, as in a stream of plain lines.
std::string WithLine(std::string_view text, const std::string& name, const std::string& value) {
    const std::vector<std::string> split = SplitLines(text);
    const std::optional<std::size_t> packetEnd = XmpPacketEnd(split);
    std::vector<TLine> lines;
    lines.reserve(split.size() + 1);
    std::size_t i = 0;
    for (; i < split.size() && (!packetEnd || i <= *packetEnd); ++i)
        lines.push_back({split[i], false});
    if (packetEnd && i < split.size() && split[i] == kCommentOpen) {
        // The comment this writer made; a comment that never closes is no such comment.
        const auto close = std::find(split.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     split.end(), kCommentClose);
        if (close != split.end()) {
            for (auto it = split.begin() + static_cast<std::ptrdiff_t>(i) + 1; it != close; ++it)
                lines.push_back({*it, true});
            i = static_cast<std::size_t>(close - split.begin()) + 1;
        }
    }
    for (; i < split.size(); ++i) lines.push_back({split[i], true});

    SetLine(lines, name, value);

    std::string out;
    auto put = [&out](std::string_view line) {
        out += line;
        out += "\r\n";
    };
    for (const TLine& line : lines)
        if (!packetEnd || !line.Trailing) put(line.Text);
    if (!packetEnd) return out;
    bool opened = false;
    for (const TLine& line : lines) {
        if (!line.Trailing || !FitsInComment(line.Text)) continue;
        if (!opened) put(kCommentOpen);
        opened = true;
        put(line.Text);
    }
    if (opened) put(kCommentClose);
    for (const TLine& line : lines)
        if (line.Trailing && !FitsInComment(line.Text)) put(line.Text);
    return out;
}

void CheckReference(const TPdfObj& ref) {
    if (ref.RefNum <= 0 || ref.RefGen < 0 || ref.RefGen > kMaxGeneration) RaisePdfError(kDamaged);
}

std::int32_t ToObjectNumber(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) RaisePdfError("too many PDF objects");
    return static_cast<std::int32_t>(v);
}

std::string ObjectHeader(std::int32_t num, std::int32_t gen) {
    return Decimal(num) + " " + Decimal(gen) + " obj\r\n";
}

// Writes the update in place of whatever follows the document's first documentSize bytes (torn
// bytes of an update that was cut off), with one write and a flush of the data to the disk. The
// file is held under the exclusive lock; its length must still be the one it was read
// at. On an error the file is cut back to the document's bytes, so that no part of the
// update stays.
void WriteUpdate(const TPdfFile& file, std::size_t documentSize, std::string_view update) {
    const int fd = file.Handle();
    const std::string& fileName = file.FileName();
    struct stat st {};
    if (::fstat(fd, &st) != 0) rtl::RaiseLastOSError("Write of \"" + fileName + "\"");
    if (static_cast<std::size_t>(st.st_size) != file.Bytes().size())
        RaisePdfError("the file changed while it was being updated");
    const auto at = static_cast<off_t>(documentSize);
    auto cut = [&] {
        int rc;
        do {
            rc = ::ftruncate(fd, at);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    };
    if (st.st_size > at && !cut()) rtl::RaiseLastOSError("Write of \"" + fileName + "\"");
    try {
        for (std::size_t done = 0; done < update.size();) {
            const ssize_t n = ::pwrite(fd, update.data() + done, update.size() - done,
                                       at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) rtl::RaiseLastOSError("Write of \"" + fileName + "\"");
            done += static_cast<std::size_t>(n);
        }
        if (::fdatasync(fd) != 0) rtl::RaiseLastOSError("Flush of \"" + fileName + "\"");
    } catch (...) {
        cut();
        throw;
    }
}

}  // namespace

bool CompareNewEntries(const TNewEntry& a, const TNewEntry& b) {
    return a.Num < b.Num;
}

std::string SerializePdfObj(const TPdfObj& obj) {
    static const char kHex[] = "0123456789ABCDEF";
    switch (obj.Kind) {
        case pkNull:
            return "null";
        case pkBool:
        case pkNumber:
        case pkKeyword:
            return obj.Token;
        case pkName:
            return "/" + obj.Token;
        case pkString: {
            std::string out = "<";
            for (const char c : obj.Token) {
                const auto b = static_cast<std::uint8_t>(c);
                out += kHex[b >> 4];
                out += kHex[b & 0x0F];
            }
            return out + ">";
        }
        case pkArray: {
            std::string out = "[";
            for (std::size_t i = 0; i < obj.Items.size(); ++i) {
                if (i > 0) out += ' ';
                out += SerializePdfObj(*obj.Items[i]);
            }
            return out + "]";
        }
        case pkDict: {
            std::string out = "<<";
            for (std::size_t i = 0; i < obj.Keys.size() && i < obj.Items.size(); ++i)
                out += "/" + obj.Keys[i] + " " + SerializePdfObj(*obj.Items[i]);
            return out + ">>";
        }
        case pkRef:
            return Decimal(obj.RefNum) + " " + Decimal(obj.RefGen) + " R";
    }
    return "null";
}

std::string BuildPdfMetadataUpdate(std::string bytes, std::string_view text) {
    TPdfDoc doc(std::move(bytes));
    doc.Load();
    return BuildPdfMetadataUpdate(doc, text);
}

std::string BuildPdfMetadataUpdate(TPdfDoc& doc, std::string_view text) {
    const std::string_view bytes = doc.Bytes();
    const std::int64_t base = static_cast<std::int64_t>(bytes.size());
    const bool endsWithBreak = !bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n');
    if (doc.Reconstructed()) RaisePdfError(kDamaged);
    const TCatalog catalog = FindCatalog(doc);
    CheckReference(*catalog.Ref);
    const TPdfObj* trailer = doc.Trailer();

    std::int64_t next = std::max<std::int64_t>(DictIntOrDefault(trailer, "Size", 0), 0);
    if (!doc.XRef().empty())
        next =
            std::max<std::int64_t>(next, static_cast<std::int64_t>(doc.XRef().rbegin()->first) + 1);

    // The new stream replaces the old metadata object when there is one. A /Metadata
    // that names the catalog itself gets a new object: replacing it would drop the catalog.
    const TPdfObj* oldMetadata = catalog.Dict->Get("Metadata");
    const bool reuse =
        oldMetadata && oldMetadata->Kind == pkRef && oldMetadata->RefNum != catalog.Ref->RefNum;
    std::int32_t metaNum = 0;
    std::int32_t metaGen = 0;
    if (reuse) {
        CheckReference(*oldMetadata);
        metaNum = oldMetadata->RefNum;
        metaGen = oldMetadata->RefGen;
        next = std::max<std::int64_t>(next, static_cast<std::int64_t>(metaNum) + 1);
    } else {
        metaNum = ToObjectNumber(next);
        ++next;
    }

    std::string update;
    if (!endsWithBreak) update += "\r\n";
    std::vector<TNewEntry> entries;
    auto offset = [&] { return base + static_cast<std::int64_t>(update.size()); };

    entries.push_back({metaNum, metaGen, offset()});
    update += ObjectHeader(metaNum, metaGen);
    update += "<</Type/Metadata/Subtype/XML/Length " +
              Decimal(static_cast<std::int64_t>(text.size())) + ">>\r\nstream\r\n";
    update += text;
    update += "\r\nendstream\r\nendobj\r\n";

    if (!reuse) {
        const std::unique_ptr<TPdfObj> newCatalog = catalog.Dict->Clone();
        auto ref = std::make_unique<TPdfObj>(pkRef);
        ref->RefNum = metaNum;
        ref->RefGen = metaGen;
        newCatalog->SetValue("Metadata", std::move(ref));
        entries.push_back({catalog.Ref->RefNum, catalog.Ref->RefGen, offset()});
        update += ObjectHeader(catalog.Ref->RefNum, catalog.Ref->RefGen);
        update += SerializePdfObj(*newCatalog);
        update += "\r\nendobj\r\n";
    }
    std::sort(entries.begin(), entries.end(), CompareNewEntries);

    std::string keys = "/Root " + SerializePdfObj(*catalog.Ref);
    if (const TPdfObj* info = trailer->Get("Info")) keys += "/Info " + SerializePdfObj(*info);
    if (const TPdfObj* id = trailer->Get("ID")) keys += "/ID " + SerializePdfObj(*id);
    keys += "/Prev " + Decimal(doc.LastXRefOffset());

    const std::int64_t section = offset();
    if (!doc.LastXRefIsStream()) {
        const std::int32_t size = ToObjectNumber(next);
        update += "xref\r\n";
        for (const TNewEntry& e : entries) {
            char line[64];
            std::snprintf(line, sizeof line, "%d 1\r\n%.10lld %.5d n\r\n", e.Num,
                          static_cast<long long>(e.Offset), e.Gen);
            update += line;
        }
        update += "trailer\r\n<</Size " + Decimal(size) + keys + ">>\r\n";
    } else {
        const std::int32_t xrefNum = ToObjectNumber(next);
        const std::int32_t size = ToObjectNumber(next + 1);
        entries.push_back({xrefNum, 0, section});
        std::string index;
        std::string data;
        for (const TNewEntry& e : entries) {
            if (!index.empty()) index += ' ';
            index += Decimal(e.Num) + " 1";
            const auto off = static_cast<std::uint32_t>(e.Offset);
            const auto gen = static_cast<std::uint16_t>(e.Gen);
            const char row[7] = {1,
                                 static_cast<char>(off >> 24),
                                 static_cast<char>(off >> 16),
                                 static_cast<char>(off >> 8),
                                 static_cast<char>(off),
                                 static_cast<char>(gen >> 8),
                                 static_cast<char>(gen)};
            data.append(row, sizeof row);
        }
        update += ObjectHeader(xrefNum, 0);
        update += "<</Type/XRef/Size " + Decimal(size) + "/W[1 4 2]/Index[" + index + "]" + keys +
                  "/Length " + Decimal(static_cast<std::int64_t>(data.size())) + ">>\r\nstream\r\n";
        update += data;
        update += "\r\nendstream\r\nendobj\r\n";
    }
    update += "startxref\r\n" + Decimal(section) + "\r\n%%EOF\r\n";
    return update;
}

void AppendPdfUpdate(const std::string& fileName, std::int64_t expectedSize,
                     std::string_view update) {
    const TPdfFile file(fileName, TPdfFile::TAccess::Update);
    if (static_cast<std::int64_t>(file.Bytes().size()) != expectedSize)
        RaisePdfError("the file changed while it was being updated");
    WriteUpdate(file, file.Bytes().size(), update);
}

void PdfWriteMetadata(const std::string& fileName, const std::string& text) {
    const TPdfFile file(fileName, TPdfFile::TAccess::Update);
    TPdfDoc doc(file);
    doc.Load();
    WriteUpdate(file, doc.Bytes().size(), BuildPdfMetadataUpdate(doc, text));
}

void SetPdfMetadataValue(const std::string& fileName, const std::string& name,
                         const std::string& value) {
    if (name.empty()) RaisePdfError("the metadata name is empty");
    if (name.find_first_of("=\r\n") != std::string::npos)
        RaisePdfError("the metadata name must not contain \"=\" or a line break");
    if (value.find_first_of("\r\n") != std::string::npos)
        RaisePdfError("the metadata value must not contain a line break");

    // One mapping of the file, held under the lock from the read to the write.
    const TPdfFile file(fileName, TPdfFile::TAccess::Update);
    TPdfDoc doc(file);
    doc.Load();
    const bool loadRebuilt = doc.Reconstructed();
    const std::string text = WithLine(ReadMetadataOf(doc), name, value);
    if (loadRebuilt) RaisePdfError(kDamaged);
    if (doc.Reconstructed()) {
        // The text came from a rebuilt table; the update is built on the file's own.
        TPdfDoc fresh(file);
        fresh.Load();
        WriteUpdate(file, fresh.Bytes().size(), BuildPdfMetadataUpdate(fresh, text));
        return;
    }
    WriteUpdate(file, doc.Bytes().size(), BuildPdfMetadataUpdate(doc, text));
}

}  // namespace sorvane
