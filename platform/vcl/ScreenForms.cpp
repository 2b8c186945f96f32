#include "platform/vcl/ScreenForms.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/PngImage.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ModuleInfo.h"

namespace vcl {

namespace {

std::uint32_t Rgba(TColor color) {
    const std::uint32_t bgr = static_cast<std::uint32_t>(ColorToRGB(color)) & 0xFFFFFFu;
    const std::uint32_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
    return (r << 24) | (g << 16) | (b << 8) | 0xFFu;
}

SvFont ToSvFont(const TFont& font) {
    SvFont f{};
    f.family = font.Name.c_str();
    f.height = std::abs(font.Height);
    f.color = Rgba(font.Color);
    f.style = font.Style;  // the same bits
    return f;
}

std::string FontKey(const TFont& font) {
    return font.Name + '\x1f' + std::to_string(font.Height) + '\x1f' + std::to_string(font.Color) +
           '\x1f' + std::to_string(font.Style);
}

// Text measured by the backend, in the font as it draws it.
class TBackendMetrics : public ITextMetrics {
  public:
    explicit TBackendMetrics(const SvBackend& backend) : FBackend(backend) {}
    int TextWidth(const TFont& font, std::string_view text) override {
        const SvFont f = ToSvFont(font);
        return FBackend.TextWidth(&f, text.data(), text.size());
    }
    int LineHeight(const TFont& font) override {
        const SvFont f = ToSvFont(font);
        return FBackend.LineHeight(&f);
    }
    int WrappedHeight(const TFont& font, std::string_view text, int width) override {
        const SvFont f = ToSvFont(font);
        return FBackend.WrappedHeight(&f, text.data(), text.size(), width);
    }
    int CheckBoxWidth(int pixelsPerInch) override {
        const int screen = ScreenPixelsPerInch();
        return MulDiv(FBackend.CheckBoxWidth(), pixelsPerInch, screen > 0 ? screen : 96);
    }

  private:
    const SvBackend& FBackend;
};

int KindOf(const TControl& c) {
    if (dynamic_cast<const TRadioButton*>(&c)) return SV_RADIO;
    if (dynamic_cast<const TCustomGroupBox*>(&c)) return SV_GROUP;
    if (dynamic_cast<const TCheckListBox*>(&c)) return SV_CHECKLIST;
    if (dynamic_cast<const TCustomListBox*>(&c)) return SV_LIST;
    if (dynamic_cast<const TComboBox*>(&c)) return SV_COMBO;
    if (dynamic_cast<const TRichEdit*>(&c)) return SV_RICHTEXT;
    if (dynamic_cast<const TMemo*>(&c)) return SV_MEMO;
    if (dynamic_cast<const TCustomEdit*>(&c)) return SV_EDIT;
    if (dynamic_cast<const TCheckBox*>(&c)) return SV_CHECKBOX;
    if (dynamic_cast<const TButton*>(&c) || dynamic_cast<const TSpeedButton*>(&c)) return SV_BUTTON;
    if (dynamic_cast<const TDateTimePicker*>(&c)) return SV_DATE;
    if (dynamic_cast<const TProgressBar*>(&c)) return SV_PROGRESS;
    if (dynamic_cast<const TImage*>(&c)) return SV_IMAGE;
    if (dynamic_cast<const TLabel*>(&c)) return SV_LABEL;
    // The input box's field and the static texts of the standard dialogs.
    if (auto* input = dynamic_cast<const TInputBoxForm*>(c.ParentForm());
        input && input->Field() == &c)
        return SV_EDIT;
    if (!dynamic_cast<const TWinControl*>(&c) && !c.DisplayText().empty()) return SV_LABEL;
    return SV_PANEL;
}

std::string IsoDate(rtl::TDateTime date) {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

int StockOf(TStockIcon s) {
    switch (s) {
        case siWarning:
            return 1;
        case siError:
            return 2;
        case siInformation:
            return 3;
        case siQuestion:
            return 4;
        case siNone:
            break;
    }
    return 0;
}

void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

// What a widget shows now, as last sent.
struct TScreenForms::TNode {
    SvId Id = 0;
    int Kind = 0;
    std::map<int, int> States;
    SvRect Bounds{-1, -1, -1, -1};
    bool HasText = false;
    std::string Text;  // a password field keeps only TextHash
    std::size_t TextHash = 0;
    std::string Hint;
    std::string Font;
    std::string Items;
    std::string Rich;
    std::string Image;
    std::uint32_t Background = 0;
    bool Seen = false;
};

struct TScreenForms::TView {
    TForm* Form = nullptr;
    bool Modal = false;
    TNode Window;
    // A message box's icon, which the form has as its kind, not as a control.
    SvId Icon = 0;
    // Keyed by the component, which is all a control is while it goes.
    std::map<const TComponent*, TNode> Nodes;
    SvId Focus = 0;
};

// Hears when a control of a shown form goes.
class TScreenForms::TWatcher : public TComponent {
  public:
    explicit TWatcher(TScreenForms& owner) : TComponent(nullptr), FOwner(owner) {}

  protected:
    void Notification(TComponent* component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation == opRemove) FOwner.Forget(component);
    }

  private:
    TScreenForms& FOwner;
};

// An event kept until the loop acts on it; its text may be a password and is wiped.
struct TScreenForms::TEventCopy {
    int Kind = 0;
    SvId Id = 0;
    int Index = 0;
    int Value = 0;
    std::string Text;
    ~TEventCopy() { Wipe(Text); }
};

TScreenForms::TScreenForms(const SvBackend& backend) : FBackend(backend) {
    if (!FBackend.Open(&TScreenForms::EventThunk, this))
        throw rtl::Exception(std::string("the screen backend cannot be opened (") +
                             FBackend.LastError() + ")");
    // The layout scales to the screen's pixels; the backend must not scale again.
    const double ratio = FBackend.DevicePixelRatio();
    Screen().SetPixelsPerInch(static_cast<int>(std::lround(96.0 * (ratio > 0 ? ratio : 1.0))));
    std::vector<TMonitor> monitors;
    for (int i = 0; i < FBackend.MonitorCount(); ++i) {
        SvMonitor m{};
        if (!FBackend.Monitor(i, &m)) continue;
        TMonitor t;
        t.MonitorNum = i;
        t.Primary = m.primary != 0;
        t.BoundsRect = Bounds(m.bounds.x, m.bounds.y, m.bounds.width, m.bounds.height);
        t.WorkareaRect = Bounds(m.workArea.x, m.workArea.y, m.workArea.width, m.workArea.height);
        monitors.push_back(t);
    }
    if (!monitors.empty()) Screen().SetMonitors(std::move(monitors));
    FMetrics = std::make_unique<TBackendMetrics>(FBackend);
    SetTextMetrics(FMetrics.get());
    FWatcher = std::make_unique<TWatcher>(*this);
}

TScreenForms::~TScreenForms() {
    *FAlive = false;
    Unhook();
    while (!FViews.empty()) Unmap(*FViews.back()->Form);
    if (&TextMetrics() == FMetrics.get()) SetTextMetrics(nullptr);
    FBackend.Close();
}

void TScreenForms::EventThunk(void* context, const SvEvent* event) {
    auto* self = static_cast<TScreenForms*>(context);
    if (!self || !event) return;
    auto copy = std::make_shared<TEventCopy>();
    copy->Kind = event->kind;
    copy->Id = event->id;
    copy->Index = event->index;
    copy->Value = event->value;
    if (event->text) copy->Text.assign(event->text, event->length);
    // Acted on by the loop, outside the backend's own event handling, so a handler may
    // open a modal window of its own.
    win::MessageLoop().Post([self, alive = std::weak_ptr<bool>(self->FAlive), copy] {
        if (alive.lock()) self->Route(*copy);
    });
}

void TScreenForms::Route(const TEventCopy& e) {
    const auto it = FWidgets.find(e.Id);
    if (it == FWidgets.end()) return;
    TForm& form = *it->second.first;
    TControl* control = it->second.second;
    int x = 0, y = 0;
    FBackend.CursorPos(&x, &y);
    Mouse().SetCursorPos(TPoint{x, y});
    TDialogUser user(form);
    try {
        switch (e.Kind) {
            case SV_EV_CLICK:
                if (control) user.Click(*control);
                break;
            case SV_EV_TEXT:
                if (control) {
                    std::string text = e.Text;
                    if (dynamic_cast<TMemo*>(control)) {
                        // The widget breaks lines with LF; a memo keeps CR LF.
                        std::string crlf;
                        for (char ch : text) {
                            if (ch == '\n') crlf += '\r';
                            crlf += ch;
                        }
                        Wipe(text);
                        text = std::move(crlf);
                    }
                    user.Type(*control, text);
                    Wipe(text);
                }
                break;
            case SV_EV_SELECT:
                if (control) user.Select(*control, e.Index);
                break;
            case SV_EV_ROWPRESS:
                if (auto* list = dynamic_cast<TCheckListBox*>(control)) {
                    if (e.Index < 0 || e.Index >= list->Count()) break;
                    // Acted out where the row lies in the list's own layout.
                    if (list->ItemRect(e.Index).Top < 0 ||
                        list->ItemRect(e.Index).Bottom > list->ClientHeight())
                        list->SetTopIndex(e.Index);
                    const TRect row = list->ItemRect(e.Index);
                    const int box = list->CheckWidth();
                    int px = e.Value ? box / 2 : box + 2;
                    if (list->UseRightToLeftAlignment()) px = list->ClientWidth() - 1 - px;
                    if (!list->Name().empty())
                        user.ClickAt(list->Name(), px, row.Top + 1);
                    else if (e.Value)
                        user.ToggleRow(*list, e.Index);
                    else
                        user.Select(*list, e.Index);
                }
                break;
            case SV_EV_DATE:
                if (control) user.Type(*control, IsoDate(static_cast<rtl::TDateTime>(e.Value)));
                break;
            case SV_EV_FOCUS:
                if (auto* w = dynamic_cast<TWinControl*>(control); w && w->CanFocus()) {
                    form.SetActiveControl(w);
                    for (auto& v : FViews)
                        if (v->Form == &form) v->Focus = e.Id;
                }
                break;
            case SV_EV_KEY:
                user.PressKey(static_cast<std::uint16_t>(e.Value));
                break;
            case SV_EV_CLOSE:
                if (form.Modal())
                    user.CloseBox();
                else if (form.HasCloseBox())
                    form.Close();
                break;
            default:
                break;
        }
    } catch (const EUserActionError&) {
        // The control cannot take it (disabled meanwhile): the next sync shows it as it is.
    } catch (...) {
        Application().HandleException(&form);
    }
    Sync();
}

void TScreenForms::Answer(TForm& dialog) {
    try {
        Map(dialog, true);
    } catch (...) {
        // A dialog nobody can see must not wait for an answer.
        Unmap(dialog);
        AnswerUnattended(dialog);
    }
}

void TScreenForms::Closed(TForm& dialog) {
    Unmap(dialog);
}

void TScreenForms::FormShown(TForm& form) {
    Map(form, false);
}

void TScreenForms::FormHidden(TForm& form) {
    Unmap(form);
}

SvId TScreenForms::WidgetOf(const TControl& control) const {
    for (const auto& v : FViews) {
        if (v->Form == &control) return v->Window.Id;
        const auto it = v->Nodes.find(&control);
        if (it != v->Nodes.end()) return it->second.Id;
    }
    return 0;
}

void TScreenForms::Map(TForm& form, bool modal) {
    Hook();
    for (auto& v : FViews)
        if (v->Form == &form) {
            v->Modal = v->Modal || modal;
            SyncForm(*v);
            return;
        }
    auto view = std::make_unique<TView>();
    view->Form = &form;
    view->Modal = modal;
    view->Window.Id = FNextId++;
    view->Window.Kind = SV_WINDOW;
    if (!FBackend.Create(view->Window.Id, 0, SV_WINDOW, form.Name().c_str()))
        throw rtl::Exception(std::string("the screen backend cannot show a window (") +
                             FBackend.LastError() + ")");
    FWidgets[view->Window.Id] = {&form, nullptr};
    form.FreeNotification(FWatcher.get());
    FViews.push_back(std::move(view));
    SyncForm(*FViews.back());
}

void TScreenForms::Unmap(TForm& form) {
    const auto it = std::find_if(FViews.begin(), FViews.end(),
                                 [&](const std::unique_ptr<TView>& v) { return v->Form == &form; });
    if (it == FViews.end()) return;
    TView& view = **it;
    for (auto& [control, node] : view.Nodes) {
        FWidgets.erase(node.Id);
        if (!form.Destroying())
            const_cast<TComponent*>(control)->RemoveFreeNotification(FWatcher.get());
    }
    FWidgets.erase(view.Window.Id);
    FBackend.Destroy(view.Window.Id);  // its widgets go with it
    if (!form.Destroying()) form.RemoveFreeNotification(FWatcher.get());
    FViews.erase(it);
}

void TScreenForms::Forget(TComponent* component) {
    for (auto& v : FViews) {
        if (v->Form == component) {
            // The form goes while shown: its window goes with it.
            for (auto& [control, node] : v->Nodes) FWidgets.erase(node.Id);
            v->Nodes.clear();
            Unmap(*v->Form);
            return;
        }
        const auto it = v->Nodes.find(component);
        if (it != v->Nodes.end()) {
            FWidgets.erase(it->second.Id);
            FBackend.Destroy(it->second.Id);
            v->Nodes.erase(it);
        }
    }
}

void TScreenForms::Sync() {
    if (FSyncing) return;
    ++FSyncing;
    struct TLeave {
        int& N;
        ~TLeave() { --N; }
    } leave{FSyncing};
    SyncClipboard();
    // A form may go while its widgets are synced (never by the sync itself).
    std::vector<TView*> views;
    for (auto& v : FViews) views.push_back(v.get());
    for (TView* v : views) SyncForm(*v);
}

void TScreenForms::SyncClipboard() {
    char buffer[4096];
    const std::int64_t n = FBackend.ClipboardText(buffer, sizeof buffer);
    if (Clipboard().HasText() && Clipboard().AsText() != FClipboardPushed) {
        FClipboardPushed = Clipboard().AsText();
        FBackend.SetClipboardText(FClipboardPushed.data(), FClipboardPushed.size());
        return;
    }
    // Text another program put there reaches the process's clipboard.
    if (n >= 0 && static_cast<std::size_t>(n) <= sizeof buffer) {
        const std::string text(buffer, static_cast<std::size_t>(n));
        if (text != FClipboardPushed) {
            FClipboardPushed = text;
            Clipboard().SetAsText(text);
        }
    }
}

namespace {

void SetState(const SvBackend& b, std::map<int, int>& cache, SvId id, int state, int value) {
    const auto it = cache.find(state);
    if (it != cache.end() && it->second == value) return;
    cache[state] = value;
    b.SetState(id, state, value);
}

void SetBounds(const SvBackend& b, SvRect& cache, SvId id, const SvRect& r) {
    if (cache.x == r.x && cache.y == r.y && cache.width == r.width && cache.height == r.height)
        return;
    cache = r;
    b.SetBounds(id, &r);
}

std::string ItemsKey(const TStrings& items, const TCheckListBox* checks) {
    std::string key;
    for (int i = 0; i < items.Count(); ++i) {
        key += items.Strings(i);
        key += checks ? (checks->Checked(i) ? "\x1e"
                                              "1"
                                            : "\x1e"
                                              "0")
                      : "";
        key += '\x1f';
    }
    return key;
}

void SendItems(const SvBackend& b, SvId id, const TStrings& items, const TCheckListBox* checks) {
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<std::int32_t> checked;
    for (int i = 0; i < items.Count(); ++i) {
        texts.push_back(items.Strings(i).c_str());
        lengths.push_back(items.Strings(i).size());
        if (checks) checked.push_back(checks->Checked(i) ? 1 : 0);
    }
    b.SetItems(id, texts.data(), lengths.data(), checks ? checked.data() : nullptr, items.Count());
}

std::string RichKey(const TRichEdit& rich) {
    std::string key;
    for (const TRichParagraph& p : rich.Paragraphs()) {
        key += '\x1d' + std::to_string(p.Alignment);
        for (const TRichRun& r : p.Runs)
            key += '\x1e' + r.Text + '\x1f' + r.Attributes.Name + '\x1f' +
                   std::to_string(r.Attributes.Size) + '\x1f' + std::to_string(r.Attributes.Color) +
                   '\x1f' + std::to_string(r.Attributes.Style);
    }
    return key;
}

void SendRich(const SvBackend& b, SvId id, const TRichEdit& rich) {
    std::vector<SvRun> runs;
    const int ppi = ScreenPixelsPerInch();
    for (const TRichParagraph& p : rich.Paragraphs()) {
        bool first = true;
        auto add = [&](const std::string& text, const TTextAttributes& a) {
            SvRun run{};
            run.text = text.c_str();
            run.length = text.size();
            run.font.family = a.Name.empty() ? rich.Font().Name.c_str() : a.Name.c_str();
            run.font.height = a.Size > 0 ? MulDiv(a.Size, ppi, 72) : std::abs(rich.Font().Height);
            run.font.color = Rgba(a.Color);
            run.font.style = a.Style;
            run.paragraph = first ? static_cast<int>(p.Alignment) + 1 : 0;
            first = false;
            runs.push_back(run);
        };
        static const std::string empty;
        if (p.Runs.empty()) add(empty, p.EndAttributes);
        for (const TRichRun& r : p.Runs) add(r.Text, r.Attributes);
    }
    b.SetRichText(id, runs.data(), static_cast<std::int32_t>(runs.size()));
}

}  // namespace

void TScreenForms::SyncForm(TView& view) {
    TForm& form = *view.Form;
    const SvBackend& b = FBackend;
    const SvId w = view.Window.Id;
    TNode& win = view.Window;
    // The kind of window first, then what is on it, then showing it.
    SetState(b, win.States, w, SV_MODAL, view.Modal ? 1 : 0);
    SetState(b, win.States, w, SV_CLOSEBOX, form.HasCloseBox() ? 1 : 0);
    const TFormBorderStyle border = form.BorderStyle();
    SetState(b, win.States, w, SV_RESIZABLE,
             border == bsSizeable || border == bsSizeToolWin ? 1 : 0);
    SetState(b, win.States, w, SV_FRAMELESS, border == bsNone ? 1 : 0);
    SetState(b, win.States, w, SV_TOOLWINDOW,
             border == bsToolWindow || border == bsSizeToolWin ? 1 : 0);
    SetState(b, win.States, w, SV_STAYONTOP, form.FormStyle() == fsStayOnTop ? 1 : 0);
    if (!win.HasText || win.Text != form.Caption()) {
        win.HasText = true;
        win.Text = form.Caption();
        b.SetText(w, win.Text.data(), win.Text.size());
    }
    if (const std::string key = FontKey(form.Font()); key != win.Font) {
        win.Font = key;
        const SvFont f = ToSvFont(form.Font());
        b.SetFont(w, &f);
    }
    if (const std::uint32_t bg = Rgba(form.Color()); bg != win.Background) {
        win.Background = bg;
        b.SetColor(w, SV_COLOR_BACKGROUND, bg);
    }
    const TPoint origin = form.ClientOrigin();
    SetBounds(b, win.Bounds, w,
              SvRect{form.Left() + origin.X, form.Top() + origin.Y, form.ClientWidth(),
                     form.ClientHeight()});
    SetState(b, win.States, w, SV_ENABLED, form.Enabled() ? 1 : 0);

    for (auto& [c, node] : view.Nodes) node.Seen = false;
    for (int i = 0; i < form.ControlCount(); ++i) SyncControl(view, *form.Controls(i), w, 0, 0);
    for (auto it = view.Nodes.begin(); it != view.Nodes.end();) {
        if (it->second.Seen) {
            ++it;
            continue;
        }
        // No longer on the form.
        FWidgets.erase(it->second.Id);
        b.Destroy(it->second.Id);
        const_cast<TComponent*>(it->first)->RemoveFreeNotification(FWatcher.get());
        it = view.Nodes.erase(it);
    }

    if (auto* message = dynamic_cast<TMessageForm*>(&form); message && !view.Icon) {
        const TStockIcon stock = message->Kind() == mtWarning        ? siWarning
                                 : message->Kind() == mtError        ? siError
                                 : message->Kind() == mtInformation  ? siInformation
                                 : message->Kind() == mtConfirmation ? siQuestion
                                                                     : siNone;
        if (stock != siNone && b.Create(FNextId, w, SV_IMAGE, "Icon")) {
            view.Icon = FNextId++;
            const int margin = form.ScaleValue(16), size = form.ScaleValue(32);
            const SvRect r{margin, margin, size, size};
            b.SetBounds(view.Icon, &r);
            b.SetState(view.Icon, SV_STOCKICON, StockOf(stock));
            b.SetState(view.Icon, SV_VISIBLE, 1);
        }
    }

    const bool visible = form.Visible();
    const bool first = win.States.find(SV_VISIBLE) == win.States.end();
    SetState(b, win.States, w, SV_VISIBLE, visible ? 1 : 0);
    if (first && visible) b.SetState(w, SV_ACTIVE, 1);
    // The focus follows the form's active control.
    SvId focus = 0;
    if (TWinControl* active = form.ActiveControl()) {
        const auto it = view.Nodes.find(active);
        if (it != view.Nodes.end()) focus = it->second.Id;
    }
    if (focus && focus != view.Focus) {
        view.Focus = focus;
        b.SetFocus(focus);
    }
}

void TScreenForms::SyncControl(TView& view, TControl& c, SvId parent, int originX, int originY) {
    const SvBackend& b = FBackend;
    auto found = view.Nodes.find(&c);
    const int kind = KindOf(c);
    if (found != view.Nodes.end() && found->second.Kind != kind) {
        FWidgets.erase(found->second.Id);
        b.Destroy(found->second.Id);
        view.Nodes.erase(found);
        found = view.Nodes.end();
    }
    if (found == view.Nodes.end()) {
        TNode node;
        node.Id = FNextId++;
        node.Kind = kind;
        if (!b.Create(node.Id, parent, kind, c.Name().c_str())) return;
        FWidgets[node.Id] = {view.Form, &c};
        c.FreeNotification(FWatcher.get());
        found = view.Nodes.emplace(&c, std::move(node)).first;
    }
    TNode& n = found->second;
    n.Seen = true;
    const SvId id = n.Id;

    // Texts.
    std::string_view text = c.Text();
    std::string shown;
    if (kind == SV_LABEL) {
        shown = c.DisplayText();
        text = shown;
    }
    const auto* edit = dynamic_cast<const TCustomEdit*>(&c);
    const bool secret = edit && edit->PasswordChar() != 0;
    if (kind != SV_RICHTEXT && kind != SV_LIST && kind != SV_CHECKLIST && kind != SV_DATE &&
        kind != SV_PROGRESS && kind != SV_IMAGE) {
        if (secret) {
            // A password is compared by its hash: no copy of it is kept.
            const std::size_t hash = std::hash<std::string_view>()(text);
            if (!n.HasText || hash != n.TextHash || !n.Text.empty()) {
                n.HasText = true;
                n.TextHash = hash;
                Wipe(n.Text);
                b.SetText(id, text.data(), text.size());
            }
        } else if (!n.HasText || n.Text != text) {
            n.HasText = true;
            n.Text = std::string(text);
            b.SetText(id, text.data(), text.size());
        }
    }
    const std::string hint = c.ShowHint() ? c.Hint() : std::string();
    if (hint != n.Hint) {
        n.Hint = hint;
        b.SetHint(id, hint.data(), hint.size());
    }
    if (const std::string key = FontKey(c.Font()); key != n.Font) {
        n.Font = key;
        const SvFont f = ToSvFont(c.Font());
        b.SetFont(id, &f);
    }

    // States of the kind.
    if (edit) {
        SetState(b, n.States, id, SV_PASSWORD, secret ? 1 : 0);
        SetState(b, n.States, id, SV_READONLY, edit->ReadOnly() ? 1 : 0);
    }
    if (auto* memo = dynamic_cast<const TMemo*>(&c))
        SetState(b, n.States, id, SV_WORDWRAP, memo->WordWrap() ? 1 : 0);
    if (auto* label = dynamic_cast<const TLabel*>(&c)) {
        SetState(b, n.States, id, SV_ALIGNMENT, static_cast<int>(label->Alignment()));
        SetState(b, n.States, id, SV_WORDWRAP, label->WordWrap() ? 1 : 0);
    }
    if (auto* check = dynamic_cast<const TCheckBox*>(&c)) {
        SetState(b, n.States, id, SV_CHECKED, check->Checked() ? 1 : 0);
        SetState(b, n.States, id, SV_WORDWRAP, check->WordWrap() ? 1 : 0);
    }
    if (auto* radio = dynamic_cast<const TRadioButton*>(&c)) {
        SetState(b, n.States, id, SV_CHECKED, radio->Checked() ? 1 : 0);
        SetState(b, n.States, id, SV_WORDWRAP, radio->WordWrap() ? 1 : 0);
    }
    if (auto* button = dynamic_cast<const TButton*>(&c))
        SetState(b, n.States, id, SV_DEFAULT, button->Default() ? 1 : 0);
    if (auto* combo = dynamic_cast<const TComboBox*>(&c)) {
        SetState(b, n.States, id, SV_EDITABLE, combo->Style() == csDropDown ? 1 : 0);
        if (std::string key = ItemsKey(combo->Items(), nullptr); key != n.Items) {
            n.Items = std::move(key);
            n.States.erase(SV_ITEMINDEX);
            SendItems(b, id, combo->Items(), nullptr);
            n.HasText = false;
        }
        SetState(b, n.States, id, SV_ITEMINDEX, combo->ItemIndex());
        if (!n.HasText) {
            n.HasText = true;
            n.Text = combo->Text();
            b.SetText(id, n.Text.data(), n.Text.size());
        }
    }
    if (auto* list = dynamic_cast<const TCustomListBox*>(&c)) {
        const auto* checks = dynamic_cast<const TCheckListBox*>(&c);
        if (std::string key = ItemsKey(list->Items(), checks); key != n.Items) {
            n.Items = std::move(key);
            n.States.erase(SV_ITEMINDEX);
            n.States.erase(SV_TOPINDEX);
            SendItems(b, id, list->Items(), checks);
        }
        SetState(b, n.States, id, SV_ITEMINDEX, list->ItemIndex());
        SetState(b, n.States, id, SV_TOPINDEX, list->TopIndex());
    }
    if (auto* rich = dynamic_cast<const TRichEdit*>(&c)) {
        SetState(b, n.States, id, SV_READONLY, rich->ReadOnly() ? 1 : 0);
        if (std::string key = RichKey(*rich); key != n.Rich) {
            n.Rich = std::move(key);
            SendRich(b, id, *rich);
        }
    }
    if (auto* date = dynamic_cast<const TDateTimePicker*>(&c))
        SetState(b, n.States, id, SV_DATEVALUE, static_cast<int>(std::floor(date->Date())));
    if (auto* bar = dynamic_cast<const TProgressBar*>(&c)) {
        SetState(b, n.States, id, SV_MINIMUM, bar->Min());
        SetState(b, n.States, id, SV_MAXIMUM, bar->Max());
        SetState(b, n.States, id, SV_POSITION, bar->Position());
    }
    if (auto* image = dynamic_cast<const TImage*>(&c)) {
        SetState(b, n.States, id, SV_STRETCH, image->Stretch() ? 1 : image->Center() ? 2 : 0);
        const TPicture& pic = image->Picture();
        const TGraphic* g = pic.Graphic();
        const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(g)) + ':' +
                                std::to_string(g ? g->Width() : 0) + 'x' +
                                std::to_string(g ? g->Height() : 0) + ':' +
                                std::to_string(pic.Icon().Handle());
        if (key != n.Image) {
            n.Image = key;
            const TRgbaImage* pixels = nullptr;
            TRgbaImage decoded;
            if (auto* bmp = dynamic_cast<const TBitmap*>(g)) pixels = &bmp->Image();
            if (auto* png = dynamic_cast<const TPngImage*>(g)) pixels = &png->Image();
            if (!pixels && !pic.Icon().Empty() && pic.Icon().Stock() == siNone) {
                try {
                    decoded = DecodePng(pic.Icon().Data());
                    pixels = &decoded;
                } catch (...) {
                    // An .ico resource: nothing the backend is given.
                }
            }
            b.SetState(id, SV_STOCKICON, StockOf(pic.Icon().Stock()));
            if (pixels && !pixels->Empty()) {
                SvImage img{pixels->Width, pixels->Height,
                            const_cast<std::uint8_t*>(pixels->Pixels.data())};
                b.SetImage(id, &img);
            } else if (pic.Icon().Stock() == siNone) {
                b.SetImage(id, nullptr);
            }
        }
    }
    if (auto* panel = dynamic_cast<const TCustomPanel*>(&c))
        SetState(b, n.States, id, SV_FRAME,
                 panel->BevelOuter() == bvNone     ? 0
                 : panel->BevelOuter() == bvRaised ? 1
                                                   : 2);
    if (kind == SV_PANEL || kind == SV_GROUP || kind == SV_LABEL || kind == SV_CHECKBOX ||
        kind == SV_RADIO) {
        TColor color = c.Color();
        if (auto* shape = dynamic_cast<TShape*>(&c)) color = shape->Brush().Color;
        if (const std::uint32_t bg = Rgba(color); bg != n.Background) {
            n.Background = bg;
            b.SetColor(id, SV_COLOR_BACKGROUND, bg);
        }
    }

    SetBounds(b, n.Bounds, id,
              SvRect{c.Left() + originX, c.Top() + originY, c.Width(), c.Height()});
    SetState(b, n.States, id, SV_ENABLED, c.Enabled() ? 1 : 0);
    SetState(b, n.States, id, SV_VISIBLE, c.Visible() ? 1 : 0);

    if (auto* w = dynamic_cast<TWinControl*>(&c)) {
        const TPoint o = w->ClientOrigin();
        for (int i = 0; i < w->ControlCount(); ++i)
            SyncControl(view, *w->Controls(i), id, o.X, o.Y);
    }
}

void TScreenForms::Hook() {
    win::TMessageLoop& loop = win::MessageLoop();
    if (&loop == FHooked) return;
    FHooked = &loop;
    loop.SetWait([this, alive = std::weak_ptr<bool>(FAlive)](pollfd* fds, unsigned long count,
                                                             int timeoutMs) {
        if (!alive.lock()) return ::poll(fds, count, timeoutMs);
        // Whatever ran before this wait shows now.
        Sync();
        std::vector<SvPollFd> wait(count);
        for (unsigned long i = 0; i < count; ++i) wait[i] = SvPollFd{fds[i].fd, fds[i].events, 0};
        const int n = FBackend.Wait(wait.data(), static_cast<std::int32_t>(count), timeoutMs);
        for (unsigned long i = 0; i < count; ++i) fds[i].revents = wait[i].revents;
        return n;
    });
}

void TScreenForms::Unhook() {
    if (FHooked && FHooked == &win::MessageLoop()) FHooked->SetWait({});
    FHooked = nullptr;
}

// ---------------------------------------------------------------------------
// Loading

#if defined(__SANITIZE_ADDRESS__)
// The toolkit's own allocations made once per process (font configuration, Qt's caches),
// suppressed by library name for the leak checker; nothing of ours is named.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libQt6XcbQpa.so\n"
           "leak:libqoffscreen.so\n";
}
// The leak checker's walk of dynamically loaded thread-local blocks crashes on those of
// the toolkit's threads; without it such blocks are not searched for pointers, which can
// only report more leaks, never fewer.
extern "C" const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

namespace {

std::string gFolderOverride;

std::string FormsFolder() {
    if (!gFolderOverride.empty()) return gFolderOverride;
    // The module that holds this code: the add-in library, or a program linked with it.
    const std::string path =
        win::GetModuleFileName(win::GetModuleHandleOf(reinterpret_cast<const void*>(&FormsFolder)));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

void SetScreenBackendFolderForTests(const std::string& folder) {
    gFolderOverride = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

TScreenForms* LoadScreenForms(std::string& reason) {
    static bool tried = false;
    static std::string failure;
    // Kept for the life of the process, as the toolkit's library stays loaded.
    static TScreenForms* forms = nullptr;
    if (tried) {
        reason = failure;
        return forms;
    }
    tried = true;
    const std::string path = FormsFolder() + ScreenBackendLibrary;
    // A full path: that file and no other copy; its toolkit's symbols stay local.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        failure = "the screen backend cannot be loaded (" +
                  std::string(error ? error : path.c_str()) + ")";
        reason = failure;
        return nullptr;
    }
    void* symbol = ::dlsym(handle, SORVANE_SCREEN_ENTRY);
    SvBackendEntry entry = nullptr;
    static_assert(sizeof entry == sizeof symbol);
    std::memcpy(&entry, &symbol, sizeof entry);
    const SvBackend* backend = entry ? entry(SORVANE_SCREEN_VERSION) : nullptr;
    if (!backend || backend->version != SORVANE_SCREEN_VERSION) {
        failure = "the screen backend cannot be loaded (" + path + " does not serve version " +
                  std::to_string(SORVANE_SCREEN_VERSION) + ")";
        reason = failure;
        return nullptr;
    }
    try {
        forms = new TScreenForms(*backend);
    } catch (const std::exception& e) {
        failure = e.what();
        reason = failure;
        return nullptr;
    }
    return forms;
}

}  // namespace vcl
