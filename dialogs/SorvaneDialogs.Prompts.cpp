// The password or PIN prompt, the protection-mode question and the paragraph-marking
// settings, laid out in 96-DPI units and scaled once.

#include <algorithm>
#include <memory>

#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Cp1252.h"
#include "platform/vcl/TextMetrics.h"

namespace sorvane {

namespace {

// Creates a control at the given bounds, in 96-DPI units. The form is both owner and parent: as
// owner it frees the control, so the plain pointer returned needs no delete, and ScaleFormToDpi
// finds the control among the form's components. The name must be unique within the form.
template <class T>
T* Place(vcl::TForm& form, const std::string& name, int left, int top, int width, int height) {
    auto* control = new T(&form);
    control->SetName(name);
    control->SetParent(&form);
    control->SetBounds(left, top, width, height);
    return control;
}

// A label with a fixed box whose text wraps inside it.
vcl::TLabel* PlaceLabel(vcl::TForm& form, const std::string& name, int left, int top, int width,
                        int height, const std::string& text) {
    auto* label = Place<vcl::TLabel>(form, name, left, top, width, height);
    // Before the caption is set, so that the text wraps within the given bounds instead of
    // resizing the label.
    label->SetAutoSize(false);
    label->SetWordWrap(true);
    label->SetCaption(text);
    return label;
}

// A fixed dialog centred on the screen in the default form font.
void StartPrompt(vcl::TForm& form, const std::string& caption, int clientWidth, int clientHeight) {
    form.SetCaption(caption);
    form.SetBorderStyle(vcl::bsDialog);
    form.SetPosition(vcl::poScreenCenter);
    form.SetClientWidth(clientWidth);
    form.SetClientHeight(clientHeight);
}

// "OK" (default) and "Cancel" (cancel, so Esc and the close box cancel), 75 wide.
vcl::TButton* PlaceOkCancel(vcl::TForm& form, int okLeft, int cancelLeft, int top) {
    // The modal results end ShowModal. The callers compare with mrOk, so closing the form in some
    // other way counts as a cancel. OK is returned for a form that has to disable it.
    auto* ok = Place<vcl::TButton>(form, "OK", okLeft, top, 75, 25);
    ok->SetCaption("OK");
    ok->SetModalResult(vcl::mrOk);
    ok->SetDefault(true);
    auto* cancel = Place<vcl::TButton>(form, "Cancel", cancelLeft, top, 75, 25);
    cancel->SetCaption("Cancel");
    cancel->SetModalResult(vcl::mrCancel);
    cancel->SetCancel(true);
    return ok;
}

// The length of a UTF-8 sequence judged by its lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives
// 3, 0xF0 gives 4. A stray continuation byte or an invalid lead gives 1, never 0, so a loop that
// steps by the result always moves on.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The conversions go one character at a time: each piece fits a string's inline
// buffer, so no heap buffer but the wiped result ever holds the secret.
std::string Utf8ToAnsiSecret(const std::string& utf8) {
    std::string out;
    // Reserved in full beforehand, because growing the string would free a buffer that still holds
    // part of the secret. A Cp1252 character takes one byte and its UTF-8 form at least one, so
    // the input's size is enough.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // Cut to the bytes that are left: a lone 0xE2 at the end claims 3 bytes but is passed on
        // as 1, which keeps i from running past the end.
        const std::size_t n =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        std::string piece = rtl::Utf8ToCp1252(std::string_view(utf8).substr(i, n));
        out += piece;
        rtl::WipeString(piece);
        i += n;
    }
    return out;
}

std::string AnsiToUtf8Secret(const std::string& ansi) {
    std::string out;
    // A Cp1252 character becomes at most three UTF-8 bytes (the euro sign, 0x80, becomes E2 82
    // AC), so appending never has to move the secret to a larger buffer.
    out.reserve(ansi.size() * 3);
    for (char c : ansi) {
        std::string piece = rtl::Cp1252ToUtf8(std::string_view(&c, 1));
        out += piece;
        rtl::WipeString(piece);
    }
    return out;
}

// A converted secret in a wiped buffer.
rtl::SecretString Converted(const rtl::SecretString& secret,
                            std::string (*convert)(const std::string&)) {
    // The plain text exists between the conversion and the wipe. SecretString has to take its copy
    // first, as the wipe destroys the text.
    std::string text = convert(secret.Reveal());
    rtl::SecretString result(text);
    rtl::WipeString(text);
    return result;
}

// One answer to the protection question: the radio item's caption, the explanation shown once it
// is selected, and the mode string handed to the caller.
struct TModeChoice {
    const char* Caption;
    const char* Info;
    const char* Mode;
};

// The position in this table is the radio item's index, and ModesClick picks the warning colour by
// the indexes 0 and 1. A change of order or a new entry has to be matched there.
const TModeChoice ModeChoices[] = {
    {"No encryption",
     "Anyone can read the file. It carries the classification and your signature, nothing more.",
     "None"},
    {"Anyone with Sorvane",
     "Anyone who has Sorvane can open the file - the content is NOT kept secret. It keeps the "
     "classification and "
     "your signature. To keep the content secret, choose PIN or Certificate.",
     "Generic"},
    {"Anyone with the PIN",
     "Give the PIN to the recipients by another way than the file itself (by phone, not in the "
     "same email).",
     "PIN"},
    {"Selected recipients (certificates)",
     "Only the recipients you select can open the file - each needs Sorvane and their own "
     "certificate.",
     "Certificate"},
};
constexpr int ModeChoiceCount = static_cast<int>(std::size(ModeChoices));

// Shown after Clear. The text shown when the dialog opens comes from the caller, also when there
// is no default marking.
const char* const NoOverrideText = "(no document override - use the admin default)";

}  // namespace

// Multiplies the bounds of the form's controls and its client area by the screen's DPI over 96: at
// 144 DPI a left of 12 becomes 18 and a width of 350 becomes 525. Call it once, after the last
// control is placed: a second call would scale again, and a control added later would keep its
// 96-DPI bounds.
void ScaleFormToDpi(vcl::TForm* AForm) {
    const int p = vcl::Screen().PixelsPerInch();
    if (p == 96) return;
    const auto scale = [p](int n) { return vcl::MulDiv(n, p, 96); };
    for (int i = 0; i < AForm->ComponentCount(); ++i)
        if (auto* c = dynamic_cast<vcl::TControl*>(AForm->Components(i)))
            c->SetBounds(scale(c->Left()), scale(c->Top()), scale(c->Width()), scale(c->Height()));
    AForm->SetClientWidth(scale(AForm->ClientWidth()));
    AForm->SetClientHeight(scale(AForm->ClientHeight()));
}

// ---------------------------------------------------------------------------
// TSecretPromptForm

TSecretPromptForm::TSecretPromptForm(const std::string& ATitle, const std::string& APrompt,
                                     const rtl::SecretString& ADefault)
    : vcl::TForm(nullptr) {
    StartPrompt(*this, ATitle, 560, 160);
    vcl::TLabel* prompt = PlaceLabel(*this, "Prompt", 12, 12, 536, 60, APrompt);

    // A prompt longer than its three lines pushes everything below it down.
    const int p = vcl::Screen().PixelsPerInch();
    // The text is measured in screen pixels, at the label's scaled width, and the height is then
    // brought back to 96-DPI units to match the rest of the layout. At 144 DPI a wrapped height of
    // 120 pixels is 80 units, so extra is 20: the label grows to 80, the client area to 180, and
    // the edit moves to 100 and the buttons to 138.
    const int measured =
        vcl::TextMetrics().WrappedHeight(prompt->Font(), APrompt, vcl::MulDiv(536, p, 96));
    const int extra = std::max(0, vcl::MulDiv(measured, 96, p) - 60);
    if (extra > 0) {
        prompt->SetHeight(prompt->Height() + extra);
        SetClientHeight(ClientHeight() + extra);
    }

    FEdit = Place<vcl::TEdit>(*this, "Secret", 12, 80 + extra, 350, 21);
    FEdit->SetPasswordChar('*');  // before the text, so that the edit wipes it from the start
    FEdit->SetText(ADefault.Reveal());
    // Placed from the edit's bounds while they are still unscaled: 12 + 350 + 10 puts it at 372.
    FShowSecret = Place<vcl::TCheckBox>(*this, "ShowSecret", FEdit->Left() + FEdit->Width() + 10,
                                        FEdit->Top() + 2, 160, 26);
    FShowSecret->SetCaption("Show password");
    FShowSecret->OnClick = [this](vcl::TObject* Sender) { ShowSecretClick(Sender); };
    PlaceOkCancel(*this, 392, 473, 118 + extra);
    ScaleFormToDpi(this);
}

void TSecretPromptForm::ShowSecretClick(vcl::TObject*) {
    // A password character of '\0' makes the edit show its text as typed.
    FEdit->SetPasswordChar(FShowSecret->Checked() ? '\0' : '*');
}

bool PromptSecret(const std::string& ATitle, const std::string& APrompt, rtl::SecretString& ASecret,
                  const rtl::SecretString& ADefault) {
    // Cleared before the form is built, so a cancel leaves the result empty. ADefault must
    // therefore be a different object from ASecret, or the default would be gone before the edit
    // receives it.
    ASecret.Clear();
    const auto form = std::make_unique<TSecretPromptForm>(ATitle, APrompt, ADefault);
    if (form->ShowModal() != vcl::mrOk) return false;
    ASecret = form->Secret();
    return true;
}

// PromptSecret for callers that keep the secret in Cp1252. The edit works in UTF-8, so the default
// is converted on the way in and the entry on the way out. ADefault must again be a different
// object from ASecret.
bool PromptSecretAnsi(const std::string& ATitle, const std::string& APrompt,
                      rtl::SecretString& ASecret, const rtl::SecretString& ADefault) {
    ASecret.Clear();
    const auto form =
        std::make_unique<TSecretPromptForm>(ATitle, APrompt, Converted(ADefault, AnsiToUtf8Secret));
    if (form->ShowModal() != vcl::mrOk) return false;
    ASecret = Converted(form->Secret(), Utf8ToAnsiSecret);
    return true;
}

// ---------------------------------------------------------------------------
// TEncryptionModePromptForm

TEncryptionModePromptForm::TEncryptionModePromptForm(const std::string& ATitle,
                                                     const std::string& APrompt)
    : vcl::TForm(nullptr) {
    StartPrompt(*this, ATitle, 520, 296);
    PlaceLabel(*this, "Prompt", 12, 12, 496, 32, APrompt);
    FModes = Place<vcl::TRadioGroup>(*this, "Modes", 12, 48, 496, 140);
    FModes->SetCaption("Who can open this file?");
    for (const TModeChoice& choice : ModeChoices) FModes->Items().Add(choice.Caption);
    FModes->OnClick = [this](vcl::TObject* Sender) { ModesClick(Sender); };
    FInfo = PlaceLabel(*this, "Info", 12, 196, 496, 52, "");
    FOK = PlaceOkCancel(*this, 358, 439, 256);
    // No mode is preselected, so OK stays disabled until ModesClick sees a valid choice. That is
    // why a result of mrOk comes with a mode.
    FOK->SetEnabled(false);
    ScaleFormToDpi(this);
}

// Brings OK, the explanation and its colour in line with the selected item. Item 1 enables OK and
// shows its text in maroon, item 2 shows its text in the normal window colour, and an index of -1
// disables OK and empties the text.
void TEncryptionModePromptForm::ModesClick(vcl::TObject*) {
    const int i = FModes->ItemIndex();
    const bool chosen = i >= 0 && i < ModeChoiceCount;
    FOK->SetEnabled(chosen);
    FInfo->SetCaption(chosen ? ModeChoices[i].Info : "");
    // The two choices that keep nothing secret are told in warning colour.
    vcl::TFont font = FInfo->Font();
    font.Color = i == 0 || i == 1 ? vcl::clMaroon : vcl::clWindowText;
    FInfo->SetFont(font);
}

std::string TEncryptionModePromptForm::SelectedMode() const {
    const int i = FModes->ItemIndex();
    return i >= 0 && i < ModeChoiceCount ? ModeChoices[i].Mode : "";
}

bool PromptEncryptionMode(const std::string& ATitle, const std::string& APrompt,
                          std::string& AMode) {
    // A cancel leaves the mode empty, which differs from "None", the answer for a file without
    // encryption.
    AMode.clear();
    const auto form = std::make_unique<TEncryptionModePromptForm>(ATitle, APrompt);
    if (form->ShowModal() != vcl::mrOk) return false;
    AMode = form->SelectedMode();
    return true;
}

// ---------------------------------------------------------------------------
// TParaMarkSettingsForm

TParaMarkSettingsForm::TParaMarkSettingsForm(bool AShowLabel, std::int32_t AReleaseDisplay,
                                             const std::string& ADefaultMarkingJSON,
                                             const std::string& ADefaultMarkingDisplay,
                                             TParaMarkChooseDefaultEvent AOnChooseDefault)
    : vcl::TForm(nullptr),
      FDefaultMarkingJSON(ADefaultMarkingJSON),
      FOnChooseDefault(std::move(AOnChooseDefault)) {
    StartPrompt(*this, "Paragraph Marking Settings", 430, 282);
    FReleaseDisplay = Place<vcl::TRadioGroup>(*this, "ReleaseDisplay", 12, 12, 406, 120);
    FReleaseDisplay->SetCaption("Paragraph classification label");
    for (const char* item :
         {"None - no label shown", "Classification only - e.g. \"(R)\"",
          "With Rel marker - e.g. \"(R-REL)\"", "Release codes - e.g. \"(R-ALB,BEL)\""})
        FReleaseDisplay->Items().Add(item);
    // In 64 bits, so that no stored value can overflow; the group keeps the index within
    // its items (a value above 2 chooses the last).
    const std::int64_t selected = AShowLabel ? static_cast<std::int64_t>(AReleaseDisplay) + 1 : 0;
    // Item 0 is "no label" and items 1 to 3 stand for the release displays 0 to 2, so a shown
    // label with display 1 selects item 2. A display below -1 is held at -1, which selects nothing
    // and reads back as no label.
    FReleaseDisplay->SetItemIndex(static_cast<int>(std::clamp<std::int64_t>(selected, -1, 3)));

    // Given no size, as this label keeps its automatic sizing, unlike those made by PlaceLabel.
    auto* caption = Place<vcl::TLabel>(*this, "DefaultMarkingCaption", 12, 144, 0, 0);
    caption->SetCaption("Default marking for new paragraphs:");
    FDefaultMarkingValueLbl =
        PlaceLabel(*this, "DefaultMarkingValue", 12, 164, 406, 32, ADefaultMarkingDisplay);
    vcl::TFont bold = FDefaultMarkingValueLbl->Font();
    bold.Style = vcl::fsBold;
    FDefaultMarkingValueLbl->SetFont(bold);

    auto* choose = Place<vcl::TButton>(*this, "Choose", 12, 202, 100, 25);
    choose->SetCaption("Choose...");
    choose->OnClick = [this](vcl::TObject* Sender) { ChooseClick(Sender); };
    auto* clear = Place<vcl::TButton>(*this, "Clear", 120, 202, 75, 25);
    clear->SetCaption("Clear");
    clear->OnClick = [this](vcl::TObject* Sender) { ClearClick(Sender); };
    PlaceOkCancel(*this, 262, 343, 242);
    ScaleFormToDpi(this);
}

bool TParaMarkSettingsForm::ShowLabel() const {
    return FReleaseDisplay->ItemIndex() > 0;
}

// The reverse of the constructor's mapping: item 3 gives 2. Items 0 and 1 both give 0, so the
// value has a meaning only together with ShowLabel.
std::int32_t TParaMarkSettingsForm::ReleaseDisplay() const {
    return std::max(FReleaseDisplay->ItemIndex() - 1, 0);
}

void TParaMarkSettingsForm::ChooseClick(vcl::TObject*) {
    if (!FOnChooseDefault) return;
    // The callback fills locals, so when it returns false the stored marking and the text shown
    // both stay as they were. On success the two change together.
    std::string json;
    std::string display;
    if (!FOnChooseDefault(FDefaultMarkingJSON, json, display)) return;
    FDefaultMarkingJSON = json;
    FDefaultMarkingValueLbl->SetCaption(display);
}

void TParaMarkSettingsForm::ClearClick(vcl::TObject*) {
    FDefaultMarkingJSON.clear();
    FDefaultMarkingValueLbl->SetCaption(NoOverrideText);
}

// The three references are written only after OK. A default chosen or cleared in the dialog lives
// in the form until then, and a cancel drops it. The callback runs while the dialog is open, so
// whatever it refers to must outlive this call.
bool EditParaMarkSettings(bool& AShowLabel, std::int32_t& AReleaseDisplay,
                          std::string& ADefaultMarkingJSON,
                          const std::string& ADefaultMarkingDisplay,
                          TParaMarkChooseDefaultEvent AOnChooseDefault) {
    const auto form = std::make_unique<TParaMarkSettingsForm>(
        AShowLabel, AReleaseDisplay, ADefaultMarkingJSON, ADefaultMarkingDisplay,
        std::move(AOnChooseDefault));
    if (form->ShowModal() != vcl::mrOk) return false;
    AShowLabel = form->ShowLabel();
    AReleaseDisplay = form->ReleaseDisplay();
    ADefaultMarkingJSON = form->DefaultMarkingJSON();
    return true;
}

}  // namespace sorvane
