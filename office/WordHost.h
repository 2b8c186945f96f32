#pragma once
// Word's side of the host bridge: TWordHost applies and reads the marking of the
// document it works on, and owns the process's Word-only objects (the floating
// quick-select popup, its Shift timer and the paragraph settings' document watcher).
// Its operations are spread over sources by area of work (WordHost.<Topic>.cpp).
//
// How a document stores its marking:
//   marking variable  the document variable named by MarkingPropertyName, holding the
//                     marking JSON as the classification dialog rebuilt it;
//   marking control   in each selected header and footer (WordSwitches 0 and 1, every
//                     section, kinds 1 to 3) a rich-text content control tagged
//                     "Sorvane_Class", titled "Classification", locked, in a centred
//                     paragraph of its own at the top of a header or the end of a
//                     footer, showing the marking text.
//
// Everything runs on Word's UI thread; Word is reached late bound.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/com/Automation.h"
#include "platform/rtl/Secret.h"
#include "platform/win/Timers.h"

namespace sorvane {

class TWordQuickSelectPopup;

class TWordHost : public TSorvaneHost, public win::TTimerOwner {
  public:
    // Makes the popup, the two timers and the paragraph-marking hooks and loads the
    // paragraph display settings. When a step raises, what was made is undone (no
    // popup, timer or hook is left behind) and the error goes on to the caller.
    explicit TWordHost(TAddInModule* AModule);
    ~TWordHost() override;

    // ---- the host bridge (WordHost.cpp, WordHost.Storage.cpp)
    std::string AppName() override;
    // The target document's marking (DocumentMarkingOf), else DefaultMarking. Never
    // raises.
    std::string CurrentMarking() override;
    // Loads the marking into the dialog, builds it (LastMarkingStr, LastXMarkingStr) and
    // writes it into the target document (AddMarker2Doc). Raises Word's and the
    // writer's errors.
    void ApplyMarking(const std::string& markingJSON) override;
    void QuickSelectLoaded() override;

    // The document of the event being handled, else Word's active document; nullptr
    // when there is none.
    com::TComPtr<com::IDispatch> TargetDocument();

    // ---- marking storage (WordHost.Storage.cpp)
    // Writes the dialog's last marking into every selected header and footer of the
    // target document and stores LastXMarkingStr in the marking variable (also when
    // no header or footer is selected). Raises, before changing anything, when no
    // marking property is configured; raises Word's and the writer's errors.
    void AddMarker2Doc();
    // One header (or footer) kind of one section: its marking control written,
    // rewritten in place, or removed with its paragraphs for an empty display text;
    // then the marking variable. A new control whose text fails is removed again (its
    // paragraph stays); a rewritten one is locked again. The error goes on.
    void addHeaderFooter(com::IDispatch* objDoc, std::int32_t section, std::int32_t hfIndex,
                         bool header);
    // Despite their names: the target document's variables. The setter adds the
    // variable when setting fails and raises when adding fails or name is empty; the
    // getter gives '' on any failure.
    void setCustomDocProp(const std::string& name, const std::string& value);
    std::string getCustomDocProp(const std::string& name);

    // ---- the quick-select popup and the context menus (WordHost.Popup.cpp)
    // The popup's classify button and entries. Each hides the popup and keeps it away
    // while its work runs and for 5 seconds after it ended, also when it raised; what
    // the work raises goes on to the caller.
    void FloatingClassifyClick(vcl::TObject* Sender);
    void FloatingQuickSelectChosen(vcl::TObject* Sender, const std::string& MarkingJSON);
    // Once Shift is up: stops itself and places the popup for Word's selection.
    void WordQuickSelectShiftTimerTimer(win::TTimer& Sender);
    // Shows the popup near the pointer when the selection covers whole paragraphs,
    // else hides it; any failure to read the selection hides it.
    void UpdateFloatingQuickSelect(com::IDispatch* Sel);
    // The context menu's classify caption: "Sorvane: " and the display form of the
    // first selected paragraph's marking ("none" when unmarked); "Sorvane" with
    // paragraph marking off or when the selection cannot be read (logged).
    std::string ContextClassifyCaption();
    // Has Office ask again for the context menus' labels before the menu opens;
    // Cancel stays as it is.
    void WindowBeforeRightClick(com::IDispatch* Sel, com::VARIANT_BOOL& Cancel);
    // A context menu's quick-select button: the visible slot idx's marking applied as it
    // is to the selected paragraphs; nothing for another idx or with marking off.
    void ContextQuickSelectSlotClick(std::int32_t idx);

    // ---- paragraph-marking settings (WordHost.ParaSettings.cpp)
    // The administrator's switch for paragraph marking (word_document_control).
    bool ParagraphMarkingEnabled();
    // The user-data file's "paragraphMarking" into ParaMarkShowLabel and
    // ParaMarkReleaseDisplay; a missing or invalid file is traced and changes nothing.
    void LoadParaMarkSettings();
    // Those two into the user-data file by the locked merge-save. Raises what loading or
    // saving the file raises (missing, invalid, locked, changed concurrently).
    void SaveParaMarkSettings();
    // The document's custom property as text, '' on any failure; the setter adds a text
    // property when setting fails and raises when that fails too.
    std::string getCustomWordProp(com::IDispatch* doc, const std::string& name);
    void setCustomWordProp(com::IDispatch* doc, const std::string& name, const std::string& value);
    // The document's "SorvaneParaMarkSettings" over the three settings; without the
    // property nothing changes, a property that does not read is traced.
    void LoadParaMarkSettingsForDocument(com::IDispatch* doc);
    // The three settings into that property, compact and ASCII-only. Raises when the
    // stored default does not parse or the property cannot be written.
    void SaveParaMarkSettingsForDocument(com::IDispatch* doc);
    // The document's default paragraph marking, else the configured DefaultMarking; ''
    // when neither is set, which the paragraph commands apply nowhere.
    std::string EffectiveParaMarkDefault();
    // "(" class, "-" and the release codes joined by ",", ")"; the no-override text for
    // '' or a marking that does not read.
    std::string FormatMarkingForDisplay(const std::string& markJSON);
    // The settings dialog's "Choose...": the classification dialog over the current
    // marking (DefaultMarking when empty); true on OK with the chosen marking and its
    // display text.
    bool ChooseParaMarkDefault(const std::string& ACurrentMarkingJSON, std::string& ANewMarkingJSON,
                               std::string& ANewDisplayText);
    // The settings command. What saving the user-data file raises reaches the caller,
    // and the document is then left alone.
    void ParaMarkSettingsClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // Reloads the settings when the active document's Name changed since the last tick.
    void ParaMarkDocWatchTimerTimer(win::TTimer& Sender);

    // ---- paragraph-marking commands and the selection watcher (WordHost.ParaCommands.cpp)
    // Each command works on the application's selection or active document and does
    // nothing when paragraph marking is off or neither can be read. Commands over many
    // paragraphs show the progress form, switch screen updating and revision tracking
    // off until they end (also by an error) and honour Cancel. The progress form and
    // the dialogs serve the message loop, so timers and Word's events run inside them.

    // New paragraphs inherit a marking, joined ones keep one; errors are logged.
    void WindowSelectionChange(com::IDispatch* Sel);
    // A paragraph that carries two marks gets one: the higher of the first two levels,
    // the first on a tie. Raises Word's errors.
    void ResolveJoinedParagraphMarking(com::IDispatch* para);
    void ClassifyParagraphClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // Marks every selected paragraph with markJSON as given; the progress form only for
    // more than one paragraph.
    void ApplyQuickSelectMarkingToSelection(const std::string& markJSON);
    void ClearParagraphClassificationClick(vcl::TObject* Sender,
                                           com::IRibbonControl* RibbonControl);
    void ClassifyAllUnmarkedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void VerifyParagraphMarkingsClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // Rewrites every mark with the current settings, highlights unmarked text, removes
    // orphaned, version-1 and duplicate labels, and with showReport tells the counts.
    // Does not test the switch.
    void VerifyAndRefreshParagraphMarkings(com::IDispatch* doc, bool showReport);
    void CleanUpPageMarkingsClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // Rewrites the marks of the paragraphs on page pageNumber; how many were rewritten.
    // Does not test the switch.
    std::int32_t RefreshParagraphMarkingsOnPage(com::IDispatch* doc, std::int32_t pageNumber);

    // ---- document events and the save gate (WordHost.Events.cpp); what they raise goes
    // to the add-in's callback, which cancels a save or print whose handler raised

    // Queues the open handling of the document of that full name: found again by its
    // exact name when the queue runs (skipped when it has closed), then the read audit,
    // the cleared and pending questions and the review dates.
    void DocumentOpened(const std::string& AName);
    // The save gate: paragraph marks into the document marking, the enforced marking,
    // the working copy's save-back or Save As question, the label part and the save's
    // audit. Nothing when Cancel is already set.
    void DocumentBeforeSave(com::IDispatch* Doc, com::VARIANT_BOOL& SaveAsUI,
                            com::VARIANT_BOOL& Cancel);
    // With enforced marking an unclassified document is not printed.
    void DocumentBeforePrint(com::IDispatch* Doc, com::VARIANT_BOOL& Cancel);
    // An unsaved working copy: save into the container, discard, or keep it open.
    void DocumentBeforeClose(com::IDispatch* Doc, com::VARIANT_BOOL& Cancel);
    // The default marking for the new document (none for an empty default), then the
    // selection watcher seeded with it, also when marking raised.
    void NewDocument(com::IDispatch* Doc);

    // ---- export and protected documents (WordHost.Export.cpp); each works on Word's
    // active document and lets Word's errors go to the ribbon dispatch
    void AssignMetadataClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void PdfExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void KelvaroExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void DoWordKelvaroExport(const std::string& mode, const rtl::SecretString& pin);
    // The Save As file dialog for the active document; true when the person chose a file.
    bool wordSave();
    void OpenProtectedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);

    // ---- the document marking from paragraph marks (WordHost.DocClassification.cpp)
    // Brings the document marking in line with its paragraph marks: at once and reported
    // with showMessages, else only after the person agreed (asked once per document
    // path, current and proposed marking). True when the marks were evaluated to an
    // end; false with paragraph marking off, without marks, or on Cancel. Word's errors
    // go on once revision tracking and the progress form are restored.
    bool VerifyAndUpdateDocumentClassification(com::IDispatch* doc, bool showMessages);
    void SetDocumentClassificationClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);

  private:
    // The popup with its two events hooked, and its release.
    void CreateQuickSelectPopup();
    void FreeQuickSelectPopup();
    // Frees the unit objects and clears the hooks, each variable cleared before its
    // object goes; safe on a partly made host.
    void FreeUnitObjects();

    // The open handling of the document of that full name, run from the deferred queue.
    void HandleOpenedDocument(const std::string& AName);
    // The selection watcher takes the document's paragraphs as its starting count.
    void SeedSelectionWatcher(com::IDispatch* Doc);
    // The active document saved as an export needs it; false after the not-saved box.
    bool SaveForExport(com::IDispatch* doc, bool saveAsFirst);

    // Set only while a save, print or new-document handler runs.
    com::TComPtr<com::IDispatch> FEventDoc;
};

// ---- unit-level objects, made and freed with the host ----

extern TWordQuickSelectPopup* QuickSelectPopup;
extern win::TTimer* WordQuickSelectShiftTimer;
extern win::TTimer* ParaMarkDocWatchTimer;
// True while the classification dialog opened from the popup is up.
extern bool PopupBusy;
// The popup stays hidden until this moment of the monotonic clock (rtl::MonotonicMs);
// 0 when never set.
extern std::int64_t PopupSuppressUntil;

// ---- the paragraph settings' document watcher and the selection watcher (one set per
// process; they follow whichever document the user works in) ----

// The Name of the active document the settings were last loaded for.
extern std::string LastWatchedDocName;
// The document last counted by the selection watcher, its Content.End and its
// Paragraphs.Count then.
extern std::string LastSelDocName;
extern std::int32_t LastSelContentEnd;
extern std::int32_t LastSelParagraphCount;

// The marking a Word document stores: its marking variable, else its custom property
// of that name (a file written outside Word keeps it there); '' when neither holds one,
// when no marking property is configured, or on any failure. Never raises.
std::string DocumentMarkingOf(com::IDispatch* doc);

// ---- the document marking from paragraph marks ----

// The readable text of a marking for the person: the class's configured name, ", REL "
// and the release codes, then each category's configured text; the text itself when it
// is no JSON object. Never raises.
std::string MarkingDescription(const std::string& markingJSON);
// The prompts the person answered No, as "FullName|current|proposed", for the life of
// the process; keys compare exactly (on Linux two names that differ in case are two
// files).
std::vector<std::string>& DeclinedDocumentPrompts();

}  // namespace sorvane
