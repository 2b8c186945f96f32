// The Outlook walk: the add-in library started in Outlook with its explorer window, the
// explorer's ribbon shown until the start-up load has refreshed it, and stopped.

#include <cstdio>

#include "platform/om/outlook/OutlookDriver.h"
#include "platform/om/outlook/OutlookObjects.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

int RunOutlook(const std::string& libraryPath, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "%sthe Outlook walk takes no arguments\n", HostProgramPrefix);
        return 2;
    }
    auto app = com::MakeComObject<om::outlook::TOlApplication>();
    om::outlook::TOutlookDriver driver(*app);
    driver.NewExplorer();
    THostSession session("Outlook", static_cast<om::outlook::IOlApplication*>(app.get()));
    Step("Outlook", "the add-in library started in Outlook");
    session.Start(libraryPath, "Microsoft.Outlook.Explorer");
    session.Pump(1000);
    if (session.Stop() != com::S_OK) {
        std::fprintf(stderr, "%sthe library did not allow unloading\n", HostProgramPrefix);
        return 1;
    }
    return 0;
}

}  // namespace testkit
