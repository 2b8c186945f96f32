// PowerPoint's events: the handling of an opened presentation, the close, save and print
// gates; and the ribbon commands that check the first slide, edit the document
// properties and open a protected file.

#include "office/PowerPointHost.h"
#include "core/DebugTrace.h"
#include "core/EventAudit.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordProperties.h"
#include "office/OfficeScopes.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using com::TVariant;
using TOleObject = com::TComPtr<com::IDispatch>;

// Office's true is -1, not 1, so its tri-state properties are compared with this constant.
constexpr std::int32_t msoTrue = -1;
constexpr std::int32_t msoFalse = 0;

TOleObject Obj(com::IDispatch* obj, std::string_view name) {
    return com::DispGetObject(obj, name);
}

std::string Text(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsString();
}

// Zero is a normal result: automation can open a presentation without a window.
std::int32_t WindowCount(com::IDispatch* pres) {
    return com::DispGet(Obj(pres, "Windows").get(), "Count").AsInteger();
}

// Without a configured property name there is nothing to look up, and the presentation counts as
// unmarked.
std::string StoredMarking(com::IDispatch* pres) {
    return MarkingPropertyName.empty() ? std::string()
                                       : ReadCustomDocProperty(pres, MarkingPropertyName);
}

}  // namespace

// ---- opening ----

void TPowerPointHost::PresentationOpened(const std::string& AName) {
    if (FModule == nullptr) return;
    // The name is captured by value because the deferred work outlives the event call. The
    // presentation is then searched for afresh, since it may be gone by that time.
    FModule->Defer([this, AName] {
        const TOleObject presentations = Obj(FModule->PPApp().get(), "Presentations");
        TOleObject pres;
        const std::int32_t count = com::DispGet(presentations.get(), "Count").AsInteger();
        // Office collections count from 1. The loop ends at the first match, because pres is then
        // set.
        for (std::int32_t i = 1; i <= count && !pres; ++i) {
            TOleObject p = com::DispCall(presentations.get(), "Item", {TVariant(i)}).AsDispatch();
            // On Linux two names that differ in case are two files.
            if (Text(p.get(), "FullName") == AName) pres = p;
        }
        if (!pres) return;  // closed in the meantime
        // ApplyMarking and the date check below are not told which presentation is meant, so its
        // first window is brought to the front before them. A windowless presentation has no item
        // 1 to activate.
        if (WindowCount(pres.get()) >= 1)
            com::DispCall(
                com::DispCall(Obj(pres.get(), "Windows").get(), "Item", {TVariant(std::int32_t{1})})
                    .AsDispatch()
                    .get(),
                "Activate");
        const bool readOnly = com::DispGet(pres.get(), "ReadOnly").AsInteger() == msoTrue;
        const std::string m = StoredMarking(pres.get());
        // No marking means either never classified or cleared on purpose; the
        // SorvaneClassificationCleared property tells the two apart. Neither case reaches the
        // audit entry or the date check further down.
        if (m.empty()) {
            const std::string c = ReadCustomDocProperty(pres.get(), "SorvaneClassificationCleared");
            if (c.empty()) return;
            // A read-only presentation gets the notice but no change: its shapes stay and the
            // property stays set, so the notice returns at the next opening.
            if (readOnly) {
                FModule->ConfirmClearedLabel(true);
                return;
            }
            if (FModule->ConfirmClearedLabel(false)) {
                const std::int32_t slides = PptSlideCount(pres.get());
                for (std::int32_t s = 1; s <= slides; ++s) {
                    const TOleObject shapes = Obj(PptSlide(pres.get(), s).get(), "Shapes");
                    // Runs from the last shape to the first because Delete renumbers those behind
                    // it. With shapes 1 to 3, deleting 2 turns 3 into 2, and a forward loop would
                    // step over it.
                    for (std::int32_t i = com::DispGet(shapes.get(), "Count").AsInteger(); i >= 1;
                         --i) {
                        const TOleObject shape =
                            com::DispCall(shapes.get(), "Item", {TVariant(i)}).AsDispatch();
                        if (Text(shape.get(), "Name") == "Sorvane")
                            com::DispCall(shape.get(), "Delete");
                    }
                }
            }
            // Asked once: whatever the answer, the question is not asked again.
            WriteCustomDocProperty(pres.get(), "SorvaneClassificationCleared", "");
            return;
        }
        // Only an opening somebody can see is logged as a read; one without a window, or in an
        // invisible PowerPoint, leaves no entry.
        if (WindowCount(pres.get()) >= 1 &&
            com::DispGet(FModule->PPApp().get(), "Visible").AsInteger() == msoTrue)
            FModule->GetAudit().Read(AuditSessionKey(pres.get()), Text(pres.get(), "FullName"), m,
                                     "");
        // The question is put only when the property is exactly "yes". Declining leaves the
        // property alone, so it is asked again at the next opening.
        if (ReadCustomDocProperty(pres.get(), "SorvaneLabelPending") == "yes" &&
            FModule->ConfirmPendingLabel(m)) {
            // Applied before the property is cleared: if applying raises, the label stays pending
            // and is offered again.
            ApplyMarking(m);
            WriteCustomDocProperty(pres.get(), "SorvaneLabelPending", "");
        }
        if (readOnly) return;
        // MarkingDatesDue is asked before anything is selected, so the user's selection moves only
        // when a date question is coming. An empty presentation has no slide 1 to select.
        if (PptSlideCount(pres.get()) >= 1 && FModule->MarkingDatesDue(m)) {
            // The re-classification the date question offers lands on slide 1.
            com::DispCall(PptSlide(pres.get(), 1).get(), "Select");
            FModule->CheckMarkingDates(m);
        }
    });
}

// ---- close, save and print ----

void TPowerPointHost::PresentationBeforeClose(com::IDispatch* Pres, com::VARIANT_BOOL& Cancel) {
    // A close that is already cancelled raises no further question.
    if (Cancel != com::VARIANT_FALSE || Pres == nullptr || FModule == nullptr) return;
    const bool saved = com::DispGet(Pres, "Saved").AsInteger() == msoTrue;
    // The answer decides the close: 2 refuses it, 6 saves first, 7 drops the changes, and any
    // other value leaves PowerPoint to carry on by itself.
    switch (CallTdfCloseChoice(Text(Pres, "FullName"), saved)) {
        case 2:
            Cancel = com::VARIANT_TRUE;
            break;
        case 6:
            com::DispCall(Pres, "Save");
            break;
        case 7:
            // Marked as saved without saving, so PowerPoint closes without its own save question
            // and the changes are lost.
            com::DispPut(Pres, "Saved", TVariant(msoTrue));
            break;
        default:
            break;
    }
    // The audit session opened under the same key by the read entry ends only when this handler
    // has not refused the close.
    if (Cancel == com::VARIANT_FALSE) FModule->GetAudit().Close(AuditSessionKey(Pres));
}

// The gate runs in a fixed order: the working-copy question, the slide 1 sync, the marking check,
// the container's own check, then label and audit. Each refusal sets Cancel and returns early with
// FSaveRefused still true, which is how SaveForExport learns that its Save did not go through.
void TPowerPointHost::PresentationBeforeSave(vcl::TObject*, com::IDispatch* Pres,
                                             com::VARIANT_BOOL& Cancel) {
    // Refused until the gate lets the save through (an error on the way refuses it too).
    FSaveRefused = true;
    if (Cancel != com::VARIANT_FALSE || Pres == nullptr || FModule == nullptr) return;
    // The marking checks below take no presentation argument. The scope makes Pres their target
    // until the method returns, which matters when the presentation being saved is not the active
    // one.
    TEventDocScope scope(FEventDoc, Pres);
    // Read before PowerPoint writes anything, so during a Save As this is still the old name.
    const std::string fullName = Text(Pres, "FullName");

    if (!FModule->TdfOriginOf(fullName).empty()) {
        const int answer = vcl::MessageDlg(
            "PowerPoint is saving an unencrypted working copy.\r\rIf you chose Save As, the new "
            "file is an UNENCRYPTED copy outside the SV-TDF container.\rFor an ordinary Save, "
            "Sorvane will offer to update the protected container afterwards.\r\rContinue with "
            "this save?",
            vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mbNo);
        // No is the default button, and any answer other than Yes refuses the save.
        if (answer != vcl::mrYes) {
            Cancel = com::VARIANT_TRUE;
            return;
        }
    }

    // A failed sync is logged but does not block the save; the marking check that follows decides
    // that.
    try {
        CopyFirstSlideTag(Pres);
    } catch (...) {
        FModule->AddToLog(
            "WARNING - PresentationBeforeSave: could not sync presentation marking from slide 1 "
            "tags: " +
            ExceptionText(std::current_exception()));
    }

    // With enforcement on, powerPointEnsureMarkings alone decides. With it off, slide 1 is only
    // compared: warnings are shown and the save goes on, while errors cancel it.
    if (PowerPointControl.enforceMarking) {
        if (!powerPointEnsureMarkings()) Cancel = com::VARIANT_TRUE;
    } else {
        std::string warnings;
        const std::string errors = FirstSlideMarkingProblems(warnings);
        if (!warnings.empty()) Notify(0, "First slide", warnings);
        if (!errors.empty()) {
            vcl::MessageDlg(
                errors + "\r" + "       (please correct, then the presentation can be saved)",
                vcl::mtError, {vcl::mbOK});
            Cancel = com::VARIANT_TRUE;
        }
    }
    // Common exit for both branches, so a save refused over its markings never reaches the
    // container step.
    if (Cancel != com::VARIANT_FALSE) return;

    // PowerPoint's event does not tell a Save As from a Save.
    if (!CallTdfBeforeSave(fullName, StoredMarking(Pres), false)) {
        Cancel = com::VARIANT_TRUE;
        return;
    }
    // Copied a second time in case the steps since the first copy changed slide 1's tag. A failure
    // is only traced.
    try {
        CopyFirstSlideTag(Pres);
    } catch (...) {
        TraceMsg("PowerPointHost.TPowerPointHost.PresentationBeforeSave");
    }
    // Read again after the second copy, so that the label and the audit entry carry the marking
    // the file is saved with.
    const std::string marking = StoredMarking(Pres);
    CallSyncStanagLabel(Pres, marking);
    FModule->BeginAuditSave(Pres, fullName, marking, false);
    // Must stay last. If the label or audit step raises, the flag stays true and
    // GuardedCancelEvent, called with rcCancel, stops the save as well.
    FSaveRefused = false;
}

void TPowerPointHost::PresentationPrint(vcl::TObject*, com::IDispatch* Pres) {
    // Nothing is checked unless marking is enforced.
    if (!PowerPointControl.enforceMarking || Pres == nullptr) return;
    TEventDocScope scope(FEventDoc, Pres);
    if (!powerPointEnsureMarkings())
        vcl::MessageDlg(
            "PowerPoint could not verify all classification markings.\r\rPowerPoint does not allow "
            "Sorvane to cancel printing from this event. Cancel the print job in PowerPoint or the "
            "printer queue and correct the markings before printing again.",
            vcl::mtWarning, {vcl::mbOK});
}

// ---- ribbon commands ----

void TPowerPointHost::CheckClassificationClick(vcl::TObject*, com::IRibbonControl*) {
    // The comparison needs slide 1 and at least one other, so a count of 0 or 1 ends here.
    if (PptSlideCount(TargetPresentation().get()) < 2) {
        vcl::MessageDlg("Sorvane: There is no other slide to compare the first slide with.",
                        vcl::mtInformation, {vcl::mbOK});
        return;
    }
    // Warnings come back through the reference, errors as the result. Errors win: with both
    // present a single error box shows the errors followed by the warnings; warnings alone give a
    // note, and neither gives the OK box.
    std::string warnings;
    const std::string errors = FirstSlideMarkingProblems(warnings);
    if (!errors.empty())
        vcl::MessageDlg("Sorvane: ERROR - please correct:\r" + errors + warnings, vcl::mtError,
                        {vcl::mbOK});
    else if (!warnings.empty())
        vcl::MessageDlg("Sorvane: NOTE - " + warnings, vcl::mtInformation, {vcl::mbOK});
    else
        vcl::MessageDlg(
            "Sorvane: OK - the first slide's classification and release match the slides.",
            vcl::mtInformation, {vcl::mbOK});
}

void TPowerPointHost::AssignMetadataClick(vcl::TObject*, com::IRibbonControl*) {
    if (WordProp == nullptr) throw rtl::Exception("The document properties form does not exist.");
    // The form is shared and outlives this call, so its document is cleared on both the normal and
    // the failing path; otherwise it would keep a reference to the presentation.
    try {
        WordProp->activeDoc = TVariant(TargetPresentation().get());
        WordProp->ShowModal();
    } catch (...) {
        WordProp->activeDoc = TVariant();
        throw;
    }
    WordProp->activeDoc = TVariant();
}

void TPowerPointHost::OpenProtectedClick(vcl::TObject*, com::IRibbonControl*) {
    if (FModule == nullptr) return;
    std::string docPath, markingJSON;
    bool readOnly = false;
    if (!FModule->PrepareTDFImport("presentation", "PowerPoint",
                                   ".pptx;.pptm;.ppt;.potx;.potm;.pot;.ppsx;.ppsm;.pps;.odp",
                                   docPath, markingJSON, readOnly, "", true))
        return;
    // The arguments after the path are read-only, untitled and with-window. Untitled is false so
    // that the presentation keeps docPath as its file, which later saves write to.
    const TOleObject pres =
        com::DispCall(Obj(FModule->PPApp().get(), "Presentations").get(), "Open",
                      {TVariant(docPath), TVariant(readOnly ? msoTrue : msoFalse),
                       TVariant(msoFalse), TVariant(msoTrue)})
            .AsDispatch();
    if (!pres) throw rtl::Exception("The presentation could not be opened.");
    if (MarkingPropertyName.empty()) throw rtl::Exception(NoMarkingPropertyText);
    // The marking goes into both the document property and slide 1's tag, because the next save
    // syncs the presentation's marking from that tag.
    WriteCustomDocProperty(pres.get(), MarkingPropertyName, markingJSON);
    PptSetSlideTag(PptSlide(pres.get(), 1).get(), markingJSON);
    // The copy holds what its container holds: closing it untouched asks nothing.
    com::DispPut(pres.get(), "Saved", TVariant(msoTrue));
    Notify(0, "SV-TDF container imported", rtl::ExtractFileName(docPath));
}

}  // namespace sorvane
