/*
 * Reads the object structure of a PDF held in memory: cross-reference sections, trailer, and
 * objects and streams on demand. TPdfFile supplies the bytes under a file lock; TPdfDoc works on
 * them with one shared lexer, FLex, which its readers reposition before use. Load has to run
 * before objects are requested, since it fills FXRef and FTrailer by following the section chain
 * or, when that fails, by scanning the buffer. GetObject then parses an object on first request
 * and caches it. Work, decoded bytes and table entries are counted across these steps, and
 * exceeding a limit raises.
 */
#include "labels/PdfDocument.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

// This limit also keeps buffer offsets within 32 bits, which the casts to std::int32_t before
// SetPos depend on: 268435456 is well below 2147483647.
constexpr std::int64_t kMaxFileBytes = 268435456;
constexpr std::int64_t kStartXRefWindow = 65536;
constexpr std::size_t kMaxXRefEntries = 1000000;
constexpr std::int64_t kMaxObjStmObjects = 1000000;
constexpr std::int32_t kMaxLoadsInProgress = 32;
constexpr int kMaxResolveSteps = 32;
constexpr std::int64_t kMaxStreamBytes = 67108864;
// Output grows by this step and is compared with the cap after each one, so InflateCapped holds at
// most 65536 bytes more than the cap before it stops.
constexpr std::size_t kInflateStep = 65536;

// Bounds for input from outside beyond the ones above. Legitimate files stay far below
// them; a hostile file reaches them in a fraction of a second.
constexpr std::size_t kMaxFilters = 8;
constexpr std::int64_t kMaxFieldWidth = 8;
constexpr std::int64_t kMaxColors = 32;
constexpr std::int64_t kMaxBitsPerComponent = 16;
// Total for the decoded streams since the last ResetBudgets. It equals four streams at the
// single-stream limit of 67108864 bytes.
constexpr std::int64_t kDecodedBudget = 268435456;
// Cross-reference entries read in one pass, counting those an older section repeats.
constexpr std::int64_t kMaxXRefEntriesRead = 4 * static_cast<std::int64_t>(kMaxXRefEntries);
// Lexing and searching may visit each byte of the file and of the decoded streams a
// few times over; reconstruction of a well-formed file stays below half of this.
constexpr std::int64_t kWorkPerByte = 8;
// A fixed allowance on top of the share per byte: a file of 1000 bytes may cost 8 * 1000 + 1048576
// = 1056576 units before anything is decoded.
constexpr std::int64_t kWorkSlack = 1 << 20;

// The keys MergeTrailer carries into the document's trailer. Keys such as Prev, W or Index
// describe one section and are read from that section's own dictionary.
const char* const kTrailerKeys[] = {"Size", "Root", "Info", "ID", "Encrypt"};

const char* const kTooLarge = "the PDF is larger than 256 MB";

// How long an update waits for readers and other updates of the file to finish.
constexpr auto kLockWait = std::chrono::milliseconds(1000);
// At this interval an update makes roughly 200 attempts at the lock before kLockWait has passed.
constexpr auto kLockPoll = std::chrono::milliseconds(5);

// The caller passes the error number in, because building the message may itself change errno.
[[noreturn]] void RaiseOpen(int err, const std::string& fileName) {
    throw rtl::EFOpenError(err,
                           "Cannot open file \"" + fileName + "\". " + rtl::SysErrorMessage(err));
}

// Returns 0 or the error number. LOCK_NB makes a lock held elsewhere come back as EWOULDBLOCK
// instead of blocking, and the two callers in the TPdfFile constructor treat that differently: an
// update polls, a reader falls back to a copy.
int TryLock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// The offset of the last occurrence of needle, or npos.
std::size_t LastOf(std::string_view haystack, std::string_view needle) {
    if (needle.empty() || haystack.size() < needle.size()) return std::string_view::npos;
    std::size_t limit = haystack.size() - needle.size() + 1;  // candidates start below limit
    // A false hit becomes the new limit, so the next search covers only positions before it and
    // the loop ends. In "%%EOF%" the limit starts at 2; the "%" at 1 does not match, the limit
    // drops to 1, and the hit at 0 matches.
    while (limit > 0) {
        const void* hit = ::memrchr(haystack.data(), needle[0], limit);
        if (!hit) break;
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
        if (haystack.compare(at, needle.size(), needle) == 0) return at;
        limit = at;
    }
    return std::string_view::npos;
}

// An integer token (optional sign) as a 32-bit value; the class library's conversion
// error when it does not fit.
std::int32_t TokenToInt32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    return rtl::StrToInt(s);
}

std::int64_t TokenToInt64(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (auto v = rtl::TryStrToInt64(digits)) return *v;
    // The message quotes the token as it stood, with the plus sign that was removed for the
    // conversion.
    throw rtl::EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

// A null object is simply no match, so the result of Get or Resolve can be passed in untested.
bool IsName(const TPdfObj* o, std::string_view name) { return o && o->Kind == pkName && o->Token == name; }

bool HasType(const TPdfObj& dict, std::string_view type) { return IsName(dict.Get("Type"), type); }

// The integer of a number stored directly under the key, 64-bit.
std::int64_t DictInt64OrDefault(const TPdfObj* dict, std::string_view key, std::int64_t def) {
    const TPdfObj* v = dict ? dict->Get(key) : nullptr;
    // A reference is not followed: a value stored indirectly yields the default, like a missing
    // key or a value of another kind.
    return (v && v->Kind == pkNumber) ? v->AsInt() : def;
}

std::unique_ptr<TPdfObj> MakeRef(std::int32_t num, std::int32_t gen) {
    auto r = std::make_unique<TPdfObj>(pkRef);
    r->RefNum = num;
    r->RefGen = gen;
    return r;
}

// Inflates a zlib stream. Stops and reports false as soon as the output exceeds cap.
bool InflateCapped(std::string_view in, std::int64_t cap, std::string& out) {
    if (in.empty()) RaisePdfError("empty compressed PDF stream");
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) RaisePdfError("zlib could not be started");
    // Frees zlib's state on both returns and when RaisePdfError leaves the loop.
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } end{zs};
    std::size_t fed = 0;
    out.clear();
    for (;;) {
        if (zs.avail_in == 0 && fed < in.size()) {
            // zlib counts its input in an unsigned int, so larger input is handed over in pieces
            // of at most 1 GiB, the next one once the previous is used up.
            const std::size_t chunk = std::min<std::size_t>(in.size() - fed, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            zs.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        const std::size_t old = out.size();
        out.resize(old + kInflateStep);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + old);
        zs.avail_out = static_cast<uInt>(kInflateStep);
        // When the input is used up without an end marker, inflate can make no more progress and
        // returns Z_BUF_ERROR. That is neither Z_OK nor Z_STREAM_END, so a truncated stream raises
        // here instead of looping forever.
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(old + kInflateStep - zs.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END) RaisePdfError("a compressed PDF stream is damaged or truncated");
        if (static_cast<std::int64_t>(out.size()) > cap) return false;
        if (rc == Z_STREAM_END) return true;
    }
}

// A width of 0 reads nothing and gives 0. The bytes 01 2C with width 2 give 1 * 256 + 44 = 300.
// The caller has to make sure that the bytes exist; ReadXRefStream does so by testing for a whole
// entry first.
std::uint64_t ReadBigEndian(const std::string& data, std::size_t pos, std::int64_t width) {
    std::uint64_t v = 0;
    for (std::int64_t i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(data[pos + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

// ---- unit routines ----

std::string ReadPdfFileBytes(const std::string& fileName) {
    // Tested before reading, so a file known to be too large is not loaded at all.
    if (rtl::FileSize(fileName) > kMaxFileBytes) RaisePdfError(kTooLarge);
    std::string data = rtl::ReadFileBytes(fileName);
    // The file may have grown since its size was taken.
    if (static_cast<std::int64_t>(data.size()) > kMaxFileBytes) RaisePdfError(kTooLarge);
    return data;
}

std::string BytesToText(std::string_view bytes) {
    if (bytes.empty()) return {};
    // UTF-8 is tried first, because nearly any byte string could be read as Windows-1252. A lone
    // E9 is not valid UTF-8, so it is converted as Windows-1252 and comes out as the two bytes C3
    // A9.
    if (rtl::IsValidUtf8(bytes)) return std::string(bytes);
    return rtl::Cp1252ToUtf8(bytes);
}

std::string InflateBytes(std::string_view bytes) {
    std::string out;
    if (!InflateCapped(bytes, kMaxStreamBytes, out)) RaisePdfError("a PDF stream decompresses to more than 64 MB");
    return out;
}

std::string ApplyPngPredictor(std::string_view bytes, const TPdfObj* parameters) {
    const std::int64_t predictor = DictInt64OrDefault(parameters, "Predictor", 1);
    // A missing parameter dictionary also ends here, since the default is 1: the data comes back
    // unchanged.
    if (predictor <= 1) return std::string(bytes);
    if (predictor == 2) RaisePdfError("TIFF predictor not supported");
    const std::int64_t colors = DictInt64OrDefault(parameters, "Colors", 1);
    const std::int64_t bits = DictInt64OrDefault(parameters, "BitsPerComponent", 8);
    const std::int64_t columns = DictInt64OrDefault(parameters, "Columns", 1);
    if (colors < 1 || colors > kMaxColors || bits < 1 || bits > kMaxBitsPerComponent)
        RaisePdfError("invalid predictor parameters");
    const std::int64_t bitsPerPixel = colors * bits;
    // The distance in bytes to the corresponding byte of the pixel on the left, at least 1 for
    // pixels smaller than a byte. Three colors of 8 bits give 3; one color of 1 bit gives 1.
    const std::int64_t bpp = std::max<std::int64_t>((bitsPerPixel + 7) / 8, 1);
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    // More columns than the data has bits cannot make one complete row; stopping here
    // keeps the row arithmetic far from overflow.
    if (columns > size * 8 + 8) return {};
    // Bits are rounded up to whole bytes: 3 colors * 8 bits * 4 columns = 96 bits give 12 bytes.
    // Zero columns give 0 and raise below, which also keeps the row arithmetic meaningful.
    const std::int64_t rowLen = (bitsPerPixel * columns + 7) / 8;
    if (rowLen < 1) RaisePdfError("invalid predictor parameters");
    // Each row has one filter-type byte in front, hence the + 1. With a row length of 12, 26 bytes
    // hold 2 rows; an incomplete row at the end is dropped.
    const std::int64_t rows = size / (rowLen + 1);
    const std::size_t len = static_cast<std::size_t>(rowLen);
    std::string out(static_cast<std::size_t>(rows * rowLen), '\0');
    for (std::int64_t r = 0; r < rows; ++r) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data()) + r * (rowLen + 1);
        auto* cur = reinterpret_cast<std::uint8_t*>(out.data()) + r * rowLen;
        // Points into the output, not the input, because the filters refer to bytes that are
        // already decoded. The rows must therefore be decoded from top to bottom and each row from
        // left to right.
        const std::uint8_t* prev = r > 0 ? cur - rowLen : nullptr;
        const std::uint8_t type = in[0];
        const std::uint8_t* raw = in + 1;
        for (std::size_t i = 0; i < len; ++i) {
            // The neighbours to the left, above, and above left. Those outside the image count as
            // 0, so the first row and the first pixel of a row need no case of their own.
            const int a = i >= static_cast<std::size_t>(bpp) ? cur[i - static_cast<std::size_t>(bpp)] : 0;
            const int b = prev ? prev[i] : 0;
            const int c = (prev && i >= static_cast<std::size_t>(bpp)) ? prev[i - static_cast<std::size_t>(bpp)] : 0;
            int add = 0;
            switch (type) {
                case 1: add = a; break;
                case 2: add = b; break;
                case 3: add = (a + b) / 2; break;
                case 4: {
                    // The Paeth filter takes the neighbour closest to left + above - above left,
                    // and the order of the comparisons decides ties. For a = 10, b = 20, c = 15, p
                    // is 15 and the distances are 5, 5 and 0, so 15 is added.
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    add = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                // Type 0 stores the bytes as they are; an unknown type is handled in the same way.
                default: break;
            }
            cur[i] = static_cast<std::uint8_t>((raw[i] + add) & 0xFF);
        }
    }
    return out;
}

std::string DecodeStreamFilters(TPdfDoc* document, const TPdfObj& streamDict, std::string_view bytes) {
    // Without a document there is nothing to look references up in, so they stay as they are and a
    // referenced filter ends as unsupported.
    auto resolve = [document](TPdfObj* o) { return document ? document->Resolve(o) : o; };
    TPdfObj* filter = resolve(streamDict.Get("Filter"));
    if (!filter || filter->Kind == pkNull) return std::string(bytes);
    TPdfObj* parms = resolve(streamDict.Get("DecodeParms"));
    std::vector<TPdfObj*> filters;
    if (filter->Kind == pkArray) {
        // Each filter can expand the data again, so the length of the chain is bounded before a
        // filter runs.
        if (filter->Items.size() > kMaxFilters) RaisePdfError("too many stream filters");
        for (const auto& f : filter->Items) filters.push_back(resolve(f.get()));
    } else {
        filters.push_back(filter);
    }
    std::string data(bytes);
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const TPdfObj* f = filters[i];
        if (!IsName(f, "FlateDecode") && !IsName(f, "Fl"))
            RaisePdfError("unsupported stream filter " + (f ? f->Token : std::string()));
        const TPdfObj* p = nullptr;
        if (parms && parms->Kind == pkDict) {
            // An array of parameters is matched to the filters by position, and an entry that is
            // null or no dictionary leaves that filter without parameters.
            p = parms;
        } else if (parms && parms->Kind == pkArray && i < parms->Items.size()) {
            const TPdfObj* e = resolve(parms->Items[i].get());
            if (e && e->Kind == pkDict) p = e;
        }
        std::string inflated;
        if (document) {
            const std::int64_t left = document->DecodedBudgetLeft();
            // The tighter of the two limits applies. With 200 MiB already decoded, 56 MiB are
            // left, so the cap is 56 MiB and the first message is the right one; with 100 MiB
            // decoded the cap is 64 MiB and the second one is.
            const std::int64_t cap = std::min(kMaxStreamBytes, left);
            if (!InflateCapped(data, cap, inflated)) {
                if (cap < kMaxStreamBytes) RaisePdfError("the PDF's streams decompress to more than 256 MB");
                RaisePdfError("a PDF stream decompresses to more than 64 MB");
            }
            // Charged with the inflated size, before the predictor removes its filter-type bytes,
            // and for each filter of a chain.
            document->ChargeDecoded(static_cast<std::int64_t>(inflated.size()));
        } else {
            inflated = InflateBytes(data);
        }
        data = ApplyPngPredictor(inflated, p);
    }
    return data;
}

std::int64_t RequireDictInt(const TPdfObj* dict, std::string_view key) {
    const TPdfObj* v = dict ? dict->Get(key) : nullptr;
    // The value must be a number stored directly in the dictionary. A reference counts as missing,
    // and so does a null dictionary.
    if (!v || v->Kind != pkNumber) RaisePdfError("/" + std::string(key) + " missing");
    return v->AsInt();
}

std::int32_t DictIntOrDefault(const TPdfObj* dict, std::string_view key, std::int32_t def) {
    const TPdfObj* v = dict ? dict->Get(key) : nullptr;
    if (!v || v->Kind != pkNumber) return def;
    const std::int64_t n = v->AsInt();
    // A number outside 32 bits gives the default and is not clamped or cut off.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return def;
    return static_cast<std::int32_t>(n);
}

// ---- TPdfFile ----

TPdfFile::TPdfFile(const std::string& fileName, TAccess access) : FFileName(fileName) {
    const bool update = access == TAccess::Update;
    FHandle = ::open(fileName.c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (FHandle < 0) RaiseOpen(errno, fileName);
    // The destructor does not run when a constructor throws, so the handler at the end has to
    // release the mapping and the handle itself.
    try {
        struct stat st {};
        if (::fstat(FHandle, &st) != 0) RaiseOpen(errno, fileName);
        if (!S_ISREG(st.st_mode)) RaiseOpen(EISDIR, fileName);
        bool mapped = true;
        if (update) {
            // Readers hold the shared lock only for the moment of a parse.
            const auto deadline = std::chrono::steady_clock::now() + kLockWait;
            int err;
            // The lock is tried before the clock is looked at, so there is at least one attempt.
            // Errors other than EWOULDBLOCK end the wait at once.
            while ((err = TryLock(FHandle, LOCK_EX)) == EWOULDBLOCK &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(kLockPoll);
            if (err != 0) RaiseOpen(err, fileName);
        } else {
            // An update in progress may shrink the file: a copy is safe from that.
            mapped = TryLock(FHandle, LOCK_SH) == 0;
        }
        // The length may have changed before the lock was granted.
        if (mapped && ::fstat(FHandle, &st) != 0) RaiseOpen(errno, fileName);
        if (st.st_size > kMaxFileBytes) RaisePdfError(kTooLarge);
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of 0. An empty file therefore gets no mapping, FBytes stays empty,
        // and the failure comes later, when the document is parsed.
        if (mapped && size > 0) {
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, FHandle, 0);
            if (map == MAP_FAILED) RaiseOpen(errno, fileName);
            FMap = map;
            FMapSize = size;
            FBytes = std::string_view(static_cast<const char*>(map), size);
        } else if (!mapped) {
            // The size is only a hint for the reservation: without the lock the file may change,
            // so reading goes on to the end of the file and the limit is tested again after each
            // block.
            FCopy.reserve(size);
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(FHandle, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) RaiseOpen(errno, fileName);
                if (n == 0) break;
                FCopy.append(buf, static_cast<std::size_t>(n));
                if (static_cast<std::int64_t>(FCopy.size()) > kMaxFileBytes)
                    RaisePdfError(kTooLarge);
            }
            // Set after the last append, because growing FCopy may move its buffer and would leave
            // an earlier view dangling.
            FBytes = FCopy;
        }
    } catch (...) {
        if (FMap) ::munmap(FMap, FMapSize);
        ::close(FHandle);
        throw;
    }
}

TPdfFile::~TPdfFile() {
    if (FMap) ::munmap(FMap, FMapSize);
    // Closing releases the lock.
    ::close(FHandle);
}

// ---- TPdfDoc ----

TPdfDoc::TPdfDoc(std::string bytes)
    : FOwned(std::move(bytes)), FBuf(FOwned), FTrailer(std::make_unique<TPdfObj>(pkDict)) {
    if (static_cast<std::int64_t>(FBuf.size()) > kMaxFileBytes) RaisePdfError(kTooLarge);
    FLex = std::make_unique<TPdfLexer>(FBuf);
}

// FOwned stays empty here: the document works on the bytes of the TPdfFile, which therefore has to
// outlive it.
TPdfDoc::TPdfDoc(const TPdfFile& file)
    : FBuf(file.Bytes()), FTrailer(std::make_unique<TPdfObj>(pkDict)) {
    if (static_cast<std::int64_t>(FBuf.size()) > kMaxFileBytes) RaisePdfError(kTooLarge);
    FLex = std::make_unique<TPdfLexer>(FBuf);
}

TPdfDoc::~TPdfDoc() = default;

void TPdfDoc::ResetBudgets() {
    FWork = 0;
    FDecoded = 0;
    FEntriesRead = 0;
}

// The limit grows with the decoded bytes, because object streams and their contents are lexed too.
// After 1000 file bytes and 4000 decoded ones it is 8 * 5000 + 1048576 = 1088576.
std::int64_t TPdfDoc::WorkLimit() const {
    return kWorkPerByte * (static_cast<std::int64_t>(FBuf.size()) + FDecoded) + kWorkSlack;
}

void TPdfDoc::ChargeWork(std::int64_t units) {
    // Units of zero or less are ignored, so a lexer that was moved backwards cannot give work
    // back; the limit is still tested.
    if (units > 0) FWork += units;
    CheckWork();
}

// Stands apart from ChargeWork because handlers in Reconstruct call it after swallowing an error.
// FWork stays above the limit once it has passed it, so the test raises again and ends the
// reconstruction.
void TPdfDoc::CheckWork() {
    if (FWork > WorkLimit()) RaisePdfError("the PDF needs too much work to read");
}

// Does not test the budget: DecodeStreamFilters has already capped the output at what was left.
void TPdfDoc::ChargeDecoded(std::int64_t bytes) { FDecoded += bytes; }

std::int64_t TPdfDoc::DecodedBudgetLeft() const { return std::max<std::int64_t>(kDecodedBudget - FDecoded, 0); }

// Counts entries that AddXRef goes on to ignore as well. Otherwise a long chain of sections
// repeating the same numbers would cost time without ever filling FXRef.
void TPdfDoc::CountXRefEntry() {
    if (++FEntriesRead > kMaxXRefEntriesRead) RaisePdfError("too many PDF objects");
}

// The first entry for a number stays, so callers must add the newest section first. If object 5 is
// at 900 in the newest section and at 100 in an older one, 900 is kept. Free entries are stored as
// well, so an older section cannot bring back a number that a newer one has freed.
void TPdfDoc::AddXRef(std::int32_t number, std::int32_t kind, std::int64_t offset, std::int32_t gen) {
    if (number < 0) return;
    // Sections list their numbers in ascending runs; the hint makes those inserts cheap.
    const auto at = FXRef.lower_bound(number);
    if (at != FXRef.end() && at->first == number) return;
    if (FXRef.size() >= kMaxXRefEntries) RaisePdfError("too many PDF objects");
    FXRef.emplace_hint(at, number, TXRefEntry{kind, offset, gen});
}

// As in AddXRef, the value seen first wins, which makes the newest section's keys count. Values
// are cloned because the source dictionary belongs to the caller and is destroyed after the
// section has been read.
void TPdfDoc::MergeTrailer(const TPdfObj& dict) {
    for (const char* key : kTrailerKeys) {
        const TPdfObj* v = dict.Get(key);
        if (v && !FTrailer->Get(key)) FTrailer->SetValue(key, v->Clone());
    }
}

std::int32_t TPdfDoc::FindStartXRef() {
    static constexpr std::string_view kKeyword = "startxref";
    const std::int64_t len = static_cast<std::int64_t>(FBuf.size());
    const std::int64_t lowest = std::max<std::int64_t>(len - kStartXRefWindow, 0);
    // Searches backwards, so the last keyword within the window is used. For a buffer shorter than
    // the keyword the start is negative and the loop does not run.
    for (std::int64_t p = len - static_cast<std::int64_t>(kKeyword.size()); p >= lowest; --p) {
        if (FBuf.compare(static_cast<std::size_t>(p), kKeyword.size(), kKeyword) != 0) continue;
        // LoadChain returns this position, and Load compares it with the end of the last "%%EOF".
        FStartXRefAt = p;
        FLex->SetPos(static_cast<std::int32_t>(p + static_cast<std::int64_t>(kKeyword.size())));
        FLex->SkipWhite();
        const std::string run = FLex->ReadRegular();
        if (!IsPdfInteger(run)) RaisePdfError("invalid startxref");
        return TokenToInt32(run);
    }
    RaisePdfError("startxref not found");
}

// Parses "12 0 obj" and the object after it, and returns the two numbers as they stand in the
// file; comparing them with the expected ones is left to the caller. streamStart is the first data
// byte for a stream and -1 for any other object. FLex is moved, so callers must not count on its
// earlier position.
std::unique_ptr<TPdfObj> TPdfDoc::ReadObjectAt(std::int64_t offset, std::int32_t& number, std::int32_t& gen,
                                               std::int64_t& streamStart) {
    if (offset < 0 || offset >= static_cast<std::int64_t>(FBuf.size())) RaisePdfError("object offset out of range");
    TPdfLexer& lex = *FLex;
    lex.SetPos(static_cast<std::int32_t>(offset));
    lex.SkipWhite();
    const std::string num = lex.ReadRegular();
    if (!IsPdfInteger(num)) RaisePdfError("object number expected");
    lex.SkipWhite();
    const std::string generation = lex.ReadRegular();
    if (!IsPdfInteger(generation)) RaisePdfError("generation number expected");
    lex.SkipWhite();
    if (lex.ReadRegular() != "obj") RaisePdfError("\"obj\" expected");
    number = TokenToInt32(num);
    gen = TokenToInt32(generation);
    auto obj = lex.ParseObject();
    // Remembered because the search for "stream" reads one token too far when the object is not a
    // stream; the position is then put back.
    const std::int32_t after = lex.Pos();
    lex.SkipWhite();
    if (lex.ReadRegular() == "stream") {
        // The data begins after the line end that follows the keyword: CR LF, LF or CR alone is
        // skipped, at most one of each, because further such bytes may already be data.
        if (lex.Peek() == 13) lex.SetPos(lex.Pos() + 1);
        if (lex.Peek() == 10) lex.SetPos(lex.Pos() + 1);
        streamStart = lex.Pos();
    } else {
        streamStart = -1;
        lex.SetPos(after);
    }
    return obj;
}

// ReadObjectAt with its lexing counted as work, on the error path too.
std::unique_ptr<TPdfObj> TPdfDoc::ReadObjectAtCharged(std::int64_t offset, std::int32_t& number, std::int32_t& gen,
                                                      std::int64_t& streamStart) {
    std::unique_ptr<TPdfObj> obj;
    try {
        obj = ReadObjectAt(offset, number, gen, streamStart);
    } catch (...) {
        // Added directly and not through ChargeWork, whose own error would replace the one being
        // passed on. Handlers that swallow the error call CheckWork afterwards.
        if (FLex->Pos() > offset) FWork += FLex->Pos() - offset;
        throw;
    }
    // The look-ahead for "stream" may have been undone; count the furthest point.
    ChargeWork(std::max<std::int64_t>(FLex->Pos(), streamStart) - offset + 16);
    return obj;
}

std::string TPdfDoc::StreamData(const TPdfObj& dict, std::int64_t start) {
    static constexpr std::string_view kEnd = "endstream";
    const std::int64_t size = static_cast<std::int64_t>(FBuf.size());
    if (start < 0 || start > size) RaisePdfError("stream end not found");
    // Resolving may load another object and move FLex, which is why the start is passed in. While
    // the cross-reference sections are being read, a referenced /Length may not be in FXRef yet;
    // it then resolves to null and the search below finds the end.
    const TPdfObj* length = Resolve(dict.Get("Length"));
    if (length && length->IsInt()) {
        const std::int64_t n = length->AsInt();
        // Written as a subtraction, because start + n could overflow for a huge /Length.
        if (n >= 0 && n <= size - start) {
            std::int64_t p = start + n;
            while (p < size && IsPdfWhite(static_cast<std::uint8_t>(FBuf[static_cast<std::size_t>(p)]))) ++p;
            ChargeWork(p - start - n);
            // The declared length is believed only if "endstream" follows, with white space
            // allowed between. With start 100, length 50 and CR LF at 150, p stops at 152, the
            // keyword matches and exactly 50 bytes are returned. At the end of the buffer the
            // comparison is simply unequal.
            if (FBuf.compare(static_cast<std::size_t>(p), kEnd.size(), kEnd) == 0)
                return std::string(
                    FBuf.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)));
        }
    }
    const std::size_t found = FBuf.find(kEnd, static_cast<std::size_t>(start));
    ChargeWork((found == std::string::npos ? size : static_cast<std::int64_t>(found)) - start);
    if (found == std::string::npos) RaisePdfError("stream end not found");
    std::int64_t end = static_cast<std::int64_t>(found);
    // The line end before the keyword is not part of the data. If the keyword is found at 152
    // after CR LF, the end moves back to 150. At most one LF and one CR are removed, since others
    // may belong to the stream.
    if (end > start && FBuf[static_cast<std::size_t>(end - 1)] == '\n') --end;
    if (end > start && FBuf[static_cast<std::size_t>(end - 1)] == '\r') --end;
    return std::string(
        FBuf.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

// Reads one section of either form. previous receives the offset of the next older section, or -1
// at the end of the chain, and newest marks the section that startxref points to.
void TPdfDoc::ReadXRefTable(std::int64_t offset, bool newest, std::int64_t& previous) {
    if (offset < 0 || offset >= static_cast<std::int64_t>(FBuf.size()))
        RaisePdfError("cross-reference offset out of range");
    TPdfLexer& lex = *FLex;
    lex.SetPos(static_cast<std::int32_t>(offset));
    lex.SkipWhite();
    // The position after the white space. If the keyword is not "xref", the same place is read
    // again as an object whose dictionary must be a cross-reference stream.
    const std::int32_t runStart = lex.Pos();
    if (lex.ReadRegular() != "xref") {
        ReadXRefStream(runStart, newest, previous);
        return;
    }
    // Work is charged per subsection from this mark, so a long table reaches the limit while it is
    // being read and not just at its end.
    std::int32_t charged = lex.Pos();
    for (;;) {
        lex.SkipWhite();
        const std::string run = lex.ReadRegular();
        if (run == "trailer") {
            std::unique_ptr<TPdfObj> trailer = lex.ParseObject();
            ChargeWork(lex.Pos() - charged);
            if (trailer->Kind != pkDict) RaisePdfError("trailer dictionary expected");
            MergeTrailer(*trailer);
            if (newest) {
                FLastXRefOffset = static_cast<std::int32_t>(offset);
                FLastXRefIsStream = false;
            }
            const TPdfObj* stm = trailer->Get("XRefStm");
            if (stm && stm->IsInt()) {
                std::int64_t ignored = -1;
                ReadXRefStream(stm->AsInt(), false, ignored);
            }
            const TPdfObj* prev = trailer->Get("Prev");
            previous = (prev && prev->IsInt()) ? prev->AsInt() : -1;
            return;
        }
        if (!IsPdfInteger(run)) RaisePdfError("invalid cross-reference table");
        lex.SkipWhite();
        const std::string countRun = lex.ReadRegular();
        if (!IsPdfInteger(countRun)) RaisePdfError("invalid cross-reference table");
        // 64 bits, so that first + i cannot overflow; numbers that do not fit 32 bits are skipped
        // below. In a subsection "10 3" the entries belong to objects 10, 11 and 12.
        const std::int64_t first = TokenToInt32(run);
        const std::int32_t count = TokenToInt32(countRun);
        // The count is not tested beforehand: when the text runs out, the next token is no integer
        // and raises.
        for (std::int32_t i = 0; i < count; ++i) {
            lex.SkipWhite();
            const std::string off = lex.ReadRegular();
            lex.SkipWhite();
            const std::string gen = lex.ReadRegular();
            lex.SkipWhite();
            const std::string type = lex.ReadRegular();
            if (!IsPdfInteger(off) || !IsPdfInteger(gen)) RaisePdfError("invalid cross-reference entry");
            CountXRefEntry();
            const std::int64_t entryOffset = TokenToInt64(off);
            const std::int32_t entryGen = TokenToInt32(gen);
            const std::int64_t num = first + i;
            if (num <= std::numeric_limits<std::int32_t>::max())
                AddXRef(static_cast<std::int32_t>(num), type == "n" ? 1 : 0, entryOffset, entryGen);
        }
        ChargeWork(lex.Pos() - charged);
        charged = lex.Pos();
    }
}

void TPdfDoc::ReadXRefStream(std::int64_t offset, bool newest, std::int64_t& previous) {
    std::int32_t num = 0, gen = 0;
    std::int64_t start = -1;
    // The object is read straight from its offset and not through GetObject, because the table
    // that GetObject needs is what is being built here.
    const std::unique_ptr<TPdfObj> dict = ReadObjectAtCharged(offset, num, gen, start);
    if (dict->Kind != pkDict || start < 0 || !HasType(*dict, "XRef")) RaisePdfError("cross-reference stream expected");
    const std::string data = DecodeStreamFilters(this, *dict, StreamData(*dict, start));

    const TPdfObj* w = dict->Get("W");
    if (!w || w->Kind != pkArray || w->Items.size() < 3) RaisePdfError("invalid /W");
    std::int64_t widths[3];
    for (int i = 0; i < 3; ++i) {
        const TPdfObj* e = w->Items[static_cast<std::size_t>(i)].get();
        if (!e || !e->IsInt() || e->AsInt() < 0 || e->AsInt() > kMaxFieldWidth) RaisePdfError("invalid /W");
        // A field has 0 to 8 bytes, so its value fits the 64-bit result of ReadBigEndian.
        widths[i] = e->AsInt();
    }
    const std::int64_t entrySize = widths[0] + widths[1] + widths[2];
    if (entrySize <= 0) RaisePdfError("invalid /W");
    // The number of whole entries in the decoded data; an /Index count above it is refused, which
    // also keeps the loop below short.
    const std::int64_t capacity = static_cast<std::int64_t>(data.size()) / entrySize;

    std::vector<std::pair<std::int64_t, std::int64_t>> sections;
    const TPdfObj* index = dict->Get("Index");
    if (index && index->Kind == pkArray) {
        for (std::size_t i = 0; i + 1 < index->Items.size(); i += 2) {
            const std::int64_t first = index->Items[i] ? index->Items[i]->AsInt() : 0;
            const std::int64_t count = index->Items[i + 1] ? index->Items[i + 1]->AsInt() : 0;
            if (count < 0 || count > capacity) RaisePdfError("invalid /Index");
            sections.emplace_back(first, count);
        }
    } else {
        // Without /Index the section starts at object 0. /Size may be larger than the data; the
        // test for a whole entry ends the loop then.
        sections.emplace_back(0, DictInt64OrDefault(dict.get(), "Size", 0));
    }

    std::size_t pos = 0;
    const std::size_t step = static_cast<std::size_t>(entrySize);
    for (const auto& [first, count] : sections) {
        for (std::int64_t i = 0; i < count; ++i) {
            if (data.size() - pos < step) break;
            CountXRefEntry();
            // With /W [1 2 1] the bytes 01 01 2C 00 give kind 1, offset 300 and generation 0. For
            // kind 2 the second field is the number of the object stream and the third the index
            // within it.
            const std::uint64_t f1 = ReadBigEndian(data, pos, widths[0]);
            const std::uint64_t f2 = ReadBigEndian(data, pos + static_cast<std::size_t>(widths[0]), widths[1]);
            const std::uint64_t f3 =
                ReadBigEndian(data, pos + static_cast<std::size_t>(widths[0] + widths[1]), widths[2]);
            pos += step;
            const std::int64_t number = first + i;
            // Skipped only after pos has moved on, so the entries that follow stay aligned with
            // their numbers.
            if (number < 0 || number > std::numeric_limits<std::int32_t>::max()) continue;
            // A type field of width 0 means kind 1. A type too large for 32 bits becomes the
            // largest value and not a truncated one, which could pass for 1 or 2; GetObject
            // returns null for such a kind.
            const std::int32_t kind = widths[0] == 0 ? 1
                                      : f1 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                                          ? std::numeric_limits<std::int32_t>::max()
                                          : static_cast<std::int32_t>(f1);
            AddXRef(static_cast<std::int32_t>(number), kind, static_cast<std::int64_t>(f2),
                    static_cast<std::int32_t>(f3));
        }
    }

    MergeTrailer(*dict);
    if (newest) {
        FLastXRefOffset = static_cast<std::int32_t>(offset);
        FLastXRefIsStream = true;
    }
    const TPdfObj* prev = dict->Get("Prev");
    previous = (prev && prev->IsInt()) ? prev->AsInt() : -1;
}

// Clears whatever an attempt to load has filled in, budgets included, so the next attempt neither
// mixes its entries with the failed ones nor inherits their cost. Pointers returned by GetObject
// are invalid afterwards. FReconstructed and the buffer are kept.
void TPdfDoc::ResetState() {
    FXRef.clear();
    FObjects.clear();
    FStreamStart.clear();
    FObjStmData.clear();
    FTrailer = std::make_unique<TPdfObj>(pkDict);
    FLastXRefOffset = -1;
    FLastXRefIsStream = false;
    FStartXRefAt = -1;
    ResetBudgets();
}

std::int64_t TPdfDoc::LoadChain() {
    ResetState();
    std::int64_t offset = FindStartXRef();
    const std::int64_t at = FStartXRefAt;
    bool newest = true;
    std::set<std::int64_t> seen;
    // Offsets already visited end the loop, so a /Prev that points back to an earlier section does
    // not run forever. Sections are read from newest to oldest, as AddXRef and MergeTrailer
    // require.
    while (offset >= 0 && seen.insert(offset).second) {
        std::int64_t previous = -1;
        ReadXRefTable(offset, newest, previous);
        newest = false;
        offset = previous;
    }
    if (!FTrailer->Get("Root")) RaisePdfError("no document catalog");
    return at;
}

void TPdfDoc::Restrict(std::size_t size) {
    // The lexer was created for the longer buffer, so it has to be replaced along with it.
    FBuf = FBuf.substr(0, size);
    FLex = std::make_unique<TPdfLexer>(FBuf);
}

// Tries up to three ways in turn: the chain of the full buffer when bytes follow the last "%%EOF",
// the chain of the buffer cut there, and a scan of that buffer. An error from the scan reaches the
// caller.
void TPdfDoc::Load() {
    // An update cut off while it was appended leaves bytes after the last "%%EOF" that
    // end in no readable section; the file is then read as of that "%%EOF". Bytes there
    // that do carry one (a producer that left out the final "%%EOF") are kept.
    static constexpr std::string_view kEof = "%%EOF";
    const std::size_t eof = LastOf(FBuf, kEof);
    if (eof != std::string_view::npos) {
        // If "%%EOF" starts at 895 and a line feed follows, end is 901. A startxref keyword and a
        // section both at 901 or later keep the tail; otherwise the buffer is cut to 901 bytes.
        std::size_t end = eof + kEof.size();
        if (end < FBuf.size() && FBuf[end] == '\r') ++end;
        if (end < FBuf.size() && FBuf[end] == '\n') ++end;
        bool blank = true;
        for (std::size_t i = end; i < FBuf.size() && blank; ++i)
            blank = IsPdfWhite(static_cast<std::uint8_t>(FBuf[i]));
        if (!blank) {
            try {
                // The section itself must lie there too: an offset cut short may name an
                // older section.
                if (LoadChain() >= static_cast<std::int64_t>(end) &&
                    FLastXRefOffset >= static_cast<std::int64_t>(end))
                    return;
            } catch (const rtl::Exception&) {
            }
            Restrict(end);
        }
    }
    try {
        LoadChain();
    } catch (const rtl::Exception&) {
        Reconstruct();
    }
}

// Decodes an object stream once and keeps the result, since its objects are requested one at a
// time and decoding counts against the budget each time. Callers hold the returned reference while
// parsing, so the cache must not be cleared in between.
const std::string& TPdfDoc::ObjectStreamBytes(std::int32_t number) {
    auto it = FObjStmData.find(number);
    if (it != FObjStmData.end()) return it->second;
    std::string data = StreamBytes(number);
    return FObjStmData.try_emplace(number, std::move(data)).first->second;
}

// Reads the "number offset" pairs at the head of an object stream. A token that is no integer ends
// the list early, and the pairs read so far are returned, so callers must not expect n of them.
std::vector<TPdfDoc::TObjStmPair> TPdfDoc::ReadObjStmPairs(TPdfLexer& lex, std::int64_t n, std::int64_t stopAtIndex) {
    std::vector<TObjStmPair> pairs;
    const std::int32_t startPos = lex.Pos();
    for (std::int64_t i = 0; i < n; ++i) {
        lex.SkipWhite();
        const std::string num = lex.ReadRegular();
        lex.SkipWhite();
        const std::string off = lex.ReadRegular();
        if (!IsPdfInteger(num) || !IsPdfInteger(off)) break;
        pairs.push_back({TokenToInt32(num), TokenToInt64(off)});
        // Stopping at index 2 yields the three pairs 0 to 2, enough for GetObject to check its
        // index without reading a long header again for each object. An index that is not reached
        // leaves the whole list.
        if (i == stopAtIndex) break;
    }
    ChargeWork(lex.Pos() - startPos);
    return pairs;
}

// Offsets count from first: with first 20 and offset 15 the object starts at 35 in the decoded
// data. It uses a lexer of its own, so FLex keeps its place.
std::unique_ptr<TPdfObj> TPdfDoc::ParseInObjStm(const std::string& data, std::int64_t first, std::int64_t offset) {
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    TPdfLexer lex(data);
    // An offset outside the decoded data reads as its end.
    lex.SetPos(first >= 0 && offset >= 0 && first <= size && offset <= size - first
                   ? static_cast<std::int32_t>(first + offset)
                   : static_cast<std::int32_t>(size));
    const std::int32_t start = lex.Pos();
    std::unique_ptr<TPdfObj> obj;
    try {
        obj = lex.ParseObject();
    } catch (...) {
        FWork += std::max(lex.Pos() - start, 0);
        throw;
    }
    ChargeWork(lex.Pos() - start + 16);
    return obj;
}

// Returns the object, or null for a number that is unknown or free. The document owns the result,
// which stays valid until the state is reset. A failed load is not cached, so the next request
// tries again.
TPdfObj* TPdfDoc::GetObject(std::int32_t number) {
    if (auto it = FObjects.find(number); it != FObjects.end()) return it->second.get();
    const auto entry = FXRef.find(number);
    if (entry == FXRef.end()) return nullptr;
    // An object enters FObjects only when it is complete, so one that needs itself would recurse
    // without end. An entry that places object 5 in object stream 5 asks for 5 again and again
    // until this limit raises.
    if (FDepth > kMaxLoadsInProgress) RaisePdfError("object references nested too deeply");
    TPdfLevelGuard guard(FDepth);
    const TXRefEntry e = entry->second;
    std::unique_ptr<TPdfObj> obj;
    if (e.Kind == 1) {
        std::int32_t found = 0, gen = 0;
        std::int64_t start = -1;
        obj = ReadObjectAtCharged(e.Offset, found, gen, start);
        if (found != number) RaisePdfError("cross-reference entry points to the wrong object");
        // Only objects read directly from the file get a stream position, so one taken from an
        // object stream cannot act as a stream in StreamBytes.
        if (start >= 0) FStreamStart[number] = start;
    } else if (e.Kind == 2) {
        if (e.Offset < 0 || e.Offset > std::numeric_limits<std::int32_t>::max())
            RaisePdfError("object stream not found");
        const std::int32_t stmNum = static_cast<std::int32_t>(e.Offset);
        TPdfObj* stm = GetObject(stmNum);
        if (!stm || stm->Kind != pkDict) RaisePdfError("object stream not found");
        const std::string& data = ObjectStreamBytes(stmNum);
        const std::int64_t n = RequireDictInt(stm, "N");
        const std::int64_t first = RequireDictInt(stm, "First");
        if (n < 0 || n > kMaxObjStmObjects) RaisePdfError("too many objects in a PDF object stream");
        TPdfLexer lex(data);
        const std::vector<TObjStmPair> pairs = ReadObjStmPairs(lex, n, e.Gen);
        const TObjStmPair* hit = nullptr;
        // The index from the table is used only if the pair there carries the requested number.
        if (e.Gen >= 0 && static_cast<std::size_t>(e.Gen) < pairs.size() &&
            pairs[static_cast<std::size_t>(e.Gen)].Number == number) {
            hit = &pairs[static_cast<std::size_t>(e.Gen)];
        } else {
            // The index did not match: read all pairs and take the last with the number.
            lex.SetPos(0);
            const std::vector<TObjStmPair> all = ReadObjStmPairs(lex, n);
            for (auto it = all.rbegin(); it != all.rend(); ++it) {
                if (it->Number == number) {
                    obj = ParseInObjStm(data, first, it->Offset);
                    break;
                }
            }
            if (!obj) RaisePdfError("object not found in its object stream");
        }
        if (hit) obj = ParseInObjStm(data, first, hit->Offset);
    } else {
        return nullptr;
    }
    return FObjects.try_emplace(number, std::move(obj)).first->second.get();
}

TPdfObj* TPdfDoc::Resolve(TPdfObj* obj) {
    // The result can still be a reference: if 7 refers to 8 and 8 to 7, the loop stops after 32
    // steps. Callers therefore test for null and for the kind they need.
    for (int step = 0; step < kMaxResolveSteps && obj && obj->Kind == pkRef; ++step) obj = GetObject(obj->RefNum);
    return obj;
}

std::string TPdfDoc::StreamBytes(std::int32_t number) {
    // Has to come before the lookup in FStreamStart, because loading the object is what records
    // the position.
    TPdfObj* obj = GetObject(number);
    const auto start = FStreamStart.find(number);
    if (!obj || obj->Kind != pkDict || start == FStreamStart.end())
        RaisePdfError("stream object " + std::to_string(number) + " not found");
    return DecodeStreamFilters(this, *obj, StreamData(*obj, start->second));
}

// Collects the offsets of everything that looks like "number generation obj", without using any
// cross-reference data. A number found again replaces the earlier offset, because updates are
// appended and the later copy is the newer one.
void TPdfDoc::ReconstructScan(std::map<std::int32_t, std::int64_t>& headers) {
    const std::int64_t len = static_cast<std::int64_t>(FBuf.size());
    TPdfLexer& lex = *FLex;
    auto byteAt = [this](std::int64_t i) { return static_cast<std::uint8_t>(FBuf[static_cast<std::size_t>(i)]); };
    std::int64_t i = 0;
    while (i < len) {
        const std::uint8_t b = byteAt(i);
        // A token starts only after white space or a delimiter, so the 2 in "12 0 obj" is not
        // taken for the start of object 2.
        const bool tokenStart = i == 0 || IsPdfWhite(byteAt(i - 1)) || IsPdfDelimiter(byteAt(i - 1));
        if (!tokenStart || !((b >= '0' && b <= '9') || (b == 't' && i + 7 <= len))) {
            ++i;
            continue;
        }
        lex.SetPos(static_cast<std::int32_t>(i));
        const std::string run = lex.ReadRegular();
        const std::int64_t afterRun = lex.Pos();
        if (b == 't') {
            if (run == "trailer") {
                try {
                    std::unique_ptr<TPdfObj> d = lex.ParseObject();
                    if (d->Kind == pkDict && d->Get("Root")) {
                        // Each trailer with a /Root replaces the one before it entirely, so the
                        // last one in the file counts and its keys are not mixed with older ones.
                        // One that cannot be parsed is ignored.
                        FTrailer = std::make_unique<TPdfObj>(pkDict);
                        MergeTrailer(*d);
                    }
                } catch (const EPdfMetadata&) {
                }
                ChargeWork(lex.Pos() - i);
            }
            i = std::max(afterRun, i + 1);
            continue;
        }
        bool header = false;
        if (IsPdfInteger(run)) {
            lex.SkipWhite();
            if (IsPdfInteger(lex.ReadRegular())) {
                lex.SkipWhite();
                header = lex.ReadRegular() == "obj";
            }
        }
        ChargeWork(lex.Pos() - i);
        // An object number beyond 32 bits is no header we could use.
        const std::optional<std::int32_t> number = header ? rtl::TryStrToInt(run) : std::nullopt;
        if (number) {
            if (!headers.count(*number) && headers.size() >= kMaxXRefEntries) RaisePdfError("too many PDF objects");
            headers[*number] = i;
            i = lex.Pos();
        } else {
            // Continues after the first token, not after the look-ahead. In "5 12 0 obj" the
            // attempt at 5 fails, and the next one starts at 12 and finds the header.
            i = std::max(afterRun, i + 1);
        }
    }
}

void TPdfDoc::Reconstruct() {
    FReconstructed = true;
    ResetState();

    std::map<std::int32_t, std::int64_t> headers;
    ReconstructScan(headers);
    // All headers are entered before an object is read, because the object streams loaded below
    // may refer to other objects, for instance for their /Length.
    for (const auto& [number, offset] : headers) AddXRef(number, 1, offset, 0);

    std::vector<std::int32_t> objectStreams;
    for (const auto& [number, offset] : headers) {
        try {
            std::int32_t found = 0, gen = 0;
            std::int64_t start = -1;
            // Parsed to learn its type and then dropped, not cached, so the objects of a large
            // file are not all held in memory at once. One that cannot be parsed is left out of
            // this pass.
            const std::unique_ptr<TPdfObj> obj = ReadObjectAtCharged(offset, found, gen, start);
            if (obj->Kind != pkDict) continue;
            if (HasType(*obj, "ObjStm")) {
                objectStreams.push_back(number);
            } else if (HasType(*obj, "XRef")) {
                // These dictionaries and a catalog found directly are used only while there is no
                // /Root, so a trailer found by the scan takes precedence.
                if (!FTrailer->Get("Root")) MergeTrailer(*obj);
            } else if (HasType(*obj, "Catalog")) {
                if (!FTrailer->Get("Root")) FTrailer->SetValue("Root", MakeRef(number, gen));
            }
        } catch (const EPdfMetadata&) {
            CheckWork();
        } catch (const rtl::EConvertError&) {
            CheckWork();
        }
    }

    // Handled after the first pass, when each number found directly in the file is already in
    // FXRef and keeps its entry over one in an object stream. Between object streams the lower
    // stream number wins, because the list is in ascending order.
    for (const std::int32_t stmNum : objectStreams) {
        try {
            TPdfObj* stm = GetObject(stmNum);
            if (!stm || stm->Kind != pkDict) continue;
            const std::string& data = ObjectStreamBytes(stmNum);
            const std::int64_t n = RequireDictInt(stm, "N");
            const std::int64_t first = RequireDictInt(stm, "First");
            if (n < 0 || n > kMaxObjStmObjects) RaisePdfError("too many objects in a PDF object stream");
            TPdfLexer lex(data);
            const std::vector<TObjStmPair> pairs = ReadObjStmPairs(lex, n);
            for (std::size_t idx = 0; idx < pairs.size(); ++idx)
                if (!FXRef.count(pairs[idx].Number))
                    AddXRef(pairs[idx].Number, 2, stmNum, static_cast<std::int32_t>(idx));
            if (FTrailer->Get("Root")) continue;
            // Looks for the catalog inside the object stream, the last place it can be, since
            // files with object streams often keep it there. The generation is 0, as for any
            // object in such a stream.
            for (const TObjStmPair& pair : pairs) {
                const std::unique_ptr<TPdfObj> obj = ParseInObjStm(data, first, pair.Offset);
                if (obj->Kind == pkDict && HasType(*obj, "Catalog")) {
                    FTrailer->SetValue("Root", MakeRef(pair.Number, 0));
                    break;
                }
            }
        } catch (const EPdfMetadata&) {
            CheckWork();
        } catch (const rtl::EConvertError&) {
            CheckWork();
        }
    }

    // Without a catalog there is no starting point for the document, so the objects found are of
    // no use and the load fails.
    if (!FTrailer->Get("Root")) RaisePdfError("no document catalog found");
}

}  // namespace sorvane
