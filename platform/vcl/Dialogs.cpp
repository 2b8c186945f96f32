#include "platform/vcl/Dialogs.h"

#include <algorithm>
#include <vector>

#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"

namespace vcl {

namespace {

// The text of a box: shown as it is, read as the box's text.
class TStaticText : public TControl {
public:
    using TControl::TControl;
    std::string DisplayText() const override { return Caption(); }
};

// The input box's edit: the user types into it.
class TInputEdit : public TWinControl {
public:
    explicit TInputEdit(TComponent* AOwner) : TWinControl(AOwner) {
        SetTabStop(true);
        SetColor(clWindow);
    }
    void UserType(std::string_view text) override { SetText(std::string(text)); }
};

struct TButtonKind {
    TMsgDlgBtn Button;
    const char* Name;
    const char* Caption;
    int Result;
};

constexpr TButtonKind ButtonKinds[] = {
    {mbYes, "Yes", "&Yes", mrYes},       {mbNo, "No", "&No", mrNo},
    {mbOK, "OK", "OK", mrOk},            {mbCancel, "Cancel", "Cancel", mrCancel},
    {mbAbort, "Abort", "&Abort", mrAbort}, {mbRetry, "Retry", "&Retry", mrRetry},
    {mbIgnore, "Ignore", "&Ignore", mrIgnore},
};

const char* KindCaption(TMsgDlgType kind) {
    switch (kind) {
        case mtWarning: return "Warning";
        case mtError: return "Error";
        case mtInformation: return "Information";
        case mtConfirmation: return "Confirm";
        case mtCustom: break;
    }
    return nullptr;
}

}  // namespace

int ModalResultOf(TMsgDlgBtn button) {
    for (const TButtonKind& k : ButtonKinds)
        if (k.Button == button) return k.Result;
    return mrNone;
}

TMessageForm::TMessageForm(TMsgDlgType kind, std::string message)
    : TForm(nullptr), FKind(kind), FMessage(std::move(message)) {}

std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string& message, TMsgDlgType kind,
                                                  TMsgDlgButtons buttons, std::optional<TMsgDlgBtn> defaultButton,
                                                  const std::string& caption) {
    std::unique_ptr<TMessageForm> form(new TMessageForm(kind, message));
    const char* kindCaption = KindCaption(kind);
    form->SetCaption(!caption.empty() ? caption : kindCaption ? kindCaption : Application().Title());
    form->SetBorderStyle(bsDialog);
    form->SetBorderIcons(biSystemMenu);
    form->SetPosition(poScreenCenter);
    if (buttons.Empty()) buttons = TMsgDlgButtons{mbOK};

    TMsgDlgBtn def = mbOK;
    if (defaultButton && buttons.Contains(*defaultButton)) def = *defaultButton;
    else if (buttons.Contains(mbOK)) def = mbOK;
    else if (buttons.Contains(mbYes)) def = mbYes;
    else
        for (const TButtonKind& k : ButtonKinds)
            if (buttons.Contains(k.Button)) {
                def = k.Button;
                break;
            }
    std::optional<TMsgDlgBtn> cancel;
    if (buttons.Contains(mbCancel)) cancel = mbCancel;
    else if (buttons.Contains(mbNo)) cancel = mbNo;
    else if (buttons.Contains(mbOK)) cancel = mbOK;

    auto S = [&](int n) { return form->ScaleValue(n); };
    ITextMetrics& metrics = TextMetrics();
    const TFont& font = form->Font();
    const int margin = S(16);
    const int textLeft = kind == mtCustom ? margin : margin + S(32) + S(12);
    int textWidth = 0;
    for (std::string_view line : SplitTextLines(message)) textWidth = std::max(textWidth, metrics.TextWidth(font, line));
    textWidth = std::min(textWidth, Screen().WorkAreaRect().Width() / 2);
    const int textHeight = metrics.WrappedHeight(font, message, textWidth);

    auto* text = new TStaticText(form.get());
    text->SetName("Message");
    text->SetParent(form.get());
    text->SetCaption(message);
    text->SetBounds(textLeft, margin, textWidth, textHeight);

    std::vector<TButton*> made;
    for (const TButtonKind& k : ButtonKinds) {
        if (!buttons.Contains(k.Button)) continue;
        auto* b = new TButton(form.get());
        b->SetName(k.Name);
        b->SetParent(form.get());
        b->SetCaption(k.Caption);
        b->SetModalResult(k.Result);
        b->SetDefault(k.Button == def);
        b->SetCancel(cancel && k.Button == *cancel);
        made.push_back(b);
    }
    const int bw = S(75), bh = S(25), gap = S(8);
    const int row = static_cast<int>(made.size()) * bw + (static_cast<int>(made.size()) - 1) * gap;
    const int clientWidth = std::max(textLeft + textWidth + margin, row + 2 * margin);
    const int iconBottom = kind == mtCustom ? 0 : margin + S(32);
    const int buttonTop = std::max(margin + textHeight, iconBottom) + margin;
    form->SetClientWidth(clientWidth);
    form->SetClientHeight(buttonTop + bh + margin);
    int x = (clientWidth - row) / 2;
    for (TButton* b : made) {
        b->SetBounds(x, buttonTop, bw, bh);
        if (b->Default()) form->SetActiveControl(b);
        x += bw + gap;
    }
    return form;
}

int MessageDlg(const std::string& message, TMsgDlgType kind, TMsgDlgButtons buttons,
               std::optional<TMsgDlgBtn> defaultButton) {
    const std::unique_ptr<TMessageForm> box = CreateMessageDialog(message, kind, buttons, defaultButton);
    return box->ShowModal();
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
    TInputBoxForm form;
    form.FPrompt = prompt;
    form.SetCaption(caption);
    form.SetBorderStyle(bsDialog);
    form.SetBorderIcons(biSystemMenu);
    form.SetPosition(poScreenCenter);
    auto S = [&](int n) { return form.ScaleValue(n); };
    const int clientWidth = S(340);
    const int inner = clientWidth - 2 * S(8);

    auto* label = new TStaticText(&form);
    label->SetName("Prompt");
    label->SetParent(&form);
    label->SetCaption(prompt);
    label->SetBounds(S(8), S(8), inner, TextMetrics().WrappedHeight(form.Font(), prompt, inner));

    auto* edit = new TInputEdit(&form);
    edit->SetName("Value");
    edit->SetParent(&form);
    edit->SetText(defaultValue);
    edit->SetBounds(S(8), label->Top() + label->Height() + S(6), inner, S(21));
    form.FField = edit;

    const int bw = S(75), bh = S(25), gap = S(8);
    const int top = edit->Top() + edit->Height() + S(12);
    auto* ok = new TButton(&form);
    ok->SetName("OK");
    ok->SetParent(&form);
    ok->SetCaption("OK");
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    ok->SetBounds(clientWidth - S(8) - 2 * bw - gap, top, bw, bh);
    auto* cancel = new TButton(&form);
    cancel->SetName("Cancel");
    cancel->SetParent(&form);
    cancel->SetCaption("Cancel");
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
    cancel->SetBounds(clientWidth - S(8) - bw, top, bw, bh);

    form.SetClientWidth(clientWidth);
    form.SetClientHeight(top + bh + S(8));
    form.SetActiveControl(edit);
    if (form.ShowModal() != mrOk) return {};
    return edit->Text();
}

}  // namespace vcl
