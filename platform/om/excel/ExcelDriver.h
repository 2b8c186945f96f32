#pragma once
// The test driver of the Excel stand-in: it answers Excel's own dialogs from queued
// answers, acts as the user would (new workbooks and sheets, opening, saving, printing,
// closing, activating), puts a cell into edit mode, protects sheets, and injects
// failures into chosen members.

#include "platform/om/common/OmApplication.h"
#include "platform/om/excel/ExcelObjects.h"

namespace om::excel {

class TExcelDriver : public TOfficeDriverBase {
  public:
    explicit TExcelDriver(TExcelApplication& app);
    ~TExcelDriver();

    // What Excel asked, in order ("SaveAs NAME -> PATH|Cancel", "SaveChanges NAME -> n").
    const std::vector<std::string>& Questions() const { return FApp->Questions; }

    TExcelWorkbook& NewWorkbook() { return *FApp->AddWorkbook(); }
    TExcelWorkbook& Open(const std::string& path, bool readOnly = false) {
        return *FApp->OpenWorkbook(path, readOnly);
    }
    // A new worksheet (or chart sheet) at the end, raising WorkbookNewSheet; its object.
    com::IDispatch* NewSheet(TExcelWorkbook& wb, bool chart = false);
    void Save(TExcelWorkbook& wb) { wb.Save(); }
    bool Close(TExcelWorkbook& wb) { return wb.Close(-2); }
    void Print(TExcelWorkbook& wb) { wb.PrintOut(); }
    void Activate(TExcelWorkbook& wb) { wb.Activate(); }

    // A cell is being edited until EndEditMode.
    void BeginEditMode() { FApp->EditMode = true; }
    void EndEditMode() { FApp->EditMode = false; }
    // The worksheet of that name (case ignored) is protected or not.
    void Protect(TExcelWorkbook& wb, const std::string& sheet, bool on = true);

  private:
    com::TComPtr<TExcelApplication> FApp;
};

}  // namespace om::excel
