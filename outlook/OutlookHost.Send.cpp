// The send gate: what a mail must show before it leaves (its classification, not lower
// than its original, the original's categories, banner and subject, no banned or
// higher classified attachment), the headers it leaves with, and the audit of sends
// and of opened mails.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "core/DebugTrace.h"
#include "core/EventAudit.h"
#include "core/MarkingRules.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "labels/LabelReader.h"
#include "outlook/OutlookHost.h"
#include "platform/com/LateBound.h"
#include "platform/com/OleObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/DebugOutput.h"
#include "protection/TDF.Orchestrator.h"

namespace sorvane {

namespace {

using com::DispCall;
using com::DispGet;
using com::DispPut;
using com::TVariant;

// Reason codes for the audit. The gate stores the code of a check in FSendAuditReason before it
// runs that check, so an early return or an exception leaves the name of the step that stopped the
// send. AuditSend uses the stored code when its caller gives no reason.
constexpr const char* ReasonValidationFailed = "ValidationFailed";
constexpr const char* ReasonUnclassified = "Unclassified";
constexpr const char* ReasonLowerThanOriginal = "ClassificationLowerThanOriginal";
constexpr const char* ReasonCategories = "OriginalCategoriesNotKept";
constexpr const char* ReasonBody = "BodyMarkingInvalid";
constexpr const char* ReasonAttachmentType = "AttachmentValidationFailed";
constexpr const char* ReasonAttachmentClass = "AttachmentClassificationNotPermitted";
constexpr const char* ReasonEncryption = "AttachmentEncryptionFailedOrCancelled";
constexpr const char* ReasonHeader = "ClassificationHeaderWriteFailed";

// The generic protection mode of the automatic protection at send.
constexpr const char* GenericMode = "Table";

// The scratch folders of attachment copies in the private temporary folder, one per
// process: "attachments-<pid>".
constexpr std::string_view ScratchPrefix = "attachments-";

// File types whose marking the scan tries to read. An attachment of another type is passed over:
// it adds no line to the report and does not raise the level. ".ppt" is listed although
// ReadFileClassification returns nothing for it, so such a file counts as unclassified.
constexpr std::string_view ScannedTypes[] = {
    ".docx", ".docm", ".doc",  ".dotx", ".dotm", ".dot", ".rtf", ".odt",  ".xlsx", ".xlsm",
    ".xlsb", ".xls",  ".xltx", ".xltm", ".xlt",  ".csv", ".ods", ".pptx", ".pptm", ".ppt",
    ".potx", ".potm", ".pot",  ".ppsx", ".ppsm", ".pps", ".odp", ".pdf",  ".tdf",  ".vrq"};

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// False (the offenders shown) when an attachment of the collection has a banned type.
bool VerifyAttachmentTypes(com::IDispatch* attachments);

TDispatchRef Obj(com::IDispatch* owner, std::string_view name, std::vector<TVariant> args = {}) {
    return DispGet(owner, name, std::move(args)).AsDispatch();
}

std::int32_t CountOf(com::IDispatch* collection) {
    return DispGet(collection, "Count").AsInteger();
}

// Office collections count from 1, so callers loop from 1 up to and including CountOf.
TDispatchRef ItemOf(com::IDispatch* collection, std::int32_t i) {
    return DispCall(collection, "Item", {TVariant(i)}).AsDispatch();
}

// The attachments of any sendable item: the accessor's for the kinds it knows, late
// bound for the others (a task request has them too).
TDispatchRef AttachmentsOfAnyKind(com::IDispatch* item) {
    if (IsMarkableKind(item)) return ItemAttachments(item);
    // An item kind without an Attachments property raises here. The empty reference then stands
    // for "nothing to check", and callers must test it before use.
    try {
        return Obj(item, "Attachments");
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.AttachmentsOfAnyKind");
        return {};
    }
}

// The file name's extension after the receiving system's clean-up of trailing dots and
// blanks; '' when it has none.
std::string CleanExtension(const std::string& fileName) {
    // "invoice.exe. ." is cut to "invoice.exe" and gives ".exe"; without the loop the last dot
    // would hide the real extension from the ban list.
    std::string name = fileName;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return rtl::ExtractFileExt(rtl::ExtractFileName(name));
}

// The real name of a configured level for reports; the level's number when the dialog
// has no entry for it.
std::string LevelRealName(std::int32_t level) {
    if (RelForm != nullptr) {
        // classLevel and realStr are parallel lists: the position of the level's number in the
        // first is the position of its name in the second. The bounds test covers a name list
        // shorter than the level list.
        const int i = RelForm->classLevel->IndexOf(std::to_string(level));
        if (i >= 0 && i < RelForm->realStr->Count()) return RelForm->realStr->Strings(i);
    }
    return std::to_string(level);
}

// ---- the per-process scratch folder of attachment copies -----------------------------

bool ProcessGone(std::string_view pidText) {
    // For "attachments-4711" the text is "4711". A suffix that is no number, or is zero or
    // negative, counts as not gone, so its folder stays; kill would also take zero and negative
    // values as process groups.
    const auto pid = rtl::TryStrToInt(pidText);
    if (!pid || *pid <= 0) return false;
    // Signal 0 delivers nothing and only tests for existence. ESRCH alone proves the process has
    // ended; a refusal with EPERM means it still runs under another user.
    return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

// Copies left by a process that ended before it could delete them.
void RemoveStaleScratchFolders(const std::string& root) noexcept {
    // Names are collected first and removed after the directory is closed, so that the listing is
    // not changed while it is being read.
    std::vector<std::string> stale;
    if (DIR* dir = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view n = e->d_name;
            if (n.starts_with(ScratchPrefix) && ProcessGone(n.substr(ScratchPrefix.size())))
                stale.emplace_back(n);
        }
        ::closedir(dir);
    }
    for (const std::string& n : stale) {
        const std::string path = root + "/" + n;
        struct stat st {};
        // lstat does not follow a symbolic link, so a link with a matching name fails the
        // directory test and its target is left alone. The folder must also belong to the current
        // user.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            rtl::RemoveFolderFiles(path);
    }
}

// This process's scratch folder, made 0700 and checked to be the user's own folder.
std::string ScratchFolder() {
    const std::string root = rtl::PrivateTempFolder();
    // Cleaning up here means leftovers of a crashed process go at the next scan that needs a
    // folder. The folder of a running process, this one included, is kept.
    RemoveStaleScratchFolders(root);
    const std::string folder =
        rtl::PathJoin(root, std::string(ScratchPrefix) + rtl::ProcessIdText());
    // EEXIST is accepted because the name is fixed for the life of the process, so an earlier scan
    // may have left the folder. Whatever was found is still put to the privacy test below, before
    // a copy is written into it.
    if (const int err = rtl::MakePrivateFolder(folder); err != 0 && err != EEXIST)
        throw rtl::EOSError(
            err, "Cannot create folder \"" + folder + "\". " + rtl::SysErrorMessage(err));
    if (!rtl::IsPrivateFolder(folder))
        throw rtl::EOSError(EACCES, "The folder \"" + folder + "\" is not private.");
    return folder;
}

}  // namespace

// The scratch folder of one scan, gone with it.
class TScratchScope {
  public:
    // Creates nothing yet: the folder is made at the first call of Folder, so a scan without a
    // readable type never touches the disk. The name depends only on the process id, so two scopes
    // alive at once would share one folder and the first to end would delete the other's copies.
    TScratchScope() = default;
    ~TScratchScope() {
        if (!FFolder.empty()) rtl::RemoveFolderFiles(FFolder);
    }
    // A copy would remove the same folder a second time, perhaps while the first scope still uses
    // it.
    TScratchScope(const TScratchScope&) = delete;
    TScratchScope& operator=(const TScratchScope&) = delete;
    const std::string& Folder() {
        if (FFolder.empty()) FFolder = ScratchFolder();
        return FFolder;
    }

  private:
    std::string FFolder;
};

namespace {

// ---- legacy binary documents through a hidden Office instance -------------------------

// Closes what was opened and quits the instance on every way out.
class THiddenOffice {
  public:
    // If the instance cannot be created the constructor throws, the destructor does not run, and
    // there is nothing to quit.
    explicit THiddenOffice(const char* progId) : FApp(com::CreateOleObject(progId)) {}
    ~THiddenOffice() {
        // Close and Quit have their own try blocks, so a document that fails to close does not
        // keep the instance from being told to quit. The document is closed without saving, which
        // also avoids a question about changes. No exception may escape, since the destructor can
        // run while another one is under way.
        if (FDocument) try {
                DispCall(FDocument.get(), "Close", {TVariant(false)});
            } catch (const std::exception&) {
                TraceMsg("OutlookHost.HiddenOffice.Close");
            }
        try {
            DispCall(FApp.get(), "Quit");
        } catch (const std::exception&) {
            TraceMsg("OutlookHost.HiddenOffice.Quit");
        }
    }
    THiddenOffice(const THiddenOffice&) = delete;
    THiddenOffice& operator=(const THiddenOffice&) = delete;
    com::IDispatch* App() const { return FApp.get(); }
    // Takes over the document as soon as it is open, so that the destructor closes it even when
    // reading the marking throws.
    void Opened(TDispatchRef document) { FDocument = std::move(document); }
    com::IDispatch* Document() const { return FDocument.get(); }

  private:
    TDispatchRef FApp;
    TDispatchRef FDocument;
};

// Returns the document variable of that name. A missing variable, a password or a damaged file
// surfaces as an exception, which ReadFileClassification turns into "no marking". The settings
// must be made before Open, because macros and prompts would start while the document loads.
std::string WordVariable(const std::string& path, const std::string& name) {
    THiddenOffice word("Word.Application");
    // No macros, no questions, no window, no links followed.
    DispPut(word.App(), "AutomationSecurity", TVariant(3));
    DispPut(word.App(), "DisplayAlerts", TVariant(0));
    DispPut(word.App(), "Visible", TVariant(false));
    DispPut(Obj(word.App(), "Options").get(), "UpdateLinksAtOpen", TVariant(false));
    // A password nobody knows: a protected file fails instead of asking.
    word.Opened(DispCall(Obj(word.App(), "Documents").get(), "Open",
                         {TVariant(path), TVariant(false), TVariant(true), TVariant(false),
                          TVariant(rtl::NewGuidText())})
                    .AsDispatch());
    const TDispatchRef variable =
        DispCall(Obj(word.Document(), "Variables").get(), "Item", {TVariant(name)}).AsDispatch();
    // The value is copied into the result before the destructor of word closes the document and
    // quits.
    return DispGet(variable.get(), "Value").AsString();
}

// The Excel counterpart of WordVariable: the marking is a custom document property here, and the
// instance is prepared before the workbook opens for the same reasons.
std::string ExcelProperty(const std::string& path, const std::string& name) {
    THiddenOffice excel("Excel.Application");
    DispPut(excel.App(), "AutomationSecurity", TVariant(3));
    DispPut(excel.App(), "DisplayAlerts", TVariant(0));
    DispPut(excel.App(), "Visible", TVariant(false));
    // Event handlers of the workbook would otherwise run on opening.
    DispPut(excel.App(), "EnableEvents", TVariant(false));
    DispPut(excel.App(), "AskToUpdateLinks", TVariant(false));
    // Arguments go by position: Missing skips the one before the password, so that the random
    // password lands in its own place and a protected workbook fails instead of asking.
    excel.Opened(DispCall(Obj(excel.App(), "Workbooks").get(), "Open",
                          {TVariant(path), TVariant(0), TVariant(true), TVariant::Missing(),
                           TVariant(rtl::NewGuidText())})
                     .AsDispatch());
    const TDispatchRef property =
        DispCall(Obj(excel.Document(), "CustomDocumentProperties").get(), "Item", {TVariant(name)})
            .AsDispatch();
    return DispGet(property.get(), "Value").AsString();
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------

bool FindInSelection(com::IDispatch* selection, const std::string& text,
                     const std::string& replaceWith, bool replace) {
    // FindPattern must run before the arguments are built: it returns the text in the form Find
    // expects and sets wildcards to tell whether that form uses wildcards. A match moves the
    // selection onto the found text, so callers that need the old range must keep it themselves.
    bool wildcards = false;
    const std::string pattern = FindPattern(text, wildcards);
    const TDispatchRef find = Obj(selection, "Find");
    return DispCall(find.get(), "Execute",
                    {TVariant(pattern), TVariant(true), TVariant(false), TVariant(wildcards),
                     TVariant(false), TVariant(false), TVariant(true), TVariant(0), TVariant(false),
                     TVariant(replaceWith), TVariant(replace ? 1 : 0), TVariant(false),
                     TVariant(false), TVariant(false), TVariant(false)})
        .AsBool();
}

// Looks at the name alone, ignoring case; the content of the file plays no part.
bool IsScannedAttachmentType(const std::string& fileName) {
    const std::string ext = rtl::ExtractFileExt(fileName);
    for (const std::string_view t : ScannedTypes)
        if (rtl::SameText(ext, t)) return true;
    return false;
}

// Compares extensions in upper case with a leading dot, so entries may be written in several ways:
// "exe", " .EXE " and ".exe" each match "Setup.exe". A name without an extension is not banned.
bool IsBannedFileName(const std::string& fileName) {
    const std::string ext = rtl::UpperCase(CleanExtension(fileName));
    if (ext.size() < 2) return false;
    for (const std::string& entry : BannedFileTypes) {
        std::string e = rtl::UpperCase(rtl::Trim(entry));
        // A blank entry has no first character for the next line to test.
        if (e.empty()) continue;
        if (e.front() != '.') e.insert(e.begin(), '.');
        if (e == ext) return true;
    }
    return false;
}

// Gives the SMTP address of an address entry. Entries of type "EX" hold an Exchange directory name
// in Address, so for them three sources are tried in turn: the MAPI property, the Exchange user
// and the distribution list. An empty result means that none of them answered, and AuditSend then
// falls back to the recipient's own Address.
std::string AddressEntrySmtpAddress(com::IDispatch* entry) {
    if (entry == nullptr) return {};
    if (!rtl::SameText(DispGet(entry, "Type").AsString(), "EX"))
        return DispGet(entry, "Address").AsString();
    std::string address;
    try {
        address = DispCall(Obj(entry, "PropertyAccessor").get(), "GetProperty",
                           {TVariant(PR_SMTP_ADDRESS_Schema)})
                      .AsString();
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.AddressEntrySmtpAddress.Property");
    }
    for (const char* getter : {"GetExchangeUser", "GetExchangeDistributionList"}) {
        // Stops at the first source that gave an address. A getter that fails or returns no object
        // just leads to the next one.
        if (!address.empty()) break;
        try {
            const TDispatchRef owner = DispCall(entry, getter).AsDispatch();
            if (owner) address = DispGet(owner.get(), "PrimarySmtpAddress").AsString();
        } catch (const std::exception&) {
            TraceMsg("OutlookHost.AddressEntrySmtpAddress.Exchange");
        }
    }
    return address;
}

// ---- the gate -------------------------------------------------------------------------

void TOutlookHost::ItemSend(com::IDispatch* Item, com::VARIANT_BOOL& Cancel) {
    // Set before the early returns, so that an audit of a send stopped this early does not show
    // the reason left by the previous mail.
    FSendAuditReason = ReasonValidationFailed;
    // Another handler has already cancelled the send, and the gate must not overrule that by
    // clearing Cancel at its end.
    if (Cancel != com::VARIANT_FALSE) return;
    if (Item == nullptr) return;
    // Ticks and queued attachment jobs must not change the mail under the gate.
    const TSendGateScope busy(*this);
    // Kinds other than mail and meeting items are judged by their body banner instead of the
    // working properties.
    if (!IsMailItem(Item) && !IsMeetingItem(Item)) {
        OtherKindSend(Item, Cancel);
        return;
    }
    // The send is refused from here until the last line. A check can therefore simply return, and
    // an exception leaves the mail unsent too.
    Cancel = com::VARIANT_TRUE;

    // Forced preparation writes a marking that is still pending even when no editor is ready. The
    // current marking must be read after it, or a mail sent right after its window opened would
    // look unclassified.
    PrepareItem(Item, true);
    const std::string current = GetItemProperty(Item, CurrentMarkProperty);

    FSendAuditReason = ReasonUnclassified;
    // A level below 0 means no recognised class; level 0 is a valid classification.
    if (FModule->getClassLevel(current) < 0) {
        ErrorBox("The item is not classified. Select a classification before sending.");
        return;
    }

    FSendAuditReason = ReasonLowerThanOriginal;
    const std::string last = GetItemProperty(Item, LastMarkProperty);
    // The rule ApplyMarking enforces when a class is chosen, tested again on the marking that is
    // about to leave. LastMarkProperty is empty for an item without a marked original.
    if (FModule->getClassLevel(current) < FModule->getClassLevel(last)) {
        ErrorBox(
            "The classification is lower than the original item. Select an equal or higher "
            "classification.");
        return;
    }

    FSendAuditReason = ReasonCategories;
    if (!CategoriesCompatible(last, current)) {
        ErrorBox(
            "The categories of the original item must be kept. Select them again before "
            "sending.");
        return;
    }

    FSendAuditReason = ReasonBody;
    // With a Word editor the banner and subject are checked in the live document. Without one only
    // the body text can be checked, and a missing banner is repaired once and tested again.
    if (MailWordDocument(Item)) {
        // It has told the person and marked the mail again.
        if (!VerifyBodyAndSubject(Item)) return;
    } else if (!BodyShowsMarking(Item, current)) {
        // ApplyNextMarkPlain writes the marking waiting in NextMarkProperty, so the current one
        // has to be queued there first.
        SetItemProperty(Item, NextMarkProperty, current);
        ApplyNextMarkPlain(Item);
        if (!BodyShowsMarking(Item, current)) {
            ErrorBox("The body does not show the item's classification.");
            return;
        }
    }

    // An attachment added to a protected mail whose job has not run yet: protected
    // now, so that the checks below see what leaves and nothing leaves in the clear.
    FSendAuditReason = ReasonEncryption;
    // Meeting items skip this step. Protecting can change the attachments, so it must stay ahead
    // of the type and classification checks.
    if (IsMailItem(Item) && !ProtectBeforeSend(Item)) return;

    FSendAuditReason = ReasonAttachmentType;
    if (!verifyEmailAttachments(Item)) return;

    FSendAuditReason = ReasonAttachmentClass;
    if (!CheckAttachmentClassification(Item)) return;

    SignAttachments(Item);

    FSendAuditReason = ReasonEncryption;
    if (OutlookSwitches[4] && !EncryptAttachments(GenericMode, rtl::SecretString(), nullptr, Item))
        return;

    FSendAuditReason = ReasonHeader;
    // The marking header is written after the checks have passed, from the same value they
    // examined. A failed write holds the mail, since it would leave without a machine-readable
    // classification.
    if (!WriteOutgoingHeader(Item, MarkingPropertyName, current)) return;
    WriteOutgoingHeader(Item, VersionHeaderName, VersionTitle);
    // Asks Outlook not to wrap the mail in its TNEF format, which other mail programs show as a
    // winmail.dat attachment. Meeting items keep Outlook's own choice.
    if (IsMailItem(Item)) {
        const TDispatchRef accessor = ItemPropertyAccessor(Item);
        DispCall(accessor.get(), "SetProperty", {TVariant(PidLidUseTnef_Schema), TVariant(false)});
    }
    // Must come after the last use of the working properties: the checks and the header read them.
    // AuditSend copes with their absence by reading the outgoing header.
    RemoveInternalProperties(Item);
    Cancel = com::VARIANT_FALSE;
}

// The gate for kinds such as task requests. Preparation, original and categories play no part
// here: the level read from the body's banner is compared directly with the levels of the
// attachments.
void TOutlookHost::OtherKindSend(com::IDispatch* Item, com::VARIANT_BOOL& Cancel) {
    // Nothing leaves unchecked: without a machine-readable marking, the body's banner
    // is the item's classification.
    Cancel = com::VARIANT_TRUE;
    FSendAuditReason = ReasonUnclassified;
    const std::int32_t level = FModule->getClassLevel(MarkingFromBody(Item));
    if (level < 0) {
        ErrorBox(
            "The item is not classified. Write its classification as the first line of the "
            "body before sending.\r(for example oRIVA//UNCLASSIFIED)");
        return;
    }
    const TDispatchRef attachments = AttachmentsOfAnyKind(Item);
    FSendAuditReason = ReasonAttachmentType;
    if (attachments && !VerifyAttachmentTypes(attachments.get())) return;
    FSendAuditReason = ReasonAttachmentClass;
    // The level is handed over because such an item has no CurrentMarkProperty from which
    // CheckAttachmentClassification could read it.
    if (attachments && !CheckAttachmentsAt(attachments.get(), level)) return;
    Cancel = com::VARIANT_FALSE;
}

// True when the banner stands at the top of the body and, with OutlookSwitches[5] on, the subject
// carries the class name. If either was altered, the marking is written again but the result is
// still false: the person sees the restored text and has to send again. Without an item the one in
// the active window is checked.
bool TOutlookHost::VerifyBodyAndSubject(com::IDispatch* item) {
    const TDispatchRef mail = item != nullptr ? MarkableItem(item) : CurrentItem(Application());
    if (!mail) return false;
    const std::string current = GetItemProperty(mail.get(), CurrentMarkProperty);
    if (current.empty()) {
        ErrorBox("The email is not yet classified.\r(classiy the email and send again)");
        return false;
    }
    const std::string text = DisplayText(current);

    TDispatchRef document;
    try {
        document = MailWordDocument(mail.get());
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.VerifyBodyAndSubject.Editor");
        return false;
    }
    if (!document) return false;

    const TDispatchRef window = ItemOf(Obj(document.get(), "Windows").get(), 1);
    const TDispatchRef selection = Obj(window.get(), "Selection");
    // The paragraphs the banner must stand in: from the start of the body, one more
    // than its lines and one for the paragraph that follows it.
    DispCall(selection.get(), "Move", {TVariant(6), TVariant(-1)});
    // A banner of two lines holds one '\r', so 1 + 2 = 3 paragraphs are selected. The search is
    // limited to them, and the same words further down, in a quoted mail for instance, do not
    // count as the banner.
    DispCall(selection.get(), "MoveDown",
             {TVariant(4), TVariant(CountChar(text, '\r') + 2), TVariant(1)});

    // An empty display text means there is no banner to look for, so only the subject is tested.
    if (text.empty() || FindInSelection(selection.get(), text, "", false)) {
        if (OutlookSwitches[5]) {
            const std::string name = SubjectClassName(current);
            // The prefix must be the very first characters: "[name] Budget" passes, "RE: [name]
            // Budget" does not and gets the marking applied again.
            if (!GetItemSubject(mail.get()).starts_with("[" + name + "]")) {
                ErrorBox(
                    "The classification of the email subject has been changed.\r(the "
                    "classification will be reapplied.)");
                SetItemProperty(mail.get(), NextMarkProperty, current);
                WriteBodyMarking(mail.get());
                return false;
            }
        }
        // The search leaves the banner selected, and typing would then replace it if the mail
        // stays open because of a later check.
        DispCall(selection.get(), "Collapse", {TVariant(0)});
        return true;
    }
    ErrorBox(
        "The classification of the email body has been changed.\r(the classification will "
        "be reapplied.)");
    // Queued as the next marking because WriteBodyMarking takes its text from there, as in
    // ApplyMarking.
    SetItemProperty(mail.get(), NextMarkProperty, current);
    WriteBodyMarking(mail.get());
    return false;
}

// ---- attachments ----------------------------------------------------------------------

bool TOutlookHost::verifyEmailAttachments(com::IDispatch* item) {
    const TDispatchRef mail = item != nullptr ? TDispatchRef(item) : CurrentItem(Application());
    if (!mail) return false;
    const TDispatchRef attachments = ItemAttachments(mail.get());
    // A missing item or collection counts as a failed check, so the gate holds the mail.
    if (!attachments) return false;
    return VerifyAttachmentTypes(attachments.get());
}

namespace {

// Goes through the whole collection before it shows one dialog, so the person learns of the banned
// files together instead of one per attempt. Each name is added behind a '\r' and stands on its
// own line.
bool VerifyAttachmentTypes(com::IDispatch* attachments) {
    std::string offenders;
    const std::int32_t count = CountOf(attachments);
    for (std::int32_t i = 1; i <= count; ++i) {
        try {
            const std::string name = DispGet(ItemOf(attachments, i).get(), "FileName").AsString();
            if (IsBannedFileName(name)) offenders += "\r" + name;
        } catch (const std::exception&) {
            TraceMsg("OutlookHost.verifyEmailAttachments");
        }
    }
    if (offenders.empty()) return true;
    ErrorBox("An disapproved filetype is attached to the email\r(delete the file(s))\r" +
             offenders);
    return false;
}

}  // namespace

// The gate's entry for markable items: it takes the level from the item's current marking and
// leaves the decision to CheckAttachmentsAt.
bool TOutlookHost::CheckAttachmentClassification(com::IDispatch* item) {
    const bool allow = OutlookSwitches[2], warn = OutlookSwitches[3];
    // Tested here as well as in CheckAttachmentsAt, so that nothing is looked up on the item when
    // the check is switched off.
    if (allow && !warn) return true;
    const TDispatchRef mail = item != nullptr ? MarkableItem(item) : CurrentItem(Application());
    if (!mail) return false;
    const TDispatchRef attachments = ItemAttachments(mail.get());
    if (!attachments) return true;
    return CheckAttachmentsAt(attachments.get(), FModule->getClassLevel(GetItemProperty(
                                                     mail.get(), CurrentMarkProperty)));
}

// Two switches give three outcomes: allow without warn skips the scan, allow with warn lets the
// person decide, and without allow the send is refused whatever warn says.
bool TOutlookHost::CheckAttachmentsAt(com::IDispatch* attachments, std::int32_t level) {
    const bool allow = OutlookSwitches[2], warn = OutlookSwitches[3];
    if (allow && !warn) return true;
    std::string report;
    std::int32_t maxLevel = 0;
    ScanAttachmentsOf(report, maxLevel, attachments, level);
    // With a mail at level 1 and attachments at 0 and 3, the report names the second file,
    // maxLevel is 3 and the check goes on below. With attachments at 0 and 1 the report stays
    // empty and the mail passes.
    if (report.empty() || level >= maxLevel) return true;
    const bool unclassified = maxLevel == UnclassifiedAttachmentLevel;
    if (allow && warn) {
        const std::string text =
            std::string(unclassified ? "An attachment is not classified."
                                     : "An attached file has a higher classification than the "
                                       "email.") +
            "\r(press OK to send anyway)\r\r" + report;
        // OK alone lets the mail go; Cancel or closing the dialog holds it.
        return vcl::MessageDlg(text, vcl::mtWarning, {vcl::mbOK, vcl::mbCancel}) == vcl::mrOk;
    }
    ErrorBox(unclassified ? "An attached file does not have a classification marking\r(delete "
                            "the file or open it and mark it)\r\r" +
                                report
                          : "An attached file has a higher classification than the email!\r"
                            "(delete file or increase email classification)\r\r" +
                                report);
    return false;
}

// Scans without judging, for callers that want the findings themselves. With no item or no
// attachments both results keep their cleared values, an empty report and level 0.
void TOutlookHost::ScanAttachments(std::string& report, std::int32_t& maxLevel,
                                   com::IDispatch* item) {
    report.clear();
    maxLevel = 0;
    const TDispatchRef mail = item != nullptr ? TDispatchRef(item) : CurrentItem(Application());
    if (!mail) return;
    const TDispatchRef attachments = AttachmentsOfAnyKind(mail.get());
    if (!attachments) return;
    ScanAttachmentsOf(report, maxLevel, attachments.get(),
                      FModule->getClassLevel(GetItemProperty(mail.get(), CurrentMarkProperty)));
}

// Saves each attachment of a scanned type, reads its marking and gathers two results: report lists
// the files that are unmarked or above mailLevel, and maxLevel is the highest level met or
// UnclassifiedAttachmentLevel. The progress window must exist, and the person can cancel through
// it.
void TOutlookHost::ScanAttachmentsOf(std::string& report, std::int32_t& maxLevel,
                                     com::IDispatch* attachments, std::int32_t mailLevel) {
    report.clear();
    maxLevel = 0;
    TProgressForm* progress = ProgressForm;
    if (progress == nullptr) throw rtl::Exception("The progress window does not exist.");
    const vcl::TPoint at = vcl::Mouse().CursorPos();
    progress->SetLeft(at.X);
    progress->SetTop(at.Y);
    progress->ShowWithStatus(true);
    // Declared outside the try block, so the copies are removed on return and also when an
    // exception passes through.
    TScratchScope scratch;
    try {
        const std::int32_t n = CountOf(attachments);
        for (std::int32_t i = 1; i <= n; ++i) {
            progress->SetStatus(i, n);
            if (progress->Cancelled()) {
                // A cancelled scan is treated like an unclassified attachment, since the files not
                // yet read could hold anything.
                maxLevel = UnclassifiedAttachmentLevel;
                report +=
                    "Classification check was cancelled before all attachments were "
                    "scanned.\r";
                break;
            }
            const TDispatchRef attachment = ItemOf(attachments, i);
            const std::string name = DispGet(attachment.get(), "FileName").AsString();
            if (!IsScannedAttachmentType(name)) continue;
            const std::string m = ReadAttachmentMarking(attachment.get(), name, scratch);
            const std::int32_t level = FModule->getClassLevel(m);
            // An empty marking and one with an unknown class get different texts, but both count
            // as unclassified.
            if (m.empty()) {
                report += name + ": WARNING: FILE HAS NO CLASSIFICATION (open and classify it)\r";
                maxLevel = UnclassifiedAttachmentLevel;
            } else if (level < 0) {
                report +=
                    name + ": WARNING: FILE HAS NO PROPER CLASSIFICATION (open and classify it)\r";
                maxLevel = UnclassifiedAttachmentLevel;
            } else {
                // A file at or below the mail's level raises maxLevel without being reported. For
                // a mail at level 2, files at 1, 2 and 3 give one report line and maxLevel 3.
                if (mailLevel < level) report += name + ": " + LevelRealName(level) + "\r";
                if (level > maxLevel) maxLevel = level;
            }
        }
    } catch (...) {
        // The window is shared and outlives the scan, so it has to be hidden before the exception
        // goes on.
        progress->Hide();
        throw;
    }
    progress->Hide();
}

// Saves the attachment under a temporary name, reads the marking from the copy and deletes it at
// once. Failures end in an empty marking, including a scratch folder that cannot be made.
std::string TOutlookHost::ReadAttachmentMarking(com::IDispatch* attachment,
                                                const std::string& fileName,
                                                TScratchScope& scratch) {
    std::string path;
    try {
        const std::string& folder = scratch.Folder();
        // The random name keeps two attachments called the same apart, and only the extension is
        // taken from the sender's file name. Path is set before saving, so the handler below can
        // delete a half-written copy.
        path = rtl::PathJoin(folder,
                             rtl::NewGuidText() + rtl::LowerCase(rtl::ExtractFileExt(fileName)));
        DispCall(attachment, "SaveAsFile", {TVariant(path)});
        std::string m = ReadFileClassification(fileName, path);
        ::unlink(path.c_str());
        return m;
    } catch (const std::exception&) {
        // An attachment that cannot be read counts as one without classification.
        TraceMsg("OutlookHost.ReadAttachmentMarking");
        if (!path.empty()) ::unlink(path.c_str());
        return {};
    }
}

// Chooses the reader by the extension of the attachment's own name. A reader that throws gives an
// empty marking, which the scan reports as a file without classification.
std::string TOutlookHost::ReadFileClassification(const std::string& fileName,
                                                 const std::string& savedPath) {
    const std::string ext = rtl::UpperCase(rtl::ExtractFileExt(fileName));
    try {
        // Comes before the test for an empty MarkingPropertyName because this reader does not use
        // that name.
        if (ext == ".TDF") return ReadVerifiedTdfMarking(savedPath);
        // Old PowerPoint files have nowhere to keep a marking.
        if (ext == ".PPT") return {};
        if (MarkingPropertyName.empty()) return {};
        // Whole extensions are compared, so ".DOCX" does not land here. The two binary formats
        // need a hidden Office instance, which is far slower than the file reader used for the
        // remaining types.
        if (ext == ".DOC") return WordVariable(savedPath, MarkingPropertyName);
        if (ext == ".XLS") return ExcelProperty(savedPath, MarkingPropertyName);
        return ReadClassificationProperty(savedPath, MarkingPropertyName);
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.ReadFileClassification");
        return {};
    }
}

// ---- audit ----------------------------------------------------------------------------

void TOutlookHost::AuditRead(com::IDispatch* Item, const std::string& WindowSession) {
    // Auditing must not disturb the opening of a mail, so failures end here with a debug message.
    try {
        if (FModule == nullptr || Item == nullptr) return;
        TEventAudit& audit = FModule->GetAudit();
        if (!audit.Enabled()) return;
        // A draft being written is not a read, and an item without a marking is not recorded.
        if (IsUnsentItem(Item)) return;
        const std::string m = GetItemMarking(Item);
        if (m.empty()) return;
        audit.Read(WindowSession, "", m, GetItemSubject(Item));
    } catch (const std::exception&) {
        win::OutputDebugString("Sorvane: could not log email open.");
    }
}

// Records recipients, file names, marking and outcome of a send, passed or refused. It runs after
// the gate and must not affect the send, so exceptions stay inside.
void TOutlookHost::AuditSend(com::IDispatch* Item, bool Allowed, const std::string& Reason) {
    try {
        if (FModule == nullptr) return;
        TEventAudit& audit = FModule->GetAudit();
        if (!audit.Enabled() || Item == nullptr) return;
        std::vector<std::string> to, cc, bcc, files;
        const TDispatchRef recipients = Obj(Item, "Recipients");
        const std::int32_t count = CountOf(recipients.get());
        for (std::int32_t i = 1; i <= count; ++i) {
            const TDispatchRef r = ItemOf(recipients.get(), i);
            std::string address;
            try {
                address = AddressEntrySmtpAddress(Obj(r.get(), "AddressEntry").get());
            } catch (const std::exception&) {
                TraceMsg("OutlookHost.AuditSend.AddressEntry");
            }
            // Also reached when the address entry could not be opened. The result may then be an
            // Exchange directory name instead of an SMTP address, which still identifies the
            // recipient.
            if (address.empty()) try {
                    address = DispGet(r.get(), "Address").AsString();
                } catch (const std::exception&) {
                    TraceMsg("OutlookHost.AuditSend.Address");
                }
            // A recipient without an address is left out, but the others are still recorded.
            if (address.empty()) continue;
            // Outlook numbers To, Cc and Bcc as 1, 2 and 3. Another value, such as 0 for an
            // originator, belongs in none of the lists.
            switch (DispGet(r.get(), "Type").AsInteger()) {
                case 1:
                    to.push_back(address);
                    break;
                case 2:
                    cc.push_back(address);
                    break;
                case 3:
                    bcc.push_back(address);
                    break;
                default:
                    break;
            }
        }
        if (const TDispatchRef attachments = AttachmentsOfAnyKind(Item)) {
            const std::int32_t n = CountOf(attachments.get());
            for (std::int32_t i = 1; i <= n; ++i)
                files.push_back(DispGet(ItemOf(attachments.get(), i).get(), "FileName").AsString());
        }
        // A refused mail still has its working property, so this value is tried first; it is the
        // marking the gate judged.
        std::string marking = GetItemProperty(Item, CurrentMarkProperty);
        // After a passed send the working properties are gone: the new header tells.
        if (marking.empty()) marking = GetItemMarking(Item);
        // The last resort, for kinds that OtherKindSend judged by their banner. A markable item is
        // not read this way, so it is recorded with an empty marking if both sources above are
        // empty.
        if (marking.empty() && !IsMarkableKind(Item)) marking = MarkingFromBody(Item);
        audit.Send(marking, GetItemSubject(Item), to, cc, bcc, files, Allowed,
                   Reason.empty() ? FSendAuditReason : Reason);
    } catch (const std::exception&) {
        win::OutputDebugString("Sorvane: could not collect email send audit metadata.");
    }
}

}  // namespace sorvane
