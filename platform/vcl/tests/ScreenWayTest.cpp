// The way of a process chosen by its display and SORVANE_UI, each case in a process of
// its own (the probe program), under Qt's offscreen platform: only the screen way maps
// the toolkit into the process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vcl/tests/PtyHarness.h"

namespace {

using ptytest::TPty;

// Runs a separate probe program in a chosen environment and checks the key=value lines it writes
// to a result file. Probe makes a temporary folder, forks and executes the program, waits for it,
// reads the file into a TProbeResult and removes file and folder again. The tests compare the
// values way, qt, warning and ppi with what the environment should lead to. A pseudo-terminal is
// handed over where a case needs one, as the probe's standard input and output.
struct TProbeResult {
    std::map<std::string, std::string> Values;
    // A key that the probe did not write reads as an empty string and is not inserted. A run
    // without a warning line thus equals "", while a missing way fails its comparison.
    std::string operator[](const std::string& key) const {
        const auto it = Values.find(key);
        return it == Values.end() ? std::string() : it->second;
    }
};

// Runs the probe with exactly this environment; on the pty's terminal when given,
// else with standard input and output on /dev/null.
TProbeResult Probe(const std::vector<std::string>& env, const std::string& folder = {},
                   TPty* pty = nullptr) {
    char dir[] = "/tmp/screen-probe-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string result = std::string(dir) + "/result";
    std::vector<std::string> args{SORVANE_SCREEN_PROBE, result};
    if (!folder.empty()) args.push_back(folder);
    const pid_t child = fork();
    if (child == 0) {
        if (pty) {
            // A new session parts the child from the test runner's controlling terminal before the
            // slave side becomes its standard input and output. Standard error stays inherited.
            setsid();
            dup2(pty->Slave, 0);
            dup2(pty->Slave, 1);
        } else {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit leaves the parent's copied buffers and exit
        // handlers alone, and status 127 fails the check below.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    TProbeResult r;
    std::ifstream in(result);
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        // The cut is at the first '=', so a value may hold more of them: "warning=WARNING -
        // SORVANE_UI=screen: ..." gives the key "warning" and keeps the rest whole.
        if (eq != std::string::npos) r.Values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // rmdir removes only an empty folder, so the file has to go first.
    unlink(result.c_str());
    rmdir(dir);
    return r;
}

const std::string Offscreen = "QT_QPA_PLATFORM=offscreen";
const std::string Home = "HOME=/tmp";

TEST(ScreenWay, TheScreenWayWhenForcedOrWithADisplayAndOnlyItMapsTheToolkit) {
    struct {
        const char* what;
        std::vector<std::string> env;
        bool terminal;
        const char* way;
        const char* qt;
    } const cases[] = {
        {"nothing", {Offscreen, Home}, false, "headless", "no"},
        {"a terminal", {Offscreen, Home}, true, "terminal", "no"},
        {"forced terminal with a display",
         {Offscreen, Home, "DISPLAY=:97", "SORVANE_UI=terminal"},
         true,
         "terminal",
         "no"},
        {"forced headless with a display",
         {Offscreen, Home, "DISPLAY=:97", "SORVANE_UI=headless"},
         false,
         "headless",
         "no"},
        {"forced screen offscreen", {Offscreen, Home, "SORVANE_UI=screen"}, false, "screen", "yes"},
        {"forced screen offscreen on a terminal",
         {Offscreen, Home, "SORVANE_UI=screen"},
         true,
         "screen",
         "yes"},
        {"a display offscreen", {Offscreen, Home, "DISPLAY=:97"}, true, "screen", "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPty pty;
        const TProbeResult r = Probe(c.env, {}, c.terminal ? &pty : nullptr);
        EXPECT_EQ(r["way"], c.way);
        EXPECT_EQ(r["qt"], c.qt);
        EXPECT_EQ(r["warning"], "");
    }
}

TEST(ScreenWay, PixelsPerInchAreNinetySixTimesTheDevicePixelRatio) {
    EXPECT_EQ(Probe({Offscreen, Home, "SORVANE_UI=screen"})["ppi"], "96");
    EXPECT_EQ(Probe({Offscreen, Home, "SORVANE_UI=screen", "QT_SCALE_FACTOR=1.5"})["ppi"], "144");
    EXPECT_EQ(Probe({Offscreen, Home, "SORVANE_UI=screen", "QT_SCALE_FACTOR=2"})["ppi"], "192");
}

TEST(ScreenWay, ABackendThatCannotLoadWarnsOnceAndTheWayIsChosenAsWithoutADisplay) {
    const std::string nowhere = "/nonexistent-folder";
    // The folder becomes the probe's second argument; as it does not exist, no backend can be
    // loaded from it.
    TProbeResult r = Probe({Offscreen, Home, "DISPLAY=:97"}, nowhere);
    EXPECT_EQ(r["way"], "headless");
    EXPECT_EQ(r["qt"], "no");
    // rfind from position 0 can match only at the start, so this tests a prefix. The reason inside
    // the parentheses is left out of the comparison.
    EXPECT_EQ(r["warning"].rfind(
                  "WARNING - A display is present but the screen backend cannot be loaded (", 0),
              0u)
        << r["warning"];
    EXPECT_NE(
        r["warning"].find("), so forms are shown headless and dialogs get their cancel answer."),
        std::string::npos);
    TPty pty;
    r = Probe({Offscreen, Home, "DISPLAY=:97"}, nowhere, &pty);
    EXPECT_EQ(r["way"], "terminal");
    EXPECT_NE(r["warning"].find("so forms are shown on the terminal."), std::string::npos)
        << r["warning"];
    // Unlike the case above, a forced screen does not fall back to the terminal although there is
    // one: the way is headless.
    r = Probe({Offscreen, Home, "SORVANE_UI=screen"}, nowhere, &pty);
    EXPECT_EQ(r["way"], "headless");
    EXPECT_EQ(
        r["warning"].rfind("WARNING - SORVANE_UI=screen: the screen backend cannot be loaded (", 0),
        0u)
        << r["warning"];
}

}  // namespace
