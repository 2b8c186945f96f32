/*
 * Restarts the desktop's Explorer so that stale icon and thumbnail caches can be deleted, then
 * reopens the folder windows that were open. RestartShell runs the steps in a fixed order: save
 * the windows, close them, end the processes, delete the caches, start Explorer, reopen the
 * windows. The steps share RestartShellLog, which exists only while a TRestartRun lives, and take
 * time limits and test hooks from ExplorerRestartSeams. ClearShellCaches and RefreshFolderWindows
 * work without a restart and so write no log. Most steps carry on after a failure, so that a
 * half-done restart still tries to bring Explorer back.
 */
#include "tool/ExplorerRestart.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/DebugTrace.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/KnownFolders.h"
#include "platform/win/Processes.h"
#include "platform/win/ShellCalls.h"

namespace sorvane {

// Null outside a restart, which is how LogRestartStep and SaveRestartLog know there is nothing to
// write.
std::unique_ptr<std::vector<std::string>> RestartShellLog;

namespace {

constexpr std::int64_t PollMs = 100;
constexpr std::int64_t CacheRetrySleepMs = 200;

// Measures first, then prints into a string of that size: "folder windows: %d" with 3 gives n =
// 17, and the second call gets 18 to cover the terminator. A formatting error gives an empty
// string. Arguments go through C varargs, so strings must be passed as c_str() and match the
// pattern.
std::string Format(const char* pattern, auto... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, args...);
    return text;
}

// The Windows folder, from WINDIR; only an absolute setting counts.
std::string WindowsFolder() {
    const char* dir = std::getenv("WINDIR");
    if (!dir || dir[0] != '/') return {};
    // The trailing delimiter lets callers append a name directly: WINDIR=/opt/win gives
    // /opt/win/explorer.exe.
    return rtl::IncludeTrailingPathDelimiter(dir);
}

std::string SurrogatePath() {
    const std::string windows = WindowsFolder();
    return windows.empty() ? std::string() : windows + "System32/dllhost.exe";
}

// A program path as the process list names running images: links resolved.
std::string ImagePathOf(const std::string& path) {
    if (path.empty()) return {};
    char* real = ::realpath(path.c_str(), nullptr);
    // A path that cannot be resolved, such as one that does not exist, is returned as given.
    if (!real) return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// An empty result means the session is unknown. EndShellProcesses then ends nothing if it is the
// tool's own session, and skips the process if it is another's.
std::optional<std::uint32_t> SessionOf(std::uint32_t pid) {
    const TExplorerRestartSeams& seams = ExplorerRestartSeams();
    return seams.SessionOf ? seams.SessionOf(pid) : win::ProcessIdToSessionId(pid);
}

// Waits, polling, until done() holds or boundMs have passed; true when it held.
template <class F>
bool WaitFor(F done, std::int64_t boundMs) {
    const std::int64_t start = rtl::MonotonicMs();
    for (;;) {
        // Tested before the clock, so done() runs at least once even with a bound of 0. The wait
        // can overrun by about one poll: with a bound of 250 the checks fall near 0, 100, 200 and
        // 300 ms, and the last one gives up.
        if (done()) return true;
        if (rtl::MonotonicMs() - start >= boundMs) return false;
        rtl::SleepMs(PollMs);
    }
}

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

// Writes the collected lines to the temporary folder. A failed write is swallowed, because the log
// must not turn a finished restart into an error.
void SaveRestartLog() {
    const std::string folder = win::TempFolderPath();
    if (folder.empty() || !RestartShellLog) return;
    std::string text;
    for (const std::string& line : *RestartShellLog) text += line + "\n";
    try {
        // A temporary file beside it, put in place only once complete: a failed save
        // leaves the previous log whole.
        rtl::WriteFileAtomic(rtl::PathJoin(folder, RestartShellLogName), text);
    } catch (const std::exception&) {
    }
}

// The elevation check and the COM apartment of one restart, undone however it ends.
class TRestartRun {
  public:
    TRestartRun() {
        // Remembered because only a successful initialisation may be balanced by CoUninitialize.
        // If the thread already has another apartment model, the call fails and the destructor
        // must leave COM alone.
        FComInitialised =
            com::SUCCEEDED(shellapi::CoInitializeEx(nullptr, shellapi::COINIT_APARTMENTTHREADED));
        RestartShellLog = std::make_unique<std::vector<std::string>>();
    }
    ~TRestartRun() {
        // Saved before the reset, since SaveRestartLog reads the lines from RestartShellLog.
        SaveRestartLog();
        RestartShellLog.reset();
        if (FComInitialised) shellapi::CoUninitialize();
    }
    // A copy would uninitialise COM a second time.
    TRestartRun(const TRestartRun&) = delete;
    TRestartRun& operator=(const TRestartRun&) = delete;

  private:
    bool FComInitialised = false;
};

// Quotes a parameter so that the platform's splitting gives it back unchanged.
std::string QuoteParameter(const std::string& text) {
    // Backslashes are held back until the next character is known, because they are special only
    // before a quote. Before an ordinary character they go out unchanged, so a\b becomes "a\b".
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the held backslashes and adds one to escape the quote itself: one backslash
            // and a quote become three backslashes and a quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace

TExplorerRestartSeams& ExplorerRestartSeams() {
    // One set for the whole process, made on first use and returned by reference, so a change made
    // by a test stays in force for later calls.
    static TExplorerRestartSeams seams;
    return seams;
}

// ---- supporting routines -----------------------------------------------------------

void LogRestartStep(const std::string& text) {
    if (!RestartShellLog) return;
    RestartShellLog->push_back(
        rtl::FormatDateTime("hh:nn:ss.zzz", rtl::Now(), rtl::TFormatSettings{}) + "  " + text);
}

com::TVariant ShellWindowsCollection() {
    const com::TVariant app(shellapi::CreateOleObject("Shell.Application").get());
    return shellapi::OleGet(app, "Windows");
}

// True only for an Explorer window showing a real directory; path is written only then. The
// collection can hold windows of other programs, so the program name is checked first. A window
// that fails to answer, perhaps because it is closing, counts as no folder window.
bool FolderWindowPath(const com::TVariant& window, std::string& path) {
    try {
        const std::string fullName = shellapi::OleGet(window, "FullName").AsString();
        if (!rtl::SameText(rtl::ExtractFileName(fullName), "explorer.exe")) return false;
        const com::TVariant document = shellapi::OleGet(window, "Document");
        const com::TVariant folder = shellapi::OleGet(document, "Folder");
        const com::TVariant self = shellapi::OleGet(folder, "Self");
        const std::string shown = shellapi::OleGet(self, "Path").AsString();
        // Virtual locations have no folder on disk.
        if (shown.empty() || !rtl::DirectoryExists(shown)) return false;
        path = shown;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns the first window showing path whose handle is not yet in used, and adds it there. With
// two saved windows on the same folder, the second search therefore finds the second window
// instead of placing the first one twice. Returns 0 when there is none yet, which
// RestoreFolderWindows takes as a reason to poll again.
shellapi::HWND FindFolderWindow(const std::string& path, std::vector<std::string>& used) {
    try {
        const com::TVariant windows = ShellWindowsCollection();
        const std::int32_t count = shellapi::OleGet(windows, "Count").AsInteger();
        for (std::int32_t i = 0; i < count; ++i) {
            const com::TVariant window = shellapi::OleGet(windows, "Item", {com::TVariant(i)});
            std::string shown;
            // Folders that differ only in case are different folders here.
            if (!FolderWindowPath(window, shown) || shown != path) continue;
            const std::int32_t handle = shellapi::OleGet(window, "HWND").AsInteger();
            if (handle == 0) continue;
            const std::string text = std::to_string(handle);
            if (std::find(used.begin(), used.end(), text) != used.end()) continue;
            used.push_back(text);
            // Going through the unsigned 32-bit type keeps a negative handle from being
            // sign-extended.
            return static_cast<shellapi::HWND>(static_cast<std::uint32_t>(handle));
        }
    } catch (const std::exception&) {
    }
    return 0;
}

bool IsProcessElevated(std::uint32_t processId) {
    const TExplorerRestartSeams& seams = ExplorerRestartSeams();
    const std::optional<bool> elevated =
        seams.Elevated ? seams.Elevated(processId) : win::IsProcessElevated(processId);
    // Unknown counts as not elevated. In ElevationMatches that lets the tool itself pass, but
    // makes an elevated tool refuse when the shell's state cannot be read.
    return elevated.value_or(false);
}

bool ElevationMatches() {
    if (!IsProcessElevated(static_cast<std::uint32_t>(::getpid()))) return true;
    // A restarted Explorer would inherit the tool's rights.
    const std::uint32_t shellProcess =
        shellapi::GetWindowThreadProcessId(shellapi::GetShellWindow());
    // An elevated tool may go on only if the running shell is elevated too. With no shell process
    // to compare with, it refuses.
    return shellProcess != 0 && IsProcessElevated(shellProcess);
}

bool ProcessHoldsShellExtension(std::uint32_t processId) {
    const std::optional<std::vector<std::string>> modules = win::ProcessModuleNames(processId);
    // An unreadable module list counts as not holding the extension, so EndShellProcesses leaves
    // that process running.
    if (!modules) return false;
    for (const std::string& name : *modules)
        if (rtl::SameText(name, "libSorvaneShell.so")) return true;
    return false;
}

std::string ExplorerPath() {
    const std::string windows = WindowsFolder();
    return windows.empty() ? std::string() : windows + "explorer.exe";
}

// ---- the steps ---------------------------------------------------------------------

std::vector<TFolderWindow> CaptureFolderWindows() {
    // Must run while Explorer is still alive, since the windows are read from it. If the
    // collection fails part-way, the windows gathered so far are returned.
    std::vector<TFolderWindow> result;
    try {
        const com::TVariant windows = ShellWindowsCollection();
        const std::int32_t count = shellapi::OleGet(windows, "Count").AsInteger();
        for (std::int32_t i = 0; i < count; ++i) {
            const com::TVariant window = shellapi::OleGet(windows, "Item", {com::TVariant(i)});
            TFolderWindow entry;
            if (!FolderWindowPath(window, entry.Path)) continue;
            const std::int32_t handle = shellapi::OleGet(window, "HWND").AsInteger();
            // A window without a readable placement is still kept: it is reopened later but not
            // moved.
            entry.HasPlacement =
                handle != 0 && shellapi::GetWindowPlacement(
                                   static_cast<shellapi::HWND>(static_cast<std::uint32_t>(handle)),
                                   entry.Placement);
            result.push_back(std::move(entry));
        }
    } catch (const std::exception&) {
        TraceMsg("ExplorerRestart.CaptureFolderWindows");
    }
    return result;
}

void CloseFolderWindows() {
    try {
        const com::TVariant windows = ShellWindowsCollection();
        const std::int32_t count = shellapi::OleGet(windows, "Count").AsInteger();
        // Counts down because a closed window can leave the collection and shift those after it.
        // Going upwards would then skip windows.
        for (std::int32_t i = count - 1; i >= 0; --i) {
            const com::TVariant window = shellapi::OleGet(windows, "Item", {com::TVariant(i)});
            std::string path;
            if (FolderWindowPath(window, path)) shellapi::OleCall(window, "Quit");
        }
    } catch (const std::exception&) {
        TraceMsg("ExplorerRestart.CloseFolderWindows");
    }
    // Quit need not have taken effect when it returns, so this waits for the windows to disappear.
    // The result is ignored: after the limit the restart goes on with windows still open.
    WaitFor([] { return shellapi::FindWindow(shellapi::FolderWindowClass) == 0; },
            ExplorerRestartSeams().WindowsClosedMs);
}

// Ends this user's Explorer processes in the tool's own session, and those surrogate hosts that
// have the shell extension loaded. Images are compared by full resolved path, so a program of the
// same name elsewhere is not touched.
void EndShellProcesses() {
    const std::optional<std::uint32_t> session = SessionOf(static_cast<std::uint32_t>(::getpid()));
    if (!session) return;
    const std::string explorer = ImagePathOf(ExplorerPath());
    const std::string surrogate = ImagePathOf(SurrogatePath());
    if (explorer.empty()) return;  // without the Windows folder nothing is ours to end
    const uid_t user = ::getuid();
    for (const win::TProcessEntry& p : win::ProcessSnapshot()) {
        if (p.ProcessId == static_cast<std::uint32_t>(::getpid()) || p.User != user ||
            p.ImagePath.empty())
            continue;
        const bool isExplorer = p.ImagePath == explorer;
        const bool isSurrogate = !isExplorer && p.ImagePath == surrogate;
        if (!isExplorer && !isSurrogate) continue;
        if (SessionOf(p.ProcessId) != session) continue;
        // Other components also run in surrogate hosts, so one without the extension is left
        // alone.
        if (isSurrogate && !ProcessHoldsShellExtension(p.ProcessId)) continue;
        const win::TEndResult r = win::EndProcess(p, ExplorerRestartSeams().ProcessExitMs);
        if (r.Error != 0)
            LogRestartStep(Format("could not end %s %d: error %d", p.ImageName.c_str(),
                                  static_cast<int>(p.ProcessId), r.Error));
        else
            LogRestartStep(Format("ended %s %d, exited: %s", p.ImageName.c_str(),
                                  static_cast<int>(p.ProcessId), r.Exited ? "True" : "False"));
    }
}

void DeleteIconCaches() {
    const std::string local = win::KnownFolderPath(win::CSIDL_LOCAL_APPDATA);
    if (local.empty()) return;
    const std::string folder = rtl::PathJoin(local, "Microsoft/Windows/Explorer");
    rtl::TryDeleteFile(rtl::PathJoin(local, "IconCache.db"));
    const bool folderExists = rtl::DirectoryExists(folder);

    // One pass over both kinds of cache file; returns how many could not be deleted. A listing
    // that fails counts as no files.
    auto attempt = [&folder] {
        int left = 0;
        for (const char* pattern : {"iconcache_*.db", "thumbcache_*.db"}) {
            std::vector<std::string> files;
            try {
                files = rtl::ListFiles(folder, pattern);
            } catch (const std::exception&) {
            }
            for (const std::string& name : files)
                if (!rtl::TryDeleteFile(rtl::PathJoin(folder, name))) ++left;
        }
        return left;
    };
    const std::int64_t start = rtl::MonotonicMs();
    int left = 0;
    // Retries because a process that is just ending may still hold the files. At least one pass is
    // made; with a limit of 1000 ms and 200 ms sleeps there are about five.
    while (folderExists) {
        left = attempt();
        if (left == 0) break;
        rtl::SleepMs(CacheRetrySleepMs);
        if (rtl::MonotonicMs() - start >= ExplorerRestartSeams().CacheDeleteMs) break;
    }

    std::vector<std::string> rest;
    try {
        // This pattern covers both kinds. The last pass uses the raising DeleteFile, so that the
        // log can name the error for each file that stays.
        if (folderExists) rest = rtl::ListFiles(folder, "*cache_*.db");
    } catch (const std::exception&) {
    }
    for (const std::string& name : rest) {
        try {
            rtl::DeleteFile(rtl::PathJoin(folder, name));
            LogRestartStep("deleted late: " + name);
        } catch (const rtl::EOSError& e) {
            LogRestartStep(Format("not deleted: %s - error %d (%s)", name.c_str(), e.Code(),
                                  SystemErrorText(e.Code()).c_str()));
        } catch (const std::exception&) {
            // An exception without a system code is logged as a general I/O error.
            LogRestartStep(Format("not deleted: %s - error %d (%s)", name.c_str(), EIO,
                                  SystemErrorText(EIO).c_str()));
        }
    }

    LogRestartStep(Format("cache files left: %d", left));
    if (left > 0) {
        ClearPreviewCache();
        LogRestartStep("Windows thumbnail clean-up run");
    }
}

void ClearPreviewCache() {
    try {
        com::TComPtr<shellapi::IEmptyVolumeCache> cleaner;
        // Needs COM initialised on the calling thread. TRestartRun does that during a restart;
        // other callers must have done it themselves.
        const com::HRESULT hr = shellapi::CoCreateInstance(
            shellapi::CLSID_ThumbnailCacheCleaner, nullptr, shellapi::CLSCTX_INPROC_SERVER,
            shellapi::IEmptyVolumeCache::InterfaceId, cleaner.put_void());
        if (com::FAILED(hr) || !cleaner) return;
        // The system volume: the drive named by SystemDrive, here the root it sits on.
        const char* drive = std::getenv("SystemDrive");
        // SystemDrive set to C: gives C:/, and unset gives the root.
        const std::u16string volume = rtl::Utf8ToUtf16(std::string(drive ? drive : "") + "/");
        com::BSTR displayName = nullptr;
        com::BSTR description = nullptr;
        std::uint32_t flags = 0;
        if (com::SUCCEEDED(
                cleaner->Initialize(0, volume.c_str(), &displayName, &description, &flags))) {
            com::SysFreeString(displayName);
            com::SysFreeString(description);
            std::uint64_t used = 0;
            cleaner->GetSpaceUsed(&used, nullptr);
            // The largest possible value asks the cleaner to free as much as it can.
            cleaner->Purge(std::numeric_limits<std::uint64_t>::max(), nullptr);
            cleaner->Deactivate(&flags);
        } else {
            com::SysFreeString(displayName);
            com::SysFreeString(description);
        }
    } catch (const std::exception&) {
        TraceMsg("ExplorerRestart.ClearPreviewCache");
    }
}

bool StartExplorer() {
    const std::string path = ExplorerPath();
    if (path.empty() || !rtl::FileExists(path) || ::access(path.c_str(), X_OK) != 0) return false;
    // ShellExecute reports success with a value above 32.
    if (win::ShellExecute(0, "open", path, "", "", win::SW_SHOWNORMAL) <= 32) return false;
    const TExplorerRestartSeams& seams = ExplorerRestartSeams();
    // The taskbar shows that the new shell is up. Its absence does not change the result: true
    // means Explorer was launched, not that the taskbar appeared.
    WaitFor([] { return shellapi::FindWindow(shellapi::TaskbarWindowClass) != 0; },
            seams.TaskbarMs);
    rtl::SleepMs(seams.AfterTaskbarMs);
    return true;
}

void RestoreFolderWindows(const std::vector<TFolderWindow>& windows) {
    const std::string explorer = ExplorerPath();
    // Only windows that were opened again can be placed.
    std::vector<const TFolderWindow*> reopened;
    // All windows are opened first and placed in a second loop, so they can load side by side. The
    // pointers kept in reopened refer to the caller's vector, which must not change meanwhile.
    for (const TFolderWindow& w : windows) {
        if (!rtl::DirectoryExists(w.Path) || explorer.empty()) continue;
        if (win::ShellExecute(0, "open", explorer, QuoteParameter(w.Path), "", win::SW_SHOWNORMAL) >
            32)
            reopened.push_back(&w);
    }
    std::vector<std::string> used;
    for (const TFolderWindow* w : reopened) {
        // Checked again because a folder may have vanished since it was opened, and waiting for
        // its window would use up the whole limit.
        if (!w->HasPlacement || !rtl::DirectoryExists(w->Path)) continue;
        shellapi::HWND found = 0;
        WaitFor([&] { return (found = FindFolderWindow(w->Path, used)) != 0; },
                ExplorerRestartSeams().PlacementMs);
        if (found) shellapi::SetWindowPlacement(found, w->Placement);
    }
}

// ---- the commands ------------------------------------------------------------------

bool RestartShell() {
    // Checked before anything is touched, so a refusal closes no window and leaves the previous
    // log in place.
    if (!ElevationMatches()) return false;
    // Must come before the first log line and the first shell call, and live until the end: it
    // holds the log and the COM apartment for the steps below.
    TRestartRun run;
    LogRestartStep("restart shell");
    const std::vector<TFolderWindow> windows = CaptureFolderWindows();
    LogRestartStep(Format("folder windows: %d", static_cast<int>(windows.size())));
    CloseFolderWindows();
    EndShellProcesses();
    if (ExplorerRestartSeams().AfterShellEnded) ExplorerRestartSeams().AfterShellEnded();
    // Runs between ending and starting Explorer, since a running Explorer holds the cache files
    // open.
    DeleteIconCaches();
    if (StartExplorer())
        LogRestartStep("Explorer started");
    else
        LogRestartStep("Explorer not started: " + ExplorerPath());
    RestoreFolderWindows(windows);
    LogRestartStep("folder windows restored");
    // True means the steps were run, even if Explorer did not start; the log tells which.
    return true;
}

void ClearShellCaches() {
    // A taskbar means Explorer is running and holds its cache files, so the system's cleaner is
    // used. Without one the files can be deleted directly.
    if (shellapi::FindWindow(shellapi::TaskbarWindowClass) != 0)
        ClearPreviewCache();
    else
        DeleteIconCaches();
}

void RefreshFolderWindows() {
    try {
        const com::TVariant windows = ShellWindowsCollection();
        const std::int32_t count = shellapi::OleGet(windows, "Count").AsInteger();
        for (std::int32_t i = 0; i < count; ++i) {
            // Caught per window, so that one closing or failing window does not keep the rest from
            // being refreshed.
            try {
                const com::TVariant window = shellapi::OleGet(windows, "Item", {com::TVariant(i)});
                std::string path;
                if (FolderWindowPath(window, path)) shellapi::OleCall(window, "Refresh");
            } catch (const std::exception&) {
                TraceMsg("ExplorerRestart.RefreshFolderWindows #1");
            }
        }
    } catch (const std::exception&) {
        TraceMsg("ExplorerRestart.RefreshFolderWindows #2");
    }
}

}  // namespace sorvane
