// Certificate exchange by mail: the own certificate attached as a signed transfer
// package with its fingerprint shown, the import of attached certificates after a trust
// question, the offer to import them when a received mail is opened, and the one
// mapping from e-mail addresses to certificate file names that both the import and
// certificate protection use.

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "core/DebugTrace.h"
#include "dialogs/SorvaneDialogs.h"
#include "outlook/OutlookHost.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/rtl/Zip.h"
#include "platform/vcl/Dialogs.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Manifest.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

using com::DispCall;
using com::DispGet;
using com::TVariant;

constexpr std::int32_t olByValue = 1;
// The largest positive 32-bit value, passed as the attachment's position so that it lies behind
// everything the mail body holds.
constexpr std::int32_t AtTheEnd = 0x7FFFFFFF;

constexpr const char* TrustButton = "Trust this certificate";
constexpr const char* DistrustButton = "Do not trust";
// Begins with the line break these message texts use, so it can be appended directly to the
// sentence that gives the reason.
constexpr const char* NotImported = "\r(it was not imported)";

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// A folder of its own in the private temporary folder for one command, removed with
// what is left in it.
class TCommandFolder {
  public:
    // A fresh GUID names the folder, so two commands running at once never share one. If the
    // folder cannot be made the constructor throws, and the destructor then does not run, as the
    // object was never complete.
    TCommandFolder() {
        FPath = rtl::PathJoin(rtl::PrivateTempFolder(), rtl::NewGuidText());
        if (const int err = rtl::MakePrivateFolder(FPath))
            throw rtl::EOSError(
                err, "Cannot create the folder \"" + FPath + "\". " + std::strerror(err));
    }
    // Runs on every way out of the owning scope, be it return, continue or exception, so callers
    // need no cleanup of their own for files they put here.
    ~TCommandFolder() { rtl::RemoveFolderFiles(FPath); }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TCommandFolder(const TCommandFolder&) = delete;
    TCommandFolder& operator=(const TCommandFolder&) = delete;
    std::string File(const std::string& name) const { return rtl::PathJoin(FPath, name); }

  private:
    std::string FPath;
};

// The sender's SMTP address of a received mail: its sender entry's, else the
// SenderEmailAddress; '' when neither answers.
std::string SenderSmtpAddress(com::IDispatch* mail) {
    // The two sources have separate try blocks, so a failure of the sender entry, or an empty
    // address from it, still leads on to the second one.
    try {
        const TDispatchRef sender = DispGet(mail, "Sender").AsDispatch();
        if (sender) {
            const std::string address = AddressEntrySmtpAddress(sender.get());
            if (!address.empty()) return address;
        }
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.SenderSmtpAddress");
    }
    try {
        // For an Exchange sender this property can hold a directory name instead of an SMTP
        // address. The import then finds no match with the certificate's address and shows its
        // warning.
        return DispGet(mail, "SenderEmailAddress").AsString();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// ---- names ----------------------------------------------------------------------------

std::string CertificateBaseNameOf(const std::string& address) {
    std::string base = rtl::LowerCase(address);
    // strchr also finds the terminating zero of its search string, hence the separate test that
    // keeps a zero character from counting as a forbidden one.
    for (char& c : base)
        if (std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0') c = '_';
    if (rtl::Trim(base).empty() || !IsSafeFileName(base)) return {};
    return base;
}

// Tries the file named after the address first and only then opens the stored recipient files one
// by one to compare the address inside. Returns the name without folder and extension, or an empty
// string when nothing matches. The folder text is joined by plain concatenation, so it has to end
// with a separator.
std::string RecipientCertificateName(const std::string& address) {
    const std::string base = CertificateBaseNameOf(address);
    const std::string folder = IdentityFolder();
    if (base.empty() || folder.empty()) return {};
    if (rtl::FileExists(folder + base + ".crt")) return base;
    // The identity window stores a recipient under its certificate's id.
    std::vector<std::string> names;
    // A folder that cannot be listed gives the same answer as one without a match.
    try {
        names = rtl::ListFiles(folder, "recipient-*.crt");
    } catch (const std::exception&) {
        return {};
    }
    // The first match in list order wins if several files name the same address. A hit on
    // "recipient-1f.crt" returns "recipient-1f".
    for (const std::string& name : names) {
        // The try block sits inside the loop so that one unreadable file does not end the search
        // through the rest.
        try {
            const std::unique_ptr<TOpenSSLCert> cert = LoadCertificateFile(folder + name);
            if (cert && rtl::SameText(cert->GetEmailAddress(), address))
                return rtl::ChangeFileExt(name, "");
        } catch (const std::exception&) {
            // A file that does not load names nobody.
        }
    }
    return {};
}

// Takes the first usable name of three: the certificate's e-mail address, its display name, then
// the fallback. The first two go through the address mapping, which is what lets
// RecipientCertificateName find the stored file directly by address. An empty result means no
// usable name was found.
std::string CertificateFileBaseName(const TOpenSSLCert& cert, const std::string& fallbackName) {
    std::string name = cert.GetEmailAddress();
    // A certificate that names nobody is displayed by the file it was read from, a
    // temporary name here: that is no name to store it under.
    if (name.empty() && cert.GetDisplayName() != cert.SourceFileName())
        name = cert.GetDisplayName();
    std::string base = CertificateBaseNameOf(name);
    if (!base.empty()) return base;
    // The fallback only loses its extension and is checked, not lower-cased or altered: "Bob.crt"
    // gives "Bob".
    base = rtl::ChangeFileExt(fallbackName, "");
    if (rtl::Trim(base).empty() || !IsSafeFileName(base)) return {};
    return base;
}

// Only reads which key the manifest claims as signer; it verifies nothing. The import therefore
// calls it after OpenProtectedFileStrict has accepted the package. A manifest that is not UTF-8 or
// has no root signature ends in an exception, not in an empty result.
std::string ReadRootSignatureKid(const std::string& containerPath) {
    rtl::TZipReader zip;
    OpenTdfZip(zip, containerPath);
    std::vector<std::uint8_t> bytes;
    ReadTdfZipEntry(zip, TdfManifestEntry, bytes);
    const std::string text(bytes.begin(), bytes.end());
    if (!rtl::IsValidUtf8(text)) throw rtl::Exception("The manifest is not valid UTF-8.");
    const std::unique_ptr<TZTDFManifest> manifest = TZTDFManifest::FromJson(text);
    if (!manifest || !manifest->rootSignature)
        throw rtl::Exception("The manifest has no root signature.");
    return manifest->rootSignature->kid;
}

// ---- the own certificate --------------------------------------------------------------

void TOutlookHost::AttachMyPublicCertificate() {
    // Exports the own certificate into a signed package in a temporary folder, attaches that to
    // the current mail and then shows the fingerprint the recipient should compare.
    const std::string own = TECCCert.myECCCertName;
    const std::string certFile = CertificateFilePath(own, true);
    if (own.empty() || certFile.empty() || !rtl::FileExists(certFile)) {
        ErrorBox(
            "Your Public Key File does not exist\r(copy the file back to the folder, or "
            "generate/register a certificate)");
        return;
    }
    const TCommandFolder folder;
    const std::string packageName = own + ".crt.tdf";
    const std::string package = folder.File(packageName);
    const std::int32_t code = ExportPublicCertificate(package, ClassificationFormat.originator);
    // Cancelling is the user's own choice, so it ends the command without a message; other
    // failures are reported.
    if (code == crCancelled) return;
    if (code != crDone) {
        ErrorBox("Could not create signed certificate transfer package.\r" + CryptResultText(code));
        return;
    }
    const TDispatchRef item = CurrentItem(Application());
    if (item && IsMailItem(item.get())) {
        const TDispatchRef attachments = ItemAttachments(item.get());
        // Attached by value, the mail holds its own copy of the file, so the package on disk is
        // not needed once the item is saved.
        DispCall(
            attachments.get(), "Add",
            {TVariant(package), TVariant(olByValue), TVariant(AtTheEnd), TVariant(packageName)});
        SaveItem(item.get());
    }
    rtl::TryDeleteFile(package);
    ShowOwnFingerprint();
}

// Loads the certificate from disk again and shows the same kind of fingerprint block the recipient
// sees on import, so both sides can compare like with like. A load failure is only traced, since
// the attachment is already made by then.
void TOutlookHost::ShowOwnFingerprint() {
    std::unique_ptr<TOpenSSLCert> cert;
    try {
        cert = LoadCertificateFile(CertificateFilePath(TECCCert.myECCCertName, true));
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.ShowOwnFingerprint");
        return;
    }
    if (!cert) return;
    ShowCertificateChoice(
        "Sorvane - Your Certificate",
        "Your public certificate has been attached.\r\rGive the recipient this fingerprint - or "
        "its words or safety number - by another way than this email (by phone or in "
        "person), so they can check that the certificate really comes from you.\r\rYour "
        "fingerprint (SHA-256):",
        FingerprintBlock(cert->GetCertificateID()), false, false, "", "");
}

// ---- importing ------------------------------------------------------------------------

void TOutlookHost::ImportAttachedPublicCertificates() {
    // Takes each attachment through the same steps: filter by name, save under a temporary name,
    // open and check, choose the target name, ask, write. A certificate that fails a check is
    // skipped and the loop goes on to the next. This first check throws before the count object
    // exists, so no count is shown for it.
    const std::string folder = IdentityFolder();
    if (folder.empty()) throw rtl::EOSError(ENOENT, "The certificate folder is unknown.");
    rtl::ForceDirectories(folder, true);
    // Must be declared before the object that reports it, which holds a reference and reads it
    // when destroyed; locals are destroyed in reverse order.
    std::int32_t imported = 0;
    const TDispatchRef mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) return;
    // The count is told on every way out, also when an error leaves the import.
    struct TTellCount {
        const std::int32_t& Count;
        ~TTellCount() {
            // An exception leaving a destructor would terminate the program, most directly when
            // the import is already being left through another exception, so it is caught and
            // traced here.
            try {
                vcl::MessageDlg(
                    "INFORMATION: " + std::to_string(Count) + " public certificate(s) imported",
                    vcl::mtInformation, {vcl::mbOK});
            } catch (const std::exception&) {
                TraceMsg("OutlookHost.ImportAttachedPublicCertificates.Count");
            }
        }
    } tell{imported};

    // On a received mail the certificate should name the address it came from.
    const bool received = !IsUnsentItem(mail.get());
    const std::string sender = received ? SenderSmtpAddress(mail.get()) : std::string();

    const TDispatchRef attachments = ItemAttachments(mail.get());
    if (!attachments) return;
    const std::int32_t count = DispGet(attachments.get(), "Count").AsInteger();
    // Outlook collections count from 1, so the last index is the count itself.
    for (std::int32_t i = 1; i <= count; ++i) {
        const TDispatchRef att = DispCall(attachments.get(), "Item", {TVariant(i)}).AsDispatch();
        const std::string name = DispGet(att.get(), "FileName").AsString();
        if (!IsCertificateAttachmentName(name)) continue;
        // Matches anywhere in the name and in any case, so "Bob Private Key.crt" is passed over
        // without being saved to disk.
        if (rtl::UpperCase(name).find("PRIVATE KEY") != std::string::npos) continue;
        if (rtl::LowerCase(rtl::ExtractFileExt(name)) == ".key") continue;

        // Created anew for each attachment, so every continue below also removes the files saved
        // for it.
        const TCommandFolder work;
        // The saved files get GUID names; the sender's attachment name never becomes part of a
        // temporary path.
        const std::string plain = work.File(rtl::NewGuidText() + ".crt");
        const bool signedPackage = IsSignedCertificateName(name);
        std::string kid;
        if (signedPackage) {
            const std::string package = work.File(rtl::NewGuidText() + ".crt.tdf");
            DispCall(att.get(), "SaveAsFile", {TVariant(package)});
            if (OpenProtectedFileStrict(package, plain) != crDone) {
                ErrorBox("The certificate package " + Quoted(name) +
                         " is damaged or its signature is invalid." + NotImported);
                continue;
            }
            kid = ReadRootSignatureKid(package);
        } else {
            DispCall(att.get(), "SaveAsFile", {TVariant(plain)});
        }
        // Private keys are never taken in, and said nothing about.
        if (ContainsPrivateKey(plain) || !rtl::FileExists(plain)) continue;

        std::unique_ptr<TOpenSSLCert> cert;
        // An exception and a null result both end up as an empty pointer, so the user gets one
        // message for either.
        try {
            cert = LoadCertificateFile(plain);
        } catch (const std::exception&) {
            cert.reset();
        }
        if (!cert) {
            ErrorBox(Quoted(name) + " is not a valid certificate." + NotImported);
            continue;
        }
        const std::string id = cert->GetCertificateID();
        std::string note;
        if (signedPackage) {
            // A valid signature only proves that some key signed the package. Only when the
            // signer's id equals the id of the contained certificate is the note below true, that
            // the sender holds its private key. Case does not matter: "AB12" and "ab12" match.
            if (!rtl::SameText(kid, id)) {
                ErrorBox("The certificate package " + Quoted(name) +
                         " was not signed by the certificate it contains.\rContained "
                         "certificate: " +
                         FormatHexGroups(id, 0) +
                         "\rSigned by:             " + FormatHexGroups(kid, 0) + NotImported);
                continue;
            }
            note =
                "The package is signed by this certificate, so the sender holds its private key.";
        } else {
            note = "This certificate file is not signed.";
        }
        if (!cert->IsCurrentlyValid()) {
            ErrorBox(Quoted(name) + " is not valid at this time." + NotImported);
            continue;
        }
        const std::string base = CertificateFileBaseName(*cert, CertificateTargetName(name));
        if (base.empty()) {
            ErrorBox(Quoted(name) + " cannot be stored under a safe file name." + NotImported);
            continue;
        }
        // The extension is always .crt, whatever the attachment was called, as
        // RecipientCertificateName looks for that.
        const std::string target = folder + base + ".crt";

        std::string warning;
        // A mismatch does not stop the import; it puts a warning in front of the question. An
        // unknown sender is an empty string and so also leads to the warning.
        if (received) {
            const std::string email = cert->GetEmailAddress();
            if (email.empty() || !rtl::SameText(email, sender))
                warning = "WARNING: This certificate names " +
                          (email.empty() ? std::string("no e-mail address") : email) +
                          ", but the email was sent by " + sender + ".\r\r";
        }
        const std::string fingerprint = FingerprintBlock(id);
        std::int32_t answer = 0;
        if (rtl::FileExists(target)) {
            std::unique_ptr<TOpenSSLCert> old;
            // A stored file that cannot be read is treated as a different certificate and shown as
            // unreadable, so it is replaced only after the user agrees.
            try {
                old = LoadCertificateFile(target);
            } catch (const std::exception&) {
                old.reset();
            }
            // Already trusted: nothing to ask, nothing to count.
            if (old && rtl::SameText(old->GetCertificateID(), id)) continue;
            answer = ShowCertificateChoice(
                "Sorvane - Certificate Changed",
                warning + "WARNING: You already trust a DIFFERENT certificate for " + base +
                    ".\r\rTrusted now: " +
                    (old ? FormatHexGroups(old->GetCertificateID(), 0) : "(unreadable)") +
                    "\r\rThe new certificate:\r" + CertificateSummaryText(*cert) +
                    "\r\rOnly replace it if the owner has confirmed a new certificate (by phone "
                    "or in person).\rNew fingerprint:",
                fingerprint, true, true, TrustButton, DistrustButton);
            // Any answer but Yes keeps the certificate stored so far and moves on to the next
            // attachment.
            if (answer != vcl::mrYes) continue;
        } else {
            answer = ShowCertificateChoice(
                "Sorvane - Trust Certificate?",
                warning + "Do you want to trust this certificate for Kel Varo encryption?\r\r" +
                    CertificateSummaryText(*cert) + "\r\r" + note +
                    "\rCompare the fingerprint, its words or its safety number with the owner "
                    "(by phone or in person) before you trust it.\r\rFingerprint (SHA-256):",
                fingerprint, true, true, TrustButton, DistrustButton);
            // Cancel ends the whole import, while declining skips just this certificate. Those
            // already written stay and are counted.
            if (answer == vcl::mrCancel) break;
            if (answer != vcl::mrYes) continue;
        }
        rtl::TPlaceOptions options;
        // Readable by everyone and writable by the owner, which suits a public certificate.
        options.NewMode = 0644;
        // PEM as openssl writes it on this system: lines ended by LF alone.
        rtl::WriteFileAtomic(target, rtl::StringReplaceAll(CertificateToPEM(*cert), "\r\n", "\n"),
                             options);
        // Reached only once the file is written; an exception from the write leaves before
        // counting.
        ++imported;
    }
}

// Asks at most once per mail after a Yes or No, and only if at least one attached certificate has
// no file of its name in the folder. The question covers all attachments together; the import then
// asks about each certificate.
void TOutlookHost::OfferCertificateImport(com::IDispatch* mail) {
    if (mail == nullptr) return;
    if (GetItemProperty(mail, CertImportRefusedProperty) == "yes") return;
    const std::string folder = IdentityFolder();
    const TDispatchRef attachments = ItemAttachments(mail);
    if (!attachments) return;
    bool fresh = false;
    const std::int32_t count = DispGet(attachments.get(), "Count").AsInteger();
    for (std::int32_t i = 1; i <= count && !fresh; ++i) {
        const TDispatchRef att = DispCall(attachments.get(), "Item", {TVariant(i)}).AsDispatch();
        const std::string name = DispGet(att.get(), "FileName").AsString();
        if (!IsCertificateAttachmentName(name)) continue;
        if (rtl::LowerCase(rtl::ExtractFileExt(name)) == ".key") continue;
        // A name that cannot be a file in the folder is no certificate stored there.
        const std::string target = CertificateTargetName(name);
        // The order matters: an unsafe name is settled before it could be joined to the folder.
        // Without a known folder, every certificate counts as new.
        fresh = folder.empty() || !IsSafeFileName(target) || !rtl::FileExists(folder + target);
    }
    if (!fresh) return;
    const int answer = vcl::MessageDlg(
        "This email contains a public certificate that is not in your trusted Certificate "
        "folder.\rDo you want to import attached public certificates now?",
        vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel});
    // Cancel leaves the mail unmarked, so the offer comes again the next time this runs for it.
    if (answer == vcl::mrCancel) return;
    // The import fetches the current item itself, so the mail passed in has to be that item.
    if (answer == vcl::mrYes) ImportAttachedPublicCertificates();
    // Set after Yes as well as No. The check above goes by attachment name while the import stores
    // under the certificate's address, so an imported certificate could still look new and bring
    // the question back.
    SetItemProperty(mail, CertImportRefusedProperty, "yes");
    // The mark has to be saved with the mail to last beyond this opening.
    SaveItem(mail);
}

}  // namespace sorvane
