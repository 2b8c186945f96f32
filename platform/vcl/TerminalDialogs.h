#pragma once
// Forms shown and answered on a terminal, as text.
//
// A modal form takes the screen: its caption, then what it says (labels, group
// captions, read-only texts) and its controls in layout order (top to bottom, left to
// right, what is in a group under its caption), wrapped to the terminal's width, with
// every usable control numbered and shown with its state: (*) radio items, [x] check
// boxes, edits with their text (a password edit as ****), lists, combo boxes, date
// pickers (yyyy-mm-dd) and buttons, the default and cancel ones marked. Disabled
// controls are shown without a number. The screen is drawn again after every action,
// when the window size changes and when what the form shows changed (a timer's work).
// A dialog opened meanwhile takes the screen until it closes.
//
// Keys: a number + Enter acts on that control through TDialogUser, so handlers run as
// for a click: a button is clicked, a check box or radio item toggled; a list, check
// list or combo box opens its rows numbered (for a check list several numbers at once,
// each row ticked or unticked; Enter alone goes back); an edit or a date picker asks
// for its new text. Enter alone presses the default button, Esc (or Ctrl+C) the cancel
// button, as the keys do on a desktop; "?" + number + Enter shows the control's hint.
// A password edit reads its text without echo, straight into the edit, and the bytes
// read are wiped.
//
// Message boxes and input boxes are prompts: the text, then the buttons as numbered
// choices (an input box first asks for its value, pre-filled: Enter keeps it). A text
// window (a read-only memo and one button) prints its lines and closes. A progress
// window shown beside is one status line, updated in place; Esc clicks its Cancel.
// Notifications are printed as "title: text".
//
// The terminal is in raw mode only while a form reads keys (Terminal.h). Reading never
// waits: the message loop watches the input, so timers keep firing inside dialogs.
// When the terminal goes away, open dialogs get their cancel answer and later ones
// run headless.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/Terminal.h"

namespace win {
class TTimer;
}

namespace vcl {

class TTerminalDialogs : public IModalDriver {
  public:
    // Shows forms on the terminal of these descriptors (not owned).
    TTerminalDialogs(int inFd, int outFd);
    ~TTerminalDialogs() override;
    TTerminalDialogs(const TTerminalDialogs&) = delete;
    TTerminalDialogs& operator=(const TTerminalDialogs&) = delete;

    void Answer(TForm& dialog) override;
    bool Interactive() const override { return true; }
    void Closed(TForm& dialog) override;
    void FormShown(TForm& form) override;
    void FormHidden(TForm& form) override;

    // Prints "title: text" (under the form on screen, above a status line).
    void Notify(const std::string& title, const std::string& text);
    // Prints the notification in a toast's content (its first text element is the
    // title, the others the text).
    void NotifyToast(const std::string& content);

    TTerminal& Terminal() { return FTerminal; }

  private:
    struct TSession;
    struct TEntry;

    // keys
    void Watch();
    void Unwatch();
    void ReadInput();
    void Pump();
    void EscTimeout();
    void Key(int key, char c);
    void KeyMain(TSession& s, int key, char c);
    void KeyPick(TSession& s, int key, char c);
    void KeyValue(TSession& s, int key, char c);
    void Enter(TSession& s);
    void Act(TSession& s, TEntry& entry);
    void StartValue(TSession& s, TControl& control, bool secret, std::string prefill);
    void TerminalGone();

    // screen
    void Draw(TSession& s);
    std::string Render(TSession& s);
    void Refresh();
    std::string StatusLine();
    void DrawStatus(bool force);
    void ClearStatus();
    void PrintTextWindow(TForm& form, TControl& button);

    void PostDraw(TForm& form);
    TSession* Top();
    TSession* Find(TForm& form);
    void Leave();

    TTerminal FTerminal;
    // Work posted to the loop may outlive the driver (tests free theirs).
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::vector<std::unique_ptr<TSession>> FSessions;
    std::vector<TForm*> FStatusForms;
    std::string FStatusShown;
    std::vector<std::string> FNotes;
    int FInWatch = 0;
    int FResizeWatch = 0;
    bool FActive = false;
    std::unique_ptr<win::TTimer> FEscTimer;
    std::unique_ptr<win::TTimer> FRefreshTimer;
    // Input read but not handled yet: a fixed buffer, wiped once handled (it may hold
    // a password).
    char FInput[4096];
    std::size_t FInputLen = 0;
    std::size_t FInputPos = 0;
    // The escape-sequence decoder: 0 plain, 1 after ESC, 2 inside CSI, 3 after ESC O.
    int FEscState = 0;
};

// The process's terminal driver on standard input and output (the terminal way).
TTerminalDialogs& ProcessTerminalDialogs();

}  // namespace vcl
