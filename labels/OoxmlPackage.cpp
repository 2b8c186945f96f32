/*
 * Checks a ZIP-based Office package against fixed limits and reads or copies single entries out of
 * it. OpenOfficePackage sets the order: the directory of the open stream is checked first, the
 * same stream then goes to the archive reader, and the entries are checked last, so the reader is
 * not given a directory that failed the limits. The part readers look a name up and go through
 * ReadZipEntryBytes, which turns the reader's result codes into exceptions. CopyZipEntry works on
 * declared sizes and enforces them itself for entries it has to compress again.
 */
#include "labels/OoxmlPackage.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

constexpr std::int64_t SmallestZip = 22;
constexpr std::int64_t LargestZip = 1073741824;

constexpr std::array<std::string_view, 4> WordExts = {".docx", ".docm", ".dotx", ".dotm"};
// Repeats the four Word extensions because the two lists are searched separately; an extension
// added to WordExts alone would be a Word package but not an Office package.
constexpr std::array<std::string_view, 15> OfficeExts = {
    ".docx", ".docm", ".dotx", ".dotm", ".xlsx", ".xlsm", ".xlsb", ".xltx",
    ".xltm", ".pptx", ".pptm", ".potx", ".potm", ".ppsx", ".ppsm",
};

template <std::size_t N>
bool InList(const std::array<std::string_view, N>& list, std::string_view ext) {
    for (std::string_view e : list)
        if (rtl::SameText(e, ext)) return true;
    return false;
}

// An entry's data read to exactly its declared size: shorter or longer data raises the
// errors of ReadZipEntryBytes.
class TExactSizeStream : public rtl::TStream {
public:
    TExactSizeStream(std::unique_ptr<rtl::TStream> entry, std::uint64_t declared)
        : FEntry(std::move(entry)), FLeft(declared) {}
    // With 10 declared bytes and a buffer of 8, the reads return 8 and 2, and the next one probes
    // for an extra byte. That probe runs only when the consumer reads on until it gets 0; one that
    // stops after the declared bytes misses surplus data.
    std::size_t Read(void* buffer, std::size_t count) override {
        // Must come first: a request for 0 bytes would otherwise return 0 from the entry and be
        // taken for truncated data.
        if (count == 0) return 0;
        if (FLeft == 0) {
            std::uint8_t extra = 0;
            if (FEntry->Read(&extra, 1) > 0) throw rtl::Exception("ZIP entry exceeds its declared size.");
            return 0;
        }
        const std::size_t n = FEntry->Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, FLeft)));
        if (n == 0) throw rtl::Exception("Truncated ZIP entry.");
        FLeft -= n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { throw rtl::EStreamError("Stream is read-only"); }
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { throw rtl::EStreamError("Stream does not support seeking"); }
    void SetSize(std::int64_t) override { throw rtl::EStreamError("Stream is read-only"); }

private:
    std::unique_ptr<rtl::TStream> FEntry;
    std::uint64_t FLeft;
};

struct TextLess {
    bool operator()(const std::string& a, const std::string& b) const { return rtl::CompareText(a, b) < 0; }
};

}  // namespace

void ValidateZipDirectory(rtl::TStream& AStream, std::int32_t AMaxEntries, std::int32_t AMaxDirectoryBytes) {
    const std::int64_t size = AStream.Size();
    if (size < SmallestZip || size > LargestZip)
        throw rtl::Exception("ZIP file is empty, invalid, or larger than the supported 1 GB limit.");
    const auto rec = rtl::FindZipEndRecord(AStream);
    if (!rec) throw rtl::Exception("Invalid or unsupported ZIP directory.");
    // The offset is widened to 64 bits before the addition, so two large 32-bit fields cannot wrap
    // around to a matching sum. A directory at 900 with 100 bytes needs its end record at exactly
    // 1000; a gap or an overlap is refused.
    const bool trusted = rec->DiskNumber == 0 && rec->DirectoryDisk == 0 && rec->DiskEntries == rec->TotalEntries &&
                         rec->TotalEntries != 0 && rec->TotalEntries <= AMaxEntries &&
                         rec->DirectorySize <= static_cast<std::uint32_t>(AMaxDirectoryBytes) &&
                         static_cast<std::int64_t>(rec->DirectoryOffset) + rec->DirectorySize == rec->RecordOffset;
    if (!trusted) throw rtl::Exception("ZIP directory exceeds the supported resource limits.");
    // Finding the end record moved the stream, and OpenOfficePackage passes this same stream on to
    // the reader.
    AStream.SetPosition(0);
}

void ValidateOfficePackage(const rtl::TZipReader& AArchive) {
    if (AArchive.FileCount() > OfficeMaxEntries) throw rtl::Exception("Too many Office package entries.");
    std::set<std::string, TextLess> names;
    std::uint64_t total = 0;
    for (int i = 0; i < AArchive.FileCount(); ++i) {
        const rtl::TZipHeader& h = AArchive.FileInfo(i);
        if (!names.insert(h.FileName).second) throw rtl::Exception("String list does not allow duplicates");
        if (h.UncompressedSize > OfficeMaxEntryBytes) throw rtl::Exception("Office package entry exceeds 128 MB.");
        total += h.UncompressedSize;
        // Eight entries of exactly 128 MiB make 1 GiB and pass; one more byte raises. Testing
        // after each addition also keeps the sum far from overflow.
        if (total > OfficeMaxExpandedBytes) throw rtl::Exception("Office package expands to more than 1 GB.");
    }
}

std::vector<std::uint8_t> ReadZipEntryBytes(rtl::TZipReader& AArchive, std::int32_t AIndex, std::int32_t ALimit) {
    std::vector<std::uint8_t> out;
    // A negative limit would turn into a huge unsigned one in the cast, so it is answered as too
    // large before the reader is called.
    const auto result = ALimit < 0 ? rtl::TZipReadResult::zrTooLarge
                                   : AArchive.ReadBytes(AIndex, static_cast<std::uint64_t>(ALimit), out);
    switch (result) {
    case rtl::TZipReadResult::zrOk: break;
    case rtl::TZipReadResult::zrTooLarge: throw rtl::Exception("ZIP entry exceeds the supported resource limits.");
    case rtl::TZipReadResult::zrTruncated: throw rtl::Exception("Truncated ZIP entry.");
    case rtl::TZipReadResult::zrTooLong: throw rtl::Exception("ZIP entry exceeds its declared size.");
    }
    return out;
}

void CopyZipEntry(rtl::TZipReader& AArchive, std::int32_t AIndex, rtl::TZipWriter& AOut, bool AVerifyCrc) {
    const rtl::TZipHeader& h = AArchive.FileInfo(AIndex);
    if (h.UncompressedSize > static_cast<std::uint64_t>(MaxPartBytes) ||
        h.CompressedSize > static_cast<std::uint64_t>(MaxPartBytes))
        throw rtl::Exception("ZIP entry exceeds the supported resource limits.");
    // The stored bytes are taken over without inflating and deflating them again. Any other method
    // goes through TExactSizeStream, because recompressing reads the data and has to notice a
    // wrong declared size.
    if (h.CompressionMethod == static_cast<std::uint16_t>(rtl::TZipCompression::zcDeflate)) {
        AOut.AddRaw(AArchive, AIndex, AVerifyCrc);
        return;
    }
    TExactSizeStream data(AArchive.OpenEntry(AIndex, AVerifyCrc), h.UncompressedSize);
    AOut.Add(data, h.FileName, rtl::TZipCompression::zcDeflate);
}

std::string ReadPartText(rtl::TZipReader& AArchive, std::string_view APartName) {
    const int index = AArchive.IndexOf(APartName);
    // A missing part and an empty one give the same result here; ReadPartBytes raises for a
    // missing part instead.
    if (index < 0) return {};
    const std::vector<std::uint8_t> bytes = ReadZipEntryBytes(AArchive, index, MaxPartTextBytes);
    std::string text(bytes.begin(), bytes.end());
    // Decoding as UTF-8 turns malformed sequences into U+FFFD, as the class library's
    // decoder does; the byte-order mark stays.
    if (!rtl::IsValidUtf8(text)) text = rtl::CodePointsToUtf8(rtl::Utf8ToCodePoints(text));
    return text;
}

std::vector<std::uint8_t> ReadPartBytes(rtl::TZipReader& AArchive, std::string_view APartName) {
    const int index = AArchive.IndexOf(APartName);
    if (index < 0) throw rtl::Exception("Package part not found: " + std::string(APartName));
    return ReadZipEntryBytes(AArchive, index, MaxPartBytes);
}

bool IsWordPackageExt(std::string_view AExt) {
    return InList(WordExts, AExt);
}

bool IsOfficePackageExt(std::string_view AExt) {
    return InList(OfficeExts, AExt);
}

bool IsOfficePackageFile(std::string_view AFileName) {
    const std::string ext = rtl::ExtractFileExt(AFileName);
    return !ext.empty() && IsOfficePackageExt(rtl::LowerCase(ext));
}

std::unique_ptr<rtl::TZipReader> OpenOfficePackage(const std::string& AFileName, bool ACheckEntries) {
    auto stream = std::make_unique<rtl::TFileStream>(AFileName, rtl::TFileMode::fmOpenRead);
    // Runs before the reader sees the stream, so the number of entries and the directory size are
    // already bounded when it parses them. If a check raises, the smart pointers release what has
    // been opened.
    ValidateZipDirectory(*stream, OfficeMaxEntries, OfficeMaxDirectoryBytes);
    auto archive = std::make_unique<rtl::TZipReader>();
    archive->Open(std::move(stream));
    if (ACheckEntries) ValidateOfficePackage(*archive);
    return archive;
}

}  // namespace sorvane
