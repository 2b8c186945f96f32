#include "testkit/ShellStandIn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/Processes.h"

namespace testkit {

namespace {

void CopyExecutable(const std::string& source, const std::string& target) {
    rtl::ForceDirectories(rtl::ExtractFileDir(target));
    rtl::CopyFile(source, target, false);
    ::chmod(target.c_str(), 0755);
}

}  // namespace

TShellStandIn::TShellStandIn() {
    // Short: the agent channel's socket lives below it.
    char tmpl[] = "/tmp/svsh-XXXXXX";
    if (!::mkdtemp(tmpl)) throw rtl::Exception("Cannot create the scratch folder");
    FRoot = tmpl;
    FWindows = FRoot + "/Windows";
    FLocal = FRoot + "/Local";
    FEvents = FRoot + "/events.log";
    rtl::ForceDirectories(FLocal);
    ::setenv("XDG_RUNTIME_DIR", FRoot.c_str(), 1);
    ::setenv("WINDIR", FWindows.c_str(), 1);
    ::setenv("LOCALAPPDATA", FLocal.c_str(), 1);
    ::setenv("SORVANE_SHELL_EVENTS", FEvents.c_str(), 1);
    ::unsetenv("SORVANE_SHELL_TASKBAR_DELAY");
    CopyExecutable(SORVANE_EXPLORER_STANDIN, ExplorerProgram());
    CopyExecutable(SORVANE_EXPLORER_STANDIN, SurrogateProgram());
}

TShellStandIn::~TShellStandIn() {
    const std::string prefix = FRoot + "/";
    for (const win::TProcessEntry& p : win::ProcessSnapshot())
        if (p.ImagePath.rfind(prefix, 0) == 0) {
            ::kill(static_cast<pid_t>(p.ProcessId), SIGKILL);
            ::waitpid(static_cast<pid_t>(p.ProcessId), nullptr, 0);
        }
    // Children that already ended.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    try {
        rtl::DeleteTree(FRoot);
    } catch (const rtl::Exception&) {
    }
}

std::string TShellStandIn::RuntimeFolder() const {
    return FRoot + "/sorvane";
}

pid_t TShellStandIn::Start(const std::vector<std::string>& argv) {
    const win::TSpawned s = win::SpawnProgram(argv, FRoot);
    EXPECT_GT(s.Pid, 0) << argv[0] << ": " << s.Error;
    return s.Pid;
}

pid_t TShellStandIn::StartExplorer(const std::vector<std::string>& options) {
    std::vector<std::string> argv{ExplorerProgram()};
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t pid = Start(argv);
    const bool up = WaitUntil([pid] {
        const auto shell = shellapi::RunningShell();
        return shell && shell->ProcessId == static_cast<std::uint32_t>(pid) &&
               shellapi::FindWindow(shellapi::TaskbarWindowClass) != 0;
    });
    EXPECT_TRUE(up) << "the stand-in shell did not come up";
    return pid;
}

pid_t TShellStandIn::StartSurrogate(bool withExtension) {
    std::vector<std::string> argv{SurrogateProgram()};
    std::string library;
    if (withExtension) {
        library = FRoot + "/Extension/libSorvaneShell.so";
        rtl::ForceDirectories(rtl::ExtractFileDir(library));
        rtl::CopyFile(SORVANE_SHELLEXT_STANDIN, library, false);
        argv.insert(argv.end(), {"--load", library});
    }
    const pid_t pid = Start(argv);
    const bool up = WaitUntil([&] {
        const std::vector<std::string> events = EventsOf(pid);
        return !events.empty();
    });
    EXPECT_TRUE(up) << "the surrogate did not start";
    if (withExtension) EXPECT_EQ(EventsOf(pid), std::vector<std::string>{"loaded " + library});
    return pid;
}

std::string TShellStandIn::CopyProgram(const std::string& relativePath) {
    const std::string target = FRoot + "/" + relativePath;
    CopyExecutable(SORVANE_EXPLORER_STANDIN, target);
    return target;
}

std::string TShellStandIn::MakeFolder(const std::string& name) {
    const std::string path = FRoot + "/Folders/" + name;
    rtl::ForceDirectories(path);
    return path;
}

shellapi::HWND TShellStandIn::OpenFolder(const std::string& path) {
    const std::size_t before = WindowsOf(shellapi::FolderWindowClass).size();
    EXPECT_TRUE(shellapi::SendShellCommand({"Open", path})) << path;
    const std::vector<shellapi::TPublishedWindow> after = WindowsOf(shellapi::FolderWindowClass);
    EXPECT_EQ(after.size(), before + 1) << path;
    return after.empty() ? 0 : after.back().Handle;
}

std::vector<shellapi::TPublishedWindow> TShellStandIn::WindowsOf(
    const std::string& className) const {
    std::vector<shellapi::TPublishedWindow> result;
    if (const auto shell = shellapi::RunningShell())
        for (const shellapi::TPublishedWindow& w : shell->Windows)
            if (w.ClassName == className) result.push_back(w);
    return result;
}

std::vector<std::string> TShellStandIn::Events() const {
    std::vector<std::string> result;
    if (!rtl::FileExists(FEvents)) return result;
    const std::string text = rtl::ReadFileBytes(FEvents);
    for (std::string_view line : rtl::SplitLines(text, false)) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string_view::npos) result.emplace_back(line.substr(blank + 1));
    }
    return result;
}

std::vector<std::string> TShellStandIn::EventsOf(pid_t pid) const {
    std::vector<std::string> result;
    if (!rtl::FileExists(FEvents)) return result;
    const std::string prefix = std::to_string(pid) + " ";
    const std::string text = rtl::ReadFileBytes(FEvents);
    for (std::string_view line : rtl::SplitLines(text, false))
        if (line.substr(0, prefix.size()) == prefix)
            result.emplace_back(line.substr(prefix.size()));
    return result;
}

bool TShellStandIn::Alive(pid_t pid) {
    // A child that ended but was not reaped yet counts as gone.
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return false;
    if (::kill(pid, 0) != 0) return false;
    const std::string state = "/proc/" + std::to_string(pid) + "/exe";
    char buf[16];
    return ::readlink(state.c_str(), buf, sizeof buf) > 0;
}

bool TShellStandIn::WaitUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testkit
