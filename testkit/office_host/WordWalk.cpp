// The Word walk: the add-in library started in Word, its ribbon shown until the
// start-up load has refreshed it, the quick-select captions printed, and stopped.

#include <cstdio>

#include "platform/om/word/WordObjects.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

int RunWord(const std::string& libraryPath, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "%sthe Word walk takes no arguments\n", HostProgramPrefix);
        return 2;
    }
    auto app = com::MakeComObject<om::word::TWordApplication>();
    THostSession session("Word", static_cast<om::word::IWordApplication*>(app.get()));
    Step("Word", "the add-in library started in Word");
    session.Start(libraryPath, "Microsoft.Word.Document");
    session.Pump(1000);
    const TRibbonStandIn* ribbon = session.Ribbon("Microsoft.Word.Document");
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
