// Word's floating quick-select window.

#include "dialogs/WordQuickSelectPopup.h"

#include <algorithm>

#include "dialogs/QuickSelectManager.h"
#include "platform/vcl/Desktop.h"

namespace sorvane {

namespace {

// The three colour bytes are equal, so the grey comes out the same whichever end red is stored at.
constexpr vcl::TColor FrameColour = 0xD8D8D8;
constexpr std::uint32_t FadeInterval = 40;
// How far below the window the pointer may go before it fades, and where it hides.
constexpr int FadeStart = 60;
constexpr int FadeEnd = 150;
// Between the pointer and the window.
constexpr int PointerGap = 18;
// Entries beyond five wrap into further rows: ten make two full rows.
constexpr int MaxColumns = 5;

// n pixels at 96 per inch on this screen.
int S(int n) {
    // At 144 pixels per inch S(64) is 96; at 96 it stays 64. The result follows the screen's
    // setting at the moment of the call.
    return vcl::MulDiv(n, vcl::Screen().PixelsPerInch(), 96);
}

}  // namespace

// The frame goes on after the panel has painted itself, or the background would cover it. The
// clear brush matters because Rectangle also fills its inside with the current brush.
void TBorderPanel::Paint(vcl::TCanvas& canvas) {
    vcl::TPanel::Paint(canvas);
    canvas.Brush.Style = vcl::bsClear;
    canvas.Pen.Style = vcl::psSolid;
    canvas.Pen.Width = 1;
    canvas.Pen.Color = FrameColour;
    canvas.Rectangle(vcl::TRect{0, 0, Width(), Height()});
}

// The caller owns the result. The callers below use it as a temporary that is destroyed at the end
// of the SetGlyph statement.
std::unique_ptr<vcl::TBitmap> StampGlyph(const std::string& AName, int ASize) {
    auto glyph = std::make_unique<vcl::TBitmap>(ASize, ASize, vcl::pf24bit);
    vcl::TCanvas& canvas = glyph->Canvas();
    canvas.Brush.Color = vcl::clWhite;
    canvas.Brush.Style = vcl::bsSolid;
    canvas.FillRect(vcl::TRect{0, 0, ASize, ASize});
    const std::unique_ptr<vcl::TBitmap> stamp = StampPreviewBitmap(AName);
    canvas.StretchDraw(vcl::TRect{0, 0, ASize, ASize}, *stamp);
    return glyph;
}

TWordQuickSelectPopup::TWordQuickSelectPopup(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
    SetBorderStyle(vcl::bsNone);
    SetColor(vcl::clWindow);
    SetFormStyle(vcl::fsStayOnTop);
    // Blending stays switched on for good, so fading just changes the blend value; 255 is fully
    // opaque.
    SetAlphaBlend(true);
    SetAlphaBlendValue(255);
    // The form sees keys before the focused button does, which lets KeyDown catch Esc wherever the
    // focus is.
    SetKeyPreview(true);
    // Keeps the position ShowNearCursor sets before it calls Show.
    SetPosition(vcl::poDesigned);

    FPanel = new TBorderPanel(this);
    FPanel->SetName("Panel");
    FPanel->SetParent(this);
    FPanel->SetAlign(vcl::alClient);
    FPanel->SetBevelOuter(vcl::bvNone);
    FPanel->SetBorderWidth(S(3));
    FPanel->SetParentColor(false);
    FPanel->SetColor(vcl::clWindow);

    FQuickPanel = new vcl::TFlowPanel(this);
    FQuickPanel->SetName("QuickPanel");
    FQuickPanel->SetParent(FPanel);
    FQuickPanel->SetBevelOuter(vcl::bvNone);
    FQuickPanel->SetBorderWidth(0);
    FQuickPanel->SetParentColor(false);
    FQuickPanel->SetColor(vcl::clWindow);
    // ArrangeEntries computes this panel's bounds from the number of entries, so the panel must
    // not resize itself.
    FQuickPanel->SetAutoSize(false);

    FFadeTimer = &CreateTimer();
    FFadeTimer->SetEnabled(false);
    FFadeTimer->SetInterval(FadeInterval);
    FFadeTimer->OnTimer = [this](win::TTimer&) { FadeTimerTick(); };

    // Runs last because it reads both panels; with nothing in them yet it shrinks the window to 1
    // x 1.
    ArrangeEntries();
}

void TWordQuickSelectPopup::CreateParams(vcl::TCreateParams& params) {
    vcl::TForm::CreateParams(params);
    // No taskbar button.
    params.ExStyle |= vcl::WS_EX_TOOLWINDOW;
}

void TWordQuickSelectPopup::ClearEntries() {
    // Deleting a control takes it out of the panel's list, so the loop runs from the end to keep
    // the remaining indexes valid.
    for (int i = FQuickPanel->ControlCount() - 1; i >= 0; --i) delete FQuickPanel->Controls(i);
    // Without this reset the next filling would keep the width of the longest old caption.
    FEntryWidth = 0;
    delete FClassifyButton;
    // The null pointer lets AddClassifyEntry build the button again and tells ArrangeEntries to
    // leave no room for it.
    FClassifyButton = nullptr;
    delete FSeparator;
    FSeparator = nullptr;
    ArrangeEntries();
}

void TWordQuickSelectPopup::AddClassifyEntry() {
    if (FClassifyButton != nullptr) return;
    FClassifyButton = new TQuickSelectButton(this);
    FClassifyButton->SetName("Classify");
    // The parent is the outer panel, so the control count of FQuickPanel remains the number of
    // entries.
    FClassifyButton->SetParent(FPanel);
    FClassifyButton->SetCaption("");
    FClassifyButton->IsClassifyButton = true;
    FClassifyButton->SetBounds(0, 0, S(64), S(64));
    FClassifyButton->SetFlat(true);
    FClassifyButton->SetMargin(0);
    FClassifyButton->SetSpacing(0);
    FClassifyButton->SetLayout(vcl::blGlyphTop);
    FClassifyButton->SetGlyph(*StampGlyph("red", S(64)));
    FClassifyButton->OnClick = [this](vcl::TObject* Sender) { EntryClick(Sender); };

    FSeparator = new vcl::TShape(this);
    FSeparator->SetName("Separator");
    FSeparator->SetParent(FPanel);
    FSeparator->Brush().Color = vcl::clSilver;
    FSeparator->Pen().Style = vcl::psClear;
    FSeparator->SetWidth(1);
    ArrangeEntries();
}

void TWordQuickSelectPopup::AddEntry(const std::string& ADisplay, const std::string& AMarkingJSON,
                                     const std::string& AIconName) {
    if (ADisplay.empty() || AMarkingJSON.empty()) return;
    auto* button = new TQuickSelectButton(this);
    button->SetParent(FQuickPanel);
    button->SetCaption(ADisplay);
    button->MarkingJSON = AMarkingJSON;
    button->SetHeight(S(40));
    button->SetFlat(true);
    button->SetMargin(S(3));
    button->SetSpacing(S(6));
    button->SetLayout(vcl::blGlyphLeft);
    button->OnClick = [this](vcl::TObject* Sender) { EntryClick(Sender); };

    // The form's canvas does the measuring, so it needs the button's font first.
    Canvas().Font = button->Font();
    // The extra S(41) leaves room beside the text. At 96 DPI a caption of 80 pixels gives 121,
    // raised to 148; one of 200 gives 241; one of 400 is cut to 300.
    const int w = std::max(std::min(Canvas().TextWidth(ADisplay) + S(41), S(300)), S(148));
    FEntryWidth = std::max(FEntryWidth, w);
    // A wide new entry widens the earlier ones too, so all entries stay equally wide.
    for (int i = 0; i < FQuickPanel->ControlCount(); ++i)
        FQuickPanel->Controls(i)->SetWidth(FEntryWidth - S(6));

    if (!AIconName.empty()) button->SetGlyph(*StampGlyph(AIconName, S(20)));
    ArrangeEntries();
}

// Recomputes everything from the current controls, so it can run after any change. At 96 DPI,
// seven entries of width 148 plus the stamp button give cells of 154, 5 columns and 2 rows: a
// block of 770 x 92 starting at x = 64 + 8 = 72. With a border of 3 the client area becomes 848 x
// 98.
void TWordQuickSelectPopup::ArrangeEntries() {
    const int cell = std::max(FEntryWidth, S(154));
    const int rowHeight = S(46);
    const int gap = S(8);
    const int n = FQuickPanel->ControlCount();
    if (n == 0 && FClassifyButton == nullptr) {
        SetClientWidth(1);
        SetClientHeight(1);
        return;
    }
    const int columns = std::min(n, MaxColumns);
    // Rounds up, so 7 entries in 5 columns need 2 rows. With the stamp button alone columns is 0,
    // and the test avoids a division by zero.
    const int rows = columns == 0 ? 0 : (n + columns - 1) / columns;
    const int blockWidth = columns * cell;
    const int blockHeight = rows * rowHeight;

    int height = blockHeight;
    if (FClassifyButton != nullptr) height = std::max(height, FClassifyButton->Height());
    height = std::max(height, rowHeight);

    int x = 0;
    if (FClassifyButton != nullptr) {
        FClassifyButton->SetLeft(0);
        FClassifyButton->SetTop((height - FClassifyButton->Height()) / 2);
        x = FClassifyButton->Width() + gap;
    }
    // Centres the line in the gap between the stamp button and the entries.
    if (FSeparator != nullptr)
        FSeparator->SetBounds(x - gap / 2, S(6), FSeparator->Width(), height - S(12));
    FQuickPanel->SetBounds(x, (height - blockHeight) / 2, blockWidth, blockHeight);

    const int border = FPanel->BorderWidth();
    SetClientWidth(x + 2 * border + blockWidth);
    SetClientHeight(height + 2 * border);
}

void TWordQuickSelectPopup::ShowNearCursor() {
    if (FQuickPanel->ControlCount() == 0 && FClassifyButton == nullptr) return;
    const vcl::TPoint p = vcl::Mouse().CursorPos();
    const vcl::TRect area = vcl::Screen().MonitorFromPoint(p).WorkareaRect;
    int left = p.X - Width() / 2;
    int top = p.Y - Height() - PointerGap;
    // No room above the pointer, so the window goes below it.
    if (top < area.Top) top = p.Y + PointerGap;
    // The right edge is corrected before the left, and the bottom before the top, so a window
    // larger than the work area keeps its top left corner visible.
    if (left + Width() > area.Right) left = area.Right - Width();
    if (left < area.Left) left = area.Left;
    if (top + Height() > area.Bottom) top = area.Bottom - Height();
    if (top < area.Top) top = area.Top;
    SetBounds(left, top, Width(), Height());
    SetAlphaBlendValue(255);
    Show();
    // Started after Show, because a tick that finds the window hidden switches the timer off.
    FFadeTimer->SetEnabled(true);
}

void TWordQuickSelectPopup::FadeTimerTick() {
    if (!Visible()) {
        FFadeTimer->SetEnabled(false);
        return;
    }
    // Only the vertical distance below the bottom edge counts; it is negative while the pointer is
    // level with the window or above it.
    const int d = vcl::Mouse().CursorPos().Y - (Top() + Height());
    if (d <= FadeStart) {
        SetAlphaBlendValue(255);
    } else if (d < FadeEnd) {
        // Falls linearly from 255 at 60 pixels towards 0 at 150. At 105 it is 255 - 45 * 255 / 90
        // = 128, the division being truncated.
        const int alpha = 255 - (d - FadeStart) * 255 / (FadeEnd - FadeStart);
        SetAlphaBlendValue(static_cast<std::uint8_t>(std::clamp(alpha, 0, 255)));
    } else {
        Hide();
    }
}

void TWordQuickSelectPopup::DoHide() {
    FFadeTimer->SetEnabled(false);
    SetAlphaBlendValue(255);
    vcl::TForm::DoHide();
}

void TWordQuickSelectPopup::KeyDown(std::uint16_t& key, vcl::TShiftState shift) {
    if (key == vcl::VK_ESCAPE) {
        Hide();
        // A zero key marks the keystroke as handled.
        key = 0;
        return;
    }
    vcl::TForm::KeyDown(key, shift);
}

void TWordQuickSelectPopup::EntryClick(vcl::TObject* Sender) {
    const auto* button = dynamic_cast<const TQuickSelectButton*>(Sender);
    if (button == nullptr) return;
    // The handler may refill the window and free the button.
    const bool classify = button->IsClassifyButton;
    const std::string marking = button->MarkingJSON;
    // Hiding comes first, so the host's handler runs with the popup already gone from the screen.
    Hide();
    if (classify) {
        // A stamp click without a handler ends here and does not fall through to the entry event.
        if (OnClassifyClick) OnClassifyClick(this);
    } else if (OnQuickSelectChosen) {
        OnQuickSelectChosen(this, marking);
    }
}

}  // namespace sorvane
