/*
 * Plays the user's part in adding sheets and protecting worksheets, working directly on the
 * application and workbook objects that the driver's caller also uses.
 */
#include "platform/om/excel/ExcelDriver.h"

namespace om::excel {

TExcelDriver::TExcelDriver(TExcelApplication& app) : TOfficeDriverBase(app, app.Ui), FApp(&app) {}

TExcelDriver::~TExcelDriver() {
    // The application can outlive the driver and would go on rejecting changes.
    FApp->EditMode = false;
}

com::IDispatch* TExcelDriver::NewSheet(TExcelWorkbook& wb, bool chart) {
    FApp->CheckNotEditing();
    auto data = std::make_shared<TSheetData>();
    data->Kind = chart ? TSheetKind::skChart : TSheetKind::skWorksheet;
    data->Name = wb.FreeSheetName(chart ? "Chart" : "Sheet");
    com::TComPtr<com::IDispatch> sheet(wb.AddSheet(data));
    // Done before the event, so handlers see an unsaved workbook.
    wb.NoteChanged();
    FApp->Fire(xeWorkbookNewSheet, {WorkbookValue(&wb), com::TVariant(sheet.get())});
    return sheet.get();
}

void TExcelDriver::Protect(TExcelWorkbook& wb, const std::string& sheet, bool on) {
    for (const auto& s : wb.Worksheets())
        if (SameName(s->Name, sheet)) {
            s->Protected = on;
            return;
        }
    throw EOmError("No worksheet is named " + sheet + ".");
}

}  // namespace om::excel
