#pragma once
// Who answers modal dialogs. On a desktop a person does; here a modal driver does.
//
// - Production: no driver is installed; the way of the process (UiWay.h) decides. On a
//   terminal the person answers with keys (TerminalDialogs.h). Headless nobody can
//   answer, so every dialog gets the answer that does least (its cancel result,
//   TForm::CancelResult) and a warning goes to DialogWarningLog. Nothing is decided on
//   the user's behalf.
// - Tests: TScriptedDialogs takes the dialogs it expects in order and answers each with
//   a responder that acts as the user would (TDialogUser: click, type, choose, tick,
//   Enter, Esc, the close box), refusing hidden and disabled controls. A dialog that
//   opens from a responder's action (a nested modal) takes the next responder. A
//   dialog nobody expected fails the test with its caption and text and gets its
//   cancel result.
//
// The answer runs inside the dialog's modal loop, so timers keep firing while it
// works (a responder may advance the virtual clock).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

namespace vcl {

class IModalDriver {
public:
    virtual ~IModalDriver() = default;
    // Called once for each dialog inside its modal loop, right after it was shown. A
    // scripted driver answers before it returns: a dialog still open then gets its
    // cancel result. An interactive driver returns once the dialog is shown and the
    // dialog's loop waits for the person; it closes when its modal result survives
    // CloseQuery.
    virtual void Answer(TForm& dialog) = 0;
    virtual bool Interactive() const { return false; }
    // The dialog's modal loop ended (also by an exception); called once per Answer.
    virtual void Closed(TForm& dialog) { (void)dialog; }
    // A form was shown or hidden outside ShowModal (a progress window).
    virtual void FormShown(TForm& form) { (void)form; }
    virtual void FormHidden(TForm& form) { (void)form; }
};

// The installed driver, nullptr in production.
IModalDriver* ModalDriver();
void SetModalDriver(IModalDriver* driver);

// Where the warning about an unanswered dialog goes. The module points it at the
// system's log; until then it writes to standard error when SORVANE_DEBUG is set.
extern std::function<void(const std::string& text)> DialogWarningLog;

// What a dialog gets without a driver: its cancel result, and the warning
// "WARNING - No one can answer the dialog "<caption>" (<text>): it got its cancel
// answer (<result>)." (line breaks in it become blanks).
void AnswerUnattended(TForm& dialog);

// The user's hands on one form. Controls are found by component name, else by their
// caption without access-key markers ("&Yes" is "Yes"; the text held by an edit, combo
// box, rich edit or date picker is no caption); the form's own controls are
// searched through the parent tree, so whatever is on the form can be reached. Every
// action raises EUserActionError when the control (or the form) is hidden or
// disabled, or cannot take the action. An exception raised by an event handler
// during an action goes to the application's default error display, as a window
// message's handler's would, and the action returns normally.
class TDialogUser {
public:
    explicit TDialogUser(TForm& form) : FForm(form) {}

    TForm& Form() const { return FForm; }
    std::string Caption() const { return FForm.Caption(); }
    std::string Text() const { return FForm.DialogText(); }
    // The control, whatever its state; EUserActionError when there is none.
    TControl& Control(std::string_view nameOrCaption) const;

    void Click(std::string_view control);
    // The same actions on a control found otherwise (the terminal numbers them).
    void Click(TControl& control);
    void Type(TControl& control, std::string_view text);
    void Select(TControl& control, int index);
    void ToggleRow(TControl& control, int row);
    void ClickAt(std::string_view control, int x, int y, TMouseButton button = mbLeft, TShiftState shift = 0);
    void DoubleClick(std::string_view control);
    // Replaces the control's text; without a control, the focused one's.
    void Type(std::string_view control, std::string_view text);
    void Type(std::string_view text);
    void Select(std::string_view control, std::string_view item);
    void Select(std::string_view control, int index);
    void ToggleRow(std::string_view control, int row);
    void PressKey(std::uint16_t key, TShiftState shift = 0);
    void PressEnter() { PressKey(VK_RETURN); }
    void PressEsc() { PressKey(VK_ESCAPE); }
    // The window's close box; refused when the form has none.
    void CloseBox();

private:
    TControl& Usable(std::string_view name, const char* action) const;
    TControl& Usable(TControl& control, std::string_view name, const char* action) const;
    void CheckForm(const char* action) const;
    void Act(TObject* sender, const std::function<void()>& action) const;

    TForm& FForm;
};

using TDialogResponder = std::function<void(TDialogUser& user)>;

// The test driver. Installed while it lives (the one it replaced comes back after).
class TScriptedDialogs : public IModalDriver {
public:
    TScriptedDialogs();
    // Reports every expected dialog that was never shown.
    ~TScriptedDialogs() override;
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

    // The next dialog, captioned so ("" for any caption), is answered by responder.
    TScriptedDialogs& Expect(std::string caption, TDialogResponder responder);
    // The next dialog must be a message box of that kind and text; it is answered by
    // clicking its button whose modal result is answer.
    TScriptedDialogs& ExpectMessage(TMsgDlgType kind, std::string text, int answer);

    // Where failures go; the test kit points it at the test framework. Unset, they
    // are written to standard error. Failures() keeps them all.
    std::function<void(const std::string& failure)> OnFailure;
    const std::vector<std::string>& Failures() const { return FFailures; }
    // Expected dialogs not shown yet.
    std::size_t Pending() const { return FExpected.size(); }
    // Captions of the dialogs answered, in the order they were shown.
    const std::vector<std::string>& Shown() const { return FShown; }

    void Answer(TForm& dialog) override;

private:
    struct TExpected {
        std::string Caption;
        TDialogResponder Responder;
    };
    void Fail(const std::string& failure);

    std::deque<TExpected> FExpected;
    std::vector<std::string> FFailures;
    std::vector<std::string> FShown;
    IModalDriver* FPrevious;
};

}  // namespace vcl
