// Excel's events as the add-in routes them to the host: the open handling, which runs
// later as deferred work, the close, save and print gates, and the marking of new
// workbooks and sheets.

#include "office/ExcelHost.h"
#include "core/EventAudit.h"
#include "office/OfficeScopes.h"
#include "platform/com/LateBound.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

constexpr const char* ClearedProperty = "SorvaneClassificationCleared";
constexpr const char* PendingProperty = "SorvaneLabelPending";

// Excel's answers to the close question, as the module gives them.
constexpr std::int32_t AnswerCancel = 2;
constexpr std::int32_t AnswerYes = 6;
constexpr std::int32_t AnswerNo = 7;

std::string Text(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsString();
}

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// The header or footer of every worksheet that shows exactly text is emptied.
void ClearSheetsShowing(com::IDispatch* wb, const std::string& text) {
    const std::int32_t count =
        com::DispGet(com::DispGetObject(wb, "Worksheets").get(), "Count").AsInteger();
    for (std::int32_t i = 1; i <= count; ++i) {
        const com::TComPtr<com::IDispatch> sheet = com::DispGetObject(
            com::DispGetObject(wb, "Worksheets").get(), "Item", {com::TVariant(i)});
        const com::TComPtr<com::IDispatch> setup = com::DispGetObject(sheet.get(), "PageSetup");
        for (const char* member : {"CenterHeader", "CenterFooter"})
            if (Text(setup.get(), member) == text)
                com::DispPut(setup.get(), member, com::TVariant(""));
    }
}

}  // namespace

void TExcelHost::WorkbookOpened(const std::string& AName) {
    if (FModule == nullptr) return;
    // By the time the work runs the host may have been replaced: it asks the module.
    TAddInModule* module = FModule;
    module->Defer([module, AName] {
        if (auto* host = dynamic_cast<TExcelHost*>(module->Host()))
            host->HandleOpenedWorkbook(AName);
    });
}

void TExcelHost::HandleOpenedWorkbook(const std::string& AName) {
    if (!FModule->XLApp()) return;
    const com::TComPtr<com::IDispatch> books =
        com::DispGetObject(FModule->XLApp().get(), "Workbooks");
    const std::int32_t count = com::DispGet(books.get(), "Count").AsInteger();
    com::TComPtr<com::IDispatch> wb;
    for (std::int32_t i = 1; i <= count && !wb; ++i) {
        const com::TComPtr<com::IDispatch> candidate =
            com::DispGetObject(books.get(), "Item", {com::TVariant(i)});
        // Exact: on Linux two names that differ in case are two files.
        if (Text(candidate.get(), "FullName") == AName) wb = candidate;
    }
    if (!wb) return;  // closed before the work ran

    // The property readers below work on the active workbook.
    com::DispCall(wb.get(), "Activate");
    const std::string marking = getCustomExcelProp(MarkingPropertyName);
    const std::string cleared = getCustomExcelProp(ClearedProperty);
    const bool readOnly = com::DispGet(wb.get(), "ReadOnly").AsBool();

    if (marking.empty() && !cleared.empty()) {
        if (readOnly) {
            FModule->ConfirmClearedLabel(true);  // told only; the property stays for later
        } else {
            if (FModule->ConfirmClearedLabel(false))
                ClearSheetsShowing(wb.get(), FModule->buildMarking(cleared));
            // Asked once, whatever the answer.
            setCustomExcelProp(ClearedProperty, "");
        }
    }

    if (marking.empty()) return;
    const std::int32_t windows =
        com::DispGet(com::DispGetObject(wb.get(), "Windows").get(), "Count").AsInteger();
    // Workbooks opened by a hidden Excel (automation) were not read by a person.
    if (windows >= 1 && com::DispGet(FModule->XLApp().get(), "Visible").AsBool())
        FModule->GetAudit().Read(AuditSessionKey(wb.get()), Text(wb.get(), "FullName"), marking,
                                 "");
    if (getCustomExcelProp(PendingProperty) == "yes" && FModule->ConfirmPendingLabel(marking)) {
        ApplyMarking(marking);
        setCustomExcelProp(PendingProperty, "");
    }
    if (!readOnly) FModule->CheckMarkingDates(marking);
}

void TExcelHost::WorkbookBeforeClose(com::IDispatch* Wb, com::VARIANT_BOOL& Cancel) {
    if (Cancel) return;
    switch (TdfCloseChoice(Text(Wb, "FullName"), com::DispGet(Wb, "Saved").AsBool())) {
        case AnswerCancel:
            Cancel = com::VARIANT_TRUE;
            break;
        case AnswerYes:
            com::DispCall(Wb, "Save");
            break;
        case AnswerNo:
            // Closes without Excel asking again: the container keeps what it had.
            com::DispPut(Wb, "Saved", com::TVariant(true));
            break;
        default:
            break;
    }
    if (!Cancel && FModule != nullptr) FModule->GetAudit().Close(AuditSessionKey(Wb));
}

void TExcelHost::WorkbookBeforeSave(vcl::TObject* Sender, com::IDispatch* Wb,
                                    com::VARIANT_BOOL SaveAsUI, com::VARIANT_BOOL& Cancel) {
    (void)Sender;
    if (Cancel) return;
    const TEventDocScope scope(FEventDoc, Wb);
    const std::string marking = getCustomExcelProp(MarkingPropertyName);
    const std::string fullName = Text(Wb, "FullName");
    if (!TdfBeforeSave(fullName, marking, SaveAsUI != com::VARIANT_FALSE)) {
        Cancel = com::VARIANT_TRUE;
        return;
    }
    if (ExcelSwitches[2]) {
        if (marking.empty()) {
            ErrorBox(
                "Document has not been classified.\r(classify the document and save afterwards)");
            Cancel = com::VARIANT_TRUE;
            return;
        }
        VerifyExcelMarker();
    }
    SyncStanagLabel(Wb, marking);
    // Excel's after-save event completes the entry.
    if (FModule != nullptr)
        FModule->BeginAuditSave(Wb, fullName, marking, SaveAsUI != com::VARIANT_FALSE);
}

void TExcelHost::WorkbookBeforePrint(vcl::TObject* Sender, com::IDispatch* Wb,
                                     com::VARIANT_BOOL& Cancel) {
    (void)Sender;
    if (Cancel) return;
    const TEventDocScope scope(FEventDoc, Wb);
    if (getCustomExcelProp(MarkingPropertyName).empty()) {
        if (ExcelSwitches[2]) {
            ErrorBox(
                "Document has not been classified.\r(classify the document and print afterwards)");
            Cancel = com::VARIANT_TRUE;
        }
        // Nothing is stored, so nothing is shown: a refresh would print the first
        // configured classification's text on an unclassified workbook.
        return;
    }
    VerifyExcelMarker();
}

void TExcelHost::NewWorkbook(vcl::TObject* Sender, com::IDispatch* Wb) {
    (void)Sender;
    const TEventDocScope scope(FEventDoc, Wb);
    // An empty default would be read by the dialog as its first classification.
    if (UseDefaultMarking && !DefaultMarking.empty() &&
        getCustomExcelProp(MarkingPropertyName).empty())
        ApplyMarking(DefaultMarking);
}

void TExcelHost::WorkbookNewSheet(vcl::TObject* Sender, com::IDispatch* Wb, com::IDispatch* Sh) {
    (void)Sender;
    if (MarkingPropertyName.empty() || FModule == nullptr) return;
    const std::string marking = ReadCustomDocProperty(Wb, MarkingPropertyName);
    if (marking.empty()) return;
    const std::string text = FModule->buildMarking(marking);
    // Only worksheets carry the marking; a chart sheet has no _Worksheet.
    const auto sheet = com::QueryInterfaceOf<om::excel::IExcelWorksheet>(Sh);
    if (!sheet) return;
    const com::TComPtr<com::IDispatch> setup = com::DispGetObject(sheet.get(), "PageSetup");
    if (ExcelSwitches[0]) com::DispPut(setup.get(), "CenterHeader", com::TVariant(text));
    if (ExcelSwitches[1]) com::DispPut(setup.get(), "CenterFooter", com::TVariant(text));
}

}  // namespace sorvane
