// Attachment signing and protection: the label binding of Office attachments before a
// mail leaves, containers made of attachments for a chosen kind of recipient and opened
// again, the job that protects attachments added to a protected mail, and the ribbon
// state of the feature.

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/DebugTrace.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/SorvaneDialogs.h"
#include "labels/LabelReader.h"
#include "labels/OoxmlBinding.h"
#include "labels/OoxmlPackage.h"
#include "outlook/OutlookHost.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/DataProtection.h"
#include "protection/TDF.Manifest.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

using com::DispCall;
using com::DispGet;
using com::TVariant;

// Outlook's type for an attachment copied into the mail, so the mail no longer needs the temporary
// file, which is deleted as soon as the step ends.
constexpr std::int32_t olByValue = 1;
// The largest 32-bit value, a position past the end of the list, so an added file becomes the last
// attachment. The index arithmetic in the signing, encrypting and decrypting loops depends on
// that.
constexpr std::int32_t AtTheEnd = 0x7FFFFFFF;

// These three are the mode texts ExportProtectedFile is given. They differ from the texts kept on
// the mail ("Generic", "PIN", "Certificate"), and ExportModeOf maps one set to the other.
constexpr const char* GenericExportMode = "Table";
constexpr const char* PinExportMode = "SessionKeyConfidential";
constexpr const char* CertificateExportMode = "ECC";

constexpr const char* PinPrompt =
    "Enter a PIN - give it to the recipient separately (e.g. by phone):";
constexpr const char* PinUnreadable =
    "The PIN of this email could not be read. Choose the encryption again.";
constexpr const char* NoKeyPair =
    "You have not generated a Private/Public Key-Pair, therefore no encryption possible\r"
    "(generate a Public/Private Key-Pair - use the \"Kelvaro Menu\" -> \"Generate my "
    "Key-Pair\")";
constexpr const char* NoModeAtSend =
    "The attachments of this email could not be encrypted: no encryption method is "
    "chosen.\r(select the encryption method in the \"Kelvaro Menu\" and send again)";

// A protected "KelvaroPin" is this tag and the Base64 of the data-protection blob; a
// value without it was stored by an earlier version as the PIN itself.
constexpr std::string_view PinTag = "SVDP1:";

// "Generic", "PIN" or "Certificate" for a mode text of any case; '' for the rest.
std::string CanonicalMode(const std::string& mode) {
    // Returns the spelling from this list and not the caller's, so that callers can compare the
    // result with ==. "pin" gives "PIN"; "None" or an empty text gives ''.
    for (const char* m : {"Generic", "PIN", "Certificate"})
        if (rtl::SameText(mode, m)) return m;
    return {};
}

// Cuts behind the last separator of either kind, so "a/b\c.docx" gives "c.docx". A name without a
// separator comes back whole, and one that ends in a separator gives ''.
std::string BareFileName(const std::string& fileName) {
    const std::size_t cut = fileName.find_last_of("/\\");
    return cut == std::string::npos ? fileName : fileName.substr(cut + 1);
}

// Goes by the extension alone, in any case. EncryptAttachments passes over these names and
// DecryptAttachments takes only these, so a second encryption run does not pack a container into
// another one.
bool IsContainerName(const std::string& fileName) {
    const std::string ext = rtl::ExtractFileExt(fileName);
    return rtl::SameText(ext, ".tdf") || rtl::SameText(ext, ".vrq");
}

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// The index counts from 1, as in Outlook's collections, so the loops run from 1 up to and
// including the count.
TDispatchRef AttachmentAt(com::IDispatch* attachments, std::int32_t i) {
    return DispCall(attachments, "Item", {TVariant(i)}).AsDispatch();
}

std::int32_t AttachmentCount(com::IDispatch* attachments) {
    return DispGet(attachments, "Count").AsInteger();
}

std::string AttachmentFileName(com::IDispatch* attachment) {
    return DispGet(attachment, "FileName").AsString();
}

// The new file goes in at the end, then the old attachment goes; when it cannot, the
// new one is taken out again so that the mail never holds both.
void ReplaceAttachment(com::IDispatch* attachments, com::IDispatch* old, const std::string& path,
                       const std::string& displayName) {
    // Adding comes first: when Add throws, the old attachment has not been touched yet.
    const TDispatchRef added =
        DispCall(attachments, "Add",
                 {TVariant(path), TVariant(olByValue), TVariant(AtTheEnd), TVariant(displayName)})
            .AsDispatch();
    try {
        DispCall(old, "Delete");
    } catch (...) {
        try {
            if (added) DispCall(added.get(), "Delete");
        } catch (const std::exception&) {
            TraceMsg("OutlookHost.ReplaceAttachment.Undo");
        }
        // Passes on the error of the failed deletion. The undo above has its own try, so a second
        // failure there is only traced and does not replace the first error.
        throw;
    }
}

// The folder of one run: a new folder in the private temporary folder, removed with
// everything in it when the run ends, whichever way.
class TRunFolder {
  public:
    // The new GUID keeps two runs apart even when they handle attachments of the same name. When
    // the folder cannot be made the constructor throws, and the run stops before an attachment has
    // been saved.
    TRunFolder() {
        FPath = rtl::PathJoin(rtl::PrivateTempFolder(), rtl::NewGuidText());
        if (const int err = rtl::MakePrivateFolder(FPath))
            throw rtl::EOSError(
                err, "Cannot create the folder \"" + FPath + "\". " + std::strerror(err));
    }
    // The subfolders are emptied and removed before the folder that contains them.
    ~TRunFolder() {
        for (const std::string& sub : FSubs) rtl::RemoveFolderFiles(sub);
        rtl::RemoveFolderFiles(FPath);
    }
    // A copy would remove the folder in its own destructor while the other object still works in
    // it.
    TRunFolder(const TRunFolder&) = delete;
    TRunFolder& operator=(const TRunFolder&) = delete;

    // Only builds the path; the file itself is made by whoever writes to it.
    std::string File(const std::string& name) const { return rtl::PathJoin(FPath, name); }
    // A private subfolder, made on first use.
    std::string Sub(const std::string& name) {
        // Called again for each attachment that is signed, so EEXIST is the normal answer from the
        // second call on. The folder is recorded in FSubs only when it was newly made, and so
        // stands there once.
        const std::string sub = File(name);
        const int err = rtl::MakePrivateFolder(sub);
        if (err == 0)
            FSubs.push_back(sub);
        else if (err != EEXIST)
            throw rtl::EOSError(err,
                                "Cannot create the folder \"" + sub + "\". " + std::strerror(err));
        return sub;
    }

  private:
    std::string FPath;
    std::vector<std::string> FSubs;
};

// Both files of one attachment step go when the step ends.
class TStepFiles {
  public:
    TStepFiles(std::string a, std::string b) : FA(std::move(a)), FB(std::move(b)) {}
    // Runs on continue, return and exception alike. The second file need not exist by then, for
    // example when SignAttachments finds no label and goes on before a signed copy was written.
    ~TStepFiles() {
        rtl::TryDeleteFile(FA);
        rtl::TryDeleteFile(FB);
    }
    TStepFiles(const TStepFiles&) = delete;
    TStepFiles& operator=(const TStepFiles&) = delete;

  private:
    std::string FA, FB;
};

// The shared progress window at the mouse pointer, hidden on every way out.
class TProgressShown {
  public:
    TProgressShown() {
        // Without the shared form this class does nothing, and the run goes on without a progress
        // display.
        if (ProgressForm == nullptr) return;
        const vcl::TPoint at = vcl::Mouse().CursorPos();
        ProgressForm->SetLeft(at.X);
        ProgressForm->SetTop(at.Y);
        ProgressForm->ShowWithStatus(true);
    }
    ~TProgressShown() {
        if (ProgressForm == nullptr) return;
        // A destructor must not let an exception out: during unwinding from a failed run that
        // would end the program, so a failure to hide the window is only traced.
        try {
            ProgressForm->SetVisible(false);
        } catch (const std::exception&) {
            TraceMsg("OutlookHost.Progress.Hide");
        }
    }
    TProgressShown(const TProgressShown&) = delete;
    TProgressShown& operator=(const TProgressShown&) = delete;

    // Shows the step; true when the person cancelled.
    static bool Step(std::int32_t done, std::int32_t total) {
        // With no window there is nobody to cancel, so the answer is to go on.
        if (ProgressForm == nullptr) return false;
        ProgressForm->SetStatus(done, total);
        return ProgressForm->Cancelled();
    }
};

// Counts as one of the given interfaces' identity.
bool SameObject(com::IDispatch* a, com::IDispatch* b) {
    // COM promises a stable pointer only for IUnknown; two IDispatch pointers to one object may
    // differ. So both sides are asked for IUnknown before comparing, and an object that does not
    // give it counts as different.
    const auto ua = com::QueryInterfaceOf<com::IUnknown>(a);
    const auto ub = com::QueryInterfaceOf<com::IUnknown>(b);
    return ua && ub && ua.get() == ub.get();
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------

std::string ExportModeOf(const std::string& chosenMode) {
    // Works on the canonical spelling, so "pin" becomes "SessionKeyConfidential". An unknown or
    // empty mode gives '', which callers must take as no mode.
    const std::string mode = CanonicalMode(chosenMode);
    if (mode == "Generic") return GenericExportMode;
    if (mode == "PIN") return PinExportMode;
    if (mode == "Certificate") return CertificateExportMode;
    return {};
}

// ---- the ribbon state -----------------------------------------------------------------

void TOutlookHost::SetKelvaroMenu(const std::string& mode, const std::string& encrypted) {
    // Builds the whole state anew from the two arguments, so nothing of the former state survives.
    // Any non-empty text in encrypted counts as protected.
    const std::string m = CanonicalMode(mode);
    const bool prot = !encrypted.empty();
    TKelvaroMenuState s;
    s.GenericPressed = m == "Generic";
    // A mode's button is off while another mode is chosen or the mail is protected, but stays on
    // for its own mode so that it can be released. With mode "PIN" and encrypted '', PIN is
    // pressed and usable while the other two are off; with "enabled" all three are off.
    s.GenericEnabled = !(m == "PIN" || m == "Certificate" || prot);
    s.GenericScreenTip = "Generic Encryption";
    s.GenericSuperTip =
        "Low-trust encryption: protects against casual access only. Use PIN or certificate "
        "encryption when recipients must be strongly restricted.";
    s.PinPressed = m == "PIN";
    s.PinEnabled = !(m == "Generic" || m == "Certificate" || prot);
    s.PinCaption = "PIN";
    s.CertificatePressed = m == "Certificate";
    s.CertificateEnabled = !(m == "Generic" || m == "PIN" || prot);
    s.KelvaroPressed = prot;
    s.KelvaroImage = prot ? "KelvaroEncrypted" : "KelvaroDecrypted";
    s.KelvaroScreenTip = prot ? "Decrypt Attachments" : "Encrypt Attachments";
    s.KelvaroSuperTip = prot ? "press to decrypt attachments"
                             : "In the menu select the encryption method. Press the Kelvaro "
                               "buttom to encrypt attachments.";
    // Stored before the notification, so that a ribbon asking for its state in answer to it gets
    // the new one.
    FKelvaroMenu = s;
    if (FModule != nullptr) FModule->NotifyNativeRibbon();
}

// ---- the PIN of a draft ---------------------------------------------------------------

void TOutlookHost::StoreMailPin(com::IDispatch* mail, const rtl::SecretString& pin) {
    // The protected PIN is binary, so it is turned into Base64 to fit a text property. The tag in
    // front is what tells ReadMailPin to undo both steps.
    SetItemProperty(mail, KelvaroPinProperty,
                    std::string(PinTag) + rtl::Base64Encode(win::ProtectData(pin.Reveal())));
}

bool TOutlookHost::ReadMailPin(com::IDispatch* mail, rtl::SecretString& pin) {
    // On true, pin holds a PIN that is not empty. On false, pin is empty, the mail's mode and PIN
    // properties are cleared and the person has been told, so the caller has to let a mode be
    // chosen again.
    pin.Clear();
    std::string stored = GetItemProperty(mail, KelvaroPinProperty);
    if (!stored.empty() && !stored.starts_with(PinTag)) {
        // Written by an earlier version, which kept the PIN as it was typed.
        pin.Assign(stored);
        // This copy holds the PIN in clear, so it is wiped once pin has taken the value, and not
        // just left to the string's destructor.
        rtl::WipeString(stored);
        return true;
    }
    bool opened = false;
    if (!stored.empty()) {
        try {
            const std::optional<std::string> blob =
                rtl::Base64Decode(std::string_view(stored).substr(PinTag.size()));
            // Text that is no Base64, a blob that cannot be opened and an empty PIN all leave
            // opened false. So does an exception, and so does an empty property, which skips this
            // block.
            opened = blob && win::UnprotectData(*blob, pin) && !pin.Empty();
        } catch (const std::exception& e) {
            if (FModule != nullptr)
                FModule->AddToLog("WARNING - the PIN of an email could not be read: " +
                                  rtl::ExceptionText(e));
        }
    }
    if (opened) return true;
    // The failed attempt was handed pin to fill, so it is cleared once more. The mode goes
    // together with the PIN, since a mail left in mode "PIN" without a readable one would end up
    // here at each further attempt.
    pin.Clear();
    SetItemProperty(mail, KelvaroModeProperty, "");
    SetItemProperty(mail, KelvaroPinProperty, "");
    vcl::MessageDlg(PinUnreadable, vcl::mtWarning, {vcl::mbOK});
    return false;
}

// ---- signing --------------------------------------------------------------------------

void TOutlookHost::SignAttachments(com::IDispatch* Item) {
    // Does nothing unless the label setting is on. There is no result to the caller: an attachment
    // that fails is logged and left as it was, and the loop goes on with the next one.
    if (!CryptoControl.stanag4774Label || Item == nullptr) return;
    // The signing key is unlocked at the first attachment that needs it, so a mail without
    // labelled files asks for no password. The flag asked keeps a cancelled prompt from coming
    // back for each further attachment; those are logged as not signed.
    std::unique_ptr<TOpenSSLCert> cert;
    bool asked = false;
    TRunFolder folder;
    const TDispatchRef attachments = ItemAttachments(Item);
    if (!attachments) return;
    std::int32_t count = AttachmentCount(attachments.get());
    std::int32_t i = 1;
    while (i <= count) {
        const TDispatchRef att = AttachmentAt(attachments.get(), i);
        // Moved on before the checks, so that each continue below and also an exception leads to
        // the next attachment. Only a replacement takes this step back.
        ++i;
        const std::string name = BareFileName(AttachmentFileName(att.get()));
        // The name becomes part of a path in the run's folder, so one that fails IsSafeFileName is
        // left out here and not renamed, because the signed copy has to keep the attachment's
        // name.
        if (!IsFileAttachment(att.get()) || !IsOfficePackageFile(name) || !IsSafeFileName(name))
            continue;
        const std::string path = folder.File(name);
        // The signed copy keeps the attachment's own name: the recipient sees the file
        // it was sent as.
        std::string signedPath;
        try {
            // The saved file and its signed copy have the same name, so they need two folders.
            signedPath = rtl::PathJoin(folder.Sub("signed"), name);
            const TStepFiles cleanup(path, signedPath);
            DispCall(att.get(), "SaveAsFile", {TVariant(path)});
            // Without a label in the file there is nothing to bind, and the attachment stays as it
            // is.
            if (ReadStanagLabel(path).empty()) continue;
            const TBindingCheck check = VerifyBinding(path);
            // A valid binding proves only that it is intact under the certificate it
            // carries; it stays only when that signer is one the user trusts.
            if (check.State == TBindingState::bsValid && TrustedSigner(check.SignerId)) continue;
            if (!asked) {
                asked = true;
                cert = UnlockOwnSigningKey();
            }
            if (!cert) {
                if (FModule != nullptr)
                    FModule->AddToLog(
                        "WARNING - attachment not signed (no own certificate or password "
                        "cancelled): " +
                        name);
                continue;
            }
            if (CreateBinding(path, signedPath, cert.get())) {
                // With [A, B, C] and A signed, the list becomes [B, C, A']. The index goes back
                // from 2 to 1 and the count from 3 to 2, so B and C still get their turn and A'
                // does not.
                ReplaceAttachment(attachments.get(), att.get(), signedPath, name);
                // The next attachment has moved into this place; the replacement, now
                // last, is not looked at again.
                --i;
                --count;
            }
        } catch (const std::exception& e) {
            // ReplaceAttachment can end here too. It tries to take its added file out again first,
            // so that the positions the loop counts on still hold.
            if (FModule != nullptr)
                FModule->AddToLog("WARNING - attachment could not be signed: " + name + ": " +
                                  ExceptionText(&e));
        }
    }
}

// ---- protecting -----------------------------------------------------------------------

bool TOutlookHost::EncryptAttachments(const std::string& Mode, const rtl::SecretString& Pin,
                                      const std::vector<std::string>* Recipients,
                                      com::IDispatch* Item) {
    const TProgressShown progress;
    const TRunFolder folder;
    // A null Item means the mail that is current in Outlook. The deferred job and the check before
    // sending pass their mail, since another one may be in front by then.
    TDispatchRef item(Item);
    if (!item) item = CurrentItem(Application());
    if (!item) return false;
    SaveItem(item.get());
    // The mail's own marking, used below for files that carry none.
    const std::string mailMarking = GetItemProperty(item.get(), CurrentMarkProperty);
    const TDispatchRef attachments = ItemAttachments(item.get());
    if (!attachments) return false;
    // Stays right for the whole run, because each replacement adds one attachment and removes one.
    const std::int32_t total = AttachmentCount(attachments.get());
    const std::vector<std::string> noRecipients;
    // The index stays where it is after a replacement, since the next attachment slides into that
    // place. [A, B] becomes [B, A.tdf] and then [A.tdf, B.tdf], both with i at 1; after that i
    // passes the two containers and ends the loop at 3.
    std::int32_t i = 1;
    std::int32_t n = 1;
    while (i <= total) {
        // Cancelling leaves the attachments packed so far as containers. A later run skips them by
        // their extension and goes on with the rest.
        if (TProgressShown::Step(n, total)) return false;
        const TDispatchRef att = AttachmentAt(attachments.get(), i);
        const std::string fileName = AttachmentFileName(att.get());
        // Passing over containers is also what ends the loop, because the packed files gather at
        // the end of the same list.
        if (!IsFileAttachment(att.get()) || IsContainerName(fileName)) {
            ++i;
            ++n;
            continue;
        }
        std::string name = BareFileName(fileName);
        // The fallback keeps the extension where it can: an unsafe name ending in ".docx" becomes
        // "attachment.docx". When the extension itself is what fails the check, plain "attachment"
        // is left.
        if (!IsSafeFileName(name)) {
            name = "attachment" + rtl::ExtractFileExt(name);
            if (!IsSafeFileName(name)) name = "attachment";
        }
        const std::string path = folder.File(name);
        const std::string container = path + ".tdf";
        // Since both files go before the next round, two attachments of the same name can use the
        // same paths one after the other.
        const TStepFiles cleanup(path, container);
        DispCall(att.get(), "SaveAsFile", {TVariant(path)});
        // A marking found in the file wins. Only when no class can be read from it does the
        // container get the marking of the mail.
        std::string marking = ReadFileClassification(name, path);
        if (TRelForm::xClassFromXJSONStr(marking).empty()) marking = mailMarking;
        const std::int32_t code = ExportProtectedFile(
            path, container, Mode, Pin, ClassificationFormat.originator,
            Recipients != nullptr ? *Recipients : noRecipients, marking, "", "");
        // The first failure ends the run with this attachment still unpacked. Those before it stay
        // packed, and the false result keeps KelvaroClick from recording the mail as protected.
        if (code != crDone) {
            ErrorBox("Attachment encryption failed: " + name + "\r" + CryptResultText(code));
            return false;
        }
        // The extension is appended and does not replace the old one: "report.docx" becomes
        // "report.docx.tdf", from which DecryptAttachments can get the original name back.
        ReplaceAttachment(attachments.get(), att.get(), container, name + ".tdf");
        ++n;
    }
    return true;
}

bool TOutlookHost::EncryptForRecipients(com::IDispatch* Mail) {
    // Collects the addresses, looks up a certificate for each and then packs the attachments for
    // the certificates found. It returns false, with nothing packed, when there is no recipient,
    // no certificate, or the person cancels at the warning.
    TDispatchRef mail(Mail);
    if (!mail) mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) return false;

    // Each recipient's SMTP address, with its name to list it by when it has none.
    std::vector<std::pair<std::string, std::string>> addresses;
    const TDispatchRef recipients = com::DispGetObject(mail.get(), "Recipients");
    const std::int32_t count = DispGet(recipients.get(), "Count").AsInteger();
    for (std::int32_t r = 1; r <= count; ++r) {
        const TDispatchRef recipient =
            DispCall(recipients.get(), "Item", {TVariant(r)}).AsDispatch();
        // A name that was only typed has no address to read yet, so it is resolved first.
        if (!DispGet(recipient.get(), "Resolved").AsBool()) DispCall(recipient.get(), "Resolve");
        const TDispatchRef accessor = com::DispGetObject(recipient.get(), "PropertyAccessor");
        const std::string address =
            DispCall(accessor.get(), "GetProperty", {TVariant(PR_SMTP_ADDRESS_RecipientSchema)})
                .AsString();
        addresses.emplace_back(address, DispGet(recipient.get(), "Name").AsString());
    }
    if (addresses.empty()) {
        ErrorBox(
            "No email recipient, therefore attachment cannot be encrypted.\r(select all "
            "recipients before encrypting with PUBLIC key method)");
        return false;
    }

    std::vector<std::string> found;
    std::string missing;
    // Adds a name only once and keeps the order. Two addresses may lead to one certificate, and
    // the sender may be among the recipients.
    const auto addFound = [&found](const std::string& name) {
        for (const std::string& f : found)
            if (f == name) return;
        found.push_back(name);
    };
    for (const auto& [address, name] : addresses) {
        const std::string base = RecipientCertificateName(address);
        if (base.empty())
            missing += (address.empty() ? name : address) + "\r\n";
        else
            addFound(base);
    }
    // OK goes on for the recipients whose certificate was found; those listed are left out of the
    // containers. Cancel stops before an attachment is touched.
    if (!missing.empty()) {
        const int answer = vcl::MessageDlg(
            "For the following recipients you do not have a PUBLIC key\rif you continue the "
            "following recipients might not be able to open the attachments\r" +
                missing,
            vcl::mtWarning, {vcl::mbOK, vcl::mbCancel});
        if (answer == vcl::mrCancel) return false;
    }
    // Tested before the sender's own certificate is added. That one would make the list non-empty
    // although no recipient could open the containers.
    if (found.empty()) {
        ErrorBox(
            "You have no PUBLIC key of any of the selected recipients\r(ask the recipients to "
            "send you their Sorvane PUBLIC key and safe those in the following folder:\r" +
            IdentityFolder());
        return false;
    }
    // The sender opens the containers too.
    if (!TECCCert.myECCCertName.empty()) addFound(TECCCert.myECCCertName);
    // Hands over the mail whose recipients were read, so that the packing cannot land in another
    // mail that has come to the front while a message was open.
    return EncryptAttachments(CertificateExportMode, rtl::SecretString(), &found, mail.get());
}

bool TOutlookHost::DecryptAttachments() {
    // Unpacks the containers of the current mail. It stops with false at the first failure or on
    // cancel, and what was unpacked before that stays plain; a mail without an attachment list
    // counts as done.
    const TDispatchRef mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) return false;
    const TRunFolder folder;
    const TProgressShown progress;
    SaveItem(mail.get());
    const TDispatchRef attachments = ItemAttachments(mail.get());
    if (!attachments) return true;
    // With [A.tdf, note, B.tdf] the index starts at 3: B is unpacked to the end, note is passed
    // over at 2, and at 1 A is unpacked, which gives [note, B, A]. A replacement only shifts
    // places that were already handled.
    std::int32_t i = AttachmentCount(attachments.get());
    // From the last to the first: the plain files appended at the end are never reached.
    while (i >= 1) {
        const std::int32_t count = AttachmentCount(attachments.get());
        // Turns the falling index into a rising step: with three attachments, i = 3 shows step 1
        // and i = 1 shows step 3.
        if (TProgressShown::Step(count - i + 1, count)) return false;
        const TDispatchRef att = AttachmentAt(attachments.get(), i);
        const std::string fileName = AttachmentFileName(att.get());
        if (IsFileAttachment(att.get()) && IsContainerName(fileName)) {
            // Takes off only the last extension, so "report.docx.tdf" gives "report.docx".
            std::string plainName = rtl::ChangeFileExt(BareFileName(fileName), "");
            if (!IsSafeFileName(plainName)) plainName = "attachment";
            // A type the mail may not carry stays packed: unpacking would put it into
            // the mail.
            if (IsBannedFileName(plainName)) {
                ErrorBox("The attachment " + fileName + " could not be decrypted:\rit holds a " +
                         "disapproved file type (" + plainName + ").");
                return false;
            }
            // A GUID name, so that the container's path depends neither on the name the attachment
            // brought nor on that of the plain file beside it.
            const std::string container = folder.File(rtl::NewGuidText() + ".tdf");
            const std::string plain = folder.File(plainName);
            const TStepFiles cleanup(container, plain);
            DispCall(att.get(), "SaveAsFile", {TVariant(container)});
            const std::int32_t code = OpenProtectedFileStrict(container, plain);
            // The container is replaced only after it was opened in full, so a failure leaves it
            // in the mail unchanged.
            if (code != crDone) {
                ErrorBox("The attachment " + fileName + " could not be decrypted:\r" +
                         CryptResultText(code));
                return false;
            }
            ReplaceAttachment(attachments.get(), att.get(), plain, plainName);
        }
        --i;
    }
    return true;
}

// ---- added attachments ----------------------------------------------------------------

void TOutlookHost::DoAttachmentAdd(com::IDispatch* attachment) {
    try {
        // Containers end here at once, so the .tdf files that EncryptAttachments adds itself do
        // not start another job.
        if (attachment == nullptr || IsContainerName(AttachmentFileName(attachment))) return;
        const TDispatchRef mail = CurrentItem(Application());
        if (!mail || !IsMailItem(mail.get())) return;
        // Only a mail whose protection was completed once has this value. Before that, added files
        // wait for the person's click.
        if (GetItemProperty(mail.get(), KelvaroProperty) != "enabled") return;
        // The work is put off until the event is over. The job keeps its own reference to the
        // mail, so it handles this mail even when another one is current by then.
        if (FModule != nullptr) FModule->Defer([this, mail] { RunAttachmentJob(mail); });
    } catch (const std::exception& e) {
        ErrorBox("The added attachment could not be encrypted.\r" + ExceptionText(&e));
    }
}

void TOutlookHost::RunAttachmentJob(const TDispatchRef& mail) {
    // The send gate is checking a mail: come back at the next tick.
    if (SendGateBusy()) {
        // Queues the same job again instead of waiting here, so the send check can finish first.
        if (FModule != nullptr) FModule->Defer([this, mail] { RunAttachmentJob(mail); });
        return;
    }
    try {
        // A mail sent or closed meanwhile is left as it is.
        if (!IsUnsentItem(mail.get())) return;
        // The job goes on only when some inspector window still shows this very mail, compared by
        // COM identity.
        bool open = false;
        const TDispatchRef inspectors = com::DispGetObject(Application(), "Inspectors");
        const std::int32_t n = DispGet(inspectors.get(), "Count").AsInteger();
        for (std::int32_t w = 1; w <= n && !open; ++w) {
            const TDispatchRef window =
                DispCall(inspectors.get(), "Item", {TVariant(w)}).AsDispatch();
            open = SameObject(DispGet(window.get(), "CurrentItem").AsDispatch().get(), mail.get());
        }
        if (!open) return;
        ProtectInMailMode(mail.get());
    } catch (const std::exception& e) {
        ErrorBox("The added attachment could not be encrypted.\r" + ExceptionText(&e));
    }
}

bool TOutlookHost::ProtectInMailMode(com::IDispatch* mail) {
    // The common way for the deferred job and the check before sending. It is true only when the
    // packing for the stored mode ran to its end; a missing or unknown mode gives false.
    std::string mode = CanonicalMode(GetItemProperty(mail, KelvaroModeProperty));
    rtl::SecretString pin;
    // ChooseMode gets mode and pin by reference, so the person may switch to another method here,
    // and the branches below follow the new choice.
    if (mode == "PIN" && !ReadMailPin(mail, pin)) {
        // The PIN is gone: the person chooses again, and then the attachments are
        // protected as chosen.
        if (!ChooseMode(mail, mode, pin)) {
            // ReadMailPin has already cleared the stored mode, so the ribbon must show none. It
            // still shows the mail as protected when containers are in it.
            SetKelvaroMenu("", HasProtectedAttachment(mail) ? "enabled" : "");
            return false;
        }
    }
    bool done = false;
    if (mode == "Generic")
        done = EncryptAttachments(GenericExportMode, rtl::SecretString(), nullptr, mail);
    else if (mode == "PIN")
        done = EncryptAttachments(PinExportMode, pin, nullptr, mail);
    else if (mode == "Certificate")
        done = EncryptForRecipients(mail);
    return done;
}

bool TOutlookHost::ProtectBeforeSend(com::IDispatch* mail) {
    // True means that, as far as attachments go, the mail may leave. A mail never set to
    // protected, or one without an attachment list, passes unchanged.
    if (GetItemProperty(mail, KelvaroProperty) != "enabled") return true;
    const TDispatchRef attachments = ItemAttachments(mail);
    if (!attachments) return true;
    // Only an attachment whose job has not run yet needs it: a mail of containers
    // alone is not asked about again.
    bool clear = false;
    const std::int32_t count = AttachmentCount(attachments.get());
    for (std::int32_t i = 1; i <= count && !clear; ++i) {
        const TDispatchRef att = AttachmentAt(attachments.get(), i);
        clear = IsFileAttachment(att.get()) && !IsContainerName(AttachmentFileName(att.get()));
    }
    if (!clear) return true;
    // Checked here so that the person is told why the mail is held back; ProtectInMailMode would
    // return false for an empty mode without a message.
    if (CanonicalMode(GetItemProperty(mail, KelvaroModeProperty)).empty()) {
        ErrorBox(NoModeAtSend);
        return false;
    }
    return ProtectInMailMode(mail);
}

bool TOutlookHost::ChooseMode(com::IDispatch* mail, std::string& mode, rtl::SecretString& pin) {
    // On false the mail's properties are as they were, but mode and pin may already have been
    // changed, so callers must not go on with them.
    std::string chosen;
    if (!PromptEncryptionMode(
            "Sorvane - Encrypt Attachments",
            "Choose how the attachments of this email should be encrypted:", chosen))
        return false;
    mode = CanonicalMode(chosen);
    if (mode.empty()) return false;  // "None"
    if (mode == "PIN") {
        if (!PromptPin(PinPrompt, pin)) return false;
        StoreMailPin(mail, pin);
    } else if (mode == "Certificate") {
        // A missing module counts like a missing key pair, because then nothing can confirm the
        // certificate.
        if (FModule == nullptr || !FModule->ECCCertCheckOwnCert(false)) {
            ErrorBox(NoKeyPair);
            return false;
        }
    }
    // Written last, after the PIN is stored, so that a PIN mode chosen here finds its PIN on the
    // mail.
    SetItemProperty(mail, KelvaroModeProperty, mode);
    SetKelvaroMenu(mode, "");
    return true;
}

// ---- ribbon commands ------------------------------------------------------------------

void TOutlookHost::KelvaroClick() {
    // The toggle shows the host's state again, whatever happens below.
    if (FModule != nullptr) FModule->NotifyNativeRibbon();
    const TDispatchRef mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) return;
    // The direction of the click follows from the attachments themselves and not from the stored
    // property: one container is enough to make it a decryption.
    if (HasProtectedAttachment(mail.get())) {
        // Cleared before unpacking. DecryptAttachments adds plain files to the mail, and while the
        // property said "enabled" DoAttachmentAdd would take them for new attachments to protect.
        SetItemProperty(mail.get(), KelvaroProperty, "");
        SetItemProperty(mail.get(), KelvaroModeProperty, "");
        SetKelvaroMenu("", "");
        DecryptAttachments();
        return;
    }
    std::string mode = CanonicalMode(GetItemProperty(mail.get(), KelvaroModeProperty));
    rtl::SecretString pin;
    // An unreadable PIN empties the local mode too, which leads straight to the choice on the next
    // line.
    if (mode == "PIN" && !ReadMailPin(mail.get(), pin)) mode.clear();
    if (mode.empty() && !ChooseMode(mail.get(), mode, pin)) return;
    bool done = false;
    if (mode == "Generic")
        done = EncryptAttachments(GenericExportMode, rtl::SecretString(), nullptr, nullptr);
    else if (mode == "PIN")
        done = EncryptAttachments(PinExportMode, pin, nullptr, nullptr);
    else if (mode == "Certificate")
        done = EncryptForRecipients();
    // A failed or cancelled protection keeps the mode: the next click tries again.
    if (done) {
        // Set only after the whole run succeeded. From here on DoAttachmentAdd packs files added
        // later, and ProtectBeforeSend looks for any left in clear.
        SetItemProperty(mail.get(), KelvaroProperty, "enabled");
        SetKelvaroMenu(mode, "enabled");
    } else if (mode == "Certificate") {
        SetItemProperty(mail.get(), KelvaroProperty, "");
        SetKelvaroMenu(mode, "");
    }
}

void TOutlookHost::KelvaroGenericToggle(bool pressed) {
    (void)pressed;  // the ribbon shows the host's state, not the toggle's
    const TDispatchRef mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) {
        // The ribbon has already drawn the button as pressed, so it is made to ask again even
        // though nothing changed.
        if (FModule != nullptr) FModule->NotifyNativeRibbon();
        return;
    }
    // Decides by the mail and not by the button: whatever mode is stored is cleared, and "Generic"
    // is set only where there was none.
    if (!GetItemProperty(mail.get(), KelvaroModeProperty).empty()) {
        SetItemProperty(mail.get(), KelvaroModeProperty, "");
        SetKelvaroMenu("", "");
    } else {
        SetItemProperty(mail.get(), KelvaroModeProperty, "Generic");
        SetKelvaroMenu("Generic", "");
    }
}

void TOutlookHost::KelvaroPinToggle(bool pressed) {
    const TDispatchRef mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) {
        if (FModule != nullptr) FModule->NotifyNativeRibbon();
        return;
    }
    rtl::SecretString pin;
    // Releasing the button does not open the prompt. Cancelling the prompt ends in the same branch
    // as a release and removes both the PIN and the mode.
    if (pressed && PromptPin(PinPrompt, pin)) {
        SetItemProperty(mail.get(), KelvaroModeProperty, "PIN");
        StoreMailPin(mail.get(), pin);
    } else {
        SetItemProperty(mail.get(), KelvaroPinProperty, "");
        SetItemProperty(mail.get(), KelvaroModeProperty, "");
    }
    // Read back from the mail, so that the ribbon shows what is stored there after either branch.
    SetKelvaroMenu(GetItemProperty(mail.get(), KelvaroModeProperty), "");
}

void TOutlookHost::KelvaroCertificateToggle(bool pressed) {
    const TDispatchRef mail = CurrentItem(Application());
    if (!mail || !IsMailItem(mail.get())) {
        if (FModule != nullptr) FModule->NotifyNativeRibbon();
        return;
    }
    // Cleared first, so that a failed key check leaves the mail with no mode instead of an earlier
    // one.
    SetItemProperty(mail.get(), KelvaroModeProperty, "");
    if (pressed) {
        if (FModule != nullptr && FModule->ECCCertCheckOwnCert(false))
            SetItemProperty(mail.get(), KelvaroModeProperty, "Certificate");
        else
            ErrorBox(NoKeyPair);
    }
    SetKelvaroMenu(GetItemProperty(mail.get(), KelvaroModeProperty), "");
}

void TOutlookHost::DecryptClick() {
    const TDispatchRef item = CurrentItem(Application());
    if (item) {
        // Both properties go before the unpacking below, for the same reason as in KelvaroClick:
        // the plain files put back must not be taken for attachments to protect.
        SetItemProperty(item.get(), KelvaroProperty, "");
        SetItemProperty(item.get(), KelvaroModeProperty, "");
    }
    SetKelvaroMenu("", "");
    DecryptAttachments();
}

}  // namespace sorvane
