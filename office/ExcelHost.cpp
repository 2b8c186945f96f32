// The Excel host itself: the bridge operations the core calls, the workbook it works on
// and the edit-mode test.

#include "office/ExcelHost.h"

#include "core/DebugTrace.h"
#include "dialogs/ReleaseForm.h"
#include "platform/com/LateBound.h"

namespace sorvane {

std::string TExcelHost::AppName() {
    return "Excel";
}

com::TComPtr<com::IDispatch> TExcelHost::TargetWorkbook() {
    if (FEventDoc) return FEventDoc;
    if (FModule == nullptr || !FModule->XLApp()) return {};
    return com::DispGet(FModule->XLApp().get(), "ActiveWorkbook").AsDispatch();
}

std::string TExcelHost::CurrentMarking() {
    const std::string marking = getCustomExcelProp(MarkingPropertyName);
    // The dialog then opens on the configured default, whether or not new workbooks
    // receive it.
    return marking.empty() ? DefaultMarking : marking;
}

void TExcelHost::ApplyMarking(const std::string& markingJSON) {
    if (FModule == nullptr) throw rtl::Exception("The Excel host has no module.");
    FModule->setRelForm(markingJSON);
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    RelForm->buildMarking();
    LastMarkingStr = RelForm->markingStr;
    LastXMarkingStr = RelForm->xMarkingStr;
    AddMarker2Excel();
}

bool TExcelHost::CellEditActive() {
    try {
        if (FModule == nullptr || !FModule->XLApp()) return false;
        const com::TComPtr<com::IDispatch> bars =
            com::DispGetObject(FModule->XLApp().get(), "CommandBars");
        // Excel disables its new-file command while a cell is in edit mode.
        return !com::DispCall(bars.get(), "GetEnabledMso", {com::TVariant("FileNewDefault")})
                    .AsBool();
    } catch (...) {
        TraceMsg("ExcelHost.TExcelHost.CellEditActive");
        return false;
    }
}

bool TExcelHost::ReadyForMarking() {
    if (!CellEditActive()) return true;
    Notify(1, "Classification not changed",
           "A cell is being edited. Finish editing the cell (press Enter or Esc), then classify "
           "again.");
    return false;
}

}  // namespace sorvane
