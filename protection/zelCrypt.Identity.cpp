// The identity store: loading recipients' certificates and the own identity, creating
// and registering the own identity, unlocking its signing key, and the process-wide cache
// of its name, its password and the last PIN.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Registry.h"
#include "protection/ECC_Certificate.h"
#include "protection/TDF.Manifest.h"
#include "protection/zelCrypt.h"

namespace sorvane {

// Static storage: the secrets are wiped by their destructors when the library unloads.
TECCCertRecord TECCCert;
// Kept apart from TECCCert, so forgetting the PIN leaves the identity's name and password as they
// are.
rtl::SecretString CachedPin;

// Drops only the password. The name stays, so UnlockOwnSigningKey can ask again for the same
// identity.
void ClearIdentityPassword() {
    TECCCert.myECCCertPasswd.Clear();
}

void ForgetCachedPin() {
    CachedPin.Clear();
}

namespace {

constexpr const char* IdentityCurve = "secp521r1";
constexpr std::int32_t IdentityValidDays = 3650;
// Compared with a count of UTF-16 units. The prompt and the warning in AskNewIdentityPassword
// spell out the 10 themselves, so change all three together.
constexpr std::size_t MinPasswordLength = 10;
constexpr const char* WizardTitle = "Generate Certificate for you";
constexpr const char* ExampleAddress = "name@example.com";
constexpr const char* SaveFailed = "The certificate files could not be saved: ";
constexpr const char* OutlookKey = "\\Software\\Microsoft\\Office\\16.0\\Outlook";
// DefaultOutlookEmail joins this, the profile name and MailAccountsKey without adding separators,
// so the trailing backslash here and the leading one there are both needed.
constexpr const char* ProfilesKey = "\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\";
constexpr const char* MailAccountsKey = "\\9375CFF0413111d3B88A00104B2A6676";
constexpr const char* DefaultAccountValue = "{ED475418-B0D6-11D2-8C3B-00104B2A6676}";

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}
void WarningBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtWarning, {vcl::mbOK});
}

// The certificate of a PEM file; raises the loaders' texts.
TX509Ptr ReadCertificate(const std::string& path) {
    const TOpenSSLBinding& ssl = OpenSSL();
    // OpenSSL keeps its errors in a queue per thread. It is emptied before and after the work, so
    // that no old entry is taken for the failure of a later call.
    ssl.ERR_clear_error();
    TBioPtr bio(ssl.BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        ssl.ERR_clear_error();
        throw rtl::Exception("Cannot open certificate file: " + path);
    }
    // Without a callback, OpenSSL takes the last argument as the passphrase. If that were null as
    // well, an encrypted PEM would make it prompt on the terminal.
    TX509Ptr certificate(ssl.PEM_read_bio_X509(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    ssl.ERR_clear_error();
    if (!certificate) throw rtl::Exception("Invalid certificate file: " + path);
    return certificate;
}

// Asks for a new identity password until it has at least MinPasswordLength characters;
// false when the user cancels.
bool AskNewIdentityPassword(rtl::SecretString& password) {
    for (;;) {
        if (!PromptSecret(WizardTitle,
                          "Enter your certificate password (with minimum 10 characters)\r"
                          "DONT FORGET THE PASSWORD IT CANNOT BE RECOVERED",
                          password))
            return false;
        // Counts UTF-16 units, not bytes: a letter such as "é" counts once, a character outside
        // the basic plane twice.
        if (rtl::Utf16Length(password.Reveal()) >= MinPasswordLength) return true;
        password.Clear();
        WarningBox("The password must have at least 10 characters.");
    }
}

// Writes both files of an identity beside their targets and puts them in place only when
// both are complete, so a failure keeps the identity that was there: the certificate goes
// first, and comes back as it was when the key cannot follow. The key is private even
// over a more open file it replaces.
void WriteIdentityFiles(const TECCCertificate& identity, const std::string& certificatePath,
                        const std::string& keyPath, const rtl::SecretString& password) {
    rtl::TTempFile key(keyPath);
    rtl::TTempFile certificate(certificatePath);
    // Both files are written in full before the first Commit, so an exception in either save
    // leaves both targets untouched.
    identity.SavePrivateKeyToPEM(key.Path(), password);
    identity.SaveCertificateToPEM(certificate.Path());
    // Read before Commit replaces the file, as this copy is all the rollback below has. The flag
    // tells an absent certificate from an empty one.
    const bool hadCertificate = rtl::FileExists(certificatePath);
    const std::string oldCertificate =
        hadCertificate ? rtl::ReadFileBytes(certificatePath) : std::string();

    rtl::TPlaceOptions certificatePlace;
    certificatePlace.NewMode = 0644;
    certificate.Commit(certificatePlace);
    rtl::TPlaceOptions keyPlace;
    keyPlace.NewMode = 0600;
    keyPlace.PrivateMode = true;
    // TryCommit returns a code instead of throwing, which leaves room to undo the certificate
    // first. Otherwise a new certificate would stay beside the old key, a pair that does not
    // match. With an earlier certificate its bytes are written back; without one the new file is
    // deleted.
    if (const int rc = key.TryCommit(keyPlace); rc != 0) {
        if (hadCertificate)
            rtl::WriteFileAtomic(certificatePath, oldCertificate, 0644);
        else
            rtl::TryDeleteFile(certificatePath);
        throw rtl::EFCreateError(
            rc, "Cannot create file \"" + keyPath + "\". " + rtl::SysErrorMessage(rc));
    }
}

// A registry value as text: a string as it is, a binary value as UTF-16LE; without NULs
// and trimmed.
std::string RegistryText(win::TRegistry& reg, const std::string& name) {
    std::string text;
    // A missing value or one of another type falls to the default and gives an empty text, which
    // AccountAddress rejects before it tries its next value.
    switch (reg.GetDataType(name)) {
        case win::rdString:
        case win::rdExpandString:
            text = reg.ReadString(name);
            break;
        case win::rdBinary: {
            const std::vector<std::uint8_t> bytes = reg.ReadBinaryData(name);
            std::u16string units;
            // Low byte first: the bytes 61 00 40 00 give the units 0x0061 and 0x0040, "a@". The
            // test on i + 1 drops an odd last byte instead of reading past the end.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
            text = rtl::Utf16ToUtf8(units);
            break;
        }
        default:
            return {};
    }
    // NULs go before the trimming, so that spaces in front of a terminator are at the end of the
    // text when Trim runs.
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return rtl::Trim(text);
}

// The address of one mail account of the profile, '' when it has none that is plausible.
std::string AccountAddress(const std::string& accountKey) {
    // A registry object of its own, so the key the caller has open is not disturbed.
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(accountKey)) return {};
    // The order is the preference: "Account Name" counts only when "Email" is missing or not
    // plausible.
    for (const char* value : {"Email", "Account Name"}) {
        const std::string address = RegistryText(reg, value);
        if (IsPlausibleEmail(address)) return address;
    }
    return {};
}

// Eight upper-case digits with leading zeros, filled from the right: 0x1F puts F at index 7 and 1
// at index 6, giving "0000001F".
std::string HexDigits8(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return text;
}

}  // namespace

// Only OK means another try; every other way of closing the dialog counts as giving up.
bool TryPasswordAgain(const std::string& AIdentity) {
    return vcl::MessageDlg("You entered a wrong password for the certificate " + AIdentity + "\r" +
                               "(try again to enter the correct password or cancel)",
                           vcl::mtWarning, {vcl::mbOK, vcl::mbCancel}) == vcl::mrOk;
}

std::string IdentityFolder() {
    // Wherever CertificateFilePath puts an identity's files, so the two never disagree.
    return rtl::ExtractFilePath(CertificateFilePath("identity", true));
}

// Gives a certificate without a private key, which the false passed to TOpenSSLCert marks.
// Failures are raised, never returned as null.
std::unique_ptr<TOpenSSLCert> LoadPublicCertificate(const std::string& APath) {
    if (!rtl::FileExists(APath)) throw rtl::Exception("Certificate not found: " + APath);
    TX509Ptr certificate = ReadCertificate(APath);
    // X509_get_pubkey returns a reference of its own that has to be freed separately from the
    // certificate, so both are handed to the TOpenSSLCert below.
    EVP_PKEY* publicKey = OpenSSL().X509_get_pubkey(certificate.get());
    if (publicKey == nullptr) {
        OpenSSL().ERR_clear_error();
        throw rtl::Exception("Invalid certificate file: " + APath);
    }
    return std::make_unique<TOpenSSLCert>(publicKey, false, certificate.release(), APath);
}

std::unique_ptr<TOpenSSLCert> LoadCertificateWithKey(const std::string& ACertificatePath,
                                                     const std::string& AKeyPath,
                                                     const rtl::SecretString& APassword) {
    if (!rtl::FileExists(ACertificatePath))
        throw rtl::Exception("Certificate not found: " + ACertificatePath);
    if (!rtl::FileExists(AKeyPath)) throw rtl::Exception("Private key not found: " + AKeyPath);
    TX509Ptr certificate = ReadCertificate(ACertificatePath);
    const TOpenSSLBinding& ssl = OpenSSL();
    TBioPtr bio(ssl.BIO_new_file(AKeyPath.c_str(), "r"));
    if (!bio) {
        ssl.ERR_clear_error();
        throw rtl::Exception("Cannot open private key file: " + AKeyPath);
    }
    TPKeyPtr key(ReadPEMPrivateKey(bio.get(), APassword));
    ssl.ERR_clear_error();
    // No other cause is told apart here: whenever no key comes back, the password is blamed, and
    // UnlockOwnSigningKey offers another try.
    if (!key) throw rtl::Exception("Wrong certificate password");
    return std::make_unique<TOpenSSLCert>(key.release(), true, certificate.release(), AKeyPath);
}

// Shows its own message for each failure and returns false, so a caller needs no further detail.
// The name is checked before the key pair is generated, and generating and saving have separate
// handlers so the message names the step that failed.
bool CreateIdentityFiles(const std::string& AFolder, const std::string& AName,
                         const rtl::SecretString& APassword) {
    // The name becomes part of two paths: only a plain file name may.
    if (!IsSafeFileName(AName)) {
        ErrorBox(SaveFailed + ("\"" + AName + "\" cannot be used as a file name."));
        return false;
    }
    TECCCertificate identity;
    try {
        TCertificateSubject subject;
        subject.CommonName = AName;
        subject.Email = AName;
        identity.Generate(subject, IdentityCurve, IdentityValidDays);
    } catch (const std::exception& e) {
        ErrorBox(std::string("The certificate key pair could not be generated: ") + e.what());
        return false;
    }
    try {
        const std::string folder = rtl::IncludeTrailingPathDelimiter(AFolder);
        rtl::ForceDirectories(folder, true);
        WriteIdentityFiles(identity, folder + AName + ".crt", folder + AName + ".key", APassword);
    } catch (const std::exception& e) {
        ErrorBox(SaveFailed + std::string(e.what()));
        return false;
    }
    return true;
}

// Cancelling at any step returns false before the cached identity is touched. The cache changes
// only after an attempt to create the files, whether it succeeds or fails.
bool CreateIdentityWizard() {
    if (vcl::MessageDlg("Your Digital Certificate will be created now. This is a short process:\r"
                        " 1. Enter your SMTP (Email) address\r"
                        " 2. Enter and REMEMBER the password for protecting the private part of "
                        "your certificate",
                        vcl::mtInformation, {vcl::mbOK, vcl::mbCancel}) != vcl::mrOk)
        return false;

    std::string address = DefaultOutlookEmail();
    for (;;) {
        const std::string answer = vcl::InputBox(
            WizardTitle,
            std::string("Enter your complete SMTP address (example: ") + ExampleAddress + ")",
            address);
        // The input box gives the empty text for Cancel.
        if (answer.empty()) return false;
        // The trimmed answer replaces the suggestion, so a rejected address is offered again for
        // correction. An answer of spaces is not a Cancel: it trims to nothing, fails the check
        // and brings the warning.
        address = rtl::Trim(answer);
        // The address names the identity's files, so it must also be a plain file name.
        if (IsPlausibleEmail(address) && IsSafeFileName(address)) break;
        WarningBox(std::string("Please enter your complete email address, e.g. ") + ExampleAddress);
    }

    rtl::SecretString password;
    if (!AskNewIdentityPassword(password)) return false;

    const std::string folder = IdentityFolder();
    // Stays false for an empty folder and for an exception too, so all failures meet in the one
    // branch below.
    bool created = false;
    if (!folder.empty()) {
        try {
            rtl::ForceDirectories(folder, true);
            created = CreateIdentityFiles(folder, address, password);
        } catch (const std::exception& e) {
            ErrorBox(SaveFailed + std::string(e.what()));
        }
    }
    if (!created) {
        ErrorBox("unable to create certificate");
        // After a failure no name stays cached, so UnlockOwnSigningKey returns null until one is
        // set again.
        TECCCert.myECCCertName.clear();
        ClearIdentityPassword();
        return false;
    }
    vcl::MessageDlg(
        "congratulation - your certificate has been created.\rIt has a public part and a private "
        "part. Share the "
        "public part with everyone who should be able to send you encrypted attachments.\rPath:" +
            folder + address,
        vcl::mtInformation, {vcl::mbOK});
    // Set only once both files are in place: name and password must belong to the same pair of
    // files.
    TECCCert.myECCCertName = address;
    TECCCert.myECCCertPasswd = std::move(password);
    return true;
}

bool IsPlausibleEmail(const std::string& AText) {
    const std::size_t at = AText.find('@');
    if (at == std::string::npos || at < 1) return false;
    if (AText.find('@', at + 1) != std::string::npos) return false;
    if (AText.find(' ') != std::string::npos) return false;
    const std::size_t dot = AText.rfind('.');
    if (dot == std::string::npos || dot < at + 2) return false;
    return dot + 1 < AText.size();
}

std::string DefaultOutlookEmail() {
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly(OutlookKey)) return {};
        const std::string profile = reg.ReadString("DefaultProfile");
        if (profile.empty()) return {};
        const std::string profileKey = ProfilesKey + profile + MailAccountsKey;
        // The same object opens the profile's key next, so the first key is closed before.
        reg.CloseKey();
        if (!reg.OpenKeyReadOnly(profileKey)) return {};
        std::vector<std::uint8_t> defaultAccount;
        // A value that is missing or not binary leaves the vector empty, and the search goes
        // straight to the sorted accounts.
        if (reg.ValueExists(DefaultAccountValue) &&
            reg.GetDataType(DefaultAccountValue) == win::rdBinary)
            defaultAccount = reg.ReadBinaryData(DefaultAccountValue);
        std::vector<std::string> accounts = reg.GetKeyNames();

        if (defaultAccount.size() >= 4) {
            // The first four bytes are a little-endian number that names the account's subkey: 02
            // 00 00 00 gives 2 and so "00000002". Each byte is widened to unsigned before the
            // shift, as a high last byte would otherwise reach the sign bit of an int.
            const std::uint32_t number = static_cast<std::uint32_t>(defaultAccount[0]) |
                                         static_cast<std::uint32_t>(defaultAccount[1]) << 8 |
                                         static_cast<std::uint32_t>(defaultAccount[2]) << 16 |
                                         static_cast<std::uint32_t>(defaultAccount[3]) << 24;
            const std::string address = AccountAddress(profileKey + "\\" + HexDigits8(number));
            if (!address.empty()) return address;
        }
        // Sorted so that the suggestion does not depend on the order in which the registry lists
        // the keys.
        std::sort(accounts.begin(), accounts.end(), [](const std::string& a, const std::string& b) {
            return rtl::CompareText(a, b) < 0;
        });
        for (const std::string& account : accounts) {
            const std::string address = AccountAddress(profileKey + "\\" + account);
            if (!address.empty()) return address;
        }
    } catch (const std::exception&) {
        // Whatever the registry holds, the answer is only a suggestion.
    }
    return {};
}

// APassword opens the given key file and, on success, returns the password the stored copy is
// protected with. On failure it keeps its value. The cache in TECCCert is not touched here.
bool RegisterOwnIdentity(const std::string& ACertificatePath, const std::string& AKeyPath,
                         const std::string& AName, rtl::SecretString& APassword) {
    if (AName.empty()) {
        ErrorBox("No name given to register this certificate under.");
        return false;
    }
    // A key is never stored without a password: one that came without gets a new one,
    // which the caller keeps as the identity's password.
    rtl::SecretString storePassword = APassword;
    if (storePassword.Empty() && !AskNewIdentityPassword(storePassword)) return false;

    TECCCertificate identity;
    try {
        identity.LoadCertificateFromPEM(ACertificatePath);
        // Read with the password as it was given, not with storePassword: a newly chosen one
        // protects only the copy written below and would not open this file.
        identity.LoadPrivateKeyFromPEM(AKeyPath, APassword);
    } catch (const std::exception& e) {
        ErrorBox(std::string("The certificate or private key could not be read: ") + e.what());
        return false;
    }
    const TOpenSSLBinding& ssl = OpenSSL();
    // Checked before anything is written, since signatures made with a foreign key would not
    // verify against this certificate.
    if (ssl.X509_check_private_key(identity.X509(), identity.PrivateKey()) != 1) {
        ssl.ERR_clear_error();
        ErrorBox("This private key does not match the certificate - not registered.");
        return false;
    }
    try {
        const std::string certificatePath = CertificateFilePath(AName, true);
        const std::string keyPath = CertificateFilePath(AName, false);
        // Thrown inside the try on purpose, so an unusable name is reported like any other failure
        // to save.
        if (certificatePath.empty() || keyPath.empty())
            throw rtl::Exception("\"" + AName + "\" cannot be used as a file name.");
        rtl::ForceDirectories(rtl::ExtractFileDir(certificatePath), true);
        WriteIdentityFiles(identity, certificatePath, keyPath, storePassword);
    } catch (const std::exception& e) {
        ErrorBox(SaveFailed + std::string(e.what()));
        return false;
    }
    APassword = std::move(storePassword);
    return true;
}

// Null means there is no own signature: no identity, missing files, a cancelled prompt or another
// failure. A password that works stays cached, so the next call does not ask.
std::unique_ptr<TOpenSSLCert> UnlockOwnSigningKey() {
    try {
        const std::string& name = TECCCert.myECCCertName;
        if (name.empty()) return nullptr;
        const std::string certificatePath = CertificateFilePath(name, true);
        const std::string keyPath = CertificateFilePath(name, false);
        if (certificatePath.empty() || !rtl::FileExists(certificatePath) ||
            !rtl::FileExists(keyPath))
            return nullptr;
        for (;;) {
            if (TECCCert.myECCCertPasswd.Empty())
                PromptSecret("Sorvane - Certificate Password",
                             "Enter the password for your certificate to sign this file:\n" + name,
                             TECCCert.myECCCertPasswd);
            // The result of PromptSecret is not looked at; a password still empty after the prompt
            // is what ends the loop.
            if (TECCCert.myECCCertPasswd.Empty()) return nullptr;
            try {
                return LoadCertificateWithKey(certificatePath, keyPath, TECCCert.myECCCertPasswd);
            } catch (const std::exception&) {
                // Must come before the next round: with the failed password still cached, the loop
                // would try it again without asking.
                ClearIdentityPassword();
                if (!TryPasswordAgain(name)) return nullptr;
            }
        }
    } catch (const std::exception&) {
        // Whatever failed, the file is then protected without the own signature.
        return nullptr;
    }
}

// True when the id matches the own certificate or a .crt file in the identity folder, so putting a
// certificate there is enough to make its signer count. The own one is tried first, which can
// spare loading the others.
bool TrustedSigner(const std::string& certificateId) {
    // Without this, an empty id would match a certificate whose own id came back empty.
    if (certificateId.empty()) return false;
    // An exception counts as no match, so one unreadable file does not end the search through the
    // rest.
    const auto sameId = [&](const std::string& file) {
        try {
            const std::unique_ptr<TOpenSSLCert> cert = LoadCertificateFile(file);
            return cert && rtl::SameText(cert->GetCertificateID(), certificateId);
        } catch (const std::exception&) {
            // A file that does not load is no trusted certificate.
            return false;
        }
    };
    const std::string own = CertificateFilePath(TECCCert.myECCCertName, true);
    if (!own.empty() && rtl::FileExists(own) && sameId(own)) return true;
    const std::string folder = IdentityFolder();
    if (folder.empty() || !rtl::DirectoryExists(folder)) return false;
    std::vector<std::string> names;
    try {
        names = rtl::ListFiles(folder, "*.crt");
    } catch (const std::exception&) {
        return false;
    }
    // Stops at the first match; an unknown signer costs loading each certificate in the folder.
    for (const std::string& name : names)
        if (sameId(rtl::PathJoin(folder, name))) return true;
    return false;
}

}  // namespace sorvane
