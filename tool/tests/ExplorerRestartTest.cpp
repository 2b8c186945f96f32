#include "tool/ExplorerRestart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/Processes.h"
#include "testkit/ShellStandIn.h"

namespace {

using shellapi::WINDOWPLACEMENT;
using testkit::TShellStandIn;

// Varies only the show state and the top left corner; the normal size is fixed at 640 x 480 and
// the minimised and maximised positions are constant. Placement(SW_SHOWNORMAL, 10, 20) thus gets
// the normal rectangle {10, 20, 650, 500}, and two placements made from the same arguments compare
// equal.
WINDOWPLACEMENT Placement(std::uint32_t show, std::int32_t left, std::int32_t top) {
    WINDOWPLACEMENT p;
    p.showCmd = show;
    p.ptMinPosition = {-32000, -32000};
    p.ptMaxPosition = {-8, -8};
    p.rcNormalPosition = {left, top, left + 640, top + 480};
    return p;
}

// The calls that one run of the thumbnail cleaner leaves, in this order. Tests compare it with the
// result of CallsNamed("EmptyVolumeCache"), so a second run, a missing step or a changed order
// fails. The argument of Purge is 2^64 - 1, the largest unsigned 64-bit value.
const std::vector<win::TRecordedCall> CleanerCalls{
    {"EmptyVolumeCache.Initialize", {"0", "/"}},
    {"EmptyVolumeCache.GetSpaceUsed", {}},
    {"EmptyVolumeCache.Purge", {"18446744073709551615"}},
    {"EmptyVolumeCache.Deactivate", {}},
};

class ExplorerRestartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset comes first: assigning an empty value also wipes the settings made below, so
        // these have to follow it.
        sorvane::ExplorerRestartSeams() = {};
        sorvane::ExplorerRestartSeams().AfterTaskbarMs = 50;
        // Whoever runs the tests: neither the tool nor the shell counts as elevated,
        // unless a test says otherwise.
        sorvane::ExplorerRestartSeams().Elevated = [](std::uint32_t) -> std::optional<bool> {
            return false;
        };
    }
    void TearDown() override {
        // Some tests store lambdas here that capture their local variables by reference. Those
        // variables are gone once the test body has returned, so the lambdas must not survive into
        // the next test.
        sorvane::ExplorerRestartSeams() = {};
        // Also covers a test that leaves early through a failed ASSERT, before it could remove its
        // own throwing hook.
        rtl::SetReplaceStepHookForTests(nullptr);
    }

    // Several tests put "earlier log" here beforehand, which tells a replaced log from one that
    // was left alone.
    std::string LogPath() const {
        return Shell.RuntimeFolder() + "/" + sorvane::RestartShellLogName;
    }

    // The log's messages; every line must carry its time stamp.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        // A time of day from 00:00:00.000 to 23:59:59.999, two spaces, then the message. The
        // hour's alternatives need parentheses and so take group 1; the message is group 2.
        // "09:05:07.123  restart shell" gives "restart shell".
        const std::regex stamp("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}  (.*)$");
        const std::string log = rtl::ReadFileBytes(LogPath());
        for (std::string_view line : rtl::SplitLines(log, false)) {
            std::cmatch m;
            // The copy is null-terminated, as matching through c_str() requires, and lives as long
            // as the sub-matches in m, which point into it.
            const std::string text(line);
            EXPECT_TRUE(std::regex_match(text.c_str(), m, stamp)) << text;
            // A successful match has three entries: the whole line, the hour and the message.
            // After a failed one m is empty, so the raw line is kept and shows up in the caller's
            // comparison.
            messages.push_back(m.size() > 2 ? m[2].str() : text);
        }
        return messages;
    }

    // Selects by the start of the name and keeps the order of the calls. rfind with position 0 can
    // match only at the beginning: "Co" finds CoInitializeEx and CoUninitialize, but not a name
    // that has "Co" further in.
    std::vector<win::TRecordedCall> CallsNamed(const std::string& prefix) const {
        std::vector<win::TRecordedCall> found;
        for (const win::TRecordedCall& c : Calls.Calls())
            if (c.Name.rfind(prefix, 0) == 0) found.push_back(c);
        return found;
    }

    // Checks that a shell runs and that it is another process than the old one. Without a shell
    // both expectations fail, the second because old is then compared with itself, and the result
    // is 0 instead of a read from an empty optional.
    pid_t NewShell(pid_t old) const {
        const auto shell = shellapi::RunningShell();
        EXPECT_TRUE(shell) << "no shell after the restart";
        EXPECT_NE(shell ? static_cast<pid_t>(shell->ProcessId) : old, old);
        return shell ? static_cast<pid_t>(shell->ProcessId) : 0;
    }

    // Declared before the recorder, so it is constructed first and destroyed last.
    TShellStandIn Shell;
    win::TCallRecorder Calls;
};

TEST_F(ExplorerRestartTest, WithoutFolderWindowsTheShellComesBackAndNothingIsReopened) {
    const pid_t explorer = Shell.StartExplorer();
    // A cache file only this test made, and an earlier log that gets replaced.
    rtl::WriteFileAtomic(Shell.CacheFolder() + "/iconcache_test.db", "x");
    // This line has no time stamp, so LogMessages would report it if the new log were appended
    // instead of replacing the old one.
    rtl::WriteFileAtomic(LogPath(), "earlier log\n");

    ASSERT_TRUE(sorvane::RestartShell());

    // The exact list fixes the order of the steps: the shell is gone before the cache files are
    // counted, and Explorer is started only after that. The closing line is written even when
    // there was no window to restore.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{
                  "restart shell",
                  "folder windows: 0",
                  "ended explorer.exe " + std::to_string(explorer) + ", exited: True",
                  "cache files left: 0",
                  "Explorer started",
                  "folder windows restored",
              }));
    EXPECT_FALSE(TShellStandIn::Alive(explorer));
    const pid_t again = NewShell(explorer);
    // The new process has recorded nothing but its own start as the shell; no folder was passed to
    // it or opened in it.
    EXPECT_EQ(Shell.EventsOf(again), std::vector<std::string>{"shell " + Shell.ExplorerProgram()});
    EXPECT_TRUE(Shell.WindowsOf(shellapi::FolderWindowClass).empty());
    EXPECT_FALSE(rtl::FileExists(Shell.CacheFolder() + "/iconcache_test.db"));
    // Every file went at the first attempt: the cleaner never ran.
    EXPECT_TRUE(CallsNamed("EmptyVolumeCache").empty());
    // The exact list also shows that the one initialisation is paired with one CoUninitialize.
    EXPECT_EQ(CallsNamed("Co"),
              (std::vector<win::TRecordedCall>{{"CoInitializeEx", {"2"}}, {"CoUninitialize", {}}}));
    // The pointer to the log must be cleared when the restart returns, so that later code does not
    // write through it.
    EXPECT_EQ(sorvane::RestartShellLog, nullptr);
}

TEST_F(ExplorerRestartTest, FolderWindowsComeBackWhereTheyWereUnlessTheirFolderWent) {
    sorvane::ExplorerRestartSeams().WindowsClosedMs = 300;  // "This PC" stays open
    const pid_t explorer = Shell.StartExplorer({"--browser", "https://example.org/"});
    const std::string docs = Shell.MakeFolder("Docs");
    const std::string other = Shell.MakeFolder("Other");
    const std::string gone = Shell.MakeFolder("Gone");
    // Covers three show states and two windows on the same folder, which only their positions tell
    // apart (left 10 and 50). The folder that will be deleted stands last, so that the expected
    // result below is simply the first three entries.
    const std::vector<std::pair<std::string, WINDOWPLACEMENT>> opened{
        {docs, Placement(shellapi::SW_SHOWNORMAL, 10, 20)},
        {other, Placement(shellapi::SW_SHOWMAXIMIZED, 30, 40)},
        {docs, Placement(shellapi::SW_SHOWMINIMIZED, 50, 60)},
        {gone, Placement(shellapi::SW_SHOWNORMAL, 70, 80)},
    };
    for (const auto& [path, placement] : opened)
        ASSERT_TRUE(shellapi::SetWindowPlacement(Shell.OpenFolder(path), placement));
    // A virtual location without a path on disk. It opens a folder window too, yet the log counts
    // 4 windows, not 5.
    Shell.OpenFolder("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    // Runs between the end of the old shell and the reopening: the window on this folder has been
    // captured and counted by then, but its folder no longer exists when the windows are brought
    // back.
    sorvane::ExplorerRestartSeams().AfterShellEnded = [&] { rtl::DeleteTree(gone); };

    ASSERT_TRUE(sorvane::RestartShell());

    const std::vector<std::string> log = LogMessages();
    EXPECT_EQ(log[1], "folder windows: 4");
    // Only folder windows were closed: not the browser, not the virtual location.
    std::vector<std::string> quits;
    // The walk closes the windows in the reverse of the order they were opened: Docs, Other, Docs,
    // Gone were opened, so Gone is the first to quit.
    for (const std::string& e : Shell.EventsOf(explorer))
        if (e.rfind("quit ", 0) == 0) quits.push_back(e);
    EXPECT_EQ(quits, (std::vector<std::string>{"quit " + gone, "quit " + docs, "quit " + other,
                                               "quit " + docs}));

    NewShell(explorer);
    std::vector<std::pair<std::string, WINDOWPLACEMENT>> now;
    for (const shellapi::TPublishedWindow& w : Shell.WindowsOf(shellapi::FolderWindowClass))
        now.emplace_back(w.Path, w.Placement);
    // The order in which windows come back is not part of the check, so both lists are sorted
    // before comparing. The path alone would leave the two windows on Docs in an undefined order;
    // the left edge decides between them.
    const auto order = [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.rcNormalPosition.left) <
               std::tie(b.first, b.second.rcNormalPosition.left);
    };
    std::sort(now.begin(), now.end(), order);
    // Two windows on Docs, each in its own place; none on the folder that went.
    std::vector<std::pair<std::string, WINDOWPLACEMENT>> expected(opened.begin(),
                                                                  opened.begin() + 3);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(now, expected);
    // The old shell had a browser window; the restart brings back folder windows only.
    EXPECT_TRUE(Shell.WindowsOf(shellapi::BrowserWindowClass).empty());
}

TEST_F(ExplorerRestartTest, OnlyThisSessionsShellAndTheSurrogatesHoldingTheExtensionAreEnded) {
    const pid_t explorer = Shell.StartExplorer();
    const pid_t plainSurrogate = Shell.StartSurrogate(false);
    const pid_t holdingSurrogate = Shell.StartSurrogate(true);
    // Two processes that each resemble the shell in part: this one has the file name explorer.exe
    // but lies in another folder, the next runs the right program and is placed in another session
    // by the seam below.
    const pid_t elsewhere = Shell.Start({Shell.CopyProgram("Other/explorer.exe"), "--idle"});
    const pid_t otherSession = Shell.Start({Shell.ExplorerProgram(), "--idle"});
    // Both have to be up and running before the restart looks for processes. Otherwise they could
    // survive just because they were not there yet.
    ASSERT_TRUE(TShellStandIn::WaitUntil([&] {
        return !Shell.EventsOf(elsewhere).empty() && !Shell.EventsOf(otherSession).empty();
    }));
    const std::uint32_t session =
        *win::ProcessIdToSessionId(static_cast<std::uint32_t>(::getpid()));
    // Only this one process gets a different answer, the test's own session plus 1; for the rest
    // the real session is used. The session number is thus what sets it apart.
    sorvane::ExplorerRestartSeams().SessionOf =
        [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
        if (pid == static_cast<std::uint32_t>(otherSession)) return session + 1;
        return win::ProcessIdToSessionId(pid);
    };

    ASSERT_TRUE(sorvane::RestartShell());

    // Failed attempts are collected as well, so a process that was wrongly chosen but could not be
    // ended still breaks the comparison. Sorting puts dllhost.exe before explorer.exe, whichever
    // was ended first.
    std::vector<std::string> ended;
    for (const std::string& m : LogMessages())
        if (m.rfind("ended ", 0) == 0 || m.rfind("could not end ", 0) == 0) ended.push_back(m);
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{
                         "ended dllhost.exe " + std::to_string(holdingSurrogate) + ", exited: True",
                         "ended explorer.exe " + std::to_string(explorer) + ", exited: True",
                     }));
    EXPECT_FALSE(TShellStandIn::Alive(explorer));
    EXPECT_FALSE(TShellStandIn::Alive(holdingSurrogate));
    for (pid_t untouched : {plainSurrogate, elsewhere, otherSession})
        EXPECT_TRUE(TShellStandIn::Alive(untouched)) << untouched;
    NewShell(explorer);
}

TEST_F(ExplorerRestartTest, AShellThatIgnoresTheRequestToCloseIsKilledAfterTheBound) {
    // Shortens the wait for a process that will not leave by itself, which keeps the test quick.
    sorvane::ExplorerRestartSeams().ProcessExitMs = 300;
    const pid_t explorer = Shell.StartExplorer({"--ignore-sigterm"});

    ASSERT_TRUE(sorvane::RestartShell());

    const std::vector<std::string> log = LogMessages();
    // "exited: False" records that the process did not go when asked; that it is dead all the
    // same, checked next, shows that it was then ended by force.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "ended explorer.exe " + std::to_string(explorer) + ", exited: False"),
              log.end());
    EXPECT_FALSE(TShellStandIn::Alive(explorer));
    NewShell(explorer);
}

TEST_F(ExplorerRestartTest, CacheFilesThatStayAreLoggedAndTheCleanerRuns) {
    // The read-only file cannot be deleted however often it is tried, so the time for retries is
    // cut to 400 ms.
    sorvane::ExplorerRestartSeams().CacheDeleteMs = 400;
    Shell.StartExplorer();
    const std::string readOnly = Shell.CacheFolder() + "/thumbcache_ro.db";
    rtl::WriteFileAtomic(readOnly, "x");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    rtl::WriteFileAtomic(Shell.CacheFolder() + "/foocache_1.db", "x");

    ASSERT_TRUE(sorvane::RestartShell());

    const std::vector<std::string> log = LogMessages();
    // The search starts at the late deletion because the lines before it depend on process
    // numbers. The four lines from there on must be consecutive: the late success, the failure
    // with its error, the count of 1 and then the cleaner's run.
    const auto at = std::find(log.begin(), log.end(), "deleted late: foocache_1.db");
    ASSERT_NE(at, log.end());
    EXPECT_EQ(
        std::vector<std::string>(at, at + 4),
        (std::vector<std::string>{"deleted late: foocache_1.db",
                                  "not deleted: thumbcache_ro.db - error 13 (Permission denied)",
                                  "cache files left: 1", "Windows thumbnail clean-up run"}));
    // The counterpart of the first test, where no file was left and the cleaner was not called.
    EXPECT_EQ(CallsNamed("EmptyVolumeCache"), CleanerCalls);
    EXPECT_TRUE(rtl::FileExists(readOnly));
    EXPECT_FALSE(rtl::FileExists(Shell.CacheFolder() + "/foocache_1.db"));
}

TEST_F(ExplorerRestartTest, ClearingTheCachesEmptiesOnlyTheThumbnailsWhileTheShellRuns) {
    const pid_t explorer = Shell.StartExplorer();
    const std::vector<std::string> before = rtl::ListFiles(Shell.CacheFolder(), "*.db");
    // An empty list would make the comparison of before and after pass without proving anything.
    ASSERT_FALSE(before.empty());

    sorvane::ClearShellCaches();

    EXPECT_EQ(CallsNamed("EmptyVolumeCache"), CleanerCalls);
    EXPECT_TRUE(TShellStandIn::Alive(explorer));
    EXPECT_EQ(rtl::ListFiles(Shell.CacheFolder(), "*.db"), before);
    // Clearing the caches by itself writes no restart log.
    EXPECT_FALSE(rtl::FileExists(LogPath()));
}

TEST_F(ExplorerRestartTest, ClearingTheCachesWithoutAShellDeletesTheFiles) {
    ::kill(Shell.StartExplorer(), SIGKILL);  // its files stay, its published windows count no more
    // kill() returns before the process has necessarily gone. If the shell still counted as
    // running, the next call would take the route of the previous test and leave the files in
    // place.
    ASSERT_TRUE(TShellStandIn::WaitUntil([] { return !shellapi::RunningShell(); }));
    ASSERT_FALSE(rtl::ListFiles(Shell.CacheFolder(), "*cache_*.db").empty());
    // This file lies outside the cache folder, so it needs a check of its own before and after.
    ASSERT_TRUE(rtl::FileExists(Shell.LocalFolder() + "/IconCache.db"));

    sorvane::ClearShellCaches();

    EXPECT_TRUE(rtl::ListFiles(Shell.CacheFolder(), "*cache_*.db").empty());
    EXPECT_FALSE(rtl::FileExists(Shell.LocalFolder() + "/IconCache.db"));
    EXPECT_TRUE(CallsNamed("EmptyVolumeCache").empty());
    EXPECT_FALSE(rtl::FileExists(LogPath()));
}

TEST_F(ExplorerRestartTest, AnElevatedToolRestartsOnlyAnElevatedShell) {
    const pid_t explorer = Shell.StartExplorer();
    const std::string docs = Shell.MakeFolder("Docs");
    Shell.OpenFolder(docs);
    rtl::WriteFileAtomic(LogPath(), "earlier log\n");
    // RestartShell runs inside the test process, so the test's own process number is the tool's.
    const std::uint32_t tool = static_cast<std::uint32_t>(::getpid());

    // Explorer is not elevated: refused, nothing done or logged.
    sorvane::ExplorerRestartSeams().Elevated = [&](std::uint32_t pid) -> std::optional<bool> {
        return pid == tool;
    };
    EXPECT_FALSE(sorvane::RestartShell());
    EXPECT_EQ(rtl::ReadFileBytes(LogPath()), "earlier log\n");
    EXPECT_TRUE(TShellStandIn::Alive(explorer));
    EXPECT_EQ(Shell.WindowsOf(shellapi::FolderWindowClass).size(), 1u);
    // The refusal comes before any recorded system call, CoInitializeEx included.
    EXPECT_TRUE(Calls.Calls().empty());

    // Explorer's process cannot be queried: refused as well.
    sorvane::ExplorerRestartSeams().Elevated = [&](std::uint32_t pid) -> std::optional<bool> {
        if (pid == tool) return true;
        return std::nullopt;
    };
    EXPECT_FALSE(sorvane::RestartShell());
    EXPECT_TRUE(TShellStandIn::Alive(explorer));

    // Both elevated: the restart runs.
    sorvane::ExplorerRestartSeams().Elevated = [](std::uint32_t) -> std::optional<bool> {
        return true;
    };
    EXPECT_TRUE(sorvane::RestartShell());
    EXPECT_FALSE(TShellStandIn::Alive(explorer));
    // Both refusals left the earlier log in place; only this accepted restart replaces it.
    EXPECT_EQ(LogMessages().front(), "restart shell");
}

TEST_F(ExplorerRestartTest, ALogWhoseSaveFailsLeavesTheEarlierLogWhole) {
    Shell.StartExplorer();
    rtl::WriteFileAtomic(LogPath(), "earlier log\n");
    // The new log is written completely and then cannot be put in place.
    rtl::SetReplaceStepHookForTests([](const char* step) {
        if (std::string(step) == "written") throw std::runtime_error("disk gone");
    });

    // The exception from the hook must not leave RestartShell: the shell has been restarted, and a
    // log that could not be saved does not turn that into a failure.
    EXPECT_TRUE(sorvane::RestartShell());

    // Removed before the checks, so that file operations made from here on do not run into it.
    rtl::SetReplaceStepHookForTests(nullptr);
    EXPECT_EQ(rtl::ReadFileBytes(LogPath()), "earlier log\n");
    // Looks for remains of the failed save in two ways: whatever contains "restartshell" must be
    // the log itself, and no file may begin with the dotted name of the second pattern.
    for (const std::string& name : rtl::ListFiles(Shell.RuntimeFolder(), "*restartshell*"))
        EXPECT_EQ(name, sorvane::RestartShellLogName);
    EXPECT_EQ(rtl::ListFiles(Shell.RuntimeFolder(), ".Sorvane-restartshell*").size(), 0u);
}

TEST_F(ExplorerRestartTest, WithoutAnExplorerProgramNothingIsStartedOrAwaited) {
    rtl::DeleteFile(Shell.ExplorerProgram());

    ASSERT_TRUE(sorvane::RestartShell());

    // No shell was running, so there is no "ended" line, and the line about the start names the
    // program that was not found. The restart still runs to its end and returns true.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "restart shell",
                                 "folder windows: 0",
                                 "cache files left: 0",
                                 "Explorer not started: " + Shell.ExplorerProgram(),
                                 "folder windows restored",
                             }));
    EXPECT_FALSE(shellapi::RunningShell());
}

TEST_F(ExplorerRestartTest, AShellWhoseTaskbarComesLateStillGetsItsFoldersBack) {
    // The restart waits at most 300 ms for a taskbar that will take 5000 ms to appear.
    sorvane::ExplorerRestartSeams().TaskbarMs = 300;
    const pid_t explorer = Shell.StartExplorer();
    const std::string docs = Shell.MakeFolder("Docs");
    ASSERT_TRUE(shellapi::SetWindowPlacement(Shell.OpenFolder(docs),
                                             Placement(shellapi::SW_SHOWMAXIMIZED, 5, 6)));
    // The shell that the restart starts shows its taskbar only after 5 s.
    ::setenv("SORVANE_SHELL_TASKBAR_DELAY", "5000", 1);

    // Measured with a monotonic clock, which a change of the system time cannot move. Staying
    // below 5000 ms shows that the limit, not the taskbar, ended the wait.
    const auto start = rtl::MonotonicMs();
    ASSERT_TRUE(sorvane::RestartShell());
    EXPECT_LT(rtl::MonotonicMs() - start, 5000);

    NewShell(explorer);
    // The taskbar is still missing at this point, so the folder window below came back without it.
    EXPECT_EQ(shellapi::FindWindow(shellapi::TaskbarWindowClass), 0u);
    const auto windows = Shell.WindowsOf(shellapi::FolderWindowClass);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].Path, docs);
    EXPECT_EQ(windows[0].Placement, Placement(shellapi::SW_SHOWMAXIMIZED, 5, 6));
}

TEST_F(ExplorerRestartTest, RefreshReachesFolderWindowsOnlyAndGoesPastOneThatFails) {
    const std::string a = Shell.MakeFolder("A");
    const std::string b = Shell.MakeFolder("B");
    const std::string c = Shell.MakeFolder("C");
    // The folder in the middle is the one that fails, so the refresh of C shows that the walk
    // carried on after the failure.
    const pid_t explorer =
        Shell.StartExplorer({"--browser", "https://example.org/", "--refresh-fails", b});
    for (const std::string& path :
         {a, std::string("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), b, c})
        Shell.OpenFolder(path);

    sorvane::RefreshFolderWindows();

    std::vector<std::string> refreshes;
    // The prefix also catches "refresh-failed". The browser and the virtual location must leave no
    // such event, and the windows are reached in the order they were opened, unlike in closing.
    for (const std::string& e : Shell.EventsOf(explorer))
        if (e.rfind("refresh", 0) == 0) refreshes.push_back(e);
    EXPECT_EQ(refreshes,
              (std::vector<std::string>{"refresh " + a, "refresh-failed " + b, "refresh " + c}));
}

TEST_F(ExplorerRestartTest, WithoutAShellTheWalksFindNothing) {
    EXPECT_TRUE(sorvane::CaptureFolderWindows().empty());
    std::vector<std::string> used;
    EXPECT_EQ(sorvane::FindFolderWindow("/tmp", used), 0u);
    // These two calls return nothing to check; the test is that they come back normally when no
    // shell runs.
    sorvane::RefreshFolderWindows();
    sorvane::CloseFolderWindows();

    // A tool that is not elevated may always restart; an elevated one needs a desktop
    // window to compare with.
    sorvane::ExplorerRestartSeams().Elevated = [](std::uint32_t) -> std::optional<bool> {
        return false;
    };
    EXPECT_TRUE(sorvane::ElevationMatches());
    sorvane::ExplorerRestartSeams().Elevated = [](std::uint32_t) -> std::optional<bool> {
        return true;
    };
    EXPECT_FALSE(sorvane::ElevationMatches());
    EXPECT_FALSE(sorvane::RestartShell());
    // The refused restart must not have created a log either.
    EXPECT_FALSE(rtl::FileExists(LogPath()));
}

}  // namespace

namespace win {
// GoogleTest finds this printer through the argument's namespace, so it has to stand in win and
// not in the unnamed namespace above. A failed comparison then shows a call as
// EmptyVolumeCache.Initialize("0" "/" ) instead of raw bytes.
void PrintTo(const TRecordedCall& c, std::ostream* os) {
    *os << c.Name << "(";
    for (const std::string& a : c.Args) *os << "\"" << a << "\" ";
    *os << ")";
}
}  // namespace win
