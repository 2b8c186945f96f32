#pragma once
// The file-protection layer between the commands that export or open files and the
// container engine, and the store of the user's own identity it signs and opens with.
//
// Export and open turn a choice of who may open a file (nobody in particular, holders of
// named certificates, a PIN or password, or the generic recipient every installation
// shares) into a container, and report every outcome as a numbered result code
// (CryptResultText gives its text). They ask the user only for the identity password, the
// PIN and whether to open a container whose integrity check failed, and show only the
// wrong-password box, the recipient-certificate box and the decryption-failure box;
// callers turn every other result into their own message. UI thread only.
//
// The identity store is the folder "Certificates" in the roaming application-data folder
// (0700), holding the own identity as name + ".crt" (PEM, 0644) and name + ".key" (PEM
// PKCS#8 encrypted under the identity password, 0600), and the recipients' certificates.
// Every path in it comes from CertificateFilePath, so a name that is no plain file name
// never becomes a path.
//
// The process keeps the own identity's name and, once entered, its password, and the last
// PIN that opened a container. The secrets are wiped whenever they are cleared and when
// the library unloads; they are never logged, shown, put in an exception or written.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Secret.h"
#include "protection/Crypto.OpenSSL.Certificates.h"

namespace sorvane {

// ---- result codes ----------------------------------------------------------------

inline constexpr std::int32_t crDone = 0;
inline constexpr std::int32_t crNoSorvaneHeader = 1;
inline constexpr std::int32_t crDecryptFailed = 16;
inline constexpr std::int32_t crUnknownMethod = 17;
inline constexpr std::int32_t crRecipientCertificateMissing = 64;
inline constexpr std::int32_t crWrongPassword = 65;
inline constexpr std::int32_t crPrivateKeyMissing = 66;
inline constexpr std::int32_t crLegacyFormat = 67;
inline constexpr std::int32_t crEncryptFailed = 68;
inline constexpr std::int32_t crNoSigningIdentity = 69;
inline constexpr std::int32_t crWrongPasswordNotEncrypted = 70;
inline constexpr std::int32_t crNotTdfFile = 71;
inline constexpr std::int32_t crCancelled = 72;

// The fixed text of a result code; "An unknown error occurred." for any other number.
std::string CryptResultText(std::int32_t ACode);

// ---- the process-wide cache ------------------------------------------------------

// The own identity of this process's user.
struct TECCCertRecord {
    // The base name of the identity's certificate and key files; empty when the user
    // has none (also until the configuration has loaded).
    std::string myECCCertName;
    // The password of the identity's private key, once entered; empty until then.
    rtl::SecretString myECCCertPasswd;
};

extern TECCCertRecord TECCCert;
// The PIN that last opened a PIN-protected container, tried first on the next one. Held
// as it was typed, so that a PIN set with any character can be entered again; the
// container layer also tries its Windows-1252 form for containers made that way.
extern rtl::SecretString CachedPin;

// Wipes the cached identity password / the cached PIN.
void ClearIdentityPassword();
void ForgetCachedPin();
// The warning after a password that did not unlock the identity; true when the user
// chose to try again.
bool TryPasswordAgain(const std::string& AIdentity);

// ---- the generic recipient -------------------------------------------------------

// The installation names the generic recipient's key file (PEM, no password; its
// certificate beside it as base name + ".crt") in the machine setting
// HKLM "\SOFTWARE\SOR_VANE" value "GenericRecipientKey".
inline constexpr const char* GenericRecipientKeyValue = "GenericRecipientKey";

// A new object with the generic recipient's private key and certificate. Raises
// rtl::Exception naming the setting when it is missing or its file does not exist, and the
// loader's exception when the files do not load.
std::unique_ptr<TOpenSSLCert> LoadGenericRecipient();
// The generic recipient's certificate id; raises as LoadGenericRecipient.
std::string GenericRecipientId();

// ---- exporting -------------------------------------------------------------------

// Packs AInputFile into a container at AOutputFile. AMode (compared without regard to
// case): "None" clear and signed; "ECC" for the named recipients (identity names whose
// certificate files lie in the identity folder), signed by the own identity;
// "SessionKey"/"SessionKeyConfidential" for APassword; any other text for the generic
// recipient. Every container is signed by the own identity when it unlocks (the password
// may be asked). AMarkingJSON gets "org" (AOriginator, else "Sorvane") and "class" ("O")
// where they are missing or empty. Returns crDone, crRecipientCertificateMissing,
// crEncryptFailed, crNoSigningIdentity or crWrongPasswordNotEncrypted; a generic
// recipient that cannot be loaded raises.
std::int32_t ExportProtectedFile(const std::string& AInputFile, const std::string& AOutputFile,
                                 const std::string& AMode, const rtl::SecretString& APassword,
                                 const std::string& AOriginator,
                                 const std::vector<std::string>& ARecipientNames,
                                 const std::string& AMarkingJSON, const std::string& AMetadataJSON,
                                 const std::string& AObjectId);

// A clear container holding the own identity's certificate file, signed by it, for giving
// the certificate to others. Returns crDone, crEncryptFailed, crNoSigningIdentity,
// crWrongPasswordNotEncrypted or crCancelled.
std::int32_t ExportPublicCertificate(const std::string& AOutputFile,
                                     const std::string& AOriginator);

// ---- opening ---------------------------------------------------------------------

// The user chose not to open a container whose integrity check failed.
class ESilentCancel : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// Decrypts once; when that fails on integrity and AAllowOverride, asks whether to open the
// file anyway and, if so, sets AIntegrityVerified to false and decrypts letting integrity
// faults pass. Raises ESilentCancel when the user declines, and every other failure as it
// came.
void DecryptWithIntegrityChoice(const std::string& AInputFile, const std::string& AOutputFile,
                                const TOpenSSLCert* AKey, const rtl::SecretString& APassword,
                                bool AAllowOverride, bool& AIntegrityVerified);

// Opens the container with the generic key, the own identity or a PIN (in that order of
// preference, by its key-access entries) and writes the plain file to AOutputFile.
// Returns crDone, crNoSorvaneHeader, crDecryptFailed, crUnknownMethod, crWrongPassword,
// crPrivateKeyMissing or crCancelled. A manifest that does not parse and a generic
// recipient that cannot be loaded raise.
std::int32_t OpenProtectedFile(const std::string& AInputFile, const std::string& AOutputFile,
                               bool AAllowIntegrityOverride, bool& AIntegrityVerified);
// A ZIP file is opened with the integrity override allowed; anything else is crNotTdfFile.
std::int32_t OpenProtectedFileLenient(const std::string& AInputFile, const std::string& AOutputFile,
                                      bool& AIntegrityVerified);
// A ZIP file is opened without the override; a legacy protected file is crLegacyFormat;
// anything else crNotTdfFile.
std::int32_t OpenProtectedFileStrict(const std::string& AInputFile, const std::string& AOutputFile);

// The user's text for a failed decryption.
std::string DecryptFailureText(const std::string& AMessage);
// The message is one of the container layer's integrity faults.
bool IsTdfIntegrityFailure(const std::string& AMessage);

// At least 4 bytes, beginning "PK". Raises when the file cannot be opened.
bool IsZipFile(const std::string& APath);
// The whole file is a JSON object whose "type" is "ZEL" (without regard to case).
bool IsLegacyZelFile(const std::string& APath);
// By the file name's extension (lower case); "application/octet-stream" for the rest.
std::string MimeTypeForFile(const std::string& AFileName);

// ---- byte strings ----------------------------------------------------------------

// A whole container of the data ("data.bin") encrypted for the certificate in that file.
// Raises on failure. Its temporary file lives in the private temporary folder and is
// always removed.
TBytes EncryptBytesForCertificate(const TBytes& AData, const std::string& ACertificateFile);
// The content of such a container, opened with the identity of the key file (its
// certificate is the key file with ".crt" for ".key"); empty on any failure. Its
// temporary files live in the private temporary folder and are always removed.
TBytes DecryptBytesWithKeyFile(const TBytes& AData, const std::string& AKeyFile,
                               const rtl::SecretString& APassword);

// ---- the identity store ----------------------------------------------------------

// The identity folder with its trailing '/', as CertificateFilePath builds it; '' when
// the roaming folder is unknown.
std::string IdentityFolder();

// The certificate of a PEM file with its public key, no private key; source file = path.
// Raises "Certificate not found: %s", "Cannot open certificate file: %s" or "Invalid
// certificate file: %s".
std::unique_ptr<TOpenSSLCert> LoadPublicCertificate(const std::string& APath);
// The certificate with the private key of the key file (source file = the key path).
// Raises as LoadPublicCertificate, "Private key not found: %s", "Cannot open private key
// file: %s" or "Wrong certificate password". The pair is not compared here.
std::unique_ptr<TOpenSSLCert> LoadCertificateWithKey(const std::string& ACertificatePath,
                                                     const std::string& AKeyPath,
                                                     const rtl::SecretString& APassword);

// Generates an identity (secp521r1, 3650 days, CN and e-mail = name) and puts its two
// files in AFolder, replacing an identity of that name only once both are written. Shows
// its own error box and gives false on failure.
bool CreateIdentityFiles(const std::string& AFolder, const std::string& AName,
                         const rtl::SecretString& APassword);
// Asks for the e-mail address and a password of at least 10 characters and creates the
// own identity; true only when it was created (the name and password are then cached).
bool CreateIdentityWizard();
bool IsPlausibleEmail(const std::string& AText);
// The address of the default Outlook profile's account in the user's registry, or ''.
std::string DefaultOutlookEmail();
// Checks that the key belongs to the certificate and puts both in the identity folder
// under AName, encrypted under APassword. An empty password first asks for a new one (at
// least 10 characters), which APassword then holds. Shows its own error box and gives
// false on failure; the old identity of that name then stays.
bool RegisterOwnIdentity(const std::string& ACertificatePath, const std::string& AKeyPath,
                         const std::string& AName, rtl::SecretString& APassword);
// The own identity with its private key, asking for its password when none is cached;
// null when there is none or the user gives up. Never raises.
std::unique_ptr<TOpenSSLCert> UnlockOwnSigningKey();

// The one test of whether a signer is trusted: the certificate id (any case) is the own
// identity's, read from its certificate file without the password, or that of a
// certificate among the "*.crt" files of the identity folder. False for an empty id;
// files that do not load are passed over. Never raises.
bool TrustedSigner(const std::string& certificateId);

}  // namespace sorvane
