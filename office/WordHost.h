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

#include <string>

#include "core/Sorvane_IMPL.h"
#include "platform/com/Automation.h"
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

    // ---- the quick-select popup (WordHost.Popup.cpp)
    void FloatingClassifyClick(vcl::TObject* Sender);
    void FloatingQuickSelectChosen(vcl::TObject* Sender, const std::string& MarkingJSON);
    void WordQuickSelectShiftTimerTimer(win::TTimer& Sender);

    // ---- paragraph-marking settings (WordHost.ParaSettings.cpp)
    void LoadParaMarkSettings();
    void ParaMarkDocWatchTimerTimer(win::TTimer& Sender);

  private:
    // The popup with its two events hooked, and its release.
    void CreateQuickSelectPopup();
    void FreeQuickSelectPopup();
    // Frees the unit objects and clears the hooks, each variable cleared before its
    // object goes; safe on a partly made host.
    void FreeUnitObjects();

    // Set only while a save or print gate runs.
    com::TComPtr<com::IDispatch> FEventDoc;
};

// ---- unit-level objects, made and freed with the host ----

extern TWordQuickSelectPopup* QuickSelectPopup;
extern win::TTimer* WordQuickSelectShiftTimer;
extern win::TTimer* ParaMarkDocWatchTimer;

// The marking a Word document stores: its marking variable, else its custom property
// of that name (a file written outside Word keeps it there); '' when neither holds one,
// when no marking property is configured, or on any failure. Never raises.
std::string DocumentMarkingOf(com::IDispatch* doc);

}  // namespace sorvane
