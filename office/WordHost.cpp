// The Word host itself: its creation and destruction with the unit objects beside it,
// the document it works on, and the marking a document stores.

#include "office/WordHost.h"

#include "core/DebugTrace.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"

namespace sorvane {

// Builds and tears down the Word host and answers which document it works on and what marking that
// document has. The constructor publishes the popup and both timers through the globals below and
// sets the paragraph-marking hooks; FreeUnitObjects undoes this for the destructor and for a
// failed construction. CurrentMarking goes through TargetDocument and DocumentMarkingOf and falls
// back to DefaultMarking.
TWordQuickSelectPopup* QuickSelectPopup = nullptr;
win::TTimer* WordQuickSelectShiftTimer = nullptr;
win::TTimer* ParaMarkDocWatchTimer = nullptr;

TWordHost::TWordHost(TAddInModule* AModule) : TSorvaneHost(AModule) {
    try {
        CreateQuickSelectPopup();

        win::TTimer& shift = CreateTimer();
        // Stays off until UpdateFloatingQuickSelect finds Shift held down. At 150 ms a tick, the
        // popup follows the release of Shift with little delay.
        shift.SetEnabled(false);
        shift.SetInterval(150);
        shift.OnTimer = [this](win::TTimer& t) {
            // An error stops here and is traced, so it does not escape into the timer's caller.
            try {
                WordQuickSelectShiftTimerTimer(t);
            } catch (...) {
                TraceMsg("WordHost.TWordHost.WordQuickSelectShiftTimerTimer");
            }
        };
        WordQuickSelectShiftTimer = &shift;

        win::TTimer& watch = CreateTimer();
        watch.SetEnabled(false);
        watch.SetInterval(400);
        watch.OnTimer = [this](win::TTimer& t) {
            try {
                ParaMarkDocWatchTimerTimer(t);
            } catch (...) {
                TraceMsg("WordHost.TWordHost.ParaMarkDocWatchTimerTimer");
            }
        };
        ParaMarkDocWatchTimer = &watch;
        watch.SetEnabled(true);

        if (AModule != nullptr) {
            // The hooks hold the bare module pointer, so they must be cleared before the module
            // goes; FreeUnitObjects does that.
            ParaMarkLevelFunc = [AModule](const std::string& marking) {
                return AModule->getClassLevel(marking);
            };
            ParaMarkLogProc = [AModule](const std::string& text) { AModule->AddToLog(text); };
        }

        LoadParaMarkSettings();
    } catch (...) {
        // C++ runs no destructor for an object whose constructor raised, so the cleanup is called
        // here.
        FreeUnitObjects();
        throw;
    }
}

TWordHost::~TWordHost() {
    // Runs while the base classes still exist, which FreeTimer and the Owner comparison need.
    FreeUnitObjects();
}

void TWordHost::FreeUnitObjects() {
    // Only what this host made: a timer of another owner is not its to free.
    if (win::TTimer* t = ParaMarkDocWatchTimer; t != nullptr && t->Owner() == this) {
        ParaMarkDocWatchTimer = nullptr;
        FreeTimer(*t);
    }
    if (win::TTimer* t = WordQuickSelectShiftTimer; t != nullptr && t->Owner() == this) {
        WordQuickSelectShiftTimer = nullptr;
        FreeTimer(*t);
    }
    FreeQuickSelectPopup();
    ParaMarkLevelFunc = nullptr;
    ParaMarkLogProc = nullptr;
}

std::string TWordHost::AppName() {
    return "Word";
}

com::TComPtr<com::IDispatch> TWordHost::TargetDocument() {
    // The event's document comes first, because the active document may be a different one while a
    // handler runs.
    if (FEventDoc) return FEventDoc;
    if (FModule == nullptr || !FModule->WDApp()) return {};
    return com::DispGet(FModule->WDApp().get(), "ActiveDocument").AsDispatch();
}

std::string TWordHost::CurrentMarking() {
    std::string marking;
    try {
        marking = DocumentMarkingOf(TargetDocument().get());
    } catch (...) {
        TraceMsg("WordHost.TWordHost.CurrentMarking");
    }
    return marking.empty() ? DefaultMarking : marking;
}

std::string DocumentMarkingOf(com::IDispatch* doc) {
    // Without a document the result is empty, which CurrentMarking turns into DefaultMarking.
    if (doc == nullptr || MarkingPropertyName.empty()) return "";
    const std::string marking = GetDocVariable(doc, MarkingPropertyName);
    if (!marking.empty()) return marking;
    return ReadCustomDocProperty(doc, MarkingPropertyName);
}

}  // namespace sorvane
