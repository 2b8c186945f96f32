// The Excel walk: the add-in library started in Excel, its ribbon shown until the
// start-up load has refreshed it, the quick-select captions printed, and stopped.

#include <cstdio>

#include "platform/om/excel/ExcelObjects.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

int RunExcel(const std::string& libraryPath, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "%sthe Excel walk takes no arguments\n", HostProgramPrefix);
        return 2;
    }
    auto app = com::MakeComObject<om::excel::TExcelApplication>();
    THostSession session("Excel", static_cast<om::excel::IExcelApplication*>(app.get()));
    Step("Excel", "the add-in library started in Excel");
    session.Start(libraryPath, "Microsoft.Excel.Workbook");
    session.Pump(1000);
    const TRibbonStandIn* ribbon = session.Ribbon("Microsoft.Excel.Workbook");
    for (const TRibbonControl& c : ribbon ? ribbon->Controls() : std::vector<TRibbonControl>{})
        if (c.Id.starts_with("svQS") && session.Visible(c.Id))
            Say("    quick select " + c.Id + ": " + c.Label);
    if (session.Stop() != com::S_OK) {
        std::fprintf(stderr, "%sthe library did not allow unloading\n", HostProgramPrefix);
        return 1;
    }
    return 0;
}

}  // namespace testkit
