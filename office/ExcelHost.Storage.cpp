// How the Excel host stores a marking in a workbook: the visible text in the worksheets'
// centre headers and footers, and the marking JSON in a custom document property.

#include "office/ExcelHost.h"
#include "core/DebugTrace.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

// Excel keeps a header or footer section short; the marking must fit with room to spare.
constexpr std::size_t MaxMarkingUnits = 250;

constexpr const char* TooLongText =
    "The Excel classification cannot exceed 250 characters. Choose a shorter marking.";
constexpr const char* NotAppliedText =
    "Excel could not apply the classification. Finish editing the cell, check sheet "
    "protection, and retry.\r\r";
constexpr const char* NoPropertyText =
    "The marking cannot be stored: the configuration names no marking property.";

}  // namespace

void TExcelHost::WriteSheets(com::IDispatch* wb, const std::string& text) {
    if (!ExcelSwitches[0] && !ExcelSwitches[1]) return;
    const std::int32_t count =
        com::DispGet(com::DispGetObject(wb, "Worksheets").get(), "Count").AsInteger();
    for (std::int32_t i = 1; i <= count; ++i) {
        // The collection is asked afresh for every sheet: writing may change it.
        const com::TComPtr<com::IDispatch> sheet = com::DispGetObject(
            com::DispGetObject(wb, "Worksheets").get(), "Item", {com::TVariant(i)});
        const com::TComPtr<com::IDispatch> setup = com::DispGetObject(sheet.get(), "PageSetup");
        if (ExcelSwitches[0]) com::DispPut(setup.get(), "CenterHeader", com::TVariant(text));
        if (ExcelSwitches[1]) com::DispPut(setup.get(), "CenterFooter", com::TVariant(text));
    }
}

void TExcelHost::AddMarker2Excel() {
    // Both refusals come before any sheet changes.
    if (rtl::Utf8ToUtf16(LastMarkingStr).size() > MaxMarkingUnits)
        throw rtl::Exception(TooLongText);
    if (MarkingPropertyName.empty()) throw rtl::Exception(NoPropertyText);
    const com::TComPtr<com::IDispatch> wb = TargetWorkbook();
    if (!wb) throw rtl::Exception("There is no workbook to mark.");
    try {
        WriteSheets(wb.get(), LastMarkingStr);
    } catch (const rtl::Exception& e) {
        // Typically a cell in edit mode or a protected sheet: say what to do about it.
        throw rtl::Exception(NotAppliedText + std::string(e.what()));
    }
    // Stored only once every sheet shows it, so a refused write keeps the old marking.
    setCustomExcelProp(MarkingPropertyName, LastXMarkingStr);
}

void TExcelHost::VerifyExcelMarker() {
    if (FModule == nullptr) throw rtl::Exception("The Excel host has no module.");
    const std::string marking = getCustomExcelProp(MarkingPropertyName);
    FModule->buildMarking(marking);
    const com::TComPtr<com::IDispatch> wb = TargetWorkbook();
    if (!wb) throw rtl::Exception("There is no workbook to mark.");
    WriteSheets(wb.get(), LastMarkingStr);
}

bool TExcelHost::verifyMarkerInSheet() {
    if (getCustomExcelProp(MarkingPropertyName).empty()) return false;
    VerifyExcelMarker();
    return true;
}

void TExcelHost::setCustomExcelProp(const std::string& name, const std::string& value) {
    if (name.empty()) throw rtl::Exception(NoPropertyText);
    const com::TComPtr<com::IDispatch> wb = TargetWorkbook();
    if (!wb) throw rtl::Exception("There is no workbook to mark.");
    WriteCustomDocProperty(wb.get(), name, value);
}

std::string TExcelHost::getCustomExcelProp(const std::string& name) {
    if (name.empty()) return "";
    try {
        const com::TComPtr<com::IDispatch> wb = TargetWorkbook();
        return wb ? ReadCustomDocProperty(wb.get(), name) : std::string();
    } catch (...) {
        TraceMsg("ExcelHost.TExcelHost.getCustomExcelProp");
        return "";
    }
}

}  // namespace sorvane
