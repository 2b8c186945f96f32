// The stand-in Explorer that the Explorer restart runs against. Tests copy this program
// into a scratch Windows folder as "explorer.exe" (the shell) and as
// "System32/dllhost.exe" (the thumbnail surrogate); its own file name says which it is.
//
// As the shell it owns the desktop window, the taskbar and the folder windows, writes
// icon and thumbnail cache files under the local application-data folder, publishes its
// windows in the runtime folder and takes the commands of platform/shellapi/ShellWindows
// on the agent channel. Started while a shell runs, it hands its folder over and ends.
//
//   explorer.exe [options] [folder]
//     --taskbar-delay MS    the taskbar appears MS after the start (default:
//                           $SORVANE_SHELL_TASKBAR_DELAY, so a restarted shell has it too)
//     --ignore-sigterm      a request to close (SIGTERM) is ignored
//     --browser ADDRESS     also a browser window showing ADDRESS
//     --refresh-fails PATH  refreshing a window on PATH fails
//     --idle                no shell at all: waits until it is ended
//   dllhost.exe [--load LIBRARY]   loads the library, then waits until it is ended
//
// Every step is appended to the file named by SORVANE_SHELL_EVENTS, as a line
// "<pid> <event> <details>", for the tests to read.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/ShellWindows.h"
#include "platform/win/AgentChannel.h"
#include "platform/win/KnownFolders.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/Timers.h"

namespace {

using shellapi::TPublishedShell;
using shellapi::TPublishedWindow;

std::string SelfPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

void Event(const std::string& what) {
    const char* file = std::getenv("SORVANE_SHELL_EVENTS");
    if (!file || !*file) return;
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = std::to_string(::getpid()) + " " + what + "\n";
    // One write per line: lines of several processes never interleave.
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

// Waits until a signal ends the process.
[[noreturn]] void WaitForTheEnd() {
    for (;;) ::pause();
}

struct TOptions {
    std::int64_t TaskbarDelayMs = 0;
    bool IgnoreSigterm = false;
    bool Idle = false;
    std::string Browser;
    std::string RefreshFails;
    std::string Load;
    std::string Folder;
};

bool ParseOptions(int argc, char** argv, TOptions& o) {
    if (const char* delay = std::getenv("SORVANE_SHELL_TASKBAR_DELAY"))
        if (const auto ms = rtl::TryStrToInt64(delay); ms && *ms >= 0) o.TaskbarDelayMs = *ms;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--ignore-sigterm") {
            o.IgnoreSigterm = true;
        } else if (a == "--idle") {
            o.Idle = true;
        } else if (a == "--taskbar-delay" && hasValue) {
            const auto ms = rtl::TryStrToInt64(argv[++i]);
            if (!ms || *ms < 0) return false;
            o.TaskbarDelayMs = *ms;
        } else if (a == "--browser" && hasValue) {
            o.Browser = argv[++i];
        } else if (a == "--refresh-fails" && hasValue) {
            o.RefreshFails = argv[++i];
        } else if (a == "--load" && hasValue) {
            o.Load = argv[++i];
        } else if (a.rfind("--", 0) == 0 || !o.Folder.empty()) {
            return false;
        } else {
            o.Folder = a;
        }
    }
    return true;
}

class TShell {
  public:
    TShell(TOptions options, std::string self)
        : FOptions(std::move(options)), FSelf(std::move(self)) {
        FShell.ProcessId = static_cast<std::uint32_t>(::getpid());
        FShell.ImagePath = FSelf;
    }

    void Start() {
        WriteCaches();
        Add(shellapi::DesktopWindowClass, {}, {});
        if (!FOptions.Browser.empty())
            Add(shellapi::BrowserWindowClass, rtl::ExtractFilePath(FSelf) + "iexplore.exe",
                FOptions.Browser);
        if (!FOptions.Folder.empty()) Open(FOptions.Folder);
        FServer = win::AgentChannel().Listen(
            shellapi::ShellChannelName, [this](const std::u16string& r) { return Command(r); });
        FTaskbar.OnTimer = [this](win::TTimer& t) {
            t.SetEnabled(false);
            Add(shellapi::TaskbarWindowClass, {}, {});
            Publish();
        };
        FTaskbar.SetInterval(
            static_cast<std::uint32_t>(FOptions.TaskbarDelayMs > 0 ? FOptions.TaskbarDelayMs : 1));
        FTaskbar.SetEnabled(true);
        Publish();
        Event("shell " + FSelf);
    }

    // The published file goes with the shell, unless a newer shell has replaced it.
    void End() {
        const std::optional<TPublishedShell> now = shellapi::RunningShell();
        if (now && now->ProcessId == FShell.ProcessId)
            rtl::TryDeleteFile(shellapi::ShellWindowsFile());
        Event("end");
    }

  private:
    void WriteCaches() {
        const std::string local = win::KnownFolderPath(win::CSIDL_LOCAL_APPDATA);
        if (local.empty()) return;
        const std::string folder = rtl::PathJoin(local, "Microsoft/Windows/Explorer");
        try {
            rtl::ForceDirectories(folder);
        } catch (const rtl::Exception&) {
            return;
        }
        std::vector<std::string> files{rtl::PathJoin(local, "IconCache.db")};
        for (const char* name :
             {"iconcache_16.db", "iconcache_32.db", "thumbcache_96.db", "thumbcache_256.db"})
            files.push_back(rtl::PathJoin(folder, name));
        for (const std::string& f : files) {
            try {
                rtl::WriteFileAtomic(f, "cache of " + std::to_string(::getpid()) + "\n");
            } catch (const rtl::Exception&) {
                // a file the test made read-only stays as it is
            }
        }
    }

    shellapi::HWND NewHandle() {
        return (static_cast<shellapi::HWND>(::getpid() & 0x7FFF) << 15) | (++FCount & 0x7FFF);
    }

    TPublishedWindow& Add(const char* cls, const std::string& fullName, const std::string& path) {
        TPublishedWindow w;
        w.Handle = NewHandle();
        w.ClassName = cls;
        w.FullName = fullName;
        w.Path = path;
        const std::int32_t k = static_cast<std::int32_t>(FCount % 16) * 40;
        w.Placement.showCmd = shellapi::SW_SHOWNORMAL;
        w.Placement.ptMinPosition = {-1, -1};
        w.Placement.ptMaxPosition = {-1, -1};
        w.Placement.rcNormalPosition = {k, k, k + 800, k + 600};
        FShell.Windows.push_back(w);
        return FShell.Windows.back();
    }

    bool Open(const std::string& path) {
        if (!rtl::DirectoryExists(path) && path.rfind("::", 0) != 0) return false;
        Add(shellapi::FolderWindowClass, FSelf, path);
        Event("open " + path);
        return true;
    }

    TPublishedWindow* Window(const std::string& handle) {
        const auto h = rtl::TryStrToInt64(handle);
        for (TPublishedWindow& w : FShell.Windows)
            if (h && static_cast<std::int64_t>(w.Handle) == *h &&
                (w.ClassName == shellapi::FolderWindowClass ||
                 w.ClassName == shellapi::BrowserWindowClass))
                return &w;
        return nullptr;
    }

    std::int32_t Command(const std::u16string& request) {
        std::vector<std::string> lines;
        const std::string text = rtl::Utf16ToUtf8(request);
        for (std::string_view l : rtl::SplitLines(text, false)) lines.emplace_back(l);
        if (lines.size() < 2) return 0;
        const std::string& cmd = lines[0];
        bool done = false;
        if (cmd == "Open" && lines.size() == 2) {
            done = Open(lines[1]);
        } else if (TPublishedWindow* w = Window(lines[1])) {
            const std::string path = w->Path;
            if (cmd == "Quit" && lines.size() == 2) {
                FShell.Windows.erase(FShell.Windows.begin() + (w - FShell.Windows.data()));
                Event("quit " + path);
                done = true;
            } else if (cmd == "Refresh" && lines.size() == 2) {
                done = path != FOptions.RefreshFails;
                Event((done ? "refresh " : "refresh-failed ") + path);
            } else if (cmd == "SetPlacement" && lines.size() == 12) {
                std::vector<std::int32_t> f;
                for (std::size_t i = 2; i < lines.size(); ++i)
                    if (const auto n = rtl::TryStrToInt(lines[i])) f.push_back(*n);
                if (f.size() == 10) {
                    w->Placement.flags = static_cast<std::uint32_t>(f[0]);
                    w->Placement.showCmd = static_cast<std::uint32_t>(f[1]);
                    w->Placement.ptMinPosition = {f[2], f[3]};
                    w->Placement.ptMaxPosition = {f[4], f[5]};
                    w->Placement.rcNormalPosition = {f[6], f[7], f[8], f[9]};
                    Event("placement " + path);
                    done = true;
                }
            }
        }
        if (done) Publish();
        return done ? 1 : 0;
    }

    void Publish() {
        try {
            rtl::WriteFileAtomic(shellapi::ShellWindowsFile(),
                                 shellapi::FormatPublishedShell(FShell));
        } catch (const rtl::Exception& e) {
            Event(std::string("publish-failed ") + e.what());
        }
    }

    TOptions FOptions;
    std::string FSelf;
    TPublishedShell FShell;
    std::uint32_t FCount = 0;
    std::unique_ptr<win::TAgentServer> FServer;
    win::TTimer FTaskbar;
};

// A second start hands its folder to the shell that runs and ends.
int HandOver(const std::string& folder) {
    if (folder.empty()) return 0;
    const std::u16string request = rtl::Utf8ToUtf16("Open\n" + folder);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const win::TAgentAnswer a =
            win::AgentChannel().Send(shellapi::ShellChannelName, request, 5000);
        if (a.Status == win::TAgentSendStatus::asAnswered) {
            Event("handed-over " + folder);
            return a.Result == 1 ? 0 : 1;
        }
        ::usleep(100 * 1000);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: explorer.exe [--taskbar-delay MS] [--ignore-sigterm] [--browser ADDRESS] "
            "[--refresh-fails PATH] [--idle] [folder] | dllhost.exe [--load LIBRARY]\n");
        return 2;
    }
    if (options.IgnoreSigterm) std::signal(SIGTERM, SIG_IGN);
    const std::string self = SelfPath();
    const std::string name = rtl::LowerCase(rtl::ExtractFileName(self));

    if (name == "dllhost.exe") {
        if (!options.Load.empty()) {
            if (!::dlopen(options.Load.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                Event(std::string("load-failed ") + ::dlerror());
                return 1;
            }
            Event("loaded " + options.Load);
        } else {
            Event("surrogate");
        }
        WaitForTheEnd();
    }
    if (options.Idle) {
        Event("idle " + self);
        WaitForTheEnd();
    }

    try {
        win::TNamedMutex mutex("ShellWindows");
        if (!mutex.Owned()) return HandOver(options.Folder);
        TShell shell(options, self);
        shell.Start();
        win::TMessageLoop& loop = win::MessageLoop();
        if (options.IgnoreSigterm) {
            // Only a kill ends it.
            loop.RunNested([] { return false; });
        } else {
            loop.OnEndSession = [&shell] { shell.End(); };
            loop.Run();
        }
    } catch (const std::exception& e) {
        Event(std::string("failed ") + e.what());
        return 1;
    }
    return 0;
}
