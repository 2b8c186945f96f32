// The document marking derived from its paragraph marks: never lower, nor more widely
// releasable, than the marked paragraphs allow. The ribbon command sets it at once and
// reports; the save gate and the exports check silently and ask only when the document
// marking differs from what the paragraphs need, once for each combination.

#include <algorithm>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/WholeMarking.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "office/OfficeScopes.h"
#include "office/WordEditFrame.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Json.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using com::TVariant;

constexpr const char* NoParagraphsText = "No classified paragraphs found in this document.";

void InfoBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtInformation, {vcl::mbOK});
}

// An unreadable name becomes empty: it serves only as part of the key of a declined question.
std::string FullNameOf(com::IDispatch* doc) {
    try {
        return com::DispGet(doc, "FullName").AsString();
    } catch (...) {
        return "";
    }
}

}  // namespace

// Keys of the questions answered with No, each "full name|current marking|proposed marking". The
// list lives in memory as long as the library is loaded, and a change in any of the three parts
// makes a new key and so a new question.
std::vector<std::string>& DeclinedDocumentPrompts() {
    static std::vector<std::string> prompts;
    return prompts;
}

// Turns a marking into text for the question box. Class "S" with rel ["X","Y"] and cat ["Z"] gives
// "S, REL X, Y, Z", with names in place of codes where the dialog's lists have them. Text that
// does not parse comes back unchanged.
std::string MarkingDescription(const std::string& markingJSON) {
    std::string text = markingJSON;
    std::unique_ptr<rtl::TJSONObject> marking;
    try {
        marking = ParseJsonObject(markingJSON, "oRIVA marking");
    } catch (...) {
        return text;
    }
    try {
        const rtl::TJSONValue* cls = marking->Get("class");
        const std::string code = cls != nullptr ? cls->Value() : std::string();
        text = code;
        if (RelForm != nullptr) {
            // The two lists run in parallel: the index of the code in one is the index of its name
            // in the other. A code without a name is shown as it is.
            const int at = RelForm->xHeaderClassStr->IndexOf(code);
            if (at >= 0 && at < RelForm->realStr->Count() && !RelForm->realStr->Strings(at).empty())
                text = RelForm->realStr->Strings(at);
        }
        const auto list = [&](const char* name) {
            std::vector<std::string> codes;
            const rtl::TJSONValue* v = marking->Get(name);
            // A missing entry, or one that is no array, counts as an empty list.
            if (const rtl::TJSONArray* a = v != nullptr ? v->AsArray() : nullptr)
                for (int i = 0; i < a->Count(); ++i) codes.push_back(a->Items(i)->Value());
            return codes;
        };
        const std::vector<std::string> rel = list("rel");
        for (std::size_t i = 0; i < rel.size(); ++i) text += (i == 0 ? ", REL " : ", ") + rel[i];
        for (const std::string& cat : list("cat")) {
            std::string shown = cat;
            if (RelForm != nullptr) {
                const int at = RelForm->xHeaderCatStr->IndexOf(cat);
                if (at >= 0 && at < RelForm->Categories->Count())
                    shown = RelForm->Categories->GetItem(at);
            }
            text += ", " + shown;
        }
    } catch (...) {
        // What was put together before the failure is still returned.
        TraceMsg("WordHost.MarkingDescription");
    }
    return text;
}

void TWordHost::SetDocumentClassificationClick(vcl::TObject* Sender,
                                               com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    TOleObject doc;
    try {
        doc = TargetDocument();
    } catch (...) {
        return;
    }
    if (doc) VerifyAndUpdateDocumentClassification(doc.get(), true);
}

// True when the document's marking already fits, was updated, or was kept by the user's choice.
// False when nothing could be derived: marking is off, no paragraph is marked, or the walk was
// cancelled.
bool TWordHost::VerifyAndUpdateDocumentClassification(com::IDispatch* doc, bool showMessages) {
    if (!ParagraphMarkingEnabled() || doc == nullptr || FModule == nullptr) return false;
    try {
        // A document without bookmarks is taken to have no marked paragraphs, which spares each
        // save a walk through the whole text.
        if (com::DispGet(com::DispGetObject(doc, "Bookmarks").get(), "Count").AsInteger() == 0) {
            if (showMessages) InfoBox(NoParagraphsText);
            return false;
        }
    } catch (...) {
        // A count that cannot be read decides nothing; the walk below finds out.
        TraceMsg("WordHost.TWordHost.VerifyAndUpdateDocumentClassification");
    }

    TAddInModule* module = FModule;
    TMarkingAggregate aggregate(
        [module](const std::string& marking) { return module->getClassLevel(marking); });
    bool cancelled = false;
    {
        // At least 1, so that the progress form never gets a total of zero.
        const std::int32_t total =
            std::max(com::DispGet(com::DispGetObject(doc, "Paragraphs").get(), "Count").AsInteger(),
                     std::int32_t{1});
        TWordEditFrame frame(doc, showMessages, false);
        // Walked by Next: Word finds Paragraphs(i) by counting from the first.
        TOleObject p = com::DispGetObject(com::DispGetObject(doc, "Paragraphs").get(), "First");
        for (std::int32_t i = 1; p; ++i) {
            if (frame.Shown()) {
                ProgressForm->SetStatus(i, total);
                if (ProgressForm->Cancelled()) {
                    cancelled = true;
                    break;
                }
            }
            // Unmarked paragraphs are left out of the aggregate but still counted in i, so i
            // remains the paragraph's position in the document.
            const std::string m = ReadParagraphMarking(p.get());
            if (!m.empty()) aggregate.Add(m, i);
            p = com::DispCall(p.get(), "Next").AsDispatch();
        }
        // Runs after a cancelled walk as well, and inside the frame, so that these removals are
        // not recorded as tracked changes.
        RemoveOrphanedMarkShapes(doc, 0);
        RemoveObsoleteV1ParaMarkControls(doc, 0);
        RemoveDuplicateMarkShapes(doc);
        frame.HideProgress();
    }
    // Needs no test of showMessages: the walk can be cancelled only while the form is shown, and
    // the form is shown only with messages on.
    if (cancelled) {
        InfoBox("Cancelled - document classification was not changed.");
        return false;
    }
    if (aggregate.Count() == 0) {
        if (showMessages) InfoBox(NoParagraphsText);
        return false;
    }

    const bool noReleaseAnywhere = aggregate.HadNoRelease() && aggregate.Shared().empty();
    // Needs more than one restricted paragraph, as a single one has nothing to disagree with. Two
    // paragraphs, one releasable to X and the other to Y, share no code and set this.
    const bool noCommonRelease =
        !aggregate.HadNoRelease() && aggregate.Shared().empty() && aggregate.RestrictedCount() > 1;
    const std::string derived = aggregate.MarkingJSON();
    const std::string current = DocumentMarkingOf(doc);

    std::string proposed;
    // The command takes the derived marking and carries details over from the current one. The
    // silent check works from levels and shared release codes instead, so that it can find the
    // current marking sufficient and leave it alone.
    if (showMessages) {
        proposed = CarryMarkingDetails(current, derived);
    } else {
        proposed = DeriveWholeMarking(current, derived, FModule->getClassLevel(current),
                                      aggregate.TopLevel(), aggregate.RestrictedCount() > 0,
                                      aggregate.Shared());
        if (proposed == current) return true;
        // A document that has no marking yet gets the proposed one without a question, as there is
        // no earlier choice to overrule.
        if (!current.empty()) {
            const std::string key = FullNameOf(doc) + "|" + current + "|" + proposed;
            std::vector<std::string>& declined = DeclinedDocumentPrompts();
            if (std::find(declined.begin(), declined.end(), key) != declined.end()) return true;
            const std::string reason =
                FModule->getClassLevel(current) < FModule->getClassLevel(proposed)
                    ? "A paragraph is classified higher than the document."
                    : "The document is releasable to more than all classified paragraphs allow.";
            const int answer = vcl::MessageDlg(
                "The paragraph markings do not match the document's classification.\r\r"
                "Document:\t\t" +
                    MarkingDescription(current) + "\r" + "The paragraphs need:" + "\t" +
                    MarkingDescription(proposed) + "\r\r" + reason + "\r\r" +
                    "Update the document classification?" + "\r" + "(No: it stays as it is.)",
                vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo});
            // Any answer but Yes, closing the box included, keeps the marking and is remembered.
            if (answer != vcl::mrYes) {
                declined.push_back(key);
                return true;
            }
        }
    }

    // The order matters: the proposal is loaded into the dialog, buildMarking makes xMarkingStr
    // from it, and only then is that string copied and the marking written.
    FModule->setRelForm(proposed);
    ClassificationFormat.app = "Word";
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    RelForm->buildMarking();
    LastXMarkingStr = RelForm->xMarkingStr;
    {
        // The marking goes into the document checked, whichever is active.
        std::unique_ptr<TEventDocScope> scope;
        // The save gate has already set FEventDoc for the event's document, and that scope is
        // kept. On the command's path it is empty and is set here, because AddMarker2Doc takes no
        // document argument.
        if (!FEventDoc) scope = std::make_unique<TEventDocScope>(FEventDoc, doc);
        AddMarker2Doc();
    }

    if (showMessages) {
        if (noCommonRelease)
            vcl::MessageDlg("Classification updated to the highest level found (" +
                                aggregate.TopClass() +
                                "), but no release code is common to every classified paragraph "
                                "above Unclassified - review releasability manually.",
                            vcl::mtWarning, {vcl::mbOK});
        else if (noReleaseAnywhere)
            InfoBox("Classification updated to the highest level found (" + aggregate.TopClass() +
                    "). At least one paragraph above Unclassified has no release restriction, so "
                    "the document has none either.");
        else
            InfoBox("Document classification verified and updated.");
    } else if (noCommonRelease) {
        // The silent path shows no box for this, so the log is the only place where it is noted.
        FModule->AddToLog(
            "WARNING - paragraphs have no common release code; document releasability may need "
            "manual review.");
    }
    return true;
}

}  // namespace sorvane
