// Export and open for recipients: which recipients, password and signer each protection
// mode gives the container manager, which way a container is opened by its key-access
// entries, and the one question (open a container whose integrity check failed anyway?)
// with the texts of every outcome.

#include "protection/zelCrypt.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/rtl/Zip.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Registry.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Manifest.h"
#include "protection/TDF.Orchestrator.h"

namespace sorvane {

namespace {

// This is 1024 * 1024, and every export here passes the same value, whether it protects a file, a
// public certificate or a byte string.
constexpr std::int32_t SegmentSize = 1048576;
constexpr const char* DefaultOriginator = "Sorvane";
constexpr const char* DefaultClass = "O";
// OpenProtectedFile reads this entry before anything else. A container without it is answered with
// crNoSorvaneHeader.
constexpr const char* ManifestEntry = "0.manifest.json";
constexpr const char* PasswordTitle = "Sorvane - Certificate Password";
constexpr const char* PinTitle = "Sorvane - PIN";
constexpr const char* WrongPinTitle = "Sorvane - Wrong PIN";
// This must stay the first button in the list given to ShowChoice, because
// DecryptWithIntegrityChoice takes answer 0 as consent.
constexpr const char* TryAnyway = "&Try opening anyway";
// DecryptFailureText searches for this inside exception messages, so it has to match the wording
// of the layer that throws, including upper and lower case. It is not a text of its own to show.
constexpr const char* AuthorizationMissing = "Authorization missing";

// The texts by which the container layer words its integrity faults.
constexpr const char* IntegrityTexts[] = {"TDF resource limit", "PBKDF2 iteration count",
                                          "Root signature",     "hash validation failed",
                                          "integrity",          "Integrity",
                                          "signature",          "Signature"};
// A label binding that does not hold for its payload, whatever the reason it gives.
constexpr const char* BindingFault = "STANAG 4778 binding validation failed";

struct TResultText {
    std::int32_t Code;
    const char* Text;
};

// CryptResultText searches this table from the top. A code without a row here gets the text for an
// unknown error, so a new result code needs a row too.
constexpr TResultText ResultTexts[] = {
    {crDone, "Done."},
    {crNoSorvaneHeader,
     "The file has no Sorvane header - it is not a Sorvane file, or it is damaged."},
    {crDecryptFailed, "The file could not be decrypted."},
    {crUnknownMethod, "The file uses a protection method this version of Sorvane does not know."},
    {crRecipientCertificateMissing, "A recipient's public certificate is missing."},
    {crWrongPassword, "The certificate password is wrong."},
    {crPrivateKeyMissing, "Your private key is missing - it is needed to open this file."},
    {crLegacyFormat,
     "This file was protected with an older Sorvane encryption method that is no longer supported. "
     "Please use an "
     "older version of Sorvane to decrypt it."},
    {crEncryptFailed, "The file could not be encrypted."},
    {crNoSigningIdentity,
     "Protection for recipients' certificates needs your own certificate to sign with, and none "
     "was found."},
    {crWrongPasswordNotEncrypted,
     "The certificate password is wrong - the file was not encrypted."},
    {crNotTdfFile,
     "This is not a valid Sorvane (SV-TDF) file. The file may have simply been renamed to this "
     "extension, or is not "
     "a Sorvane export at all."},
    {crCancelled, "Cancelled."},
};

struct TMimeType {
    const char* Extension;
    const char* Type;
};

// Extensions are written in lower case with their dot, because MimeTypeForFile lowers the file's
// extension and then compares exactly. A row such as ".PDF" would never match.
constexpr TMimeType MimeTypes[] = {
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".doc", "application/msword"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xls", "application/vnd.ms-excel"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pdf", "application/pdf"},
};

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool SameMode(const std::string& mode, const char* text) {
    return rtl::SameText(mode, text);
}

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// Only an empty string counts as empty. The number 0, false or a string of blanks is a value and
// keeps its place in the marking.
bool EmptyMember(const rtl::TJSONValue* value) {
    return value == nullptr || value->IsNull() || (value->IsString() && value->Value().empty());
}

// A member that is missing, null or empty goes and comes back last with its default.
void DefaultMember(rtl::TJSONObject& marking, const char* name, const std::string& value) {
    // A negative index means the member is absent. An empty member has to be deleted before the
    // default is added, or the object would hold the name twice.
    const int index = marking.IndexOf(name);
    if (index >= 0 && !EmptyMember(marking.Items(index))) return;
    if (index >= 0) marking.Delete(index);
    marking.Add(name, std::make_unique<rtl::TJSONString>(value));
}

std::string OriginatorOr(const std::string& originator) {
    return originator.empty() ? std::string(DefaultOriginator) : originator;
}

// Text that is not a JSON object is replaced by an empty object, so the result has "org" and
// "class" in any case, and other members of a valid object are kept. With no originator,
// {"class":"","x":1} first gains "org" at the end. Then the empty "class" is deleted and added
// again, which leaves x, org "Sorvane", class "O" in that order.
std::string NormalisedMarking(const std::string& markingJSON, const std::string& originator) {
    std::unique_ptr<rtl::TJSONValue> parsed = rtl::ParseJSONValue(markingJSON);
    std::unique_ptr<rtl::TJSONObject> marking;
    // Ownership moves from parsed to marking only after the type check, which is what makes the
    // static cast valid.
    if (parsed && parsed->IsObject())
        marking.reset(static_cast<rtl::TJSONObject*>(parsed.release()));
    else
        marking = std::make_unique<rtl::TJSONObject>();
    DefaultMember(*marking, "org", OriginatorOr(originator));
    DefaultMember(*marking, "class", DefaultClass);
    return marking->ToJSON();
}

// Checks only that an identity is named and that both its certificate and key files exist. Whether
// the key opens with the password shows later, and callers use this to tell "no identity" from
// "wrong password".
bool OwnIdentityFilesPresent() {
    const std::string& name = TECCCert.myECCCertName;
    if (name.empty()) return false;
    const std::string certificate = CertificateFilePath(name, true);
    const std::string key = CertificateFilePath(name, false);
    return !certificate.empty() && !key.empty() && rtl::FileExists(certificate) &&
           rtl::FileExists(key);
}

// The certificate of a recipient named by identity name; null after the user was told it
// could not be loaded.
std::unique_ptr<TOpenSSLCert> LoadRecipient(const std::string& name) {
    // An empty path and a failed load both run on to the one message below, and only a load that
    // did not throw returns from inside the block.
    try {
        const std::string path = CertificateFilePath(name, true);
        // A name that is no plain file name names no certificate of the folder.
        if (!path.empty()) return LoadPublicCertificate(path);
    } catch (const std::exception&) {
        // Told below, as for a name that names nothing.
    }
    ErrorBox("Could not load the public certificate for " + name + ". Export was cancelled.");
    return nullptr;
}

// Reads the machine-wide setting anew on each call. It throws instead of returning an empty path,
// with one message for a setting that names nothing and another for a file that does not exist.
std::string GenericRecipientKeyFile() {
    std::string path;
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly("\\SOFTWARE\\SOR_VANE"))
            path = reg.ReadString(GenericRecipientKeyValue);
    } catch (const std::exception&) {
        // A value of another type names no file either.
        path.clear();
    }
    if (path.empty())
        throw rtl::Exception(
            std::string("The generic recipient is not installed: the machine setting \"") +
            GenericRecipientKeyValue + "\" names no key file.");
    if (!rtl::FileExists(path))
        throw rtl::Exception(
            std::string("The generic recipient's key file named by the machine setting \"") +
            GenericRecipientKeyValue + "\" does not exist: " + path);
    return path;
}

// The part of the integrity rule that looks at segment faults, which the container layer
// words without the word "integrity" when a stored tag does not match.
bool IsSegmentIntegrityFault(const std::string& message) {
    // The first wording counts anywhere in the message, the other two only when the message begins
    // with "Segment ". So "Segment 4: authentication tag validation failed" is accepted, while the
    // same phrase behind another opening is not.
    if (Contains(message, "Segment Integrity Check Failed")) return true;
    return message.starts_with("Segment ") &&
           (Contains(message, "integrity check failed") ||
            Contains(message, "authentication tag validation failed"));
}

// What the override may let pass.
bool IsOverridableFault(const std::exception& e) {
    // This is narrower than IsTdfIntegrityFailure. A plain exception saying "hash validation
    // failed" is described to the user as a modified file, but does not bring up the question of
    // opening it anyway.
    return dynamic_cast<const ETdfIntegrityError*>(&e) != nullptr ||
           IsSegmentIntegrityFault(e.what());
}

// The result of one decryption for the clear, generic and own-identity ways.
std::int32_t DecryptOnce(const std::string& input, const std::string& output,
                         const TOpenSSLCert* key, bool allowOverride, bool& verified) {
    try {
        DecryptWithIntegrityChoice(input, output, key, rtl::SecretString(), allowOverride,
                                   verified);
        return crDone;
    } catch (const ESilentCancel&) {
        // The user has just answered the integrity question with a refusal, so no error box
        // follows.
        return crCancelled;
    } catch (const std::exception& e) {
        ErrorBox(DecryptFailureText(e.what()));
        return crDecryptFailed;
    }
}

// The loop repeats only while the certificate and key cannot be loaded with the password. Once
// they load, the container is tried once and that result is final, so a decryption failure never
// leads to another password prompt. A password that worked stays cached for the next file.
std::int32_t OpenWithOwnIdentity(const std::string& input, const std::string& output,
                                 bool allowOverride, bool& verified) {
    if (!OwnIdentityFilesPresent()) return crPrivateKeyMissing;
    const std::string& name = TECCCert.myECCCertName;
    for (;;) {
        // A cached password is tried first without asking. The prompt writes straight into the
        // cache, which is why a refused prompt clears it before leaving.
        if (TECCCert.myECCCertPasswd.Empty() &&
            !PromptSecret(PasswordTitle, "Enter password for your certificate:\n" + name,
                          TECCCert.myECCCertPasswd)) {
            ClearIdentityPassword();
            return crCancelled;
        }
        std::unique_ptr<TOpenSSLCert> identity;
        try {
            identity =
                LoadCertificateWithKey(CertificateFilePath(name, true),
                                       CertificateFilePath(name, false), TECCCert.myECCCertPasswd);
        } catch (const std::exception&) {
            // The loop prompts only when the cache is empty. Without this call the same rejected
            // password would be tried again and the user could not enter another.
            ClearIdentityPassword();
            if (!TryPasswordAgain(name)) return crWrongPassword;
            continue;
        }
        return DecryptOnce(input, output, identity.get(), allowOverride, verified);
    }
}

// Asks for a PIN into the cache; false when none was given.
bool AskPin(const std::string& title, const std::string& prompt) {
    // The PIN is taken as typed: it may have been set with any character.
    PromptSecret(title, prompt, CachedPin);
    // The answer comes from the cache and not from the prompt, so a confirmed but empty entry also
    // counts as no PIN. This only works if the cache is empty beforehand, which both callers see
    // to.
    return !CachedPin.Empty();
}

// A PIN has no separate check, so the decryption itself is the test. A failure that does not look
// like an integrity fault is taken as a wrong PIN and asked again until it succeeds or the user
// gives none. The PIN that worked stays cached, and the next container tries it before asking.
std::int32_t OpenWithPin(const std::string& input, const std::string& output, bool allowOverride,
                         bool& verified) {
    const std::string fileName = rtl::ExtractFileName(input);
    if (CachedPin.Empty() && !AskPin(PinTitle, "Enter the PIN of " + fileName + ":"))
        return crCancelled;
    for (;;) {
        std::string message;
        try {
            DecryptWithIntegrityChoice(input, output, nullptr, CachedPin, allowOverride, verified);
            return crDone;
        } catch (const ESilentCancel&) {
            return crCancelled;
        } catch (const std::exception& e) {
            message = e.what();
            // A container that was changed, or a second failure once the user chose to
            // open it anyway, is not a wrong PIN.
            if (dynamic_cast<const ETdfIntegrityError*>(&e) != nullptr ||
                IsTdfIntegrityFailure(message) || !verified) {
                // Another PIN could not help here, so the loop ends. The verified flag tells the
                // two attempts apart, because DecryptWithIntegrityChoice sets it to false only
                // once the user has agreed to go on.
                ErrorBox(DecryptFailureText(message));
                return crDecryptFailed;
            }
        }
        // The rejected PIN must go before the prompt. AskPin judges by the cache alone and would
        // otherwise take the old PIN for a new answer when the user enters nothing.
        ForgetCachedPin();
        if (!AskPin(WrongPinTitle,
                    "This is not the PIN of " + fileName + "." + "\n" + "Enter the PIN:"))
            return crCancelled;
    }
}

}  // namespace

std::string CryptResultText(std::int32_t ACode) {
    for (const TResultText& r : ResultTexts)
        if (r.Code == ACode) return r.Text;
    return "An unknown error occurred.";
}

// ---- the generic recipient ----

std::unique_ptr<TOpenSSLCert> LoadGenericRecipient() {
    return TCertLoader::LoadFromFile(GenericRecipientKeyFile(), rtl::SecretString());
}

std::string GenericRecipientId() {
    return LoadGenericRecipient()->GetCertificateID();
}

// ---- exporting ----

std::int32_t ExportProtectedFile(const std::string& AInputFile, const std::string& AOutputFile,
                                 const std::string& AMode, const rtl::SecretString& APassword,
                                 const std::string& AOriginator,
                                 const std::vector<std::string>& ARecipientNames,
                                 const std::string& AMarkingJSON, const std::string& AMetadataJSON,
                                 const std::string& AObjectId) {
    const std::string marking = NormalisedMarking(AMarkingJSON, AOriginator);
    // The modes are tested by name, and one that matches none of those tested here takes the last
    // branch below, which protects for the generic recipient.
    const bool clear = SameMode(AMode, "None");
    const bool certificates = SameMode(AMode, "ECC");
    const bool withPassword =
        SameMode(AMode, "SessionKey") || SameMode(AMode, "SessionKeyConfidential");

    // Everything loaded lives here and goes on every way out; the signer may be the
    // generic recipient itself, which the list then owns.
    std::vector<std::unique_ptr<TOpenSSLCert>> loaded;
    // EncryptFile gets plain pointers, so both owners are declared outside the branches and
    // outlive the call.
    std::unique_ptr<TOpenSSLCert> ownSigner;
    const TOpenSSLCert* signer = nullptr;
    rtl::SecretString password;

    if (clear) {
        ownSigner = UnlockOwnSigningKey();
        // An export in clear has no recipients but is still signed, with the generic recipient
        // standing in when the user's own key is not available.
        if (!ownSigner) ownSigner = LoadGenericRecipient();
        signer = ownSigner.get();
    } else if (certificates) {
        for (const std::string& name : ARecipientNames) {
            std::unique_ptr<TOpenSSLCert> recipient = LoadRecipient(name);
            // LoadRecipient has already told the user. One recipient that cannot be loaded stops
            // the whole export before any output is written, so nobody is left out silently.
            if (!recipient) return crRecipientCertificateMissing;
            loaded.push_back(std::move(recipient));
        }
        if (loaded.empty()) return crRecipientCertificateMissing;
        // This is checked before unlocking so that a null signer on the next lines can be reported
        // as a password problem and not as a missing identity.
        if (!OwnIdentityFilesPresent()) return crNoSigningIdentity;
        ownSigner = UnlockOwnSigningKey();
        if (!ownSigner) return crWrongPasswordNotEncrypted;
        signer = ownSigner.get();
    } else if (withPassword) {
        // Only this branch takes over the caller's password. In the other modes an empty one is
        // passed on, whatever APassword holds. Signing is optional here, and signer stays null
        // when no own key was unlocked.
        password = APassword;
        ownSigner = UnlockOwnSigningKey();
        signer = ownSigner.get();
    } else {
        // The generic recipient is loaded first because it may also have to sign: without an own
        // key, signer points at the same certificate that the list owns.
        loaded.push_back(LoadGenericRecipient());
        ownSigner = UnlockOwnSigningKey();
        signer = ownSigner ? ownSigner.get() : loaded.front().get();
    }

    // Stays empty for the clear and password modes, since neither puts anything into loaded.
    std::vector<const TOpenSSLCert*> recipients;
    for (const auto& r : loaded) recipients.push_back(r.get());
    try {
        // The label is built inside the block so that a failure in it becomes crEncryptFailed like
        // one from the writer. Exceptions from the key loading above are not caught and reach the
        // caller.
        const std::string label = Lbl(marking);
        // Other programs may go on reading and writing the input meanwhile.
        rtl::TFileStream input(AInputFile, rtl::TFileMode::fmOpenRead);
        TTDFManager::EncryptFile(input, rtl::ExtractFileName(AInputFile), AOutputFile, recipients,
                                 signer, SegmentSize, marking, !clear, password,
                                 MimeTypeForFile(AInputFile), AMetadataJSON, label, AObjectId);
    } catch (const std::exception&) {
        return crEncryptFailed;
    }
    return crDone;
}

// Wraps the user's own certificate file as a container that has no recipients and is not
// encrypted, but is signed with the matching key. Unlike the clear mode of ExportProtectedFile
// there is no generic signer to fall back on, so a missing identity or password ends the export.
std::int32_t ExportPublicCertificate(const std::string& AOutputFile,
                                     const std::string& AOriginator) {
    rtl::TJSONObject markingObject;
    markingObject.Add("org", std::make_unique<rtl::TJSONString>(OriginatorOr(AOriginator)));
    // The class is fixed here and does not come from the caller, who can only choose the
    // originator.
    markingObject.Add("class", std::make_unique<rtl::TJSONString>("P"));
    const std::string marking = markingObject.ToJSON();

    if (!OwnIdentityFilesPresent()) return crNoSigningIdentity;
    const std::string name = TECCCert.myECCCertName;
    const std::string certificateFile = CertificateFilePath(name, true);
    std::unique_ptr<TOpenSSLCert> identity;
    for (;;) {
        if (TECCCert.myECCCertPasswd.Empty())
            PromptSecret(PasswordTitle,
                         "Enter the password for your certificate to sign the public certificate "
                         "transfer: " +
                             name,
                         TECCCert.myECCCertPasswd);
        // An empty cache after the prompt is the sign of a cancel, whatever the prompt returned.
        if (TECCCert.myECCCertPasswd.Empty()) return crCancelled;
        try {
            identity = LoadCertificateWithKey(certificateFile, CertificateFilePath(name, false),
                                              TECCCert.myECCCertPasswd);
            break;
        } catch (const std::exception&) {
            // Emptying the cache is what makes the next pass ask again.
            ClearIdentityPassword();
            if (!TryPasswordAgain(name)) return crWrongPasswordNotEncrypted;
        }
    }
    try {
        // The payload is the public certificate file alone. The key file is read only to build the
        // identity that signs.
        rtl::TFileStream input(certificateFile, rtl::TFileMode::fmOpenRead);
        TTDFManager::EncryptFile(input, rtl::ExtractFileName(certificateFile), AOutputFile, {},
                                 identity.get(), SegmentSize, marking, false, rtl::SecretString(),
                                 "application/pkix-cert", R"({"profile":"certificate-transfer"})",
                                 "", "");
    } catch (const std::exception&) {
        return crEncryptFailed;
    }
    return crDone;
}

// ---- opening ----

void DecryptWithIntegrityChoice(const std::string& AInputFile, const std::string& AOutputFile,
                                const TOpenSSLCert* AKey, const rtl::SecretString& APassword,
                                bool AAllowOverride, bool& AIntegrityVerified) {
    std::string details;
    try {
        TTDFManager::DecryptFile(AInputFile, AOutputFile, AKey, APassword, false);
        return;
    } catch (const std::exception& e) {
        // The bare rethrow keeps the exception's own type, which OpenWithPin needs to recognise an
        // ETdfIntegrityError.
        if (!AAllowOverride || !IsOverridableFault(e)) throw;
        details = e.what();
    }
    const std::int32_t answer = ShowChoice(
        "Sorvane - Integrity not validated", "The integrity of this file could not be validated",
        "The file may be damaged or modified. Its content, classification and sender cannot be "
        "relied on.\r\n\r\n"
        "You can try to open it anyway. Recovery may fail if the payload is damaged.",
        {TryAnyway, "Cancel"}, 1, 1, 0, "Details: " + details);
    // Only the first button goes on. Any other answer leaves by the exception that DecryptOnce and
    // OpenWithPin turn into crCancelled.
    if (answer != 0) throw ESilentCancel("The user chose not to open the file.");
    // Set before the second attempt, not after it. If that attempt throws, OpenWithPin already
    // sees false and does not mistake the failure for a wrong PIN.
    AIntegrityVerified = false;
    TTDFManager::DecryptFile(AInputFile, AOutputFile, AKey, APassword, true);
}

std::int32_t OpenProtectedFile(const std::string& AInputFile, const std::string& AOutputFile,
                               bool AAllowIntegrityOverride, bool& AIntegrityVerified) {
    AIntegrityVerified = true;
    TBytes manifestBytes;
    // Only finding and reading the manifest entry is covered here. Exceptions from loading the
    // generic recipient or parsing the manifest further down pass to the caller.
    try {
        rtl::TZipReader zip;
        OpenTdfZip(zip, AInputFile);
        ReadTdfZipEntry(zip, ManifestEntry, manifestBytes);
    } catch (const std::exception&) {
        return crNoSorvaneHeader;
    }

    std::unique_ptr<TOpenSSLCert> generic = LoadGenericRecipient();
    const std::string genericId = generic->GetCertificateID();
    const std::unique_ptr<TZTDFManifest> manifest =
        TZTDFManifest::FromJson(std::string(manifestBytes.begin(), manifestBytes.end()));

    // A manifest without a payload section does not count as clear and goes on to the key-access
    // entries.
    const bool clear = manifest->payload && !manifest->payload->isEncrypted;
    bool hasCertificate = false;
    bool hasGeneric = false;
    bool hasPassword = false;
    if (manifest->encryptionInformation) {
        for (const TRecipientKeyAccess& entry : manifest->encryptionInformation->keyAccess) {
            if (rtl::SameText(entry.accessMode, KeyAccessModeCert)) {
                hasCertificate = true;
                // The generic recipient is recognised by its certificate ID, and only among
                // certificate entries. Its entry sets both flags, which is why hasGeneric has to
                // be tested before hasCertificate.
                if (rtl::SameText(entry.kid, genericId)) hasGeneric = true;
            } else if (rtl::SameText(entry.accessMode, KeyAccessModePass)) {
                hasPassword = true;
            }
        }
    }

    // The first way that fits is the only one tried: clear, generic recipient, own certificate,
    // PIN. A container with both a foreign certificate entry and a password entry therefore asks
    // for the user's certificate and does not fall back to the PIN.
    if (clear)
        return DecryptOnce(AInputFile, AOutputFile, nullptr, AAllowIntegrityOverride,
                           AIntegrityVerified);
    if (hasGeneric)
        return DecryptOnce(AInputFile, AOutputFile, generic.get(), AAllowIntegrityOverride,
                           AIntegrityVerified);
    // The remaining ways do not use the generic key, so it is released before a dialog waits for
    // the user.
    generic.reset();
    if (hasCertificate)
        return OpenWithOwnIdentity(AInputFile, AOutputFile, AAllowIntegrityOverride,
                                   AIntegrityVerified);
    if (hasPassword)
        return OpenWithPin(AInputFile, AOutputFile, AAllowIntegrityOverride, AIntegrityVerified);
    return crUnknownMethod;
}

std::int32_t OpenProtectedFileLenient(const std::string& AInputFile, const std::string& AOutputFile,
                                      bool& AIntegrityVerified) {
    // Set first so that a file that is no container does not come back marked as verified.
    // OpenProtectedFile sets it to true once it starts.
    AIntegrityVerified = false;
    if (!IsZipFile(AInputFile)) return crNotTdfFile;
    return OpenProtectedFile(AInputFile, AOutputFile, true, AIntegrityVerified);
}

std::int32_t OpenProtectedFileStrict(const std::string& AInputFile,
                                     const std::string& AOutputFile) {
    if (IsZipFile(AInputFile)) {
        // The flag is dropped because it says nothing here: with the override off, no path sets it
        // to false, and a container with an integrity fault ends in an error code.
        bool verified = false;
        return OpenProtectedFile(AInputFile, AOutputFile, false, verified);
    }
    // The older format is looked for only in files that do not start like a ZIP, so that its users
    // get the advice to use an older version.
    return IsLegacyZelFile(AInputFile) ? crLegacyFormat : crNotTdfFile;
}

std::string DecryptFailureText(const std::string& AMessage) {
    // Integrity is tested first and wins when a message fits both cases, so a changed file is not
    // blamed on a missing authorization.
    if (IsTdfIntegrityFailure(AMessage)) {
        std::string text =
            "The SV-TDF file was modified or is damaged.\rThe file could not be opened because its "
            "manifest, payload, "
            "metadata, or signature no longer verifies.";
        if (!AMessage.empty()) text += "\r" + AMessage;
        return text;
    }
    if (Contains(AMessage, AuthorizationMissing))
        return "This file was not encrypted for your certificate.\rYour certificate password was "
               "correct, but this "
               "certificate is not authorized to open the file.";
    return "The certificate password was correct, but the SV-TDF file could not be decrypted.\r" +
           AMessage;
}

// Works on the message text alone and minds upper and lower case, hence the doubled words in the
// list. Of the segment wordings, only the failed authentication tag needs the extra rule, since
// the others already contain "integrity" or "Integrity".
bool IsTdfIntegrityFailure(const std::string& AMessage) {
    for (const char* text : IntegrityTexts)
        if (Contains(AMessage, text)) return true;
    return Contains(AMessage, BindingFault) || IsSegmentIntegrityFault(AMessage);
}

bool IsZipFile(const std::string& APath) {
    rtl::TFileStream file(APath, rtl::TFileMode::fmOpenRead);
    // A size of at least four bytes is required, though only the first two are compared. A text
    // file beginning with "PK" passes, and whether it really is a container is left to
    // OpenProtectedFile.
    if (file.Size() < 4) return false;
    char head[2] = {};
    return file.Read(head, sizeof head) == sizeof head && head[0] == 'P' && head[1] == 'K';
}

bool IsLegacyZelFile(const std::string& APath) {
    // The file is read and parsed as a whole. Anything that goes wrong on the way means "not this
    // format", so the strict opening can still answer with a result code.
    try {
        const std::unique_ptr<rtl::TJSONValue> root =
            rtl::ParseJSONValue(rtl::ReadFileBytes(APath));
        if (!root || !root->IsObject()) return false;
        const rtl::TJSONValue* type = root->AsObject()->Get("type");
        return type != nullptr && type->IsString() && rtl::SameText(type->Value(), "ZEL");
    } catch (const std::exception&) {
        return false;
    }
}

std::string MimeTypeForFile(const std::string& AFileName) {
    // "Report.DOCX" gives ".docx" and finds its row. A name with no extension or an unlisted one
    // gets the general binary type.
    const std::string extension = rtl::LowerCase(rtl::ExtractFileExt(AFileName));
    for (const TMimeType& m : MimeTypes)
        if (extension == m.Extension) return m.Type;
    return "application/octet-stream";
}

// ---- byte strings ----

namespace {

// A file that is deleted when this goes, whatever happened meanwhile.
struct TRemovedFile {
    explicit TRemovedFile(std::string path) : Path(std::move(path)) {}
    ~TRemovedFile() { rtl::TryDeleteFile(Path); }
    // With two copies, the first to go would delete the file while the other still named it.
    TRemovedFile(const TRemovedFile&) = delete;
    TRemovedFile& operator=(const TRemovedFile&) = delete;
    const std::string Path;
};

}  // namespace

// The container is written to a private temporary file, read back and deleted when the function
// ends, also when writing throws. It is made for one certificate and carries no signature. Errors
// reach the caller, unlike in DecryptBytesWithKeyFile.
TBytes EncryptBytesForCertificate(const TBytes& AData, const std::string& ACertificateFile) {
    rtl::TMemoryStream data(AData);
    const std::unique_ptr<TOpenSSLCert> certificate = LoadPublicCertificate(ACertificateFile);
    // A named file, as the container writer stages its payload beside its target.
    const TRemovedFile container(
        rtl::CreatePrivateTempFile(rtl::PrivateTempFolder(), "bytes-", ".tdf"));
    rtl::TJSONObject marking;
    marking.Add("org", std::make_unique<rtl::TJSONString>(DefaultOriginator));
    marking.Add("class", std::make_unique<rtl::TJSONString>(DefaultClass));
    TTDFManager::EncryptFile(data, "data.bin", container.Path, {certificate.get()}, nullptr,
                             SegmentSize, marking.ToJSON(), true, rtl::SecretString(), "", "", "",
                             "");
    const std::string bytes = rtl::ReadFileBytes(container.Path);
    return TBytes(bytes.begin(), bytes.end());
}

// Every failure, from a wrong password to a changed container, gives an empty result without a
// dialog. A payload that is itself empty gives the same result, so callers cannot tell the two
// apart.
TBytes DecryptBytesWithKeyFile(const TBytes& AData, const std::string& AKeyFile,
                               const rtl::SecretString& APassword) {
    try {
        // The certificate is expected beside its key: "own.key" loses its last four characters and
        // becomes "own.crt". With any other ending, one file has to hold both certificate and key.
        const std::string certificateFile = rtl::EndsText(".key", AKeyFile)
                                                ? AKeyFile.substr(0, AKeyFile.size() - 4) + ".crt"
                                                : AKeyFile;
        const std::string folder = rtl::PrivateTempFolder();
        const rtl::TTempFile container = rtl::TTempFile::Scratch(folder);
        rtl::WriteFileAtomic(
            container.Path(),
            std::string_view(reinterpret_cast<const char*>(AData.data()), AData.size()));
        const std::unique_ptr<TOpenSSLCert> identity =
            LoadCertificateWithKey(certificateFile, AKeyFile, APassword);
        const rtl::TTempFile plain = rtl::TTempFile::Scratch(folder);
        // Calls the container manager directly and not through DecryptWithIntegrityChoice, so a
        // failed integrity check is final and no question appears.
        TTDFManager::DecryptFile(container.Path(), plain.Path(), identity.get(),
                                 rtl::SecretString(), false);
        const std::string bytes = rtl::ReadFileBytes(plain.Path());
        return TBytes(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace sorvane
