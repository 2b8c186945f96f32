/*
 * Checks the arguments of the payload calls, passes the work to the pipeline, and supplies the
 * hash and cipher steps for single segments. The file calls bundle their key material into a
 * TSegmentKey, or pass null for a clear payload, and leave threading, compression and segment
 * order to WritePayloadSegments and ReadPayloadSegments. The segment functions near the end create
 * and free their own cipher context in each call, so no cipher state carries over from one segment
 * to the next. Faults found here are raised as exceptions; a false result can only come from
 * ReadPayloadSegments.
 */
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
#include "protection/TDF.PayloadPipeline.h"

namespace sorvane {

namespace {

using TCipherCtxPtr = TOpenSSLPtr<EVP_CIPHER_CTX, &TOpenSSLBinding::EVP_CIPHER_CTX_free>;

constexpr std::size_t ZlibBlockBytes = 65536;  // the copy's blocks

// OpenSSL gets only a pointer to the key and reads 32 bytes from it for AES-256, so a shorter
// vector would be read past its end.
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
    // A copy would be a second block of plaintext in memory. Deleting the copy operations also
    // keeps the compiler from adding move operations, so the bytes stay with one object.
    TPlainBuffer(const TPlainBuffer&) = delete;
    TPlainBuffer& operator=(const TPlainBuffer&) = delete;
    // The wipe runs before the vector frees its memory, and also when an exception unwinds the
    // stack, as when CopyDecompressedLimited raises at its limit.
    ~TPlainBuffer() { rtl::WipeBytes(FData.data(), FData.size()); }

    std::uint8_t* data() { return FData.data(); }
    std::size_t size() const { return FData.size(); }

private:
    std::vector<std::uint8_t> FData;
};


}  // namespace

// ---- TSha256 ----------------------------------------------------------------------------

TSha256::TSha256() : FCtx(FreshOpenSSL().EVP_MD_CTX_new()) {
    CheckOpenSSLPointer(FCtx.get(), "SHA-256 context allocation failed");
    CheckOpenSSLResult(OpenSSL().EVP_DigestInit_ex(FCtx.get(), OpenSSL().EVP_sha256(), nullptr),
                       "SHA-256 init failed");
}

void TSha256::Update(const void* AData, std::size_t ACount) {
    // An empty vector may return a null data(), and zero bytes would not change the hash, so the
    // library is not called.
    if (ACount == 0) return;
    CheckOpenSSLResult(OpenSSL().EVP_DigestUpdate(FCtx.get(), AData, ACount), "SHA-256 update failed");
}

// Ends the hash: the context is not set up again here, so one object yields one digest and takes
// no Update afterwards.
TSHA256Digest TSha256::Final() {
    TSHA256Digest digest{};
    unsigned int length = 0;
    CheckOpenSSLResult(OpenSSL().EVP_DigestFinal_ex(FCtx.get(), digest.data(), &length), "SHA-256 final failed");
    if (length != digest.size()) RaiseOpenSSLError("SHA-256 final failed");
    return digest;
}

// ---- TPayloadProcessor ---------------------------------------------------------------

TSHA256Digest TPayloadProcessor::CalculateSHA256(const void* AData, std::int64_t ALength) {
    TSha256 sha;
    // The sign is tested before the cast, since -1 would turn into a huge size_t. With nothing
    // hashed the result is the SHA-256 of an empty message, not 32 zero bytes.
    if (AData != nullptr && ALength > 0) sha.Update(AData, static_cast<std::size_t>(ALength));
    return sha.Final();
}

// Writer and reader compute the same IV from the base IV and the position, so TSegmentInfo needs
// no IV field. The index must differ for each segment under one key and base IV, because GCM loses
// its protection when an IV repeats.
TSegmentIV TPayloadProcessor::DeriveSegmentIV(const TBytes& AMasterIV, std::int32_t ASegmentIndex) {
    const auto index = static_cast<std::uint32_t>(ASegmentIndex);
    // Shifts fix the byte order whatever the machine's own: index 258 (0x0102) becomes 02 01 00
    // 00. Another order would give other IVs and make existing payloads unreadable.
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
    // The struct holds references, not copies, so the three arrays must stay alive and unchanged
    // until the pipeline call returns.
    const TSegmentKey key{AMasterDEK, AMasterIV, AAAD};
    WritePayloadSegments(AInputStream, AOutputStream, &key, ASegmentSizeDefault, ASegmentsList, ACiphertextHash);
    return true;
}

bool TPayloadProcessor::CompressFile(rtl::TStream& AInputStream, rtl::TStream& AOutputStream,
                                     std::int32_t ASegmentSizeDefault, TSegmentList& ASegmentsList,
                                     std::string& APayloadHash) {
    APayloadHash.clear();
    if (ASegmentSizeDefault <= 0) throw rtl::Exception("Segment size must be greater than zero.");
    WritePayloadSegments(AInputStream, AOutputStream, nullptr, ASegmentSizeDefault, ASegmentsList, APayloadHash);
    return true;
}

bool TPayloadProcessor::DecryptFile(const std::string& AInputFile, const std::string& AOutputFile,
                                    const TBytes& AMasterDEK, const TBytes& AMasterIV, const TBytes& AAAD,
                                    const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize) {
    // Reading takes its segment sizes from the list, so 1 merely satisfies the size check.
    // Checking before the file is opened reports a bad key ahead of a missing file.
    CheckPayloadKeyParams(AMasterDEK, AMasterIV, 1);
    rtl::TFileStream payload(AInputFile, rtl::TFileMode::fmOpenRead);
    return DecryptFile(payload, AOutputFile, AMasterDEK, AMasterIV, AAAD, ASegmentsList, AMaxOutputSize);
}

bool TPayloadProcessor::DecryptFile(rtl::TStream& APayload, const std::string& AOutputFile, const TBytes& AMasterDEK,
                                    const TBytes& AMasterIV, const TBytes& AAAD, const TSegmentList& ASegmentsList,
                                    std::int64_t AMaxOutputSize, const TPayloadTap& ATap) {
    CheckPayloadKeyParams(AMasterDEK, AMasterIV, 1);
    const TSegmentKey key{AMasterDEK, AMasterIV, AAAD};
    // The false is AAllowUnverified: an encrypted payload has no way to accept a segment that
    // fails its check.
    return ReadPayloadSegments(APayload, AOutputFile, ASegmentsList, &key, false, AMaxOutputSize, ATap);
}

bool TPayloadProcessor::DecompressFile(const std::string& AInputFile, const std::string& AOutputFile,
                                       const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize,
                                       bool AAllowUnverified) {
    rtl::TFileStream payload(AInputFile, rtl::TFileMode::fmOpenRead);
    return DecompressFile(payload, AOutputFile, ASegmentsList, AMaxOutputSize, AAllowUnverified);
}

bool TPayloadProcessor::DecompressFile(rtl::TStream& APayload, const std::string& AOutputFile,
                                       const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize,
                                       bool AAllowUnverified, const TPayloadTap& ATap) {
    // The null key selects the clear form, where segments are checked by SHA-256 instead of a GCM
    // tag.
    return ReadPayloadSegments(APayload, AOutputFile, ASegmentsList, nullptr, AAllowUnverified, AMaxOutputSize, ATap);
}

// ---- module routines -------------------------------------------------------------------

TBytes BuildSegmentAad(const std::string& AObjectId) {
    std::string escaped;
    escaped.reserve(AObjectId.size());
    for (const char c : AObjectId) {
        // An ID of a"b is written as a\"b. Unescaped, the quote would end the JSON string early
        // and change the object around it.
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    const std::string text = std::string("{\"aadProfile\":\"") + PayloadSegmentAadProfile + "\",\"objectId\":\"" +
                             escaped + "\",\"payloadUrl\":\"0.payload\"}";
    // The GCM tag covers these bytes, so writing and reading must produce exactly the same ones;
    // one differing byte makes every segment sealed with them fail to open.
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
        // With a limit of 100000, a first block of 65536 is written; a second of 34465 makes
        // 100001 and raises. The first block is then already in ADestination, so the caller has to
        // discard it.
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
    // OpenSSL takes lengths as int, so a larger count would be mangled by the cast further down.
    if (ACount > static_cast<std::size_t>(INT_MAX)) RaiseOpenSSLError("AES-GCM encrypt update failed");
    TCipherCtxPtr ctx(ssl.EVP_CIPHER_CTX_new());
    CheckOpenSSLPointer(ctx.get(), "AES-GCM encryption context allocation failed");
    // The GCM default IV length is the 12 bytes of a segment IV.
    CheckOpenSSLResult(ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, AKey.data(), AIV.data()),
                       "AES-GCM encrypt init failed");
    int written = 0;
    // A null output pointer marks the input as additional data, which GCM needs before the first
    // byte of the segment.
    if (!AAAD.empty()) {
        CheckOpenSSLResult(ssl.EVP_EncryptUpdate(ctx.get(), nullptr, &written, AAAD.data(), static_cast<int>(AAAD.size())),
                           "AES-GCM encrypt AAD update failed");
    }
    // The additional data update leaves its own length here. For an empty segment no later update
    // replaces it, and the length check below would fail.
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
    // GCM holds back no bytes, so this call only completes the tag and tail stays empty. The tag
    // can be fetched only afterwards.
    CheckOpenSSLResult(ssl.EVP_EncryptFinal_ex(ctx.get(), tail, &tailCount), "AES-GCM encrypt final failed");
    if (tailCount != 0)
        throw rtl::Exception("AES-GCM unexpected final encrypted byte count: " + std::to_string(tailCount) + ".");
    CheckOpenSSLResult(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(PayloadGcmTagBytes), ATag),
                       "AES-GCM get tag failed");
}

// Plaintext reaches AOutput before the tag is verified, so the caller must not use the buffer
// until this function has returned normally.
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
    // The expected tag has to be set before the final call, which compares it with the computed
    // one.
    CheckOpenSSLResult(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(sizeof tag), tag),
                       "AES-GCM set tag failed");
    written = 0;
    if (ACount > 0) {
        CheckOpenSSLResult(ssl.EVP_DecryptUpdate(ctx.get(), AOutput, &written, AInput, static_cast<int>(ACount)),
                           "AES-GCM decrypt update failed");
    }
    std::uint8_t tail[PayloadGcmTagBytes];
    int tailCount = 0;
    // Tested directly rather than through CheckOpenSSLResult, so that the buffer is wiped before
    // anything is raised.
    if (ssl.EVP_DecryptFinal_ex(ctx.get(), tail, &tailCount) <= 0) {
        // Plaintext that failed its tag must not stay behind in the caller's buffer.
        rtl::WipeBytes(AOutput, ACount);
        // Drops what the failed call may have left in the thread's error queue, so a later OpenSSL
        // failure is not reported with it.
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
