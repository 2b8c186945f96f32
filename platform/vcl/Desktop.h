#pragma once
// The desktop around the forms: the top-level windows the process knows (its own
// forms and windows of other programs that tests stand up, such as an Office window),
// which of them is in the foreground and which are enabled, the clipboard, the mouse
// pointer and the state of the keyboard's modifier keys. Everything lives in this
// process; tests set what a user or another program would have set.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/Types.h"

namespace vcl {

class TForm;

// A window handle; 0 is no window.
using HWND = std::uintptr_t;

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

    // The first window with that class name and caption ("" matches any).
    HWND FindWindow(const std::string& className, const std::string& caption) const;
    // Every window, oldest first.
    std::vector<HWND> TopLevelWindows() const;

  private:
    TWindowInfo* Find(HWND window);
    std::map<HWND, TWindowInfo> FWindows;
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
