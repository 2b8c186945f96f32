/*
 * Keeps a tree of controls and lays it out, with inherited appearance, focus, tab order and
 * scripted user actions on top. A change of place runs through SetBounds and ApplyBounds, which
 * may ask the parent to Realign; the parent's AlignControls then calls SetBounds on its children.
 * The parent's FAligning flag marks that second pass, so placements made by the layout neither
 * start another layout nor replace the anchor base that anchoring is measured from. Font, Color,
 * ShowHint and BiDiMode are looked up through the parent on each read, while FontChanged is passed
 * down so that controls can react.
 */
#include "platform/vcl/Controls.h"

#include <algorithm>

#include "platform/rtl/Secret.h"
#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

// The name wins over the caption; with both empty, the refusal message shows an empty pair of
// quotes.
std::string ControlLabel(const TControl& c) {
    if (!c.Name().empty()) return c.Name();
    return c.Caption();
}

TSpacing ScaleSpacing(const TSpacing& s, int M, int D) {
    return TSpacing{MulDiv(s.Left, M, D), MulDiv(s.Top, M, D), MulDiv(s.Right, M, D), MulDiv(s.Bottom, M, D)};
}

}  // namespace

void RefuseUserAction(const TControl& control, const std::string& what) {
    throw EUserActionError("\"" + ControlLabel(control) + "\" " + what);
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

// Unlinks from the parent, which is also what shrinks the parent's FControls while ~TWinControl
// frees its children.
TControl::~TControl() {
    MarkDestroying();
    if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    // Walks up from the new parent before anything is changed, so a refused move leaves the
    // control where it was.
    for (const TWinControl* p = parent; p; p = p->Parent())
        if (p == this) throw EInvalidOperation("A control cannot have itself or a child as its parent");
    if (FParent) FParent->RemoveControl(this);
    FParent = parent;
    if (FParent) {
        FParent->InsertControl(this);
        // The anchor base must be taken anew, since the distances to the old parent's sides mean
        // nothing here.
        RememberAnchorBase();
        // A control that follows its parent's font may show a different one now, although its own
        // fields did not change.
        if (FParentFont) FontChanged();
        if (FVisible && InParentLayout()) FParent->Realign();
    }
}

// Climbs to the topmost control and returns it only if it is a form, so a tree not yet placed on a
// form gives nullptr.
TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->FParent) c = c->FParent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

// The minimum is applied after the maximum and so wins when they conflict: with MaxWidth 50 and
// MinWidth 80, a width of 60 becomes 50 and then 80. Negative sizes end at 0, which the layout
// relies on when margins or padding exceed the space.
void TControl::ConstrainSize(int& width, int& height) const {
    if (FConstraints.MaxWidth > 0 && width > FConstraints.MaxWidth) width = FConstraints.MaxWidth;
    if (FConstraints.MinWidth > 0 && width < FConstraints.MinWidth) width = FConstraints.MinWidth;
    if (FConstraints.MaxHeight > 0 && height > FConstraints.MaxHeight) height = FConstraints.MaxHeight;
    if (FConstraints.MinHeight > 0 && height < FConstraints.MinHeight) height = FConstraints.MinHeight;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    // Constrained before the comparison, so asking again for a size beyond the limits counts as no
    // change.
    ConstrainSize(width, height);
    if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
    ApplyBounds(left, top, width, height);
}

// Stores the new place before any hook runs, so Resize and the parent's layout read the new
// values. Only a change of size calls Resize; a mere move does not.
void TControl::ApplyBounds(int left, int top, int width, int height) {
    const bool resized = width != FWidth || height != FHeight;
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    // True while the parent is placing its children. Recording a base then would make the anchor
    // distances drift with each layout.
    const bool byLayout = FParent && FParent->FAligning;
    if (!byLayout) RememberAnchorBase();
    if (resized) Resize();
    if (!byLayout && FVisible && InParentLayout()) FParent->Realign();
}

bool TControl::InParentLayout() const {
    return FParent && (FAlign != alNone || FParent->ArrangesAllControls());
}

// Keeps the control's place together with the parent's client size at that moment; AlignControls
// later works from the difference between that size and the current one.
void TControl::RememberAnchorBase() {
    if (!FParent) return;
    FAnchorBounds = BoundsRect();
    FAnchorParentWidth = FParent->ClientWidth();
    FAnchorParentHeight = FParent->ClientHeight();
}

TRect TControl::ClientRect() const {
    return TRect{0, 0, FWidth, FHeight};
}

// The difference between outer and client width is the frame, which is kept: an outer width of 208
// with a client width of 200, asked for 300, becomes 308. The constraints still apply to the outer
// size.
void TControl::SetClientWidth(int value) {
    SetBounds(FLeft, FTop, FWidth - ClientWidth() + value, FHeight);
}

void TControl::SetClientHeight(int value) {
    SetBounds(FLeft, FTop, FWidth, FHeight - ClientHeight() + value);
}

// Adds this control's offset and client origin, then lets the parent do the same until a control
// without a parent, whose Left and Top are screen coordinates.
TPoint TControl::ClientToScreen(TPoint p) const {
    const TPoint origin = ClientOrigin();
    const TPoint q{FLeft + origin.X + p.X, FTop + origin.Y + p.Y};
    return FParent ? FParent->ClientToScreen(q) : q;
}

// The mapping is a pure shift, so subtracting the screen place of the client point (0, 0) reverses
// it.
TPoint TControl::ScreenToClient(TPoint p) const {
    const TPoint zero = ClientToScreen(TPoint{});
    return TPoint{p.X - zero.X, p.Y - zero.Y};
}

void TControl::SetConstraints(const TSizeConstraints& constraints) {
    FConstraints = constraints;
    // Passes the current size through the new limits, which resizes the control only if it breaks
    // them.
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetVisible(bool value) {
    if (value == FVisible) return;
    FVisible = value;
    VisibleChanged();
    // Not RequestParentAlign, which does nothing for a hidden control: hiding must also lay out
    // the parent, so that the others take the space.
    if (InParentLayout()) FParent->Realign();
}

// Without a parent this is false, so a chain of controls shows only if it ends at a class that
// overrides this method.
bool TControl::Showing() const {
    return FVisible && FParent && FParent->Showing();
}

void TControl::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    EnabledChanged();
}

bool TControl::EnabledWithParents() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->Enabled()) return false;
    return true;
}

void TControl::SetAlign(TAlign value) {
    if (value == FAlign) return;
    const TAlign old = FAlign;
    FAlign = value;
    if (!FParent) return;
    // The layout put the control here without recording a base, so its present place becomes the
    // one its anchors start from.
    if (value == alNone) RememberAnchorBase();
    // Asks for the layout directly because InParentLayout is already false for a control that has
    // just become alNone, yet its old band must be given to the others.
    if (FVisible && (old != alNone || value != alNone)) FParent->Realign();
}

void TControl::SetAnchors(TAnchors value) {
    FAnchors = value;
    RememberAnchorBase();
}

void TControl::SetAlignWithMargins(bool value) {
    if (value == FAlignWithMargins) return;
    FAlignWithMargins = value;
    RequestParentAlign();
}

void TControl::SetMargins(const TSpacing& margins) {
    if (margins == FMargins) return;
    FMargins = margins;
    if (FAlignWithMargins) RequestParentAlign();
}

void TControl::RequestParentAlign() {
    if (FVisible && InParentLayout()) FParent->Realign();
}

const TFont& TControl::Font() const {
    if (FParentFont && FParent) return FParent->Font();
    return FFont;
}

void TControl::SetFont(const TFont& font) {
    // Worked out before the flag is cleared: a control that followed its parent's font is notified
    // even if its stored font equals the new one.
    const bool same = !FParentFont && font == FFont;
    FFont = font;
    FParentFont = false;
    if (!same) FontChanged();
}

void TControl::SetParentFont(bool value) {
    if (value == FParentFont) return;
    // Must come before the flag changes, as Font() returns the parent's font only while
    // FParentFont is still true.
    if (!value) FFont = Font();  // keeps what it showed
    FParentFont = value;
    FontChanged();
}

TColor TControl::Color() const {
    if (FParentColor && FParent) return FParent->Color();
    return FColor;
}

void TControl::SetColor(TColor color) {
    FColor = color;
    FParentColor = false;
}

void TControl::SetParentColor(bool value) {
    FParentColor = value;
}

void TControl::SetText(const std::string& value) {
    if (value == FText) return;
    // Wiped before the assignment, which may release the old buffer with its characters still in
    // it.
    if (FWipesText) rtl::WipeString(FText);
    FText = value;
    TextChanged();
}

void TControl::WipeText() {
    rtl::WipeString(FText);
}

bool TControl::ShowHint() const {
    if (FParentShowHint && FParent) return FParent->ShowHint();
    return FShowHint;
}

void TControl::SetShowHint(bool value) {
    FShowHint = value;
    FParentShowHint = false;
}

TBiDiMode TControl::BiDiMode() const {
    if (FParentBiDiMode && FParent) return FParent->BiDiMode();
    return FBiDiMode;
}

void TControl::SetBiDiMode(TBiDiMode value) {
    FBiDiMode = value;
    FParentBiDiMode = false;
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::Paint(TCanvas&) {}

// The constraints are scaled before the bounds; otherwise a width of 100 with MaxWidth 100, scaled
// by 3 / 2, would be cut back to 100 instead of becoming 150. A limit of 0 stays 0, meaning none.
void TControl::ChangeScale(int M, int D) {
    if (M == D) return;
    FConstraints = TSizeConstraints{MulDiv(FConstraints.MinWidth, M, D), MulDiv(FConstraints.MinHeight, M, D),
                                    MulDiv(FConstraints.MaxWidth, M, D), MulDiv(FConstraints.MaxHeight, M, D)};
    FMargins = ScaleSpacing(FMargins, M, D);
    ScaleBounds(M, D);
    // An inherited font is left alone here, because the control that owns it scales it.
    if (!FParentFont) {
        FFont.Height = MulDiv(FFont.Height, M, D);
        FontChanged();
    }
}

void TControl::ScaleBounds(int M, int D) {
    SetBounds(MulDiv(FLeft, M, D), MulDiv(FTop, M, D), MulDiv(FWidth, M, D), MulDiv(FHeight, M, D));
}

void TControl::UserClick() {
    Click();
}

// Runs the handlers in the order press, release, click; the other buttons give no click.
void TControl::UserClickAt(TMouseButton button, TShiftState shift, int x, int y) {
    MouseDown(button, shift, x, y);
    MouseUp(button, shift, x, y);
    if (button == mbLeft) Click();
}

void TControl::UserDblClick() {
    DblClick();
}

void TControl::UserType(std::string_view) {
    RefuseUserAction(*this, "takes no typed text");
}

void TControl::UserSelect(int) {
    RefuseUserAction(*this, "has no items to choose from");
}

void TControl::UserSelectItem(std::string_view) {
    RefuseUserAction(*this, "has no items to choose from");
}

void TControl::UserToggleRow(int) {
    RefuseUserAction(*this, "has no rows to tick");
}

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// Each delete makes the child remove itself from FControls, which ends the loop. Marking this
// control first keeps those removals from laying out a control that is going away.
TWinControl::~TWinControl() {
    MarkDestroying();
    while (!FControls.empty()) delete FControls.back();
}

// Looks at any depth; a control does not contain itself, and nullptr gives false.
bool TWinControl::ContainsControl(const TControl* control) const {
    for (const TControl* c = control; c; c = c->Parent())
        if (c->Parent() == this) return true;
    return false;
}

void TWinControl::InsertControl(TControl* control) {
    FControls.push_back(control);
    if (auto* win = dynamic_cast<TWinControl*>(control)) FTabList.push_back(win);
}

void TWinControl::RemoveControl(TControl* control) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), control), FTabList.end());
    if (TForm* form = ParentForm()) form->ControlRemoved(control);
    // The control has already left FControls, so this layout closes the gap it leaves.
    if (!Destroying() && (control->Align() != alNone || ArrangesAllControls()) && control->Visible()) Realign();
}

void TWinControl::SetPadding(const TSpacing& padding) {
    if (padding == FPadding) return;
    FPadding = padding;
    Realign();
}

int TWinControl::TabOrder() const {
    if (!Parent()) return -1;
    const auto& list = Parent()->FTabList;
    const auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int value) {
    if (!Parent()) return;
    auto& list = Parent()->FTabList;
    const auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    // Removed before the range is applied, so value is a position in the shortened list: with A,
    // B, C, giving A the order 5 clamps it to 2 and results in B, C, A.
    list.erase(it);
    if (value < 0) value = 0;
    if (value > static_cast<int>(list.size())) value = static_cast<int>(list.size());
    list.insert(list.begin() + value, this);
}

bool TWinControl::CanFocus() const {
    return Showing() && EnabledWithParents();
}

bool TWinControl::Focused() const {
    const TForm* form = ParentForm();
    return form && form->ActiveControl() == this;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    if (TForm* form = ParentForm()) form->SetActiveControl(this);
}

void TWinControl::KeyDown(std::uint16_t& key, TShiftState shift) {
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

// Calls nest: only the one that brings the level to 0 lays out, and only if a layout was asked for
// meanwhile.
void TWinControl::EnableAlign() {
    if (FAlignLevel > 0) --FAlignLevel;
    if (FAlignLevel == 0 && FAlignPending) Realign();
}

void TWinControl::Realign() {
    if (FAlignLevel > 0) {
        FAlignPending = true;
        return;
    }
    // A request made during the control's own layout is dropped, not queued; this stops the
    // recursion when placing a child leads back here.
    if (Destroying() || FAligning) return;
    FAlignPending = false;
    FAligning = true;
    // Clears the flag on every way out, as an exception from a child's hook would otherwise block
    // all later layouts.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FAligning};
    TRect rect = AlignRect();
    AlignControls(rect);
}

TRect TWinControl::AlignRect() const {
    TRect r = ClientRect();
    r.Left += FPadding.Left;
    r.Top += FPadding.Top;
    r.Right -= FPadding.Right;
    r.Bottom -= FPadding.Bottom;
    return r;
}

// Each aligned group takes its bands from rect and leaves the rest to the next, so the order
// decides who gets the corners: top and bottom span the full width, left and right only the height
// between them. Hidden controls take no band.
void TWinControl::AlignControls(TRect& rect) {
    static constexpr TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
    for (const TAlign align : order) {
        std::vector<TControl*> group;
        for (TControl* c : FControls)
            if (c->FAlign == align && c->FVisible) group.push_back(c);
        // Controls of one side keep the order of their current places.
        std::stable_sort(group.begin(), group.end(), [align](const TControl* a, const TControl* b) {
            // The control nearest the side goes first and gets the outermost band; equal places
            // keep the order of insertion. Client controls are not sorted, since each gets the
            // same remaining rect.
            switch (align) {
                case alTop: return a->FTop < b->FTop;
                case alBottom: return a->FTop + a->FHeight > b->FTop + b->FHeight;
                case alLeft: return a->FLeft < b->FLeft;
                case alRight: return a->FLeft + a->FWidth > b->FLeft + b->FWidth;
                default: return false;
            }
        });
        for (TControl* c : group) AlignOne(*c, rect);
    }
    // Controls that are not aligned keep their distance to their anchored sides.
    const int pw = ClientWidth();
    const int ph = ClientHeight();
    // Loops over a copy, as a Resize hook may change FControls. Hidden controls are included, so
    // they are in the right place when shown.
    for (TControl* c : std::vector<TControl*>(FControls)) {
        if (c->FAlign != alNone || c->FAnchors == (akLeft | akTop)) continue;
        // Starting from the base and not from the current place loses nothing over repeated
        // resizes: a width of 100 anchored on both sides in a parent of 200 falls to 0 when the
        // parent shrinks to 50, and is 100 again at 200.
        const TRect& b = c->FAnchorBounds;
        const int dx = pw - c->FAnchorParentWidth;
        const int dy = ph - c->FAnchorParentHeight;
        int l = b.Left, w = b.Width(), t = b.Top, h = b.Height();
        // If the parent grows from 200 to 260, dx is 60. A control at 150 anchored right only
        // moves to 210; one anchored on both sides gets 60 wider.
        if (c->FAnchors & akRight) {
            if (c->FAnchors & akLeft) w += dx;
            else l += dx;
        } else if (!(c->FAnchors & akLeft)) {
            // Anchored to neither side, it moves by half the growth, 30 in that case, and so keeps
            // its relative position.
            l += dx / 2;
        }
        if (c->FAnchors & akBottom) {
            if (c->FAnchors & akTop) h += dy;
            else t += dy;
        } else if (!(c->FAnchors & akTop)) {
            t += dy / 2;
        }
        c->SetBounds(l, t, w, h);
    }
}

void TWinControl::AlignOne(TControl& c, TRect& rect) {
    const TSpacing m = c.FAlignWithMargins ? c.FMargins : TSpacing{};
    const int spanW = rect.Width() - m.Left - m.Right;
    const int spanH = rect.Height() - m.Top - m.Bottom;
    switch (c.FAlign) {
        case alTop:
            c.SetBounds(rect.Left + m.Left, rect.Top + m.Top, spanW, c.FHeight);
            // Reads the height after SetBounds, since the constraints or the control itself may
            // have changed it. With margins of 3 and a height of 20, the next control starts 26
            // lower.
            rect.Top += c.FHeight + m.Top + m.Bottom;
            break;
        case alBottom:
            c.SetBounds(rect.Left + m.Left, rect.Bottom - m.Bottom - c.FHeight, spanW, c.FHeight);
            // A control that sizes itself to its new width (a flow panel's rows) keeps
            // its bottom edge on the band.
            if (c.FTop + c.FHeight != rect.Bottom - m.Bottom)
                c.SetBounds(rect.Left + m.Left, rect.Bottom - m.Bottom - c.FHeight, spanW, c.FHeight);
            rect.Bottom -= c.FHeight + m.Top + m.Bottom;
            break;
        case alLeft:
            c.SetBounds(rect.Left + m.Left, rect.Top + m.Top, c.FWidth, spanH);
            rect.Left += c.FWidth + m.Left + m.Right;
            break;
        case alRight:
            c.SetBounds(rect.Right - m.Right - c.FWidth, rect.Top + m.Top, c.FWidth, spanH);
            // The new height may have changed the control's width, so it is placed again to keep
            // its right edge on the band.
            if (c.FLeft + c.FWidth != rect.Right - m.Right)
                c.SetBounds(rect.Right - m.Right - c.FWidth, rect.Top + m.Top, c.FWidth, spanH);
            rect.Right -= c.FWidth + m.Left + m.Right;
            break;
        case alClient:
            c.SetBounds(rect.Left + m.Left, rect.Top + m.Top, spanW, spanH);
            break;
        case alNone:
            break;
    }
}

void TWinControl::Resize() {
    TControl::Resize();
    Realign();
}

// Goes down only through children that follow this font; one with its own font stops the notice
// for its whole branch.
void TWinControl::FontChanged() {
    TControl::FontChanged();
    for (TControl* c : std::vector<TControl*>(FControls))
        if (c->ParentFont()) c->FontChanged();
}

void TWinControl::ChangeScale(int M, int D) {
    if (M == D) return;
    // Holds the layout back while children and parent are in different scales; the guard below
    // releases it after the last statement.
    DisableAlign();
    struct TEnable {
        TWinControl& Control;
        ~TEnable() { Control.EnableAlign(); }
    } enable{*this};
    // The controls on it first, then itself: its own font change then reaches
    // controls that follow it with their scaled places already set.
    for (TControl* c : std::vector<TControl*>(FControls)) c->ChangeScale(M, D);
    TControl::ChangeScale(M, D);
    FPadding = ScaleSpacing(FPadding, M, D);
    // The children recorded their bases against the unscaled parent. Without this, a
    // right-anchored control scaled from 150 to 300 in a parent going from 200 to 400 would be
    // shifted by another 200 in the layout that follows.
    for (TControl* c : FControls) c->RememberAnchorBase();
    // Makes the closing EnableAlign lay out even if no size changed, as the padding may have.
    FAlignPending = true;
}

}  // namespace vcl
