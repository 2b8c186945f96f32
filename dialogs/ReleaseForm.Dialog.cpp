// The classification dialog at work: its handlers, the controls that follow the chosen
// classification (releases, categories, release groups, the successor), the date band,
// "Apply classification" and the About box.

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "core/DebugTrace.h"
#include "core/MarkingRules.h"
#include "core/Sorvane_IMPL.h"
#include "core/WholeMarking.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

const char* const GroupsCaption = "RELEASE";
const char* const NoDowngrade = "(no downgrade)";
const char* const ReleaseCaptionEnd = " \xE2\x96\xBE";  // " ▾"

std::string JoinedCodes(const TConfigList& codes) {
    std::string out;
    for (int k = 0; k < codes.Count(); ++k) out += (k == 0 ? "" : ", ") + codes.Strings(k);
    return out;
}

}  // namespace

// ---- the one rebuild of the handlers ----

// Selecting and ticking from code fire the handlers as a person's changes do. A rebuild
// that fails then must not fail the code that made the change (a configuration load, a
// marking loaded for formatting): that is every change while the form is not shown,
// and this form's own changes while it is. What a person does to the shown dialog
// fails where the person sees it: the error reaches the default error display.
void TRelForm::Rebuild() {
    if (!RelTo) return;  // the form is going
    if (Showing() && FCodeChanges == 0) {
        buildMarking();
        return;
    }
    try {
        buildMarking();
    } catch (...) {
        TraceMsg("ReleaseForm.Rebuild");
    }
}

void TRelForm::FormShow(vcl::TObject*) {
    RelTo->ClearFilter();
    Categories->ClearFilter();
    buildMarking();
}

void TRelForm::rgClassificationsClick(vcl::TObject*) {
    Rebuild();
}

void TRelForm::cbDowngradeClick(vcl::TObject*) {
    Rebuild();
}

void TRelForm::reOutputResizeRequest(vcl::TObject*, const vcl::TRect& Rect) {
    reOutput->SetHeight(Rect.Height() + 5);
}

void TRelForm::btnQuickSelectClick(vcl::TObject*) {
    if (OnManageQuickSelect) OnManageQuickSelect(this);
}

// ---- what the configuration and the selection decide ----

std::int32_t TRelForm::DefaultReviewDays() const {
    return ReviewControl.defaultReviewDays > 0 ? ReviewControl.defaultReviewDays : 1825;
}

bool TRelForm::ReviewRecorded() const {
    return ReviewControl.writeReviewDate && cbReview->Checked();
}

bool TRelForm::SuccessorRecorded() const {
    return ReviewControl.writeDowngrade && cbDowngrade->Checked() && !FSucClass.empty();
}

const std::string& TRelForm::SelectedCode() const {
    return xHeaderClassStr->Strings(rgClassifications->ItemIndex());
}

// ---- the controls that follow the classification ----

void TRelForm::RefreshReleases() {
    const bool carries = CarriesRelease(SelectedCode());
    if (!carries) RelTo->ClearChecks();
    RelTo->SetEnabled(carries);
    cbRelGroups->SetEnabled(carries);
    FillReleaseGroups();
}

void TRelForm::RefreshCategories() {
    const bool pub = NormalizeClassification(SelectedCode()) == "P";
    if (pub) Categories->ClearChecks();
    Categories->SetEnabled(!pub);
    cbOnly->SetEnabled(!pub);
    cbOnly->SetVisible(CryptoControl.stanag4774Label);
}

void TRelForm::FillReleaseGroups() {
    vcl::TStrings& items = cbRelGroups->Items();
    items.BeginUpdate();
    items.Clear();
    items.Add(GroupsCaption);
    items.Add("Clear selection");
    for (int g = 0; g < RelTo->GroupCount(); ++g) items.Add(RelTo->GroupText(g));
    items.EndUpdate();
    cbRelGroups->SetItemIndex(0);
    cbRelGroups->SetDropDownWidth(ScaleValue(220));
}

void TRelForm::cbRelGroupsChange(vcl::TObject*) {
    const int index = cbRelGroups->ItemIndex();
    if (index == 1) {
        RelTo->ClearChecks();
        buildMarking();
    } else if (index >= 2) {
        // Its change event rebuilds, which shows "RELEASE" again.
        RelTo->ToggleGroup(index - 2);
    }
}

void TRelForm::FillSuccessorClasses() {
    const std::int32_t cur = LevelOfClass(SelectedCode());
    vcl::TStrings& items = cbSucClass->Items();
    items.BeginUpdate();
    items.Clear();
    items.AddObject(NoDowngrade, -1);
    // Lower levels, and the same level when it takes releases: it may keep its level
    // and change whom it is released to.
    for (int i = 0; i < xHeaderClassStr->Count() && i < rgClassifications->ButtonCount(); ++i) {
        const std::string& code = xHeaderClassStr->Strings(i);
        const std::int32_t rank = LevelOfClass(code);
        if (!rgClassifications->Buttons(i).Enabled() || rank < 0) continue;
        if (rank < cur || (rank == cur && CarriesRelease(code)))
            items.AddObject(realStr->Strings(i), i);
    }
    items.EndUpdate();

    int chosen = 0;
    for (int e = 1; e < items.Count(); ++e)
        if (xHeaderClassStr->Strings(items.Objects(e)) == FSucClass) chosen = e;
    cbSucClass->SetItemIndex(chosen);
    // A successor no longer offered is dropped.
    if (chosen == 0) FSucClass.clear();

    const bool scheduled = !FSucClass.empty();
    const bool sucReleases = scheduled && CarriesRelease(FSucClass);
    cbSucClass->SetEnabled(items.Count() > 1);
    dtpReview->SetEnabled(true);
    dtpDowngrade->SetEnabled(scheduled);
    cbDowngrade->SetEnabled(scheduled);
    btnSucRelease->SetEnabled(sucReleases);
    btnSucRelease->SetCaption(sucReleases && FSucRel->Count() > 0
                                  ? "Release: " + JoinedCodes(*FSucRel) + ReleaseCaptionEnd
                                  : std::string("Release: none") + ReleaseCaptionEnd);
}

void TRelForm::cbSucClassChange(vcl::TObject*) {
    const int index = cbSucClass->ItemIndex();
    if (index <= 0) {
        // The releases stay for a successor chosen again.
        FSucClass.clear();
    } else {
        if (FSucClass.empty()) {
            FSucRel->Clear();
            for (int j = 0; j < RelTo->Count(); ++j)
                if (RelTo->GetChecked(j)) FSucRel->Add(xHeaderRelStr->Strings(j));
        }
        FSucClass = xHeaderClassStr->Strings(cbSucClass->Items().Objects(index));
    }
    cbDowngrade->SetChecked(!FSucClass.empty());
    buildMarking();
}

void TRelForm::btnSucReleaseClick(vcl::TObject*) {
    const auto S = [this](int n) { return ScaleValue(n); };
    const auto window = std::make_unique<vcl::TForm>(nullptr);
    window->SetName("SucReleaseForm");
    window->SetCaption("Release after the downgrade");
    window->SetBorderStyle(vcl::bsToolWindow);
    window->SetFormStyle(vcl::fsStayOnTop);
    window->SetFont(Font());
    window->SetClientWidth(S(240));
    window->SetClientHeight(S(300));
    // Below the button, but kept inside the work area.
    const vcl::TPoint corner = btnSucRelease->ClientToScreen({0, btnSucRelease->Height()});
    const vcl::TRect area = vcl::Screen().MonitorFromPoint(corner).WorkareaRect;
    window->SetLeft(std::min(corner.X, area.Right - window->Width()));
    window->SetTop(std::min(corner.Y, area.Bottom - window->Height()));

    auto* list = new vcl::TCheckListBox(window.get());
    list->SetName("clbSucRelease");
    list->SetParent(window.get());
    list->SetBounds(S(6), S(6), S(228), S(254));
    list->SetFont(clbRelTo->Font());
    // Every release, whatever the release filter shows.
    for (int j = 0; j < RelTo->Count(); ++j) {
        list->Items().Add(RelTo->GetItem(j));
        list->SetChecked(j, FSucRel->IndexOf(xHeaderRelStr->Strings(j)) >= 0);
    }
    const auto button = [&](const char* caption, int left, int result) {
        auto* b = new vcl::TButton(window.get());
        b->SetName(caption);
        b->SetParent(window.get());
        b->SetCaption(caption);
        b->SetBounds(S(left), S(268), S(75), S(25));
        b->SetModalResult(result);
        return b;
    };
    button("OK", 78, vcl::mrOk)->SetDefault(true);
    button("Cancel", 159, vcl::mrCancel)->SetCancel(true);

    if (window->ShowModal() != vcl::mrOk) return;
    FSucRel->Clear();
    for (int j = 0; j < list->Count(); ++j)
        if (list->Checked(j)) FSucRel->Add(xHeaderRelStr->Strings(j));
    buildMarking();
}

// ---- Apply ----

void TRelForm::btnInsertClick(vcl::TObject*) {
    try {
        markingStr = buildMarking();
        xMarkingStr = getXJSONStrFromRelForm();
    } catch (...) {
        // No marking: the dialog stays open with the choices made, and says why.
        SetModalResult(vcl::mrNone);
        vcl::Application().HandleException(this);
        return;
    }
    if (!pnlDates->Visible()) return;

    const rtl::TDateTime today = rtl::Date();
    std::string message;
    if (ReviewRecorded() && rtl::DateOf(dtpReview->Date()) <= today) {
        message = "The review date must be in the future.";
    } else {
        try {
            message = ValidateSuccessor(xMarkingStr, today);
        } catch (const std::exception&) {
            message = "The downgrade is not valid.";
        }
    }
    if (message.empty()) return;
    vcl::MessageDlg(message, vcl::mtWarning, {vcl::mbOK});
    SetModalResult(vcl::mrNone);
}

// ---- the date band ----

void TRelForm::ShowDates(bool AVisible) {
    const bool review = ReleaseFormLayout.showReview && ReviewControl.writeReviewDate;
    const bool downgrade = ReleaseFormLayout.showDowngrade && ReviewControl.writeDowngrade;
    const bool visible = AVisible && ReviewControl.enabled && (review || downgrade);
    if (visible == pnlDates->Visible()) return;

    // The height the form grew by, before the band's controls change it.
    const int shownHeight = pnlDates->Height();
    cbReview->SetVisible(review);
    dtpReview->SetVisible(review);
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{cbDowngrade, dtpDowngrade,
                                                                  cbSucClass, btnSucRelease})
        c->SetVisible(downgrade);
    if (!visible) {
        SetClientHeight(ClientHeight() - shownHeight);
        pnlDates->SetVisible(false);
        return;
    }
    pnlDates->SetVisible(true);
    // Keeps the preview's label below the band.
    lblPreview->SetTop(pnlDates->Top() + pnlDates->Height() + 1);
    SetClientHeight(ClientHeight() + pnlDates->Height());
    buildMarking();
}

void TRelForm::RenewReview() {
    dtpReview->SetDate(rtl::Date() + DefaultReviewDays());
    buildMarking();
}

// ---- About ----

void TRelForm::btnAboutClick(vcl::TObject*) {
    std::string text = VersionTitle + "\r" + "Configuration " + VersionControl.version + ", " +
                       VersionControl.date;
    if (!VersionControl.time.empty()) text += " " + VersionControl.time;
    vcl::MessageDlg(text, vcl::mtInformation, {vcl::mbOK});
}

}  // namespace sorvane
