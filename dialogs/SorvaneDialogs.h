#pragma once
// The small dialogs built in code: the task-dialog style choice, the certificate
// confirmation, the password or PIN prompt, the protection-mode question and Word's
// paragraph-marking settings.
//
// Each routine below creates its form, shows it modally on the calling UI thread, copies
// the answer out and frees the form, also when showing fails; nothing survives the call.
// The prompts are laid out in 96-DPI units and scaled once to the screen (ScaleFormToDpi);
// the choice dialog lays itself out from its font's height each time it is shown.
//
// Modal results are the class library's: OK 1, Cancel 2, Yes 6, No 7; button i of a
// choice dialog closes it with 100 + i.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Secret.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

// ---- choice and certificate dialogs ----

// A question with a stock icon, a bold instruction, a text, an optional grey footnote
// and a row of buttons. Components: "Icon", "Instruction", "Text", "Footnote" (only with
// a footnote) and "Button0", "Button1" ... captioned as given.
class TChoiceForm : public vcl::TForm {
  public:
    TChoiceForm(const std::string& ATitle, const std::string& AInstruction,
                const std::string& AText, const std::vector<std::string>& AButtons,
                std::int32_t ADefault, std::int32_t ACancel, std::uint8_t AIconKind,
                const std::string& AFootnote);

  protected:
    // Lays the form out (from its font, for its monitor) before it shows, every time.
    void DoShow() override;

  private:
    void Layout();

    vcl::TImage* FIcon;
    vcl::TLabel* FTitle;
    vcl::TLabel* FText;
    vcl::TLabel* FDetails = nullptr;
    std::vector<vcl::TButton*> FButtons;
};

// The index (from 0) of the button that closed the dialog; ACancel for any other way of
// closing (the close box, Esc without a cancel button, nobody to answer). Button ADefault
// is the default (Enter) and, within range, has the focus; button ACancel is the cancel
// button (Esc); either may lie outside the buttons (-1: none). AIconKind: 0 warning,
// 1 error, 2 information, any other value question. Captions may carry access-key
// markers ("&Export").
std::int32_t ShowChoice(const std::string& ATitle, const std::string& AInstruction,
                        const std::string& AText, const std::vector<std::string>& AButtons,
                        std::int32_t ADefault, std::int32_t ACancel, std::uint8_t AIconKind,
                        const std::string& AFootnote = {});

// A confirmation about a certificate or a signer, optionally with its fingerprint and a
// "Copy fingerprint" button that puts the fingerprint on the clipboard and leaves the
// dialog open. Components: "Message", "Fingerprint", "CopyFingerprint", and the answer
// buttons "YesButton", "NoButton", "StopButton" or "OKButton".
class TCertificateDialog : public vcl::TForm {
  public:
    TCertificateDialog(const std::string& ATitle, const std::string& AText,
                       const std::string& AFingerprint, bool ATwoButtons, bool AWithStop,
                       const std::string& AYesText, const std::string& ANoText);

  private:
    void CopyFingerprintClick(vcl::TObject* Sender);

    std::string FFingerprint;
};

// The modal result of the button that closed the dialog: 6 for AYesText, 7 for ANoText,
// 2 for "Stop" and for the close box, 1 for "OK" (the one button without ATwoButtons).
// The last button is the default and the cancel button; the yes button never is.
std::int32_t ShowCertificateChoice(const std::string& ATitle, const std::string& AText,
                                   const std::string& AFingerprint, bool ATwoButtons,
                                   bool AWithStop, const std::string& AYesText,
                                   const std::string& ANoText);

// ---- prompts ----

// Scales a form laid out in 96-DPI pixels to the screen's pixels per inch: the bounds of
// every control the form owns, then its client size, each rounded to the nearest pixel.
// Controls owned by other controls (a radio group's buttons) follow their owner. Nothing
// happens at 96 DPI.
void ScaleFormToDpi(vcl::TForm* AForm);

// The password or PIN prompt. Components: "Prompt", "Secret" (the masked edit),
// "ShowSecret" ("Show password"), "OK", "Cancel". The edit wipes every text it lets go of.
class TSecretPromptForm : public vcl::TForm {
  public:
    TSecretPromptForm(const std::string& ATitle, const std::string& APrompt,
                      const rtl::SecretString& ADefault);
    rtl::SecretString Secret() const { return rtl::SecretString(FEdit->Text()); }

  private:
    void ShowSecretClick(vcl::TObject* Sender);

    vcl::TEdit* FEdit;
    vcl::TCheckBox* FShowSecret;
};

// True only when the person pressed "OK"; ASecret then holds what was typed (possibly
// empty, which is a valid answer for the callers to judge) and is empty otherwise.
// ADefault pre-fills the edit.
bool PromptSecret(const std::string& ATitle, const std::string& APrompt, rtl::SecretString& ASecret,
                  const rtl::SecretString& ADefault = {});
// The same for secrets kept as Windows-1252 bytes: ADefault is read as Windows-1252, and
// the typed text is given back in it, with "?" for each character it cannot hold.
bool PromptSecretAnsi(const std::string& ATitle, const std::string& APrompt,
                      rtl::SecretString& ASecret, const rtl::SecretString& ADefault = {});

// "Who can open this file?": the protection mode of an exported file. Components:
// "Prompt", "Modes" (the four choices), "Info", "OK" (disabled until a choice is made),
// "Cancel".
class TEncryptionModePromptForm : public vcl::TForm {
  public:
    TEncryptionModePromptForm(const std::string& ATitle, const std::string& APrompt);
    // "None", "Generic", "PIN" or "Certificate"; "" while nothing is chosen.
    std::string SelectedMode() const;

  private:
    void ModesClick(vcl::TObject* Sender);

    vcl::TRadioGroup* FModes;
    vcl::TLabel* FInfo;
    vcl::TButton* FOK;
};

// True only on "OK"; AMode is then the chosen mode and empty otherwise.
bool PromptEncryptionMode(const std::string& ATitle, const std::string& APrompt,
                          std::string& AMode);

// Asks for a default marking: given the current marking JSON, fills the new marking JSON
// and its display text and answers true when the person chose one.
using TParaMarkChooseDefaultEvent =
    std::function<bool(const std::string& ACurrentMarkingJSON, std::string& ANewMarkingJSON,
                       std::string& ANewDisplayText)>;

// Release display values: 0 classification only, 1 with the release marker, 2 with the
// release codes.
// Components: "ReleaseDisplay", "DefaultMarkingCaption", "DefaultMarkingValue",
// "Choose", "Clear", "OK", "Cancel".
class TParaMarkSettingsForm : public vcl::TForm {
  public:
    TParaMarkSettingsForm(bool AShowLabel, std::int32_t AReleaseDisplay,
                          const std::string& ADefaultMarkingJSON,
                          const std::string& ADefaultMarkingDisplay,
                          TParaMarkChooseDefaultEvent AOnChooseDefault);

    const std::string& DefaultMarkingJSON() const { return FDefaultMarkingJSON; }
    bool ShowLabel() const;
    std::int32_t ReleaseDisplay() const;

  private:
    void ChooseClick(vcl::TObject* Sender);
    void ClearClick(vcl::TObject* Sender);

    vcl::TRadioGroup* FReleaseDisplay;
    std::string FDefaultMarkingJSON;
    vcl::TLabel* FDefaultMarkingValueLbl;
    TParaMarkChooseDefaultEvent FOnChooseDefault;
};

// True only on "OK", and only then are the three var values replaced by the dialog's.
bool EditParaMarkSettings(bool& AShowLabel, std::int32_t& AReleaseDisplay,
                          std::string& ADefaultMarkingJSON,
                          const std::string& ADefaultMarkingDisplay,
                          TParaMarkChooseDefaultEvent AOnChooseDefault);

}  // namespace sorvane
