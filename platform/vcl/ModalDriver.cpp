#include "platform/vcl/ModalDriver.h"

#include <cstdio>

#include "platform/rtl/Strings.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/DebugOutput.h"

namespace vcl {

namespace {

IModalDriver* gDriver = nullptr;

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

void CollectControls(const TWinControl& parent, std::vector<TControl*>& out) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        out.push_back(c);
        if (auto* w = dynamic_cast<const TWinControl*>(c)) CollectControls(*w, out);
    }
}

const char* KindName(TMsgDlgType kind) {
    switch (kind) {
        case mtWarning: return "warning";
        case mtError: return "error";
        case mtInformation: return "information";
        case mtConfirmation: return "confirmation";
        case mtCustom: break;
    }
    return "custom";
}

// The text of a field is what was typed or chosen in it, not a caption a user reads to
// find the control: a field holding "OK" must not stand in for the OK button.
bool HasCaption(const TControl& c) {
    return dynamic_cast<const TCustomEdit*>(&c) == nullptr && dynamic_cast<const TComboBox*>(&c) == nullptr &&
           dynamic_cast<const TRichEdit*>(&c) == nullptr && dynamic_cast<const TDateTimePicker*>(&c) == nullptr;
}

void FocusIfPossible(TForm& form, TControl& control) {
    auto* w = dynamic_cast<TWinControl*>(&control);
    if (w && w->TabStop() && w->CanFocus()) form.SetActiveControl(w);
}

}  // namespace

std::function<void(const std::string& text)> DialogWarningLog = [](const std::string& text) {
    if (win::DebugEchoEnabled()) std::fprintf(stderr, "%s\n", text.c_str());
};

IModalDriver* ModalDriver() {
    return gDriver;
}

void SetModalDriver(IModalDriver* driver) {
    gDriver = driver;
}

void AnswerUnattended(TForm& dialog) {
    const int result = dialog.CancelResult();
    dialog.SetModalResult(result);
    const std::function<void(const std::string&)> log = DialogWarningLog;
    if (!log) return;
    std::string text = "WARNING - No one can answer the dialog \"" + dialog.Caption() + "\"";
    const std::string said = dialog.DialogText();
    if (!said.empty()) text += " (" + said + ")";
    text += ": it got its cancel answer (" + std::to_string(result) + ").";
    try {
        log(OneLine(text));
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// TDialogUser

TControl& TDialogUser::Control(std::string_view nameOrCaption) const {
    std::vector<TControl*> all;
    CollectControls(FForm, all);
    TControl* found = nullptr;
    for (TControl* c : all)
        if (rtl::SameTextAscii(c->Name(), nameOrCaption)) return *c;
    for (TControl* c : all) {
        if (!HasCaption(*c) || StripAccelChars(c->Caption()) != nameOrCaption) continue;
        if (c->Showing() && c->EnabledWithParents()) return *c;
        if (!found) found = c;
    }
    if (found) return *found;
    throw EUserActionError("There is no control \"" + std::string(nameOrCaption) + "\" in the dialog \"" +
                           FForm.Caption() + "\"");
}

void TDialogUser::CheckForm(const char* action) const {
    if (!FForm.Visible())
        throw EUserActionError(std::string("Cannot ") + action + " in \"" + FForm.Caption() + "\": the window is hidden");
    if (!FForm.Enabled())
        throw EUserActionError(std::string("Cannot ") + action + " in \"" + FForm.Caption() +
                               "\": the window is disabled");
}

TControl& TDialogUser::Usable(std::string_view name, const char* action) const {
    CheckForm(action);
    return Usable(Control(name), name, action);
}

TControl& TDialogUser::Usable(TControl& c, std::string_view name, const char* action) const {
    CheckForm(action);
    if (c.ParentForm() != &FForm)
        throw EUserActionError(std::string("Cannot ") + action + " \"" + std::string(name) + "\": it is not on \"" +
                               FForm.Caption() + "\"");
    const std::string what = std::string("Cannot ") + action + " \"" + std::string(name) + "\" in \"" + FForm.Caption() + "\": ";
    if (!c.Showing()) throw EUserActionError(what + "it is hidden");
    if (!c.EnabledWithParents()) throw EUserActionError(what + "it is disabled");
    return c;
}

void TDialogUser::Act(TObject* sender, const std::function<void()>& action) const {
    try {
        action();
    } catch (const EUserActionError&) {
        throw;
    } catch (...) {
        Application().HandleException(sender);
    }
}

void TDialogUser::Click(std::string_view control) {
    TControl& c = Usable(control, "click");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserClick();
    });
}

namespace {
std::string NameOf(const TControl& c) {
    return !c.Name().empty() ? c.Name() : StripAccelChars(c.Caption());
}
}  // namespace

void TDialogUser::Click(TControl& control) {
    TControl& c = Usable(control, NameOf(control), "click");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserClick();
    });
}

void TDialogUser::Type(TControl& control, std::string_view text) {
    TControl& c = Usable(control, NameOf(control), "type into");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserType(text);
    });
}

void TDialogUser::Select(TControl& control, int index) {
    TControl& c = Usable(control, NameOf(control), "choose in");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserSelect(index);
    });
}

void TDialogUser::ToggleRow(TControl& control, int row) {
    TControl& c = Usable(control, NameOf(control), "tick a row of");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserToggleRow(row);
    });
}

void TDialogUser::ClickAt(std::string_view control, int x, int y, TMouseButton button, TShiftState shift) {
    TControl& c = Usable(control, "click");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserClickAt(button, shift, x, y);
    });
}

void TDialogUser::DoubleClick(std::string_view control) {
    TControl& c = Usable(control, "double-click");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserDblClick();
    });
}

void TDialogUser::Type(std::string_view control, std::string_view text) {
    TControl& c = Usable(control, "type into");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserType(text);
    });
}

void TDialogUser::Type(std::string_view text) {
    CheckForm("type");
    TWinControl* c = FForm.ActiveControl();
    if (!c) throw EUserActionError("Cannot type in \"" + FForm.Caption() + "\": no control has the focus");
    Act(c, [&] { c->UserType(text); });
}

void TDialogUser::Select(std::string_view control, std::string_view item) {
    TControl& c = Usable(control, "choose in");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserSelectItem(item);
    });
}

void TDialogUser::Select(std::string_view control, int index) {
    TControl& c = Usable(control, "choose in");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserSelect(index);
    });
}

void TDialogUser::ToggleRow(std::string_view control, int row) {
    TControl& c = Usable(control, "tick a row of");
    Act(&c, [&] {
        FocusIfPossible(FForm, c);
        c.UserToggleRow(row);
    });
}

void TDialogUser::PressKey(std::uint16_t key, TShiftState shift) {
    CheckForm("press a key");
    Act(&FForm, [&] { FForm.HandleKey(key, shift); });
}

void TDialogUser::CloseBox() {
    CheckForm("close the window");
    if (!FForm.HasCloseBox()) throw EUserActionError("\"" + FForm.Caption() + "\" has no close box");
    Act(&FForm, [&] { FForm.Close(); });
}

// ---------------------------------------------------------------------------
// TScriptedDialogs

TScriptedDialogs::TScriptedDialogs() : FPrevious(ModalDriver()) {
    SetModalDriver(this);
}

TScriptedDialogs::~TScriptedDialogs() {
    if (ModalDriver() == this) SetModalDriver(FPrevious);
    while (!FExpected.empty()) {
        const std::string caption = FExpected.front().Caption;
        FExpected.pop_front();
        Fail("The expected dialog \"" + caption + "\" was never shown");
    }
}

TScriptedDialogs& TScriptedDialogs::Expect(std::string caption, TDialogResponder responder) {
    FExpected.push_back(TExpected{std::move(caption), std::move(responder)});
    return *this;
}

TScriptedDialogs& TScriptedDialogs::ExpectMessage(TMsgDlgType kind, std::string text, int answer) {
    return Expect({}, [kind, text = std::move(text), answer](TDialogUser& user) {
        const auto* box = dynamic_cast<const TMessageForm*>(&user.Form());
        if (!box) throw EUserActionError("\"" + user.Caption() + "\" is no message box: " + user.Text());
        if (box->Kind() != kind)
            throw EUserActionError(std::string("Expected a ") + KindName(kind) + " box, got a " +
                                   KindName(box->Kind()) + " box: " + box->Message());
        if (box->Message() != text)
            throw EUserActionError("Expected the message \"" + text + "\", got \"" + box->Message() + "\"");
        for (int i = 0; i < box->ControlCount(); ++i) {
            const auto* b = dynamic_cast<const TButton*>(box->Controls(i));
            if (b && b->ModalResult() == answer) {
                user.Click(b->Name());
                return;
            }
        }
        throw EUserActionError("The message box \"" + box->Message() + "\" has no button with the result " +
                               std::to_string(answer));
    });
}

void TScriptedDialogs::Fail(const std::string& failure) {
    FFailures.push_back(failure);
    if (OnFailure) OnFailure(failure);
    else std::fprintf(stderr, "Dialog script: %s\n", failure.c_str());
}

void TScriptedDialogs::Answer(TForm& dialog) {
    const std::string caption = dialog.Caption();
    if (FExpected.empty()) {
        Fail("Unexpected dialog \"" + caption + "\": " + dialog.DialogText());
        dialog.SetModalResult(dialog.CancelResult());
        return;
    }
    if (!FExpected.front().Caption.empty() && FExpected.front().Caption != caption) {
        Fail("Expected the dialog \"" + FExpected.front().Caption + "\", but \"" + caption +
             "\" was shown: " + dialog.DialogText());
        dialog.SetModalResult(dialog.CancelResult());
        return;
    }
    const TDialogResponder responder = std::move(FExpected.front().Responder);
    FExpected.pop_front();
    FShown.push_back(caption);
    TDialogUser user(dialog);
    bool failed = true;
    try {
        if (responder) responder(user);
        failed = false;
    } catch (const std::exception& e) {
        Fail("The answer to the dialog \"" + caption + "\" failed: " + e.what());
    } catch (...) {
        Fail("The answer to the dialog \"" + caption + "\" failed");
    }
    if (dialog.Visible() && dialog.ModalResult() == mrNone) {
        if (!failed) Fail("The dialog \"" + caption + "\" is still open after its answer: " + dialog.DialogText());
        dialog.SetModalResult(dialog.CancelResult());
    }
}

}  // namespace vcl
