#pragma once
// The signed binding of an OOXML package's STANAG 4774 label to the package's content
// parts (STANAG 4778 with the STANAG 5636 metadata binding): the signer hashes the
// content parts, signs the label with the list of hashes as a compact JWS and stores the
// result in the label item in place of the bare label.
//
// This unit signs and verifies through OpenSSL, so it is built into "sorvane", never into
// the OpenSSL-free "labels" library that the stamp extension links.
//
// Trust: VerifyBinding tells who signed, never whether to trust the signer. bsValid means
// only that label and bound parts are intact under the key of the certificate carried in
// the binding ("x5c"); anyone can make such a certificate. A caller that acts on a valid
// binding compares SignerId with certificates it trusts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Zip.h"
#include "protection/Crypto.OpenSSL.Certificates.h"

namespace sorvane {

enum class TBindingState {
    bsNone,     // no binding, or the package cannot be opened
    bsValid,    // intact under the key in "x5c" (see above: not a statement of trust)
    bsChanged,  // signature valid; content parts changed, removed or added
    bsInvalid,  // form, signature or label faulty
};

struct TBindingCheck {
    TBindingState State = TBindingState::bsNone;
    // The certificate's display name, with " <e-mail>" when it has an e-mail address
    // that differs from the display name without regard to case.
    std::string Signer;
    // The certificate id (upper-case hex SHA-256 of the DER certificate).
    std::string SignerId;
    // The certificate's Base64 text as stored in "x5c".
    std::string SignerCert;
    // UTC, from "iat"; 0 when absent or outside the date range.
    rtl::TDateTime SignedAt = 0;
    // The reason, or the list of differences.
    std::string Detail;
};

// Writes to the destination a copy of the source package whose label item holds the
// binding element, signed with the certificate's private key. False (nothing written)
// without a certificate, for a key whose algorithm has no JWS name, for a file that is
// not an Office package file, a package without label item or whose label is not a JSON
// object with an "ocl" object, and whatever the part replacement refuses (destination
// exists or is the source). A package failing the directory test, a part over its
// limit, a key without private part and an RSA key below 2048 bits raise.
bool CreateBinding(const std::string& ASource, const std::string& ADestination,
                   const TOpenSSLCert* ACert);

// Checks the binding of a package. Never raises on the package's content: an unopenable
// package is bsNone, every fault of form, signature, label or parts is bsInvalid or
// bsChanged with its reason in Detail.
TBindingCheck VerifyBinding(const std::string& AFileName);

// ---- building blocks ----

// The package opened read-only (denying nothing) after the ZIP directory test with the
// Office limits, without the per-entry package checks; raises on failure.
std::unique_ptr<rtl::TZipReader> OpenPackage(const std::string& AFileName);

// The names of the package's content parts that the binding covers, sorted by UTF-16
// code units.
std::vector<std::string> BoundParts(const rtl::TZipReader& AArchive);

// SHA-512 for an algorithm name ending in "512", SHA-384 for one ending in "384",
// SHA-256 otherwise.
TBytes HashPart(const TBytes& ABytes, const std::string& AAlg);

// "sha-" and the algorithm name's last three characters.
std::string HashAlgName(const std::string& AAlg);

}  // namespace sorvane
