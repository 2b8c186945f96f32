// The choice dialog and the certificate confirmation.

#include "dialogs/SorvaneDialogs.h"

#include <algorithm>
#include <memory>

#include "platform/vcl/Canvas.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/TextMetrics.h"

namespace sorvane {

namespace {

// The form is both owner and parent, so it frees the label and no caller deletes it. Automatic
// sizing goes off before the caption is set, which leaves the bounds to the layout code.
vcl::TLabel* MakeLabel(vcl::TForm& form, const std::string& name, const std::string& text) {
    auto* label = new vcl::TLabel(&form);
    label->SetName(name);
    label->SetParent(&form);
    label->SetAutoSize(false);
    label->SetWordWrap(true);
    label->SetCaption(text);
    return label;
}

// A click on a button with a nonzero result ends the modal loop with that value; vcl::mrNone
// leaves the form open.
vcl::TButton* MakeButton(vcl::TForm& form, const std::string& name, const std::string& caption,
                         int result) {
    auto* button = new vcl::TButton(&form);
    button->SetName(name);
    button->SetParent(&form);
    button->SetCaption(caption);
    button->SetModalResult(result);
    return button;
}

// Kinds above 2 fall through to the question icon, so no byte value is rejected.
vcl::TStockIcon StockIconOf(std::uint8_t kind) {
    switch (kind) {
        case 0:
            return vcl::siWarning;
        case 1:
            return vcl::siError;
        case 2:
            return vcl::siInformation;
        default:
            return vcl::siQuestion;
    }
}

// Serves measuring only: "&Export" is measured as "Export", while the button itself keeps the
// marked caption.
std::string WithoutAmpersands(const std::string& caption) {
    std::string out;
    for (char c : caption)
        if (c != '&') out += c;
    return out;
}

// CR LF and a lone CR both become CR LF, so every break shows as one; a lone LF stays.
std::string UnifyLineBreaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += "\r\n";
        // The pair was written whole above, so its LF is skipped: "a\r\nb\rc" becomes
        // "a\r\nb\r\nc", not three breaks.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// TChoiceForm

TChoiceForm::TChoiceForm(const std::string& ATitle, const std::string& AInstruction,
                         const std::string& AText, const std::vector<std::string>& AButtons,
                         std::int32_t ADefault, std::int32_t ACancel, std::uint8_t AIconKind,
                         const std::string& AFootnote)
    : vcl::TForm(nullptr) {
    SetCaption(ATitle);
    SetBorderStyle(vcl::bsDialog);
    // The form keeps the position it is given, because Layout centres it itself.
    SetPosition(vcl::poDesigned);
    // Set before the labels are made, since the instruction and footnote fonts below are derived
    // from it: 9 points here gives 11 for the instruction and 8 for the footnote.
    vcl::TFont font = Font();
    font.Name = "Segoe UI";
    font.SetSize(9);
    SetFont(font);

    FIcon = new vcl::TImage(this);
    FIcon->SetName("Icon");
    FIcon->SetParent(this);
    FIcon->SetStretch(true);
    vcl::TIcon icon;
    icon.LoadStock(StockIconOf(AIconKind));
    FIcon->Picture().SetIcon(icon);

    FTitle = MakeLabel(*this, "Instruction", AInstruction);
    vcl::TFont titleFont = Font();
    titleFont.Style = vcl::fsBold;
    titleFont.SetSize(Font().Size() + 2);
    FTitle->SetFont(titleFont);
    FText = MakeLabel(*this, "Text", AText);
    // Without a footnote FDetails stays null, which Layout tests before placing it.
    if (!AFootnote.empty()) {
        FDetails = MakeLabel(*this, "Footnote", AFootnote);
        vcl::TFont detailsFont = Font();
        detailsFont.SetSize(Font().Size() - 1);
        detailsFont.Color = vcl::clGrayText;
        FDetails->SetFont(detailsFont);
    }

    for (std::size_t i = 0; i < AButtons.size(); ++i) {
        // Results start at 100 to stay clear of the library's own small values such as OK and
        // Cancel; ShowChoice subtracts the 100 again.
        const int index = static_cast<int>(i);
        vcl::TButton* button =
            MakeButton(*this, "Button" + std::to_string(i), AButtons[i], 100 + index);
        button->SetDefault(index == ADefault);
        button->SetCancel(index == ACancel);
        FButtons.push_back(button);
    }
    // The index is checked on both sides before it is used, as -1 is a valid way to ask for no
    // default button.
    if (ADefault >= 0 && ADefault < static_cast<std::int32_t>(FButtons.size()))
        SetActiveControl(FButtons[static_cast<std::size_t>(ADefault)]);
}

void TChoiceForm::DoShow() {
    Layout();
    vcl::TForm::DoShow();
}

// Works from the top down: labels are stacked, then buttons are measured, then the client size is
// set, and only then are buttons moved and the form centred. The last two steps read sizes set by
// the earlier ones, so the order matters.
void TChoiceForm::Layout() {
    vcl::TCanvas& canvas = Canvas();
    canvas.Font = Font();
    const int h = canvas.TextHeight("Wg");
    // Distances are written for a text height of 15 and scaled to the real one: with a height of
    // 20, S(14) is 19 and S(430) is 573.
    const auto S = [h](int n) { return vcl::MulDiv(n, h, 15); };
    const int M = S(14);
    const int G = S(8);
    const int I = S(32);
    const int L = M + I + S(12);
    const int W = S(430);

    FIcon->SetBounds(M, M, I, I);
    // Automatic size on a word-wrapped label keeps the width and takes the wrapped height.
    const auto place = [&](vcl::TLabel* label, int y) {
        // Turning automatic size off and on again makes the label measure itself anew for this
        // width, also when the form is shown a second time.
        label->SetAutoSize(false);
        label->SetBounds(L, y, W, 0);
        label->SetAutoSize(true);
        return label->Top() + label->Height();
    };
    int bottom = place(FTitle, M);
    bottom = place(FText, bottom + G);
    if (FDetails != nullptr) bottom = place(FDetails, bottom + G);

    // The buttons start below whichever reaches lower, the icon or the text, so a one-line text
    // does not pull them up beside the icon.
    const int top = std::max(M + I, bottom) + S(18);
    const int bh = S(28);
    int row = 0;
    for (vcl::TButton* button : FButtons) {
        // Each caption is measured in its button's own font, as the canvas still holds the form's.
        canvas.Font = button->Font();
        const int width =
            std::max(S(88), canvas.TextWidth(WithoutAmpersands(button->Caption())) + S(28));
        button->SetBounds(0, top, width, bh);
        row += width;
    }
    // There is one gap fewer than there are buttons. The test for an empty list matters because
    // size() - 1 is unsigned and would wrap.
    if (!FButtons.empty()) row += G * static_cast<int>(FButtons.size() - 1);

    // At a text height of 15 the text column needs 58 + 430 + 14 = 502. Three buttons of 88 with
    // two gaps make a row of 280, which needs 308, so the width is 502 and the row starts at 208.
    SetClientWidth(std::max(2 * M + row, L + W + M));
    SetClientHeight(top + bh + M);
    int x = ClientWidth() - M - row;
    for (vcl::TButton* button : FButtons) {
        button->SetLeft(x);
        x += button->Width() + G;
    }

    // Width() and Height() include the frame and are final only after the client size is set.
    // Adding the area's own origin keeps the form on its monitor when that monitor does not start
    // at 0.
    const vcl::TRect area = Monitor().WorkareaRect;
    SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2,
              Width(), Height());
}

std::int32_t ShowChoice(const std::string& ATitle, const std::string& AInstruction,
                        const std::string& AText, const std::vector<std::string>& AButtons,
                        std::int32_t ADefault, std::int32_t ACancel, std::uint8_t AIconKind,
                        const std::string& AFootnote) {
    const auto form = std::make_unique<TChoiceForm>(ATitle, AInstruction, AText, AButtons, ADefault,
                                                    ACancel, AIconKind, AFootnote);
    const std::int64_t r = form->ShowModal();
    const std::int64_t count = static_cast<std::int64_t>(AButtons.size());
    // Three buttons accept 100 to 102. With no buttons the range is 100 to 99, which is empty, so
    // ACancel is returned.
    if (r >= 100 && r <= 99 + count) return static_cast<std::int32_t>(r - 100);
    return ACancel;
}

// ---------------------------------------------------------------------------
// TCertificateDialog

TCertificateDialog::TCertificateDialog(const std::string& ATitle, const std::string& AText,
                                       const std::string& AFingerprint, bool ATwoButtons,
                                       bool AWithStop, const std::string& AYesText,
                                       const std::string& ANoText)
    : vcl::TForm(nullptr), FFingerprint(AFingerprint) {
    SetCaption(ATitle);
    SetBorderStyle(vcl::bsDialog);
    SetPosition(vcl::poScreenCenter);

    vcl::TCanvas& canvas = Canvas();
    canvas.Font = Font();
    // Margins, gaps and button widths are multiples of this text width, so the dialog grows with
    // its font.
    const int U = canvas.TextWidth("MM");
    const int bh = 2 * canvas.TextHeight("Xg");

    vcl::TLabel* message = MakeLabel(*this, "Message", UnifyLineBreaks(AText));
    // Only the position counts here; the size is set again once the text width is known.
    message->SetBounds(U, U, message->Width(), message->Height());

    vcl::TLabel* fingerprint = nullptr;
    vcl::TButton* copy = nullptr;
    if (!AFingerprint.empty()) {
        // Made without MakeLabel, which would switch automatic size off: the label's natural width
        // is needed below to widen the dialog.
        fingerprint = new vcl::TLabel(this);
        fingerprint->SetName("Fingerprint");
        fingerprint->SetParent(this);
        vcl::TFont mono("Consolas", 0);
        mono.SetSize(10);
        mono.Style = vcl::fsBold;
        fingerprint->SetFont(mono);
        fingerprint->SetCaption(AFingerprint);
        fingerprint->SetLeft(U);
        copy = MakeButton(*this, "CopyFingerprint", "Copy fingerprint", vcl::mrNone);
        copy->OnClick = [this](vcl::TObject* Sender) { CopyFingerprintClick(Sender); };
    }

    std::vector<vcl::TButton*> answers;
    vcl::TButton* last = nullptr;
    if (ATwoButtons) {
        answers.push_back(MakeButton(*this, "YesButton", AYesText, vcl::mrYes));
        answers.push_back(MakeButton(*this, "NoButton", ANoText, vcl::mrNo));
        // The stop button belongs to the two-button form; AWithStop has no effect beside a single
        // OK.
        if (AWithStop) answers.push_back(MakeButton(*this, "StopButton", "Stop", vcl::mrCancel));
    } else {
        answers.push_back(MakeButton(*this, "OKButton", "OK", vcl::mrOk));
    }
    // Both branches add at least one button, so back() is valid. With Yes, No and Stop, both Enter
    // and Esc answer Stop.
    last = answers.back();
    last->SetDefault(true);
    last->SetCancel(true);

    std::vector<vcl::TButton*> all = answers;
    if (copy != nullptr) all.insert(all.begin(), copy);
    int bsum = 0;
    for (vcl::TButton* button : all) {
        canvas.Font = button->Font();
        // With U at 20, a caption 70 wide gives a button of 110, and one 40 wide gets the minimum
        // of 100.
        button->SetBounds(0, 0, std::max(2 * U + canvas.TextWidth(button->Caption()), 5 * U), bh);
        bsum += button->Width() + U / 2;
    }

    canvas.Font = message->Font();
    // The text is at least as wide as 70 letters, and wider when the fingerprint or the button row
    // needs it. The wrapped height is measured for the final width, so it comes last.
    int tw = canvas.TextWidth(std::string(70, 'x'));
    if (fingerprint != nullptr) tw = std::max(tw, fingerprint->Width());
    tw = std::max(tw, bsum + 2 * U);
    SetClientWidth(2 * U + tw);
    message->SetBounds(U, U, tw,
                       vcl::TextMetrics().WrappedHeight(message->Font(), message->Caption(), tw));

    int y = message->Top() + message->Height() + U;
    if (fingerprint != nullptr) {
        fingerprint->SetTop(y);
        y = fingerprint->Top() + fingerprint->Height() + U;
    }
    int x = ClientWidth() - U;
    // Placed from the right edge inwards, last answer first, so they still read in the order they
    // were added.
    for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
        x -= (*it)->Width();
        (*it)->SetBounds(x, y, (*it)->Width(), bh);
        x -= U / 2;
    }
    // Stands alone at the left margin of the same row; bsum reserved its width.
    if (copy != nullptr) copy->SetBounds(U, y, copy->Width(), bh);
    SetClientHeight(y + bh + U);
}

void TCertificateDialog::CopyFingerprintClick(vcl::TObject*) {
    // Uses the form's own copy of the text, which lives as long as the button does.
    vcl::Clipboard().SetAsText(FFingerprint);
}

std::int32_t ShowCertificateChoice(const std::string& ATitle, const std::string& AText,
                                   const std::string& AFingerprint, bool ATwoButtons,
                                   bool AWithStop, const std::string& AYesText,
                                   const std::string& ANoText) {
    const auto form = std::make_unique<TCertificateDialog>(ATitle, AText, AFingerprint, ATwoButtons,
                                                           AWithStop, AYesText, ANoText);
    return form->ShowModal();
}

}  // namespace sorvane
