#pragma once
// The payload entry "0.payload" of a TDF container and back. The protected file is
// compressed as one zlib stream, the stream is cut into segments of a fixed size, and each
// segment is AES-256-GCM encrypted under the content key (encrypted containers) or stored
// as it is with its SHA-256 (clear containers). Every segment's tag goes into the
// manifest, so each segment is checked before a byte of it is used.
//
// The work is spread over the machine's cores (TDF.PayloadPipeline); memory stays at a
// few dozen segment buffers whatever the size of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "protection/Crypto.OpenSSL.Api.h"

namespace sorvane {

inline constexpr std::size_t PayloadKeyBytes = 32;
inline constexpr std::size_t PayloadBaseIVBytes = 12;
inline constexpr std::size_t PayloadGcmTagBytes = 16;
// The largest segment a reader accepts; a manifest that declares more is refused before
// anything is allocated for it.
inline constexpr std::int32_t PayloadMaxSegmentBytes = 67108864;  // 64 MiB

inline constexpr const char* PayloadEncryptionAlgorithm = "AES-256-GCM";
inline constexpr const char* PayloadIVDerivation = "sha256-base-iv-plus-segment-counter";
inline constexpr const char* PayloadKeyDerivation = "HKDF-SHA256";
inline constexpr const char* PayloadSegmentAadProfile = "SV-TDF-segment-aad-v1";
inline constexpr const char* PayloadHashAlgGmac = "GMAC";
inline constexpr const char* PayloadHashAlgSha256 = "SHA-256";

// Raised with the zlib library's error text for a corrupt (or cut short) zlib stream.
class EZDecompressionError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// One segment of a payload, in payload order.
struct TSegmentInfo {
    std::string Hash;              // Base64 of the segment's tag
    std::int32_t SegmentSize = 0;  // bytes of segment data, a GCM tag not counted
    TBytes Tag;                    // the raw tag; filled by the writers, readers use Hash
};
using TSegmentList = std::vector<TSegmentInfo>;

using TSHA256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 with the failure texts of the payload code (OpenSSL errors raise).
class TSha256 {
public:
    TSha256();
    void Update(const void* AData, std::size_t ACount);
    TSHA256Digest Final();

private:
    TMDCtxPtr FCtx;
};

// Handed the bytes of a payload in order from its first one, while a reader reads them
// (on the reader's own thread), before anything else uses them: one pass over a payload
// can also hash it. A reader that stops early hands over only what it read.
using TPayloadTap = std::function<void(const std::uint8_t*, std::size_t)>;
using TSegmentIV = std::array<std::uint8_t, 12>;

// Static functions only; never instantiated.
class TPayloadProcessor {
public:
    TPayloadProcessor() = delete;

    // SHA-256 of ALength bytes at AData; a null pointer or a length <= 0 hashes nothing.
    static TSHA256Digest CalculateSHA256(const void* AData, std::int64_t ALength);

    // The IV of segment ASegmentIndex: the first 12 bytes of SHA-256 over the base IV
    // followed by the index as 4 bytes little-endian.
    static TSegmentIV DeriveSegmentIV(const TBytes& AMasterIV, std::int32_t ASegmentIndex);

    // Compresses AInputStream from its start and appends the encrypted segments (each its
    // ciphertext, then its 16-byte tag) to AOutputStream at its position; one entry per
    // segment is appended to ASegmentsList. ACiphertextHash is Base64 of the SHA-256 of
    // the bytes written. Raises for bad key parameters and every OpenSSL failure.
    static bool EncryptFile(rtl::TStream& AInputStream, rtl::TStream& AOutputStream, const TBytes& AMasterDEK,
                            const TBytes& AMasterIV, const TBytes& AAAD, std::int32_t ASegmentSizeDefault,
                            TSegmentList& ASegmentsList, std::string& ACiphertextHash);

    // Checks and decrypts the segments of the payload file AInputFile as ASegmentsList
    // declares them, decompresses them, and puts the result at AOutputFile (replacing it)
    // once all of it is checked and no larger than AMaxOutputSize. False when the file
    // ends before a declared segment or tag; every other fault raises, and then
    // AOutputFile is left as it was.
    static bool DecryptFile(const std::string& AInputFile, const std::string& AOutputFile, const TBytes& AMasterDEK,
                            const TBytes& AMasterIV, const TBytes& AAAD, const TSegmentList& ASegmentsList,
                            std::int64_t AMaxOutputSize);

    // The same, on a payload read from the start of APayload (the stored entry of a
    // container, read where it lies), handed to ATap as it is read.
    static bool DecryptFile(rtl::TStream& APayload, const std::string& AOutputFile, const TBytes& AMasterDEK,
                            const TBytes& AMasterIV, const TBytes& AAAD, const TSegmentList& ASegmentsList,
                            std::int64_t AMaxOutputSize, const TPayloadTap& ATap = {});

    // The clear form of EncryptFile: the segments are stored unchanged, each tagged with
    // its SHA-256.
    static bool CompressFile(rtl::TStream& AInputStream, rtl::TStream& AOutputStream, std::int32_t ASegmentSizeDefault,
                             TSegmentList& ASegmentsList, std::string& APayloadHash);

    // The clear form of DecryptFile. With AAllowUnverified a segment whose SHA-256 does
    // not match is used as it is.
    static bool DecompressFile(const std::string& AInputFile, const std::string& AOutputFile,
                               const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize, bool AAllowUnverified);
    static bool DecompressFile(rtl::TStream& APayload, const std::string& AOutputFile,
                               const TSegmentList& ASegmentsList, std::int64_t AMaxOutputSize, bool AAllowUnverified,
                               const TPayloadTap& ATap = {});
};

// The additional data that binds every segment to the container AObjectId: the canonical
// UTF-8 bytes of {"aadProfile":...,"objectId":...,"payloadUrl":"0.payload"}.
TBytes BuildSegmentAad(const std::string& AObjectId);

// Raises unless the key is 32 bytes, the base IV 12 bytes and the segment size above 0.
void CheckPayloadKeyParams(const TBytes& ADEK, const TBytes& ABaseIV, std::int32_t ASegmentSize);

// Copies ADecompressionStream to its end into ADestination in blocks of 64 KiB, raising
// before a block that would take the output beyond ALimit bytes is written (exactly
// ALimit bytes pass).
void CopyDecompressedLimited(rtl::TStream& ADecompressionStream, rtl::TStream& ADestination, std::int64_t ALimit);

// One segment's cipher step, shared by the file routines: AES-256-GCM under AKey (32
// bytes) and AIV (12 bytes), with AAAD as additional data when it is not empty. The
// output has ACount bytes; the tag is 16 bytes. A tag that does not match raises the
// integrity failure; other failures raise OpenSSL's error.
void EncryptPayloadSegment(const TBytes& AKey, const TSegmentIV& AIV, const TBytes& AAAD, const std::uint8_t* AInput,
                           std::size_t ACount, std::uint8_t* AOutput, std::uint8_t* ATag);
void DecryptPayloadSegment(const TBytes& AKey, const TSegmentIV& AIV, const TBytes& AAAD, const std::uint8_t* AInput,
                           std::size_t ACount, const std::uint8_t* ATag, std::uint8_t* AOutput);

}  // namespace sorvane
