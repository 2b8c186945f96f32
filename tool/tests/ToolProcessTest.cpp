// The tool as real processes: SorvaneTool with the add-in library beside it, standard
// input given explicitly (the way a desktop starts it, or a pseudo-terminal), every
// per-user folder in a scratch folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/tests/PtyHarness.h"
#include "testkit/ChildProcess.h"
#include "testkit/ZipBuilder.h"
#include "tool/AgentRendezvous.h"

namespace {

// Any kind of file (the agent's socket included).
bool Exists(const std::string& path) {
    // A failed stat for whatever reason, not only a missing entry, counts as not there.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Each launch is a child process of its own. The launches of one test share a scratch runtime
// folder, through which they find each other, and cannot meet an agent running on the developer's
// desktop.
class ToolProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"runtime", "roaming", "local", "registry", "config", "work"})
            rtl::ForceDirectories(Temp.Path(folder), true);
        // Just the header line of a PDF, enough for show to have a file to open.
        rtl::WriteFileAtomic(Temp.Path("work/f.pdf"), "%PDF-1.4\n");
    }

    std::string RuntimeFolder() const { return Temp.Path("runtime/sorvane"); }
    // The agent's window appears to other processes as this socket, named after its class and
    // caption. Once it exists, the agent can be found.
    std::string AgentSocket() const {
        return RuntimeFolder() + "/wnd#" + sorvane::AgentWindowClass + "#" +
               sorvane::AgentWindowCaption + ".sock";
    }
    std::string AgentLock() const {
        return RuntimeFolder() + "/" + sorvane::AgentMutexName + ".lock";
    }

    // Only describes the launch. The caller starts it, and may add a terminal before that.
    testkit::TChildRun Tool(const std::vector<std::string>& arguments) const {
        testkit::TChildRun run;
        run.Argv = {SORVANE_TOOL_PROGRAM};
        run.Argv.insert(run.Argv.end(), arguments.begin(), arguments.end());
        run.WorkingFolder = Temp.Path("work");
        // Each per-user location leads into the scratch folder. The two display variables get no
        // value, so that a test run from a desktop behaves like one on a build machine.
        run.Environment = {
            {"XDG_RUNTIME_DIR", Temp.Path("runtime")},
            {"APPDATA", Temp.Path("roaming")},
            {"LOCALAPPDATA", Temp.Path("local")},
            {"SORVANE_REGISTRY", Temp.Path("registry")},
            {"XDG_CONFIG_HOME", Temp.Path("config")},
            {"SORVANE_UI", "headless"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
        };
        return run;
    }

    // The condition is tried before the time is looked at, so it gets at least one try even with 0
    // ms, and a condition that already holds costs no sleep. The steady clock keeps the limit
    // right when the system time is changed.
    static bool WaitUntil(const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    testkit::ScratchFolder Temp;
};

TEST_F(ToolProcessTest, AFileCommandBecomesTheAgentAndASecondLaunchEndsIt) {
    testkit::TRunningChild agent(Tool({"show", "f.pdf"}));
    ASSERT_TRUE(agent.Started());
    // A quit sent before the socket exists would have to search, and the time measured below would
    // mean nothing.
    ASSERT_TRUE(WaitUntil([&] { return Exists(AgentSocket()); }, 20000)) << agent.Errors();

    const auto start = std::chrono::steady_clock::now();
    const testkit::TChildResult quit = testkit::RunChild(Tool({"/quit"}), 20000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(quit.ExitCode, 0) << quit.Errors;
    // At once: the agent's window was there, no search was needed.
    EXPECT_LT(took, std::chrono::seconds(3));

    EXPECT_EQ(agent.Wait(10000), 0) << agent.Errors();
    EXPECT_FALSE(Exists(AgentSocket()));

    // With the agent gone, a quit finds nobody: it searches, then ends.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(testkit::RunChild(Tool({"/quit"}), 20000).ExitCode, 0);
    // The full search is 5000 ms. The bound leaves half a second of tolerance and is still clearly
    // apart from the quick quit above.
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(4500));
}

TEST_F(ToolProcessTest, StatusesOfTheCommandLine) {
    struct TCase {
        std::vector<std::string> Arguments;
        // Plain numbers instead of the named constants: these are the values a calling script
        // sees, so renumbering the constants fails here.
        int Status;
    } cases[] = {
        {{}, 2},
        {{"/help"}, 0},
        {{"-classify"}, 2},
        {{"show", "two\nlines"}, 2},
    };
    for (const TCase& c : cases) {
        const testkit::TChildResult r = testkit::RunChild(Tool(c.Arguments), 20000);
        EXPECT_EQ(r.ExitCode, c.Status) << (c.Arguments.empty() ? "" : c.Arguments[0]) << r.Errors;
    }
    // None of them reached for the agent.
    EXPECT_FALSE(Exists(AgentLock()));
}

TEST_F(ToolProcessTest, FromATerminalTheCommandRunsInTheLaunchAndNobodyCanFindIt) {
    ptytest::TPty pty;
    ASSERT_TRUE(pty.Ok());
    // Reading begins before the child starts, because a full terminal buffer would block its
    // output and it would not end.
    pty.StartReading();
    testkit::TChildRun run = Tool({"show", "f.pdf"});
    run.TerminalFd = pty.Slave;
    testkit::TRunningChild child(run);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(20000), 0) << pty.Output();
    // Neither file is left behind. That they are absent during the run as well is checked by the
    // in-process test, which looks at each idle.
    EXPECT_FALSE(Exists(AgentLock()));
    EXPECT_FALSE(Exists(AgentSocket()));
}

TEST_F(ToolProcessTest, TheLibraryExportsItsEntriesAndTheProgramNeedsNoProjectLibrary) {
    const testkit::ProgramResult exports = testkit::RunProgram(
        {"/usr/bin/nm", "-D", "--defined-only", "--format=just-symbols", SORVANE64_LIBRARY});
    ASSERT_EQ(exports.exitCode, 0) << exports.output;
    // nm sorts by name, and the whole output is compared, so an extra export fails just like a
    // missing one.
    EXPECT_EQ(
        exports.output,
        "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\nRunTool\n");

    const testkit::ProgramResult needed =
        testkit::RunProgram({"/usr/bin/readelf", "-d", SORVANE_TOOL_PROGRAM});
    ASSERT_EQ(needed.exitCode, 0) << needed.output;
    std::vector<std::string> libraries;
    for (std::string_view line : rtl::SplitLines(needed.output, false)) {
        const std::size_t open = line.find("Shared library: [");
        if (open == std::string_view::npos) continue;
        // The searched text is 17 characters long, which puts the start right behind the bracket:
        // "Shared library: [libc.so.6]" yields libc.so.6.
        const std::size_t from = open + 17;
        libraries.emplace_back(line.substr(from, line.find(']', from) - from));
    }
    // With an empty list the loop below would check nothing and pass.
    EXPECT_FALSE(libraries.empty());
    for (const std::string& library : libraries) {
        // The first letter is left out so that both the capital and the small spelling match.
        EXPECT_EQ(library.find("orvane"), std::string::npos) << library;
        EXPECT_EQ(library.find("crypto"), std::string::npos) << library;
    }
}

}  // namespace
