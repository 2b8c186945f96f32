// Work of the Word host whose parts have not joined it yet: the quick-select popup with
// its Shift timer. Each keeps the host consistent in the meantime and moves to its own
// source when its part arrives.

#include "office/WordHost.h"

namespace sorvane {

void TWordHost::CreateQuickSelectPopup() {
    // No popup until the popup joins the host; QuickSelectPopup stays empty.
}

void TWordHost::FreeQuickSelectPopup() {
    QuickSelectPopup = nullptr;
}

void TWordHost::QuickSelectLoaded() {
    // Without the popup there is nothing to refill.
}

void TWordHost::FloatingClassifyClick(vcl::TObject* Sender) {
    (void)Sender;
}

void TWordHost::FloatingQuickSelectChosen(vcl::TObject* Sender, const std::string& MarkingJSON) {
    (void)Sender;
    (void)MarkingJSON;
}

void TWordHost::WordQuickSelectShiftTimerTimer(win::TTimer& Sender) {
    // Nothing to re-check without the popup.
    Sender.SetEnabled(false);
}

void TWordHost::UpdateFloatingQuickSelect(com::IDispatch* Sel) {
    // No popup to place.
    (void)Sel;
}

}  // namespace sorvane
