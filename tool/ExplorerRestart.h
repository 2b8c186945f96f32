#pragma once
// The Explorer restart: a new registration, an unregistration or a replaced shell
// extension only shows once Explorer's icon and thumbnail caches are emptied and the
// processes holding the extension are gone. RestartShell notes the open folder windows,
// closes them, ends this session's Explorer and the thumbnail surrogates holding the
// extension, deletes the cache files, starts Explorer again and reopens the folders
// where they were, writing every step to a log. ClearShellCaches is the lighter
// refresh after a registration change.
//
// On Linux the shell is the stand-in program published through platform/shellapi:
// Explorer is "<WINDIR>/explorer.exe", the surrogate "<WINDIR>/System32/dllhost.exe",
// and processes count only by their full image path and user, so no other program
// that happens to share a name is ever ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shellapi/ShellWindows.h"

namespace sorvane {

struct TFolderWindow {
    std::string Path;                     // the folder shown
    shellapi::WINDOWPLACEMENT Placement;  // where the window was
    bool HasPlacement = false;            // the placement could be read
};

// The lines of the restart that runs now; nullptr outside RestartShell.
extern std::unique_ptr<std::vector<std::string>> RestartShellLog;
// The log's file name in the user's temporary folder.
inline constexpr const char* RestartShellLogName = "Sorvane-restartshell.log";

// False when refused (an elevated tool with an Explorer that is not), true when the
// restart ran to its end. An exception of a step passes on once the log is saved.
bool RestartShell();
// After a registration change: with Explorer running only the thumbnail cache is
// emptied, otherwise the cache files are deleted.
void ClearShellCaches();
// Asks every open folder window to read its folder again.
void RefreshFolderWindows();

// The steps.
void ClearPreviewCache();
void DeleteIconCaches();
std::vector<TFolderWindow> CaptureFolderWindows();
void CloseFolderWindows();
void EndShellProcesses();
// False when there is no program at ExplorerPath to start (or it cannot be started).
bool StartExplorer();
void RestoreFolderWindows(const std::vector<TFolderWindow>& windows);

// Supporting routines.
void LogRestartStep(const std::string& text);
com::TVariant ShellWindowsCollection();
bool FolderWindowPath(const com::TVariant& window, std::string& path);
shellapi::HWND FindFolderWindow(const std::string& path, std::vector<std::string>& used);
bool IsProcessElevated(std::uint32_t processId);
bool ElevationMatches();
bool ProcessHoldsShellExtension(std::uint32_t processId);
// "<WINDIR>/explorer.exe"; empty without WINDIR.
std::string ExplorerPath();

// The bounds of the waits, and what tests replace of the system's answers.
struct TExplorerRestartSeams {
    std::int64_t WindowsClosedMs = 3000;  // folder windows gone after Quit
    std::int64_t ProcessExitMs = 3000;    // an ended process has exited
    std::int64_t CacheDeleteMs = 3000;    // deletion attempts of the cache files
    std::int64_t TaskbarMs = 15000;       // the taskbar of the started Explorer
    std::int64_t AfterTaskbarMs = 500;
    std::int64_t PlacementMs = 3000;  // a reopened folder window to place
    // Elevation and session of a process; nullopt when it cannot be queried.
    std::function<std::optional<bool>(std::uint32_t pid)> Elevated;
    std::function<std::optional<std::uint32_t>(std::uint32_t pid)> SessionOf;
    // Runs once the shell's processes have been ended, before the caches go.
    std::function<void()> AfterShellEnded;
};
TExplorerRestartSeams& ExplorerRestartSeams();

}  // namespace sorvane
