// The tool's command line and hand-over in one process: the module kit's world (registry
// in memory, virtual loop, scripted dialogs), the in-memory agent channel, and a clock
// that records the hand-over's sleeps.

#include "tool/ToolMain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Canvas.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/AgentChannel.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/CommandLine.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/Registry.h"
#include "platform/win/Resources.h"
#include "testkit/ModuleKit.h"
#include "tool/AgentRendezvous.h"
#include "tool/ExplorerRestart.h"
#include "tool/ShellRegistration.h"

namespace {

// The scripted dialogs are matched by this caption, so a new title for the help window has to be
// entered here too.
const std::string HelpCaption = "SorvaneTool - Commands";

// Compared whole with the memo's text and with HelpText(). It has fifteen lines with a CR LF
// between them and none after the last; a new command changes this text and also the 15 in the
// expected memo height.
const std::string ExpectedHelp =
    "SorvaneTool classify <file> [<file> ...]  classify Office and PDF files\r\n"
    "SorvaneTool export <file> [<file> ...]    classify and protect files as SV-TDF\r\n"
    "SorvaneTool show <file> [<file> ...]      show the classification of Office, PDF and "
    "SV-TDF files\r\n"
    "SorvaneTool clear <file> [...]            clear stored Office/PDF classification "
    "metadata\r\n"
    "SorvaneTool assertions <file> [...]       inspect stored oRIVA and STANAG assertions\r\n"
    "SorvaneTool open <file.tdf>               verify, decrypt and open with its program\r\n"
    "SorvaneTool extract <file.tdf> [...]      decrypt next to the container under the "
    "original name\r\n"
    "SorvaneTool certificates                  Certificate Management\r\n"
    "SorvaneTool networkstamps                 show or hide the stamps on network drives "
    "(this user)\r\n"
    "SorvaneTool /register                     Explorer integration for the current user\r\n"
    "SorvaneTool /unregister                   remove it for the current user (restarts "
    "Explorer)\r\n"
    "SorvaneTool /unregister /allusers         remove it for every user (administrator)\r\n"
    "SorvaneTool /restartshell                 restart Explorer with fresh icons and "
    "previews, reopen its folders\r\n"
    "SorvaneTool /quit                         stop the instance in the background\r\n"
    "SorvaneTool /? | /help                    this list";

// The test clock, with the sleeps counted and a hook that runs after each.
class TSleepClock : public rtl::TTestClock {
  public:
    // The total grows before the hook runs, so the hook sees this sleep included and can change
    // the world as if it happened while the launch slept.
    void Sleep(std::int64_t ms) override {
        TTestClock::Sleep(ms);
        Slept += ms;
        if (AfterSleep) AfterSleep(Slept);
    }
    // Milliseconds since the last reset. A test that launches more than once sets it back to 0
    // itself.
    std::int64_t Slept = 0;
    std::function<void(std::int64_t slept)> AfterSleep;
};

// A test program's resource must live in the program's image.
alignas(16) std::uint8_t ProgramIcon[1 << 20];

class ToolMainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Runtime = Kit.ScratchPath("runtime");
        rtl::ForceDirectories(Runtime, true);
        ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
        // The current folder of each launch, so that a relative argument such as a.docx has a
        // known full path.
        Work = Kit.ScratchPath("work");
        rtl::ForceDirectories(Work + "/sub", true);
        ASSERT_EQ(::chdir(Work.c_str()), 0);
        Program = Kit.ScratchPath("bin/SorvaneTool");
        rtl::ForceDirectories(rtl::ExtractFileDir(Program), true);
        rtl::WriteFileAtomic(Program, "");
        win::SetProgramPathForTests(Program);
        win::SetAgentChannel(&Channel);
        // Without a terminal a file command looks for a running agent. The terminal tests set this
        // to true after SetUp.
        win::SetStdinTerminalForTests(false);
        rtl::SetClock(&Clock);
        sorvane::ExplorerRestartSeams() = {};
        // No process counts as elevated, whatever account the tests run under, until a test
        // installs another answer.
        sorvane::ExplorerRestartSeams().Elevated = [](std::uint32_t) -> std::optional<bool> {
            return false;
        };
        // Stands in for the agent. The mutex is probed inside the call because the launch gives it
        // up once the agent has returned; a look after Launch would come too late.
        sorvane::ToolSeams().RunAgent = [this](const std::string& request,
                                               sorvane::TAgentMode mode) {
            Agents.push_back({request, mode, Clock.Slept, LaunchHoldsMutex()});
            return AgentSucceeds;
        };
    }
    // Clock and Channel are destroyed soon after this, so the process-wide pointers to them must
    // be replaced here. The clock goes back to the one in Kit, which is still alive because Kit is
    // the first member and is destroyed last.
    void TearDown() override {
        sorvane::ToolSeams() = {};
        sorvane::ExplorerRestartSeams() = {};
        rtl::SetClock(&Kit.Loop().Clock());
        win::SetAgentChannel(nullptr);
        win::SetStdinTerminalForTests(std::nullopt);
        win::SetCommandLineForTests({});
        win::SetProgramPathForTests("");
    }

    // Puts the program's path in front as argv[0] and returns the exit status. The arguments pass
    // through no shell, so one may hold blanks, line breaks or broken UTF-8.
    int Launch(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{Program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        win::SetCommandLineForTests(argv);
        return sorvane::RunTool();
    }

    // Whether the launch holds the agent's mutex: nobody else does when the test does
    // not.
    bool LaunchHoldsMutex() {
        if (Held) return false;
        try {
            // Making the probe either creates the mutex (AlreadyExisted is false) or meets the one
            // the launch holds (true). The probe itself ends on return.
            win::TNamedMutex probe(sorvane::AgentMutexName);
            return probe.AlreadyExisted();
        } catch (const rtl::Exception&) {
            return false;  // there is no mutex to hold
        }
    }

    // A stand-in agent window of this process that answers with `result`.
    vcl::HWND AgentWindow(vcl::LRESULT result) {
        // Messages other than WM_COPYDATA get 0. In these tests an answer of 1 means the request
        // was taken and 0 that it was refused.
        const vcl::HWND window =
            vcl::Windows().AllocateHWnd([this, result](vcl::UINT msg, vcl::WPARAM, vcl::LPARAM l) {
                if (msg != vcl::WM_COPYDATA) return vcl::LRESULT{0};
                const auto* data = reinterpret_cast<const vcl::COPYDATASTRUCT*>(l);
                EXPECT_EQ(data->dwData, 0u);
                // cbData counts bytes and a UTF-16 unit has two: "show" arrives as 8 bytes, 4
                // units. No terminator is counted, or it would end up in the text. The units are
                // copied because the sender's data is only valid while the message is handled.
                const std::u16string units(static_cast<const char16_t*>(data->lpData),
                                           data->cbData / 2);
                // Recorded before the answer is given, so refused requests are counted as well.
                Received.push_back(rtl::Utf16ToUtf8(units));
                return result;
            });
        vcl::Windows().SetCaption(window, sorvane::AgentWindowCaption);
        return window;
    }

    // The help window as the person sees it: its text, and the checks every showing
    // must pass.
    void ExpectHelp(std::string* text) {
        // Must be called before the launch that opens the window. The script writes through the
        // pointer while the dialog is up, so the string has to live until Launch returns.
        Kit.Dialogs().Expect(HelpCaption, [text](vcl::TDialogUser& u) {
            auto& memo = dynamic_cast<vcl::TMemo&>(u.Control("Commands"));
            *text = memo.Text();
            EXPECT_TRUE(memo.ReadOnly());
            EXPECT_FALSE(memo.WordWrap());
            u.Click("OK");
        });
    }

    struct TAgentRun {
        std::string Request;
        sorvane::TAgentMode Mode;
        // How long the launch had searched when it turned into the agent.
        std::int64_t SleptBefore;
        bool OwnsMutex;
    };

    // Stays the first member: the other members are destroyed before it, and TearDown hands the
    // clock back to its loop.
    testkit::TModuleKit Kit;
    win::TMemoryAgentChannel Channel;
    TSleepClock Clock;
    std::string Runtime;
    std::string Work;
    std::string Program;
    std::unique_ptr<win::TNamedMutex> Held;  // another agent's mutex
    std::vector<TAgentRun> Agents;
    std::vector<std::string> Received;
    bool AgentSucceeds = true;
};

TEST_F(ToolMainTest, HelpAndUnknownCommands) {
    struct TCase {
        std::vector<std::string> Arguments;
        // An empty command line shows the same list as /? but counts as a usage error.
        int Status;
        std::string Head;  // what comes before the list
    } cases[] = {
        {{}, sorvane::ToolExitUsage, ""},
        {{"/?"}, sorvane::ToolExitRan, ""},
        {{"-?"}, sorvane::ToolExitRan, ""},
        {{"/HELP"}, sorvane::ToolExitRan, ""},
        {{"--help"}, sorvane::ToolExitRan, ""},
        {{"-classify"}, sorvane::ToolExitUsage, "Unknown command: -classify\r\n\r\n"},
        // Only A to Z are lower-cased: the word stays unknown, shown as typed.
        {{"SHOW\xC3\x89"}, sorvane::ToolExitUsage, "Unknown command: SHOW\xC3\x89\r\n\r\n"},
        {{"/classify", "a.docx"}, sorvane::ToolExitUsage, "Unknown command: /classify\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        std::string text;
        // The script has to be waiting before the launch, which shows the window and returns after
        // it closes.
        ExpectHelp(&text);
        EXPECT_EQ(Launch(c.Arguments), c.Status) << c.Head;
        EXPECT_EQ(text, c.Head + ExpectedHelp);
    }
    EXPECT_TRUE(Agents.empty());
    EXPECT_EQ(sorvane::HelpText(), ExpectedHelp);
}

TEST_F(ToolMainTest, TheHelpWindowIsSizedFromItsFontAndEveryFormIsTopmostWithTheProgramsIcon) {
    // The program's icon, as the launcher carries it.
    const std::string png = rtl::ReadFileBytes(SORVANE_SOURCE_DIR "/resources/SorvaneTool.png");
    // The copy below does not check the buffer's end, so a picture that does not fit must stop the
    // test here.
    ASSERT_LT(png.size(), sizeof ProgramIcon);
    std::copy(png.begin(), png.end(), ProgramIcon);
    win::RegisterResource("MAINICON", ProgramIcon, png.size());

    std::uintptr_t icon = 0;
    Kit.Dialogs().Expect(HelpCaption, [&icon](vcl::TDialogUser& u) {
        vcl::TForm& form = u.Form();
        auto& memo = dynamic_cast<vcl::TMemo&>(u.Control("Commands"));
        auto& ok = dynamic_cast<vcl::TButton&>(u.Control("OK"));
        EXPECT_EQ(memo.Font().Name, "Consolas");
        EXPECT_EQ(memo.Font().Size(), 10);
        // Measured on the form's own canvas with the memo's font, so the expected sizes follow the
        // font instead of being fixed pixels.
        vcl::TCanvas& canvas = form.Canvas();
        canvas.Font = memo.Font();
        const int h = canvas.TextHeight("Wg");
        int w = 0;
        for (std::string_view line : rtl::SplitLines(memo.Text(), false))
            w = std::max(w, canvas.TextWidth(std::string(line)));
        // Whole-number half of a line, used as the margin on all sides: a line height of 15 gives
        // 7.
        const int m = h / 2;
        EXPECT_EQ(form.BorderStyle(), vcl::bsDialog);
        EXPECT_EQ(form.Position(), vcl::poScreenCenter);
        EXPECT_EQ(memo.Left(), m);
        EXPECT_EQ(memo.Top(), m);
        EXPECT_EQ(memo.Width(), w + 2 * h);
        // Fifteen commands, the unknown-command line with the blank line after it, and one line to
        // spare: 18 lines, or 288 pixels at a line height of 16. The room is the same when no
        // unknown command is shown.
        EXPECT_EQ(memo.Height(), (15 + 2 + 1) * h);  // with the unknown-command lines
        EXPECT_EQ(ok.Width(), 5 * h);
        // The multiplication comes first: 15 gives 105 / 4 = 26. Dividing 7 by 4 first would leave
        // just one line height.
        EXPECT_EQ(ok.Height(), h * 7 / 4);
        EXPECT_EQ(ok.Left() + ok.Width(), memo.Left() + memo.Width());
        EXPECT_EQ(ok.Top(), memo.Top() + memo.Height() + m);
        EXPECT_EQ(form.ClientWidth(), memo.Left() + memo.Width() + m);
        EXPECT_EQ(form.ClientHeight(), ok.Top() + ok.Height() + m);
        EXPECT_TRUE(ok.Default());
        EXPECT_TRUE(ok.Cancel());
        EXPECT_EQ(form.ActiveControl(), &ok);

        const vcl::TWindowInfo* window = vcl::Windows().Info(form.Handle());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Topmost);
        // Kept for the comparison after the launch, when this window is gone.
        icon = window->BigIcon;
        EXPECT_EQ(window->SmallIcon, window->BigIcon);
        // Esc reaches OK because that button is the form's Cancel button. Closing this way leaves
        // the usage status unchanged.
        u.PressEsc();
    });
    EXPECT_EQ(Launch({"frobnicate"}), sorvane::ToolExitUsage);
    // Without this check a missing icon on both sides, 0 and 0, would pass the comparison that
    // follows.
    EXPECT_NE(icon, 0u);
    EXPECT_EQ(icon, vcl::Application().Icon().Handle());
    EXPECT_EQ(vcl::Application().Title(), "Sorvane");
    // The handler goes with the launch.
    EXPECT_FALSE(vcl::Screen().OnActiveFormChange);
    EXPECT_EQ(sorvane::ToolWindows, nullptr);
}

TEST_F(ToolMainTest, AProgramWithoutIconGivesItsFormsNone) {
    // No MAINICON is registered here. The window must still open and be topmost, with 0 for both
    // icons.
    Kit.Dialogs().Expect(HelpCaption, [](vcl::TDialogUser& u) {
        const vcl::TWindowInfo* window = vcl::Windows().Info(u.Form().Handle());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Topmost);
        EXPECT_EQ(window->BigIcon, 0u);
        EXPECT_EQ(window->SmallIcon, 0u);
        u.Click("OK");
    });
    EXPECT_EQ(Launch({"/?"}), sorvane::ToolExitRan);
}

// A key of the per-user registration.
bool Registered() {
    // Opened for reading only, so asking cannot create the key it asks about.
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    return reg.KeyExists(std::string("Software\\Classes\\") + sorvane::ContainerProgId);
}

TEST_F(ToolMainTest, ExplorerCommandsRunAtOnce) {
    // A restart would leave this log, so its absence shows that Explorer was left alone.
    const std::string restartLog = Runtime + "/sorvane/" + sorvane::RestartShellLogName;
    // The word for an Explorer command may be bare or follow one or two dashes or slashes, in any
    // case. File commands differ: -classify and /classify are unknown.
    for (const char* word : {"Register", "-register", "--REGISTER", "//register"}) {
        // Takes the registration away before each spelling, so that the key found afterwards comes
        // from this launch and not from the round before.
        sorvane::RegisterShell(false);
        ASSERT_FALSE(Registered());
        EXPECT_EQ(Launch({word}), sorvane::ToolExitRan) << word;
        EXPECT_TRUE(Registered()) << word;
    }

    // The removal for every user only (the current user among them); Explorer is not
    // restarted.
    win::TCallRecorder calls;
    // The recorder above must exist before this launch to see its calls.
    EXPECT_EQ(Launch({"/unregister", "-ALLUSERS"}), sorvane::ToolExitRan);
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(rtl::FileExists(restartLog));
    std::vector<std::string> privileges;
    for (const win::TRecordedCall& c : calls.Calls())
        if (c.Name == "EnablePrivilege") privileges.push_back(c.Args.at(0));
    // The whole list is compared: these two, once each and in this order.
    EXPECT_EQ(privileges, (std::vector<std::string>{"SeBackupPrivilege", "SeRestorePrivilege"}));

    // An elevated tool does not restart an Explorer that is not.
    sorvane::ExplorerRestartSeams().Elevated = [](std::uint32_t pid) -> std::optional<bool> {
        // The tool runs in this process, so its own pid is elevated and any other one, Explorer's
        // included, is not.
        return pid == static_cast<std::uint32_t>(::getpid());
    };
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning,
        "Explorer was not restarted: SorvaneTool runs as administrator, Explorer does not (it "
        "would come back as administrator). Run the command without administrator rights.",
        vcl::mrOk);
    // A restart that is declined with the warning still counts as a command that ran.
    EXPECT_EQ(Launch({"/RestartShell"}), sorvane::ToolExitRan);
    EXPECT_FALSE(rtl::FileExists(restartLog));
    EXPECT_TRUE(Agents.empty());
}

TEST_F(ToolMainTest, FileCommandsGoToARunningAgentWithTheirPathsMadeFull) {
    // Together with the window below this plays a running agent: the mutex is taken and the window
    // takes requests.
    Held = std::make_unique<win::TNamedMutex>(sorvane::AgentMutexName);
    AgentWindow(1);
    EXPECT_EQ(
        Launch({"SHOW", "a.docx", "sub/../sub/b.pdf", "/abs/c d.pdf", "\xC3\xA9t\xC3\xA9.xlsx"}),
        sorvane::ToolExitRan);
    // One message: the word in lower case, then each path after a line feed. sub/../sub/b.pdf is
    // reduced to sub/b.pdf under the work folder, and the absolute path stays as it is, its blank
    // unquoted. None of these files exists, so the hand-over works on the names alone.
    EXPECT_EQ(Received, std::vector<std::string>{"show\n" + Work + "/a.docx\n" + Work +
                                                 "/sub/b.pdf\n/abs/c d.pdf\n" + Work +
                                                 "/\xC3\xA9t\xC3\xA9.xlsx"});
    // The window was there at the first look, so no wait was needed.
    EXPECT_EQ(Clock.Slept, 0);
    EXPECT_TRUE(Agents.empty());

    // Without paths: the word alone, no line break.
    Received.clear();
    EXPECT_EQ(Launch({"show"}), sorvane::ToolExitRan);
    EXPECT_EQ(Received, std::vector<std::string>{"show"});
    Received.clear();
    EXPECT_EQ(Launch({"certificates"}), sorvane::ToolExitRan);
    EXPECT_EQ(Received, std::vector<std::string>{"certificates"});
}

TEST_F(ToolMainTest, TheLaunchBecomesTheAgentWhenNoneTakesTheRequest) {
    struct TCase {
        const char* What;
        bool MutexHeld;
        // No value means there is no window at all; 0 is a window that is found and refuses.
        std::optional<vcl::LRESULT> Window;  // the agent window's answer
        std::int64_t ReleaseAfterMs;         // the other agent's mutex goes then (0: never)
        std::size_t Sends;
        // A search lasts 5000 ms. Letting the mutex go at 2000 does not shorten it: the launch
        // sleeps the full 5000 and then owns the mutex. If the mutex stays taken, the total is
        // 10000 and the launch runs the request without owning it. A refusing window costs no
        // sleep but is asked twice.
        std::int64_t Slept;
        bool OwnsMutex;
    } cases[] = {
        {"no agent at all", false, std::nullopt, 0, 0, 0, true},
        {"an agent refusing", true, 0, 0, 2, 0, false},
        {"a mutex without window", true, std::nullopt, 0, 0, 10000, false},
        {"an agent ending during the search", true, std::nullopt, 2000, 0, 5000, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The cases share one fixture, so whatever the round before recorded has to go first.
        Agents.clear();
        Received.clear();
        Clock.Slept = 0;
        if (c.MutexHeld) Held = std::make_unique<win::TNamedMutex>(sorvane::AgentMutexName);
        const vcl::HWND window = c.Window ? AgentWindow(*c.Window) : 0;
        Clock.AfterSleep = [this, &c](std::int64_t slept) {
            // Compared with >= because the total grows in steps that need not land on 2000. Later
            // calls find Held empty, and resetting it again does nothing.
            if (c.ReleaseAfterMs != 0 && slept >= c.ReleaseAfterMs) Held.reset();
        };

        EXPECT_EQ(Launch({"clear", "x.pdf"}), sorvane::ToolExitRan);

        EXPECT_EQ(Received.size(), c.Sends);
        // Fatal on purpose: the lines below index the first entry.
        ASSERT_EQ(Agents.size(), 1u);
        EXPECT_EQ(Agents[0].Request, "clear\n" + Work + "/x.pdf");
        EXPECT_EQ(Agents[0].Mode, sorvane::TAgentMode::amPublished);
        EXPECT_EQ(Agents[0].SleptBefore, c.Slept);
        EXPECT_EQ(Agents[0].OwnsMutex, c.OwnsMutex);
        // The mutex goes with the agent.
        Held.reset();
        // Held must be empty by now, since LaunchHoldsMutex answers false without looking while
        // the test holds the mutex.
        EXPECT_FALSE(LaunchHoldsMutex());
        // Otherwise the next case would find this window and send its request there.
        if (window != 0) vcl::Windows().DestroyWindow(window);
        // The hook refers to the local table of cases, while the clock outlives this test body.
        Clock.AfterSleep = nullptr;
    }
}

TEST_F(ToolMainTest, AMutexThatCannotBeMadeMakesTheLaunchTheAgentAtOnce) {
    // Something else stands where the mutex's file goes.
    rtl::ForceDirectories(win::RuntimeObjectPath(sorvane::AgentMutexName, ".lock"), true);
    // This window would take the request. That Received stays empty shows the launch did not even
    // ask it.
    AgentWindow(1);
    EXPECT_EQ(Launch({"export", "x.docx"}), sorvane::ToolExitRan);
    EXPECT_TRUE(Received.empty());
    ASSERT_EQ(Agents.size(), 1u);
    EXPECT_EQ(Agents[0].Mode, sorvane::TAgentMode::amPublished);
    EXPECT_EQ(Agents[0].SleptBefore, 0);
}

TEST_F(ToolMainTest, QuitGoesOnlyToARunningAgent) {
    EXPECT_EQ(Launch({"/quit"}), sorvane::ToolExitRan);
    // One whole search, after which the launch gives up. Unlike a file command it does not become
    // the agent, for there would be nothing to quit.
    EXPECT_EQ(Clock.Slept, 5000);
    EXPECT_TRUE(Agents.empty());
    // Looking for an agent must not create the mutex.
    EXPECT_FALSE(rtl::FileExists(win::RuntimeObjectPath(sorvane::AgentMutexName, ".lock")));

    // From a terminal too; its arguments are not passed on.
    win::SetStdinTerminalForTests(true);
    // There is a window but no mutex here: quit goes by the window alone.
    AgentWindow(1);
    Clock.Slept = 0;
    EXPECT_EQ(Launch({"QUIT", "now"}), sorvane::ToolExitRan);
    // Whatever the spelling typed, the agent gets the word with its slash.
    EXPECT_EQ(Received, std::vector<std::string>{"/quit"});
    EXPECT_EQ(Clock.Slept, 0);
    EXPECT_TRUE(Agents.empty());
}

TEST_F(ToolMainTest, AnArgumentWithALineBreakOrNotUtf8IsRefusedAndNothingIsSent) {
    Held = std::make_unique<win::TNamedMutex>(sorvane::AgentMutexName);
    AgentWindow(1);
    const std::string head =
        "This argument cannot be passed on (it holds a line break or is not UTF-8):\r";
    struct TCase {
        std::string Argument;
        // Only the offending bytes are escaped. The valid \xC3\xA9 stays a letter while the stray
        // \xFF is spelled out. In the last case \xC3 needs a continuation byte and "(" is none, so
        // \xC3 is escaped and "(" is kept.
        std::string Shown;
    } cases[] = {
        {"two\nlines.pdf", "two\\nlines.pdf"},
        {"a\r\nb", "a\\r\\nb"},
        {"caf\xC3\xA9\xFF.pdf", "caf\xC3\xA9\\xFF.pdf"},
        {"\xC3(\xED\xA0\x80", "\\xC3(\\xED\\xA0\\x80"},  // a cut sequence, a surrogate
    };
    for (const TCase& c : cases) {
        Kit.Dialogs().ExpectMessage(vcl::mtError, head + c.Shown, vcl::mrOk);
        // The good fine.docx comes first to show that one bad argument stops the whole command,
        // not just its own file.
        EXPECT_EQ(Launch({"classify", "fine.docx", c.Argument}), sorvane::ToolExitUsage);
    }
    EXPECT_TRUE(Received.empty());
    EXPECT_TRUE(Agents.empty());
}

TEST_F(ToolMainTest, FromATerminalTheLaunchRunsItsOwnCommand) {
    win::SetStdinTerminalForTests(true);
    EXPECT_EQ(Launch({"show", "f.pdf"}), sorvane::ToolExitRan);
    ASSERT_EQ(Agents.size(), 1u);
    EXPECT_EQ(Agents[0].Request, "show\n" + Work + "/f.pdf");
    EXPECT_EQ(Agents[0].Mode, sorvane::TAgentMode::amTerminal);
    EXPECT_FALSE(Agents[0].OwnsMutex);
    // No agent is looked for from a terminal, so there is no search to wait for.
    EXPECT_EQ(Clock.Slept, 0);

    // A batch that raised makes the launch's status.
    AgentSucceeds = false;
    EXPECT_EQ(Launch({"classify", "f.pdf"}), sorvane::ToolExitRaised);
    // Explorer commands are not the agent's: they run in the launch as always.
    EXPECT_EQ(Launch({"register"}), sorvane::ToolExitRan);
    // AgentSucceeds is still false here, so the good status above cannot have come from the agent.
    EXPECT_TRUE(Registered());
    // One run each for show and classify, none for register.
    EXPECT_EQ(Agents.size(), 2u);
}

// The real agent, for the terminal: it runs the launch's batch and ends; nobody else
// can find it.
TEST_F(ToolMainTest, TheTerminalAgentTakesNoLockAndPublishesNoWindow) {
    sorvane::ToolSeams() = {};
    win::SetStdinTerminalForTests(true);
    const std::string lock = win::RuntimeObjectPath(sorvane::AgentMutexName, ".lock");
    // The agent must run on the loop's own clock, the one each idle below moves on; the fixture's
    // clock is not moved by the loop.
    rtl::SetClock(&Kit.Loop().Clock());
    int idles = 0;
    Kit.Loop().OnIdle = [&] {
        // Forty idles of 250 ms are ten virtual seconds. An agent that does not end becomes a
        // failure instead of a hanging test.
        if (++idles > 40) {
            ADD_FAILURE() << "the terminal agent does not end";
            Kit.Loop().Terminate();
        }
        // Checked at each idle, while the agent is alive; afterwards a lock or window could have
        // come and gone unseen.
        EXPECT_FALSE(rtl::FileExists(lock));
        EXPECT_FALSE(Channel.Probe(std::string("wnd#") + sorvane::AgentWindowClass + "#" +
                                   sorvane::AgentWindowCaption));
        EXPECT_EQ(vcl::Windows().FindWindow(sorvane::AgentWindowClass, sorvane::AgentWindowCaption),
                  0u);
        // Half a second takes two of these steps, hence the lower bound of 2 below; the upper
        // bound of 6 leaves room for the closing tick.
        Kit.Loop().Advance(250);
    };
    EXPECT_EQ(Launch({"show", "f.pdf"}), sorvane::ToolExitRan);
    // The batch waits half a second, then the agent ends at the next tick.
    EXPECT_GE(idles, 2);
    EXPECT_LE(idles, 6);
    EXPECT_FALSE(rtl::FileExists(lock));
}

}  // namespace
