// Slide markings: writing a marking onto slides, the first-slide rule, the full scan
// before save, print and export, the notes and handout masters, and the marking of new
// slides.

#include <cmath>

#include "core/DebugTrace.h"
#include "core/MarkingRules.h"
#include "core/WholeMarking.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "office/PowerPointHost.h"
#include "platform/com/LateBound.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using com::TVariant;
using TOleObject = com::TComPtr<com::IDispatch>;

// MarkSlide finds its own box again by this name. With another name, the boxes in presentations
// already marked would no longer be found, and each slide would get a second one.
constexpr const char* BoxName = "Sorvane";

// Raises when the dialog has not been created, so callers can use the reference without a null
// test.
TRelForm& Dialog() {
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    return *RelForm;
}

// In a chain such as Obj(Obj(a, "X").get(), "Y") the inner object is a temporary that lives until
// the whole expression ends, so its raw pointer stays valid for the outer call.
TOleObject Obj(com::IDispatch* obj, std::string_view name) {
    return com::DispGetObject(obj, name);
}

double Dbl(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsDouble();
}

// PowerPoint's point values rounded as screen pixels: halves to even.
int RoundHalfEven(double v) {
    // nearbyint follows the current rounding mode, by default halves to even: 400.5 gives 400 and
    // 401.5 gives 402.
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

// Neither the marking text nor the tag is a parameter. The text is what the dialog built last and
// the tag is LastXMarkingStr, so a caller must build the right marking directly before this call.
void TPowerPointHost::MarkSlide(com::IDispatch* slide, bool writeTag, double left, double top,
                                double width, double height) {
    // The tag goes first: without a configured marking property this raises before a shape has
    // been touched.
    if (writeTag) PptSetSlideTag(slide, LastXMarkingStr);
    const TOleObject shapes = Obj(slide, "Shapes");
    TOleObject box;
    // From the last to the first, so that the box kept is the one of the lowest index.
    for (std::int32_t i = com::DispGet(shapes.get(), "Count").AsInteger(); i >= 1; --i) {
        // With boxes at 2 and 5, both are emptied and box ends as shape 2. The spare box stays on
        // the slide without text; as nothing is deleted, the indexes still to be visited do not
        // shift.
        const TOleObject shape = com::DispCall(shapes.get(), "Item", {TVariant(i)}).AsDispatch();
        if (com::DispGet(shape.get(), "Name").AsString() != BoxName) continue;
        com::DispCall(Obj(shape.get(), "TextFrame").get(), "DeleteText");
        box = shape;
    }
    // The position and size passed in count only for a new box. One that is already there keeps
    // its place, even if the person has moved or resized it.
    if (!box) {
        box = com::DispCall(shapes.get(), "AddTextbox",
                            {TVariant(std::int32_t{1}), TVariant(left), TVariant(top),
                             TVariant(width), TVariant(height)})
                  .AsDispatch();
        if (!box) throw rtl::Exception("The marking box could not be added.");
    }
    Dialog().buildMarkingTextRange(
        TVariant(Obj(Obj(box.get(), "TextFrame").get(), "TextRange").get()));
    // For a new box this is what lets the next run find it; for one found above the name stays the
    // same.
    com::DispPut(box.get(), "Name", TVariant(BoxName));
}

// Works on the selection of the active window: the marking is built once, then its tag and box are
// written to each selected slide.
void TPowerPointHost::addMarker2PowerPoint(const std::string& xMarking) {
    // Checked first, so that a refused marking leaves the slides as they were.
    if (MarkingPropertyName.empty()) throw rtl::Exception(NoMarkingPropertyText);
    if (FModule == nullptr) throw rtl::Exception("The PowerPoint host has no module.");
    // Has to come before the height is read, since the box is made as high as the text just built.
    FModule->buildMarking(xMarking);
    const double H = Dialog().reOutput->Height();
    const TOleObject master = Obj(TargetPresentation().get(), "SlideMaster");
    const double slideWidth = Dbl(master.get(), "Width");
    const double slideHeight = Dbl(master.get(), "Height");
    // The window belongs to PowerPoint's active presentation, while the slide size above comes
    // from TargetPresentation(), which is the same one unless a save or print handler is running.
    const TOleObject window = Obj(FModule->PPApp().get(), "ActiveWindow");
    const auto range = [&] { return Obj(Obj(window.get(), "Selection").get(), "SlideRange"); };
    const std::int32_t n = com::DispGet(range().get(), "Count").AsInteger();
    for (std::int32_t i = 1; i <= n; ++i) {
        const TOleObject slide = com::DispCall(range().get(), "Item", {TVariant(i)}).AsDispatch();
        // The box spans the slide and ends at its lower edge: on a slide 540 high with a text
        // height of 30, the top is 510.
        MarkSlide(slide.get(), true, 0, slideHeight - H, slideWidth, H);
    }
}

// Takes its slides from the caller instead of the selection, because a new slide's event or the
// timer may concern slides that are not selected. The marking is built once and serves the whole
// list.
void TPowerPointHost::MarkSlides(const std::vector<com::TComPtr<com::IDispatch>>& slides,
                                 const std::string& xMarking) {
    if (MarkingPropertyName.empty()) throw rtl::Exception(NoMarkingPropertyText);
    if (FModule == nullptr) throw rtl::Exception("The PowerPoint host has no module.");
    FModule->buildMarking(xMarking);
    const double H = Dialog().reOutput->Height();
    for (const auto& slide : slides) {
        // Each slide in the size of its own presentation, whichever window is active.
        const TOleObject master = Obj(Obj(slide.get(), "Parent").get(), "SlideMaster");
        MarkSlide(slide.get(), true, 0, Dbl(master.get(), "Height") - H, Dbl(master.get(), "Width"),
                  H);
    }
}

// Compares slide 1 with the combined markings of the others in two steps, first the class level
// and then the releases. Warnings are cleared at once, so text from an earlier call cannot remain
// on an early return.
std::string TPowerPointHost::FirstSlideMarkingProblems(std::string& warnings) {
    std::string errors;
    warnings.clear();
    const TOleObject pres = TargetPresentation();
    const std::int32_t n = PptSlideCount(pres.get());
    if (n <= 1) return errors;

    // The aggregate rates each marking through this function, so its levels are on the same scale
    // as L below.
    TMarkingAggregate aggregate(
        [this](const std::string& marking) { return FModule->getClassLevel(marking); });
    // Starts at 2 because slide 1 is what the rest is measured against. Slides without a tag take
    // no part in the comparison.
    for (std::int32_t i = 2; i <= n; ++i) {
        const std::string tag = PptSlideTag(PptSlide(pres.get(), i).get());
        if (!tag.empty()) aggregate.Add(tag, i);
    }
    // A top level of -1 means that no other slide has a recognised class, so there is nothing to
    // hold slide 1 to.
    if (aggregate.TopLevel() == -1) return errors;

    const std::string f = PptSlideTag(PptSlide(pres.get(), 1).get());
    const std::int32_t L = FModule->getClassLevel(f);
    const std::int32_t T = aggregate.TopLevel();
    const std::string k = std::to_string(aggregate.TopIndex());
    // Without a level for slide 1 the comparisons below have no meaning, so this message is
    // returned alone.
    if (L == -1) {
        return "The first slide has no classification - slide " + k + " is " + ClassNameOfLevel(T) +
               "." + "\r";
    }
    // A higher number is a higher class. With slide 1 at level 1 and slide 3 at level 2, this is
    // an error naming slide 3; the other way round it is only a warning, which does not stop the
    // save.
    if (L < T) {
        errors = "The first slide is " + ClassNameOfLevel(L) + ", but slide " + k + " is " +
                 ClassNameOfLevel(T) + " - the first slide must carry the highest classification." +
                 "\r";
    } else if (L > T) {
        warnings = "The first slide (" + ClassNameOfLevel(L) +
                   ") is classified higher than all other slides (highest: " + ClassNameOfLevel(T) +
                   ")." + "\r";
    }
    // Releases are judged in both directions. If slide 1 releases to A and B while the others
    // share B and C, then A is an error, as not all of them allow it, and C is a warning. Both can
    // follow a level message from above.
    if (aggregate.RestrictedCount() > 0) {
        std::vector<std::string> R;
        ReadReleases(f, R);
        const std::vector<std::string>& S = aggregate.Shared();
        const std::string extra = MissingCodes(R, S);
        if (!extra.empty())
            errors += "The first slide releases to " + extra +
                      ", which not all slides above U allow" +
                      " (they share: " + ReleaseListText(S) + ")." + "\r";
        const std::string lacking = MissingCodes(S, R);
        if (!lacking.empty())
            warnings += "The first slide does not release to " + lacking +
                        ", which all slides above U allow." + "\r";
    }
    return errors;
}

// The order is: store slide 1's tag, scan the slides, apply the first-slide rule, tell the person,
// write the masters. It relies on the tags already on the slides and changes none of them.
bool TPowerPointHost::powerPointEnsureMarkings() {
    if (FModule == nullptr) throw rtl::Exception("The PowerPoint host has no module.");
    const TOleObject pres = TargetPresentation();
    // Tested before the progress window is used, so an empty presentation only gets the notice.
    if (PptSlideCount(pres.get()) == 0) {
        Notify(1, "Not saved",
               "The presentation has no slides - an empty presentation is not saved or printed.");
        return false;
    }
    TProgressForm* progress = ProgressForm;
    if (progress == nullptr) throw rtl::Exception("The progress window does not exist.");
    const TOleObject app = FModule->PPApp();
    const TOleObject window = Obj(app.get(), "ActiveWindow");
    // Puts the window's upper left corner at about the middle of PowerPoint: a top of 100 and a
    // height of 601 give 400.5, rounded to 400.
    progress->SetTop(RoundHalfEven(Dbl(window.get(), "Top") + Dbl(app.get(), "Height") / 2));
    progress->SetLeft(RoundHalfEven(Dbl(window.get(), "Left") + Dbl(app.get(), "Width") / 2));
    progress->ShowWithStatus(false);

    std::string errors;
    bool cancelled = false;
    try {
        // Done before the loop, so the stored marking follows slide 1 even when the scan is
        // cancelled or finds errors.
        CopyFirstSlideTag(pres.get());
        const std::int32_t n = PptSlideCount(pres.get());
        for (std::int32_t i = 1; i <= n; ++i) {
            // The maximum keeps the total at 1 or more if the last slide has been removed
            // meanwhile.
            progress->SetStatus(i, std::max(1, PptSlideCount(pres.get())));
            // The status lets window messages run: the person may have cancelled, or
            // other work removed slides meanwhile.
            if (progress->Cancelled() || i > PptSlideCount(pres.get())) {
                // For example, if a scan that began with 10 slides has only 6 left when i reaches
                // 7, it ends as cancelled instead of asking for a slide that is gone.
                cancelled = true;
                break;
            }
            const TOleObject slide = PptSlide(pres.get(), i);
            const std::string tag = PptSlideTag(slide.get());
            // Built anew for each slide, because the size read next and the text MarkSlide writes
            // both come from the dialog's last build.
            FModule->buildMarking(tag);
            const double W = Dialog().reOutput->Width();
            const double H = Dialog().reOutput->Height();
            if (FModule->getClassLevel(tag) == -1) {
                errors += "Slide " + std::to_string(i) + " has no classification" + "\r";
                // The scan goes on, so that one message can list every unclassified slide. The box
                // of such a slide is left as it was.
                continue;
            }
            const TOleObject master = Obj(pres.get(), "SlideMaster");
            const double slideWidth = Dbl(master.get(), "Width");
            const double slideHeight = Dbl(master.get(), "Height");
            // False, as the tag is the source here and must not be overwritten by LastXMarkingStr.
            // A new box is centred: with a slide width of 960 and W at 200, left is 380.
            MarkSlide(slide.get(), false, slideWidth / 2 - W / 2, slideHeight - H, W, H);
        }
    } catch (...) {
        // Hidden before the error travels on, otherwise the progress window would stay on the
        // screen.
        progress->Hide();
        throw;
    }
    progress->Hide();

    std::string warnings;
    // A partial scan must not count as passed, so cancelling is itself an error and the
    // first-slide rule is not applied.
    if (cancelled) {
        errors +=
            std::string("Classification check was cancelled before all slides were scanned.") +
            "\r";
    } else {
        errors += FirstSlideMarkingProblems(warnings);
        // Warnings are only shown; they do not enter errors and so do not change the result.
        if (!warnings.empty()) Notify(0, "First slide", warnings);
    }
    bool result = true;
    if (!errors.empty()) {
        vcl::MessageDlg(
            errors + "\r" +
                "       (please correct, then the presentation can be saved or printed)",
            vcl::mtError, {vcl::mbOK});
        result = false;
    }
    // Reached after a failed or cancelled check too, since the masters depend on slide 1 alone.
    SetPowerPointPageMarking();
    return result;
}

// With no slides, no tag on slide 1 or an empty text, the masters keep what they have.
void TPowerPointHost::SetPowerPointPageMarking() {
    if (FModule == nullptr) throw rtl::Exception("The PowerPoint host has no module.");
    const TOleObject pres = TargetPresentation();
    if (PptSlideCount(pres.get()) < 1) return;
    const std::string tag = PptSlideTag(PptSlide(pres.get(), 1).get());
    if (tag.empty()) return;
    // This replaces the dialog's last built marking, so a later MarkSlide needs a build of its
    // own.
    const std::string t = FModule->buildMarking(tag);
    if (t.empty()) return;
    const TOleObject notes = Obj(Obj(pres.get(), "NotesMaster").get(), "HeadersFooters");
    const TOleObject notesHeader = Obj(notes.get(), "Header");
    const TOleObject notesFooter = Obj(notes.get(), "Footer");
    com::DispPut(notesHeader.get(), "Visible", TVariant(std::int32_t{1}));
    com::DispPut(notesFooter.get(), "Visible", TVariant(std::int32_t{1}));
    com::DispPut(notesHeader.get(), "Text", TVariant(t));
    com::DispPut(notesFooter.get(), "Text", TVariant(t));
    const TOleObject handout = Obj(Obj(pres.get(), "HandoutMaster").get(), "HeadersFooters");
    com::DispPut(Obj(handout.get(), "Header").get(), "Text", TVariant(t));
    com::DispPut(Obj(handout.get(), "Footer").get(), "Text", TVariant(t));
}

// ---- new slides ----

bool TPowerPointHost::ChooseStandardClassification() {
    ClassificationFormat.app = "PowerPoint";
    TRelForm& form = Dialog();
    // Any answer other than 1 leaves both strings as they were.
    if (form.ShowModal() != 1) return false;
    LastMarkingStr = form.markingStr;
    LastXMarkingStr = form.xMarkingStr;
    return true;
}

// The choice is stored in the target presentation, where PresentationNewSlide looks it up for
// later slides. Existing slides are not marked.
void TPowerPointHost::StandardClassificationClick(vcl::TObject*, com::IRibbonControl*) {
    if (ChooseStandardClassification()) setCustomPowerPointProp("defaultMarking", LastXMarkingStr);
}

// Goes by the presentation that owns the slide, not the active one. A stored default is applied at
// once.
void TPowerPointHost::PresentationNewSlide(com::IDispatch* Sld) {
    if (Sld == nullptr) return;
    const TOleObject slide(Sld);
    const TOleObject pres = Obj(Sld, "Parent");
    const std::string d = ReadCustomDocProperty(pres.get(), "defaultMarking");
    if (!d.empty()) {
        MarkSlides({slide}, d);
        return;
    }
    // Without a default the slide waits for the timer, so the question comes after this event has
    // returned. Slides queued before the tick share one answer.
    FNewSlides.push_back(slide);
    if (TimerPptDefaultMarking != nullptr) TimerPptDefaultMarking->SetEnabled(true);
}

void TPowerPointHost::TimerPptDefaultMarkingTimer(win::TTimer& Sender) {
    // Switched off first, since a dialog opened below lets messages run and the timer could
    // otherwise tick again during the question.
    Sender.SetEnabled(false);
    std::vector<TOleObject> waiting;
    // Empties the queue before anything can fail or wait. Slides added while a dialog is open go
    // into the next round, and those taken here are not asked about again after a refusal or an
    // error.
    waiting.swap(FNewSlides);
    try {
        // Slides deleted, or presentations closed, since their event are left out.
        std::vector<TOleObject> slides;
        for (const auto& s : waiting) {
            try {
                // The value is not needed; reading it is the test, as the call raises for a slide
                // that no longer exists.
                com::DispGet(s.get(), "SlideIndex");
                slides.push_back(s);
            } catch (const std::exception&) {
            }
        }
        if (UseDefaultMarking) {
            // An empty default would mark the slides with whatever class the dialog
            // lists first.
            if (DefaultMarking.empty() || slides.empty()) return;
            // The configured default goes through the dialog and is read back, so the slides get
            // the dialog's own form of it. Loading must come before the reading.
            FModule->setRelForm(DefaultMarking);
            ClassificationFormat.app = "PowerPoint";
            NormalisedDefaultMarking[0] = Dialog().getXJSONStrFromRelForm();
            MarkSlides(slides, NormalisedDefaultMarking[0]);
            return;
        }
        vcl::MessageDlg(
            "Set the default Classification and Release for new slides.\r(note, the default can "
            "be changed through the menu item Standard Marking)",
            vcl::mtInformation, {vcl::mbOK});
        // If the person declines, the slides stay unmarked and no default is stored.
        if (!ChooseStandardClassification() || LastXMarkingStr.empty()) return;
        // The choice becomes the default of the presentations those slides belong to.
        for (const auto& s : slides)
            WriteCustomDocProperty(Obj(s.get(), "Parent").get(), "defaultMarking", LastXMarkingStr);
        MarkSlides(slides, LastXMarkingStr);
    } catch (...) {
        // A timer tick has no caller to report to, so the failure goes to the log.
        if (FModule != nullptr)
            FModule->AddToLog("ERROR - could not give the new presentation its default marking: " +
                              ExceptionText(std::current_exception()));
    }
}

}  // namespace sorvane
