#include "platform/vcl/Desktop.h"

#include <algorithm>
#include <set>

namespace vcl {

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

bool TWindowRegistry::SetForegroundWindow(HWND window) {
    if (!IsWindow(window)) return false;
    FZOrder.erase(std::remove(FZOrder.begin(), FZOrder.end(), window), FZOrder.end());
    FZOrder.insert(FZOrder.begin(), window);
    return true;
}

void TWindowRegistry::SetCaption(HWND window, const std::string& caption) {
    if (TWindowInfo* w = Find(window)) w->Caption = caption;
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

HWND TWindowRegistry::FindWindow(const std::string& className, const std::string& caption) const {
    for (const auto& [h, info] : FWindows)
        if ((className.empty() || info.ClassName == className) &&
            (caption.empty() || info.Caption == caption))
            return h;
    return 0;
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
    return KeysDown().count(virtualKey) ? static_cast<std::int16_t>(-128) : 0;
}

void SetKeyDown(int virtualKey, bool down) {
    if (down)
        KeysDown().insert(virtualKey);
    else
        KeysDown().erase(virtualKey);
}

}  // namespace vcl
