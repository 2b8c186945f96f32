// Word's document events as the add-in routes them to the host: the handling of an
// opened document, which runs later as deferred work, the save, print and close gates,
// and the default marking of a new document.

#include "office/WordHost.h"
#include "core/EventAudit.h"
#include "dialogs/ReleaseForm.h"
#include "office/OfficeScopes.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using com::TVariant;

constexpr const char* ClearedProperty = "SorvaneClassificationCleared";
constexpr const char* PendingProperty = "SorvaneLabelPending";
constexpr const char* MarkingTag = "Sorvane_Class";

// The module's answers to the close question.
constexpr std::int32_t AnswerCancel = 2;
constexpr std::int32_t AnswerYes = 6;
constexpr std::int32_t AnswerNo = 7;

std::string Text(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsString();
}

std::int32_t Count(com::IDispatch* collection) {
    return com::DispGet(collection, "Count").AsInteger();
}

TOleObject Item(com::IDispatch* collection, std::int32_t i) {
    return com::DispGetObject(collection, "Item", {TVariant(i)});
}

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// The document's visible markings go, text and all: every marking control of every
// header and footer, the last one first.
void RemoveMarkingControls(com::IDispatch* doc) {
    const TOleObject sections = com::DispGetObject(doc, "Sections");
    const std::int32_t n = Count(sections.get());
    for (std::int32_t s = 1; s <= n; ++s) {
        const TOleObject section = Item(sections.get(), s);
        for (std::int32_t kind = 1; kind <= 3; ++kind)
            for (const char* side : {"Headers", "Footers"}) {
                const TOleObject story = Item(com::DispGetObject(section.get(), side).get(), kind);
                const TOleObject controls = com::DispGetObject(
                    com::DispGetObject(story.get(), "Range").get(), "ContentControls");
                for (std::int32_t i = Count(controls.get()); i >= 1; --i) {
                    const TOleObject cc = Item(controls.get(), i);
                    if (Text(cc.get(), "Tag") != MarkingTag) continue;
                    com::DispPut(cc.get(), "LockContents", TVariant(false));
                    com::DispPut(cc.get(), "LockContentControl", TVariant(false));
                    com::DispCall(cc.get(), "Delete", {TVariant(true)});
                }
            }
    }
}

// Shown to a person: it has a visible window in a visible Word.
bool ShownToAPerson(com::IDispatch* app, com::IDispatch* doc) {
    const TOleObject windows = com::DispGetObject(doc, "Windows");
    return Count(windows.get()) >= 1 &&
           com::DispGet(Item(windows.get(), 1).get(), "Visible").AsBool() &&
           com::DispGet(app, "Visible").AsBool();
}

}  // namespace

// ---- opening ----

void TWordHost::DocumentOpened(const std::string& AName) {
    if (FModule == nullptr) return;
    // By the time the work runs the host may have been replaced: it asks the module.
    TAddInModule* module = FModule;
    module->Defer([module, AName] {
        if (auto* host = dynamic_cast<TWordHost*>(module->Host()))
            host->HandleOpenedDocument(AName);
    });
}

void TWordHost::HandleOpenedDocument(const std::string& AName) {
    if (!FModule->WDApp()) return;
    com::IDispatch* app = FModule->WDApp().get();
    const TOleObject documents = com::DispGetObject(app, "Documents");
    TOleObject doc;
    const std::int32_t n = Count(documents.get());
    for (std::int32_t i = 1; i <= n && !doc; ++i) {
        TOleObject candidate = Item(documents.get(), i);
        // Exact: on Linux two names that differ in case are two files.
        if (Text(candidate.get(), "FullName") == AName) doc = candidate;
    }
    if (!doc) return;  // closed before the work ran

    const std::string marking = DocumentMarkingOf(doc.get());
    const bool readOnly = com::DispGet(doc.get(), "ReadOnly").AsBool();
    if (marking.empty()) {
        if (getCustomWordProp(doc.get(), ClearedProperty).empty()) return;
        if (readOnly) {
            // Told only; the property stays for an opening that can act on it.
            FModule->ConfirmClearedLabel(true);
            return;
        }
        com::DispCall(doc.get(), "Activate");
        if (FModule->ConfirmClearedLabel(false)) RemoveMarkingControls(doc.get());
        // Asked once, whatever the answer.
        setCustomWordProp(doc.get(), ClearedProperty, "");
        return;
    }

    // Documents opened by a hidden Word (automation) were not read by a person.
    if (ShownToAPerson(app, doc.get()))
        FModule->GetAudit().Read(AuditSessionKey(doc.get()), Text(doc.get(), "FullName"), marking,
                                 "");
    if (getCustomWordProp(doc.get(), PendingProperty) == "yes") {
        com::DispCall(doc.get(), "Activate");
        if (FModule->ConfirmPendingLabel(marking)) {
            // The marking lands in the document just made active.
            ApplyMarking(marking);
            setCustomWordProp(doc.get(), PendingProperty, "");
        }
    }
    if (!readOnly && FModule->MarkingDatesDue(marking)) {
        com::DispCall(doc.get(), "Activate");
        FModule->CheckMarkingDates(marking);
    }
}

// ---- save, print and close ----

void TWordHost::DocumentBeforeSave(com::IDispatch* Doc, com::VARIANT_BOOL& SaveAsUI,
                                   com::VARIANT_BOOL& Cancel) {
    if (Cancel != com::VARIANT_FALSE || Doc == nullptr || FModule == nullptr) return;
    const TEventDocScope scope(FEventDoc, Doc);
    VerifyAndUpdateDocumentClassification(Doc, false);
    if (WordSwitches[2] && DocumentMarkingOf(Doc).empty()) {
        ErrorBox(
            "Document has not been classified.\r(classify the document and save it afterwards.)");
        Cancel = com::VARIANT_TRUE;
        return;
    }
    const bool saveAs = SaveAsUI != com::VARIANT_FALSE;
    const std::string fullName = Text(Doc, "FullName");
    if (!FModule->TdfBeforeSave(fullName, DocumentMarkingOf(Doc), saveAs)) {
        Cancel = com::VARIANT_TRUE;
        return;
    }
    const std::string marking = DocumentMarkingOf(Doc);
    FModule->SyncStanagLabel(Doc, marking);
    FModule->BeginAuditSave(Doc, fullName, marking, saveAs);
}

void TWordHost::DocumentBeforePrint(com::IDispatch* Doc, com::VARIANT_BOOL& Cancel) {
    if (Cancel != com::VARIANT_FALSE || Doc == nullptr || !WordSwitches[2]) return;
    const TEventDocScope scope(FEventDoc, Doc);
    if (DocumentMarkingOf(Doc).empty()) {
        ErrorBox(
            "Document has not been classified.\r(classify the document and print it afterwards.)");
        Cancel = com::VARIANT_TRUE;
    }
}

void TWordHost::DocumentBeforeClose(com::IDispatch* Doc, com::VARIANT_BOOL& Cancel) {
    if (Cancel != com::VARIANT_FALSE || Doc == nullptr || FModule == nullptr) return;
    switch (FModule->TdfCloseChoice(Text(Doc, "FullName"), com::DispGet(Doc, "Saved").AsBool())) {
        case AnswerCancel:
            Cancel = com::VARIANT_TRUE;
            break;
        case AnswerYes:
            // Through the save gate, which queues the save into the container.
            com::DispCall(Doc, "Save");
            break;
        case AnswerNo:
            // Closes without Word asking again: the container keeps what it had.
            com::DispPut(Doc, "Saved", TVariant(true));
            break;
        default:
            break;
    }
    if (Cancel == com::VARIANT_FALSE) FModule->GetAudit().Close(AuditSessionKey(Doc));
}

// ---- new documents ----

void TWordHost::NewDocument(com::IDispatch* Doc) {
    try {
        const TEventDocScope scope(FEventDoc, Doc);
        // An empty default would be read by the dialog as its first classification.
        if (UseDefaultMarking && !DefaultMarking.empty() && FModule != nullptr) {
            FModule->setRelForm(DefaultMarking);
            ClassificationFormat.app = "Word";
            if (RelForm == nullptr)
                throw rtl::Exception("The classification dialog does not exist.");
            RelForm->buildMarking();
            LastXMarkingStr = RelForm->xMarkingStr;
            AddMarker2Doc();
            if (WordSwitches[3]) {
                try {
                    const TOleObject paragraphs = com::DispGetObject(Doc, "Paragraphs");
                    if (Count(paragraphs.get()) >= 1)
                        ApplyParagraphMarking(Item(paragraphs.get(), 1).get(), DefaultMarking);
                } catch (...) {
                    FModule->AddToLog(
                        "ERROR - could not apply default paragraph marking to new document");
                }
            }
        }
    } catch (...) {
        SeedSelectionWatcher(Doc);
        throw;
    }
    SeedSelectionWatcher(Doc);
}

void TWordHost::SeedSelectionWatcher(com::IDispatch* Doc) {
    // The new document's paragraphs are not newly typed ones.
    try {
        LastSelDocName = Text(Doc, "Name");
    } catch (...) {
        LastSelDocName.clear();
    }
    try {
        LastSelParagraphCount = Count(com::DispGetObject(Doc, "Paragraphs").get());
    } catch (...) {
        LastSelParagraphCount = 0;
    }
}

}  // namespace sorvane
