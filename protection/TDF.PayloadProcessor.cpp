#include "protection/TDF.PayloadProcessor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <zlib.h>

#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/TempFiles.h"
#include "protection/Crypto.OpenSSL.Internal.h"
#include "protection/Crypto.OpenSSL.Primitives.h"

namespace sorvane {

namespace {

using TCipherCtxPtr = TOpenSSLPtr<EVP_CIPHER_CTX, &TOpenSSLBinding::EVP_CIPHER_CTX_free>;

constexpr std::size_t InputBlockBytes = 1048576;     // reads of the file to protect
constexpr std::size_t ZlibBlockBytes = 65536;        // reads and writes around inflate
constexpr std::size_t FirstChunkBytes = 1048576;     // a larger segment size grows to it

std::string Base64Of(const std::uint8_t* AData, std::size_t ACount) {
    return rtl::Base64Encode(std::string_view(reinterpret_cast<const char*>(AData), ACount));
}

void CheckKeyLength(const TBytes& AKey) {
    if (AKey.size() != PayloadKeyBytes)
        throw rtl::Exception("Invalid AES-256 key length: " + std::to_string(AKey.size()) + " bytes.");
}

std::string SizeMismatch(const char* AWhat, std::size_t AExpected, std::size_t AGot) {
    return std::string(AWhat) + ": expected " + std::to_string(AExpected) + ", got " + std::to_string(AGot) + ".";
}

// A byte buffer for plaintext (compressed or not), wiped when it grows or goes.
class TPlainBuffer {
public:
    TPlainBuffer() = default;
    explicit TPlainBuffer(std::size_t ASize) : FData(ASize) {}
    TPlainBuffer(const TPlainBuffer&) = delete;
    TPlainBuffer& operator=(const TPlainBuffer&) = delete;
    ~TPlainBuffer() { rtl::WipeBytes(FData.data(), FData.size()); }

    std::uint8_t* data() { return FData.data(); }
    std::size_t size() const { return FData.size(); }
    // Grows to ASize keeping the first AKeep bytes; the old storage is wiped.
    void Grow(std::size_t ASize, std::size_t AKeep) {
        std::vector<std::uint8_t> bigger(ASize);
        std::memcpy(bigger.data(), FData.data(), std::min(AKeep, FData.size()));
        rtl::WipeBytes(FData.data(), FData.size());
        FData.swap(bigger);
    }

private:
    std::vector<std::uint8_t> FData;
};

// Incremental SHA-256 with the failure texts of the payload code.
class TSha256 {
public:
    TSha256() : FCtx(FreshOpenSSL().EVP_MD_CTX_new()) {
        CheckOpenSSLPointer(FCtx.get(), "SHA-256 context allocation failed");
        CheckOpenSSLResult(OpenSSL().EVP_DigestInit_ex(FCtx.get(), OpenSSL().EVP_sha256(), nullptr),
                           "SHA-256 init failed");
    }
    void Update(const void* AData, std::size_t ACount) {
        if (ACount == 0) return;
        CheckOpenSSLResult(OpenSSL().EVP_DigestUpdate(FCtx.get(), AData, ACount), "SHA-256 update failed");
    }
    TSHA256Digest Final() {
        TSHA256Digest digest{};
        unsigned int length = 0;
        CheckOpenSSLResult(OpenSSL().EVP_DigestFinal_ex(FCtx.get(), digest.data(), &length), "SHA-256 final failed");
        if (length != digest.size()) RaiseOpenSSLError("SHA-256 final failed");
        return digest;
    }

private:
    TMDCtxPtr FCtx;
};

// Reads as much of ACount as the stream still holds; fewer bytes only at its end.
std::size_t ReadFully(rtl::TStream& AStream, std::uint8_t* ABuffer, std::size_t ACount) {
    std::size_t done = 0;
    while (done < ACount) {
        const std::size_t n = AStream.Read(ABuffer + done, ACount - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

// ---- writing -----------------------------------------------------------------------

// Turns each chunk of the compressed stream into its stored segment and its list entry,
// hashing everything written.
class TSegmentWriter {
public:
    // Clear segments without AKey.
    TSegmentWriter(rtl::TStream& AOutput, TSegmentList& AList, const TBytes* AKey, const TBytes* ABaseIV,
                   const TBytes* AAAD)
        : FOutput(AOutput), FList(AList), FKey(AKey), FBaseIV(ABaseIV), FAAD(AAAD) {}

    void Put(const std::uint8_t* AChunk, std::size_t ACount) {
        TSegmentInfo info;
        info.SegmentSize = static_cast<std::int32_t>(ACount);
        if (FKey) {
            FCipher.resize(ACount);
            std::uint8_t tag[PayloadGcmTagBytes];
            EncryptPayloadSegment(*FKey, TPayloadProcessor::DeriveSegmentIV(*FBaseIV, FIndex), *FAAD, AChunk, ACount,
                                  FCipher.data(), tag);
            Write(FCipher.data(), ACount);
            Write(tag, sizeof tag);
            info.Tag.assign(tag, tag + sizeof tag);
        } else {
            const TSHA256Digest digest = TPayloadProcessor::CalculateSHA256(AChunk, static_cast<std::int64_t>(ACount));
            info.Tag.assign(digest.begin(), digest.end());
            Write(AChunk, ACount);
        }
        info.Hash = Base64Of(info.Tag.data(), info.Tag.size());
        FList.push_back(std::move(info));
        ++FIndex;
    }

    std::string HashText() {
        const TSHA256Digest digest = FHash.Final();
        return Base64Of(digest.data(), digest.size());
    }

private:
    void Write(const std::uint8_t* AData, std::size_t ACount) {
        FOutput.WriteBuffer(AData, ACount);
        FHash.Update(AData, ACount);
    }

    rtl::TStream& FOutput;
    TSegmentList& FList;
    const TBytes* FKey;
    const TBytes* FBaseIV;
    const TBytes* FAAD;
    std::int32_t FIndex = 0;
    std::vector<std::uint8_t> FCipher;
    TSha256 FHash;
};

// Deflates the whole input, from its start, into one zlib stream and hands it to the
// writer in chunks of ASegmentSize bytes (the last one shorter, never an empty one).
void CompressIntoSegments(rtl::TStream& AInput, std::int32_t ASegmentSize, TSegmentWriter& AWriter) {
    z_stream z{};
    if (const int rc = deflateInit(&z, Z_DEFAULT_COMPRESSION); rc != Z_OK) throw rtl::Exception(zError(rc));
    struct TDeflateEnd {
        z_stream& z;
        ~TDeflateEnd() { deflateEnd(&z); }
    } deflateEnd{z};

    const std::size_t segment = static_cast<std::size_t>(ASegmentSize);
    TPlainBuffer input(InputBlockBytes);
    TPlainBuffer chunk(std::min(segment, FirstChunkBytes));
    std::size_t fill = 0;
    AInput.SetPosition(0);
    bool finished = false;
    while (!finished) {
        const std::size_t n = ReadFully(AInput, input.data(), input.size());
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 || (flush == Z_FINISH && !finished)) {
            if (fill == chunk.size()) chunk.Grow(std::min(segment, chunk.size() * 2), fill);
            z.next_out = chunk.data() + fill;
            z.avail_out = static_cast<uInt>(chunk.size() - fill);
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw rtl::Exception(zError(rc));
            fill = chunk.size() - z.avail_out;
            finished = rc == Z_STREAM_END;
            if (fill == segment) {
                AWriter.Put(chunk.data(), fill);
                fill = 0;
            }
        }
    }
    if (fill > 0) AWriter.Put(chunk.data(), fill);
}

// ---- reading -----------------------------------------------------------------------

// The payload file ended before a declared segment or tag: a false result, not a fault.
struct TPayloadEndedEarly {};

// How the segments of a payload are checked.
struct TSegmentCheck {
    const TBytes* Key = nullptr;  // null for a clear payload
    const TBytes* BaseIV = nullptr;
    const TBytes* AAD = nullptr;
    bool AllowUnverified = false;
};

// The checked plaintext of the listed segments, in order, as a read-only stream. Each
// segment is read and verified as a whole before any byte of it is handed on.
class TSegmentReader : public rtl::TStream {
public:
    TSegmentReader(rtl::TStream& APayload, const TSegmentList& AList, const TSegmentCheck& ACheck)
        : FPayload(APayload), FList(AList), FCheck(ACheck) {}

    // Checks what the file's layout alone tells, segment by segment in order: the
    // declared size, that the file holds the segment and its tag, and (encrypted) that
    // the stored tag is the one the manifest lists. The content checks of the segments
    // before the first such fault come first, so the result is the one a reader going
    // through the segments in order meets. False for a payload that ends early.
    bool CheckLayout() {
        const std::int64_t fileSize = FPayload.Size();
        std::int64_t offset = 0;
        const std::size_t tagBytes = FCheck.Key ? PayloadGcmTagBytes : 0;
        std::size_t largest = 0;
        for (std::size_t i = 0; i < FList.size(); ++i) {
            const std::int32_t size = FList[i].SegmentSize;
            std::string fault;
            bool endedEarly = false;
            if (size < 1 || size > PayloadMaxSegmentBytes) {
                fault = "Segment " + std::to_string(i) + " declares an implausible size (" + std::to_string(size) +
                        " bytes).";
            } else if (fileSize - offset < static_cast<std::int64_t>(size + tagBytes)) {
                endedEarly = true;
            } else if (FCheck.Key) {
                std::uint8_t tag[PayloadGcmTagBytes];
                FPayload.SetPosition(offset + size);
                if (ReadFully(FPayload, tag, sizeof tag) != sizeof tag) endedEarly = true;
                else if (!SameSecretText(Base64Of(tag, sizeof tag), FList[i].Hash)) fault = TagFault(i);
            }
            if (endedEarly || !fault.empty()) {
                Allocate(largest);
                for (std::size_t k = 0; k < i; ++k) {
                    if (!Load(k)) return false;
                }
                if (endedEarly) return false;
                throw rtl::Exception(fault);
            }
            largest = std::max(largest, static_cast<std::size_t>(size));
            offset += static_cast<std::int64_t>(size + tagBytes);
        }
        Allocate(largest);
        return true;
    }

    // Reads and checks the segments not handed on yet (the zlib stream may end before
    // the data of the last ones is needed).
    void CheckRemaining() {
        while (FNext < FList.size()) {
            if (!Load(FNext)) throw TPayloadEndedEarly{};
        }
    }

    std::size_t Read(void* ABuffer, std::size_t ACount) override {
        auto* out = static_cast<std::uint8_t*>(ABuffer);
        std::size_t done = 0;
        while (done < ACount) {
            if (FPlainPos == FPlainLength) {
                if (FNext >= FList.size()) break;
                if (!Load(FNext)) throw TPayloadEndedEarly{};
            }
            const std::size_t n = std::min(ACount - done, FPlainLength - FPlainPos);
            std::memcpy(out + done, FPlain->data() + FPlainPos, n);
            FPlainPos += n;
            done += n;
        }
        FServed += static_cast<std::int64_t>(done);
        return done;
    }
    std::size_t Write(const void*, std::size_t) override { throw rtl::EStreamError("Stream write error"); }
    std::int64_t Seek(std::int64_t AOffset, rtl::TSeekOrigin AOrigin) override {
        if (AOffset == 0 && AOrigin == rtl::TSeekOrigin::soCurrent) return FServed;
        throw rtl::EStreamError("Invalid stream position");
    }
    void SetSize(std::int64_t) override { throw rtl::EStreamError("Stream write error"); }

private:
    static std::string TagFault(std::size_t AIndex) {
        return "Segment " + std::to_string(AIndex) + " authentication tag validation failed.";
    }

    void Allocate(std::size_t ALargest) {
        FPlain = std::make_unique<TPlainBuffer>(ALargest);
        if (FCheck.Key) FCipher.resize(ALargest);
    }

    // Reads segment AIndex (the next in order) and leaves its checked plaintext in
    // FPlain. False when the file ends first.
    bool Load(std::size_t AIndex) {
        const TSegmentInfo& info = FList[AIndex];
        const auto size = static_cast<std::size_t>(info.SegmentSize);
        FPayload.SetPosition(FOffset);
        const auto index = static_cast<std::int32_t>(AIndex);
        if (FCheck.Key) {
            std::uint8_t tag[PayloadGcmTagBytes];
            if (ReadFully(FPayload, FCipher.data(), size) != size) return false;
            if (ReadFully(FPayload, tag, sizeof tag) != sizeof tag) return false;
            // Checked again: the layout check read the tag in an earlier pass.
            if (!SameSecretText(Base64Of(tag, sizeof tag), info.Hash)) throw rtl::Exception(TagFault(AIndex));
            DecryptPayloadSegment(*FCheck.Key, TPayloadProcessor::DeriveSegmentIV(*FCheck.BaseIV, index), *FCheck.AAD,
                                  FCipher.data(), size, tag, FPlain->data());
            FOffset += static_cast<std::int64_t>(size + sizeof tag);
        } else {
            if (ReadFully(FPayload, FPlain->data(), size) != size) return false;
            const TSHA256Digest digest =
                TPayloadProcessor::CalculateSHA256(FPlain->data(), static_cast<std::int64_t>(size));
            if (!SameSecretText(Base64Of(digest.data(), digest.size()), info.Hash) && !FCheck.AllowUnverified)
                throw rtl::Exception("Segment " + std::to_string(AIndex) + " integrity check failed.");
            FOffset += static_cast<std::int64_t>(size);
        }
        FPlainPos = 0;
        FPlainLength = size;
        FNext = AIndex + 1;
        return true;
    }

    rtl::TStream& FPayload;
    const TSegmentList& FList;
    TSegmentCheck FCheck;
    std::unique_ptr<TPlainBuffer> FPlain;
    std::vector<std::uint8_t> FCipher;
    std::size_t FNext = 0;
    std::int64_t FOffset = 0;
    std::size_t FPlainPos = 0;
    std::size_t FPlainLength = 0;
    std::int64_t FServed = 0;
};

// The decompressed form of a zlib stream read from ASource. The zlib library's error
// text is raised for a corrupt stream, and for one that ends before its end marker.
// Whatever follows the end marker is not read as data.
class TZDecompressionStream : public rtl::TStream {
public:
    explicit TZDecompressionStream(rtl::TStream& ASource) : FSource(ASource), FInput(ZlibBlockBytes) {
        if (const int rc = inflateInit(&FZ); rc != Z_OK) throw EZDecompressionError(zError(rc));
    }
    ~TZDecompressionStream() override { inflateEnd(&FZ); }

    std::size_t Read(void* ABuffer, std::size_t ACount) override {
        if (FEnded || ACount == 0) return 0;
        const auto want = static_cast<uInt>(std::min<std::size_t>(ACount, UINT_MAX));
        FZ.next_out = static_cast<Bytef*>(ABuffer);
        FZ.avail_out = want;
        while (FZ.avail_out > 0) {
            if (FZ.avail_in == 0) {
                const std::size_t n = FSource.Read(FInput.data(), FInput.size());
                if (n == 0) throw EZDecompressionError(zError(Z_BUF_ERROR));
                FZ.next_in = FInput.data();
                FZ.avail_in = static_cast<uInt>(n);
            }
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                FEnded = true;
                break;
            }
            if (rc != Z_OK && !(rc == Z_BUF_ERROR && FZ.avail_in == 0)) throw EZDecompressionError(zError(rc));
        }
        const std::size_t done = want - FZ.avail_out;
        FTotal += static_cast<std::int64_t>(done);
        return done;
    }
    std::size_t Write(const void*, std::size_t) override { throw rtl::EStreamError("Stream write error"); }
    std::int64_t Seek(std::int64_t AOffset, rtl::TSeekOrigin AOrigin) override {
        if (AOffset == 0 && AOrigin == rtl::TSeekOrigin::soCurrent) return FTotal;
        throw rtl::EStreamError("Invalid stream position");
    }
    void SetSize(std::int64_t) override { throw rtl::EStreamError("Stream write error"); }

private:
    rtl::TStream& FSource;
    TPlainBuffer FInput;
    z_stream FZ{};
    bool FEnded = false;
    std::int64_t FTotal = 0;
};

// Checks every listed segment of the payload file, decompresses them within the limit
// into a file beside AOutputFile that has no name yet, and only then puts it there.
bool ReadPayload(const std::string& AInputFile, const std::string& AOutputFile, const TSegmentList& AList,
                 const TSegmentCheck& ACheck, std::int64_t AMaxOutputSize) {
    rtl::TFileStream payload(AInputFile, rtl::TFileMode::fmOpenRead);
    TSegmentReader segments(payload, AList, ACheck);
    try {
        if (!segments.CheckLayout()) return false;
        rtl::TTempFile temp(AOutputFile);
        {
            rtl::TFileStream output(temp.Path(), rtl::TFileMode::fmOpenWrite);
            TZDecompressionStream plain(segments);
            CopyDecompressedLimited(plain, output, AMaxOutputSize);
            segments.CheckRemaining();
        }
        rtl::TPlaceOptions place;  // plaintext: private even over a more open file
        place.NewMode = 0600;
        place.PrivateMode = true;
        temp.Commit(place);
        return true;
    } catch (const TPayloadEndedEarly&) {
        // The file shrank after its layout was checked.
        return false;
    }
}

}  // namespace

// ---- TPayloadProcessor ---------------------------------------------------------------

TSHA256Digest TPayloadProcessor::CalculateSHA256(const void* AData, std::int64_t ALength) {
    TSha256 sha;
    if (AData != nullptr && ALength > 0) sha.Update(AData, static_cast<std::size_t>(ALength));
    return sha.Final();
}

TSegmentIV TPayloadProcessor::DeriveSegmentIV(const TBytes& AMasterIV, std::int32_t ASegmentIndex) {
    const auto index = static_cast<std::uint32_t>(ASegmentIndex);
    const std::uint8_t counter[4] = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                                     static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
    TSha256 sha;
    sha.Update(AMasterIV.data(), AMasterIV.size());
    sha.Update(counter, sizeof counter);
    const TSHA256Digest digest = sha.Final();
    TSegmentIV iv{};
    std::copy_n(digest.begin(), iv.size(), iv.begin());
    return iv;
}

bool TPayloadProcessor::EncryptFile(rtl::TStream& AInputStream, rtl::TStream& AOutputStream, const TBytes& AMasterDEK,
                                    const TBytes& AMasterIV, const TBytes& AAAD, std::int32_t ASegmentSizeDefault,
                                    TSegmentList& ASegmentsList, std::string& ACiphertextHash) {
    ACiphertextHash.clear();
    CheckPayloadKeyParams(AMasterDEK, AMasterIV, ASegmentSizeDefault);
    TSegmentWriter writer(AOutputStream, ASegmentsList, &AMasterDEK, &AMasterIV, &AAAD);
    CompressIntoSegments(AInputStream, ASegmentSizeDefault, writer);
    ACiphertextHash = writer.HashText();
    return true;
}

bool TPayloadProcessor::CompressFile(rtl::TStream& AInputStream, rtl::TStream& AOutputStream,
                                     std::int32_t ASegmentSizeDefault, TSegmentList& ASegmentsList,
                                     std::string& APayloadHash) {
    APayloadHash.clear();
    if (ASegmentSizeDefault <= 0) throw rtl::Exception("Segment size must be greater than zero.");
    TSegmentWriter writer(AOutputStream, ASegmentsList, nullptr, nullptr, nullptr);
    CompressIntoSegments(AInputStream, ASegmentSizeDefault, writer);
    APayloadHash = writer.HashText();
    return true;
}

bool TPayloadProcessor::DecryptFile(const std::string& AInputFile, const std::string& AOutputFile,
                                    const TBytes& AMasterDEK, const TBytes& AMasterIV, const TBytes& AAAD,
                                    const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize) {
    CheckPayloadKeyParams(AMasterDEK, AMasterIV, 1);
    TSegmentCheck check;
    check.Key = &AMasterDEK;
    check.BaseIV = &AMasterIV;
    check.AAD = &AAAD;
    return ReadPayload(AInputFile, AOutputFile, ASegmentsList, check, AMaxOutputSize);
}

bool TPayloadProcessor::DecompressFile(const std::string& AInputFile, const std::string& AOutputFile,
                                       const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize,
                                       bool AAllowUnverified) {
    TSegmentCheck check;
    check.AllowUnverified = AAllowUnverified;
    return ReadPayload(AInputFile, AOutputFile, ASegmentsList, check, AMaxOutputSize);
}

// ---- module routines -------------------------------------------------------------------

TBytes BuildSegmentAad(const std::string& AObjectId) {
    std::string escaped;
    escaped.reserve(AObjectId.size());
    for (const char c : AObjectId) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    const std::string text = std::string("{\"aadProfile\":\"") + PayloadSegmentAadProfile + "\",\"objectId\":\"" +
                             escaped + "\",\"payloadUrl\":\"0.payload\"}";
    return TTDFCryptoEngine::GetCanonicalJSON(text);
}

void CheckPayloadKeyParams(const TBytes& ADEK, const TBytes& ABaseIV, std::int32_t ASegmentSize) {
    CheckKeyLength(ADEK);
    if (ABaseIV.size() != PayloadBaseIVBytes)
        throw rtl::Exception("Invalid AES-GCM base IV length: " + std::to_string(ABaseIV.size()) + " bytes.");
    if (ASegmentSize <= 0) throw rtl::Exception("Segment size must be greater than zero.");
}

void CopyDecompressedLimited(rtl::TStream& ADecompressionStream, rtl::TStream& ADestination, std::int64_t ALimit) {
    TPlainBuffer block(ZlibBlockBytes);
    std::int64_t total = 0;
    for (;;) {
        const std::size_t n = ADecompressionStream.Read(block.data(), block.size());
        if (n == 0) break;
        total += static_cast<std::int64_t>(n);
        if (total > ALimit)
            throw rtl::Exception("Decompressed payload exceeds the expected size (limit " + std::to_string(ALimit) +
                                 " bytes) - refusing to continue.");
        ADestination.WriteBuffer(block.data(), n);
    }
}

void EncryptPayloadSegment(const TBytes& AKey, const TSegmentIV& AIV, const TBytes& AAAD, const std::uint8_t* AInput,
                           std::size_t ACount, std::uint8_t* AOutput, std::uint8_t* ATag) {
    CheckKeyLength(AKey);
    const TOpenSSLBinding& ssl = FreshOpenSSL();
    if (ACount > static_cast<std::size_t>(INT_MAX)) RaiseOpenSSLError("AES-GCM encrypt update failed");
    TCipherCtxPtr ctx(ssl.EVP_CIPHER_CTX_new());
    CheckOpenSSLPointer(ctx.get(), "AES-GCM encryption context allocation failed");
    // The GCM default IV length is the 12 bytes of a segment IV.
    CheckOpenSSLResult(ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, AKey.data(), AIV.data()),
                       "AES-GCM encrypt init failed");
    int written = 0;
    if (!AAAD.empty()) {
        CheckOpenSSLResult(ssl.EVP_EncryptUpdate(ctx.get(), nullptr, &written, AAAD.data(), static_cast<int>(AAAD.size())),
                           "AES-GCM encrypt AAD update failed");
    }
    written = 0;
    // No data at all needs no update: a null output would make it additional data.
    if (ACount > 0) {
        CheckOpenSSLResult(ssl.EVP_EncryptUpdate(ctx.get(), AOutput, &written, AInput, static_cast<int>(ACount)),
                           "AES-GCM encrypt update failed");
    }
    if (static_cast<std::size_t>(written) != ACount)
        throw rtl::Exception(SizeMismatch("AES-GCM encrypted segment length mismatch", ACount, written));
    std::uint8_t tail[PayloadGcmTagBytes];
    int tailCount = 0;
    CheckOpenSSLResult(ssl.EVP_EncryptFinal_ex(ctx.get(), tail, &tailCount), "AES-GCM encrypt final failed");
    if (tailCount != 0)
        throw rtl::Exception("AES-GCM unexpected final encrypted byte count: " + std::to_string(tailCount) + ".");
    CheckOpenSSLResult(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(PayloadGcmTagBytes), ATag),
                       "AES-GCM get tag failed");
}

void DecryptPayloadSegment(const TBytes& AKey, const TSegmentIV& AIV, const TBytes& AAAD, const std::uint8_t* AInput,
                           std::size_t ACount, const std::uint8_t* ATag, std::uint8_t* AOutput) {
    CheckKeyLength(AKey);
    const TOpenSSLBinding& ssl = FreshOpenSSL();
    if (ACount > static_cast<std::size_t>(INT_MAX)) RaiseOpenSSLError("AES-GCM decrypt update failed");
    TCipherCtxPtr ctx(ssl.EVP_CIPHER_CTX_new());
    CheckOpenSSLPointer(ctx.get(), "AES-GCM decryption context allocation failed");
    CheckOpenSSLResult(ssl.EVP_DecryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, AKey.data(), AIV.data()),
                       "AES-GCM decrypt init failed");
    int written = 0;
    if (!AAAD.empty()) {
        CheckOpenSSLResult(ssl.EVP_DecryptUpdate(ctx.get(), nullptr, &written, AAAD.data(), static_cast<int>(AAAD.size())),
                           "AES-GCM decrypt AAD update failed");
    }
    std::uint8_t tag[PayloadGcmTagBytes];
    std::memcpy(tag, ATag, sizeof tag);
    CheckOpenSSLResult(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(sizeof tag), tag),
                       "AES-GCM set tag failed");
    written = 0;
    if (ACount > 0) {
        CheckOpenSSLResult(ssl.EVP_DecryptUpdate(ctx.get(), AOutput, &written, AInput, static_cast<int>(ACount)),
                           "AES-GCM decrypt update failed");
    }
    std::uint8_t tail[PayloadGcmTagBytes];
    int tailCount = 0;
    if (ssl.EVP_DecryptFinal_ex(ctx.get(), tail, &tailCount) <= 0) {
        // Plaintext that failed its tag must not stay behind in the caller's buffer.
        rtl::WipeBytes(AOutput, ACount);
        ssl.ERR_clear_error();
        throw rtl::Exception("Segment Integrity Check Failed (Bad Password or Corrupt Data)");
    }
    const std::size_t total = static_cast<std::size_t>(written) + static_cast<std::size_t>(tailCount);
    if (total != ACount) {
        rtl::WipeBytes(AOutput, ACount);
        throw rtl::Exception(SizeMismatch("AES-GCM decrypted segment length mismatch", ACount, total));
    }
}

}  // namespace sorvane
