// The paragraph commands of the Word host (mark, clear, classify all, verify, tidy a
// page) and the selection watcher that lets new paragraphs inherit a marking and gives
// a paragraph that was joined from two marked ones a single mark.
//
// Commands over many paragraphs share one frame: the progress form at the mouse
// pointer, screen updating and revision tracking off (so marks are neither redrawn one
// by one nor recorded as changes) and restored however the loop ends, Cancel tested
// after each status update, and, where a command counts failures, a stop after three
// in a row. The paragraphs are captured before anything changes; Word's paragraph
// objects follow the text, so the list stays valid while marks are written.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/DebugTrace.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "office/WordEditFrame.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

std::string LastSelDocName;
std::int32_t LastSelContentEnd = 0;
std::int32_t LastSelParagraphCount = 0;

namespace {

using com::TVariant;

constexpr std::int32_t AbortAfter = 3;
constexpr std::int32_t wdActiveEndPageNumber = 3;

constexpr const char* NotMarkedBox =
    "Sorvane stopped partway through - several paragraphs in a row could not be marked.\r"
    "The document may be locked or in an unexpected state. Paragraphs already marked were "
    "not undone.";
constexpr const char* NotClearedBox =
    "Sorvane stopped partway through - several paragraphs in a row could not be cleared.\r"
    "The document may be locked or in an unexpected state.";

TOleObject Obj(com::IDispatch* obj, std::string_view name) {
    return com::DispGetObject(obj, name);
}

// Paragraphs(1 .. Count) of a Paragraphs collection.
std::vector<TOleObject> ParagraphList(com::IDispatch* paragraphs) {
    std::vector<TOleObject> list;
    const std::int32_t n = com::DispGet(paragraphs, "Count").AsInteger();
    list.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t i = 1; i <= n; ++i)
        list.push_back(com::DispCall(paragraphs, "Item", {TVariant(i)}).AsDispatch());
    return list;
}

TOleObject Step(com::IDispatch* paragraph, const char* direction) {
    return com::DispCall(paragraph, direction).AsDispatch();
}

enum class TItemResult { irDone, irFailed, irPassed };

struct TBatchEnd {
    bool Aborted = false;
    std::int32_t At = 0;  // the item the abort stopped at
    std::int32_t Total = 0;
};

// Runs step over the items inside the frame; total is what the status shows. An item
// that is neither done nor failed leaves the failure count as it is. afterLoop runs in
// the frame once the loop has ended, whatever ended it. What a step raises ends the
// batch and goes on to the caller once the frame is restored.
TBatchEnd RunBatch(com::IDispatch* doc, const std::vector<TOleObject>& items, std::int32_t total,
                   bool showProgress, bool countFailures,
                   const std::function<TItemResult(com::IDispatch*)>& step,
                   const std::function<void()>& afterLoop = {}) {
    const TWordEditFrame frame(doc, showProgress, true);
    TBatchEnd end;
    end.Total = total;
    std::int32_t failures = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto k = static_cast<std::int32_t>(i + 1);
        if (frame.Shown()) {
            ProgressForm->SetStatus(k, total);
            if (ProgressForm->Cancelled()) break;
        }
        const TItemResult result = step(items[i].get());
        if (!countFailures) continue;
        if (result == TItemResult::irDone) {
            failures = 0;
        } else if (result == TItemResult::irFailed && ++failures >= AbortAfter) {
            end.Aborted = true;
            end.At = k;
            break;
        }
    }
    if (afterLoop) afterLoop();
    return end;
}

std::string AbortLine(const char* command, const char* what, const TBatchEnd& end) {
    return std::string("ERROR - ") + command + ": aborting after " + std::to_string(AbortAfter) +
           " consecutive " + what + " failures (stopped at paragraph " + std::to_string(end.At) +
           " of " + std::to_string(end.Total) + ")";
}

TItemResult Marked(bool ok) {
    return ok ? TItemResult::irDone : TItemResult::irFailed;
}

std::int32_t AtLeastOne(std::size_t n) {
    return n == 0 ? 1 : static_cast<std::int32_t>(n);
}

}  // namespace

// ---- the selection watcher ----

namespace {

// Paragraphs were added (k of them) around the selection.
void InheritParagraphMarking(TWordHost& host, com::IDispatch* sel, std::int32_t k) {
    TOleObject p = Obj(Obj(sel, "Paragraphs").get(), "First");
    TOleObject table;
    std::int32_t row = 0;
    // Rows show their cells' aggregate; typing in a cell inherits nothing.
    if (ParagraphTableRow(p.get(), table, row)) return;

    const std::string m = ReadParagraphMarking(p.get());
    TOleObject q = p;
    for (std::int32_t i = 0; i < k && q; ++i) q = Step(q.get(), "Previous");
    std::string mq = q ? ReadParagraphMarking(q.get()) : std::string();
    // An empty default is applied nowhere: no mark without a marking.
    const std::string fallback = host.EffectiveParaMarkDefault();
    const auto apply = [](com::IDispatch* paragraph, const std::string& marking) {
        if (!marking.empty()) ApplyParagraphMarking(paragraph, marking);
    };

    // Enter at the start of a marked paragraph leaves a blank one above it.
    if (k == 1 && !m.empty() && q && mq.empty() &&
        rtl::Trim(com::DispGet(Obj(q.get(), "Range").get(), "Text").AsString()).empty()) {
        apply(q.get(), fallback);
        return;
    }
    if (q && !mq.empty()) ApplyParagraphMarking(q.get(), mq);  // its label follows the split
    if (mq.empty()) mq = fallback;

    TOleObject r = q ? Step(q.get(), "Next") : p;
    for (std::int32_t i = 0; i < k && r; ++i) {
        if (ReadParagraphMarking(r.get()).empty())
            apply(r.get(), ParagraphHasText(r.get()) ? mq : fallback);
        r = Step(r.get(), "Next");
    }
}

}  // namespace

void TWordHost::WindowSelectionChange(com::IDispatch* Sel) {
    if (!ParagraphMarkingEnabled()) return;
    TOleObject doc;
    try {
        doc = Obj(Sel, "Document");
    } catch (...) {
        return;
    }
    if (!doc) return;

    UpdateFloatingQuickSelect(Sel);

    std::string name;
    std::int32_t end = 0;
    try {
        name = com::DispGet(doc.get(), "Name").AsString();
        end = com::DispGet(Obj(doc.get(), "Content").get(), "End").AsInteger();
    } catch (...) {
        return;
    }
    if (name != LastSelDocName) {
        LastSelDocName = name;
        LastSelContentEnd = end;
        try {
            LastSelParagraphCount =
                com::DispGet(Obj(doc.get(), "Paragraphs").get(), "Count").AsInteger();
        } catch (...) {
            LastSelParagraphCount = 0;
        }
        return;
    }
    if (end == LastSelContentEnd) return;
    LastSelContentEnd = end;
    std::int32_t count = 0;
    try {
        count = com::DispGet(Obj(doc.get(), "Paragraphs").get(), "Count").AsInteger();
    } catch (...) {
        return;
    }
    if (count == LastSelParagraphCount) return;

    try {
        if (count > LastSelParagraphCount)
            InheritParagraphMarking(*this, Sel, count - LastSelParagraphCount);
        else if (count == LastSelParagraphCount - 1)
            ResolveJoinedParagraphMarking(Obj(Obj(Sel, "Paragraphs").get(), "First").get());
    } catch (...) {
        if (FModule != nullptr)
            FModule->AddToLog("ERROR - paragraph marking update failed on WindowSelectionChange");
    }
    LastSelParagraphCount = count;
}

void TWordHost::ResolveJoinedParagraphMarking(com::IDispatch* para) {
    const std::vector<std::string> names = ParaMarkBookmarksAt(para);
    if (names.size() < 2) return;
    TOleObject doc = Obj(Obj(para, "Range").get(), "Document");
    const std::string m1 = GetDocVariable(doc.get(), names[0]);
    const std::string m2 = GetDocVariable(doc.get(), names[1]);
    const auto level = [this](const std::string& marking) {
        return FModule != nullptr ? FModule->getClassLevel(marking) : -1;
    };
    const std::string& winner = level(m1) < level(m2) ? m2 : m1;
    // Two marks without markings give nothing to keep; they stay as they are.
    if (winner.empty()) return;
    ApplyParagraphMarking(para, winner);
}

// ---- commands on the selection ----

namespace {

// The application's selection, its document and its paragraphs; false when the
// selection cannot be read (no document open).
bool ReadSelection(TAddInModule* module, TOleObject& doc, std::vector<TOleObject>& paragraphs) {
    try {
        if (module == nullptr || !module->WDApp()) return false;
        TOleObject sel = Obj(module->WDApp().get(), "Selection");
        doc = Obj(sel.get(), "Document");
        paragraphs = ParagraphList(Obj(sel.get(), "Paragraphs").get());
        return static_cast<bool>(doc);
    } catch (...) {
        return false;
    }
}

TOleObject ActiveDocumentOf(TAddInModule* module) {
    try {
        if (module == nullptr || !module->WDApp()) return {};
        return Obj(module->WDApp().get(), "ActiveDocument");
    } catch (...) {
        return {};
    }
}

// The classification dialog over marking; the marking chosen, '' when not OK.
std::string ChooseMarking(const std::string& marking) {
    if (RelForm == nullptr) return "";
    RelForm->setRelFormFromXJSONStr(marking);
    if (RelForm->ShowModal() != vcl::mrOk) return "";
    return RelForm->getXJSONStrFromRelForm();
}

}  // namespace

void TWordHost::ClassifyParagraphClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (!ParagraphMarkingEnabled()) return;
    TOleObject doc;
    std::vector<TOleObject> paragraphs;
    if (!ReadSelection(FModule, doc, paragraphs) || paragraphs.empty()) return;

    std::string initial = ReadParagraphMarking(paragraphs.front().get());
    if (initial.empty()) initial = EffectiveParaMarkDefault();
    const std::string marking = ChooseMarking(initial);
    if (marking.empty()) return;

    const TBatchEnd end =
        RunBatch(doc.get(), paragraphs, AtLeastOne(paragraphs.size()), true, true,
                 [&](com::IDispatch* p) { return Marked(ApplyParagraphMarking(p, marking)); });
    if (end.Aborted) {
        FModule->AddToLog(AbortLine("ClassifyParagraphClick", "paragraph-marking", end));
        vcl::MessageDlg(NotMarkedBox, vcl::mtWarning, {vcl::mbOK});
    }
}

void TWordHost::ApplyQuickSelectMarkingToSelection(const std::string& markJSON) {
    if (!ParagraphMarkingEnabled() || markJSON.empty()) return;
    TOleObject doc;
    std::vector<TOleObject> paragraphs;
    if (!ReadSelection(FModule, doc, paragraphs) || paragraphs.empty()) return;

    const TBatchEnd end =
        RunBatch(doc.get(), paragraphs, AtLeastOne(paragraphs.size()), paragraphs.size() > 1, true,
                 [&](com::IDispatch* p) { return Marked(ApplyParagraphMarking(p, markJSON)); });
    if (end.Aborted) {
        FModule->AddToLog(
            AbortLine("ApplyQuickSelectMarkingToSelection", "paragraph-marking", end));
        vcl::MessageDlg(NotMarkedBox, vcl::mtWarning, {vcl::mbOK});
    }
}

void TWordHost::ClearParagraphClassificationClick(vcl::TObject* Sender,
                                                  com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (!ParagraphMarkingEnabled()) return;
    TOleObject doc;
    std::vector<TOleObject> paragraphs;
    if (!ReadSelection(FModule, doc, paragraphs) || paragraphs.empty()) return;

    const TBatchEnd end =
        RunBatch(doc.get(), paragraphs, AtLeastOne(paragraphs.size()), true, true,
                 [](com::IDispatch* p) { return Marked(ClearParagraphMarking(p)); });
    if (end.Aborted) {
        FModule->AddToLog(AbortLine("ClearParagraphClassificationClick", "paragraph-clear", end));
        vcl::MessageDlg(NotClearedBox, vcl::mtWarning, {vcl::mbOK});
    }
}

// ---- commands on the document ----

void TWordHost::ClassifyAllUnmarkedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (!ParagraphMarkingEnabled()) return;
    TOleObject doc = ActiveDocumentOf(FModule);
    if (!doc) return;
    const std::string marking = ChooseMarking(EffectiveParaMarkDefault());
    if (marking.empty()) return;

    const std::vector<TOleObject> paragraphs = ParagraphList(Obj(doc.get(), "Paragraphs").get());
    std::int32_t classified = 0;
    // Blank paragraphs too: a paragraph typed into later keeps the marking it has.
    RunBatch(doc.get(), paragraphs, AtLeastOne(paragraphs.size()), true, false,
             [&](com::IDispatch* p) {
                 if (ReadParagraphMarking(p).empty() && ApplyParagraphMarking(p, marking))
                     ++classified;
                 return TItemResult::irPassed;
             });
    vcl::MessageDlg(
        "Classified " + std::to_string(classified) + " previously unmarked paragraph(s).",
        vcl::mtInformation, {vcl::mbOK});
}

void TWordHost::VerifyParagraphMarkingsClick(vcl::TObject* Sender,
                                             com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (!ParagraphMarkingEnabled()) return;
    TOleObject doc = ActiveDocumentOf(FModule);
    if (!doc) return;
    VerifyAndRefreshParagraphMarkings(doc.get(), true);
}

void TWordHost::VerifyAndRefreshParagraphMarkings(com::IDispatch* doc, bool showReport) {
    const std::vector<TOleObject> paragraphs = ParagraphList(Obj(doc, "Paragraphs").get());
    std::int32_t verified = 0, unclassified = 0, leftovers = 0, duplicates = 0;
    const TBatchEnd end = RunBatch(
        doc, paragraphs, AtLeastOne(paragraphs.size()), true, true,
        [&](com::IDispatch* p) {
            const std::string marking = ReadParagraphMarking(p);
            if (!marking.empty()) {
                SetParagraphHighlight(p, false);
                // Rewritten with the display settings in force now.
                if (!ApplyParagraphMarking(p, marking)) return TItemResult::irFailed;
                ++verified;
                return TItemResult::irDone;
            }
            if (ParagraphHasText(p)) {
                SetParagraphHighlight(p, true);
                ++unclassified;
            }
            return TItemResult::irPassed;
        },
        [&] {
            RemoveOrphanedMarkShapes(doc, 0);
            leftovers = RemoveObsoleteV1ParaMarkControls(doc, 0);
            duplicates = RemoveDuplicateMarkShapes(doc);
        });
    if (end.Aborted && FModule != nullptr)
        FModule->AddToLog(AbortLine("VerifyAndRefreshParagraphMarkings", "paragraph-marking", end));
    if (!showReport) return;

    std::string report = std::to_string(verified) + " paragraph marking(s) verified.";
    if (unclassified > 0)
        report += " " + std::to_string(unclassified) +
                  " paragraph(s) with text have no classification and were highlighted.";
    if (leftovers > 0)
        report += " " + std::to_string(leftovers) +
                  " leftover marking(s) from an older Sorvane version were removed.";
    if (duplicates > 0)
        report += " " + std::to_string(duplicates) + " duplicate marking shape(s) were removed.";
    vcl::MessageDlg(report, vcl::mtInformation, {vcl::mbOK});
}

void TWordHost::CleanUpPageMarkingsClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (!ParagraphMarkingEnabled()) return;
    TOleObject doc = ActiveDocumentOf(FModule);
    if (!doc) return;
    std::int32_t page = 0;
    try {
        TOleObject range = Obj(Obj(FModule->WDApp().get(), "Selection").get(), "Range");
        page =
            com::DispGet(range.get(), "Information", {TVariant(wdActiveEndPageNumber)}).AsInteger();
    } catch (...) {
        page = 0;
    }
    if (page < 1) {
        vcl::MessageDlg("Could not determine the current page.", vcl::mtError, {vcl::mbOK});
        return;
    }

    // Duplicates are looked for in the whole document: a copy may sit on any page.
    const std::int32_t removed = RemoveOrphanedMarkShapes(doc.get(), page) +
                                 RemoveObsoleteV1ParaMarkControls(doc.get(), page) +
                                 RemoveDuplicateMarkShapes(doc.get());
    const std::int32_t refreshed = RefreshParagraphMarkingsOnPage(doc.get(), page);

    std::string text;
    if (removed == 0 && refreshed == 0) {
        text = "No stray markings found on page " + std::to_string(page) + ".";
    } else {
        if (removed > 0) text = std::to_string(removed) + " stray marking(s) removed";
        if (refreshed > 0) {
            if (!text.empty()) text += ", ";
            text += std::to_string(refreshed) + " marking(s) repositioned";
        }
        text += " on page " + std::to_string(page) + ".";
    }
    vcl::MessageDlg(text, vcl::mtInformation, {vcl::mbOK});
}

std::int32_t TWordHost::RefreshParagraphMarkingsOnPage(com::IDispatch* doc,
                                                       std::int32_t pageNumber) {
    TOleObject range = GetPageRange(doc, pageNumber);
    const std::vector<TOleObject> paragraphs = ParagraphList(Obj(range.get(), "Paragraphs").get());
    if (paragraphs.empty()) return 0;
    std::int32_t refreshed = 0;
    const TBatchEnd end = RunBatch(doc, paragraphs, AtLeastOne(paragraphs.size()), true, true,
                                   [&](com::IDispatch* p) {
                                       const std::string marking = ReadParagraphMarking(p);
                                       if (marking.empty()) return TItemResult::irPassed;
                                       if (!ApplyParagraphMarking(p, marking))
                                           return TItemResult::irFailed;
                                       ++refreshed;
                                       return TItemResult::irDone;
                                   });
    if (end.Aborted && FModule != nullptr)
        FModule->AddToLog(AbortLine("RefreshParagraphMarkingsOnPage", "paragraph-marking", end));
    return refreshed;
}

}  // namespace sorvane
