/*
 * Reads and writes ZIP archives without ZIP64, over seekable streams, with zlib doing the deflate
 * work. Reading starts from the end record, loads the whole central directory into FEntries, and
 * then hands out entries as streams stacked on a window of the archive stream. Writing puts a
 * local header and the data of one entry at a time into the output and remembers each header in
 * FEntries, from which Close builds the directory and the end record. Local headers whose CRC and
 * sizes are not known in advance are patched afterwards. Errors raise EZipException through Fail.
 */
#include "platform/rtl/Zip.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <zlib.h>

#include "platform/rtl/Strings.h"

namespace rtl {

namespace {

constexpr std::uint32_t SigLocal = 0x04034b50;
constexpr std::uint32_t SigCentral = 0x02014b50;
constexpr std::uint32_t SigEnd = 0x06054b50;
constexpr std::uint32_t SigZip64Locator = 0x07064b50;
constexpr std::size_t EndRecordSize = 22;
// The end record is followed by a comment of at most 65535 bytes, so the record has to start
// within the last 22 + 65535 = 65557 bytes of the file.
constexpr std::size_t EndSearchSpan = EndRecordSize + 0xFFFF;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t Block = 65536;
// The largest value a 32-bit field may hold without meaning "see the ZIP64 record".
constexpr std::uint64_t Max32 = 0xFFFFFFFEu;
constexpr std::uint16_t FlagEncrypted = 0x0001;
constexpr std::uint16_t FlagUtf8 = 0x0800;
// Bits 1 and 2, which for deflated data note the compression level used; AddRaw carries them over
// and drops every other flag.
constexpr std::uint16_t FlagDeflateOptions = 0x0006;
// Raw copies move data only, so they take larger blocks.
constexpr std::size_t RawBlock = 1 << 18;

// ZIP fields are little-endian and may lie at odd addresses, so they are put together byte by
// byte: 0x34 0x12 reads as 0x1234 on any host.
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Leaves the stream just behind the bytes read. DataOffset relies on that to read the entry name
// straight after the fixed part of the local header.
void ReadAt(TStream& s, std::int64_t offset, void* buf, std::size_t n) {
    s.Seek(offset, TSeekOrigin::soBeginning);
    s.ReadBuffer(buf, n);
}

[[noreturn]] void Fail(const std::string& text) {
    throw EZipException(text);
}

const char* const SNoEndRecord = "ZIP end of central directory record not found.";
const char* const SZip64 = "ZIP64 archives are not supported.";
const char* const SMultiDisk = "Multi-disk ZIP archives are not supported.";
const char* const SBadDirectory = "Invalid ZIP central directory.";

// A stream read forward once: position queries only, no writing.
class TForwardStream : public TStream {
public:
    std::size_t Write(const void*, std::size_t) override { throw EStreamError("Stream is read-only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        // Asking for the current position is a seek by 0 from soCurrent, so this one form has to
        // work; any other seek raises.
        if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<std::int64_t>(FDelivered);
        throw EStreamError("Stream does not support seeking");
    }
    void SetSize(std::int64_t) override { throw EStreamError("Stream is read-only"); }

protected:
    // Bytes handed to the reader so far, which is also the stream position. Each derived Read must
    // advance it.
    std::uint64_t FDelivered = 0;
};

// The decompressed data of one entry, read through a window onto the archive stream.
class TZipEntryStream : public TForwardStream {
public:
    // Over the entry's compressed data, which the stream owns.
    TZipEntryStream(std::unique_ptr<TStream> data, const TZipHeader& header, bool verifyCrc)
        : FData(std::move(data)),
          FName(header.FileName),
          FDeclared(header.UncompressedSize),
          FExpectedCrc(header.CRC32),
          FVerify(verifyCrc),
          FDeflate(header.CompressionMethod == static_cast<std::uint16_t>(TZipCompression::zcDeflate)) {
        if (FDeflate) {
            std::memset(&FZ, 0, sizeof FZ);
            // Negative window bits select raw deflate data: ZIP entries carry no zlib header or
            // trailer, and inflate would reject them if it expected one.
            if (inflateInit2(&FZ, -MAX_WBITS) != Z_OK) Fail("Cannot start decompression of ZIP entry: " + FName);
            FZInit = true;
            FIn.resize(Block);
        }
    }
    ~TZipEntryStream() override {
        if (FZInit) inflateEnd(&FZ);
    }

    std::size_t Read(void* buffer, std::size_t count) override {
        if (count == 0) return 0;
        const std::size_t n = FDeflate ? Inflate(buffer, count) : FData->Read(buffer, count);
        // The end is noticed by a read that returns nothing, not by the last data byte. A caller
        // that stops once it has the declared size never triggers the CRC check and has to read
        // once more for it.
        if (n == 0) {
            AtEnd();
            return 0;
        }
        FCrc = crc32(FCrc, static_cast<const Bytef*>(buffer), static_cast<uInt>(n));
        FDelivered += n;
        return n;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(FDeclared); }

private:
    // Returns as soon as one inflate call has produced output, so the result may be shorter than
    // count. Zero means the end: either the deflate stream is complete or its input ran out.
    std::size_t Inflate(void* buffer, std::size_t count) {
        if (FEnded) return 0;
        // Bounded so that one call never inflates more than the caller asked for.
        const auto want = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        FZ.next_out = static_cast<Bytef*>(buffer);
        FZ.avail_out = want;
        // Repeats while nothing has been produced. Returning 0 merely because inflate needed more
        // input would look like the end of the entry to the caller.
        while (FZ.avail_out == want) {
            if (FZ.avail_in == 0 && !FInputDone) {
                const std::size_t got = FData->Read(FIn.data(), FIn.size());
                if (got == 0) {
                    FInputDone = true;
                } else {
                    FZ.next_in = FIn.data();
                    FZ.avail_in = static_cast<uInt>(got);
                }
            }
            // Called even without new input: inflate may still hold output from input
            // it has already consumed.
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            // Output written by this last call is still returned below; FEnded makes the next call
            // report the end without touching inflate again.
            if (rc == Z_STREAM_END) {
                FEnded = true;
                break;
            }
            // No progress was possible, which is not an error in zlib. With input still to come
            // the loop fetches the next block; with none left it gives up and the caller sees a
            // short entry.
            if (rc == Z_BUF_ERROR) {
                if (FInputDone && FZ.avail_in == 0) break;  // compressed data ended early
                continue;
            }
            if (rc != Z_OK) Fail("Invalid compressed data in ZIP entry: " + FName);
        }
        return want - FZ.avail_out;
    }

    void AtEnd() {
        // A caller may read several times at the end, so the check runs on the first of those
        // reads and is then marked as done.
        if (!FVerify || FCrcChecked) return;
        FCrcChecked = true;
        // A size mismatch is the caller's finding; the CRC only speaks for complete data.
        if (FDelivered == FDeclared && FCrc != FExpectedCrc) Fail("CRC-32 mismatch in ZIP entry: " + FName);
    }

    // Compressed bytes for a deflated entry, the plain data for a stored one.
    std::unique_ptr<TStream> FData;
    std::string FName;
    std::uint64_t FDeclared;
    std::uint32_t FExpectedCrc;
    bool FVerify;
    bool FDeflate;
    z_stream FZ{};
    bool FZInit = false;
    bool FInputDone = false;
    bool FEnded = false;
    bool FCrcChecked = false;
    // Input buffer that FZ.next_in points into between calls, so it must not be resized while
    // decompression is under way. It stays empty for stored entries.
    std::vector<std::uint8_t> FIn;
    uLong FCrc = crc32(0L, Z_NULL, 0);
};

// A read-only stream over caller memory, so that byte adds share the stream path.
class TSpanStream : public TForwardStream {
public:
    // The memory is not copied, so the caller's data must outlive the stream.
    explicit TSpanStream(std::span<const std::uint8_t> data) : FData(data) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // FDelivered never passes the size because n is cut to what is left, so the subtraction
        // cannot wrap. At the end it gives 0, which readers take as the end.
        const std::size_t n = std::min<std::size_t>(count, FData.size() - FDelivered);
        if (n > 0) std::memcpy(buffer, FData.data() + FDelivered, n);
        FDelivered += n;
        return n;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

private:
    std::span<const std::uint8_t> FData;
};

// Compressed data on its way into another archive: every byte read from the source is
// written to the output as well.
class TCopyingStream : public TForwardStream {
public:
    TCopyingStream(std::unique_ptr<TStream> source, TStream& out) : FSource(std::move(source)), FOut(out) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = FSource->Read(buffer, count);
        // The copy is written before the reader has looked at the bytes, so data that later fails
        // verification is already in the output.
        FOut.WriteBuffer(buffer, n);
        FDelivered += n;
        return n;
    }
    std::int64_t Size() override { return FSource->Size(); }

private:
    std::unique_ptr<TStream> FSource;
    TStream& FOut;
};

// The data of a stored entry as its writer hands it over: straight to the archive, its
// CRC-32 counted on the way.
class TStoredEntryStream : public TStream {
public:
    TStoredEntryStream(TStream& out, std::string name) : FOut(out), FName(std::move(name)) {}
    std::size_t Read(void*, std::size_t) override { throw EStreamError("Stream is write-only"); }
    std::size_t Write(const void* buffer, std::size_t count) override {
        // Checked before anything is written, and as a subtraction so that a huge count cannot
        // overflow. With FCount at 0xFFFFFFF0 there are 14 bytes left up to Max32, and a write of
        // 15 is refused.
        if (count > Max32 - FCount) Fail("ZIP entry too large without ZIP64: " + FName);
        FOut.WriteBuffer(buffer, count);
        // crc32_z takes a size_t length, so a large buffer needs no splitting or narrowing.
        FCrc = crc32_z(FCrc, static_cast<const Bytef*>(buffer), count);
        FCount += count;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<std::int64_t>(FCount);
        throw EStreamError("Stream does not support seeking");
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(FCount); }
    void SetSize(std::int64_t) override { throw EStreamError("Stream does not support resizing"); }

    std::uint32_t Crc() const { return static_cast<std::uint32_t>(FCrc); }
    std::uint64_t Count() const { return FCount; }

private:
    TStream& FOut;
    const std::string FName;
    uLong FCrc = crc32(0L, Z_NULL, 0);
    std::uint64_t FCount = 0;
};

// Local time in the packed DOS form, with seconds halved to fit five bits. 13:45:30 becomes (13 <<
// 11) | (45 << 5) | 15 = 0x6DAF, and 13:45:31 gives the same value.
void DosDateTimeNow(std::uint16_t& time, std::uint16_t& date) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if (tm.tm_year < 80) {  // DOS dates start in 1980
        time = 0;
        // Month 1, day 1 of the first DOS year. Zero would not do, since both fields count from 1.
        date = (1 << 5) | 1;
        return;
    }
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// Searches backwards from the last possible place and returns the first record that fits. The
// fields are taken as they stand; judging them is left to ReadDirectory.
std::optional<TZipEndRecord> FindZipEndRecord(TStream& stream) {
    const std::int64_t size = stream.Size();
    if (size < static_cast<std::int64_t>(EndRecordSize)) return std::nullopt;
    const auto tailLen = static_cast<std::size_t>(std::min<std::int64_t>(size, EndSearchSpan));
    std::vector<std::uint8_t> tail(tailLen);
    ReadAt(stream, size - static_cast<std::int64_t>(tailLen), tail.data(), tailLen);
    // The test comes before the decrement, so pos runs from tailLen - 22 down to and including 0.
    // A tail of 100 bytes is tried at 78 first.
    for (std::size_t pos = tailLen - EndRecordSize + 1; pos-- > 0;) {
        const std::uint8_t* p = tail.data() + pos;
        if (Get32(p) != SigEnd) continue;
        const std::uint16_t commentLen = Get16(p + 20);
        // The comment must end exactly where the file ends. This passes over signature bytes that
        // merely happen to occur inside a comment or in entry data.
        if (pos + EndRecordSize + commentLen != tailLen) continue;
        TZipEndRecord r;
        r.RecordOffset = size - static_cast<std::int64_t>(tailLen) + static_cast<std::int64_t>(pos);
        r.DiskNumber = Get16(p + 4);
        r.DirectoryDisk = Get16(p + 6);
        r.DiskEntries = Get16(p + 8);
        r.TotalEntries = Get16(p + 10);
        r.DirectorySize = Get32(p + 12);
        r.DirectoryOffset = Get32(p + 16);
        r.CommentLength = commentLen;
        return r;
    }
    return std::nullopt;
}

// --- TZipReader --------------------------------------------------------------------

TZipReader::~TZipReader() = default;

// The stream is borrowed and must stay alive while the reader uses it. If the directory is
// refused, the reader is left closed, not half filled.
void TZipReader::Open(TStream& stream) {
    Close();
    FStream = &stream;
    try {
        ReadDirectory();
    } catch (...) {
        Close();
        throw;
    }
}

void TZipReader::Open(std::unique_ptr<TStream> stream) {
    TStream& s = *stream;
    Open(s);
    // Ownership is taken last because the inner Open starts with Close, which resets FOwned and
    // would destroy the new stream. If that Open raises, the parameter still owns the stream and
    // frees it.
    FOwned = std::move(stream);
}

void TZipReader::Open(const std::string& fileName) {
    Open(std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead));
}

// Destroys the stream if the reader owns it; a borrowed one is merely let go of. References
// obtained from FileInfo end here too.
void TZipReader::Close() {
    FEntries.clear();
    FStream = nullptr;
    FOwned.reset();
    FDirectoryOffset = 0;
}

// Checks the whole directory before publishing it: entries are gathered in a local list and reach
// FEntries once every record has passed.
void TZipReader::ReadDirectory() {
    const auto rec = FindZipEndRecord(*FStream);
    if (!rec) Fail(SNoEndRecord);
    // A ZIP64 locator is 20 bytes long and stands directly before the end record. Its presence
    // marks a ZIP64 archive even when the ordinary fields look usable.
    if (rec->RecordOffset >= 20) {
        std::uint8_t sig[4];
        ReadAt(*FStream, rec->RecordOffset - 20, sig, sizeof sig);
        if (Get32(sig) == SigZip64Locator) Fail(SZip64);
    }
    // A field of all ones means that the real value is in the ZIP64 record, so it must not be used
    // as a number.
    if (rec->DiskNumber == 0xFFFF || rec->DirectoryDisk == 0xFFFF || rec->DiskEntries == 0xFFFF ||
        rec->TotalEntries == 0xFFFF || rec->DirectorySize == 0xFFFFFFFF || rec->DirectoryOffset == 0xFFFFFFFF)
        Fail(SZip64);
    if (rec->DiskNumber != 0 || rec->DirectoryDisk != 0 || rec->DiskEntries != rec->TotalEntries) Fail(SMultiDisk);
    // The directory must end where the record begins: anything between them is a
    // record we do not understand, and an offset that misses means the archive was
    // shifted (a stub in front) or the record lies.
    if (static_cast<std::int64_t>(rec->DirectoryOffset) + rec->DirectorySize != rec->RecordOffset) Fail(SBadDirectory);
    // Each entry takes at least 46 bytes, so 10 entries need a directory of 460 or more. This
    // keeps an inflated count from driving the reserve.
    if (static_cast<std::uint64_t>(rec->TotalEntries) * CentralHeaderSize > rec->DirectorySize) Fail(SBadDirectory);

    std::vector<std::uint8_t> dir(rec->DirectorySize);
    if (!dir.empty()) ReadAt(*FStream, rec->DirectoryOffset, dir.data(), dir.size());
    std::vector<TZipHeader> entries;
    entries.reserve(rec->TotalEntries);
    std::size_t pos = 0;
    for (unsigned i = 0; i < rec->TotalEntries; ++i) {
        // pos never exceeds dir.size(), as each step is checked before it is added, so the
        // subtraction cannot wrap. The fixed part is checked first because the variable lengths
        // are read from it.
        if (dir.size() - pos < CentralHeaderSize) Fail(SBadDirectory);
        const std::uint8_t* p = dir.data() + pos;
        if (Get32(p) != SigCentral) Fail(SBadDirectory);
        const std::size_t nameLen = Get16(p + 28);
        const std::size_t extraLen = Get16(p + 30);
        const std::size_t commentLen = Get16(p + 32);
        const std::size_t total = CentralHeaderSize + nameLen + extraLen + commentLen;
        if (dir.size() - pos < total) Fail(SBadDirectory);
        TZipHeader h;
        h.Flag = Get16(p + 8);
        h.CompressionMethod = Get16(p + 10);
        h.ModifiedTime = Get16(p + 12);
        h.ModifiedDate = Get16(p + 14);
        h.CRC32 = Get32(p + 16);
        const std::uint32_t csize = Get32(p + 20);
        const std::uint32_t usize = Get32(p + 24);
        const std::uint16_t diskStart = Get16(p + 34);
        h.LocalHeaderOffset = Get32(p + 42);
        if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || h.LocalHeaderOffset == 0xFFFFFFFF || diskStart == 0xFFFF)
            Fail(SZip64);
        if (diskStart != 0) Fail(SMultiDisk);
        h.CompressedSize = csize;
        h.UncompressedSize = usize;
        h.FileName.assign(reinterpret_cast<const char*>(p + CentralHeaderSize), nameLen);
        entries.push_back(std::move(h));
        pos += total;
    }
    // Bytes left over mean the counts lie: other tools would see entries we do not.
    if (pos != dir.size()) Fail(SBadDirectory);
    FEntries = std::move(entries);
    FDirectoryOffset = rec->DirectoryOffset;
}

// The reference points into FEntries and holds until the reader is closed or opened again.
const TZipHeader& TZipReader::FileInfo(int index) const {
    if (index < 0 || index >= FileCount()) Fail("ZIP entry index out of range.");
    return FEntries[static_cast<std::size_t>(index)];
}

// Returns the first entry in directory order whose name matches, or -1. With duplicate names, or
// names that differ in case alone, later ones are reached by index.
int TZipReader::IndexOf(std::string_view name, TZipNameMatch match) const {
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        const bool same = match == TZipNameMatch::znmIgnoreAsciiCase ? SameTextAscii(FEntries[i].FileName, name)
                                                                     : SameText(FEntries[i].FileName, name);
        if (same) return static_cast<int>(i);
    }
    return -1;
}

// Finds where the entry's compressed data begins and refuses entries this code cannot read. Both
// entry openers go through it, so raw copies are held to the same rules.
std::int64_t TZipReader::DataOffset(const TZipHeader& h) {
    if (h.Flag & FlagEncrypted) Fail("Encrypted ZIP entries are not supported: " + h.FileName);
    if (h.CompressionMethod != static_cast<std::uint16_t>(TZipCompression::zcStored) &&
        h.CompressionMethod != static_cast<std::uint16_t>(TZipCompression::zcDeflate))
        Fail("Unsupported compression method in ZIP entry: " + h.FileName);

    const std::int64_t offset = h.LocalHeaderOffset;
    // Entry data has to lie wholly before the central directory. The fixed header is checked here
    // and the full extent again below, once the variable lengths are known.
    if (offset + static_cast<std::int64_t>(LocalHeaderSize) > FDirectoryOffset) Fail("Invalid ZIP local header: " + h.FileName);
    std::uint8_t lh[LocalHeaderSize];
    ReadAt(*FStream, offset, lh, sizeof lh);
    if (Get32(lh) != SigLocal) Fail("Invalid ZIP local header: " + h.FileName);
    const std::size_t nameLen = Get16(lh + 26);
    const std::size_t extraLen = Get16(lh + 28);
    // The lengths come from the local header, since its extra field may differ in size from the
    // directory's. A header at 100 with a 5-byte name and no extra field puts the data at 100 + 30
    // + 5 = 135.
    const std::int64_t dataOffset = offset + static_cast<std::int64_t>(LocalHeaderSize + nameLen + extraLen);
    if (dataOffset + static_cast<std::int64_t>(h.CompressedSize) > FDirectoryOffset)
        Fail("Invalid ZIP local header: " + h.FileName);
    // Tools disagree on which header they trust; an entry whose two headers name
    // different things is refused rather than read under either name.
    std::string localName(nameLen, '\0');
    // Continues from the position ReadAt left, which is the first byte of the name.
    if (nameLen > 0) FStream->ReadBuffer(localName.data(), nameLen);
    if (localName != h.FileName) Fail("ZIP local header does not match the central directory: " + h.FileName);
    return dataOffset;
}

// With verifyCrc a mismatch raises during reading, at the read that finds the end, not here.
std::unique_ptr<TStream> TZipReader::OpenEntry(int index, bool verifyCrc) {
    const TZipHeader& h = FileInfo(index);
    return std::make_unique<TZipEntryStream>(OpenRawEntry(index), h, verifyCrc);
}

// Gives the data as it is stored in the archive, still compressed for a deflated entry.
std::unique_ptr<TStream> TZipReader::OpenRawEntry(int index) {
    const TZipHeader& h = FileInfo(index);
    return std::make_unique<TStreamView>(*FStream, DataOffset(h), static_cast<std::int64_t>(h.CompressedSize));
}

TZipReadResult TZipReader::ReadBytes(int index, std::uint64_t limit, std::vector<std::uint8_t>& out, bool verifyCrc) {
    out.clear();
    const TZipHeader& h = FileInfo(index);
    // Both declared sizes are checked before anything is allocated. The limit is inclusive: with
    // 1000, an entry of 1000 bytes passes and one of 1001 is refused.
    if (h.UncompressedSize > limit || h.CompressedSize > limit) return TZipReadResult::zrTooLarge;
    auto entry = OpenEntry(index, verifyCrc);
    const auto size = static_cast<std::size_t>(h.UncompressedSize);
    out.resize(size);
    std::size_t filled = 0;
    // One Read may deliver less than asked, so the loop goes on until the declared size is
    // reached. An earlier end means the entry holds less than its header says.
    while (filled < size) {
        const std::size_t n = entry->Read(out.data() + filled, std::min(size - filled, Block));
        if (n == 0) {
            out.clear();
            return TZipReadResult::zrTruncated;
        }
        filled += n;
    }
    std::uint8_t extra = 0;
    // This extra read does two things: it finds data beyond the declared size, and when there is
    // none it reaches the end and so triggers the CRC check. It is needed for empty entries as
    // well.
    if (entry->Read(&extra, 1) > 0) {
        out.clear();
        return TZipReadResult::zrTooLong;
    }
    return TZipReadResult::zrOk;
}

// --- TZipWriter --------------------------------------------------------------------

TZipWriter::TZipWriter(TStream& out) : FOut(out) {}

// Does not write the directory. Without a call to Close the output is not a readable archive.
TZipWriter::~TZipWriter() = default;

void TZipWriter::Add(std::span<const std::uint8_t> data, const std::string& name, TZipCompression compression) {
    TSpanStream s(data);
    AddFrom(s, name, compression);
}

void TZipWriter::Add(std::string_view data, const std::string& name, TZipCompression compression) {
    Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), name, compression);
}

void TZipWriter::Add(TStream& data, const std::string& name, TZipCompression compression) {
    AddFrom(data, name, compression);
}

// Every way of adding an entry passes through here, so the state and limit checks stand in one
// place. It also completes h with its offset and name flag, which the directory repeats later.
void TZipWriter::WriteLocalHeader(TZipHeader& h) {
    if (FClosed) Fail("ZIP archive is closed.");
    if (FStored) Fail("ZIP entry is still being written: " + FStoredHeader.FileName);
    if (h.FileName.size() > 0xFFFF) Fail("ZIP entry name is too long: " + h.FileName);
    // 0xFFFF entries would read as a ZIP64 marker.
    if (FEntries.size() >= 0xFFFE) Fail("Too many entries for a ZIP archive without ZIP64.");
    // Offsets count from the start of the output stream, so an archive begun behind other data
    // records its position there.
    const std::int64_t offset = FOut.Position();
    if (static_cast<std::uint64_t>(offset) > Max32) Fail("ZIP archive too large without ZIP64.");
    h.LocalHeaderOffset = static_cast<std::uint32_t>(offset);
    // Names are taken as UTF-8 when read, so they are marked as such when written.
    h.Flag = static_cast<std::uint16_t>(h.Flag & ~FlagUtf8);
    if (std::any_of(h.FileName.begin(), h.FileName.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        h.Flag |= FlagUtf8;
    // The format version a reader needs: 2.0 for deflate, 1.0 for stored data.
    const std::uint16_t needed = h.CompressionMethod == static_cast<std::uint16_t>(TZipCompression::zcDeflate) ? 20 : 10;

    std::vector<std::uint8_t> lh;
    Put32(lh, SigLocal);
    Put16(lh, needed);
    Put16(lh, h.Flag);
    Put16(lh, h.CompressionMethod);
    Put16(lh, h.ModifiedTime);
    Put16(lh, h.ModifiedDate);
    Put32(lh, h.CRC32);
    Put32(lh, static_cast<std::uint32_t>(h.CompressedSize));
    Put32(lh, static_cast<std::uint32_t>(h.UncompressedSize));
    Put16(lh, static_cast<std::uint16_t>(h.FileName.size()));
    Put16(lh, 0);
    lh.insert(lh.end(), h.FileName.begin(), h.FileName.end());
    FOut.WriteBytes(lh);
}

// Copies an entry without recompressing it. CRC and sizes are known from the source, so the local
// header is complete at once and needs no patching.
void TZipWriter::AddRaw(TZipReader& source, int index, bool verifyCrc) {
    const TZipHeader& from = source.FileInfo(index);
    std::unique_ptr<TStream> data = source.OpenRawEntry(index);
    TZipHeader h;
    h.FileName = from.FileName;
    // The deflate option bits stay; the sizes go into the local header, so no data
    // descriptor follows the data.
    h.Flag = static_cast<std::uint16_t>(from.Flag & FlagDeflateOptions);
    h.CompressionMethod = from.CompressionMethod;
    h.ModifiedTime = from.ModifiedTime;
    h.ModifiedDate = from.ModifiedDate;
    h.CRC32 = from.CRC32;
    h.CompressedSize = from.CompressedSize;
    h.UncompressedSize = from.UncompressedSize;
    WriteLocalHeader(h);

    std::vector<std::uint8_t> buf(RawBlock);
    // Verifying decompresses the entry just to count and check it, while the stream underneath
    // writes the compressed bytes to the output as they are pulled through.
    if (verifyCrc) {
        auto copying = std::make_unique<TCopyingStream>(std::move(data), FOut);
        // The entry stream takes ownership below, but the object itself does not move, so this
        // reference stays valid for draining the rest afterwards.
        TCopyingStream& tee = *copying;
        TZipEntryStream entry(std::move(copying), h, true);
        std::uint64_t delivered = 0;
        for (std::size_t n; (n = entry.Read(buf.data(), buf.size())) > 0;) {
            delivered += n;
            // Stops at the first excess, so data that expands far beyond its declared size is not
            // decompressed to the end.
            if (delivered > h.UncompressedSize) break;
        }
        if (delivered != h.UncompressedSize) Fail("ZIP entry does not match its declared size: " + h.FileName);
        // Bytes after the end of the compressed stream are copied as they are.
        while (tee.Read(buf.data(), buf.size()) > 0) {
        }
    } else {
        for (std::size_t n; (n = data->Read(buf.data(), buf.size())) > 0;) FOut.WriteBuffer(buf.data(), n);
    }
    // Reached after the copy has succeeded. An entry that failed leaves its bytes in the output
    // but is not listed in the directory.
    FEntries.push_back(std::move(h));
}

// Reads data from its current position until a read returns nothing, so the size need not be known
// beforehand.
void TZipWriter::AddFrom(TStream& data, const std::string& name, TZipCompression compression) {
    TZipHeader h;
    h.FileName = name;
    h.CompressionMethod = static_cast<std::uint16_t>(compression);
    DosDateTimeNow(h.ModifiedTime, h.ModifiedDate);
    // CRC and sizes are filled in once the data is written.
    WriteLocalHeader(h);

    std::vector<std::uint8_t> in(Block);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t usize = 0;
    std::uint64_t csize = 0;
    if (compression == TZipCompression::zcStored) {
        for (;;) {
            const std::size_t n = data.Read(in.data(), in.size());
            if (n == 0) break;
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            FOut.WriteBuffer(in.data(), n);
            usize += n;
        }
        csize = usize;
    } else {
        z_stream z{};
        // Negative window bits again: raw deflate, as ZIP requires and as TZipEntryStream expects
        // when reading.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            Fail("Cannot start compression of ZIP entry: " + name);
        // Frees the deflate state on every way out, including exceptions from reading the source
        // or writing the output.
        struct Ender {
            z_stream& z;
            ~Ender() { deflateEnd(&z); }
        } ender{z};
        std::vector<std::uint8_t> outBuf(Block);
        bool last = false;
        while (!last) {
            const std::size_t n = data.Read(in.data(), in.size());
            // The empty read that marks the end still goes through the loop once, because Z_FINISH
            // has to run to flush what deflate holds back. Empty input therefore also yields a
            // valid deflate stream.
            last = n == 0;
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            usize += n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            int rc = Z_OK;
            do {
                z.next_out = outBuf.data();
                z.avail_out = static_cast<uInt>(outBuf.size());
                rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                // Z_BUF_ERROR is let through on purpose: it occurs when the previous call filled
                // the buffer exactly and nothing more was pending.
                if (rc == Z_STREAM_ERROR) Fail("Compression of ZIP entry failed: " + name);
                const std::size_t produced = outBuf.size() - z.avail_out;
                FOut.WriteBuffer(outBuf.data(), produced);
                csize += produced;
            } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        }
    }
    FinishEntry(std::move(h), static_cast<std::uint32_t>(crc), csize, usize);
}

// Completes an entry whose data has been written by patching its local header, then lists it. The
// output must therefore be able to seek back.
void TZipWriter::FinishEntry(TZipHeader h, std::uint32_t crc, std::uint64_t csize, std::uint64_t usize) {
    if (usize > Max32 || csize > Max32) Fail("ZIP entry too large without ZIP64: " + h.FileName);
    h.CRC32 = crc;
    h.CompressedSize = csize;
    h.UncompressedSize = usize;

    const std::int64_t end = FOut.Position();
    std::vector<std::uint8_t> fix;
    Put32(fix, h.CRC32);
    Put32(fix, static_cast<std::uint32_t>(csize));
    Put32(fix, static_cast<std::uint32_t>(usize));
    // The CRC follows the signature (4 bytes) and five 16-bit fields, 4 + 10 = 14. The two sizes
    // come directly after it, so one 12-byte write covers all three.
    FOut.Seek(static_cast<std::int64_t>(h.LocalHeaderOffset) + 14, TSeekOrigin::soBeginning);
    FOut.WriteBytes(fix);
    // Back to the end of the data; the next header or the directory would otherwise overwrite this
    // entry.
    FOut.Seek(end, TSeekOrigin::soBeginning);
    FEntries.push_back(std::move(h));
}

// The returned stream belongs to the writer and is valid until EndStored. While it is open, adding
// another entry or closing the archive raises, since their bytes would mix.
TStream& TZipWriter::BeginStored(const std::string& name) {
    TZipHeader h;
    h.FileName = name;
    h.CompressionMethod = static_cast<std::uint16_t>(TZipCompression::zcStored);
    DosDateTimeNow(h.ModifiedTime, h.ModifiedDate);
    WriteLocalHeader(h);
    FStoredHeader = std::move(h);
    FStored = std::make_unique<TStoredEntryStream>(FOut, FStoredHeader.FileName);
    return *FStored;
}

void TZipWriter::EndStored() {
    if (!FStored) Fail("No ZIP entry is being written.");
    // The cast holds because BeginStored is what fills FStored, and it creates this type.
    const auto& data = static_cast<const TStoredEntryStream&>(*FStored);
    const std::uint32_t crc = data.Crc();
    const std::uint64_t count = data.Count();
    // The totals are taken out first, as this destroys the stream. It also opens the writer for
    // the next entry.
    FStored.reset();
    // Stored data is not compressed, so one count serves as both sizes.
    FinishEntry(std::move(FStoredHeader), crc, count, count);
}

// Takes effect in Close and changes the listing alone, not where the entries lie in the output. An
// empty list means the order in which they were added.
void TZipWriter::SetDirectoryOrder(std::vector<std::string> names) { FDirectoryOrder = std::move(names); }

// A second call does nothing. FClosed is set at the very end, so a call that raised does not count
// as closed.
void TZipWriter::Close() {
    if (FClosed) return;
    if (FStored) Fail("ZIP entry is still being written: " + FStoredHeader.FileName);
    std::vector<const TZipHeader*> listed;
    if (FDirectoryOrder.empty()) {
        for (const TZipHeader& h : FEntries) listed.push_back(&h);
    } else {
        if (FDirectoryOrder.size() != FEntries.size()) Fail("ZIP directory order does not name every entry once.");
        // Marks entries already listed, so equal names are matched one to one. For entries a, a, b
        // the order a, b, a picks 0, 2, 1. Equal counts and no entry taken twice together mean
        // that none is left out.
        std::vector<bool> taken(FEntries.size());
        for (const std::string& name : FDirectoryOrder) {
            std::size_t i = 0;
            while (i < FEntries.size() && (taken[i] || FEntries[i].FileName != name)) ++i;
            if (i == FEntries.size()) Fail("ZIP directory order does not name every entry once.");
            taken[i] = true;
            listed.push_back(&FEntries[i]);
        }
    }
    const std::int64_t start = FOut.Position();
    std::vector<std::uint8_t> dir;
    for (const TZipHeader* entry : listed) {
        const TZipHeader& h = *entry;
        const std::uint16_t needed = h.CompressionMethod == static_cast<std::uint16_t>(TZipCompression::zcDeflate) ? 20 : 10;
        Put32(dir, SigCentral);
        Put16(dir, 20);  // made by: MS-DOS attributes, version 2.0
        Put16(dir, needed);
        Put16(dir, h.Flag);
        Put16(dir, h.CompressionMethod);
        Put16(dir, h.ModifiedTime);
        Put16(dir, h.ModifiedDate);
        Put32(dir, h.CRC32);
        Put32(dir, static_cast<std::uint32_t>(h.CompressedSize));
        Put32(dir, static_cast<std::uint32_t>(h.UncompressedSize));
        Put16(dir, static_cast<std::uint16_t>(h.FileName.size()));
        Put16(dir, 0);  // extra
        Put16(dir, 0);  // comment
        Put16(dir, 0);  // disk
        Put16(dir, 0);  // internal attributes
        Put32(dir, 0);  // external attributes
        Put32(dir, h.LocalHeaderOffset);
        dir.insert(dir.end(), h.FileName.begin(), h.FileName.end());
    }
    // The start, the size and the end of the directory must each fit a 32-bit field without
    // reading as the ZIP64 marker.
    if (static_cast<std::uint64_t>(start) > Max32 || dir.size() > Max32 ||
        static_cast<std::uint64_t>(start) + dir.size() > Max32)
        Fail("ZIP archive too large without ZIP64.");
    // Taken before the end record is appended to the same buffer, because the recorded size covers
    // the directory alone.
    const auto dirSize = static_cast<std::uint32_t>(dir.size());
    const auto count = static_cast<std::uint16_t>(FEntries.size());
    Put32(dir, SigEnd);
    Put16(dir, 0);  // this disk
    Put16(dir, 0);  // disk of the directory
    Put16(dir, count);
    Put16(dir, count);
    Put32(dir, dirSize);
    Put32(dir, static_cast<std::uint32_t>(start));
    Put16(dir, 0);  // comment
    FOut.WriteBytes(dir);
    FClosed = true;
}

}  // namespace rtl
