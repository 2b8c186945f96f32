#pragma once
// The shell's windows as a client sees them: the automation object "Shell.Application"
// with its collection of shell windows, top-level windows found by class, window
// placements, the desktop window's process, COM's apartment calls and the thumbnail
// cache cleaner.
//
// Linux has no Explorer; a shell program of this system's own (the stand-in the tests
// start) publishes its windows in the file ShellWindowsFile() of the per-user runtime
// folder, replacing it whole at every change, and takes commands on the agent channel
// under ShellChannelName(). A published file whose process has gone (or now runs
// another image) counts as no shell: everything here then sees no windows.
//
// Commands are UTF-16 texts of LF-separated lines, answered 1 (done) or 0 (refused):
//   "Open" path                         a new folder window on path
//   "Quit" handle                       closes the window
//   "Refresh" handle                    the window reads its folder again
//   "SetPlacement" handle ten numbers   flags, show state, minimised x y, maximised x y,
//                                       normal left top right bottom

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/com/Com.h"
#include "platform/shellapi/CoClasses.h"

namespace shellapi {

// A window handle; 0 is no window.
using HWND = std::uintptr_t;

struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const POINT&) const = default;
};

struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const RECT&) const = default;
};

constexpr std::uint32_t SW_SHOWNORMAL = 1;
constexpr std::uint32_t SW_SHOWMINIMIZED = 2;
constexpr std::uint32_t SW_SHOWMAXIMIZED = 3;

// Where a window is: its show state, its minimised and maximised positions and its
// normal rectangle.
struct WINDOWPLACEMENT {
    std::uint32_t flags = 0;
    std::uint32_t showCmd = SW_SHOWNORMAL;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
    bool operator==(const WINDOWPLACEMENT&) const = default;
};

// Window classes of the shell.
inline constexpr const char* DesktopWindowClass = "Progman";
inline constexpr const char* TaskbarWindowClass = "Shell_TrayWnd";
inline constexpr const char* FolderWindowClass = "CabinetWClass";
inline constexpr const char* BrowserWindowClass = "IEFrame";

// ---- the published shell ---------------------------------------------------------

struct TPublishedWindow {
    HWND Handle = 0;
    std::string ClassName;
    // Folder and browser windows: the program that shows them and what they show (a
    // folder path, a virtual location such as "::{...}", or an address).
    std::string FullName;
    std::string Path;
    WINDOWPLACEMENT Placement;
};

struct TPublishedShell {
    std::uint32_t ProcessId = 0;
    std::string ImagePath;  // the running image, as /proc names it
    std::vector<TPublishedWindow> Windows;
};

// "<runtime folder>/ShellWindows.json"; the channel name of the shell's commands.
std::string ShellWindowsFile();
inline constexpr const char* ShellChannelName = "ShellWindows";

std::string FormatPublishedShell(const TPublishedShell& shell);
// nullopt for a text that is not a published shell.
std::optional<TPublishedShell> ParsePublishedShell(std::string_view text);

// The shell that runs now: the published file, when its process is alive and still
// runs the image it published.
std::optional<TPublishedShell> RunningShell();

// Sends a command (lines joined by LF) to the running shell; true when it answered 1.
bool SendShellCommand(const std::vector<std::string>& lines);

// ---- windows ---------------------------------------------------------------------

// The first top-level window of that class; 0 when none.
HWND FindWindow(std::string_view className);
// The desktop window; 0 without a running shell.
HWND GetShellWindow();
// The process that owns the window; 0 for no window.
std::uint32_t GetWindowThreadProcessId(HWND window);
// False for no such window.
bool GetWindowPlacement(HWND window, WINDOWPLACEMENT& placement);
bool SetWindowPlacement(HWND window, const WINDOWPLACEMENT& placement);

// ---- automation ------------------------------------------------------------------

constexpr com::HRESULT S_FALSE = 1;
constexpr com::HRESULT CO_E_CLASSSTRING = com::MakeHResult(0x800401F3);
constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;

// In-process COM needs no apartment here; the calls are recorded so that their pairing
// can be seen.
com::HRESULT CoInitializeEx(void* reserved, std::uint32_t coInit);
void CoUninitialize();

// A new automation object by its class name. "Shell.Application" is the only one;
// others raise EOleSysError "Invalid class string".
com::TComPtr<com::IDispatch> CreateOleObject(std::string_view className);

// Late-bound call of a member by name (flags: com::DISPATCH_METHOD, PROPERTYGET ...),
// arguments in call order; a failure raises EOleSysError.
com::TVariant DispatchInvoke(com::IDispatch* object, std::string_view name, std::uint16_t flags,
                             std::vector<com::TVariant> args = {});
// A property read or a method call; a missing object raises EOleSysError too.
com::TVariant OleGet(const com::TVariant& object, std::string_view name,
                     std::vector<com::TVariant> args = {});
com::TVariant OleCall(const com::TVariant& object, std::string_view name,
                      std::vector<com::TVariant> args = {});

// ---- the thumbnail cache cleaner -------------------------------------------------

// A disk clean-up handler. Linux keeps no thumbnail cache of the shell's, so the one
// handler here (the thumbnails' class) records its calls and frees nothing.
struct IEmptyVolumeCache : com::IUnknown {
    static constexpr com::GUID InterfaceId{
        0x8FCE5227, 0x04DA, 0x11D1, {0xA0, 0x04, 0x00, 0x80, 0x5F, 0x8A, 0xBE, 0x06}};
    using Base = com::IUnknown;
    // registryKey: 0 for none. displayName and description are BSTRs the caller frees.
    virtual com::HRESULT Initialize(std::uintptr_t registryKey, const com::OLECHAR* volume,
                                    com::BSTR* displayName, com::BSTR* description,
                                    std::uint32_t* flags) = 0;
    virtual com::HRESULT GetSpaceUsed(std::uint64_t* spaceUsed, com::IUnknown* callback) = 0;
    virtual com::HRESULT Purge(std::uint64_t spaceToFree, com::IUnknown* callback) = 0;
    virtual com::HRESULT Deactivate(std::uint32_t* flags) = 0;

  protected:
    ~IEmptyVolumeCache() = default;
};

inline constexpr com::CLSID CLSID_ThumbnailCacheCleaner{
    0x889900C3, 0x59F3, 0x4C2F, {0xAE, 0x21, 0xA4, 0x09, 0xEA, 0x01, 0xE6, 0x05}};

// A new thumbnail cache cleaner asked for interface iid (CoCreateInstance of
// CLSID_ThumbnailCacheCleaner, CoClasses.h).
com::HRESULT CreateThumbnailCacheCleaner(const com::IID& iid, void** object);

}  // namespace shellapi
