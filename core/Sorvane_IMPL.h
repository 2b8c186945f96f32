#pragma once
// The add-in module's unit: TAddInModule, the one central object of an Office process or
// of the tool's agent; TSorvaneHost, its bridge to the hosting application; and the
// values the unit publishes for every other part of the system (the loaded
// configuration, the quick-select slots, the shared windows).
//
// The module's operations are spread over several sources, one per area of work
// (Sorvane_IMPL.<Topic>.cpp).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/MarkingRules.h"
#include "platform/com/Automation.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Secret.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/Timers.h"

namespace win {
class IInspectable;
}
namespace com {
struct IRibbonControl;
}

namespace sorvane {

// Objects of units that build on the module; the module holds them but does not make
// them itself yet.
class TEventAudit;
class TRelForm;
class TWordProp;
class TProgressForm;
class TfrmCertList;
class TfrmCertificateManagement;

// ---- the host bridge ----

// The application that hosts the module.
enum TOfficeHostApp { ohaNone = 0, ohaExcel = 1, ohaWord = 2, ohaOutlook = 3, ohaPowerPoint = 4 };

// Excel, Word or PowerPoint: the hosts whose documents are files the module watches.
constexpr bool IsDocumentHost(TOfficeHostApp host) {
    return host == ohaExcel || host == ohaWord || host == ohaPowerPoint;
}

class TAddInModule;

// What the module needs of one application. Each application integration derives it.
// A plain object, so that a host can be the Sender of the module's handlers (Outlook's
// reload, its classify button).
class TSorvaneHost : public vcl::TObject {
public:
    explicit TSorvaneHost(TAddInModule* AModule) : FModule(AModule) {}

    // The module this host serves; the host never frees it.
    TAddInModule* Module() const { return FModule; }

    // The application's name ("Word" ...), for the marking formatter and the audit.
    virtual std::string AppName() = 0;
    // The marking JSON of the active document or item.
    virtual std::string CurrentMarking() = 0;
    // Stores the marking in the active document or item and writes its visible marking.
    virtual void ApplyMarking(const std::string& markingJSON) = 0;
    virtual bool ReadyForMarking() { return true; }
    // After each start-up configuration load.
    virtual void ConfigLoaded() {}
    // After the quick-select slots were refilled.
    virtual void QuickSelectLoaded() {}

protected:
    TAddInModule* FModule;
};

// ---- records the module keeps ----

// One of the ten quick-select entries of the ribbon.
struct TQuickSelectSlot {
    bool Visible = false;
    std::string Caption;
    std::string Marking;  // marking JSON
    std::string ScreenTip;
    std::string SuperTip;
    std::string IconRes;
    bool operator==(const TQuickSelectSlot&) const = default;
};

// Slots numbered 1 to 10, as the ribbon's controls "svQS1" .. "svQS10" number them.
struct TQuickSelectSlots {
    std::array<TQuickSelectSlot, 10> Slots;
    TQuickSelectSlot& operator[](int n) { return Slots.at(static_cast<std::size_t>(n - 1)); }
    const TQuickSelectSlot& operator[](int n) const { return Slots.at(static_cast<std::size_t>(n - 1)); }
};

// The ribbon state of attachment protection in Outlook: what the generic, PIN and
// certificate buttons and the protection menu show. Outlook's host fills it; its
// ribbon getters read it.
struct TKelvaroMenuState {
    bool GenericPressed = false;
    bool GenericEnabled = false;
    std::string GenericScreenTip;
    std::string GenericSuperTip;
    bool PinPressed = false;
    bool PinEnabled = false;
    std::string PinCaption;
    bool CertificatePressed = false;
    bool CertificateEnabled = false;
    bool KelvaroPressed = false;
    std::string KelvaroImage;
    std::string KelvaroScreenTip;
    std::string KelvaroSuperTip;
    bool operator==(const TKelvaroMenuState&) const = default;
};

// A save of a document or presentation waiting for its audit event.
struct TSaveAuditEntry {
    com::TComPtr<com::IDispatch> Item;
    std::string Path;
    std::string Marking;
    bool SaveAs = false;
    rtl::TDateTime Age = 0;  // the file's last-write time when the save started, 0 without file
    std::uint64_t Started = 0;  // milliseconds of the monotonic clock when the save started
};

// A pending save of a working copy back into its container. Times are local.
struct TSaveBackEntry {
    std::string doc;
    std::string marking;
    rtl::TDateTime age = 0;  // the document's last-write time when the save began; 0 when unreadable
    rtl::TDateTime seen = 0;
    rtl::TDateTime start = 0;
    // Milliseconds of the monotonic clock when it was queued: the time-out is measured on
    // it, so that a change of the wall clock neither drops nor keeps an entry.
    std::int64_t started = 0;
};

// ---- the loaded configuration ----

// Which parts of the classification dialog show.
struct TReleaseFormLayout {
    bool showRelease = false;
    bool showCategory = false;
    bool showReview = false;
    bool showDowngrade = false;
};

// How marking texts are built. Colours are 0x00BBGGRR; alignments are left 0, right 1,
// centre 2.
struct TClassificationFormat {
    std::string beforeClass, beforeClassEmail, beforeClassWord, beforeClassExcel, beforeClassPPT, afterClass,
        beforeAddClass, afterAddClass, beforeRelStr, betweenRelStr, afterRelStr, afterComplClass;
    bool requRelAs = false;
    std::string beforeCatStr, betweenCatStr, afterCatStr, onlyStr, beforeReview, afterReview, betweenReviewSuc,
        beforeSuc, afterSuc, afterComplReview, beforeTransClass, afterTransClass, beforeTransRelStr,
        betweenTransRelStr, afterTransRelStr, afterTransComplClass, afterMarking;

    std::string beforeClassFont;
    std::int32_t beforeClassFontSize = 0;
    vcl::TColor beforeClassFontColor = 0;
    vcl::TFontStyles beforeClassFontStyle = 0;
    std::int32_t beforeClassAlignment = 0;

    std::string classFont;
    std::int32_t classFontSize = 0;
    vcl::TColor classFontColor = 0;
    vcl::TFontStyles classFontStyle = 0;
    std::int32_t classAlignment = 0;

    std::string relFont;
    std::int32_t relFontSize = 0;
    vcl::TColor relFontColor = 0;
    vcl::TFontStyles relFontStyle = 0;
    std::int32_t relAlignment = 0;

    std::string catFont;
    std::int32_t catFontSize = 0;
    vcl::TColor catFontColor = 0;
    vcl::TFontStyles catFontStyle = 0;
    std::int32_t catAlignment = 0;

    std::string reviewFont;
    std::int32_t reviewFontSize = 0;
    vcl::TColor reviewFontColor = 0;
    vcl::TFontStyles reviewFontStyle = 0;
    std::int32_t reviewAlignment = 0;

    std::string transFont;
    std::int32_t transFontSize = 0;
    vcl::TColor transFontColor = 0;
    vcl::TFontStyles transFontStyle = 0;
    std::int32_t transAlignment = 0;

    std::string app;  // the application whose marking is being built
    std::string originator;
};

struct TReviewControl {
    bool enabled = false;
    std::int32_t defaultReviewDays = 0;
    std::int32_t defaultDowngradeDays = 0;
    bool writeReviewDate = false;
    bool writeDowngrade = false;
    std::string reviewText, successorText, dateFormat;
};

struct TVersionControl {
    std::string date, time, version;
};

struct TCryptoControl {
    bool allowEncryption = false;
    bool stanag4774Label = false;
    std::string stanag4774Policy, stanag4774Context;
    std::vector<std::string> groupKey;  // nothing fills it
};

struct TPowerPointControl {
    bool enforceMarking = false;
    std::int32_t posLeft = 0;
    std::int32_t posTop = 0;
};

// ---- unit-level values (one set per process) ----

// The process's module while one is initialised.
extern TAddInModule* AddInModule;

// The shared windows, owned by the module.
extern TRelForm* RelForm;
extern TWordProp* WordProp;
extern TProgressForm* ProgressForm;
extern TfrmCertList* CertListForm;
extern TfrmCertificateManagement* CertificateManagementForm;

// Upper-case extensions that mails may not carry.
extern std::vector<std::string> BannedFileTypes;

extern std::string MarkingPropertyName;
extern bool UseDefaultMarking;
extern std::string DefaultMarking;
// The default marking as the dialog gives it back: [0] for PowerPoint's default marking,
// [1] for Outlook's response marking.
extern std::array<std::string, 2> NormalisedDefaultMarking;
// allowLowerClassification, warnLowerClassification, allowLowerAttachmentClassification,
// warnLowerAttachmentClassification, automaticallyEncryptAllAttachments, markSubject,
// markSubjectWithRealName.
extern std::array<bool, 7> OutlookSwitches;
// addToHeader, addToFooter, enforceMarking, paragraphMarking.
extern std::array<bool, 4> WordSwitches;
// addToHeader, addToFooter, enforceMarking.
extern std::array<bool, 3> ExcelSwitches;
extern TPowerPointControl PowerPointControl;
extern TCryptoControl CryptoControl;
extern TReviewControl ReviewControl;
extern TClassificationFormat ClassificationFormat;
extern TVersionControl VersionControl;
extern TReleaseFormLayout ReleaseFormLayout;
extern bool RequiresTranslatedLabel;
// The administrator's quick-select entries; nullptr when the configuration has none.
extern std::unique_ptr<rtl::TJSONArray> AdminQuickSelect;

extern TQuickSelectSlots QuickSelectSlots;

// The display text and the marking JSON last built or applied.
extern std::string LastMarkingStr;
extern std::string LastXMarkingStr;

// ---- paths ----

// The file types whose working copies a host opens and saves back (";"-separated
// extensions): Excel, Word and PowerPoint have theirs; Outlook and the tool none.
std::string WorkingCopyTypes(TOfficeHostApp host);

// The file of the named identity's certificate (".crt") or private key (".key") in the
// identity folder "Certificates" of the roaming application-data folder. Empty, which
// names no file, when the name is not safe as a file name or the folder is unknown.
std::string CertificateFilePath(const std::string& name, bool isCertificate);

// The working folder of decrypted working copies, with a trailing delimiter; it is not
// created here. Raises rtl::EOSError when the local application-data folder is unknown,
// so that no working copy is ever placed at the root.
std::string WorkingFolder();
// A process holds the file open.
bool FileLockedByProcess(const std::string& path);
// The file exists and a process holds it, or a visible window's title names it (its name
// without folder and extension, without regard to case).
bool FileInUse(const std::string& path);

// ---- containers and their working copies ----

// What a container's manifest tells without decrypting: the payload's name as a working
// copy may carry it (the manifest's when that is a safe file name that does not end in
// ".svtdf", else the container's name without its extension, which must pass the same
// test), the marking, the root signature's alg, kid and x5c, and whether every key-access
// entry is a password ("pass") entry. On failure shows "This is not a valid SV-TDF file."
// with the reason and gives false.
bool ReadContainerInfo(const std::string& tdfPath, std::string& payloadName, std::string& marking,
                       std::string& alg, std::string& kid, std::string& x5c, bool& passwordOnly);
// True when the container's signer is trusted or the person confirms it. A signer
// certificate in x5c that cannot be read raises rtl::Exception.
bool ConfirmTdfSigner(const std::string& alg, const std::string& kid, const std::string& x5c,
                      bool passwordOnly);
// Gives target the internet mark of source, if it has one; a failure is logged.
void CopyZoneIdentifier(const std::string& source, const std::string& target);
// The marking of a container's manifest; '' on any failure, without a message.
std::string ContainerMarking(const std::string& tdfPath);
// Shows an Office FileDialog starting in the Documents folder and carries out its action
// when the person confirms; raises what the late-bound calls raise.
bool ShowOfficeFileDialog(com::IDispatch* dialog);
// True when the file does not exist or the person agrees to replace it.
bool ConfirmReplaceFile(const std::string& fileName);

// The lower-case hexadecimal SHA-256 of the file's content (64 characters). Raises
// EFOpenError when the file cannot be read.
std::string FileSha256Hex(const std::string& fileName);

// ---- exporting documents ----

// Asks for a PIN (titled "Sorvane - PIN"); one shorter than 8 characters only when the
// person confirms it. False on cancel or an empty entry; pin is then empty.
bool PromptPin(const std::string& prompt, rtl::SecretString& pin);
// The nine built-in properties of an open Word document, workbook or presentation as the
// container's metadata JSON (compact, ASCII); '' when any of them cannot be read or there
// is no properties form. The form's activeDoc is empty afterwards.
std::string DocumentMetadataJSON(com::IDispatch* doc);

// ---- log and notifications ----

// The per-user log file.
std::string LogFilePath();
// Shows a desktop notification; important notices (1) that could not be shown fall back
// to a warning box.
void Notify(int important, const std::string& title, const std::string& text);
// Registers the notification identity on the first call of the process; true when it is
// registered. A failure is not retried.
bool NotificationIdentity();
// "&", "<", ">" and '"' as XML entities.
std::string EscapeXml(const std::string& s);
// An instance of a runtime class (activateInstance) or its activation factory for iid;
// raises win::EWinRTError with the call's HRESULT.
std::shared_ptr<win::IInspectable> ActivateWinRTClass(const std::string& className, const rtl::TGUID& iid,
                                                      bool activateInstance);

constexpr const char* NotificationAppId = "pellomar.Sorvane";

// ---- per-user registry keys ----

// Under HKEY_CURRENT_USER: the user's own settings ("ConfigNotice", the date of the last
// "not loaded" notice; the tool keeps its switches there too).
constexpr const char* UserSettingsKey = "Software\\Sorvane";
// Under HKEY_CURRENT_USER\Software\Classes: the registration of NotificationAppId that
// the first notification writes and the tool's unregistration removes.
constexpr const char* NotificationIdentityKey = "AppUserModelId\\pellomar.Sorvane";

// ---- configuration fetch and trust ----

class TOpenSSLCert;

// The machine's configuration source i: 1 the primary ("ConfigFile"), 2 the secondary
// ("AlternateConfigFile"), a file path or an HTTP or HTTPS address; empty when the key
// or the value is missing.
std::string getConfigFileName(int i);
// The configuration signer the library carries (its "ConfigSignerCert" resource), loaded
// on first use and kept; nullptr when the library carries none or it does not load, and
// then tried again at the next call.
const TOpenSSLCert* ConfigSignerCertificate();
// The file is a configuration whose version_control.signature signs the rest of it with
// cert's key; false on any failure.
bool VerifyConfigFile(const std::string& fileName, const TOpenSSLCert* cert);
// VerifyConfigFile with the configuration signer.
bool VerifyConfigSignature(const std::string& fileName);
// A configuration file's bytes read as the strict settings loader reads a file (UTF-8,
// byte-order mark optional, object root); raises as it does. fileName names the bytes in
// messages.
std::unique_ptr<rtl::TJSONObject> ParseConfigBytes(const std::string& bytes, const std::string& fileName);

// ---- the administrator's configuration ----

// Overrides the members of a font group that obj has: "font" when not empty, "fontSize"
// when above 0, "fontColor" when not empty (a colour text; an invalid one raises),
// "paragraphAlignment" when "left", "right" or "center", and "fontStyle", when it is an
// array, replaces the style set. Nothing for a missing obj.
void ReadFontFormat(const rtl::TJSONObject* obj, std::string& font, std::int32_t& size, vcl::TColor& colour,
                    vcl::TFontStyles& style, std::int32_t& alignment);

// ---- the confidentiality label ----

// The STANAG 4774 label of a marking, {"ocl": ...} as compact ASCII JSON, with the
// configured names of its level and categories; '' when no label is to be written: the
// label switch off, no policy (crypto_control's, else the originator), the NATO policy
// without a context (logged as a warning), no classification dialog, or a level that has
// no configured name. Raises the strict reader's error (source "oRIVA marking") for a
// marking that does not read; a review or successor date that does not read is left
// out. Without a review date or successor the label takes the default review date,
// counted from the marking's "dat" or else from today (rtl::Date(), the injectable clock).
std::string Lbl(const std::string& marking);
// The configured name (trimmed) of the first classification whose letter normalises to
// exactly code; '' when none does or there is no classification dialog.
std::string RealClass(const std::string& code);
// The text without its tags ("<" up to the next ">"), trimmed, and without trailing
// colons.
std::string StripTags(const std::string& text);

// ---- the user data ----

// The own identity's name (ECC.myCert, '' when missing) as the user-data file holds it
// now: read afresh at every call. Raises when the file is missing or invalid.
std::string OwnCertificateName();

// ---- the classification round trip ----

// The display text of a marking's level for messages: the configured name (trimmed) of
// its "class" letter, else "Unknown classification (<class>)", then ", org <org>" when
// it has an originator. "(classification unavailable)" for text that is no JSON object.
// Never raises.
std::string MarkingClassText(const std::string& marking);
// doc.CustomDocumentProperties(name).Value as text, late-bound; '' on any failure (no
// such property or collection, a value without text).
std::string ReadCustomDocProperty(com::IDispatch* doc, const std::string& name);
// Sets doc's custom property name to value, adding it as a text property when setting
// fails. Raises when adding fails too, and for an empty name, which names no property.
void WriteCustomDocProperty(com::IDispatch* doc, const std::string& name, const std::string& value);

// ---- identities ----

// The file holds a PEM private key (its text contains the end of a private-key boundary
// line). False when the file cannot be read.
bool ContainsPrivateKey(const std::string& path);

// ---- the module ----

class TAddInModule : public vcl::TComponent, public win::TTimerOwner {
public:
    // Created without owner by an application's connect routine or by the tool's agent.
    explicit TAddInModule(vcl::TComponent* AOwner);
    ~TAddInModule() override;

    // Attach calls: one of them, once, right after creation.
    void AttachNativeExcel(com::IDispatch* App);
    void AttachNativePowerPoint(com::IDispatch* App);
    void AttachNativeWord(com::IDispatch* App);
    void AttachNativeOutlook();
    // The tool's agent: returns with the configuration loaded.
    void AttachStandalone();

    void ModuleInitialize();
    void ModuleFinalize();
    // Saves pending working copies back, sweeps stale ones and frees what the module
    // made; nothing unless attached. The caller frees the module afterwards.
    void DetachNativeHost();

    TOfficeHostApp ActiveHost() const { return FNativeHostType; }
    const com::TComPtr<com::IDispatch>& XLApp() const { return FXLApp; }
    const com::TComPtr<com::IDispatch>& PPApp() const { return FPPApp; }
    const com::TComPtr<com::IDispatch>& WDApp() const { return FWDApp; }

    TSorvaneHost* Host() const { return FHost.get(); }
    // The module owns the host from now on (an earlier one is freed).
    void SetHost(std::unique_ptr<TSorvaneHost> host) { FHost = std::move(host); }

    // Set by the COM add-in object to invalidate every ribbon it holds.
    const vcl::TNotifyEvent& OnNativeRibbonInvalidate() const { return FOnNativeRibbonInvalidate; }
    void SetOnNativeRibbonInvalidate(vcl::TNotifyEvent handler) { FOnNativeRibbonInvalidate = std::move(handler); }
    void NotifyNativeRibbon();

    // Slot idx (1 to 10) of QuickSelectSlots; any other idx gives an empty slot.
    TQuickSelectSlot QuickSelectSlot(int idx) const;
    // Applies a visible slot's marking (merged with the current marking).
    void QuickSelectSlotClick(int idx);

    // ---- quick select (UI thread)
    // A copy of the user-data file's "quickSelect" array; nullptr when it has none.
    // Raises when the file is missing or invalid.
    std::unique_ptr<rtl::TJSONArray> ReadUserQuickSelect();
    // Replaces the user's list through the locked merge-save; another process's changes
    // to other members survive, a conflicting change of the list raises.
    void WriteUserQuickSelect(const rtl::TJSONArray* entries);
    // Fills slot idx (1 to 10) from the entry c.
    void SetQuickSelectButtonRow(int idx, const rtl::TJSONObject& c);
    // "Manage Quick Select..." of the classification dialog: edits the user's list and
    // on OK saves it and refills the slots. Raises when the user-data file cannot be
    // read or saved.
    void ManageQuickSelectClick(vcl::TObject* Sender);

    bool KelvaroAllowed() const { return CryptoControl.allowEncryption; }
    bool OutlookAdminVisible() const { return FOutlookAdminVisible; }
    bool ShowXHeaderVisible() const { return FShowXHeaderVisible; }

    // The start-up configuration load has finished, successfully or not.
    bool ConfigurationReady() const { return FConfigurationReady; }

    // Log: one line to the per-user log; lines that begin with "ERROR" also notify.
    void LogMessage(const std::string& s) { AddToLog(s); }
    void AddToLog(const std::string& s);
    // Appends one line to the log file; never raises.
    void WriteLogFile(const std::string& s);

    // Queues work for the UI thread once the configuration is ready: the first item arms
    // a 400 ms tick, later ones join it.
    void Defer(std::function<void()> AProc);
    void DeferTick();

    // Deletes the working copies of these types (";"-separated extensions) that are
    // neither in use nor modified.
    void SweepStaleWorkingCopies(const std::string& extensions);

    // The start-up load: the handler of TimerLoadConfig, run at once for the tool.
    void TimerLoadConfigTimer(vcl::TObject* Sender);
    // Fetches the configuration and, when a trusted copy exists, reads it; otherwise
    // every value keeps what it had.
    void LoadConfiguration(vcl::TObject* Sender);
    // The reading part of LoadConfiguration, over a configuration already fetched and
    // trusted: clears what every load clears, then reads the sections in order, each
    // required one in a guard of its own that logs its fixed line. An error in an
    // optional section (categories, release_form, review_control) is raised.
    void LoadConfigurationFrom(const rtl::TJSONObject& config);
    // Takes the own identity's name from the user-data file; raises when the file is
    // missing or invalid.
    void LoadUserConfiguration();
    // Refills the ten quick-select slots.
    void LoadQuickSelectButtons();
    // Switches the audit on or off (sorvane_control.logEvents); every session is forgotten.
    void ConfigureAudit(bool enabled);
    bool AuditEnabled() const;

    // Configuration fetch and trust: fetches the sources into the per-user copy
    // localConfigFile and answers whether that copy is trusted. verifiedBytes receives
    // the copy's bytes as they were read once and verified; the load uses those bytes,
    // never the file again.
    bool preloadConfigFile(const std::string& localConfigFile, std::string& verifiedBytes);
    // Downloads fileURL into FileName; on failure FileName is gone.
    bool GetInetFile(const std::string& fileURL, const std::string& FileName);
    // The file loads strictly; a failure is logged.
    bool testJSONFileSyntax(const std::string& f);
    // Every required section is there and some classification has a name; the first gap
    // is logged.
    bool testConfigFileComplete(const std::string& f);

    // ---- the classification round trip (UI thread; the dialog is shown modally)
    // The classify button: the host's marking into the dialog; nothing without a host.
    void ClassifyButtonClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // Shows the dialog loaded with marking (its review date renewed when asked) and on
    // OK applies its marking through the host, after setting LastMarkingStr and
    // LastXMarkingStr. Nothing when there is no host or it is not ready. The date band
    // is hidden again on every way out; what ApplyMarking raises reaches the caller.
    void ClassifyDocument(const std::string& marking, bool renewReview);
    // Loads the marking into the dialog without showing it; never raises.
    void setRelForm(const std::string& JSONStr);
    // The marking's display text as the dialog builds it; LastMarkingStr := that text,
    // LastXMarkingStr := JSONStr as passed. Raises what the dialog's build raises.
    std::string buildMarking(const std::string& JSONStr);
    // A document opened with a stored marking whose visible marking is pending: Yes
    // applies it now.
    bool ConfirmPendingLabel(const std::string& marking);
    // A document whose stored classification was cleared: true when the person chooses
    // to remove the remaining markings (No is the default); read-only documents only
    // get told, and give false.
    bool ConfirmClearedLabel(bool AReadOnly);
    // The PDF metadata value name of the file; '' when the file is missing or on any
    // error.
    std::string getCustomPdfProp(const std::string& name, const std::string& filename);

    // ---- marking dates
    // The configuration has review control and the marking's review date or scheduled
    // downgrade has come (today, rtl::Date()).
    bool MarkingDatesDue(const std::string& marking);
    // When a date has come: tells the person and opens the dialog pre-set for the new
    // marking (the successor when the downgrade has come, else a renewed review date).
    // Never raises: a failure is logged.
    void CheckMarkingDates(const std::string& marking);

    // ---- configured classification look-ups (from the dialog's tables)
    // The configured "class-level" of the marking's letter; -1 for a marking that does
    // not read, a letter not configured (compared without regard to case, not
    // normalised) or a level that is no integer. Never raises.
    std::int32_t getClassLevel(const std::string& xMarking);
    // The display name at that position of the configured list (from 0); outside it,
    // the list's index error (vcl::EStringListError).
    std::string getClassName(std::int32_t classLevel);
    // The icon name of the first classification whose letter is classCode (without
    // regard to case); '' when none is, or it has no icon.
    std::string getIconForClass(const std::string& classCode);

    // ---- the own identity and the recipients ----
    // Each reads the identity's name from the user-data file and lets its errors (a
    // missing or invalid file, a failed save of the name) through to the caller.

    // For the identity the user-data file names, the sum of: 1 no name, 2 its key file
    // is missing, 4 its certificate file is missing. The cached name follows that file.
    std::int32_t ECCCertTestOwnCert();
    // True when the identity is complete or was just created; asks whether to create
    // one when it is incomplete, or, with generate, whether to replace a complete one.
    bool ECCCertCheckOwnCert(bool generate);
    // A short text encrypted for the named identity's certificate opens again with its
    // key file and the password. Raises when the certificate cannot be used.
    bool testECCCert(const std::string& certName, const rtl::SecretString& certPasswd);
    // Asks for the identity's password and tells whether key and certificate work
    // together; the password is not kept.
    void VerifyMyCertificate();
    void GenerateMyCertificate();
    // Takes an existing certificate and key file as the own identity.
    void RegisterMyCertificate();
    void ShowCertificateManagement();
    // The identity names the person ticked, with the own identity added; nullptr when
    // nothing is to be protected (no certificates, cancelled, none ticked).
    std::unique_ptr<std::vector<std::string>> PromptForCertificateRecipients();

    // ---- protected containers: working copies and their status
    // Opens a container (chosen in an open dialog when ATdfPath is empty) into a new
    // working copy with its note; false when it stopped (the person has been told).
    // kind names the document in the read-only question, appName the application in texts
    // and the dialog filter, extensions (";"-separated, with dots) the payload types the
    // caller opens (empty: any).
    bool PrepareTDFImport(const std::string& kind, const std::string& appName, const std::string& extensions,
                          std::string& docPath, std::string& markingJSON, bool& readOnly,
                          const std::string& ATdfPath, bool AAskReadOnly);
    // The copies the sweep before every open keeps although they look stale: the tool's
    // agent names the copies it watches, which an editor may have open without holding
    // the file. Empty: none.
    void SetWorkingCopyKeeper(std::function<bool(const std::string& path)> keep) {
        FKeepWorkingCopy = std::move(keep);
    }
    // Makes docPath a working copy of tdfPath, unless its note names tdfPath already.
    void RememberTdfOrigin(const std::string& docPath, const std::string& tdfPath);
    // The container docPath's note names; '' without a note.
    std::string TdfOriginOf(const std::string& docPath) const;
    // Writes the file packed in the container next to the container.
    bool ExportTdfPayload(const std::string& tdfPath);
    // Container, status and integrity texts of the active document when it is a working
    // copy; false (and three empty texts) otherwise or on any failure.
    bool ProtectedFileStatus(std::string& container, std::string& status, std::string& integrity);
    // The ribbon label of that status; '' when the active document is no working copy.
    std::string ProtectedFileLabel();
    // The status box; nothing when the active document is no working copy.
    void ShowProtectedFileStatus();
    // A save of docPath was cancelled: it counts as unsaved until its file is written.
    void NoteSaveCancelled(const std::string& docPath);
    // ---- the audit trail (UI thread; failures go to the debugger output, never raise)
    // The audit object, made on first use for the host's application ("SorvaneTool"
    // without host) with the classification dialog as its marking formatter. Disabled
    // until the configuration load switches it.
    TEventAudit& GetAudit();
    // The hosts' before-save handlers: a save of Item to Path with its marking begins.
    // Word and PowerPoint saves are then watched every 250 ms until the file is written
    // (for at most 120 s); Excel's after-save handler calls CompleteAuditSave itself.
    void BeginAuditSave(com::IDispatch* Item, const std::string& Path, const std::string& Marking, bool SaveAs);
    // Ends Item's pending save; with Success its write event names Path ("SaveAs" when
    // the save began as one or Path is another file than it began with).
    void CompleteAuditSave(com::IDispatch* Item, const std::string& Path, bool Success);
    // The save watch's tick.
    void AuditSavePollTick();
    // The hosts, when a document, workbook or presentation opens or is activated: once
    // the configuration is ready, its read is recorded if it has a file, is shown and
    // carries a marking (once per document).
    void ObserveDocumentRead(com::IDispatch* Item);
    win::TTimer* AuditTimer() const { return FAuditTimer; }

    // ---- exporting documents (UI thread)
    // The protection mode ("None", "Generic", "PIN", "Certificate") and, for "PIN", the
    // PIN in key; false (both empty) when the person cancels or has no identity to
    // encrypt for certificates.
    bool PromptKelvaroExportMode(std::string& mode, rtl::SecretString& key);
    // Writes src into a container. mode is one of the four above (without regard to
    // case); ARecipients are the identity names for "Certificate" (nullptr: the person
    // picks them); ADest the container (empty: ExportFolderOf(src) + src's name + ".tdf",
    // after the replace question); AObjectId the object id to keep (empty: a new one, and
    // the export is audited). False when the person stopped or the export failed (then
    // told in a box). A generic recipient that cannot be loaded raises.
    bool KelvaroExportFile(const std::string& src, const std::string& marking,
                           const std::string& metadataJSON, const std::string& mode,
                           const rtl::SecretString& pin, const std::vector<std::string>* ARecipients,
                           const std::string& ADest, bool ANotify, const std::string& AObjectId);
    // The folder, with trailing '/', that exports of docPath go to: its container's for a
    // working copy, else its own.
    std::string ExportFolderOf(const std::string& docPath) const;
    // The PDF beside the document's exports; '' when the person keeps an existing one.
    std::string PdfExportFile(const std::string& docFullName);
    // Writes the marking and its label into a PDF just made, records the export and
    // notifies. Raises when the PDF cannot be written.
    void PdfExported(const std::string& pdf, const std::string& marking,
                     const std::string& docFullName);
    // Makes the document's label part (custom XML) match the marking; a failure is logged
    // as a warning, never raised.
    void SyncStanagLabel(com::IDispatch* doc, const std::string& marking);

    // ---- saving working copies back: the queue (UI thread)
    // Before the host saves docPath: a Save As of a working copy asks first (false
    // cancels it); a save of an existing file queues it for SaveBackPollTick.
    bool TdfBeforeSave(const std::string& docPath, const std::string& marking, bool saveAs);
    // The 500 ms poll: hands at most one finished save to SaveBackNow per tick.
    void SaveBackPollTick();
    // Tells the shell the document changed and saves a working copy back.
    void SaveBackNow(const TSaveBackEntry& entry);
    // ---- saving working copies back: the attempt, the choices, recovery (UI thread)
    // Saves docPath back into its container, asking again (retry, a new container, keep,
    // discard) until it is saved or the person stops.
    void SaveBack(const std::string& docPath, const std::string& marking);
    // One attempt under the container's update lock: 0 saved, 1 the person declined, 2
    // only a new container is possible, 3 failed; reason says why (empty for 0). The
    // container changes only by one rename of a complete new file, and only while its
    // SHA-256 is still the one taken when the lock was taken. Raises what it cannot
    // handle (a held lock, an unreadable or unproven manifest).
    std::int32_t SaveBackToTdf(const std::string& docPath, const std::string& marking, std::string& reason);
    // The choice after a failed attempt; true when the person wants to retry.
    bool OfferUnsavedChanges(const std::string& docPath, const std::string& marking, std::int32_t status,
                             const std::string& reason);
    // A new container's path from the save dialog (".tdf" appended when missing; never
    // tdf itself); '' on cancel.
    std::string ChooseNewContainer(const std::string& tdf);
    // Writes the working copy into a new container the person chooses and makes the copy
    // that container's.
    bool SaveAsNewContainer(const std::string& docPath, const std::string& marking);
    // Writes a working copy into ADest (empty: AContainer) under the file name
    // APayloadName (a plain file name; empty or docPath's own name: the copy's name). A
    // differently named payload is staged in a folder of the working folder that goes
    // on every way out. Otherwise as KelvaroExportFile.
    bool ExportWorkingCopy(const std::string& docPath, const std::string& AContainer, const std::string& marking,
                           const std::string& mode, const rtl::SecretString& pin,
                           const std::vector<std::string>* ARecipients, const std::string& ADest, bool ANotify,
                           const std::string& AObjectId, const std::string& APayloadName);
    // Offers the kept changes of the working copies whose extension is in types
    // (";"-separated), or with others in none of them. A failure on one copy is logged
    // and the walk goes on.
    void RecoverWorkingCopies(const std::string& types, bool others);
    // Before the host closes docPath: 0 when saved or no working copy, else the answer
    // (6 save, 7 discard, 2 cancel) to whether to save into the container.
    std::int32_t TdfCloseChoice(const std::string& docPath, bool saved);

    // Work of units that build on the module.
    void ApplyQuickSelectMarking(const std::string& marking);
    void ProtectedStatusTick();

    // The timers, for the add-in object and tests: the form's configuration timer and
    // the module's own (nullptr until made).
    win::TTimer& TimerLoadConfig() const { return *FTimerLoadConfig; }
    win::TTimer* ProtectedStatusTimer() const { return FProtectedStatusTimer; }
    win::TTimer* DeferTimer() const { return FDeferTimer; }
    win::TTimer* SaveBackTimer() const { return FSaveBackTimer; }

private:
    void Attach(TOfficeHostApp hostType);
    void StopTimers();

    win::TTimer* FTimerLoadConfig = nullptr;

    std::shared_ptr<TEventAudit> FAudit;
    std::unique_ptr<std::map<std::string, TSaveAuditEntry>> FPendingAudit;
    win::TTimer* FAuditTimer = nullptr;
    bool FNativeHosted = false;
    TOfficeHostApp FNativeHostType = ohaNone;
    com::TComPtr<com::IDispatch> FXLApp, FPPApp, FWDApp;
    vcl::TNotifyEvent FOnNativeRibbonInvalidate;
    bool FOutlookAdminVisible = false;
    bool FShowXHeaderVisible = false;
    std::unique_ptr<TSorvaneHost> FHost;
    win::TTimer* FSaveBackTimer = nullptr;
    std::unique_ptr<std::vector<TSaveBackEntry>> FSaveBacks;
    bool FSaveBackBusy = false;
    std::unique_ptr<std::map<std::string, rtl::TDateTime>> FCancelledSaves;
    win::TTimer* FProtectedStatusTimer = nullptr;
    std::string FProtectedStatusKey;
    bool FConfigurationReady = false;
    win::TTimer* FDeferTimer = nullptr;
    std::unique_ptr<std::vector<std::function<void()>>> FDeferred;
    std::function<bool(const std::string&)> FKeepWorkingCopy;

    // What the form layer did with an unanswered dialog's warning before the module
    // pointed it at the log.
    std::function<void(const std::string&)> FPreviousDialogWarningLog;
};

}  // namespace sorvane
