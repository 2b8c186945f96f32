/*
 * Shows lines of text in a modal, stay-on-top window with a Close button. ShowTextWindow builds a
 * TToolWindow, scales its measures to the screen, gives it the icon ToolIcon finds and returns
 * once the window is closed. CreateParams makes the window stand on its own in the taskbar.
 */
#include "tool/ToolWindow.h"

#include <memory>

#include "core/DebugTrace.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"
#include "platform/win/ModuleInfo.h"

namespace sorvane {

namespace {

// The launcher program's icon, else the library's own.
vcl::TIcon ToolIcon() {
    vcl::TIcon icon;
    try {
        icon.LoadFromResourceName(win::GetMainModule(), "MAINICON");
        return icon;
    } catch (const vcl::EResNotFound&) {
    }
    try {
        // The address of a function in this code identifies the module that contains it, which
        // need not be the main program. If this fails too, the icon is returned empty and the
        // caller leaves the window's icon alone.
        icon.LoadFromResourceName(
            win::GetModuleHandleOf(reinterpret_cast<const void*>(&ShowTextWindow)), "Sorvane");
    } catch (const vcl::EResNotFound&) {
        TraceMsg("ToolWindow.ToolIcon");
    }
    return icon;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}

}  // namespace

void TToolWindow::CreateParams(vcl::TCreateParams& params) {
    // The inherited call comes first because it fills the structure that the next lines adjust.
    vcl::TForm::CreateParams(params);
    params.ExStyle |= vcl::WS_EX_APPWINDOW;
    params.WndParent = 0;
}

void ShowTextWindow(const std::string& caption, const std::vector<std::string>& lines, int width,
                    int height, bool monospace) {
    const int ppi = vcl::Screen().PixelsPerInch();
    // Measures are given for 96 pixels per inch: at 144, S(400) is 600.
    auto S = [ppi](int n) { return vcl::MulDiv(n, ppi, 96); };

    const auto window = std::make_unique<TToolWindow>(nullptr);
    window->SetCaption(caption);
    window->SetPosition(vcl::poScreenCenter);
    window->SetFormStyle(vcl::fsStayOnTop);
    const vcl::TIcon icon = ToolIcon();
    if (!icon.Empty()) window->SetIcon(icon);
    // The first pair is the smallest size; zero sets no upper limit.
    window->SetConstraints({S(400), S(220), 0, 0});
    window->SetBounds(0, 0, S(width), S(height));

    auto* panel = new vcl::TPanel(window.get());
    panel->SetName("ButtonPanel");
    panel->SetParent(window.get());
    panel->SetCaption("");
    panel->SetBevelOuter(vcl::bvNone);
    panel->SetHeight(S(48));
    panel->SetAlign(vcl::alBottom);

    auto* close = new vcl::TButton(window.get());
    close->SetName("Close");
    close->SetParent(panel);
    close->SetCaption("Close");
    close->SetBounds(S(12), S(10), S(90), S(28));
    close->SetDefault(true);
    close->SetCancel(true);
    close->SetModalResult(vcl::mrCancel);

    auto* memo = new vcl::TMemo(window.get());
    memo->SetName("Memo");
    memo->SetParent(window.get());
    memo->SetAlign(vcl::alClient);
    memo->SetReadOnly(true);
    vcl::TFont font = memo->Font();
    font.Name = monospace ? "Consolas" : "Segoe UI";
    font.SetSize(10);
    memo->SetFont(font);
    // Monospaced text keeps its columns, so it is not wrapped and scrolls sideways as well; other
    // text wraps and needs the vertical bar alone.
    memo->SetWordWrap(!monospace);
    memo->SetScrollBars(monospace ? vcl::ssBoth : vcl::ssVertical);
    memo->SetText(JoinLines(lines));

    window->SetActiveControl(close);
    window->ShowModal();
}

}  // namespace sorvane
