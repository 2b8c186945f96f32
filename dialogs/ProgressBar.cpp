#include "dialogs/ProgressBar.h"

#include <string>

#include "platform/vcl/Desktop.h"

namespace sorvane {

TProgressForm::TProgressForm(vcl::TComponent* AOwner) : vcl::TForm(AOwner, vcl::TDesign{96}) {
    SetName("ProgressForm");
    SetBorderStyle(vcl::bsNone);
    SetBorderIcons(0);
    SetCaption("Sorvane_ProgressBar");
    SetColor(vcl::clBtnFace);
    // The design's font is the form's own: Tahoma 8 pt (height -11 at 96 DPI).
    SetClientWidth(260);
    SetClientHeight(76);

    lblStatus = new vcl::TLabel(this);
    lblStatus->SetName("lblStatus");
    lblStatus->SetParent(this);
    lblStatus->SetAutoSize(false);
    lblStatus->SetAlignment(vcl::taCenter);
    lblStatus->SetBounds(8, 6, 244, 16);
    lblStatus->SetCaption("");

    pb = new vcl::TProgressBar(this);
    pb->SetName("pb");
    pb->SetParent(this);
    pb->SetBounds(8, 26, 244, 20);
    pb->SetBarColor(vcl::clRed);
    pb->SetStep(1);
    pb->SetMin(0);
    pb->SetMax(100);

    btnCancel = new vcl::TButton(this);
    btnCancel->SetName("btnCancel");
    btnCancel->SetParent(this);
    btnCancel->SetBounds(90, 50, 80, 22);
    btnCancel->SetCaption("Cancel");
    btnCancel->OnClick = [this](vcl::TObject* Sender) { btnCancelClick(Sender); };

    EndDesign();
}

TProgressForm::~TProgressForm() {
    // Freed while shown (the module going mid-run): the locked window must not stay dead.
    ReleaseLock();
}

void TProgressForm::ShowWithStatus(bool ALock) {
    FCancelled = false;
    SetClientWidth(ScaleValue(260));
    SetClientHeight(ScaleValue(76));
    const int inner = ClientWidth() - ScaleValue(16);
    lblStatus->SetBounds(ScaleValue(8), ScaleValue(6), inner, ScaleValue(16));
    lblStatus->SetCaption("");
    lblStatus->SetVisible(true);
    pb->SetBounds(ScaleValue(8), ScaleValue(26), inner, ScaleValue(20));
    pb->SetPosition(0);
    btnCancel->SetBounds((ClientWidth() - ScaleValue(80)) / 2, ScaleValue(50), ScaleValue(80),
                         ScaleValue(22));
    btnCancel->SetVisible(true);

    // A lock left from a show without a hide in between would otherwise stay forever.
    ReleaseLock();
    if (ALock) {
        const vcl::HWND foreground = vcl::Windows().GetForegroundWindow();
        if (foreground != 0 && foreground != Handle() &&
            vcl::Windows().IsWindowEnabled(foreground)) {
            vcl::Windows().EnableWindow(foreground, false);
            FLocked = foreground;
        }
    }
    SetVisible(true);
}

void TProgressForm::SetStatus(std::int32_t done, std::int32_t total) {
    lblStatus->SetCaption(std::to_string(done) + " / " + std::to_string(total));
    // In 64 bits: done x 100 overflows 32 bits from about 21 million items on.
    if (total > 0) pb->SetPosition(static_cast<int>(static_cast<std::int64_t>(done) * 100 / total));
    vcl::Application().ProcessMessages();
}

void TProgressForm::ShowCompact() {
    FCancelled = false;
    lblStatus->SetVisible(false);
    btnCancel->SetVisible(false);
    SetClientWidth(ScaleValue(201));
    SetClientHeight(ScaleValue(24));
    pb->SetBounds(0, 0, ClientWidth(), ScaleValue(24));
    pb->SetPosition(0);
    SetVisible(true);
}

void TProgressForm::btnCancelClick(vcl::TObject*) {
    FCancelled = true;
}

void TProgressForm::ReleaseLock() {
    if (FLocked == 0) return;
    const vcl::HWND locked = FLocked;
    FLocked = 0;
    if (vcl::Windows().IsWindow(locked)) vcl::Windows().EnableWindow(locked, true);
}

void TProgressForm::DoHide() {
    ReleaseLock();
    vcl::TForm::DoHide();
}

}  // namespace sorvane
