#pragma once
// Word's floating quick-select window: one large stamp button that asks the host to
// classify the selection, and up to ten entry buttons that each ask it to apply their
// marking. The window never classifies anything itself; the host fills it (hide,
// ClearEntries, AddClassifyEntry, AddEntry per visible quick-select slot), shows it with
// ShowNearCursor and handles the two events.
//
// Sizes are S(n) = n x the screen's pixels per inch / 96, rounded; the 18-pixel gap to
// the pointer and the fade distances are plain pixels. While shown, a 40 ms window
// timer fades the window as the pointer moves away below it and hides it at 150 pixels.
// Every way of hiding (Esc, a click, the fade, the host) stops that timer and makes the
// window opaque again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Timers.h"

namespace sorvane {

class TWordQuickSelectPopup;

using TQuickSelectChosenEvent =
    std::function<void(vcl::TObject* Sender, const std::string& MarkingJSON)>;

// A panel framed by a one-pixel line of 0xD8D8D8 around its whole area.
class TBorderPanel : public vcl::TPanel {
  public:
    using vcl::TPanel::TPanel;
    void Paint(vcl::TCanvas& canvas) override;
};

// A flat button of the popup.
class TQuickSelectButton : public vcl::TSpeedButton {
  public:
    using vcl::TSpeedButton::TSpeedButton;
    bool IsClassifyButton = false;
    std::string MarkingJSON;
};

// A size x size bitmap of 24 bits, white, with the stamp of that colour stretched over
// it (StampPreviewBitmap).
std::unique_ptr<vcl::TBitmap> StampGlyph(const std::string& AName, int ASize);

class TWordQuickSelectPopup : public vcl::TForm, public win::TTimerOwner {
  public:
    // The empty window (1 x 1, hidden).
    explicit TWordQuickSelectPopup(vcl::TComponent* AOwner);

    // Frees every button and the separator.
    void ClearEntries();
    // The stamp button and its separator, once.
    void AddClassifyEntry();
    // One entry button; nothing when ADisplay or AMarkingJSON is empty. Without a colour
    // name the button has no glyph.
    void AddEntry(const std::string& ADisplay, const std::string& AMarkingJSON,
                  const std::string& AIconName);
    // Shows the window centred above the mouse pointer inside the work area of the
    // pointer's monitor, opaque, and starts the fade; nothing without a button.
    void ShowNearCursor();
    void ArrangeEntries();
    void FadeTimerTick();
    // Hides the window, then fires the button's event.
    void EntryClick(vcl::TObject* Sender);

    // After a click on the stamp button (Sender: the popup).
    vcl::TNotifyEvent OnClassifyClick;
    // After a click on an entry button, with its marking (Sender: the popup).
    TQuickSelectChosenEvent OnQuickSelectChosen;

    // For the host and tests: what the window holds.
    TBorderPanel* Panel() const { return FPanel; }
    vcl::TFlowPanel* QuickPanel() const { return FQuickPanel; }
    TQuickSelectButton* ClassifyButton() const { return FClassifyButton; }
    vcl::TShape* Separator() const { return FSeparator; }
    win::TTimer& FadeTimer() const { return *FFadeTimer; }
    std::int32_t EntryWidth() const { return FEntryWidth; }

    // Esc hides the window and goes no further.
    void KeyDown(std::uint16_t& key, vcl::TShiftState shift) override;

  protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void DoHide() override;

  private:
    TBorderPanel* FPanel;
    vcl::TFlowPanel* FQuickPanel;
    TQuickSelectButton* FClassifyButton = nullptr;
    vcl::TShape* FSeparator = nullptr;
    win::TTimer* FFadeTimer;
    // The widest entry so far, in pixels.
    std::int32_t FEntryWidth = 0;
};

}  // namespace sorvane
