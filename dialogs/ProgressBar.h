#pragma once
// The module's progress window: "done / total", a percentage bar and "Cancel", shown
// while a host works through many items (paragraphs, slides, attachments).
//
// The host places it (Left, Top), calls ShowWithStatus, then after each item SetStatus
// and a test of Cancelled, and hides it itself (SetVisible(false)) when it is done, also
// on failure. Hiding releases the window that ShowWithStatus(true) disabled.

#include <cstdint>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

// A borderless form designed at 96 DPI. Components: "lblStatus", "pb", "btnCancel".
class TProgressForm : public vcl::TForm {
  public:
    explicit TProgressForm(vcl::TComponent* AOwner);
    ~TProgressForm() override;

    // Shows status, bar (at 0) and "Cancel"; Cancelled starts false. With ALock the
    // window in the foreground is disabled until this window hides, unless it is this
    // window or already disabled. A lock still held from an earlier show is released
    // first.
    void ShowWithStatus(bool ALock);
    // Shows "done / total" and the percentage (the bar keeps its place for a total of 0
    // or less), then serves the pending messages of the UI thread, so that the window
    // repaints and a click on "Cancel" is seen before the caller tests Cancelled. Other
    // handlers of the host may run inside; callers keep their own busy flags.
    void SetStatus(std::int32_t done, std::int32_t total);
    // Shows the bar alone in a 201 x 24 window (scaled); locks nothing.
    void ShowCompact();
    // The person clicked "Cancel" since the last show.
    bool Cancelled() const { return FCancelled; }

    void btnCancelClick(vcl::TObject* Sender);

    vcl::TLabel* lblStatus;
    vcl::TProgressBar* pb;
    vcl::TButton* btnCancel;

  protected:
    // Enables the locked window again, whatever hides this one.
    void DoHide() override;

  private:
    void ReleaseLock();

    bool FCancelled = false;
    vcl::HWND FLocked = 0;
};

}  // namespace sorvane
