#pragma once
// ZIP archives: a reader over a seekable stream and a writer of new archives, on zlib.
// Plain single-disk ZIP only; ZIP64 and multi-disk archives are refused. Entry names
// are texts (UTF-8), never file paths: nothing here touches the file system by name
// except opening the archive itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace rtl {

class EZipException : public Exception {
public:
    using Exception::Exception;
};

enum class TZipCompression : std::uint16_t { zcStored = 0, zcDeflate = 8 };

// The end-of-central-directory record as found in the file.
struct TZipEndRecord {
    std::int64_t RecordOffset = 0;  // file offset of the record's signature
    std::uint16_t DiskNumber = 0;
    std::uint16_t DirectoryDisk = 0;
    std::uint16_t DiskEntries = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t DirectorySize = 0;
    std::uint32_t DirectoryOffset = 0;
    std::uint16_t CommentLength = 0;
};

// Searches the last min(size, 65557) bytes of the stream backwards for the record's
// signature, from the last place a 22-byte record fits; a hit counts only when its
// comment makes the record end exactly at the end of the stream. The nearest such hit,
// or nothing. Reads only that tail; the stream's position is left undefined.
std::optional<TZipEndRecord> FindZipEndRecord(TStream& stream);

// One entry of the central directory.
struct TZipHeader {
    std::string FileName;                // the stored bytes, taken as UTF-8
    std::uint16_t Flag = 0;              // general-purpose bit flag
    std::uint16_t CompressionMethod = 0; // 0 stored, 8 deflate; others cannot be read
    std::uint16_t ModifiedTime = 0;      // DOS time and date
    std::uint16_t ModifiedDate = 0;
    std::uint32_t CRC32 = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint32_t LocalHeaderOffset = 0;
};

// How names are matched by IndexOf: simple Unicode case folding (the shared rule), or
// A-Z only.
enum class TZipNameMatch { znmIgnoreCase, znmIgnoreAsciiCase };

// The outcome of TZipReader::ReadBytes; each caller words its own refusals.
enum class TZipReadResult {
    zrOk,
    zrTooLarge,   // a declared size is above the limit; nothing was read
    zrTruncated,  // the data ended before the declared size
    zrTooLong,    // the data goes on past the declared size
};

// Reads an archive. Open parses the whole central directory (and nothing else); entry
// data is read only when asked for, through a stream that checks the entry's local
// header first.
class TZipReader {
public:
    TZipReader() = default;
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    // On a stream the caller keeps alive while the reader is open.
    void Open(TStream& stream);
    // On a stream the reader owns.
    void Open(std::unique_ptr<TStream> stream);
    // On a file opened read-only; the file stays open until Close or destruction.
    void Open(const std::string& fileName);
    void Close();
    bool Active() const { return FStream != nullptr; }

    int FileCount() const { return static_cast<int>(FEntries.size()); }
    const TZipHeader& FileInfo(int index) const;
    const std::string& FileName(int index) const { return FileInfo(index).FileName; }
    // The first entry in directory order whose name matches, or -1.
    int IndexOf(std::string_view name, TZipNameMatch match = TZipNameMatch::znmIgnoreCase) const;

    // The entry's decompressed data. The stream delivers whatever the entry's data
    // yields, also past the declared size, so that callers can see data longer than
    // declared; callers bound their reads. With verifyCrc, reaching the end of data of
    // exactly the declared size with the wrong CRC-32 raises EZipException. The stream
    // reads from the archive's stream and must not outlive the reader.
    std::unique_ptr<TStream> OpenEntry(int index, bool verifyCrc = false);
    // The entry's data as it lies in the archive (still compressed), after the same
    // checks of its local header as OpenEntry; exactly the declared compressed size.
    std::unique_ptr<TStream> OpenRawEntry(int index);

    // Reads an entry whole: refuses declared sizes (uncompressed or compressed) above
    // limit before anything is allocated, fills a buffer of the declared size in blocks
    // of at most 65536 bytes, then tries one more byte.
    TZipReadResult ReadBytes(int index, std::uint64_t limit, std::vector<std::uint8_t>& out, bool verifyCrc = false);

private:
    void ReadDirectory();
    std::int64_t DataOffset(const TZipHeader& h);
    std::unique_ptr<TStream> FOwned;
    TStream* FStream = nullptr;
    std::int64_t FDirectoryOffset = 0;
    std::vector<TZipHeader> FEntries;
};

// Writes a new archive onto a seekable stream, entries in the order added. Close writes
// the central directory and the end record; an archive that is not closed is incomplete.
class TZipWriter {
public:
    // Writes from the stream's current position (offsets are the stream's own, so
    // anything before stays a prefix); the caller keeps the stream alive.
    explicit TZipWriter(TStream& out);
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    void Add(std::span<const std::uint8_t> data, const std::string& name, TZipCompression compression);
    void Add(std::string_view data, const std::string& name, TZipCompression compression);
    // Adds the rest of data, from its current position to its end.
    void Add(TStream& data, const std::string& name, TZipCompression compression);
    // Adds an entry of another archive as it is stored there, without decompressing and
    // compressing it again: its data, method, CRC-32, sizes and time are copied, under
    // its name. With verifyCrc the data is also decompressed on the way through and
    // must yield exactly the declared size with the declared CRC-32, else EZipException
    // (what was written of the entry stays; the caller discards the archive).
    void AddRaw(TZipReader& source, int index, bool verifyCrc = false);
    // Begins a stored entry whose data the caller then writes through the returned
    // stream, straight into the archive, the CRC-32 counted as the bytes pass (on the
    // thread that writes them); EndStored puts the CRC-32 and the sizes into the entry's
    // local header. Nothing else is added in between. The stream lives until EndStored;
    // it only writes, and its position and size are the bytes written.
    TStream& BeginStored(const std::string& name);
    void EndStored();
    // Lists the entries in the central directory in the order of names, which must name
    // every entry once, rather than in the order their data was written. Readers go by
    // the directory.
    void SetDirectoryOrder(std::vector<std::string> names);
    void Close();

private:
    void AddFrom(TStream& data, const std::string& name, TZipCompression compression);
    // Puts the CRC-32 and sizes of the entry whose data ends at the current position into
    // its local header and lists it.
    void FinishEntry(TZipHeader h, std::uint32_t crc, std::uint64_t csize, std::uint64_t usize);
    // Checks that one more entry fits and writes its local header (with the header's
    // CRC and sizes) at the current position, setting its offset and name flag.
    void WriteLocalHeader(TZipHeader& h);
    TStream& FOut;
    std::vector<TZipHeader> FEntries;
    std::vector<std::string> FDirectoryOrder;
    std::unique_ptr<TStream> FStored;  // the stored entry being written, if any
    TZipHeader FStoredHeader;
    bool FClosed = false;
};

}  // namespace rtl
