// The Word host's quick ways to mark paragraphs besides the ribbon: the floating
// quick-select popup next to the pointer while whole paragraphs are selected, and the
// Sorvane section of Word's right-click menus (its caption shows the marking of the
// paragraph under the cursor; its quick-select buttons mark the selection).

#include <exception>

#include "core/DebugTrace.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordQuickSelectPopup.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Desktop.h"

namespace sorvane {

bool PopupBusy = false;
std::int64_t PopupSuppressUntil = 0;

namespace {

// After any popup action the popup stays away this long, although the selection may
// still cover whole paragraphs.
constexpr std::int64_t SuppressMs = 5000;

bool ShiftDown() {
    return vcl::GetKeyState(vcl::VK_SHIFT) < 0;
}

void HidePopup() {
    if (QuickSelectPopup != nullptr) QuickSelectPopup->Hide();
}

void StopShiftTimer() {
    if (WordQuickSelectShiftTimer != nullptr) WordQuickSelectShiftTimer->SetEnabled(false);
}

void Suppress() {
    PopupSuppressUntil = rtl::MonotonicMs() + SuppressMs;
}

bool Suppressed() {
    return PopupSuppressUntil != 0 && rtl::MonotonicMs() < PopupSuppressUntil;
}

std::int32_t IntOf(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsInteger();
}

TOleObject ParagraphAt(com::IDispatch* paragraphs, std::int32_t index) {
    return com::DispCall(paragraphs, "Item", {com::TVariant(index)}).AsDispatch();
}

// The selection covers one or more whole paragraphs: it starts exactly at its first
// paragraph's start and reaches at least the end of its last one, mark included.
// Raises Word's errors.
bool WholeParagraphsSelected(com::IDispatch* Sel) {
    const TOleObject range = com::DispGetObject(Sel, "Range");
    const std::int32_t start = IntOf(range.get(), "Start");
    const std::int32_t end = IntOf(range.get(), "End");
    const TOleObject paragraphs = com::DispGetObject(Sel, "Paragraphs");
    const std::int32_t n = IntOf(paragraphs.get(), "Count");
    if (n < 1) return false;
    const std::int32_t first =
        IntOf(com::DispGetObject(ParagraphAt(paragraphs.get(), 1).get(), "Range").get(), "Start");
    const std::int32_t last =
        IntOf(com::DispGetObject(ParagraphAt(paragraphs.get(), n).get(), "Range").get(), "End");
    if (start >= end) return false;
    return start == first && end >= last;
}

}  // namespace

// ---- the popup's life ----

void TWordHost::CreateQuickSelectPopup() {
    auto popup = std::make_unique<TWordQuickSelectPopup>(nullptr);
    popup->OnClassifyClick = [this](vcl::TObject* Sender) { FloatingClassifyClick(Sender); };
    popup->OnQuickSelectChosen = [this](vcl::TObject* Sender, const std::string& marking) {
        FloatingQuickSelectChosen(Sender, marking);
    };
    QuickSelectPopup = popup.release();
    PopupBusy = false;
    PopupSuppressUntil = 0;
}

void TWordHost::FreeQuickSelectPopup() {
    // Cleared first: nothing reaches a popup on its way out.
    std::unique_ptr<TWordQuickSelectPopup> popup(QuickSelectPopup);
    QuickSelectPopup = nullptr;
    if (popup) {
        popup->OnClassifyClick = nullptr;
        popup->OnQuickSelectChosen = nullptr;
    }
}

void TWordHost::QuickSelectLoaded() {
    if (QuickSelectPopup == nullptr) return;
    QuickSelectPopup->Hide();
    QuickSelectPopup->ClearEntries();
    if (!ParagraphMarkingEnabled()) return;
    QuickSelectPopup->AddClassifyEntry();
    for (int n = 1; n <= 10; ++n) {
        const TQuickSelectSlot& slot = QuickSelectSlots[n];
        if (!slot.Visible) continue;
        // The stamp's colour name: the resource name without its "Stamp_" prefix.
        const std::string icon = slot.IconRes.size() > 6 ? slot.IconRes.substr(6) : "";
        QuickSelectPopup->AddEntry(slot.Caption, slot.Marking, icon);
    }
}

// ---- showing and hiding ----

void TWordHost::UpdateFloatingQuickSelect(com::IDispatch* Sel) {
    if (QuickSelectPopup == nullptr) return;
    if (!ParagraphMarkingEnabled() || PopupBusy || Suppressed()) {
        QuickSelectPopup->Hide();
        return;
    }
    if (ShiftDown()) {
        // Still extending the selection: look again once Shift is up.
        QuickSelectPopup->Hide();
        if (WordQuickSelectShiftTimer != nullptr) WordQuickSelectShiftTimer->SetEnabled(true);
        return;
    }
    bool show = false;
    try {
        show = Sel != nullptr && WholeParagraphsSelected(Sel);
    } catch (...) {
        show = false;
    }
    if (show)
        QuickSelectPopup->ShowNearCursor();
    else
        QuickSelectPopup->Hide();
}

void TWordHost::WordQuickSelectShiftTimerTimer(win::TTimer& Sender) {
    if (ShiftDown()) return;
    Sender.SetEnabled(false);
    TOleObject sel;
    try {
        if (FModule != nullptr && FModule->WDApp())
            sel = com::DispGetObject(FModule->WDApp().get(), "Selection");
    } catch (...) {
        sel = {};
    }
    if (!sel) {
        HidePopup();
        return;
    }
    UpdateFloatingQuickSelect(sel.get());
}

// ---- the popup's buttons ----

void TWordHost::FloatingClassifyClick(vcl::TObject* Sender) {
    (void)Sender;
    HidePopup();
    StopShiftTimer();
    PopupBusy = true;
    Suppress();
    // The dialog and the marking batch change the selection many times: the popup stays
    // away through both and for a while after.
    struct TEnd {
        ~TEnd() {
            PopupBusy = false;
            Suppress();
            HidePopup();
        }
    } end;
    ClassifyParagraphClick(nullptr, nullptr);
}

void TWordHost::FloatingQuickSelectChosen(vcl::TObject* Sender, const std::string& MarkingJSON) {
    (void)Sender;
    HidePopup();
    StopShiftTimer();
    Suppress();
    struct TEnd {
        ~TEnd() {
            Suppress();
            HidePopup();
        }
    } end;
    ApplyQuickSelectMarkingToSelection(MarkingJSON);
}

// ---- the context menus ----

std::string TWordHost::ContextClassifyCaption() {
    std::string caption = "Sorvane";
    if (!ParagraphMarkingEnabled()) return caption;
    try {
        if (FModule == nullptr || !FModule->WDApp()) return caption;
        const TOleObject sel = com::DispGetObject(FModule->WDApp().get(), "Selection");
        const TOleObject paragraphs = com::DispGetObject(sel.get(), "Paragraphs");
        if (IntOf(paragraphs.get(), "Count") >= 1) {
            const std::string m = ReadParagraphMarking(ParagraphAt(paragraphs.get(), 1).get());
            caption = m.empty() ? "Sorvane: none" : "Sorvane: " + FormatMarkingForDisplay(m);
        }
    } catch (...) {
        if (FModule != nullptr)
            FModule->AddToLog(
                "ERROR - ContextClassifyCaption: could not build marking preview caption: " +
                ExceptionText(std::current_exception()));
        caption = "Sorvane";
    }
    return caption;
}

void TWordHost::WindowBeforeRightClick(com::IDispatch* Sel, com::VARIANT_BOOL& Cancel) {
    (void)Sel;
    (void)Cancel;
    // Office keeps the labels it asked for last; the caption must show the paragraph
    // under the cursor now.
    if (FModule != nullptr) FModule->NotifyNativeRibbon();
}

void TWordHost::ContextQuickSelectSlotClick(std::int32_t idx) {
    if (!ParagraphMarkingEnabled() || idx < 1 || idx > 10) return;
    const TQuickSelectSlot& slot = QuickSelectSlots[idx];
    if (!slot.Visible) return;
    // The entry's marking as it is: the selected paragraphs get exactly that, not a
    // merge with the document's marking as the ribbon's quick select makes.
    ApplyQuickSelectMarkingToSelection(slot.Marking);
}

}  // namespace sorvane
