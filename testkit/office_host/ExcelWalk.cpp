// The Excel walk: Excel's object model hosts the add-in library as Excel does; a
// workbook of the sample folder is opened (or made, when the file does not exist yet),
// marked with a quick-select entry of the ribbon, saved, closed and opened once more.
// Every line after an action says what the object model then holds.
//
//   sorvane_office_host excel [--library PATH] FILE.xlsx [CONTROL]
//
// CONTROL is the ribbon's quick-select button clicked (svQS1 unless given).


#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/rtl/Files.h"
#include "testkit/office_host/WalkSteps.h"

namespace testkit {

namespace {

using om::excel::TExcelWorkbook;

std::string Property(TExcelWorkbook& wb, const std::string& name) {
    const auto* p = wb.Properties()->FindCustom(name);
    return p ? p->Value.AsString() : std::string();
}

void SayWorkbook(TExcelWorkbook& wb) {
    const auto& props = wb.Properties()->Custom;
    if (props.empty()) Say("    custom properties: none");
    for (const auto& p : props) Say("    custom property " + p.Name + " = " + p.Value.AsString());
    for (const auto& sheet : wb.Worksheets())
        Say("    worksheet " + Quoted(sheet->Name) + ": centre header " +
            Quoted(sheet->Header.Center) + ", centre footer " + Quoted(sheet->Footer.Center));
}

std::string Headers(TExcelWorkbook& wb) {
    std::string all;
    for (const auto& sheet : wb.Worksheets()) all += sheet->Header.Center + "|";
    return all;
}

int Walk(const std::string& libraryPath, const std::string& path, const std::string& control) {
    auto app = com::MakeComObject<om::excel::TExcelApplication>();
    om::excel::TExcelDriver driver(*app);
    THostSession session("Excel", static_cast<om::excel::IExcelApplication*>(app.get()));
    TQuickSelectWalk<TExcelWorkbook> walk;
    walk.App = "Excel";
    walk.Open = [&](const std::string& file) {
        return com::TComPtr<TExcelWorkbook>(&driver.Open(file));
    };
    walk.Save = [&](TExcelWorkbook& wb) { driver.Save(wb); };
    walk.Close = [&](TExcelWorkbook& wb) { return driver.Close(wb); };
    walk.SayDocument = SayWorkbook;
    walk.RibbonId = "Microsoft.Excel.Workbook";
    walk.NewDocument = "a new workbook";
    walk.Marked = "the workbook";
    walk.SaveDetail = "the save gate checks the marking and rewrites the headers from it";
    walk.Make = [&] { return com::TComPtr<TExcelWorkbook>(&driver.NewWorkbook()); };
    walk.AnswerSaveAs = [&](const std::string& file) { driver.AnswerSaveAs(file); };
    // A question of the open handling is answered inside this pump.
    walk.AwaitOpen = [](THostSession& s, TExcelWorkbook& wb) {
        const std::string cleared = Property(wb, "SorvaneClassificationCleared");
        s.PumpUntil([&] { return Property(wb, "SorvaneClassificationCleared") != cleared; }, 2000);
    };
    walk.Marks = Headers;
    return RunQuickSelectWalk(session, walk, libraryPath, path, control);
}

}  // namespace

int RunExcel(const std::string& libraryPath, const std::vector<std::string>& args) {
    return QuickSelectCommand("sorvane_office_host excel [--library PATH] FILE.xlsx [CONTROL]",
                              args, [&](const std::string& path, const std::string& control) {
                                  return Walk(libraryPath, path, control);
                              });
}

}  // namespace testkit
