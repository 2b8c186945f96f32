/*
 * Turns the process's command line into one action and an exit code. RunTool installs the icon and
 * the active-form handler, then RunCommand normalises the first argument and either acts at once
 * (help, shell registration, network stamps, quit) or calls HandOver. HandOver checks and expands
 * the arguments, packs them with AgentRequest, and lets the agent's named mutex decide between
 * SendToAgent and running an agent in this process. Exceptions that leave a command end in
 * RunTool's error box.
 */
#include "tool/ToolMain.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Canvas.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/CommandLine.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/ShellCalls.h"
#include "tool/AgentRendezvous.h"
#include "tool/ExplorerRestart.h"
#include "tool/ShellRegistration.h"

namespace sorvane {

// Borrowed pointer to a local of RunTool: nothing may keep it beyond that call, and the form
// handler tests it for null first.
TToolWindows* ToolWindows = nullptr;

namespace {

constexpr const char* NotRestartedText =
    "Explorer was not restarted: SorvaneTool runs as administrator, Explorer does not (it "
    "would come back as administrator). Run the command without administrator rights.";
constexpr const char* RefusedArgumentText =
    "This argument cannot be passed on (it holds a line break or is not UTF-8):";

// The hand-over's search for the agent's window: 50 looks, 100 ms apart.
constexpr int AgentSearchAttempts = 50;
constexpr std::int64_t AgentSearchPauseMs = 100;

struct THelpLine {
    const char* Usage;
    const char* Description;
};

// "sign" works but is not listed.
constexpr THelpLine HelpLines[] = {
    {"SorvaneTool classify <file> [<file> ...]", "classify Office and PDF files"},
    {"SorvaneTool export <file> [<file> ...]", "classify and protect files as SV-TDF"},
    {"SorvaneTool show <file> [<file> ...]",
     "show the classification of Office, PDF and SV-TDF files"},
    {"SorvaneTool clear <file> [...]", "clear stored Office/PDF classification metadata"},
    {"SorvaneTool assertions <file> [...]", "inspect stored oRIVA and STANAG assertions"},
    {"SorvaneTool open <file.tdf>", "verify, decrypt and open with its program"},
    {"SorvaneTool extract <file.tdf> [...]",
     "decrypt next to the container under the original name"},
    {"SorvaneTool certificates", "Certificate Management"},
    {"SorvaneTool networkstamps", "show or hide the stamps on network drives (this user)"},
    {"SorvaneTool /register", "Explorer integration for the current user"},
    {"SorvaneTool /unregister", "remove it for the current user (restarts Explorer)"},
    {"SorvaneTool /unregister /allusers", "remove it for every user (administrator)"},
    {"SorvaneTool /restartshell",
     "restart Explorer with fresh icons and previews, reopen its folders"},
    {"SorvaneTool /quit", "stop the instance in the background"},
    {"SorvaneTool /? | /help", "this list"},
};

bool IsCommand(const std::string& word) {
    return std::find(ToolCommands.begin(), ToolCommands.end(), word) != ToolCommands.end();
}

// The length of the well-formed UTF-8 sequence at text[i]; 0 when none starts there.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
    // The lead byte alone fixes the length; 0x80 to 0xC1 and 0xF5 upwards cannot start a sequence
    // and leave 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // The bounds test is needed because substr would silently shorten a sequence cut off by the
    // end: E2 82 as the last two bytes asks for 3 and gives 0.
    if (length == 0 || i + length > text.size()) return 0;
    return rtl::IsValidUtf8(std::string_view(text).substr(i, length)) ? length : 0;
}

// An argument may reach the agent when it is UTF-8 and holds no line break: the agent
// splits its request into lines, so a break would turn one argument into two.
bool PassableArgument(const std::string& argument) {
    return rtl::IsValidUtf8(argument) && argument.find_first_of("\r\n") == std::string::npos;
}

// The argument as the refusal shows it: line breaks as \r and \n, bytes that are no
// UTF-8 as \xNN.
std::string ShownArgument(const std::string& argument) {
    std::string shown;
    for (std::size_t i = 0; i < argument.size();) {
        const std::size_t length = Utf8SequenceAt(argument, i);
        // CR and LF are tested before the length: as ASCII they are valid one-byte sequences and
        // would otherwise be copied raw.
        if (argument[i] == '\r') {
            shown += "\\r";
        } else if (argument[i] == '\n') {
            shown += "\\n";
        } else if (length > 0) {
            shown.append(argument, i, length);
            i += length;
            continue;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(argument[i]));
            shown += hex;
        }
        ++i;
    }
    return shown;
}

bool RunAgentForReal(const std::string& request, TAgentMode mode) {
    TToolAgent agent;
    return agent.Run(request, mode);
}

// The file commands and "certificates": to the agent, which this launch may become.
int HandOver(const std::string& cmd) {
    // Every argument is checked before anything else happens, so a single refused one stops the
    // whole command, the good files included.
    std::vector<std::string> arguments;
    for (int i = 2; i <= win::ParamCount(); ++i) {
        const std::string argument = win::ParamStr(i);
        if (!PassableArgument(argument)) {
            vcl::MessageDlg(std::string(RefusedArgumentText) + "\r" + ShownArgument(argument),
                            vcl::mtError, {vcl::mbOK});
            return ToolExitUsage;
        }
        arguments.push_back(argument);
    }

    try {
        RefreshIconHooks();
    } catch (const std::exception&) {
        // The stamps may be stale for a while; the command runs all the same.
    }

    // Paths are made full here: the agent's working folder is not this launch's.
    for (std::string& argument : arguments) argument = rtl::ExpandFileName(argument);
    const std::string request = AgentRequest(cmd, arguments);

    const auto runAgent = [&request](TAgentMode mode) {
        const TToolSeams& seams = ToolSeams();
        return seams.RunAgent ? seams.RunAgent(request, mode) : RunAgentForReal(request, mode);
    };

    // A person at a terminal waits for this process: it runs its own command.
    if (win::StdinIsTerminal())
        return runAgent(TAgentMode::amTerminal) ? ToolExitRan : ToolExitRaised;

    // Declared outside the loop because the mutex must stay held while the agent runs: it tells
    // later launches that there is one.
    std::unique_ptr<win::TNamedMutex> mutex;
    // The second try covers an agent that is just ending: its mutex still exists, but its window
    // is gone or refuses the request. By then the mutex may be free, and this launch becomes the
    // agent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            mutex = std::make_unique<win::TNamedMutex>(AgentMutexName);
        } catch (const rtl::Exception&) {
            // No usable runtime folder: nobody can be found, so this process runs the
            // request itself, holding nothing.
            break;
        }
        if (!mutex->AlreadyExisted()) break;
        // Dropped before the search, so that after two failed tries the pointer is null and the
        // release below has nothing to do.
        mutex.reset();
        if (SendToAgent(request)) return ToolExitRan;
    }

    // Gives the mutex back even when the agent raises.
    struct TReleaseMutex {
        std::unique_ptr<win::TNamedMutex>& Mutex;
        ~TReleaseMutex() {
            if (Mutex) {
                Mutex->Release();
                Mutex->Close();
            }
        }
    } release{mutex};
    // A published run ends with the same status as a hand-over, whatever Run returned; the
    // terminal path above is the one that turns false into ToolExitRaised.
    runAgent(TAgentMode::amPublished);
    return ToolExitRan;
}

}  // namespace

void TToolWindows::ActiveFormChange(vcl::TObject* Sender) {
    (void)Sender;
    vcl::TForm* form = vcl::Screen().ActiveForm();
    if (form == nullptr || !form->HandleAllocated()) return;
    const vcl::HWND window = form->Handle();
    vcl::Windows().SetTopmost(window, true);
    // FIcon stays empty when RunTool found no MAINICON; the form then keeps the icon it has.
    if (!FIcon.Empty()) {
        vcl::Windows().SetIcon(window, true, FIcon.Handle());
        vcl::Windows().SetIcon(window, false, FIcon.Handle());
    }
}

int RunTool() {
    vcl::Application().SetTitle("Sorvane");
    TToolWindows windows;
    try {
        // The launcher's icon, not the library's.
        windows.FIcon.LoadFromResourceName(win::GetMainModule(), "MAINICON");
        vcl::Application().SetIcon(windows.FIcon);
    } catch (const vcl::EResNotFound&) {
        // A program without an icon: the windows keep the default one.
    }
    ToolWindows = &windows;
    vcl::Screen().OnActiveFormChange = [](vcl::TObject* Sender) {
        if (ToolWindows != nullptr) ToolWindows->ActiveFormChange(Sender);
    };
    // Declared after windows and so destroyed first: the handler is gone before the object it
    // calls. The guard also outlives the catch blocks below, so error boxes appear with the
    // handler still in place.
    struct TRemoveHandler {
        ~TRemoveHandler() {
            vcl::Screen().OnActiveFormChange = nullptr;
            ToolWindows = nullptr;
        }
    } remove;

    try {
        return RunCommand();
    } catch (const std::exception& e) {
        vcl::Application().ShowException(e);
    } catch (...) {
        vcl::Application().ShowException(rtl::Exception("Unknown error"));
    }
    return ToolExitRaised;
}

int RunCommand() {
    const std::string first = win::ParamStr(1);
    std::string cmd = rtl::LowerCaseAscii(first);
    // An empty command line shows the same list as a request for help but counts as a usage error.
    if (cmd.empty() || cmd == "/?" || cmd == "-?" || cmd == "/help" || cmd == "-help" ||
        cmd == "--help") {
        HelpWindow("");
        return cmd.empty() ? ToolExitUsage : ToolExitRan;
    }

    // The prefix is free for these four: quit, -quit and --quit all become /quit. Other words keep
    // theirs, so /classify stays unknown. For an argument of slashes and dashes alone the search
    // gives npos, which min cuts to the size, so substr yields an empty string instead of
    // throwing.
    const std::string rest = cmd.substr(std::min(cmd.find_first_not_of("/-"), cmd.size()));
    if (rest == "register" || rest == "unregister" || rest == "restartshell" || rest == "quit")
        cmd = "/" + rest;
    if (!IsCommand(cmd)) {
        HelpWindow(first);
        return ToolExitUsage;
    }

    // Set before the registration commands below run; this per-user branch can be written without
    // administrator rights.
    ClassesRootKey = win::HKEY{win::HKEY::TView::Hive, "HKCU", "Software\\Classes"};

    if (cmd == "/unregister") {
        // Any other second word is ignored, and the removal is then for the current user. The
        // branch for every user returns without restarting Explorer.
        const std::string scope = win::ParamStr(2);
        if (rtl::SameText(scope, "/allusers") || rtl::SameText(scope, "-allusers") ||
            rtl::SameText(scope, "allusers")) {
            UnregisterAllUsers();
            ClearShellCaches();
            return ToolExitRan;
        }
    }
    if (cmd == "/register" || cmd == "/unregister") {
        RegisterShell(cmd == "/register");
        ClearShellCaches();
        if (cmd == "/unregister") RestartShell();
        return ToolExitRan;
    }
    if (cmd == "/restartshell") {
        if (!RestartShell()) vcl::MessageDlg(NotRestartedText, vcl::mtWarning, {vcl::mbOK});
        return ToolExitRan;
    }
    if (cmd == "networkstamps") {
        ToggleNetworkStamps();
        return ToolExitRan;
    }
    if (cmd == "/quit") {
        // Nobody is started: without an agent the launch ends after the search.
        SendToAgent("/quit");
        return ToolExitRan;
    }
    return HandOver(cmd);
}

std::string HelpText() {
    std::size_t tab = 0;  // the largest 1-based position of the TAB
    for (const THelpLine& line : HelpLines) tab = std::max(tab, rtl::Utf16Length(line.Usage) + 1);
    std::string text;
    for (const THelpLine& line : HelpLines) {
        if (!text.empty()) text += "\r\n";
        const std::size_t position = rtl::Utf16Length(line.Usage) + 1;
        text += line.Usage + std::string(tab - position + 2, ' ') + line.Description;
    }
    return text;
}

void HelpWindow(const std::string& unknown) {
    std::string text = HelpText();
    if (!unknown.empty()) text = "Unknown command: " + unknown + "\r\n\r\n" + text;
    const std::vector<std::string> lines = [&text] {
        std::vector<std::string> out;
        for (std::string_view line : rtl::SplitLines(text, false)) out.emplace_back(line);
        return out;
    }();

    vcl::TForm form(nullptr);
    form.SetCaption("SorvaneTool - Commands");
    form.SetBorderStyle(vcl::bsDialog);
    form.SetPosition(vcl::poScreenCenter);

    // The controls get the form as owner, which frees them, so no delete follows.
    auto* memo = new vcl::TMemo(&form);
    memo->SetName("Commands");
    memo->SetParent(&form);
    memo->SetReadOnly(true);
    memo->SetWordWrap(false);
    vcl::TFont font("Consolas", 0);
    font.SetSize(10);
    memo->SetFont(font);
    memo->SetText(text);

    vcl::TCanvas& canvas = form.Canvas();
    // The text is measured in the memo's font; another font would give widths that do not fit it.
    canvas.Font = memo->Font();
    const int h = canvas.TextHeight("Wg");
    int w = 0;
    for (const std::string& line : lines) w = std::max(w, canvas.TextWidth(line));
    const int margin = h / 2;
    // Sizes derive from the text height. With h = 16 and the 15 help lines the margin is 8 and the
    // memo 256 high; the button below is 80 by 28 and ends flush with the memo's right edge.
    memo->SetBounds(margin, margin, w + 2 * h, (static_cast<int>(lines.size()) + 1) * h);

    auto* ok = new vcl::TButton(&form);
    ok->SetName("OK");
    ok->SetParent(&form);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetCancel(true);
    ok->SetModalResult(vcl::mrOk);
    const int bw = 5 * h;
    const int bh = h * 7 / 4;
    ok->SetBounds(memo->Left() + memo->Width() - bw, memo->Top() + memo->Height() + margin, bw, bh);

    form.SetClientWidth(memo->Left() + memo->Width() + margin);
    form.SetClientHeight(ok->Top() + ok->Height() + margin);
    form.SetActiveControl(ok);
    form.ShowModal();
}

// False covers both a search that found no window and an agent that refused, so the caller treats
// them alike.
bool SendToAgent(const std::string& request) {
    vcl::HWND agent = 0;
    for (int attempt = 0; attempt < AgentSearchAttempts; ++attempt) {
        agent = vcl::Windows().FindWindow(AgentWindowClass, AgentWindowCaption);
        if (agent != 0) break;
        rtl::SleepMs(AgentSearchPauseMs);
    }
    if (agent == 0) return false;
    // Windows restricts which process may come to the front, so this launch passes its right on.
    // It must do so before the message, because the agent may show windows while handling it.
    win::AllowSetForegroundWindow(vcl::Windows().GetWindowThreadProcessId(agent));
    const std::u16string units = rtl::Utf8ToUtf16(request);
    vcl::COPYDATASTRUCT data;
    data.dwData = 0;
    // The size is in bytes and counts no terminating null: "/quit" is 5 units, so 10 bytes.
    data.cbData = static_cast<std::uint32_t>(2 * units.size());
    data.lpData = units.data();
    // SendMessage returns after the receiver has handled the message, so the local buffer stays
    // valid throughout; a posted message would outlive it.
    return vcl::Windows().SendMessage(agent, vcl::WM_COPYDATA, 0,
                                      reinterpret_cast<vcl::LPARAM>(&data)) == 1;
}

// Does no escaping and relies on HandOver having refused line breaks. The command open with one
// path gives "open", LF, the path; without arguments it is the bare word.
std::string AgentRequest(const std::string& command, const std::vector<std::string>& arguments) {
    std::string request = command;
    for (const std::string& argument : arguments) request += "\n" + argument;
    return request;
}

TToolSeams& ToolSeams() {
    // Created on the first call and shared from then on; an empty RunAgent means the real agent.
    static TToolSeams seams;
    return seams;
}

}  // namespace sorvane
