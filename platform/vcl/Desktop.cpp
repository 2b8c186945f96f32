/*
 * Keeps an in-process model of the desktop around one registry, which maps window handles to
 * records and holds a separate list for activation order. Messages to a window of this process go
 * straight to its window procedure. WM_COPYDATA to another process's window is packed into UTF-16
 * units, sent over the agent channel and unpacked by the handler that Publish installed at the
 * other end. Class name and caption together form the channel name, so a utility window is
 * reachable from outside only once SetCaption has run. FindWindow records a remote window under a
 * local handle, which SendMessage then accepts.
 */
#include "platform/vcl/Desktop.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/win/AgentChannel.h"
#include "platform/win/MessageLoop.h"

namespace vcl {

namespace {

// The channel name a published window goes by; '' when its class or caption cannot
// name one (such a window is simply not found from outside).
std::string PublishedName(const std::string& className, const std::string& caption) {
    if (className.empty() || caption.empty()) return {};
    const std::string name = "wnd#" + className + "#" + caption;
    // The explicit length 2 makes the NUL part of the search set; without it the literal would end
    // at the slash. Class "TPUtilWindow" with caption "Main" gives "wnd#TPUtilWindow#Main", 21
    // characters.
    if (name.size() > 100 || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return {};
    return name;
}

// A copy-data message between processes: dwData as four 16-bit units, then the data.
std::u16string CopyDataFrame(const COPYDATASTRUCT& cds) {
    std::u16string frame;
    // The lowest 16 bits go first: dwData 0x12345678 becomes 0x5678, 0x1234, 0, 0. The handler in
    // Publish rebuilds the value from the same order, so the two must change together.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char16_t>((std::uint64_t{cds.dwData} >> (16 * i)) & 0xFFFF));
    const auto* bytes = static_cast<const unsigned char*>(cds.lpData);
    // Bytes are paired low byte first, so 41 00 gives 0x0041. An odd last byte would be dropped;
    // SendMessage turns odd sizes away before it gets here.
    for (std::uint32_t i = 0; bytes && i + 1 < cds.cbData; i += 2)
        frame.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return frame;
}

}  // namespace

// The first handle is 0x10002, and a destroyed window's handle is not handed out again. The window
// joins the back of the activation order, so creating it takes the foreground from no visible
// window.
HWND TWindowRegistry::CreateWindow(const TWindowInfo& info) {
    const HWND h = FNext += 2;
    FWindows.emplace(h, info);
    FZOrder.push_back(h);
    return h;
}

HWND TWindowRegistry::RegisterExternalWindow(const std::string& caption,
                                             const std::string& className) {
    TWindowInfo info;
    info.Caption = caption;
    info.ClassName = className;
    info.Visible = true;
    const HWND h = CreateWindow(info);
    SetForegroundWindow(h);
    return h;
}

void TWindowRegistry::DestroyWindow(HWND window) {
    FPublished.erase(window);
    FWindows.erase(window);
    FZOrder.erase(std::remove(FZOrder.begin(), FZOrder.end(), window), FZOrder.end());
    for (auto& [h, info] : FWindows)
        if (info.Owner == window) info.Owner = 0;
}

TWindowInfo* TWindowRegistry::Find(HWND window) {
    const auto it = FWindows.find(window);
    return it == FWindows.end() ? nullptr : &it->second;
}

bool TWindowRegistry::IsWindow(HWND window) const {
    return FWindows.count(window) != 0;
}

const TWindowInfo* TWindowRegistry::Info(HWND window) const {
    const auto it = FWindows.find(window);
    return it == FWindows.end() ? nullptr : &it->second;
}

bool TWindowRegistry::IsWindowEnabled(HWND window) const {
    const TWindowInfo* w = Info(window);
    return w && w->Enabled;
}

bool TWindowRegistry::EnableWindow(HWND window, bool enable) {
    TWindowInfo* w = Find(window);
    if (!w) return false;
    const bool wasDisabled = !w->Enabled;
    w->Enabled = enable;
    return wasDisabled;
}

bool TWindowRegistry::IsWindowVisible(HWND window) const {
    const TWindowInfo* w = Info(window);
    return w && w->Visible;
}

void TWindowRegistry::ShowWindow(HWND window, bool visible) {
    if (TWindowInfo* w = Find(window)) w->Visible = visible;
}

HWND TWindowRegistry::GetForegroundWindow() const {
    for (HWND h : FZOrder)
        if (IsWindowVisible(h)) return h;
    return 0;
}

// The old entry goes before the new one is put in front, so a handle stands in FZOrder at most
// once. A hidden window is accepted too, but GetForegroundWindow passes over it until it is shown.
bool TWindowRegistry::SetForegroundWindow(HWND window) {
    if (!IsWindow(window)) return false;
    FZOrder.erase(std::remove(FZOrder.begin(), FZOrder.end(), window), FZOrder.end());
    FZOrder.insert(FZOrder.begin(), window);
    return true;
}

void TWindowRegistry::SetCaption(HWND window, const std::string& caption) {
    if (TWindowInfo* w = Find(window)) {
        w->Caption = caption;
        if (w->WndProc) Publish(window);
    }
}

// The old server is let go first, so a window whose new caption cannot name a channel ends up
// unpublished.
void TWindowRegistry::Publish(HWND window) {
    FPublished.erase(window);
    const TWindowInfo* w = Info(window);
    const std::string name = w ? PublishedName(w->ClassName, w->Caption) : std::string();
    if (name.empty()) return;
    // The handler keeps the handle, not a pointer to the record, and looks it up for each frame,
    // so a frame for a destroyed window answers 0.
    std::unique_ptr<win::TAgentServer> server = win::AgentChannel().Listen(
        name, [this, window](const std::u16string& frame) -> std::int32_t {
            const TWindowInfo* target = Info(window);
            if (!target || !target->WndProc || frame.size() < 4) return 0;
            COPYDATASTRUCT cds;
            std::uint64_t data = 0;
            for (int i = 3; i >= 0; --i) data = (data << 16) | frame[static_cast<std::size_t>(i)];
            cds.dwData = static_cast<std::uintptr_t>(data);
            // The units and cds live only until the handler returns, so a window procedure must
            // copy data it wants to keep. A frame of six units leaves two here, a cbData of 4.
            const std::u16string units = frame.substr(4);
            cds.cbData = static_cast<std::uint32_t>(units.size() * 2);
            cds.lpData = units.empty() ? nullptr : units.data();
            const TWndProc proc = target->WndProc;  // the procedure may destroy its window
            return static_cast<std::int32_t>(proc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
        });
    FPublished[window] = std::shared_ptr<win::TAgentServer>(std::move(server));
}

HWND TWindowRegistry::AllocateHWnd(TWndProc wndProc) {
    TWindowInfo info;
    info.ClassName = UtilWindowClass;
    info.WndProc = std::move(wndProc);
    // The windows are told when the session ends, on whichever loop ends it.
    win::SetEndSessionBroadcast([this] { BroadcastEndSession(); });
    return CreateWindow(info);
}

LRESULT TWindowRegistry::SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const TWindowInfo* w = Info(window);
    if (!w) return 0;
    if (w->WndProc) {
        const TWndProc proc = w->WndProc;
        return proc(msg, wParam, lParam);
    }
    if (w->RemoteProcessId == 0 || msg != WM_COPYDATA || lParam == 0) return 0;
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds->cbData % 2 != 0) return 0;
    const win::TAgentAnswer answer =
        win::AgentChannel().Send(PublishedName(w->ClassName, w->Caption), CopyDataFrame(*cds), -1);
    // To the caller, a send that was not answered looks like a procedure that returned 0.
    return answer.Status == win::TAgentSendStatus::asAnswered ? answer.Result : 0;
}

std::uint32_t TWindowRegistry::GetWindowThreadProcessId(HWND window) const {
    const TWindowInfo* w = Info(window);
    if (!w) return 0;
    return w->RemoteProcessId != 0 ? w->RemoteProcessId : static_cast<std::uint32_t>(::getpid());
}

void TWindowRegistry::BroadcastEndSession() {
    // Handles are collected first because a procedure may create or destroy windows, which could
    // break a loop over FWindows. For a target destroyed meanwhile SendMessage just returns 0.
    std::vector<HWND> targets;
    for (const auto& [h, info] : FWindows)
        if (info.WndProc) targets.push_back(h);
    for (HWND h : targets) SendMessage(h, WM_QUERYENDSESSION, 0, 0);
    for (HWND h : targets) SendMessage(h, WM_ENDSESSION, 1, 0);
}

void TWindowRegistry::SetOwner(HWND window, HWND owner) {
    if (TWindowInfo* w = Find(window)) w->Owner = owner;
}

void TWindowRegistry::SetExStyle(HWND window, std::uint32_t exStyle) {
    if (TWindowInfo* w = Find(window)) w->ExStyle = exStyle;
}

void TWindowRegistry::SetTopmost(HWND window, bool topmost) {
    if (TWindowInfo* w = Find(window)) {
        w->Topmost = topmost;
        if (topmost)
            w->ExStyle |= WS_EX_TOPMOST;
        else
            w->ExStyle &= ~WS_EX_TOPMOST;
    }
}

void TWindowRegistry::SetIcon(HWND window, bool big, std::uintptr_t icon) {
    if (TWindowInfo* w = Find(window)) (big ? w->BigIcon : w->SmallIcon) = icon;
}

// Windows of this process are tried first, in handle order, which is creation order. The remote
// search needs both names, since PublishedName gives nothing for an empty one.
HWND TWindowRegistry::FindWindow(const std::string& className, const std::string& caption) {
    for (const auto& [h, info] : FWindows)
        if (info.RemoteProcessId == 0 && (className.empty() || info.ClassName == className) &&
            (caption.empty() || info.Caption == caption))
            return h;
    const std::string name = PublishedName(className, caption);
    if (name.empty()) return 0;
    HWND known = 0;
    for (const auto& [h, info] : FWindows)
        if (info.RemoteProcessId != 0 && info.ClassName == className && info.Caption == caption)
            known = h;
    // A remote window recorded earlier is probed again: without an answer its record is dropped,
    // otherwise it keeps its handle and takes the current process id.
    const std::optional<pid_t> pid = win::AgentChannel().Probe(name);
    if (!pid || *pid <= 0) {
        if (known) DestroyWindow(known);
        return 0;
    }
    if (known) {
        Find(known)->RemoteProcessId = static_cast<std::uint32_t>(*pid);
        return known;
    }
    TWindowInfo info;
    info.ClassName = className;
    info.Caption = caption;
    info.RemoteProcessId = static_cast<std::uint32_t>(*pid);
    // Unlike CreateWindow, this leaves FZOrder alone, so being found does not make a remote window
    // a candidate for the foreground.
    const HWND h = FNext += 2;
    FWindows.emplace(h, info);
    return h;
}

std::vector<HWND> TWindowRegistry::TopLevelWindows() const {
    std::vector<HWND> all;
    for (const auto& [h, info] : FWindows) all.push_back(h);
    return all;
}

TWindowRegistry& Windows() {
    static TWindowRegistry registry;
    return registry;
}

void TClipboard::SetAsText(const std::string& text) {
    FText = text;
    // The separate flag lets an empty text count as text: HasText is true after SetAsText("") and
    // false after Clear.
    FHasText = true;
}

void TClipboard::Clear() {
    FText.clear();
    FHasText = false;
}

TClipboard& Clipboard() {
    static TClipboard clipboard;
    return clipboard;
}

TMouse& Mouse() {
    static TMouse mouse;
    return mouse;
}

namespace {

std::set<int>& KeysDown() {
    static std::set<int> keys;
    return keys;
}

}  // namespace

std::int16_t GetKeyState(int virtualKey) {
    // As 16 bits, -128 is 0xFF80: the sign says the key is down, and the low bit stays clear.
    return KeysDown().count(virtualKey) ? static_cast<std::int16_t>(-128) : 0;
}

void SetKeyDown(int virtualKey, bool down) {
    if (down)
        KeysDown().insert(virtualKey);
    else
        KeysDown().erase(virtualKey);
}

}  // namespace vcl
