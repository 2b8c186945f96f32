// The Excel walk: Excel's object model hosts the add-in library as Excel does; a
// workbook of the sample folder is opened (or made, when the file does not exist yet),
// marked with a quick-select entry of the ribbon, saved, closed and opened once more.
// Every line after an action says what the object model then holds.
//
//   sorvane_office_host excel [--library PATH] FILE.xlsx [CONTROL]
//
// CONTROL is the ribbon's quick-select button clicked (svQS1 unless given).

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/rtl/Files.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

namespace {

using om::excel::TExcelWorkbook;

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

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

// The start-up load fills the ribbon: its refresh (Invalidate, which the ribbon
// answers on the loop) comes once the configuration is read; an empty entry means the
// library found none.
void AwaitStartupLoad(THostSession& session, const std::string& control) {
    if (!session.PumpUntil([&] { return session.InvalidateCount() > 0; }, 5000)) {
        Say("    no refresh of the ribbon within 5 s");
        return;
    }
    session.Pump(200);
    const std::string label = session.Label(control);
    Say("    the start-up load refreshed the ribbon; " + control + " reads " + Quoted(label) +
        (label.empty() ? ": no configuration was loaded" : ""));
}

int Walk(const std::string& libraryPath, const std::string& path, const std::string& control) {
    auto app = com::MakeComObject<om::excel::TExcelApplication>();
    om::excel::TExcelDriver driver(*app);
    THostSession session("Excel", static_cast<om::excel::IExcelApplication*>(app.get()));

    Step("Excel starts", "the add-in registered in the installation is loaded and connected");
    session.Start(libraryPath, "Microsoft.Excel.Workbook");
    AwaitStartupLoad(session, control);

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    Step(exists ? "Excel opens " + path : "Excel makes a new workbook for " + path);
    com::TComPtr<TExcelWorkbook> wb(exists ? &driver.Open(path) : &driver.NewWorkbook());
    // The open handling waits for the configuration and runs on the add-in's deferral
    // timer; a question it asks is answered inside this pump.
    const std::string cleared = Property(*wb, "SorvaneClassificationCleared");
    session.PumpUntil([&] { return Property(*wb, "SorvaneClassificationCleared") != cleared; },
                      2000);
    SayWorkbook(*wb);

    Step("Quick select", "the ribbon's " + Quoted(session.Label(control)) + " entry (" + control +
                             ") marks the workbook");
    const std::string before = Headers(*wb);
    session.Click(control);
    session.PumpUntil([&] { return Headers(*wb) != before; }, 1000);
    SayWorkbook(*wb);

    Step("Save", "the save gate checks the marking and rewrites the headers from it");
    if (!exists) driver.AnswerSaveAs(path);
    driver.Save(*wb);
    session.Pump(1000);
    Say(std::string("    ") + (wb->Saved() ? "saved" : "not saved") + " to " + wb->FullName());

    Step("Close");
    const bool closed = driver.Close(*wb);
    Say(std::string("    ") + (closed ? "closed" : "the close was cancelled"));
    wb.Reset();
    session.Pump(500);
    if (!closed) {
        session.Stop();
        return 1;
    }

    Step("Excel opens " + path + " again", "what the object model reads from the saved file");
    wb = com::TComPtr<TExcelWorkbook>(&driver.Open(path));
    session.Pump(1500);
    SayWorkbook(*wb);
    driver.Close(*wb);
    wb.Reset();
    session.Pump(500);

    Step("Excel closes", "the add-in is disconnected and the library unloaded");
    const com::HRESULT unload = session.Stop();
    Say(std::string("    DllCanUnloadNow: ") + (unload == com::S_OK ? "S_OK" : "S_FALSE"));
    return 0;
}

}  // namespace

int RunExcel(const std::string& libraryPath, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: sorvane_office_host excel [--library PATH] FILE.xlsx [CONTROL]\n",
                   stderr);
        return 2;
    }
    try {
        return Walk(libraryPath, rtl::ExpandFileName(args[0]), args.size() > 1 ? args[1] : "svQS1");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", HostProgramPrefix, e.what());
        return 1;
    }
}

}  // namespace testkit
