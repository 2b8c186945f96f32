// sorvane_office_host: one Office application of the object models hosting the add-in
// library, as Office does, on the production UI loop it shares with the library.
//
//   sorvane_office_host <word|excel|powerpoint|outlook> [--library PATH] [walk args]
//
// --library defaults to libSorvane64.so in the program's own folder. Exit codes: 0 done,
// 1 a step failed (a "sorvane_office_host: ..." line on stderr), 2 a wrong command line.
//
// For the tests: --test-ticks CONTROL (instead of the walk) arms a host timer that prints
// "host tick <n>" every 200 ms, starts the session, pumps a second (the start-up load),
// prints "clicking CONTROL", clicks it (the library's boxes run on the same loop) and
// prints "click returned" once the click is over.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/om/outlook/OutlookObjects.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/Timers.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace {

using namespace testkit;

const char* const Usage =
    "usage: sorvane_office_host <word|excel|powerpoint|outlook> [--library PATH] [walk args]\n";

struct TApplicationKind {
    const char* Command;
    const char* OfficeApp;
    const char* RibbonId;
    int (*Walk)(const std::string&, const std::vector<std::string>&);
};

const TApplicationKind Kinds[] = {
    {"word", "Word", "Microsoft.Word.Document", RunWord},
    {"excel", "Excel", "Microsoft.Excel.Workbook", RunExcel},
    {"powerpoint", "PowerPoint", "Microsoft.PowerPoint.Presentation", RunPowerPoint},
    {"outlook", "Outlook", "Microsoft.Outlook.Explorer", RunOutlook},
};

// The host timer ticking while the library's box is shown.
int RunTicks(const TApplicationKind& kind, const std::string& libraryPath,
             const std::string& control) {
    com::TComPtr<com::IDispatch> app;
    com::TComPtr<om::outlook::TOlApplication> outlook;
    std::unique_ptr<om::outlook::TOutlookDriver> driver;
    const std::string name = kind.OfficeApp;
    if (name == "Word") {
        app = com::TComPtr<com::IDispatch>(static_cast<om::word::IWordApplication*>(
            com::MakeComObject<om::word::TWordApplication>().get()));
    } else if (name == "Excel") {
        app = com::TComPtr<com::IDispatch>(static_cast<om::excel::IExcelApplication*>(
            com::MakeComObject<om::excel::TExcelApplication>().get()));
    } else if (name == "PowerPoint") {
        app = com::TComPtr<com::IDispatch>(static_cast<om::ppt::IPptApplication*>(
            com::MakeComObject<om::ppt::TPptApplication>().get()));
    } else {
        outlook = com::MakeComObject<om::outlook::TOlApplication>();
        driver = std::make_unique<om::outlook::TOutlookDriver>(*outlook);
        driver->NewExplorer();
        app =
            com::TComPtr<com::IDispatch>(static_cast<om::outlook::IOlApplication*>(outlook.get()));
    }
    // Armed before the start: the unconfigured library's start-up load shows its box too.
    int ticks = 0;
    win::TTimer timer;
    timer.SetInterval(200);
    timer.OnTimer = [&](win::TTimer&) { Say("host tick " + std::to_string(++ticks)); };
    THostSession session(kind.OfficeApp, app.get());
    session.Start(libraryPath, kind.RibbonId);
    session.Pump(1000);
    Say("clicking " + control);
    session.Click(control);
    Say("click returned");
    timer.SetEnabled(false);
    if (session.Stop() != com::S_OK) {
        std::fprintf(stderr, "%sthe library did not allow unloading\n", HostProgramPrefix);
        return 1;
    }
    return 0;
}

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const TApplicationKind* kind = nullptr;
    for (const TApplicationKind& k : Kinds)
        if (argv[1] == std::string(k.Command)) kind = &k;
    if (kind == nullptr) {
        std::fprintf(stderr, "%sunknown application \"%s\"\n%s", HostProgramPrefix, argv[1], Usage);
        return 2;
    }
    std::string library;
    std::string ticksControl;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--library" || arg == "--test-ticks") {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                std::fprintf(stderr, "%s%s needs a value\n%s", HostProgramPrefix, arg.c_str(),
                             Usage);
                return 2;
            }
            (arg == "--library" ? library : ticksControl) = argv[++i];
        } else {
            args.push_back(arg);
        }
    }
    if (library.empty())
        library =
            rtl::PathJoin(rtl::ExtractFileDir(win::GetModuleFileName(nullptr)), "libSorvane64.so");

    // The walk runs on the production loop, as an Office application calls its add-ins
    // from its message loop.
    win::TMessageLoop& loop = win::MessageLoop();
    int result = 1;
    loop.Post([&] {
        try {
            if (!ticksControl.empty()) {
                if (!args.empty()) {
                    std::fprintf(stderr, "%s--test-ticks takes no walk arguments\n",
                                 HostProgramPrefix);
                    result = 2;
                } else {
                    result = RunTicks(*kind, library, ticksControl);
                }
            } else {
                result = kind->Walk(library, args);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s%s\n", HostProgramPrefix, e.what());
            result = 1;
        }
        loop.Terminate();
    });
    loop.Run();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    return Main(argc, argv);
}
