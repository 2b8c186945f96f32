// The real add-in library hosted as Office hosts it: registered, loaded by Office's rule,
// connected to the object models' applications, its ribbons shown and every callback
// they name answered, the start-up load on the shared virtual clock, a host timer that
// keeps ticking while the library's box is on a real terminal, and the shut-down down to
// the library's unloading, with a new start after it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/om/outlook/OutlookObjects.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/Registry.h"
#include "testkit/ZipBuilder.h"
#include "testkit/office_host/HostSession.h"

namespace {

using testkit::THostSession;
namespace ol = om::outlook;

// The library is expected in the folder of the running test binary, wherever the tests are started
// from.
std::string LibraryPath() {
    return rtl::PathJoin(rtl::ExtractFileDir(win::GetModuleFileName(nullptr)), "libSorvane64.so");
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the process has the file mapped.
bool Mapped(const std::string& path) {
    // The maps file lists resolved paths, so the path is made canonical first; a symbolic link in
    // it would otherwise never match. canonical raises when the file does not exist, so a missing
    // library is an error here and not a plain false.
    return ReadText("/proc/self/maps").find(std::filesystem::canonical(path).string()) !=
           std::string::npos;
}

// One application of the object models, as a host hands it to the add-in.
struct TApp {
    std::string OfficeApp;
    std::string ProgId;
    std::vector<std::string> RibbonIds;  // the main ribbon first
    // Holds the application beyond any one session, so that a test can still count its sinks after
    // Stop, and can host the same application a second time.
    com::TComPtr<com::IDispatch> Application;
    // The sinks the add-in keeps on the application (Outlook: on its explorer too).
    std::function<std::size_t()> Sinks;
};

// Gives each test a scratch folder that serves as registry and profile, and a virtual clock that
// stands still until a test pumps or advances it. The library is hosted inside the test process,
// so it takes its settings from the environment that SetUp writes.
class OfficeHost : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment belongs to the whole process and outlives a test, so each variable is
        // overwritten (the 1) with this test's folder; otherwise a later test would go on using
        // the folder of an earlier one.
        ASSERT_EQ(::setenv("SORVANE_REGISTRY", Dir.Dir().c_str(), 1), 0);
        rtl::ForceDirectories(Dir.Path("roaming"), true);
        rtl::ForceDirectories(Dir.Path("local"), true);
        ASSERT_EQ(::setenv("APPDATA", Dir.Path("roaming").c_str(), 1), 0);
        ASSERT_EQ(::setenv("LOCALAPPDATA", Dir.Path("local").c_str(), 1), 0);
        // Headless: every box of the library gets its cancel answer.
        ::unsetenv("SORVANE_UI");
    }

    TApp Word() {
        auto app = com::MakeComObject<om::word::TWordApplication>();
        // Sinks captures the object's smart pointer by value, so the count can be asked for as
        // long as the TApp or a copy of it exists.
        return {"Word",
                "Sorvane.WordAddIn",
                {"Microsoft.Word.Document"},
                com::TComPtr<com::IDispatch>(static_cast<om::word::IWordApplication*>(app.get())),
                [app] { return testkit::SinkCount(*app, om::word::IID_WordApplicationEvents); }};
    }
    TApp Excel() {
        auto app = com::MakeComObject<om::excel::TExcelApplication>();
        return {"Excel",
                "Sorvane.ExcelAddIn",
                {"Microsoft.Excel.Workbook"},
                com::TComPtr<com::IDispatch>(static_cast<om::excel::IExcelApplication*>(app.get())),
                [app] { return testkit::SinkCount(*app, om::excel::IID_ExcelApplicationEvents); }};
    }
    TApp PowerPoint() {
        auto app = com::MakeComObject<om::ppt::TPptApplication>();
        return {"PowerPoint",
                "Sorvane.PowerPointAddIn",
                {"Microsoft.PowerPoint.Presentation"},
                com::TComPtr<com::IDispatch>(static_cast<om::ppt::IPptApplication*>(app.get())),
                [app] { return testkit::SinkCount(*app, om::ppt::IID_PptApplicationEvents); }};
    }
    TApp Outlook() {
        auto app = com::MakeComObject<ol::TOlApplication>();
        Drivers.push_back(std::make_unique<ol::TOutlookDriver>(*app));
        // The explorer must exist before anything is counted: Sinks below reads
        // Explorers().front(), which needs at least one entry.
        Drivers.back()->NewExplorer();
        return {"Outlook",
                "Sorvane.OutlookAddIn",
                {"Microsoft.Outlook.Explorer", "Microsoft.Outlook.Mail.Compose",
                 "Microsoft.Outlook.Mail.Read", "Microsoft.Outlook.Appointment"},
                com::TComPtr<com::IDispatch>(static_cast<ol::IOlApplication*>(app.get())),
                [app] {
                    return testkit::SinkCount(*app, ol::IID_OutlookApplicationEvents) +
                           testkit::SinkCount(*app->Explorers().front(), ol::IID_ExplorerEvents_10);
                }};
    }
    // All four applications are made up front, but the tests host them one after the other, in one
    // process with one registry folder and one log file. What one application's session writes is
    // therefore still there for the next.
    std::vector<TApp> Apps() { return {Word(), Excel(), PowerPoint(), Outlook()}; }

    // The library's log lines so far.
    std::vector<std::string> Log() {
        std::vector<std::string> lines;
        // The file is read afresh on each call. When the library has not written a log yet,
        // ReadText gives an empty string and the result has no lines, so counts start at 0.
        std::istringstream in(ReadText(Dir.Path("roaming/Sorvane.log")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::size_t LogCount(const std::string& text) {
        std::size_t n = 0;
        // Adds 1 for each line that holds the text; a line that holds it twice still counts once.
        for (const std::string& line : Log()) n += line.find(text) != std::string::npos;
        return n;
    }

    testkit::ScratchFolder Dir;
    // The library runs its timers and clock on this loop, as on Office's UI thread.
    win::TVirtualMessageLoop Loop;
    std::vector<std::unique_ptr<ol::TOutlookDriver>> Drivers;
};

// The scratch folder has no configuration, so each start-up load ends in this log line. The tests
// count it to tell whether, and how often, the load has run.
const std::string LoadFailed = "ERROR - loading the configuration failed";

// ---- registration, Office's rule, connection ----

TEST_F(OfficeHost, EachAddInIsRegisteredLoadedAtStartUpAndConnectedWithItsApplication) {
    for (const TApp& app : Apps()) {
        SCOPED_TRACE(app.OfficeApp);
        EXPECT_EQ(app.Sinks(), 0u);
        THostSession session(app.OfficeApp, app.Application.get());
        // Set before Start because Start already shows the main ribbon and prints its refresh 0;
        // the empty function keeps those lines out of the test's output.
        session.SetRibbonOutput([](const std::string&) {});
        session.Start(LibraryPath(), app.RibbonIds[0]);
        EXPECT_EQ(session.ProgId(), app.ProgId);
        // Registered by the library itself as an add-in Office loads at start-up.
        bool registered = false;
        // Both conditions must hold in one entry. LoadBehavior 3 is 1 (connected) plus 2 (load at
        // start-up).
        for (const testkit::TOfficeAddInEntry& e : session.Host().RegisteredAddIns())
            registered = registered || (e.ProgID == app.ProgId && e.LoadBehavior == 3);
        EXPECT_TRUE(registered);
        EXPECT_TRUE(Mapped(LibraryPath()));
        // The class the ProgID names, served by the library given.
        EXPECT_EQ(session.Host().Library()->Path(), LibraryPath());
        // At least one and not exactly one, since Outlook's figure adds the sinks on the
        // application to those on its explorer.
        EXPECT_GE(app.Sinks(), 1u);
        ASSERT_NE(session.Ribbon(app.RibbonIds[0]), nullptr);
        EXPECT_EQ(session.Stop(), com::S_OK);
        // The session object still exists here, so these two checks show that Stop itself takes
        // the sinks off and unmaps the library, without help from the destructor.
        EXPECT_EQ(app.Sinks(), 0u);
        EXPECT_FALSE(Mapped(LibraryPath()));
    }
}

TEST_F(OfficeHost, OnlyAnEntryWithTheStartUpBitIsLoaded) {
    TApp app = Word();
    // The user's entry stands before the machine's, which the registration writes.
    const auto setUserEntry = [](std::int32_t loadBehavior) {
        // Runs before the session starts. In the first round the scratch registry has no such key
        // yet, so OpenKey is told to create it; later rounds only overwrite the value.
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(
            reg.OpenKey("Software\\Microsoft\\Office\\Word\\Addins\\Sorvane.WordAddIn", true));
        reg.WriteInteger("LoadBehavior", loadBehavior);
    };
    // None of these has the bit of value 2: 1 is the connected bit alone, 8 another bit alone, and
    // 9 is 8 + 1. The 3 used after the loop is 2 + 1 and does have it.
    for (const std::int32_t off : {0, 1, 8, 9}) {
        SCOPED_TRACE(off);
        setUserEntry(off);
        THostSession session("Word", app.Application.get());
        session.SetRibbonOutput([](const std::string&) {});
        // A refused start has to leave nothing behind: the checks below find no started session,
        // no mapped library and no sink, although Stop is not called.
        EXPECT_THROW(session.Start(LibraryPath(), "Microsoft.Word.Document"), rtl::Exception);
        EXPECT_FALSE(session.Started());
        EXPECT_FALSE(Mapped(LibraryPath()));
        EXPECT_EQ(app.Sinks(), 0u);
    }
    // Same application and same registry folder as in the refused rounds; only the value has
    // changed, so it alone decides that the add-in now loads.
    setUserEntry(3);
    THostSession session("Word", app.Application.get());
    session.SetRibbonOutput([](const std::string&) {});
    session.Start(LibraryPath(), "Microsoft.Word.Document");
    EXPECT_EQ(app.Sinks(), 1u);
    EXPECT_EQ(session.Stop(), com::S_OK);
}

// ---- the ribbons ----

TEST_F(OfficeHost, EveryRibbonCallbackResolvesAndEveryGetterAnswersWhenShown) {
    for (const TApp& app : Apps()) {
        SCOPED_TRACE(app.OfficeApp);
        THostSession session(app.OfficeApp, app.Application.get());
        session.SetRibbonOutput([](const std::string&) {});
        session.Start(LibraryPath(), app.RibbonIds[0]);
        // Begins at 1 because Start has shown RibbonIds[0]. Only Outlook has more than one id, so
        // for the others the loop does nothing.
        for (std::size_t i = 1; i < app.RibbonIds.size(); ++i) session.ShowRibbon(app.RibbonIds[i]);
        // Through the start-up load and the refresh after its Invalidate.
        session.Pump(1000);
        ASSERT_EQ(session.Ribbons().size(), app.RibbonIds.size());
        com::IDispatch* addIn = session.Host().Dispatch();
        ASSERT_NE(addIn, nullptr);
        for (const auto& ribbon : session.Ribbons()) {
            SCOPED_TRACE(ribbon->RibbonId());
            EXPECT_FALSE(ribbon->Controls().empty());
            EXPECT_EQ(ribbon->OnLoad(), "RibbonOnLoad");
            const std::vector<std::string> names = ribbon->CallbackNames();
            EXPECT_GE(names.size(), 3u);
            for (const std::string& name : names) {
                // Named so that it lives through the call: the list passed to GetIDsOfNames holds
                // only a pointer into this string.
                com::TBStr text(name);
                com::LPOLESTR list[] = {text.get()};
                // Starts as unknown so that an add-in that answers S_OK without filling in an id
                // is caught by the second check.
                com::DISPID id = com::DISPID_UNKNOWN;
                EXPECT_EQ(addIn->GetIDsOfNames(com::IID_NULL, list, 1, 0, &id), com::S_OK) << name;
                EXPECT_NE(id, com::DISPID_UNKNOWN) << name;
            }
            // Context menus are read when they open.
            std::vector<std::string> menus;
            // Several controls can share one menu's idMso; each menu is collected once, in the
            // order of the XML, so that it is opened once and the count below is one of menus, not
            // of controls.
            for (const testkit::TRibbonControl& c : ribbon->Controls())
                if (!c.ContextMenu.empty() &&
                    std::find(menus.begin(), menus.end(), c.ContextMenu) == menus.end())
                    menus.push_back(c.ContextMenu);
            // Must come before the loop over Failures: opening a menu calls its getters, and a
            // call that fails there is recorded in the same list.
            for (const std::string& menu : menus) EXPECT_TRUE(ribbon->ShowContextMenu(menu));
            if (app.OfficeApp == "Word") {
                // Pins the number of different context menus in Word's XML; adding or removing one
                // there means changing this figure too.
                EXPECT_EQ(menus.size(), 22u);
            }
            for (const testkit::TRibbonCallFailure& f : ribbon->Failures())
                ADD_FAILURE() << f.Callback << "(" << f.ControlId << ") answered " << std::hex
                              << f.Result;
        }
        EXPECT_EQ(session.Stop(), com::S_OK);
    }
}

TEST_F(OfficeHost, TheRibbonReadsItsGettersAgainOnceAfterInvalidateHasReturned) {
    TApp app = Word();
    THostSession session("Word", app.Application.get());
    std::vector<std::string> lines;
    session.SetRibbonOutput([&](const std::string& line) { lines.push_back(line); });
    session.Start(LibraryPath(), "Microsoft.Word.Document");
    testkit::TRibbonStandIn& ribbon = *session.Ribbon("Microsoft.Word.Document");
    // Only the header line: without a configuration no quick-select control is visible, so refresh
    // 0 prints no control lines.
    EXPECT_EQ(lines, std::vector<std::string>{"ribbon Microsoft.Word.Document refresh 0"});
    ASSERT_NE(ribbon.RibbonUI(), nullptr);
    // A reference of the test's own, which keeps the object alive after Stop for the last call
    // below.
    const com::TComPtr<com::IRibbonUI> kept(ribbon.RibbonUI());
    EXPECT_EQ(ribbon.RibbonUI()->Invalidate(), com::S_OK);
    EXPECT_EQ(ribbon.RibbonUI()->Invalidate(), com::S_OK);
    // Read later on the loop, once for both.
    EXPECT_EQ(ribbon.RefreshCount(), 0);
    EXPECT_EQ(session.InvalidateCount(), 2);
    // One millisecond is enough for the posted refresh and far from the 500 ms of the start-up
    // load, whose own Invalidate would otherwise disturb the counts: 2 calls and 0 refreshes
    // before this pump, 2 calls and 1 refresh after it.
    session.Pump(1);
    EXPECT_EQ(ribbon.RefreshCount(), 1);
    EXPECT_EQ(lines.back(), "ribbon Microsoft.Word.Document refresh 1");
    // Unconfigured: no quick-select entry shows; static labels read as they stand.
    EXPECT_FALSE(session.Visible("svQS1"));
    EXPECT_EQ(session.Label("svQS1"), "");
    EXPECT_TRUE(session.Visible("svGroup"));
    EXPECT_EQ(session.Label("svGroup"), "Sorvane");
    EXPECT_EQ(session.Label("svAssignMetadata"), "Assign Metadata");
    // A click goes to the callback the XML names; an unknown control or one without
    // onAction is refused.
    EXPECT_THROW(session.Click("svNoSuchControl"), rtl::Exception);
    EXPECT_THROW(session.Click("svClassifyMenu"), rtl::Exception);
    EXPECT_EQ(session.Stop(), com::S_OK);
    // A ribbon object kept past the end does nothing.
    EXPECT_EQ(kept->Invalidate(), com::E_FAIL);
    // Had the refused call posted a refresh, it would run here, after the session has stopped.
    session.Pump(1);
}

// ---- the start-up load on the shared clock ----

TEST_F(OfficeHost, TheStartUpLoadRunsAt500MsAfterTheConnectionAndNotBefore) {
    for (const TApp& app : Apps()) {
        SCOPED_TRACE(app.OfficeApp);
        // Taken anew for each application because the log is shared: Word goes from 0 to 1, Excel
        // from 1 to 2, and so on.
        const std::size_t before = LogCount(LoadFailed);
        THostSession session(app.OfficeApp, app.Application.get());
        session.SetRibbonOutput([](const std::string&) {});
        session.Start(LibraryPath(), app.RibbonIds[0]);
        // Time on the virtual loop is exact, so 499 ms must show neither the log line nor an
        // Invalidate, and the single millisecond pumped below brings the load.
        session.Pump(499);
        EXPECT_EQ(LogCount(LoadFailed), before);
        EXPECT_EQ(session.InvalidateCount(), 0);
        session.Pump(1);
        EXPECT_EQ(LogCount(LoadFailed), before + 1);
        EXPECT_EQ(session.Stop(), com::S_OK);
    }
}

// ---- shut-down ----

TEST_F(OfficeHost, AfterDisconnectionNothingOfTheLibraryIsLeftAndItLoadsAgain) {
    for (const TApp& app : Apps()) {
        SCOPED_TRACE(app.OfficeApp);
        {
            // The inner block destroys the first session before the checks that follow, so nothing
            // it holds can hide or cause what they find; the application itself lives on in app.
            THostSession session(app.OfficeApp, app.Application.get());
            session.SetRibbonOutput([](const std::string&) {});
            session.Start(LibraryPath(), app.RibbonIds[0]);
            session.Pump(1000);
            EXPECT_GE(app.Sinks(), 1u);
            EXPECT_EQ(session.Stop(), com::S_OK);
        }
        EXPECT_EQ(app.Sinks(), 0u);
        EXPECT_FALSE(Mapped(LibraryPath()));
        const std::vector<std::string> log = Log();
        const std::int64_t from = Loop.NowMs();
        // Runs the clock a full minute past the unloading. A timer the library had left on the
        // loop would fire in this time, into code that is no longer mapped; the unchanged log
        // shows that nothing of it wrote either.
        Loop.Advance(60000);
        EXPECT_EQ(Loop.NowMs() - from, 60000);
        EXPECT_EQ(Log(), log);

        THostSession again(app.OfficeApp, app.Application.get());
        again.SetRibbonOutput([](const std::string&) {});
        // Read before the second start, so that the + 1 below counts that start's load and not the
        // one of the first session.
        const std::size_t loads = LogCount(LoadFailed);
        again.Start(LibraryPath(), app.RibbonIds[0]);
        EXPECT_GE(app.Sinks(), 1u);
        again.Pump(1000);
        EXPECT_EQ(LogCount(LoadFailed), loads + 1);
        EXPECT_EQ(again.Stop(), com::S_OK);
        EXPECT_FALSE(Mapped(LibraryPath()));
    }
}

// ---- a host timer during a library box, on a real terminal ----

std::string Capture(const std::string& command) {
    // Returns standard output only, so a command whose error text matters must add 2>&1 itself. A
    // command that cannot be started gives the same empty string as one that prints nothing, and
    // the exit status is dropped.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Runs the host program as a process of its own inside a tmux pane, because a box on a terminal
// needs a real screen and real keys. Time is real here, not virtual, so the tests poll and sleep,
// and the settings go to the program on its command line instead of through setenv.
class OfficeHostTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shell prints a path when tmux is found and nothing otherwise. The skip leaves SetUp
        // before Tmux is filled, which is why TearDown tests it for being empty.
        if (Capture("command -v tmux").empty())
            GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        rtl::ForceDirectories(Dir.Path("roaming"), true);
        rtl::ForceDirectories(Dir.Path("local"), true);
        // A socket in the scratch folder and an empty configuration give the test a tmux server of
        // its own, apart from any the user runs. The trailing space matters, as each command is
        // appended directly.
        Tmux = "tmux -S " + Dir.Path("sock") + " -f /dev/null ";
    }
    void TearDown() override {
        if (!Tmux.empty()) std::system((Tmux + "kill-server 2>/dev/null").c_str());
    }

    // Reads from 200 lines back in the history, not just the 40 visible rows, so ticks that scroll
    // the screen do not push a text out of reach.
    std::string Pane() { return Capture(Tmux + "capture-pane -p -S -200 -t p"); }
    void Keys(const std::string& keys) { std::system((Tmux + "send-keys -t p " + keys).c_str()); }
    // Polls the pane until it holds text (after the first `after` when given).
    std::string WaitFor(const std::string& text, const std::string& after = "",
                        int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const std::string pane = Pane();
            // While the marker in after is missing, from is npos and the poll goes on. With it, an
            // earlier box that holds the same text is not taken for the new one: "[Sorvane]"
            // counts only behind "clicking svSorvane".
            const std::size_t from = after.empty() ? 0 : pane.find(after);
            if (from != std::string::npos && pane.find(text, from) != std::string::npos)
                return pane;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An empty string means the time ran out; the callers compare with "" and then show the
        // pane.
        return {};
    }
    // The latest tick the pane shows.
    int LastTick() {
        const std::string pane = Pane();
        // The highest number in the whole capture, 0 when there is no tick yet: with "host tick 9"
        // and "host tick 12" on the pane the result is 12.
        int last = 0;
        const std::regex tick(R"(host tick (\d+))");
        for (auto it = std::sregex_iterator(pane.begin(), pane.end(), tick);
             it != std::sregex_iterator(); ++it)
            last = std::max(last, std::stoi((*it)[1]));
        return last;
    }
    // Ticks go on while the box waits for its answer: more of them a second later.
    void ExpectTicksWhile(const std::string& box) {
        const int first = LastTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Asks for two more ticks within the real second, so a single one that was already due
        // when the box came up is not enough: from 5 it must reach at least 7.
        EXPECT_GE(LastTick(), first + 2) << Pane();
        EXPECT_NE(Pane().find(box), std::string::npos) << Pane();
    }

    testkit::ScratchFolder Dir;
    std::string Tmux;
};

TEST_F(OfficeHostTerminal, AHostTimerKeepsTickingWhileTheLibrarysBoxesAreOnTheScreen) {
    // SORVANE_UI=terminal puts the library's boxes on the pane, where the headless tests get
    // cancel answers. Registry, profile and home all point into the scratch folder.
    const std::string env = "env SORVANE_UI=terminal SORVANE_REGISTRY=" + Dir.Dir() +
                            " APPDATA=" + Dir.Path("roaming") +
                            " LOCALAPPDATA=" + Dir.Path("local") + " HOME=" + Dir.Dir();
    const std::string command =
        env + " " + SORVANE_OFFICE_HOST + " word --test-ticks svSorvane; echo host-exit=$?";
    // The command stands in single quotes so that $? is left to the shell in the pane, where it is
    // the host's exit code, and is not replaced by the shell that starts tmux. The final sleep
    // keeps the pane open after the host has ended, so its last lines can still be read.
    ASSERT_EQ(std::system(
                  (Tmux + "new-session -d -s p -x 100 -y 40 '" + command + "; sleep 60'").c_str()),
              0);
    // The unconfigured library's start-up load tells that it has no configuration.
    ASSERT_NE(WaitFor("No usable configuration"), "") << Pane();
    ExpectTicksWhile("No usable configuration");
    // Answers the box; until then the host stays inside it and does not get to the click.
    Keys("Enter");
    // The click: the classification fails without configuration and says so.
    ASSERT_NE(WaitFor("[Sorvane]", "clicking svSorvane"), "") << Pane();
    ExpectTicksWhile("[Sorvane]");
    Keys("Enter");
    // Then the classification form, cancelled.
    ASSERT_NE(WaitFor("Sorvane - Classification", "clicking svSorvane"), "") << Pane();
    ExpectTicksWhile("Sorvane - Classification");
    Keys("Escape");
    // Returns the whole pane, so the two checks below look at one and the same capture.
    const std::string end = WaitFor("host-exit=");
    ASSERT_NE(end, "") << Pane();
    EXPECT_NE(end.find("click returned"), std::string::npos) << end;
    EXPECT_NE(end.find("host-exit=0"), std::string::npos) << end;
}

// ---- the program's command line ----

TEST(OfficeHostProgram, AWrongCommandLineExitsWith2AndAFailedStepWith1) {
    const std::string host = SORVANE_OFFICE_HOST;
    // Each row gives the arguments, the expected exit code and a part of the message: 2 for a
    // command line that cannot be understood, 1 for one that is valid but whose library does not
    // load.
    struct {
        std::string args;
        int exit;
        std::string says;
    } rows[] = {
        {"", 2, "usage: sorvane_office_host"},
        {"visio", 2, "sorvane_office_host: unknown application \"visio\""},
        {"word --library", 2, "sorvane_office_host: --library needs a value"},
        {"word --library /nonexistent/libSorvane64.so", 1,
         "sorvane_office_host: Cannot load /nonexistent/libSorvane64.so"},
    };
    testkit::ScratchFolder dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        // The messages are joined to standard output because Capture reads nothing else, and the
        // exit code is echoed as text because Capture does not return it.
        const std::string out = Capture("env SORVANE_REGISTRY=" + dir.Dir() + " " + host + " " +
                                        row.args + " 2>&1; echo exit=$?");
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
        EXPECT_NE(out.find("exit=" + std::to_string(row.exit)), std::string::npos) << out;
    }
}

}  // namespace
