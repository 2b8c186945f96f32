#pragma once
// Making and opening TDF containers: the container manager TTDFManager, and what it
// applies: who may recover a container's content key (the key-access entries), how the
// manifest as a whole is authenticated (the root signature), and the confidentiality
// label a container carries with its binding to the payload.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/Streams.h"
#include "protection/Crypto.OpenSSL.Api.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/TDF.Manifest.h"

namespace sorvane {

// A container whose content may have been altered: a hash, the root signature or the
// label binding does not hold. Callers may choose to open such a container anyway.
class ETdfIntegrityError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// ---- key access -------------------------------------------------------------------

inline constexpr const char* KeyAccessModeCert = "cert";
inline constexpr const char* KeyAccessModePass = "pass";
inline constexpr const char* KeyWrapAlgRSA = "RSA-OAEP-256";
inline constexpr const char* KeyWrapAlgECDH = "ECDH-ES+A256KW";
inline constexpr const char* KeyWrapAlgPassword = "PBES2-HS256+A256KW";
// What a writer derives its password KEK with, and the range a reader accepts.
inline constexpr std::int32_t PasswordKeyIterations = 600000;
inline constexpr std::int32_t MinPasswordKeyIterations = 100000;
inline constexpr std::int32_t MaxPasswordKeyIterations = 2000000;

// The DEK wrapped for one recipient: RSA-OAEP-256 for an RSA key (as long as the
// modulus), ephemeral-static ECDH with an HKDF-derived KEK and AES key wrap for an EC key
// (40 bytes; AEphemeralPublicKey receives the ephemeral key as Base64 DER, and is emptied
// for RSA).
TBytes WrapKeyForCertificate(const TOpenSSLCert& ACert, const TBytes& ADEK, std::string& AEphemeralPublicKey);
// "urn:file:" and the name, without folder, of the file the certificate was loaded from.
std::string CertificateKeyAccessUrl(const TOpenSSLCert& ACert);
// PBKDF2-HMAC-SHA-256 over the password's UTF-8 bytes, or its Windows-1252 bytes when
// AAnsi: 32 bytes. Raises "Password key derivation failed." when OpenSSL fails.
TBytes DerivePasswordKey(const rtl::SecretString& APassword, bool AAnsi, const TBytes& ASalt,
                         std::int32_t AIterations);

// The "cert" entry for one recipient certificate that was loaded from a file.
TRecipientKeyAccess MakeCertificateKeyAccess(const TOpenSSLCert& ACert, const TBytes& ADEK);
// The "pass" entry: a fresh 16-byte salt and PasswordKeyIterations.
TRecipientKeyAccess MakePasswordKeyAccess(const rtl::SecretString& APassword, const TBytes& ADEK);
// One "cert" entry per certificate in list order, then a "pass" entry when a password is
// given. Raises when that makes no entry at all.
std::vector<TRecipientKeyAccess> BuildKeyAccessEntries(const std::vector<const TOpenSSLCert*>& ARecipientCerts,
                                                       const rtl::SecretString& APassword, const TBytes& ADEK);

// The position of the first entry a reader can open: a "pass" entry when a password is
// given, a "cert" entry whose kid is the recipient key's certificate id when a key is
// given. Raises "Authorization missing." when there is none.
std::size_t SelectKeyAccessEntry(const std::vector<TRecipientKeyAccess>& AKeyAccess,
                                 const TOpenSSLCert* ARecipientKey, bool AHasPassword);
// Opens the selected entry with the recipient's private key or the password and returns
// the 32-byte DEK and the 12-byte base IV of the manifest's encryption method. Every
// failure raises; no key material is left behind.
void OpenKeyAccess(const TZTDFManifest& AManifest, const TOpenSSLCert* ARecipientKey,
                   const rtl::SecretString& APassword, TBytes& ADEK, TBytes& ABaseIV);

// ---- root signature ---------------------------------------------------------------

inline constexpr const char* RootSignatureHmacAlg = "HS256";

// The canonical bytes the root signature covers: the whole manifest without
// "rootSignature"."sig".
TBytes CanonicalManifestBytes(const std::string& AManifestJSON);
// Fills AManifest's root signature once every other member is final: a certificate
// signature by the sender when one is given, otherwise HS256 keyed from the DEK and base
// IV. The manifest is to be written again afterwards.
void SignRootSignature(TZTDFManifest& AManifest, const TOpenSSLCert* ASenderSignKey, const TBytes& ADEK,
                       const TBytes& ABaseIV);
// Raises ETdfIntegrityError when the root signature does not hold for the manifest text
// exactly as read. A certificate signature needs no keys; HS256 needs the DEK and base IV.
void VerifyRootSignature(const TZTDFManifest& AManifest, const std::string& AManifestJSON, const TBytes& ADEK,
                         const TBytes& ABaseIV);

// ---- confidentiality label and its binding ----------------------------------------

// The label assertion as compact ASCII JSON: the label with the container's id and the
// marking's date (yyyy-mm-dd), bound to the payload by a compact JWS that the signer
// signs over the payload's digest, or an explicitly unsigned one without a signer.
std::string BuildStanag4774Assertion(const std::string& ALabelJSON, const std::string& AObjectId,
                                     const std::string& ADate, const TOpenSSLCert* ASigner,
                                     const TBytes& APayloadDigest, bool AEncrypted);
// Raises ETdfIntegrityError "STANAG 4778 binding validation failed: <reason>" when the
// manifest's label assertion does not hold for it and the payload bytes; nothing when the
// manifest has none. Times are checked against rtl::NowUtc().
void VerifyStanag4778Binding(const TZTDFManifest& AManifest, const TBytes& APayload);
// The same with the payload read from the start of APayload. ASha256, when given, is the
// payload's SHA-256 already taken: a binding of that digest reads no payload.
void VerifyStanag4778Binding(const TZTDFManifest& AManifest, rtl::TStream& APayload,
                             const std::array<std::uint8_t, 32>* ASha256 = nullptr);

// ---- containers -------------------------------------------------------------------

inline constexpr std::int64_t TdfMaxSourceBytes = 536870912;  // 512 MiB, also the largest output

// The current time as UTC text, yyyy-mm-ddThh:nn:ssZ, whatever the regional settings.
std::string FormatUtcTimestamp();

// Makes and opens TDF containers. Static functions only; never instantiated.
class TTDFManager {
public:
    TTDFManager() = delete;

    // Packs AInputStream (from position 0) into a container at AOutputFile: encrypted for
    // the recipient certificates and/or the password, or clear and signed by the sender.
    // The sender signs the manifest and the label binding; without one an encrypted
    // container is authenticated by an HMAC keyed from its content key, and a clear one
    // cannot be written. An existing AOutputFile is replaced only by a complete
    // container. Raises on every failure.
    static void EncryptFile(rtl::TStream& AInputStream, const std::string& AInputFileName,
                            const std::string& AOutputFile, const std::vector<const TOpenSSLCert*>& ARecipientCerts,
                            const TOpenSSLCert* ASenderSignKey, std::int32_t ASegmentSize, const std::string& AORiva,
                            bool AIsEncrypted, const rtl::SecretString& APassword, const std::string& AMimeType,
                            const std::string& AMetadataJSON, const std::string& ALabel4774,
                            const std::string& AObjectId);

    // Checks the container in a fixed order, opens its content key with the recipient's
    // key or the password, and writes the protected file to AOutputFile. Integrity faults
    // raise ETdfIntegrityError; with AAllowUnverified the hashes, the root signature, the
    // label binding and clear segment hashes are let pass, nothing else. AOutputFile is
    // touched only once everything succeeded.
    static void DecryptFile(const std::string& AInputFile, const std::string& AOutputFile,
                            const TOpenSSLCert* ARecipientKey, const rtl::SecretString& APassword,
                            bool AAllowUnverified);
};

// The marking of a container, once its manifest and payload are proven to be those its
// signing sender wrote, without any key. ETdfIntegrityError when that cannot be proven
// (an HMAC-signed container always needs a person's review); other exceptions when the
// container cannot be read.
std::string ReadVerifiedTdfMarking(const std::string& ATdfPath);

}  // namespace sorvane
