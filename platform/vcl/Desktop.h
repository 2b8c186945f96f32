#pragma once
// The desktop around the forms: the top-level windows the process knows (its own
// forms and windows of other programs that tests stand up, such as an Office window),
// which of them is in the foreground and which are enabled, the clipboard, the mouse
// pointer and the state of the keyboard's modifier keys. Everything lives in this
// process; tests set what a user or another program would have set.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Types.h"

namespace vcl {

class TForm;

// A window handle; 0 is no window.
using HWND = std::uintptr_t;

// Window messages that reach window procedures.
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_COPYDATA = 0x004A;

// WM_COPYDATA's lParam points to one of these.
struct COPYDATASTRUCT {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    const void* lpData = nullptr;
};

using TWndProc = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

// The class of the class library's hidden utility windows.
inline constexpr const char* UtilWindowClass = "TPUtilWindow";

// Extended window styles the forms use.
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;

struct TWindowInfo {
    std::string ClassName;
    std::string Caption;
    std::uint32_t ExStyle = 0;
    HWND Owner = 0;
    bool Visible = false;
    bool Enabled = true;
    bool Topmost = false;
    // The icons given with WM_SETICON (big and small), by icon handle.
    std::uintptr_t BigIcon = 0;
    std::uintptr_t SmallIcon = 0;
    // The form behind the window; nullptr for another program's window.
    TForm* Form = nullptr;
    // The window procedure of a utility window; such a window with a caption is
    // published: the same user's other processes find it and send it WM_COPYDATA.
    TWndProc WndProc;
    // Another process's published window that FindWindow found: its process id.
    std::uint32_t RemoteProcessId = 0;
};

class TWindowRegistry {
  public:
    // A window of the process (forms create theirs through this).
    HWND CreateWindow(const TWindowInfo& info);
    // A visible window of another program, brought to the foreground.
    HWND RegisterExternalWindow(const std::string& caption, const std::string& className = {});
    void DestroyWindow(HWND window);

    bool IsWindow(HWND window) const;
    // nullptr for no such window.
    const TWindowInfo* Info(HWND window) const;

    bool IsWindowEnabled(HWND window) const;
    // True when the window was disabled before, as the window system reports it.
    bool EnableWindow(HWND window, bool enable);
    bool IsWindowVisible(HWND window) const;
    void ShowWindow(HWND window, bool visible);

    // The visible window the user works in; 0 when none.
    HWND GetForegroundWindow() const;
    bool SetForegroundWindow(HWND window);

    void SetCaption(HWND window, const std::string& caption);
    void SetOwner(HWND window, HWND owner);
    void SetExStyle(HWND window, std::uint32_t exStyle);
    // Puts the window above all windows that are not topmost (or takes it back),
    // without moving, sizing or activating it.
    void SetTopmost(HWND window, bool topmost);
    // WM_SETICON: big true for the big icon, false for the small one.
    void SetIcon(HWND window, bool big, std::uintptr_t icon);

    // The first window with that class name and caption ("" matches any); with both
    // given and no such window here, the same user's published window of that class
    // and caption in another process (probed: its window procedure sees nothing).
    HWND FindWindow(const std::string& className, const std::string& caption);

    // A hidden utility window with this window procedure (AllocateHWnd).
    HWND AllocateHWnd(TWndProc wndProc);
    // Sends a message and returns the window procedure's result; 0 for a window
    // without one. To another process's window only WM_COPYDATA goes (its data whole
    // UTF-16 units), and the call waits as long as that window procedure takes.
    LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    // The process that owns the window; 0 for no window.
    std::uint32_t GetWindowThreadProcessId(HWND window) const;
    // The end of the session to every utility window: WM_QUERYENDSESSION, then
    // WM_ENDSESSION with wParam 1 (the session ends whatever they answer).
    void BroadcastEndSession();
    // Every window, oldest first.
    std::vector<HWND> TopLevelWindows() const;

  private:
    TWindowInfo* Find(HWND window);
    void Publish(HWND window);
    std::map<HWND, TWindowInfo> FWindows;
    // The channel servers of published windows.
    std::map<HWND, std::shared_ptr<void>> FPublished;
    // Most recently activated first.
    std::vector<HWND> FZOrder;
    HWND FNext = 0x10000;
};

TWindowRegistry& Windows();

// The clipboard's text.
class TClipboard {
  public:
    bool HasText() const { return FHasText; }
    std::string AsText() const { return FText; }
    void SetAsText(const std::string& text);
    void Clear();

  private:
    std::string FText;
    bool FHasText = false;
};

TClipboard& Clipboard();

// The mouse pointer, in screen coordinates.
class TMouse {
  public:
    TPoint CursorPos() const { return FPos; }
    void SetCursorPos(TPoint pos) { FPos = pos; }

  private:
    TPoint FPos;
};

TMouse& Mouse();

// Negative while the key is held down, as the window system reports it.
std::int16_t GetKeyState(int virtualKey);
// Tests: holds a key down or lets it go.
void SetKeyDown(int virtualKey, bool down);

}  // namespace vcl
