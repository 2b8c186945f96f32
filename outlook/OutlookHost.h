#pragma once
// Outlook's side of the host bridge: TOutlookHost marks the mail being composed and
// owns all per-item marking logic of Outlook. Its operations are spread over sources by
// area of work (OutlookHost.<Topic>.cpp).
//
// How a mail shows its marking:
//   banner          at the top of the body, the marking's display text in the fonts of
//                   the marking format, held in the mail marking control: a rich-text
//                   content control over whole paragraphs, tagged MailControlTag(the
//                   item's "SorvaneMarkingId"), titled "Classification", locked against
//                   deletion and editing. A mail has at most one; controls tagged for
//                   another id came along in quoted text and are released.
//   subject prefix  "[" + SubjectClassName + "] " at the start of the subject, when
//                   markSubject is on.
// An editor without content controls gets the banner as plain formatted text; a mail
// without Word editor gets it in its plain body.
//
// Everything runs on Outlook's UI thread; Outlook and its Word editor are reached late
// bound.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookItems.h"
#include "platform/com/Automation.h"
#include "platform/om/outlook/OutlookTypeLib.h"
#include "platform/rtl/Secret.h"
#include "platform/win/Timers.h"

namespace sorvane {

class TScratchScope;

class TOutlookHost : public TSorvaneHost {
  public:
    // The application is the caller's (the add-in object's); the host never frees it.
    // Both timers start disabled; the compose scan starts with ConfigLoaded.
    TOutlookHost(TAddInModule* AModule, om::outlook::TOutlookApplication* AApp);
    ~TOutlookHost() override;
    TOutlookHost(const TOutlookHost&) = delete;
    TOutlookHost& operator=(const TOutlookHost&) = delete;

    // ---- the host bridge (OutlookHost.cpp; the marking in OutlookHost.Compose.cpp)
    std::string AppName() override;
    // The current item's "X-SorvaneCurrentMark", else its "X-SorvaneLastMark" (the
    // inherited lower bound); '' without a current item.
    std::string CurrentMarking() override;
    // The person's choice for the current item, refused with an error box when it is
    // lower than the lower bound or drops the original's categories. The item counts
    // as handled only once the choice was written; until then it stays pending for the
    // next tick or the send.
    void ApplyMarking(const std::string& markingJSON) override;

    // The application's interface; nil without an application.
    com::IDispatch* Application() const;

    // ---- body and subject marking (OutlookHost.Body.cpp)
    // The Word document in which item is being edited: the WordEditor of the first
    // inspector showing it, else the inline-response editor of the first explorer
    // answering it. Nil for nil, without application, or when no window edits it; a
    // window that fails is passed over.
    TDispatchRef MailWordDocument(com::IDispatch* item);
    // Writes the item's pending marking ("X-SorvaneNextMark") into banner and subject,
    // then makes it the current one. No item: CurrentItem. Does nothing, leaving it
    // pending, without a markable item, an editor, an unprotected editor or a
    // selection. Any failure is raised as its text + " (step: " + step + ")".
    void WriteBodyMarking(com::IDispatch* item = nullptr);
    // The active compose mail's banner wrapped into a locked control again when it has
    // none (a reopened draft); controls of quoted mails released. A banner that cannot
    // be wrapped is left as it is, with a WARNING line.
    void ProtectBodyMarking();
    // The pending marking written into a plain body (no Word editor): the banner lines,
    // an empty line and the old body, unless the body already shows it; then the
    // subject.
    void ApplyNextMarkPlain(com::IDispatch* item);
    // The subject prefix of the plain path.
    void MarkSubjectPlain(com::IDispatch* item, const std::string& marking);
    // One of the body's leading lines begins with the marking's first banner line (both
    // upper-cased). False for an empty marking.
    bool BodyShowsMarking(com::IDispatch* item, const std::string& marking);
    // The name a subject shows for the marking's class: its code, or with
    // markSubjectWithRealName its real name; the code when the class has no level on
    // the configured scale. The send gate checks subjects with the same name.
    std::string SubjectClassName(const std::string& marking);
    // "[" + SubjectClassName + "] "; '' when the marking names no class.
    std::string SubjectPrefix(const std::string& marking);

    // ---- composing: inheritance and preparation of unsent items (OutlookHost.Compose.cpp)
    // After the start-up configuration load: the reading-pane setting, then the compose
    // scan starts.
    void ConfigLoaded() override;
    // Outlook's per-user setting that opens replies and forwards in their own window,
    // written to every version key that exists (keys are never created). True when at
    // least one was written; a key that refuses the write counts as not written.
    bool DisableReadingPaneCompose();
    // Every inspector activation: the activation tick runs 200 ms after the last of a
    // burst.
    void InspectorActivated();
    // A Reply, Reply All or Forward of Original: records the marking the response
    // inherits ('' when the original has none). Raises the refusal when no enabled
    // class is at or above the original's; then nothing is recorded and the caller
    // cancels the response with the error.
    void ResponseCreated(com::IDispatch* Original, com::IDispatch* Response);
    // An inspector closed: the item's entries are forgotten.
    void ResponseClosed(com::IDispatch* Item);
    // Brings one unsent item's marking state up to date. Without force it waits for the
    // item's Word editor; with force (the send gate) it writes the pending marking,
    // into the plain body where the editor wrote nothing. Raises the refusal of
    // DeriveResponseMarking and a failed body write.
    void PrepareItem(com::IDispatch* item, bool force);
    // The working properties of an item set up from the marking of its original: the
    // derived marking pending and as lower bound ('' for none), the rest reset.
    void PrepareResponse(com::IDispatch* item, const std::string& original);
    // The marking a response starts with: the original's members with its class raised
    // to the next enabled class, the local originator, no dates. The default marking
    // ('' when none is configured) for an original that does not read or names no
    // class, with a WARNING line. Raises "No enabled classification is equal to or
    // higher than the original email's class "T"." when no enabled class is.
    std::string DeriveResponseMarking(const std::string& original);
    // The index of classText among the enabled classes (exact code first, case and
    // blanks ignored), else of the enabled class of the lowest rank not below its
    // rank; -1 when there is none. Raises when classText is no level and matches no
    // enabled code.
    static std::int32_t NextEnabledClassIndex(const std::string& classText,
                                              const std::vector<std::string>& classes,
                                              const std::vector<bool>& enabled);

    // The ribbon state of attachment protection.
    const TKelvaroMenuState& KelvaroMenu() const { return FKelvaroMenu; }

    // While the send gate runs, the activation and compose ticks and queued attachment
    // jobs wait: none may change the item the gate is checking. Scopes nest.
    class TSendGateScope {
      public:
        explicit TSendGateScope(TOutlookHost& host) : FHost(host) { ++FHost.FSendGateDepth; }
        ~TSendGateScope() { --FHost.FSendGateDepth; }
        TSendGateScope(const TSendGateScope&) = delete;
        TSendGateScope& operator=(const TSendGateScope&) = delete;

      private:
        TOutlookHost& FHost;
    };
    bool SendGateBusy() const { return FSendGateDepth > 0; }

    // The timers' handlers: the debounced activation and the scan of every window.
    void ActivateTimerTick(win::TTimer& Sender);
    void ComposeTimerTick(win::TTimer& Sender);

    // ---- administrator commands (OutlookHost.Admin.cpp)
    // Fetches, checks and reads the configuration again; the start-up steps after the
    // load (user data, ConfigLoaded, recovery) do not run again.
    void ReloadConfigClick();
    // The four working properties of the mail in the active inspector in an
    // information box; nothing without one.
    void ShowXHeaderClick();

    // ---- attachment signing and protection (OutlookHost.Attachments.cpp)
    //
    // Each run works in a folder of its own in the private temporary folder (0700),
    // removed with everything in it at the end. An attachment is replaced by adding the
    // new file at the end and then deleting the old one; when that delete fails the new
    // one is deleted again and the error raised, so a mail never holds both.
    //
    // With labels configured: every Office attachment that carries a label gets a
    // binding signed with the own key, unless it is bound validly by a trusted signer
    // (TrustedSigner). The password is asked at most once, and only when an attachment
    // needs signing; nothing is reported and nothing blocks.
    void SignAttachments(com::IDispatch* Item);
    // Packs every unprotected file attachment of Item (nil: CurrentItem) into a
    // container for Mode, the export mode text ("Table" generic, "SessionKeyConfidential"
    // with Pin, "ECC" for Recipients), marked with the attachment's own marking, else
    // the mail's. False on a failure (told in a box), Cancel in the progress window or
    // no item; attachments already replaced stay replaced.
    bool EncryptAttachments(const std::string& Mode, const rtl::SecretString& Pin,
                            const std::vector<std::string>* Recipients, com::IDispatch* Item);
    // Certificate protection of mail's attachments (nil: CurrentItem) for the recipients
    // whose certificates are stored and for the sender.
    bool EncryptForRecipients(com::IDispatch* mail = nullptr);
    // Unpacks every container attachment of CurrentItem, from the last to the first. A
    // payload of a banned type is not put into the mail: its container stays.
    bool DecryptAttachments();
    // AttachmentAdd of the mail in the active inspector: while the mail's attachments
    // are protected, the added one is protected too, by a job queued for after the
    // event. The job works on the mail it was queued for, leaves a mail alone that was
    // sent or closed meanwhile, and waits while the send gate runs.
    void DoAttachmentAdd(com::IDispatch* attachment);
    // The ribbon state for a protection mode ("Generic", "PIN", "Certificate" or '')
    // and encrypted state ("enabled" or ''); every ribbon is asked to refresh.
    void SetKelvaroMenu(const std::string& mode, const std::string& encrypted);
    // The ribbon commands of attachment protection.
    void KelvaroClick();
    void KelvaroGenericToggle(bool pressed);
    void KelvaroPinToggle(bool pressed);
    void KelvaroCertificateToggle(bool pressed);
    void DecryptClick();
    // The PIN of a mail's PIN mode, kept protected for the current user. Reading: true
    // with the PIN for a protected value (or one an earlier version stored unprotected);
    // false when a protected value does not open, and then mode and PIN are cleared,
    // the person is told and the mail counts as having no mode.
    bool ReadMailPin(com::IDispatch* mail, rtl::SecretString& pin);
    void StoreMailPin(com::IDispatch* mail, const rtl::SecretString& pin);

    // ---- certificate exchange by mail (OutlookHost.Certificates.cpp)
    // Attaches the own certificate as a signed transfer package to the mail of the
    // active inspector and shows the own fingerprint.
    void AttachMyPublicCertificate();
    void ShowOwnFingerprint();
    // Imports the certificates attached to the mail of the active inspector, each after
    // the person trusted it; ends with the count imported, also when an error leaves.
    void ImportAttachedPublicCertificates();
    // A received mail carrying a certificate not yet stored offers the import, until
    // the person answered Yes or No for that mail.
    void OfferCertificateImport(com::IDispatch* mail);

    // ---- send gate (OutlookHost.Send.cpp)
    // Outlook's send of Item: completes its marking, then refuses (Cancel set, a box
    // shown) a mail or meeting item that is not classified, lower than its original, has
    // dropped the original's categories, no longer shows its marking, carries a banned
    // or higher classified attachment; a passed one gets both headers, TNEF off and no
    // working property. Another kind that can be sent is judged by its body banner and
    // its attachments. FSendAuditReason names the stage it stopped in. Automation
    // errors raise (the caller cancels the send).
    void ItemSend(com::IDispatch* Item, com::VARIANT_BOOL& Cancel);
    // The editor's leading paragraphs still show the current marking's text and, with
    // markSubject, the subject its class in brackets; otherwise the person is told, the
    // marking is written again and the answer is false. No item: CurrentItem.
    bool VerifyBodyAndSubject(com::IDispatch* item);
    // False (the offenders shown) when an attachment has a banned type. No item:
    // CurrentItem.
    bool verifyEmailAttachments(com::IDispatch* item);
    // False when attachments are unclassified or classified above the mail and the
    // person did not accept that (when allowed with a warning). No item: CurrentItem.
    bool CheckAttachmentClassification(com::IDispatch* item);
    // Reads every attachment of a scanned type: report lists the problems (one line
    // each), maxLevel the highest level found (UnclassifiedAttachmentLevel for one
    // without a marking on the scale, and for a cancelled scan).
    void ScanAttachments(std::string& report, std::int32_t& maxLevel, com::IDispatch* item);
    // The marking JSON of a saved attachment, chosen by fileName's type; '' when it has
    // none or cannot be read.
    std::string ReadFileClassification(const std::string& fileName, const std::string& savedPath);
    // A received item was opened in a window session: its read is recorded once.
    void AuditRead(com::IDispatch* Item, const std::string& WindowSession);
    // A send passed (Allowed) or was refused, with Reason or else the gate's stage.
    void AuditSend(com::IDispatch* Item, bool Allowed, const std::string& Reason);
    const std::string& SendAuditReason() const { return FSendAuditReason; }

  private:
    // The marking's display text (lines separated by CR), built by the shared dialog,
    // which keeps it as the last build; '' for no marking.
    std::string DisplayText(const std::string& marking);
    // ---- send gate internals (OutlookHost.Send.cpp)
    // A sendable item that is neither mail nor meeting item: its body banner and its
    // attachments decide.
    void OtherKindSend(com::IDispatch* Item, com::VARIANT_BOOL& Cancel);
    bool CheckAttachmentsAt(com::IDispatch* attachments, std::int32_t level);
    void ScanAttachmentsOf(std::string& report, std::int32_t& maxLevel, com::IDispatch* attachments,
                           std::int32_t mailLevel);
    // One attachment saved in the private scratch folder and read.
    std::string ReadAttachmentMarking(com::IDispatch* attachment, const std::string& fileName,
                                      TScratchScope& scratch);

    // Nothing may be prepared while the shared dialog is up: it is also the formatter
    // the preparation uses, and the person is choosing on it.
    bool ClassificationDialogVisible() const;

    // One added-attachment job for mail.
    void RunAttachmentJob(const TDispatchRef& mail);
    // EncryptAttachments in the mail's stored mode; nothing for no mode.
    bool ProtectInMailMode(com::IDispatch* mail);
    // For the send gate: a mail whose attachments are protected gets every clear file
    // attachment protected in its mode (one added just before Send). True when nothing
    // is left clear; false (the person told) when protection failed or was cancelled.
    bool ProtectBeforeSend(com::IDispatch* mail);
    // The person chooses the mail's mode (and for PIN mode the PIN, stored protected);
    // false on Cancel, "None" or certificate mode without own identity (told).
    bool ChooseMode(com::IDispatch* mail, std::string& mode, rtl::SecretString& pin);

    // Entries keyed by an item's identity (its IUnknown). The entry holds a reference,
    // so a freed item's address never names a new item while its entry lives.
    template <class V>
    class TItemDictionary {
      public:
        const V* Find(com::IDispatch* item) const {
            const auto key = com::QueryInterfaceOf<com::IUnknown>(item);
            const auto at = FEntries.find(key.get());
            return key && at != FEntries.end() ? &at->second.second : nullptr;
        }
        void Set(com::IDispatch* item, V value) {
            auto key = com::QueryInterfaceOf<com::IUnknown>(item);
            if (!key) return;
            com::IUnknown* at = key.get();
            FEntries.insert_or_assign(at, std::pair{std::move(key), std::move(value)});
        }
        void Remove(com::IDispatch* item) {
            const auto key = com::QueryInterfaceOf<com::IUnknown>(item);
            if (key) FEntries.erase(key.get());
        }
        void Clear() { FEntries.clear(); }

      private:
        std::map<com::IUnknown*, std::pair<com::TComPtr<com::IUnknown>, V>> FEntries;
    };

    // The Outlook application object; not owned.
    om::outlook::TOutlookApplication* FApp;
    // AttachmentAdd of the mail in the active inspector.
    std::unique_ptr<om::outlook::TMailItem> FMailEvents;
    // 200 ms, one shot: the debounce of inspector activations.
    std::unique_ptr<win::TTimer> FActivateTimer;
    // 1000 ms: the compose scan.
    std::unique_ptr<win::TTimer> FComposeTimer;
    TKelvaroMenuState FKelvaroMenu;
    // The send gate's current stage.
    std::string FSendAuditReason;
    // The marking of the original each announced response answers ('' for none), until
    // the response is prepared or its window closes.
    TItemDictionary<std::string> FResponseSources;
    // Meeting items whose inheritance was prepared: a meeting forward inherits from its
    // quoted text once.
    TItemDictionary<bool> FInitializedMeetingForwards;
    // Open TSendGateScopes.
    std::int32_t FSendGateDepth = 0;
};

// ---- send gate helpers (OutlookHost.Send.cpp) ----

// The level a scan reports for an attachment without a marking on the scale (and for
// a cancelled scan): above every class.
inline constexpr std::int32_t UnclassifiedAttachmentLevel = 2147483647;

// Word's Selection.Find.Execute of FindPattern(text) inside the (not collapsed)
// selection, case matched, stopping at its end; on success the selection is the match.
bool FindInSelection(com::IDispatch* selection, const std::string& text,
                     const std::string& replaceWith, bool replace);
// The attachment types whose classification the gate reads (case ignored).
bool IsScannedAttachmentType(const std::string& fileName);
// The file's type is one of BannedFileTypes: trailing dots and blanks dropped (the
// receiving system drops them), the last extension upper-cased with its dot, equal to
// an entry (an entry without dot gets one). A name without extension is never banned.
bool IsBannedFileName(const std::string& fileName);
// The SMTP address of an address entry: its Address unless it is an Exchange entry,
// else, the first not empty, its PR_SMTP_ADDRESS, its Exchange user's and its
// distribution list's PrimarySmtpAddress; '' when none answers.
std::string AddressEntrySmtpAddress(com::IDispatch* entry);

// ---- attachment protection and certificate exchange helpers ----

// The export mode text of a chosen protection mode: "Table", "SessionKeyConfidential",
// "ECC"; '' for any other.
std::string ExportModeOf(const std::string& chosenMode);
// The base name a certificate file of an e-mail address or certificate name is stored
// and found under: lower case, each of \ / : * ? " < > | as "_"; '' when the result is
// empty, blank or no safe file name.
std::string CertificateBaseNameOf(const std::string& address);
// The base name under which the certificate of a recipient's SMTP address is stored
// in the identity folder: CertificateBaseNameOf(address) + ".crt" when that file
// exists, else a certificate the identity window stored for a recipient
// ("recipient-*.crt") whose e-mail address is this one (case ignored); '' when none is
// (also for an empty address).
std::string RecipientCertificateName(const std::string& address);
// The certificate's e-mail address, else its display name, mapped as above; else the
// fallback name without its extension when that is a safe file name; else ''.
std::string CertificateFileBaseName(const TOpenSSLCert& cert, const std::string& fallbackName);
// The "kid" of a container's root signature, read under the container limits. Raises.
std::string ReadRootSignatureKid(const std::string& containerPath);

// ---- mail marking helpers (OutlookHost.Body.cpp): Word reached late bound ----

// "Sorvane_Mail_" + id.
std::string MailControlTag(const std::string& id);
// From the last control to the first: every control tagged "Sorvane_Mail..." but not
// MailControlTag(keepId) (every one for an empty keepId) unlocked and removed, its
// text left in the document. A control that fails is passed over.
void ReleaseForeignMailMarkings(com::IDispatch* document, const std::string& keepId);
// The first control tagged MailControlTag(id); nil when none or id is empty.
TDispatchRef FindMailControl(com::IDispatch* document, const std::string& id);
// A new rich-text control over range, tagged and titled, unlocked.
TDispatchRef AddMailControl(com::IDispatch* document, com::IDispatch* range, const std::string& id);
// Lock: LockContentControl then LockContents; unlock in the reverse order.
void SetControlLocks(com::IDispatch* control, bool lock);
// A locked mail control over the leading paragraphs that show text, when the text fills
// them; nil for empty text, text not found or sharing its paragraphs, and when the
// editor cannot add the control.
TDispatchRef WrapExistingMarking(com::IDispatch* document, const std::string& text,
                                 const std::string& id);
// The document's start to the end of paragraph CountChar(text, CR) + 2 (or the last).
TDispatchRef LeadingParagraphsRange(com::IDispatch* document, const std::string& text);
// Range.Find.Execute of FindPattern(text), case matched, stopping at the range's end;
// on success the range is the text found.
bool FindInRange(com::IDispatch* range, const std::string& text);
// The search text Word's find takes for text (LF dropped), never longer than the
// editor's 255 characters. A text without CR is searched with wildcards, its special
// characters escaped; one with CR without wildcards (CR as "^p", "^" as "^^"), or, when
// that is too long, with wildcards and CR as "^13". An escaped text over 250
// characters is searched as its head, "*" and its tail, cut from the raw text.
std::string FindPattern(const std::string& text, bool& useWildcards);
std::int32_t CountChar(const std::string& text, char ch);
// The paragraph after the control's last paragraph; nil when the control ends the
// document.
TDispatchRef ParagraphAfterControl(com::IDispatch* control);
// The caret at the start of the paragraph after the banner (one made when there is
// none); with newParagraph in an empty paragraph of its own, formatting reset.
void PlaceCursorAfterMarking(com::IDispatch* document, com::IDispatch* selection,
                             com::IDispatch* control, bool newParagraph);
// Up to six non-empty, upper-cased lines of the text's first 4000 characters, blanks,
// tabs and no-break spaces folded to single blanks and trimmed.
std::vector<std::string> LeadingBannerLines(const std::string& text);
// LeadingBannerLines of the item's Body; empty on any error.
std::vector<std::string> BodyLeadingLines(com::IDispatch* item);

}  // namespace sorvane
