// Making and opening TDF containers, and reading a container's marking without its key.
// The container reader checks in a fixed order: the package, the manifest's profile and
// algorithms, the hashes, the rules that tell a clear manifest from an encrypted one, the
// key access, the segment list, the root signature and the label binding, and only then
// the payload. A caller may let integrity faults pass (the user chose to open the file
// anyway); format, key and cipher faults never pass.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/MarkingRules.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/rtl/Zip.h"
#include "protection/Crypto.OpenSSL.Internal.h"
#include "protection/Crypto.OpenSSL.Primitives.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TDF.PayloadProcessor.h"

namespace sorvane {

namespace {

constexpr std::int64_t TdfOutputSlackBytes = 1048576;
constexpr const char* CompressionZlib = "zlib";
constexpr const char* CompressionNone = "none";
constexpr const char* AadFieldNames[] = {"aadProfile", "objectId", "payloadUrl"};

std::string Base64(const std::uint8_t* data, std::size_t count) {
    return rtl::Base64Encode(std::string_view(reinterpret_cast<const char*>(data), count));
}

std::string Base64(const TBytes& bytes) { return rtl::Base64Encode(AsText(bytes)); }

std::string Sha256Base64(const TBytes& bytes) {
    const TSHA256Digest digest =
        TPayloadProcessor::CalculateSHA256(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return Base64(digest.data(), digest.size());
}

bool SameAlg(std::string_view a, std::string_view b) { return rtl::SameTextAscii(a, b); }

// Bytes on their way to ATarget, digested with the label binding's algorithm as they pass.
class TPayloadDigestStream : public rtl::TStream {
public:
    TPayloadDigestStream(rtl::TStream& ATarget, const EVP_MD* AMD)
        : FTarget(ATarget), FCtx(OpenSSL().EVP_MD_CTX_new()) {
        CheckOpenSSLPointer(FCtx.get(), "Payload digest context allocation failed");
        CheckOpenSSLResult(OpenSSL().EVP_DigestInit_ex(FCtx.get(), AMD, nullptr), "Payload digest init failed");
    }
    std::size_t Read(void*, std::size_t) override { throw rtl::EStreamError("Stream read error"); }
    std::size_t Write(const void* ABuffer, std::size_t ACount) override {
        FTarget.WriteBuffer(ABuffer, ACount);
        if (ACount > 0)
            CheckOpenSSLResult(OpenSSL().EVP_DigestUpdate(FCtx.get(), ABuffer, ACount), "Payload digest update failed");
        return ACount;
    }
    std::int64_t Seek(std::int64_t AOffset, rtl::TSeekOrigin AOrigin) override { return FTarget.Seek(AOffset, AOrigin); }
    std::int64_t Size() override { return FTarget.Size(); }
    void SetSize(std::int64_t) override { throw rtl::EStreamError("Stream write error"); }

    TBytes Final() {
        TBytes digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        CheckOpenSSLResult(OpenSSL().EVP_DigestFinal_ex(FCtx.get(), digest.data(), &length),
                           "Payload digest final failed");
        digest.resize(length);
        return digest;
    }

private:
    rtl::TStream& FTarget;
    TMDCtxPtr FCtx;
};

// An integrity fault that the caller may have chosen to let pass.
void IntegrityFault(const std::string& AMessage, bool AAllowUnverified) {
    if (!AAllowUnverified) throw ETdfIntegrityError(AMessage);
}

// Runs one of the signature checks: its own integrity errors keep their text, any other
// failure inside it becomes an integrity error under APrefix. Both pass when allowed.
template <typename F>
void IntegrityCheck(F&& ACheck, const std::string& APrefix, bool AAllowUnverified) {
    try {
        ACheck();
    } catch (const ETdfIntegrityError&) {
        if (!AAllowUnverified) throw;
    } catch (const std::exception& e) {
        IntegrityFault(APrefix + e.what(), AAllowUnverified);
    }
}

// What the manifest text itself says, where the filled objects cannot tell a missing
// member from its default.
struct TManifestShape {
    bool HasIsEncrypted = false;
    bool HasMethod = false;
    bool MethodIsObject = false;
    bool HasKeyAccess = false;
    int KeyAccessCount = 0;
};

TManifestShape ReadManifestShape(const std::string& AManifestJSON) {
    TManifestShape shape;
    const std::unique_ptr<rtl::TJSONValue> value = rtl::ParseJSONValue(AManifestJSON);
    const rtl::TJSONObject* root = value ? value->AsObject() : nullptr;
    if (!root) throw rtl::Exception("Manifest JSON root is not an object.");
    if (const rtl::TJSONValue* payload = root->Get("payload"); payload && payload->IsObject())
        shape.HasIsEncrypted = payload->AsObject()->IndexOf("isEncrypted") >= 0;
    if (const rtl::TJSONValue* info = root->Get("encryptionInformation"); info && info->IsObject()) {
        const rtl::TJSONObject& ei = *info->AsObject();
        const rtl::TJSONValue* method = ei.Get("method");
        shape.HasMethod = method != nullptr;
        shape.MethodIsObject = method && method->IsObject();
        const rtl::TJSONValue* keyAccess = ei.Get("keyAccess");
        shape.HasKeyAccess = keyAccess != nullptr;
        if (keyAccess && keyAccess->IsArray()) shape.KeyAccessCount = keyAccess->AsArray()->Count();
    }
    return shape;
}

void CheckClearOrEncryptedRules(const TZTDFManifest& AManifest, const TManifestShape& AShape) {
    const TEncryptionInformation& info = *AManifest.encryptionInformation;
    const std::string hashAlg = info.segmentIntegrity ? info.segmentIntegrity->hashAlg : std::string();
    if (!AManifest.payload->isEncrypted) {
        if (AShape.HasMethod)
            throw rtl::Exception("Clear payload manifest must not contain encryptionInformation.method.");
        if (AShape.HasKeyAccess)
            throw rtl::Exception("Clear payload manifest must not contain encryptionInformation.keyAccess.");
        if (SameAlg(AManifest.rootSignature->alg, RootSignatureHmacAlg))
            throw rtl::Exception("Clear payload manifest must use a certificate root signature.");
        if (!SameAlg(hashAlg, PayloadHashAlgSha256)) throw rtl::Exception("Unsupported clear segment integrity algorithm.");
        return;
    }
    if (!AShape.HasMethod || !AShape.MethodIsObject || !info.method)
        throw rtl::Exception("Encrypted payload manifest is missing encryptionInformation.method.");
    if (!SameAlg(info.method->algorithm, PayloadEncryptionAlgorithm))
        throw rtl::Exception("Unsupported payload encryption algorithm.");
    if (!AShape.HasKeyAccess || AShape.KeyAccessCount < 1)
        throw rtl::Exception("Encrypted payload manifest is missing keyAccess entries.");
    if (!SameAlg(hashAlg, PayloadHashAlgGmac)) throw rtl::Exception("Unsupported encrypted segment integrity algorithm.");
}

TSegmentList SegmentListOf(const TZTDFManifest& AManifest) {
    const bool encrypted = AManifest.payload->isEncrypted;
    TSegmentList list;
    const TSegmentIntegrity* integrity = AManifest.encryptionInformation->segmentIntegrity.get();
    if (!integrity) return list;
    for (std::size_t i = 0; i < integrity->segments.size(); ++i) {
        const TSegmentItem& item = integrity->segments[i];
        const std::string index = std::to_string(i);
        if (item.size > PayloadMaxSegmentBytes)
            throw rtl::Exception("Segment " + index + " declares an implausible size (" + std::to_string(item.size) +
                                 " bytes) - refusing to allocate.");
        TSegmentInfo info;
        if (encrypted) {
            if (item.size <= static_cast<std::int32_t>(PayloadGcmTagBytes))
                throw rtl::Exception("Invalid encrypted segment size for segment " + index + ".");
            info.SegmentSize = item.size - static_cast<std::int32_t>(PayloadGcmTagBytes);
        } else {
            if (item.size < 1) throw rtl::Exception("Invalid segment size for segment " + index + ".");
            info.SegmentSize = item.size;
        }
        info.Hash = item.tag;
        list.push_back(std::move(info));
    }
    return list;
}

// The payload file being written: refused as soon as it would grow beyond the container's
// limit, rather than once the whole file has gone through the pipeline.
class TPayloadLimitStream : public rtl::TStream {
public:
    TPayloadLimitStream(rtl::TStream& ATarget, std::uint64_t ALimit) : FTarget(ATarget), FLimit(ALimit) {}
    std::size_t Read(void*, std::size_t) override { throw rtl::EStreamError("Stream read error"); }
    std::size_t Write(const void* ABuffer, std::size_t ACount) override {
        if (ACount > FLimit - FWritten) throw rtl::Exception("TDF resource limit: compressed payload is too large.");
        FTarget.WriteBuffer(ABuffer, ACount);
        FWritten += ACount;
        return ACount;
    }
    std::int64_t Seek(std::int64_t AOffset, rtl::TSeekOrigin AOrigin) override {
        if (AOffset == 0 && AOrigin == rtl::TSeekOrigin::soCurrent) return static_cast<std::int64_t>(FWritten);
        throw rtl::EStreamError("Invalid stream position");
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(FWritten); }
    void SetSize(std::int64_t) override { throw rtl::EStreamError("Stream write error"); }

private:
    rtl::TStream& FTarget;
    const std::uint64_t FLimit;
    std::uint64_t FWritten = 0;
};

// A container and its manifest as read from disk, before any check of their content. The
// payload is not kept: it is hashed while it is read and later read again where it lies
// in the container (a compressed entry, which no writer makes, from a private copy).
struct TReadContainer {
    rtl::TZipReader Zip;
    TBytes ManifestBytes;
    std::string ManifestJSON;
    TSHA256Digest PayloadDigest{};  // of the payload entry's data
    std::string PayloadHash;        // the same in Base64
    std::optional<rtl::TTempFile> PayloadCopy;
    std::unique_ptr<rtl::TFileStream> PayloadCopyStream;
    std::unique_ptr<rtl::TStream> Payload;
    std::unique_ptr<TZTDFManifest> Manifest;
};

// SHA-256 of a payload as it goes by.
class TPayloadSha256 {
public:
    TPayloadSha256() : FCtx(OpenSSL().EVP_MD_CTX_new()) {
        CheckOpenSSLPointer(FCtx.get(), "SHA-256 context allocation failed");
        CheckOpenSSLResult(OpenSSL().EVP_DigestInit_ex(FCtx.get(), OpenSSL().EVP_sha256(), nullptr),
                           "SHA-256 init failed");
    }
    void Update(const std::uint8_t* AData, std::size_t ACount) {
        CheckOpenSSLResult(OpenSSL().EVP_DigestUpdate(FCtx.get(), AData, ACount), "SHA-256 update failed");
        FCount += ACount;
    }
    // Bytes hashed so far.
    std::uint64_t Count() const { return FCount; }
    TSHA256Digest Final() {
        TSHA256Digest digest{};
        unsigned int length = 0;
        CheckOpenSSLResult(OpenSSL().EVP_DigestFinal_ex(FCtx.get(), digest.data(), &length), "SHA-256 final failed");
        return digest;
    }

private:
    TMDCtxPtr FCtx;
    std::uint64_t FCount = 0;
};

// Opens the container and reads its manifest entry.
void OpenContainer(const std::string& AFileName, TReadContainer& AContainer) {
    OpenTdfZip(AContainer.Zip, AFileName);
    ReadTdfZipEntry(AContainer.Zip, TdfManifestEntry, AContainer.ManifestBytes);
}

// Reads the payload entry to its end, hashing what ASha has not had yet (the first
// ASha.Count() bytes of the entry's data went into it already), and opens the payload for
// reading again.
void ScanPayload(TReadContainer& AContainer, TPayloadSha256& ASha) {
    const int index = AContainer.Zip.IndexOf(TdfPayloadEntry, rtl::TZipNameMatch::znmIgnoreAsciiCase);
    const bool stored = index >= 0 && AContainer.Zip.FileInfo(index).CompressionMethod ==
                                          static_cast<std::uint16_t>(rtl::TZipCompression::zcStored);
    ScanTdfZipEntry(
        AContainer.Zip, TdfPayloadEntry,
        [&](const std::uint8_t* AData, std::size_t ACount) {
            ASha.Update(AData, ACount);
            if (stored) return;
            if (!AContainer.PayloadCopyStream) {
                AContainer.PayloadCopy.emplace(rtl::TTempFile::Scratch(rtl::PrivateTempFolder()));
                AContainer.PayloadCopyStream = std::make_unique<rtl::TFileStream>(AContainer.PayloadCopy->Path(),
                                                                                  rtl::TFileMode::fmOpenReadWrite);
            }
            AContainer.PayloadCopyStream->WriteBuffer(AData, ACount);
        },
        ASha.Count());
    AContainer.PayloadDigest = ASha.Final();
    AContainer.PayloadHash = Base64(AContainer.PayloadDigest.data(), AContainer.PayloadDigest.size());
    if (stored)
        AContainer.Payload = AContainer.Zip.OpenRawEntry(index);
    else if (AContainer.PayloadCopyStream)
        AContainer.Payload = std::make_unique<rtl::TStreamView>(*AContainer.PayloadCopyStream, 0,
                                                                AContainer.PayloadCopyStream->Size());
    else
        AContainer.Payload = std::make_unique<rtl::TMemoryStream>();
}

void ParseManifest(TReadContainer& AContainer) {
    // The parser refuses text that is not well-formed UTF-8.
    AContainer.ManifestJSON.assign(AContainer.ManifestBytes.begin(), AContainer.ManifestBytes.end());
    AContainer.Manifest = TZTDFManifest::FromJson(AContainer.ManifestJSON);
}

void ReadContainer(const std::string& AFileName, TReadContainer& AContainer) {
    OpenContainer(AFileName, AContainer);
    TPayloadSha256 sha;
    ScanPayload(AContainer, sha);
    ParseManifest(AContainer);
}

// The checks of a container that DecryptFile makes between reading it and comparing the
// payload hash.
void CheckBeforePayloadHash(TReadContainer& AContainer, bool AAllowUnverified) {
    const TZTDFManifest& manifest = *AContainer.Manifest;
    const TZTDFPayload& payloadInfo = *manifest.payload;
    if (!SameAlg(manifest.c14nAlg, TdfC14nAlg)) throw rtl::Exception("Unsupported manifest canonicalization algorithm.");
    if (!SameAlg(payloadInfo.compressionAlg, CompressionZlib))
        throw rtl::Exception("Unsupported payload compression algorithm.");
    if (!IsSafeFileName(payloadInfo.source->fileName))
        throw rtl::Exception("Manifest payload.source.fileName is not a safe filename.");
    const std::int64_t fileSize = payloadInfo.source->fileSize;
    if (fileSize < 0 || fileSize > TdfMaxSourceBytes)
        throw rtl::Exception("TDF resource limit: declared output size is invalid or too large.");

    if (TdfZipHasMetadata(AContainer.Zip) != (manifest.metadata != nullptr))
        throw rtl::Exception("Manifest metadata object and 0.metadata entry presence do not match.");
    if (manifest.metadata) {
        TBytes metadata;
        ReadTdfZipEntry(AContainer.Zip, TdfMetadataEntry, metadata);
        if (!SameAlg(manifest.metadata->compressionAlg, CompressionNone))
            throw rtl::Exception("Unsupported metadata compression algorithm.");
        if (!SameAlg(manifest.metadata->hash->alg, PayloadHashAlgSha256))
            throw rtl::Exception("Unsupported metadata hash algorithm.");
        if (!SameSecretText(Sha256Base64(metadata), manifest.metadata->hash->value))
            IntegrityFault("Metadata hash validation failed.", AAllowUnverified);
    }

    if (!SameAlg(payloadInfo.hash->alg, PayloadHashAlgSha256))
        throw rtl::Exception("Unsupported payload hash algorithm.");
}

// What opening the payload takes: the content key (encrypted containers) and the
// segment list.
struct TPayloadKey {
    TBytes DEK;
    TBytes BaseIV;
    TBytes AAD;
    TSegmentList Segments;
    ~TPayloadKey() {
        WipeBytes(DEK);
        WipeBytes(BaseIV);
    }
};

// The checks that DecryptFile makes after the payload hash, up to the root signature,
// with the opening of the content key among them.
void OpenPayloadKey(const TReadContainer& AContainer, const TOpenSSLCert* ARecipientKey,
                    const rtl::SecretString& APassword, TPayloadKey& AKey) {
    const TZTDFManifest& manifest = *AContainer.Manifest;
    const TManifestShape shape = ReadManifestShape(AContainer.ManifestJSON);
    if (!shape.HasIsEncrypted) throw rtl::Exception("Manifest payload.isEncrypted is required.");
    CheckClearOrEncryptedRules(manifest, shape);
    if (manifest.payload->isEncrypted) {
        OpenKeyAccess(manifest, ARecipientKey, APassword, AKey.DEK, AKey.BaseIV);
        CheckPayloadKeyParams(AKey.DEK, AKey.BaseIV, 1);
        AKey.AAD = BuildSegmentAad(manifest.objectId);
    }
    AKey.Segments = SegmentListOf(manifest);
}

// Checks, decrypts (or, clear, checks) and inflates the payload into AOutputFile (a file
// with no name yet), handing its bytes to ATap as they are read. The text of its faults
// is DecryptFile's.
void OpenPayload(const TReadContainer& AContainer, const TPayloadKey& AKey, const std::string& AOutputFile,
                 bool AAllowUnverified, const TPayloadTap& ATap) {
    const TZTDFPayload& payloadInfo = *AContainer.Manifest->payload;
    const std::int64_t limit = std::min(payloadInfo.source->fileSize + TdfOutputSlackBytes, TdfMaxSourceBytes);
    AContainer.Payload->SetPosition(0);
    if (payloadInfo.isEncrypted) {
        if (!TPayloadProcessor::DecryptFile(*AContainer.Payload, AOutputFile, AKey.DEK, AKey.BaseIV, AKey.AAD,
                                            AKey.Segments, limit, ATap))
            throw rtl::Exception("Decryption cryptographic execution block fault.");
    } else if (!TPayloadProcessor::DecompressFile(*AContainer.Payload, AOutputFile, AKey.Segments, limit,
                                                  AAllowUnverified, ATap)) {
        throw rtl::Exception("Decompression execution block fault.");
    }
}

}  // namespace

std::string FormatUtcTimestamp() {
    // Local time less the local offset is UTC; formatted by hand so that the regional
    // separators never reach a manifest.
    return rtl::DateToISO8601(rtl::NowUtc());
}

// ---- writing -------------------------------------------------------------------------

void TTDFManager::EncryptFile(rtl::TStream& AInputStream, const std::string& AInputFileName,
                              const std::string& AOutputFile, const std::vector<const TOpenSSLCert*>& ARecipientCerts,
                              const TOpenSSLCert* ASenderSignKey, std::int32_t ASegmentSize, const std::string& AORiva,
                              bool AIsEncrypted, const rtl::SecretString& APassword, const std::string& AMimeType,
                              const std::string& AMetadataJSON, const std::string& ALabel4774,
                              const std::string& AObjectId) {
    const std::int64_t inputSize = AInputStream.Size();
    if (inputSize < 0 || inputSize > TdfMaxSourceBytes)
        throw rtl::Exception("TDF resource limit: source file is too large.");

    const std::string objectId = AObjectId.empty() ? rtl::GuidToPlainString(rtl::NewGuid()) : AObjectId;
    const TBytes aad = BuildSegmentAad(objectId);

    TBytes dek;
    TBytes baseIV;
    TWipeOnExit wipeDek(dek);
    TWipeOnExit wipeBaseIV(baseIV);
    const TOpenSSLBinding& ssl = OpenSSL();
    if (AIsEncrypted) {
        dek.resize(PayloadKeyBytes);
        CheckOpenSSLResult(ssl.RAND_bytes(dek.data(), static_cast<int>(dek.size())), "Random DEK generation failed");
        baseIV.resize(PayloadBaseIVBytes);
        CheckOpenSSLResult(ssl.RAND_bytes(baseIV.data(), static_cast<int>(baseIV.size())),
                           "Random IV generation failed");
    }

    // The payload goes straight into the container as its segments are sealed, so that
    // memory stays at a few segments whatever the size of the file; the container has no
    // name until it is complete.
    TTdfPackageWriter package(AOutputFile);
    TSegmentList segments;
    std::string payloadHash;
    // The label binding signs a digest of the payload, taken as it is written.
    std::optional<TPayloadDigestStream> digest;
    if (!ALabel4774.empty() && ASenderSignKey) digest.emplace(package.Payload(), ASenderSignKey->GetMessageDigest());
    {
        TPayloadLimitStream payload(digest ? static_cast<rtl::TStream&>(*digest) : package.Payload(),
                                    TdfPayloadWriteLimit());
        if (AIsEncrypted) {
            if (!TPayloadProcessor::EncryptFile(AInputStream, payload, dek, baseIV, aad, ASegmentSize, segments,
                                                payloadHash))
                throw rtl::Exception("Symmetric pipeline computation fault.");
        } else if (!TPayloadProcessor::CompressFile(AInputStream, payload, ASegmentSize, segments, payloadHash)) {
            throw rtl::Exception("Payload compression fault.");
        }
    }

    TZTDFManifest manifest;
    manifest.createdAt = FormatUtcTimestamp();
    manifest.objectId = objectId;
    if (!IsSafeFileName(AInputFileName))
        throw rtl::Exception("Manifest payload.source.fileName is not a safe filename.");
    manifest.payload->source->fileName = AInputFileName;
    manifest.payload->source->mimeType = AMimeType;
    manifest.payload->source->fileSize = inputSize;
    manifest.payload->isEncrypted = AIsEncrypted;
    manifest.payload->compressionAlg = CompressionZlib;
    manifest.payload->hash->alg = PayloadHashAlgSha256;
    manifest.payload->hash->value = payloadHash;

    std::unique_ptr<rtl::TMemoryStream> metadata;
    if (!AMetadataJSON.empty()) {
        if (AMetadataJSON.size() > TdfMaxMetadataBytes)
            throw rtl::Exception("TDF resource limit: metadata is too large.");
        metadata = std::make_unique<rtl::TMemoryStream>(ToBytes(AMetadataJSON));
        manifest.metadata = std::make_unique<TZTDFMetadata>();
        manifest.metadata->compressionAlg = CompressionNone;
        manifest.metadata->hash->alg = PayloadHashAlgSha256;
        manifest.metadata->hash->value = Sha256Base64(metadata->Bytes());
    }

    TEncryptionInformation& info = *manifest.encryptionInformation;
    if (AIsEncrypted) {
        info.method = std::make_unique<TEncryptionMethod>();
        info.method->algorithm = PayloadEncryptionAlgorithm;
        info.method->iv = Base64(baseIV);
        info.method->ivDerivation = PayloadIVDerivation;
        info.method->keyDerivation = PayloadKeyDerivation;
        info.method->contentEncryptionKeyId = Base64(TTDFCryptoEngine::HMAC_SHA256(baseIV, dek));
        info.segmentIntegrity->hashAlg = PayloadHashAlgGmac;
        info.segmentIntegrity->aad = std::make_unique<TAADInformation>();
        info.segmentIntegrity->aad->profile = PayloadSegmentAadProfile;
        info.segmentIntegrity->aad->fields.assign(std::begin(AadFieldNames), std::end(AadFieldNames));
    } else {
        info.segmentIntegrity->hashAlg = PayloadHashAlgSha256;
    }
    const std::int32_t tagBytes = AIsEncrypted ? static_cast<std::int32_t>(PayloadGcmTagBytes) : 0;
    for (const TSegmentInfo& segment : segments)
        info.segmentIntegrity->segments.push_back({segment.Hash, segment.SegmentSize + tagBytes});

    manifest.oRIVA = AssertionFromMarking(AORiva, manifest.createdAt);

    if (!ALabel4774.empty()) {
        manifest.stanag4774 = BuildStanag4774Assertion(ALabel4774, objectId, manifest.oRIVA->dat, ASenderSignKey,
                                                       digest ? digest->Final() : TBytes(), AIsEncrypted);
    }

    if (AIsEncrypted) info.keyAccess = BuildKeyAccessEntries(ARecipientCerts, APassword, dek);

    SignRootSignature(manifest, ASenderSignKey, dek, baseIV);

    const std::string manifestJSON = manifest.ToJson();
    if (manifestJSON.size() > TdfMaxManifestBytes) throw rtl::Exception("TDF resource limit: manifest is too large.");

    package.Finish(manifestJSON, metadata.get());
}

// ---- reading -------------------------------------------------------------------------

void TTDFManager::DecryptFile(const std::string& AInputFile, const std::string& AOutputFile,
                              const TOpenSSLCert* ARecipientKey, const rtl::SecretString& APassword,
                              bool AAllowUnverified) {
    // The checks run in a fixed order and the first that fails is the one reported. The
    // payload, though, is read once only: where the checks that come before the payload
    // is opened can be made (or their faults held) ahead of time, it is hashed while it
    // is checked, decrypted and inflated. Faults met on the way are held and raised in
    // their place in the order; the plaintext goes to a file with no name, given one only
    // once every check holds.
    TReadContainer container;
    OpenContainer(AInputFile, container);
    container.Payload = OpenStoredTdfZipEntry(container.Zip, TdfPayloadEntry);

    std::exception_ptr manifestFault;  // parsing, and every check before the payload hash
    std::exception_ptr keyFault;       // every check from there to the root signature
    TPayloadKey key;
    bool keyTried = false;
    try {
        ParseManifest(container);
        CheckBeforePayloadHash(container, AAllowUnverified);
    } catch (...) {
        manifestFault = std::current_exception();
    }
    if (!manifestFault && container.Payload) {
        keyTried = true;
        try {
            OpenPayloadKey(container, ARecipientKey, APassword, key);
        } catch (...) {
            keyFault = std::current_exception();
        }
    }

    TPayloadSha256 sha;
    std::optional<rtl::TTempFile> output;
    std::exception_ptr payloadFault;
    bool payloadOpened = false;
    if (!manifestFault && !keyFault && container.Payload) {
        try {
            output.emplace(AOutputFile);
        } catch (...) {
            // Raised where the output is made when every check holds.
        }
    }
    if (output) {
        try {
            OpenPayload(container, key, output->Path(), AAllowUnverified,
                        [&](const std::uint8_t* AData, std::size_t ACount) { sha.Update(AData, ACount); });
            payloadOpened = true;
        } catch (...) {
            payloadFault = std::current_exception();
        }
    }
    // The rest of the payload entry, or all of it, with the entry's own checks.
    ScanPayload(container, sha);
    if (manifestFault) std::rethrow_exception(manifestFault);

    const TZTDFManifest& manifest = *container.Manifest;
    if (!SameSecretText(container.PayloadHash, manifest.payload->hash->value))
        IntegrityFault("Payload hash validation failed.", AAllowUnverified);
    if (keyFault) std::rethrow_exception(keyFault);
    if (!keyTried) OpenPayloadKey(container, ARecipientKey, APassword, key);

    IntegrityCheck([&] { VerifyRootSignature(manifest, container.ManifestJSON, key.DEK, key.BaseIV); },
                   "Root signature validation failed: ", AAllowUnverified);
    IntegrityCheck([&] { VerifyStanag4778Binding(manifest, *container.Payload, &container.PayloadDigest); },
                   "STANAG 4778 binding validation failed: ", AAllowUnverified);

    if (payloadFault) std::rethrow_exception(payloadFault);
    if (!payloadOpened) {
        // The plaintext is written beside its target and gets a name only when it is
        // whole and checked.
        output.emplace(AOutputFile);
        OpenPayload(container, key, output->Path(), AAllowUnverified, {});
    }
    if (rtl::FileSize(output->Path()) != manifest.payload->source->fileSize)
        throw rtl::Exception("Decompressed payload length does not match manifest payload.source.fileSize.");
    // An existing file stays as it was until the new one is whole; decrypted output is
    // private even over a more open file.
    rtl::TPlaceOptions place;
    place.NewMode = 0600;
    place.PrivateMode = true;
    output->Commit(place);
}

// ---- the marking without the key -----------------------------------------------------

std::string ReadVerifiedTdfMarking(const std::string& ATdfPath) {
    TReadContainer container;
    ReadContainer(ATdfPath, container);
    const TZTDFManifest& manifest = *container.Manifest;

    // An HMAC root signature can be checked only with the content key: nothing proves
    // who wrote this marking.
    if (SameAlg(manifest.rootSignature->alg, RootSignatureHmacAlg))
        throw ETdfIntegrityError("PIN-protected classification needs manual review.");
    if (!SameAlg(manifest.c14nAlg, TdfC14nAlg)) throw ETdfIntegrityError("Unsupported manifest canonicalization.");
    if (!SameAlg(manifest.payload->hash->alg, PayloadHashAlgSha256) ||
        !SameSecretText(container.PayloadHash, manifest.payload->hash->value))
        throw ETdfIntegrityError("Payload hash validation failed.");
    if (TdfZipHasMetadata(container.Zip) != (manifest.metadata != nullptr))
        throw ETdfIntegrityError("Metadata presence does not match the manifest.");
    if (manifest.metadata) {
        TBytes metadata;
        ReadTdfZipEntry(container.Zip, TdfMetadataEntry, metadata);
        if (!SameAlg(manifest.metadata->hash->alg, PayloadHashAlgSha256) ||
            !SameSecretText(Sha256Base64(metadata), manifest.metadata->hash->value))
            throw ETdfIntegrityError("Metadata hash validation failed.");
    }
    VerifyRootSignature(manifest, container.ManifestJSON, TBytes(), TBytes());
    VerifyStanag4778Binding(manifest, *container.Payload, &container.PayloadDigest);
    return manifest.oRIVA->ToMarking();
}

}  // namespace sorvane
