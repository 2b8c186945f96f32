#include "platform/vcl/Forms.h"

#include <algorithm>
#include <limits>

#include "platform/vcl/Canvas.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/UiWay.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ModuleInfo.h"

namespace vcl {

namespace {

const char* const CannotShowModalText = "Cannot make a visible window modal";
const char* const CannotFocusText = "Cannot focus a disabled or invisible window";

template <class Pred>
TButton* FindButton(const TWinControl& parent, Pred pred) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        if (auto* b = dynamic_cast<TButton*>(c); b && pred(*b)) return b;
        if (auto* w = dynamic_cast<TWinControl*>(c))
            if (TButton* b = FindButton(*w, pred)) return b;
    }
    return nullptr;
}

void CollectText(const TWinControl& parent, std::string& out) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        const TControl* c = parent.Controls(i);
        if (!c->Showing()) continue;
        const std::string text = c->DisplayText();
        if (!text.empty()) {
            if (!out.empty()) out += '\n';
            out += text;
        }
        if (auto* w = dynamic_cast<const TWinControl*>(c)) CollectText(*w, out);
    }
}

TWinControl* FirstFocusable(const TWinControl& parent) {
    for (TWinControl* c : parent.TabList()) {
        if (c->TabStop() && c->CanFocus()) return c;
        if (TWinControl* inner = FirstFocusable(*c)) return inner;
    }
    return nullptr;
}

std::int64_t DistanceSquared(const TRect& r, TPoint p) {
    const std::int64_t dx = p.X < r.Left ? r.Left - p.X : (p.X >= r.Right ? p.X - r.Right + 1 : 0);
    const std::int64_t dy = p.Y < r.Top ? r.Top - p.Y : (p.Y >= r.Bottom ? p.Y - r.Bottom + 1 : 0);
    return dx * dx + dy * dy;
}

std::string ProgramTitle() {
    std::string path = win::GetModuleFileName(nullptr);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) path.erase(0, slash + 1);
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > 0) path.erase(dot);
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    Init();
    FPixelsPerInch = Screen().PixelsPerInch();
    SetFont(Application().DefaultFont());
}

TForm::TForm(TComponent* AOwner, TDesign design) : TWinControl(AOwner) {
    Init();
    FDesignPixelsPerInch = design.PixelsPerInch > 0 ? design.PixelsPerInch : 96;
    FPixelsPerInch = FDesignPixelsPerInch;
    TFont font("Tahoma", -MulDiv(8, FDesignPixelsPerInch, 72));
    SetFont(font);
}

void TForm::Init() {
    // The way forms appear is settled before the first one is laid out.
    UiWay();
    FVisible = false;
    SetBounds(0, 0, 320, 240);
    Screen().AddForm(this);
}

TForm::~TForm() {
    MarkDestroying();
    try {
        if (OnDestroy) OnDestroy(this);
    } catch (...) {
        Application().HandleException(this);
    }
    Screen().RemoveForm(this);
    if (FHandle) Windows().DestroyWindow(FHandle);
    FHandle = 0;
}

void TForm::EndDesign() {
    if (FDesignEnded) return;
    FDesignEnded = true;
    const int ppi = Screen().PixelsPerInch();
    if (FDesignPixelsPerInch > 0 && ppi != FDesignPixelsPerInch) ChangeScale(ppi, FDesignPixelsPerInch);
    FPixelsPerInch = ppi;
    try {
        DoCreate();
    } catch (...) {
        Application().HandleException(this);
    }
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::DoShow() {
    if (OnShow) OnShow(this);
}

void TForm::DoHide() {
    if (OnHide) OnHide(this);
}

void TForm::DoClose(TCloseAction& action) {
    if (OnClose) OnClose(this, action);
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
    if (value == FBorderStyle) return;
    const int cw = ClientWidth();
    const int ch = ClientHeight();
    FBorderStyle = value;
    const TSpacing f = Frame();
    SetBounds(Left(), Top(), cw + f.Left + f.Right, ch + f.Top + f.Bottom);
    if (FHandle) {
        std::uint32_t ex = Windows().Info(FHandle)->ExStyle & ~WS_EX_TOOLWINDOW;
        if (value == bsToolWindow || value == bsSizeToolWin) ex |= WS_EX_TOOLWINDOW;
        Windows().SetExStyle(FHandle, ex);
    }
}

bool TForm::HasCloseBox() const {
    return FBorderStyle != bsNone && (FBorderIcons & biSystemMenu);
}

void TForm::SetFormStyle(TFormStyle value) {
    FFormStyle = value;
    if (FHandle) Windows().SetTopmost(FHandle, value == fsStayOnTop);
}

void TForm::SetPopupMode(TPopupMode value) {
    FPopupMode = value;
    if (FHandle) Windows().SetOwner(FHandle, OwnerWindow());
}

void TForm::SetPopupParent(TForm* value) {
    if (value == this) value = nullptr;
    if (FPopupParent) RemoveFreeNotification(FPopupParent);
    FPopupParent = value;
    if (value) {
        FreeNotification(value);
        FPopupMode = pmExplicit;
    }
    if (FHandle) Windows().SetOwner(FHandle, OwnerWindow());
}

void TForm::Notification(TComponent* component, TOperation operation) {
    TWinControl::Notification(component, operation);
    if (operation == opRemove && component == FPopupParent) {
        FPopupParent = nullptr;
        if (FHandle) Windows().SetOwner(FHandle, OwnerWindow());
    }
}

HWND TForm::OwnerWindow() const {
    if (FPopupMode == pmExplicit && FPopupParent) return FPopupParent->Handle();
    if (FPopupMode == pmAuto) {
        TForm* active = Screen().ActiveForm();
        if (active && active != this) return active->Handle();
    }
    return 0;
}

void TForm::SetIcon(const TIcon& icon) {
    FIcon = icon;
    if (FHandle) {
        const std::uintptr_t h = FIcon.Empty() ? Application().Icon().Handle() : FIcon.Handle();
        Windows().SetIcon(FHandle, true, h);
        Windows().SetIcon(FHandle, false, h);
    }
}

TSpacing TForm::Frame() const {
    switch (FBorderStyle) {
        case bsNone: return {0, 0, 0, 0};
        case bsSingle:
        case bsDialog: return {3, 26, 3, 3};
        case bsSizeable: return {8, 31, 8, 8};
        case bsToolWindow: return {3, 20, 3, 3};
        case bsSizeToolWin: return {8, 25, 8, 8};
    }
    return {};
}

TRect TForm::ClientRect() const {
    const TSpacing f = Frame();
    const int w = Width() - f.Left - f.Right;
    const int h = Height() - f.Top - f.Bottom;
    return TRect{0, 0, w < 0 ? 0 : w, h < 0 ? 0 : h};
}

TPoint TForm::ClientOrigin() const {
    const TSpacing f = Frame();
    return TPoint{f.Left, f.Top};
}

int TForm::ScaleValue(int n) const {
    return MulDiv(n, FPixelsPerInch, 96);
}

const TMonitor& TForm::Monitor() const {
    return Screen().MonitorFromRect(BoundsRect());
}

void TForm::ScaleBounds(int M, int D) {
    const int cw = MulDiv(ClientWidth(), M, D);
    const int ch = MulDiv(ClientHeight(), M, D);
    const TSpacing f = Frame();
    SetBounds(Left(), Top(), cw + f.Left + f.Right, ch + f.Top + f.Bottom);
}

void TForm::TextChanged() {
    TWinControl::TextChanged();
    if (FHandle) Windows().SetCaption(FHandle, Caption());
}

void TForm::CreateParams(TCreateParams& params) {
    params.Caption = Caption();
    params.ExStyle = 0;
    if (FFormStyle == fsStayOnTop) params.ExStyle |= WS_EX_TOPMOST;
    if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) params.ExStyle |= WS_EX_TOOLWINDOW;
    params.WndParent = OwnerWindow();
}

HWND TForm::Handle() {
    if (FHandle) return FHandle;
    TCreateParams params;
    CreateParams(params);
    TWindowInfo info;
    info.ClassName = params.WinClassName;
    info.Caption = params.Caption;
    info.ExStyle = params.ExStyle;
    info.Owner = params.WndParent;
    info.Visible = false;
    info.Enabled = FFormEnabled;
    info.Topmost = (params.ExStyle & WS_EX_TOPMOST) != 0;
    const std::uintptr_t icon = FIcon.Empty() ? Application().Icon().Handle() : FIcon.Handle();
    info.BigIcon = icon;
    info.SmallIcon = icon;
    info.Form = this;
    FHandle = Windows().CreateWindow(info);
    return FHandle;
}

TCanvas& TForm::Canvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
    return *FCanvas;
}

bool TForm::Enabled() const {
    return FHandle ? Windows().IsWindowEnabled(FHandle) : FFormEnabled;
}

void TForm::SetEnabled(bool value) {
    const bool was = Enabled();
    FFormEnabled = value;
    if (FHandle) Windows().EnableWindow(FHandle, value);
    if (was != value) EnabledChanged();
}

void TForm::SetVisible(bool value) {
    if (value == Visible()) return;
    if (value) {
        Handle();
        FVisible = true;
        VisibleChanged();
        try {
            DoShow();
        } catch (...) {
            Application().HandleException(this);
        }
        if (!Visible()) return;  // the show handler hid it again
        ApplyPosition();
        Windows().ShowWindow(FHandle, true);
        Activate();
        if (!FModal)
            if (IModalDriver* driver = ActiveModalDriver()) driver->FormShown(*this);
    } else {
        FVisible = false;
        VisibleChanged();
        try {
            DoHide();
        } catch (...) {
            Application().HandleException(this);
        }
        if (FHandle) Windows().ShowWindow(FHandle, false);
        Screen().FormDeactivated(this);
        if (!FModal)
            if (IModalDriver* driver = ActiveModalDriver()) driver->FormHidden(*this);
    }
}

void TForm::Show() {
    SetVisible(true);
    BringToFront();
}

void TForm::BringToFront() {
    if (Visible()) Activate();
}

void TForm::Activate() {
    Windows().SetForegroundWindow(Handle());
    if (!FActiveControl || !FActiveControl->CanFocus()) SelectFirst();
    Screen().FormActivated(this);
}

bool TForm::Active() const {
    return Screen().ActiveForm() == this;
}

void TForm::SelectFirst() {
    FActiveControl = FirstFocusable(*this);
}

void TForm::ApplyPosition() {
    TRect area;
    switch (FPosition) {
        case poDesigned:
            return;
        case poOwnerFormCenter:
            if (auto* owner = dynamic_cast<TForm*>(Owner())) {
                area = owner->BoundsRect();
                break;
            }
            [[fallthrough]];
        case poScreenCenter:
            area = Screen().WorkAreaRect();
            break;
    }
    SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2, Width(), Height());
}

void TForm::Close() {
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caHide) Hide();
}

void TForm::CloseModal() {
    try {
        TCloseAction action = caNone;
        if (CloseQuery()) {
            action = caHide;
            DoClose(action);
        }
        if (action == caNone) FModalResult = mrNone;
    } catch (...) {
        FModalResult = mrNone;
        Application().HandleException(this);
    }
}

int TForm::CancelResult() const {
    if (const TButton* b = CancelButton(); b && b->ModalResult() != mrNone) return b->ModalResult();
    return mrCancel;
}

int TForm::ShowModal() {
    if (Visible() || !Enabled() || FModal) throw EInvalidOperation(CannotShowModalText);
    win::TMessageLoop& loop = win::MessageLoop();
    // Every other window of the desktop waits while the dialog is up.
    std::vector<HWND> disabled;
    for (HWND h : Windows().TopLevelWindows()) {
        if (h == FHandle || !Windows().IsWindowVisible(h) || !Windows().IsWindowEnabled(h)) continue;
        Windows().EnableWindow(h, false);
        disabled.push_back(h);
    }
    struct TState {
        bool Open = true;
        bool Started = false;  // the driver was given the dialog
        bool Answered = false;
    };
    const auto state = std::make_shared<TState>();
    // A driver installed by tests answers, else the way's own; none: headless.
    IModalDriver* const driver = ActiveModalDriver();
    const bool interactive = driver && driver->Interactive();
    FModal = true;
    struct TRestore {
        TForm& Form;
        std::vector<HWND>& Disabled;
        std::shared_ptr<TState> State;
        IModalDriver* Driver;
        ~TRestore() {
            const bool started = State->Started;
            State->Open = false;
            try {
                if (Driver && started) Driver->Closed(Form);
            } catch (...) {
            }
            try {
                Form.Hide();
            } catch (...) {
            }
            for (HWND h : Disabled)
                if (Windows().IsWindow(h)) Windows().EnableWindow(h, true);
            Form.FModal = false;
        }
    } restore{*this, disabled, state, driver};

    Show();
    FModalResult = mrNone;
    loop.Post([this, state, driver] {
        if (!state->Open) return;
        state->Started = true;
        try {
            if (driver) driver->Answer(*this);
            else AnswerUnattended(*this);
        } catch (...) {
        }
        state->Answered = true;
    });
    const bool ended = loop.RunNested([this, &state, interactive] {
        if (FModalResult != mrNone) {
            CloseModal();
            if (FModalResult != mrNone) return true;
        }
        // A scripted answer is complete when it returns; a dialog that stays open then
        // would wait forever, so it gets the answer that does least. An interactive
        // driver's dialog waits for the person.
        if (state->Answered && !interactive) {
            FModalResult = CancelResult();
            return true;
        }
        return false;
    });
    if (!ended && FModalResult == mrNone) FModalResult = mrCancel;
    return FModalResult;
}

bool TForm::CanFocus() const {
    return Visible() && Enabled();
}

void TForm::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation(CannotFocusText);
    BringToFront();
}

void TForm::SetActiveControl(TWinControl* control) {
    if (control == FActiveControl) return;
    if (control && (control->ParentForm() != this || (Visible() && !control->CanFocus())))
        throw EInvalidOperation(CannotFocusText);
    FActiveControl = control;
}

void TForm::ControlRemoved(TControl* control) {
    for (const TControl* c = FActiveControl; c; c = c->Parent())
        if (c == control) {
            FActiveControl = nullptr;
            return;
        }
}

TButton* TForm::DefaultButton() const {
    return FindButton(*this, [](const TButton& b) { return b.Default() && b.Showing() && b.EnabledWithParents(); });
}

TButton* TForm::CancelButton() const {
    return FindButton(*this, [](const TButton& b) { return b.Cancel() && b.Showing() && b.EnabledWithParents(); });
}

std::string TForm::DialogText() const {
    std::string text;
    CollectText(*this, text);
    return text;
}

void TForm::HandleKey(std::uint16_t key, TShiftState shift) {
    if (FKeyPreview) {
        KeyDown(key, shift);
        if (key == 0) return;
    }
    if (FActiveControl && FActiveControl->CanFocus()) {
        FActiveControl->KeyDown(key, shift);
        if (key == 0) return;
    }
    if (shift != 0) return;
    if (key == VK_RETURN) {
        if (TButton* b = DefaultButton()) b->UserClick();
    } else if (key == VK_ESCAPE) {
        if (TButton* b = CancelButton()) b->UserClick();
    }
}

// ---------------------------------------------------------------------------
// TScreen

TScreen::TScreen() {
    TMonitor m;
    m.MonitorNum = 0;
    m.Primary = true;
    m.BoundsRect = TRect{0, 0, 1920, 1080};
    m.WorkareaRect = TRect{0, 0, 1920, 1040};
    FMonitors.push_back(m);
}

int TScreen::PixelsPerInch() const {
    return ScreenPixelsPerInch();
}

void TScreen::SetPixelsPerInch(int value) {
    SetScreenPixelsPerInch(value);
}

void TScreen::SetMonitors(std::vector<TMonitor> monitors) {
    if (monitors.empty()) return;
    bool primary = false;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        monitors[i].MonitorNum = static_cast<int>(i);
        if (monitors[i].Primary) {
            if (primary) monitors[i].Primary = false;
            primary = true;
        }
    }
    if (!primary) monitors[0].Primary = true;
    FMonitors = std::move(monitors);
}

const TMonitor& TScreen::PrimaryMonitor() const {
    for (const TMonitor& m : FMonitors)
        if (m.Primary) return m;
    return FMonitors.front();
}

const TMonitor& TScreen::MonitorFromPoint(TPoint p) const {
    const TMonitor* best = &FMonitors.front();
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const TMonitor& m : FMonitors) {
        const std::int64_t d = DistanceSquared(m.BoundsRect, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = &m;
        }
    }
    return *best;
}

const TMonitor& TScreen::MonitorFromRect(const TRect& r) const {
    const TMonitor* best = nullptr;
    std::int64_t bestArea = 0;
    for (const TMonitor& m : FMonitors) {
        const std::int64_t w = std::min(r.Right, m.BoundsRect.Right) - std::max(r.Left, m.BoundsRect.Left);
        const std::int64_t h = std::min(r.Bottom, m.BoundsRect.Bottom) - std::max(r.Top, m.BoundsRect.Top);
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = &m;
        }
    }
    if (best) return *best;
    return MonitorFromPoint(TPoint{r.Left + r.Width() / 2, r.Top + r.Height() / 2});
}

TForm* TScreen::ActiveForm() const {
    return FActivation.empty() ? nullptr : FActivation.back();
}

void TScreen::AddForm(TForm* form) {
    FForms.push_back(form);
}

void TScreen::RemoveForm(TForm* form) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
    FormDeactivated(form);
}

void TScreen::FormActivated(TForm* form) {
    TForm* before = ActiveForm();
    FActivation.erase(std::remove(FActivation.begin(), FActivation.end(), form), FActivation.end());
    FActivation.push_back(form);
    ActiveFormMayHaveChanged(before);
}

void TScreen::FormDeactivated(TForm* form) {
    TForm* before = ActiveForm();
    FActivation.erase(std::remove(FActivation.begin(), FActivation.end(), form), FActivation.end());
    ActiveFormMayHaveChanged(before);
}

void TScreen::ActiveFormMayHaveChanged(TForm* before) {
    if (ActiveForm() == before || !OnActiveFormChange) return;
    const TNotifyEvent handler = OnActiveFormChange;
    try {
        handler(nullptr);
    } catch (...) {
        Application().HandleException(nullptr);
    }
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

// ---------------------------------------------------------------------------
// TApplication

TApplication::TApplication() : FTitle(ProgramTitle()) {}

TFont TApplication::DefaultFont() const {
    return FDefaultFont ? *FDefaultFont : vcl::DefaultFont();
}

void TApplication::HandleException(TObject* Sender) {
    const std::exception_ptr current = std::current_exception();
    if (!current) return;
    auto report = [&](const std::exception& e) {
        try {
            if (OnException) OnException(Sender, e);
            else ShowException(e);
        } catch (...) {
        }
    };
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        report(e);
    } catch (...) {
        report(rtl::Exception("(unknown)"));
    }
}

void TApplication::ShowException(const std::exception& e) {
    const std::unique_ptr<TMessageForm> box =
        CreateMessageDialog(rtl::ExceptionText(e), mtError, {mbOK}, mbOK, FTitle);
    box->ShowModal();
}

void TApplication::ProcessMessages() {
    win::MessageLoop().ProcessMessages();
}

bool TApplication::Terminated() const {
    return win::MessageLoop().Terminated();
}

TApplication& Application() {
    static TApplication application;
    return application;
}

}  // namespace vcl
