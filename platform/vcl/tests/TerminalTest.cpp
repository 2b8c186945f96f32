// Forms answered on a pseudo-terminal: keystrokes in, results out.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TerminalDialogs.h"
#include "platform/vcl/UiWay.h"
#include "platform/vcl/tests/PtyHarness.h"
#include "platform/win/Timers.h"
#include "platform/win/Toasts.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace vcl;
using ptytest::TPty;
using ptytest::TScript;
using ptytest::TStep;

// Runs forms and dialogs against a pseudo-terminal and compares their results, the bytes they
// write and the terminal's settings before and after. In the typical test a TTerminalDialogs on
// the pty's slave side becomes the modal driver, a TScript waits for texts and sends keys while
// the dialog blocks the test's own thread, and the script is joined before the driver is removed.
// The driver is shared by the whole process, so it has to be cleared before the object behind it
// goes out of scope. Further tests end a forked child in the middle of a dialog, and the last
// group checks how the way is chosen from plain values and from the process environment.
const std::string Esc = "\x1b";

// Makes a control inside the given parent and returns a plain pointer that nothing here deletes.
// Callers use it only while the form still exists, which is why the form functions build their
// result text before they return.
template <class T>
T* Put(TWinControl* parent, int left, int top, int width, int height,
       const std::string& name = {}) {
    auto* c = new T(parent);
    c->SetParent(parent);
    c->SetBounds(left, top, width, height);
    if (!name.empty()) c->SetName(name);
    return c;
}

// def marks the button that Enter presses and cancel the one that Esc presses; the terminal shows
// them as "(Enter)" and "(Esc)". With mrNone as the result a click runs the handler but does not
// close the form.
TButton* PutButton(TForm* form, int left, int top, const std::string& caption, int result,
                   bool def = false, bool cancel = false) {
    auto* b = Put<TButton>(form, left, top, 75, 25);
    b->SetCaption(caption);
    b->SetModalResult(result);
    b->SetDefault(def);
    b->SetCancel(cancel);
    return b;
}

// A form with every kind of control; the result lists their states.
std::string ProbeForm() {
    // Two tests depend on this layout: the key script of EveryControlKind finds controls by their
    // texts, and ShowsTheFormInLayoutOrder expects the numbers 1 to 14. A new control that can be
    // acted on shifts the numbers after it, and a radio group takes one number per item, here 2
    // and 3.
    TForm form(nullptr);
    form.SetCaption("Probe");
    form.SetBounds(0, 0, 600, 600);
    auto* intro = Put<TLabel>(&form, 8, 4, 300, 15);
    intro->SetCaption("Every kind of control, in layout order.");
    auto* group = Put<TGroupBox>(&form, 8, 24, 300, 120);
    group->SetCaption("Options");
    auto* check = Put<TCheckBox>(group, 8, 20, 100, 17);
    check->SetCaption("&Tick me");
    auto* radios = Put<TRadioGroup>(group, 8, 40, 200, 70);
    radios->SetCaption("Level");
    radios->Items().Add("Low");
    radios->Items().Add("&High");
    radios->SetItemIndex(0);
    auto* edit = Put<TEdit>(&form, 8, 150, 120, 21);
    edit->SetTextHint("Your name");
    auto* pin = Put<TEdit>(&form, 140, 150, 120, 21);
    pin->SetPasswordChar('*');
    auto* memo = Put<TMemo>(&form, 8, 180, 200, 40);
    memo->SetText("note");
    auto* info = Put<TMemo>(&form, 220, 180, 200, 40);
    info->SetText("Read-only line one\r\nRead-only line two");
    // Read-only turns the memo into plain text without a number, while the editable memo before it
    // is number 6. The rich edit below is treated the same way.
    info->SetReadOnly(true);
    auto* combo = Put<TComboBox>(&form, 8, 230, 120, 21);
    combo->SetStyle(csDropDownList);
    combo->Items().Add("Alpha");
    combo->Items().Add("Beta");
    combo->SetItemIndex(0);
    auto* list = Put<TListBox>(&form, 140, 230, 120, 60);
    list->Items().Add("One");
    list->Items().Add("Two");
    auto* ticks = Put<TCheckListBox>(&form, 270, 230, 120, 60);
    for (const char* t : {"ALB", "BEL", "CAN"}) ticks->Items().Add(t);
    auto* date = Put<TDateTimePicker>(&form, 8, 300, 100, 21);
    // A fixed date keeps the screen text "[2030-01-02]" the same on any day the test runs.
    date->SetDate(rtl::EncodeDate(2030, 1, 2));
    auto* preview = Put<TRichEdit>(&form, 8, 330, 300, 20);
    preview->SetReadOnly(true);
    preview->SetText("RESTRICTED preview");
    auto* bar = Put<TProgressBar>(&form, 8, 360, 150, 16);
    // Position 40 is drawn as 8 filled cells out of 20, followed by "40%".
    bar->SetPosition(40);
    auto* flow = Put<TFlowPanel>(&form, 8, 380, 300, 30);
    auto* flowCheck = Put<TCheckBox>(flow, 0, 0, 100, 17);
    flowCheck->SetCaption("In a flow panel");
    auto* speed = Put<TSpeedButton>(&form, 8, 420, 60, 22);
    speed->SetCaption("Speed");
    int speedClicks = 0;
    // The handler sets no modal result, so the form stays open after the click and the script can
    // go on to press Enter. The counter is read once ShowModal has returned.
    speed->OnClick = [&](TObject*) { ++speedClicks; };
    auto* off = PutButton(&form, 100, 420, "Disabled", mrNone);
    off->SetEnabled(false);
    // Neither the splitter nor the disabled button takes a number: Speed is 12 and OK is 13.
    Put<TSplitter>(&form, 0, 450, 300, 3);
    PutButton(&form, 300, 460, "OK", mrOk, true);
    PutButton(&form, 380, 460, "Cancel", mrCancel, false, true);

    const int result = form.ShowModal();
    // Joins the captions of the ticked rows with commas. The script's "1 3" ticks the first and
    // third rows, which gives "ALB,CAN".
    std::string ticked;
    for (int i = 0; i < ticks->Count(); ++i)
        if (ticks->Checked(i)) ticked += (ticked.empty() ? "" : ",") + ticks->Items().Strings(i);
    return "result=" + std::to_string(result) + " tick=" + (check->Checked() ? "1" : "0") +
           " level=" + std::to_string(radios->ItemIndex()) + " name=" + edit->Text() +
           " pin=" + pin->Text() + " memo=" + memo->Text() + " combo=" + combo->Text() +
           " list=" + std::to_string(list->ItemIndex()) + " ticks=" + ticked +
           " date=" + rtl::FormatDateTime("yyyy-mm-dd", date->Date()) +
           " flow=" + (flowCheck->Checked() ? "1" : "0") + " speed=" + std::to_string(speedClicks);
}

// The PIN prompt: at least 8 characters, a shorter one only when confirmed.
bool PromptPin(const std::string& prompt, rtl::SecretString& pin) {
    // Leaves the loop with false when the prompt is cancelled or the PIN is empty, and with true
    // from 8 characters on. A shorter PIN needs a Yes; No goes round to a new prompt, and any
    // other answer, such as Esc, counts as giving up.
    for (;;) {
        if (!sorvane::PromptSecret("Sorvane - PIN", prompt, pin) || pin.Empty()) return false;
        if (pin.Size() >= 8) return true;
        const int answer = MessageDlg(
            "The PIN is shorter than 8 characters. Use it anyway?\r(Yes: use it, No: enter a "
            "longer one)",
            mtWarning, {mbYes, mbNo, mbCancel});
        if (answer == mrYes) return true;
        if (answer != mrNo) return false;
    }
}

// A dialog whose OK handler refuses a bad value, shows why and keeps the dialog open.
std::string KeptOpen() {
    TForm form(nullptr);
    form.SetCaption("Review");
    auto* date = Put<TEdit>(&form, 8, 8, 100, 21);
    date->SetText("today");
    auto* ok = PutButton(&form, 8, 40, "Apply", mrOk, true);
    PutButton(&form, 90, 40, "Cancel", mrCancel, false, true);
    int refusals = 0;
    // The button's own result mrOk would close the form, so the handler puts mrNone back after the
    // message. The close query is not reached on this path, which is why one refusal does not add
    // to queries.
    ok->OnClick = [&](TObject*) {
        if (date->Text() == "today") {
            ++refusals;
            MessageDlg("The review date must be in the future.", mtWarning, {mbOK});
            form.SetModalResult(mrNone);
        }
    };
    int queries = 0;
    // Refuses the first attempt to close and allows the second. In the script the first Enter is
    // refused by the handler, the Enter after the date was changed is refused here, and the last
    // one closes the form, hence refusals=1 and queries=2.
    form.OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++queries > 1; };
    const int result = form.ShowModal();
    return "result=" + std::to_string(result) + " refusals=" + std::to_string(refusals) +
           " queries=" + std::to_string(queries) + " date=" + date->Text();
}

std::string TimerForm() {
    TForm form(nullptr);
    form.SetCaption("Waiting");
    auto* label = Put<TLabel>(&form, 8, 8, 100, 15);
    label->SetCaption("Ticks: 0");
    PutButton(&form, 8, 40, "OK", mrOk, true);
    int ticks = 0;
    win::TTimer timer;
    timer.SetInterval(20);
    // Runs inside the form's waiting loop, so the new caption has to reach the screen without a
    // key press. After the third tick the timer turns itself off: the text stays at "Ticks: 3" for
    // the script to find, and the result is exactly 3 however long the answer takes.
    timer.OnTimer = [&](win::TTimer& t) {
        label->SetCaption("Ticks: " + std::to_string(++ticks));
        if (ticks == 3) t.SetEnabled(false);
    };
    const int result = form.ShowModal();
    return "result=" + std::to_string(result) + " ticks=" + std::to_string(ticks);
}

// Three levels, three releases, review dates on: the classification dialog as the
// classify command shows it.
const char* const ClassifyConfiguration = R"({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01", "time": "08:30" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "enabled": true }
  ],
  "classification_formatting": {},
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" },
                        { "real": "CHARLIE", "rel": "C" } ],
  "release_groups": [],
  "categories": [],
  "review_control": { "defaultReviewDays": 30, "defaultDowngradeDays": 10,
                      "writeReviewDate": true, "writeDowngrade": false },
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": {}
})";

// The module's classification dialog, loaded and shown with its date band; the
// terminal answers it. The kit's clock is virtual: while a form waits, it follows the
// real time, so the terminal's key timing and timers still work.
std::string ClassificationDialog() {
    // The terminal driver is remembered before the kit exists and set again after its startup, so
    // the terminal answers whatever driver the startup leaves installed.
    IModalDriver* terminal = ModalDriver();
    testkit::TModuleKit kit;
    kit.InstallConfiguration(ClassifyConfiguration);
    kit.Attach(sorvane::ohaWord);
    kit.FinishStartup();
    SetModalDriver(terminal);
    kit.Loop().OnIdle = [&kit] {
        // The short sleep also keeps the idle loop from spinning while the form waits for a key.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kit.Loop().Advance(2);
    };
    // A missing form is reported as text, so the comparison with Expected fails with a readable
    // reason and no null pointer is followed.
    if (!sorvane::RelForm) return std::string("no classification dialog");
    sorvane::TRelForm& form = *sorvane::RelForm;
    // The review date of today comes from the kit's clock, as the dialog's today does.
    const std::string today = rtl::FormatDateTime("yyyy-mm-dd", rtl::Date());
    // Starts the dialog with today as the review date, so that the first Apply is refused with
    // "must be in the future" and the script has to enter 2099-01-01.
    form.setRelFormFromXJSONStr(R"({"class": "U", "rev": ")" + today + R"("})");
    form.ShowDates(true);
    const int result = form.ShowModal();
    // The form belongs to the module and not to this function, so the date band switched on above
    // is switched off again.
    form.ShowDates(false);
    return "result=" + std::to_string(result) + " " + form.xMarkingStr;
}

// One row of the table: Run shows the dialog and returns its outcome as text, Steps are the keys
// sent meanwhile, and Expected is compared with the whole returned text.
struct TCase {
    std::string Name;
    std::function<std::string()> Run;
    std::vector<TStep> Steps;
    std::string Expected;
    // Texts the terminal must never show.
    std::vector<std::string> Never;
};

// GoogleTest finds this overload through the argument's type and prints the case name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// A step waits for its first text on the terminal and then sends its second. A text in braces
// within the keys, such as "{Tick me}", stands for the number the screen shows beside that
// control, so the scripts do not depend on the numbering. The byte \x15 is Ctrl+U, which empties
// the offered text before a new one is typed; without it "memo" would be added to "note".
const TCase Cases[] = {
    {"EveryControlKind",
     ProbeForm,
     {{"Probe", "{Tick me}\r"},
      {"[x] Tick me", "{High}\r"},
      {"(*) High", "{Your name}\r"},
      {"New text for", "Ann\r"},
      {"[Ann]", "{[]}\r"},
      {"it is not shown", "s3cr3t\r"},
      {"[****]", "{[note]}\r"},
      {"New text for", "\x15memo\r"},
      {"[memo]", "{[Alpha v]}\r"},
      {"choose", "2\r"},
      {"[Beta v]", "{(2 rows)}\r"},
      {"choose", "2\r"},
      {"{Two}", "{ticked)}\r"},
      {"tick or untick", "1 3\r"},
      {"[x]", "\r"},
      {"{ALB, CAN}", "{[2030-01-02]}\r"},
      {"New text for",
       "\x15"
       "2031-12-24\r"},
      {"[2031-12-24]", "{In a flow panel}\r"},
      {"[x] In a flow panel", "{<Speed>}\r"},
      {"Probe", "\r"}},
     "result=1 tick=1 level=1 name=Ann pin=s3cr3t memo=memo combo=Beta list=1 ticks=ALB,CAN "
     "date=2031-12-24 "
     "flow=1 speed=1",
     {"s3cr3t"}},
    {"ShowChoiceWithoutCancelIgnoresEsc",
     [] {
         // The result is the index of the chosen button, so the second one gives 1. Both Esc keys
         // have to leave the dialog open, or the later steps would wait for its text in vain.
         return std::to_string(sorvane::ShowChoice("Open file", "Proceed?",
                                                   "The file is protected.",
                                                   {"&Export", "Open for &editing"}, 0, -1, 3));
     },
     {{"Proceed?", Esc}, {"Proceed?", Esc}, {"Proceed?", "{Open for editing}\r"}},
     "1"},
    {"CopyFingerprintTwiceKeepsTheDialogOpen",
     [] {
         // Copying does not end the dialog: the same question has to appear again after each of
         // the two copies before Trust gives 6, the value of Yes.
         const int r = sorvane::ShowCertificateChoice("Signer", "Trust this signer?", "AB:CD:EF",
                                                      true, false, "Trust", "Do not trust");
         return "result=" + std::to_string(r) + " clipboard=" + Clipboard().AsText();
     },
     {{"Trust this signer?", "{Copy fingerprint}\r"},
      {"Trust this signer?", "{Copy fingerprint}\r"},
      {"Trust this signer?", "{<Trust>}\r"}},
     "result=6 clipboard=AB:CD:EF"},
    {"ShortPinAsksThenLongPin",
     [] {
         // The first PIN has 4 characters, so the warning appears, and "2" picks No, which leads
         // back to the prompt. The second has 8 and passes without a question. As 12345678 begins
         // with 1234, the single Never entry covers both. The field shows four stars for 4, 6 and
         // 8 characters alike, so it does not give the length away.
         rtl::SecretString pin;
         const bool ok = PromptPin("PIN of the file:", pin);
         return std::string(ok ? "true" : "false") + " pin=" + pin.Reveal();
     },
     {{"Sorvane - PIN", "{[]}\r"},
      {"it is not shown", "1234\r"},
      {"[****]", "\r"},
      {"shorter than 8", "2\r"},
      {"Sorvane - PIN", "{[]}\r"},
      {"it is not shown", "12345678\r"},
      {"[****]", "\r"}},
     "true pin=12345678",
     {"1234"}},
    {"ShortPinConfirmed",
     [] {
         // Enter at the warning takes its default button. As PromptPin accepts a short PIN only on
         // Yes, the result true also shows that Yes is the default.
         rtl::SecretString pin;
         const bool ok = PromptPin("PIN of the file:", pin);
         return std::string(ok ? "true" : "false") + " pin=" + pin.Reveal();
     },
     {{"Sorvane - PIN", "{[]}\r"},
      {"not shown", "4711\r"},
      {"[****]", "\r"},
      {"shorter than 8", "\r"}},
     "true pin=4711",
     {"4711"}},
    {"MessageBoxEnterIsTheDefault",
     [] {
         // Enter gives 6, the value of Yes, the first of the three buttons. The script waits for
         // the last line of choices, so the key is sent once the choices are on the screen.
         return std::to_string(
             MessageDlg("Save changes?", mtConfirmation, {mbYes, mbNo, mbCancel}));
     },
     {{"3 Cancel (Esc)", "\r"}},
     "6"},
    {"MessageBoxEscIsTheCancel",
     [] {
         return std::to_string(
             MessageDlg("Save changes?", mtConfirmation, {mbYes, mbNo, mbCancel}));
     },
     {{"[Confirm] Save changes?", Esc}},
     "2"},
    {"MessageBoxNumberedChoice",
     [] {
         // The typed number is the button's place in the list and not its modal result: choice 2
         // is No, whose value is 7.
         return std::to_string(
             MessageDlg("Save changes?", mtConfirmation, {mbYes, mbNo, mbCancel}));
     },
     {{"2 No", "2\r"}},
     "7"},
    {"InputBoxEnterKeepsTheValue",
     [] { return InputBox("Name", "Your name:", "Alice"); },
     {{"Your name:", "\r"}},
     "Alice"},
    {"InputBoxTyped",
     [] { return InputBox("Name", "Your name:", "Alice"); },
     {{"Your name:",
       "\x15"
       "Bob\r"}},
     "Bob"},
    {"InputBoxEsc",
     [] { return "[" + InputBox("Name", "Your name:", "Alice") + "]"; },
     {{"Your name:", Esc}},
     "[]"},
    {"HandlerKeepsTheDialogOpen",
     KeptOpen,
     {{"Review", "\r"},
      {"must be in the future", "\r"},
      {"Review", "{[today]}\r"},
      {"New text for",
       "\x15"
       "2031-01-01\r"},
      {"[2031-01-01]", "\r"},
      {"Review", "\r"}},
     "result=1 refusals=1 queries=2 date=2031-01-01"},
    {"ClassificationDialog",
     ClassificationDialog,
     {{"Sorvane - Classification", "{RESTRICTED}\r"},
      {"(*) RESTRICTED", "{ticked)}\r"},
      {"tick or untick", "1 3\r"},
      {"[x] CHARLIE", "\r"},
      // Apply with the review date of today: refused, and the dialog stays open with
      // the choices kept.
      {"(2 of 3 ticked)", "\r"},
      {"[Warning] The review date must be in the future.", "\r"},
      {"(2 of 3 ticked)", "{[20}\r"},
      {"New text for",
       "\x15"
       "2099-01-01\r"},
      {"[2099-01-01]", "\r"}},
     R"(result=1 {"org": "ACME", "class": "R", "rel": ["A", "C"], "rev": "2099-01-01"})"},
    {"TimerUpdatesALabelWhileTheFormWaits",
     TimerForm,
     {{"Ticks: 3\x1b[K", "\r"}},
     "result=1 ticks=3"},
    {"CtrlCIsEsc",
     [] {
         // Ctrl+C arrives as the byte 3, since the dialog turns the terminal's signal keys off.
         // There is no Cancel button here, so the cancel answer is No, 7.
         return std::to_string(MessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}));
     },
     {{"Go on?", "\x03"}},
     "7"},
    {"EscapeSequencesAreNoEsc",
     [] {
         // The arrow key sequences ESC [ A and ESC O B begin with the same byte as the Esc key. If
         // that byte were taken for Esc, the answer would be 7; the 6 shows that both were skipped
         // and that the Enter after them pressed Yes.
         return std::to_string(MessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}));
     },
     {{"Go on?", "\x1b[A\x1bOB\r"}},
     "6"},
};

class TerminalKeys : public ::testing::TestWithParam<TCase> {};

TEST_P(TerminalKeys, GiveTheResult) {
    const TCase& c = GetParam();
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    // The settings are taken before any dialog touches the terminal, as the measure for the
    // comparison at the end.
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
    // Reading starts before the dialog writes, because a pty holds a limited amount of unread
    // output and a writer blocks when it is full.
    pty.StartReading();
    std::string result;
    std::string scriptError;
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        // Whatever goes wrong, no dialog waits past this.
        win::TTimer watchdog;
        watchdog.SetInterval(15000);
        // Giving every open form a modal result ends its waiting loop. A script that is stuck thus
        // ends after 15 seconds with a wrong result and a script error, and the test does not
        // hang.
        watchdog.OnTimer = [](win::TTimer&) {
            for (int i = 0; i < Screen().FormCount(); ++i)
                Screen().Forms(i)->SetModalResult(mrAbort);
        };
        // The script has to exist before Run is called, since Run returns only after the dialogs
        // have been answered.
        TScript script(pty, c.Steps);
        result = c.Run();
        // An empty text means that the script got through all its steps; it is checked after the
        // terminal object is gone, together with the result.
        scriptError = script.Join();
        SetModalDriver(nullptr);
    }
    pty.StopReading();
    EXPECT_EQ(scriptError, "");
    EXPECT_EQ(result, c.Expected);
    const std::string out = pty.Output();
    // Searches all that was written during the case and not just the last screen, so a secret that
    // appeared for a moment and was overwritten is found too.
    for (const std::string& secret : c.Never)
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " was shown";
    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
    // The dialog changes the local and input flags in order to read single keys, so these are the
    // ones that have to be back.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// The case name becomes part of the test name, so names have to be unique and made of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, TerminalKeys, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TCase>& p) { return p.param.Name; });

// What the probe form looks like: layout order, groups under their captions, states,
// the disabled button without a number.
TEST(TerminalScreen, ShowsTheFormInLayoutOrder) {
    // With 100 columns and 40 rows none of the expected lines has to be wrapped.
    TPty pty(100, 40);
    ASSERT_TRUE(pty.Ok());
    pty.StartReading();
    std::string screen;
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        // Esc at the first prompt cancels the form, which lets ProbeForm return; its result text
        // is of no interest here.
        TScript script(pty, {{"\r\n> ", Esc}});
        ProbeForm();
        EXPECT_EQ(script.Join(), "");
        SetModalDriver(nullptr);
        const std::string out = pty.Output();
        // Cuts the output after the first prompt, so that nothing written in answer to Esc gets
        // into the screen. The 4 is the length of "\r\n> " and keeps the prompt itself.
        screen = TPty::LastScreen(out.substr(0, out.find("\r\n> ") + 4));
    }
    pty.StopReading();
    const std::vector<std::string> inOrder = {"Probe\x1b[K\r\n=====",
                                              "Every kind of control, in layout order.",
                                              "Options",
                                              "  1   [ ] Tick me",
                                              "      Level",
                                              "  2     (*) Low",
                                              "  3     ( ) High",
                                              "  4 [] (Your name)",
                                              "  5 []",
                                              "  6 [note]",
                                              "    Read-only line one",
                                              "    Read-only line two",
                                              "  7 [Alpha v]",
                                              "  8 {} (2 rows)",
                                              "  9 {} (0 of 3 ticked)",
                                              " 10 [2030-01-02]",
                                              "    RESTRICTED preview",
                                              "    [########------------] 40%",
                                              " 11 [ ] In a flow panel",
                                              " 12 <Speed>",
                                              "    <Disabled>",
                                              " 13 <OK> (Enter)",
                                              " 14 <Cancel> (Esc)",
                                              "Enter: OK; Esc: Cancel; number + Enter: act on it"};
    std::size_t at = 0;
    // Each search starts where the last match ended, so the pieces have to come in this order,
    // while other text may stand between them.
    for (const std::string& piece : inOrder) {
        const std::size_t found = screen.find(piece, at);
        ASSERT_NE(found, std::string::npos)
            << "\"" << piece << "\" missing after position " << at << " in:\n"
            << screen;
        at = found + piece.size();
    }
}

TEST(TerminalScreen, WrapsToTheWidthAndRedrawsWhenResized) {
    TPty pty(40, 20);
    ASSERT_TRUE(pty.Ok());
    pty.StartReading();
    const std::string text =
        "A long message that does not fit on one line of a narrow terminal at all.";
    std::string firstScreen, secondScreen;
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        TForm form(nullptr);
        form.SetCaption("Wrap");
        auto* label = Put<TLabel>(&form, 8, 8, 100, 15);
        label->SetCaption(text);
        PutButton(&form, 8, 40, "OK", mrOk, true);
        std::size_t mark = 0;
        // ShowModal blocks the test's thread, so a second thread has to watch the output and
        // change the size. The two screens and the mark are shared without a lock: the test reads
        // the screens only after join.
        std::thread resizer([&] {
            if (!pty.WaitFor("\r\n> ", 0)) return;
            firstScreen = TPty::LastScreen(pty.Output());
            // Remembers how far the output has come, so that the second wait finds the prompt of
            // the redrawn screen and not the first one again.
            mark = pty.Mark();
            pty.Resize(80, 20);
            // The resize is told to the foreground process group; here the test is it.
            kill(getpid(), SIGWINCH);
            if (pty.WaitFor("\r\n> ", mark)) secondScreen = TPty::LastScreen(pty.Output());
            // Enter presses the default button and lets ShowModal return with mrOk.
            pty.Send("\r");
        });
        EXPECT_EQ(form.ShowModal(), mrOk);
        resizer.join();
        SetModalDriver(nullptr);
    }
    pty.StopReading();
    // In 40 columns the indent of 4 and the 35 characters up to "on" make 39, and "one" no longer
    // fits, so it starts the next line with the same indent.
    EXPECT_NE(firstScreen.find("    A long message that does not fit on\x1b[K\r\n    one line"),
              std::string::npos)
        << firstScreen;
    // The whole text has 73 characters and takes 77 columns with its indent, so after the change
    // to 80 it stands on one line.
    EXPECT_NE(secondScreen.find("    " + text), std::string::npos) << secondScreen;
}

TEST(TerminalScreen, TextWindowPrintsItsLinesAndCloses) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    pty.StartReading();
    int result = 0;
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        TForm form(nullptr);
        form.SetCaption("SorvaneTool - Commands");
        auto* memo = Put<TMemo>(&form, 8, 8, 300, 100);
        memo->SetText("SorvaneTool classify <file>\tclassifies\r\nSorvaneTool /?\tthis list");
        memo->SetReadOnly(true);
        // One button is both the default and the cancel button. No script runs in this test, so
        // ShowModal has to print the text and return mrOk without waiting for a key.
        PutButton(&form, 8, 120, "OK", mrOk, true, true);
        result = form.ShowModal();
        SetModalDriver(nullptr);
    }
    EXPECT_EQ(result, mrOk);
    // Waits for the last line before reading stops, as output may still be on its way when
    // ShowModal has returned.
    EXPECT_TRUE(pty.WaitFor("SorvaneTool /?\tthis list\r\n", 0)) << pty.Output();
    pty.StopReading();
    EXPECT_NE(pty.Output().find(
                  "SorvaneTool - Commands\r\n======================\r\nSorvaneTool classify"),
              std::string::npos);
    // The sequence ESC [2J clears the screen. It must not appear, so that the list is added below
    // what the user already had on the terminal.
    EXPECT_EQ(pty.Output().find("\x1b[2J"), std::string::npos);
}

// The progress window: one status line updated in place, Esc clicks Cancel, a
// notification printed above it.
TEST(TerminalScreen, ProgressIsAStatusLineAndEscCancels) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    pty.StartReading();
    bool cancelled = false;
    int reached = 0;
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        TForm form(nullptr);
        // A form without a border that is shown with Show, and not with ShowModal, is drawn as a
        // status line. The test has to pump the messages itself in the loop below.
        form.SetBorderStyle(bsNone);
        auto* status = Put<TLabel>(&form, 8, 8, 100, 15);
        auto* bar = Put<TProgressBar>(&form, 8, 30, 150, 16);
        auto* cancel = PutButton(&form, 8, 50, "Cancel", mrNone);
        cancel->OnClick = [&](TObject*) { cancelled = true; };
        status->SetCaption("0 / 100");
        form.Show();
        // Sends Esc once four cells of the bar are filled, which is about 20 of 100 steps. The
        // notification at step 10 has been printed by then.
        TScript script(pty, {{"[####", Esc}});
        for (int i = 1; i <= 100 && !cancelled; ++i) {
            status->SetCaption(std::to_string(i) + " / 100");
            bar->SetPosition(i);
            // The first text becomes the title before the colon and the second the message, with
            // "&amp;" turned back into "&".
            if (i == 10)
                terminal.NotifyToast(
                    "<toast><visual><binding><text>Sorvane</text><text>3 files &amp; 1 "
                    "folder</text></binding></visual></toast>");
            reached = i;
            // Gives each step about 30 milliseconds of message handling, in which the line is
            // redrawn and a key can arrive. Without a cancel the loop would end after roughly
            // three seconds with reached at 100.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            while (std::chrono::steady_clock::now() < end) {
                Application().ProcessMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        EXPECT_EQ(script.Join(), "");
        form.Hide();
        SetModalDriver(nullptr);
    }
    pty.StopReading();
    const std::string out = pty.Output();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(reached, 100);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    // Drawn when shown, then in place whenever it changed.
    EXPECT_NE(out.find("\r0 / 100 [--------------------] 0% (Esc: Cancel)\x1b[K\r"),
              std::string::npos)
        << out;
    // The text also matches the end of "10% (Esc: Cancel)". A first and a last match at different
    // places show that the line was drawn more than once.
    EXPECT_NE(out.find("0% (Esc: Cancel)\x1b[K\r"), out.rfind("0% (Esc: Cancel)\x1b[K\r")) << out;
    EXPECT_NE(out.find("Sorvane: 3 files & 1 folder\r\n"), std::string::npos) << out;
}

TEST(TerminalScreen, NotificationsArePrintedWhileAFormIsShown) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    pty.StartReading();
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        // Connects the toasts of the process with this terminal. The listener holds a reference to
        // the local terminal object, so it is taken out again before the block ends.
        win::SetToastListener(
            [&](const std::string&, const std::string& content) { terminal.NotifyToast(content); });
        TForm form(nullptr);
        form.SetCaption("Busy");
        PutButton(&form, 8, 40, "OK", mrOk, true);
        win::TTimer later;
        later.SetInterval(30);
        // Fires once, while the form is already waiting: it turns itself off first and then sends
        // a toast by the usual notifier, so the whole path from Show to the terminal is covered.
        later.OnTimer = [](win::TTimer& t) {
            t.SetEnabled(false);
            win::TToastNotifier notifier("Sorvane.Test");
            notifier.Show(win::TToastNotification(
                "<toast><visual><binding template=\"ToastGeneric\"><text>Configuration</text>"
                "<text>A new configuration was loaded.</text></binding></visual></toast>"));
        };
        // Enter is sent only after the notification has appeared, so the form can close with mrOk
        // only if the text was printed while it was open.
        TScript script(pty, {{"Configuration: A new configuration was loaded.", "\r"}});
        EXPECT_EQ(form.ShowModal(), mrOk);
        EXPECT_EQ(script.Join(), "");
        win::SetToastListener(nullptr);
        SetModalDriver(nullptr);
    }
    pty.StopReading();
}

// An exception that leaves the dialog's loop leaves the terminal as it was.
TEST(TerminalState, RestoredWhenAnExceptionLeavesTheDialog) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
    pty.StartReading();
    termios during{};
    {
        TTerminalDialogs terminal(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        TForm form(nullptr);
        form.SetCaption("Doomed");
        PutButton(&form, 8, 40, "OK", mrOk, true);
        win::TTimer boom;
        boom.SetInterval(30);
        boom.OnTimer = [&](win::TTimer&) {
            // Taken from inside the dialog's loop, where the terminal is in the dialog's own mode,
            // just before the exception leaves through ShowModal.
            tcgetattr(pty.Slave, &during);
            throw std::runtime_error("boom");
        };
        EXPECT_THROW(form.ShowModal(), std::runtime_error);
        SetModalDriver(nullptr);
    }
    pty.StopReading();
    // While a dialog waits, keys are not echoed, arrive without waiting for Enter and raise no
    // signal. The first keeps a typed PIN off the screen, and the last lets Ctrl+C be read as a
    // key.
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // VMIN, the least number of bytes a read waits for, also belongs to the settings of single-key
    // reading and has to return with the flags.
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

// A process that ends while a dialog reads keys gives the terminal its settings back.
struct TEnding {
    std::string Name;
    std::function<void(pid_t)> End;  // what the parent does to the child
    std::function<void()> InChild;   // what the child does inside the dialog
    int Signal;                      // the child's end: a signal, or 0 for exit status 3
};

void PrintTo(const TEnding& e, std::ostream* os) {
    *os << e.Name;
}

class TerminalEndings : public ::testing::TestWithParam<TEnding> {};

TEST_P(TerminalEndings, RestoreTheTerminal) {
    const TEnding& e = GetParam();
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
    // The child is forked before reading starts, so the reader belongs to the parent alone. What
    // the child writes until then waits in the pty.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Allocated and not deleted, so no destructor can put the settings back. The test passes
        // only if the end of the process itself does so, by signal, exit or terminate.
        TTerminalDialogs& terminal = *new TTerminalDialogs(pty.Slave, pty.Slave);
        SetModalDriver(&terminal);
        TForm form(nullptr);
        form.SetCaption("Ending");
        PutButton(&form, 8, 40, "OK", mrOk, true);
        win::TTimer act;
        act.SetInterval(50);
        // Acts from within the dialog's waiting loop. For the signal cases InChild is empty, the
        // timer does nothing and the parent ends the child.
        act.OnTimer = [&](win::TTimer&) {
            if (e.InChild) e.InChild();
        };
        form.ShowModal();
        // Reached only if the form closes by itself. Status 9 matches none of the expected
        // endings, so the parent's checks then fail.
        _exit(9);
    }
    TPty* p = &pty;
    pty.StartReading();
    // The title on the terminal shows that the dialog has been drawn, so a signal sent below meets
    // a child that is inside it.
    ASSERT_TRUE(p->WaitFor("Ending", 0));
    termios during{};
    tcgetattr(pty.Slave, &during);
    if (e.End) e.End(child);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    pty.StopReading();
    // The child has to die of the signal itself and not exit with some status after restoring the
    // terminal, so that its parent still sees the true cause.
    if (e.Signal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), e.Signal);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// The three signals are sent by the parent, while the other two endings come from the child's own
// timer. std::terminate ends in abort, hence SIGABRT; std::exit runs the exit handlers and reports
// 3.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalEndings,
    ::testing::Values(TEnding{"Sigint", [](pid_t c) { kill(c, SIGINT); }, {}, SIGINT},
                      TEnding{"Sigterm", [](pid_t c) { kill(c, SIGTERM); }, {}, SIGTERM},
                      TEnding{"Sighup", [](pid_t c) { kill(c, SIGHUP); }, {}, SIGHUP},
                      TEnding{"Exit", {}, [] { std::exit(3); }, 0},
                      TEnding{"UncaughtException", {}, [] { std::terminate(); }, SIGABRT}),
    [](const ::testing::TestParamInfo<TEnding>& p) { return p.param.Name; });

// ---- the way

struct TWayCase {
    // No value stands for a variable that is not set, which differs from a forced way: only then
    // may the choice fall back to the terminal.
    std::optional<std::string> Forced;
    bool Terminal;
    bool Display;
    TUiWay Way;
    std::string Warning;
};

void PrintTo(const TWayCase& c, std::ostream* os) {
    *os << (c.Forced ? *c.Forced : "(unset)") << (c.Terminal ? " terminal" : " no-terminal")
        << (c.Display ? " display" : " no-display");
}

class UiWayChoice : public ::testing::TestWithParam<TWayCase> {};

TEST_P(UiWayChoice, FollowsTheTable) {
    const TWayCase& c = GetParam();
    TUiEnvironment env;
    env.Forced = c.Forced;
    env.Terminal = c.Terminal;
    env.Display = c.Display;
    // A backend that cannot be had (the real one is tried in processes of their own).
    env.LoadScreen = [](std::string& reason) {
        // The reason is a whole phrase that ChooseUiWay puts into its warning, so the same words
        // appear in the expected texts below.
        reason = "the screen backend cannot be loaded (none here)";
        return false;
    };
    const TUiChoice choice = ChooseUiWay(env);
    // Comparing the names makes a failure show words and not the numbers of the enumeration.
    EXPECT_EQ(UiWayName(choice.Way), std::string(UiWayName(c.Way)));
    EXPECT_EQ(choice.Warning, c.Warning);
}

// Objects at namespace scope in one source file are initialised in the order they are defined, so
// Tail has to stay above the texts that are built from it.
const std::string Tail = ", so dialogs run headless and get their cancel answer.";
const std::string NoTerminal =
    "WARNING - SORVANE_UI=terminal: standard input and output are not both a terminal" + Tail;
const std::string NoDisplay = "WARNING - SORVANE_UI=screen: no display is present" + Tail;
const std::string NoBackend =
    "WARNING - SORVANE_UI=screen: the screen backend cannot be loaded (none here)" + Tail;
const std::string NoBackendTerminal =
    "WARNING - A display is present but the screen backend cannot be loaded (none here), so forms are shown on "
    "the terminal.";
const std::string NoBackendHeadless =
    "WARNING - A display is present but the screen backend cannot be loaded (none here), so forms are shown "
    "headless and dialogs get their cancel answer.";
const std::string Unknown =
    "WARNING - SORVANE_UI=\"windows\" is not screen, terminal or headless" + Tail;
const std::optional<std::string> Unset;

// A forced way that cannot be had ends in headless with a warning, even when there is a terminal:
// "screen" with terminal and display gives Headless. With nothing forced, the same failure of the
// backend gives Terminal if there is one. An unknown name counts as forced too.
INSTANTIATE_TEST_SUITE_P(
    Table, UiWayChoice,
    ::testing::Values(TWayCase{Unset, false, false, TUiWay::Headless, ""},
                      TWayCase{Unset, true, false, TUiWay::Terminal, ""},
                      TWayCase{Unset, false, true, TUiWay::Headless, NoBackendHeadless},
                      TWayCase{Unset, true, true, TUiWay::Terminal, NoBackendTerminal},
                      TWayCase{"terminal", false, false, TUiWay::Headless, NoTerminal},
                      TWayCase{"terminal", true, false, TUiWay::Terminal, ""},
                      TWayCase{"terminal", false, true, TUiWay::Headless, NoTerminal},
                      TWayCase{"terminal", true, true, TUiWay::Terminal, ""},
                      TWayCase{"screen", false, false, TUiWay::Headless, NoDisplay},
                      TWayCase{"screen", true, false, TUiWay::Headless, NoDisplay},
                      TWayCase{"screen", false, true, TUiWay::Headless, NoBackend},
                      TWayCase{"screen", true, true, TUiWay::Headless, NoBackend},
                      TWayCase{"headless", false, false, TUiWay::Headless, ""},
                      TWayCase{"headless", true, false, TUiWay::Headless, ""},
                      TWayCase{"headless", false, true, TUiWay::Headless, ""},
                      TWayCase{"headless", true, true, TUiWay::Headless, ""},
                      TWayCase{"windows", true, false, TUiWay::Headless, Unknown},
                      TWayCase{"windows", false, true, TUiWay::Headless, Unknown}));

TEST(UiWay, AScreenBackendThatLoadsWinsWithADisplay) {
    TUiEnvironment env;
    env.Terminal = true;
    env.Display = true;
    env.LoadScreen = [](std::string&) { return true; };
    EXPECT_EQ(ChooseUiWay(env).Way, TUiWay::Screen);
    env.Forced = "screen";
    EXPECT_EQ(ChooseUiWay(env).Way, TUiWay::Screen);
    // Without a display even a backend that would load is not used, and the forced screen ends in
    // headless.
    env.Display = false;
    EXPECT_EQ(ChooseUiWay(env).Way, TUiWay::Headless);
}

// Chosen once: the environment read at the first form, its WARNING line written once.
TEST(UiWay, ChosenOncePerProcessWithOneWarning) {
    // Forgets a way that an earlier test may have chosen or set, so that the choice is made anew
    // from the environment.
    SetUiWayForTests(std::nullopt);
    setenv("SORVANE_UI", "terminal", 1);
    std::vector<std::string> lines;
    UiWarningOutput = [&](const std::string& line) { lines.push_back(line); };
    TForm first(nullptr);
    // The second form finds the choice made and must add no second line to the warnings.
    TForm second(nullptr);
    // The variable is gone before UiWay is asked, so the warning about it can only stem from the
    // choice made at the first form.
    unsetenv("SORVANE_UI");
    EXPECT_EQ(UiWay(), TUiWay::Headless);  // ctest gives no terminal
    EXPECT_EQ(lines, std::vector<std::string>{NoTerminal});
    SetUiWayForTests(std::nullopt);
}

// An installed test driver answers whatever the way; without one a headless dialog gets
// its cancel answer.
TEST(UiWay, AnInstalledDriverAlwaysWins) {
    SetUiWayForTests(TUiWay::Terminal);
    {
        TScriptedDialogs script;
        script.ExpectMessage(mtConfirmation, "Go on?", mrYes);
        // The scripted driver has installed itself by being constructed and comes before the
        // terminal way set above. It is gone again after the block, where the test expects no
        // driver.
        EXPECT_EQ(ActiveModalDriver(), &script);
        EXPECT_EQ(MessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}), mrYes);
        // No failures means that the one expected message came with this kind and text.
        EXPECT_TRUE(script.Failures().empty());
    }
    SetUiWayForTests(TUiWay::Headless);
    EXPECT_EQ(ActiveModalDriver(), nullptr);
    std::vector<std::string> warnings;
    // The log is shared by the process and the lambda refers to a local list, so the former one is
    // kept and put back before the checks.
    const auto saved = DialogWarningLog;
    DialogWarningLog = [&](const std::string& text) { warnings.push_back(text); };
    // With just Yes and No the cancel answer is No, whose value 7 also stands in the warning.
    EXPECT_EQ(MessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}), mrNo);
    DialogWarningLog = saved;
    // Ends the test if the count is wrong, so that the access to the first entry below is within
    // bounds.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "WARNING - No one can answer the dialog \"Confirm\" (Go on?): it got its cancel "
              "answer (7).");
    SetUiWayForTests(std::nullopt);
}

}  // namespace
