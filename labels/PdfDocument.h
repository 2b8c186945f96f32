#pragma once
// Loading a PDF file: the cross-reference chain (tables, streams, hybrid files), lazy
// objects including those in object streams, decoded stream contents, and rebuilding the
// object table by scanning when the cross-reference data cannot be read. Every loop over
// file data is bounded, so a hostile file ends in EPdfMetadata.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "labels/PdfLexer.h"

namespace sorvane {

// Where one object lives. Kind 0 = free, 1 = at a file offset, 2 = inside an object stream.
struct TXRefEntry {
    std::int32_t Kind = 0;
    std::int64_t Offset = 0;  // file offset (kind 1) or object-stream number (kind 2)
    std::int32_t Gen = 0;     // generation (kind 1) or index in the object stream (kind 2)
};

// A PDF file opened for parsing in place, at most 256 MiB. For reading, the file is
// mapped read-only under a shared lock, so that an update, which may cut torn bytes off
// the end, cannot shrink it under the map; while an update holds the file it is read into
// memory instead. For an update, it is opened for reading and writing and mapped under
// the exclusive lock, which stays held until the object is destroyed.
class TPdfFile {
  public:
    enum class TAccess { Read, Update };
    TPdfFile(const std::string& fileName, TAccess access);
    ~TPdfFile();
    TPdfFile(const TPdfFile&) = delete;
    TPdfFile& operator=(const TPdfFile&) = delete;

    // The file's bytes when it was opened.
    std::string_view Bytes() const { return FBytes; }
    int Handle() const { return FHandle; }
    const std::string& FileName() const { return FFileName; }

  private:
    std::string FFileName;
    int FHandle = -1;
    void* FMap = nullptr;
    std::size_t FMapSize = 0;
    std::string FCopy;
    std::string_view FBytes;
};

class TPdfDoc {
public:
    // Takes the whole file; more than 256 MiB is refused.
    explicit TPdfDoc(std::string bytes);
    // Parses the file's bytes in place; the file must outlive the document.
    explicit TPdfDoc(const TPdfFile& file);
    virtual ~TPdfDoc();
    TPdfDoc(const TPdfDoc&) = delete;
    TPdfDoc& operator=(const TPdfDoc&) = delete;

    // Reads the cross-reference chain; on any error rebuilds the table instead.
    void Load();
    // Rebuilds trailer and table by scanning the whole file.
    void Reconstruct();
    // The parsed object (owned by the document), or nullptr when the number has no
    // entry or a free one.
    TPdfObj* GetObject(std::int32_t number);
    // Follows references, at most 32 steps.
    TPdfObj* Resolve(TPdfObj* obj);
    // The decoded data of a stream object.
    std::string StreamBytes(std::int32_t number);

    const std::map<std::int32_t, TXRefEntry>& XRef() const { return FXRef; }
    TPdfObj* Trailer() const { return FTrailer.get(); }
    std::int32_t LastXRefOffset() const { return FLastXRefOffset; }
    bool LastXRefIsStream() const { return FLastXRefIsStream; }
    bool Reconstructed() const { return FReconstructed; }
    // The bytes the document was read from: after Load, the file as of its last complete
    // update when bytes after the last "%%EOF" held no end section that reads (an update
    // cut off by a crash); the whole file otherwise.
    std::string_view Bytes() const { return FBuf; }

  protected:
    void AddXRef(std::int32_t number, std::int32_t kind, std::int64_t offset, std::int32_t gen);
    void MergeTrailer(const TPdfObj& dict);
    std::int32_t FindStartXRef();
    std::unique_ptr<TPdfObj> ReadObjectAt(std::int64_t offset, std::int32_t& number, std::int32_t& gen,
                                          std::int64_t& streamStart);
    std::string StreamData(const TPdfObj& dict, std::int64_t start);
    void ReadXRefTable(std::int64_t offset, bool newest, std::int64_t& previous);
    void ReadXRefStream(std::int64_t offset, bool newest, std::int64_t& previous);
    const std::string& ObjectStreamBytes(std::int32_t number);

private:
    struct TObjStmPair {
        std::int32_t Number;
        std::int64_t Offset;
    };
    // The leading (number, offset) pairs of a decoded object stream; reading stops at the
    // first pair that is not two integers. stopAtIndex >= 0 stops once that index is read.
    std::vector<TObjStmPair> ReadObjStmPairs(TPdfLexer& lex, std::int64_t n, std::int64_t stopAtIndex = -1);
    std::unique_ptr<TPdfObj> ParseInObjStm(const std::string& data, std::int64_t first, std::int64_t offset);
    std::unique_ptr<TPdfObj> ReadObjectAtCharged(std::int64_t offset, std::int32_t& number, std::int32_t& gen,
                                                 std::int64_t& streamStart);
    // Budgets of one pass over the file (Load, or Reconstruct): lexing and searching
    // work in proportion to the bytes there are, decoded bytes, and cross-reference
    // entries read.
    void ResetBudgets();
    std::int64_t WorkLimit() const;
    void ChargeWork(std::int64_t units);
    // After a skipped error: a spent work budget ends the pass.
    void CheckWork();
    void ChargeDecoded(std::int64_t bytes);
    std::int64_t DecodedBudgetLeft() const;
    void CountXRefEntry();
    friend std::string DecodeStreamFilters(TPdfDoc* document, const TPdfObj& streamDict, std::string_view bytes);
    void ReconstructScan(std::map<std::int32_t, std::int64_t>& headers);
    // Forgets everything read (table, trailer, caches, budgets).
    void ResetState();
    // Reads the cross-reference chain; raises on every error. Returns the offset of the
    // "startxref" keyword it started from.
    std::int64_t LoadChain();
    // Makes only the first size bytes the document's bytes.
    void Restrict(std::size_t size);

    std::string FOwned;
    std::string_view FBuf;
    std::unique_ptr<TPdfLexer> FLex;
    std::map<std::int32_t, TXRefEntry> FXRef;
    std::unique_ptr<TPdfObj> FTrailer;
    std::unordered_map<std::int32_t, std::unique_ptr<TPdfObj>> FObjects;
    std::unordered_map<std::int32_t, std::int64_t> FStreamStart;
    std::unordered_map<std::int32_t, std::string> FObjStmData;
    std::int32_t FLastXRefOffset = -1;
    bool FLastXRefIsStream = false;
    bool FReconstructed = false;
    std::int32_t FDepth = 0;
    std::int64_t FStartXRefAt = -1;
    std::int64_t FWork = 0;
    std::int64_t FDecoded = 0;
    std::int64_t FEntriesRead = 0;
};

// The whole file (at most 256 MiB); opened read-only.
std::string ReadPdfFileBytes(const std::string& fileName);
// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252; '' for no bytes.
std::string BytesToText(std::string_view bytes);
// Inflates a zlib stream; at most 64 MiB of output.
std::string InflateBytes(std::string_view bytes);
// Undoes PNG prediction as /DecodeParms describe it (parameters may be nullptr).
std::string ApplyPngPredictor(std::string_view bytes, const TPdfObj* parameters);
// Applies the stream's /Filter chain; references are resolved through the document,
// which also carries the decoded-bytes budget (document may be nullptr).
std::string DecodeStreamFilters(TPdfDoc* document, const TPdfObj& streamDict, std::string_view bytes);
// The integer stored directly under the key; raises "/<key> missing" otherwise.
std::int64_t RequireDictInt(const TPdfObj* dict, std::string_view key);
// The same with a default (also for a nullptr dictionary or a value beyond 32 bits).
std::int32_t DictIntOrDefault(const TPdfObj* dict, std::string_view key, std::int32_t def);

}  // namespace sorvane
