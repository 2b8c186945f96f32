#pragma once
// Controls: the visual components of forms. A control has a parent (the windowed
// control it sits on, which positions and lays it out) besides its owner (which frees
// it); a windowed control frees the controls still on it when it goes.
//
// Layout follows the form library: controls aligned to a side of their parent are
// placed in the order top, bottom, left, right, client inside the parent's client
// area less its padding (and less their margins when they align with margins);
// controls that are not aligned keep their distance to the anchored sides of the
// parent when it is resized (measured from where the control was last put, so a
// design gives a parent its size before it places anchored controls on it, as a form
// resource does). Subclasses hook in through the virtual methods below:
// painting, automatic sizes, their own client area, keys, and what the user does to
// them (typing, choosing an item, ticking a row), which the modal driver's user
// actions call.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"

namespace vcl {

class TCanvas;  // the drawing surface, given by the painting code
class TWinControl;
class TForm;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TAnchors = std::uint8_t;
constexpr TAnchors akLeft = 1;
constexpr TAnchors akTop = 2;
constexpr TAnchors akRight = 4;
constexpr TAnchors akBottom = 8;

enum TBiDiMode { bdLeftToRight, bdRightToLeft };

using TShiftState = std::uint8_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;
constexpr TShiftState ssLeft = 8;
constexpr TShiftState ssRight = 16;
constexpr TShiftState ssMiddle = 32;
constexpr TShiftState ssDouble = 64;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Virtual-key codes of the keys the forms handle.
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_CONTROL = 0x11;
constexpr std::uint16_t VK_MENU = 0x12;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
// A handler may set Key to 0: the key is handled and goes no further.
using TKeyEvent = std::function<void(TObject* Sender, std::uint16_t& Key, TShiftState Shift)>;

// Margins (around a control that aligns with margins) and padding (inside a windowed
// control, around the controls aligned in it).
struct TSpacing {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TSpacing&) const = default;
};

// Limits of a control's outer size; 0 means no limit.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    bool operator==(const TSizeConstraints&) const = default;
};

// A user action that the control cannot take (it is hidden or disabled, or it has no
// text to type into, no item of that name ...). Raised to the one acting, never shown
// as an error box.
class EUserActionError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TControl;
// Raises EUserActionError "\"<name or caption>\" <what>".
[[noreturn]] void RefuseUserAction(const TControl& control, const std::string& what);

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    // --- parent and place
    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* parent);
    // The form the control is on (itself for a form), nullptr when it is on none.
    TForm* ParentForm() const;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    // Sets all four at once; the size is kept within the constraints. Left and top are
    // in the parent's client coordinates (for a form: on the screen).
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }

    // The area inside the control in its own coordinates; the whole control unless a
    // subclass has a frame or caption.
    virtual TRect ClientRect() const;
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    // The screen point of a point in the control's client area, and back.
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;
    // Where the control's client area starts, relative to its outer top-left corner.
    virtual TPoint ClientOrigin() const { return {}; }

    const TSizeConstraints& Constraints() const { return FConstraints; }
    void SetConstraints(const TSizeConstraints& constraints);

    // --- visibility and state
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, and so is every parent up to a visible form.
    virtual bool Showing() const;
    virtual bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool value);
    // Enabled, and so is every parent (a disabled group disables what is on it).
    bool EnabledWithParents() const;

    // --- layout
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors value);
    bool AlignWithMargins() const { return FAlignWithMargins; }
    void SetAlignWithMargins(bool value);
    const TSpacing& Margins() const { return FMargins; }
    void SetMargins(const TSpacing& margins);

    // --- appearance
    // The font in use: the parent's while ParentFont holds, else the control's own.
    const TFont& Font() const;
    // Gives the control its own font (ParentFont becomes false).
    void SetFont(const TFont& font);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value);
    TColor Color() const;
    void SetColor(TColor color);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);

    // Caption and Text are one text, as on a window.
    const std::string& Caption() const { return FText; }
    void SetCaption(const std::string& value) { SetText(value); }
    const std::string& Text() const { return FText; }
    void SetText(const std::string& value);

    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& value) { FHint = value; }
    // Whether the hint is shown: the parent's setting while ParentShowHint holds.
    bool ShowHint() const;
    void SetShowHint(bool value);
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool value) { FParentShowHint = value; }

    TBiDiMode BiDiMode() const;
    void SetBiDiMode(TBiDiMode value);
    bool ParentBiDiMode() const { return FParentBiDiMode; }
    void SetParentBiDiMode(bool value) { FParentBiDiMode = value; }
    bool UseRightToLeftAlignment() const { return BiDiMode() == bdRightToLeft; }

    // --- events and their dispatch
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

    // Draws the control; the painting code calls it with the surface to draw on.
    virtual void Paint(TCanvas& canvas);

    // Multiplies positions, sizes, own fonts, margins and constraints by M / D.
    virtual void ChangeScale(int M, int D);

    // Text the control shows to the reader (a label's caption), collected as the text
    // of a dialog; controls the user acts on (buttons, edits) show none.
    virtual std::string DisplayText() const { return {}; }

    // --- what the user does (called by the user actions of the modal driver after
    // they checked that the control is showing and enabled). The defaults refuse with
    // EUserActionError, except the clicks.
    virtual void UserClick();
    virtual void UserClickAt(TMouseButton button, TShiftState shift, int x, int y);
    virtual void UserDblClick();
    // Replaces the control's text with what the user typed.
    virtual void UserType(std::string_view text);
    // Chooses an item by its position or its text.
    virtual void UserSelect(int index);
    virtual void UserSelectItem(std::string_view item);
    // Ticks or unticks a row of a list.
    virtual void UserToggleRow(int row);

protected:
    // Hooks after a change, for subclasses.
    virtual void Resize() {}
    virtual void TextChanged() {}
    virtual void FontChanged() {}
    virtual void VisibleChanged() {}
    virtual void EnabledChanged() {}
    // Scales the control's own position and size (a form scales its client area).
    virtual void ScaleBounds(int M, int D);
    // Asks the parent to lay out its aligned and anchored controls again.
    void RequestParentAlign();
    // From now on every text the control lets go of (replaced, or the control freed) is
    // zero-filled first, as a field that held a password must leave no copy behind.
    void SetWipesText() { FWipesText = true; }
    bool WipesText() const { return FWipesText; }
    // Zero-fills and empties the text without a change notification (for destructors).
    void WipeText();

private:
    friend class TWinControl;
    friend class TForm;
    void ApplyBounds(int left, int top, int width, int height);
    void ConstrainSize(int& width, int& height) const;
    void RememberAnchorBase();
    // Whether a change of this control's place, size or visibility calls for a new
    // layout of its parent.
    bool InParentLayout() const;

    TWinControl* FParent = nullptr;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
    TSizeConstraints FConstraints;
    bool FVisible = true;
    bool FEnabled = true;
    TAlign FAlign = alNone;
    TAnchors FAnchors = akLeft | akTop;
    bool FAlignWithMargins = false;
    TSpacing FMargins{3, 3, 3, 3};
    TFont FFont;
    bool FParentFont = true;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    std::string FText;
    std::string FHint;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TBiDiMode FBiDiMode = bdLeftToRight;
    bool FParentBiDiMode = true;
    bool FWipesText = false;
    // Where the control was, and how big its parent's client area was, when its place
    // was last set by anyone but the layout: anchored sides keep their distance.
    TRect FAnchorBounds;
    int FAnchorParentWidth = 0;
    int FAnchorParentHeight = 0;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    // Frees the controls still on it (whoever owns them), newest first.
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    // The controls on it, in the order they were put there.
    TControl* Controls(int index) const { return FControls.at(static_cast<std::size_t>(index)); }
    bool ContainsControl(const TControl* control) const;

    const TSpacing& Padding() const { return FPadding; }
    void SetPadding(const TSpacing& padding);

    // --- focus and tab order
    // The position among the parent's windowed controls when tabbing; -1 without parent.
    int TabOrder() const;
    void SetTabOrder(int value);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool value) { FTabStop = value; }
    // The windowed controls on it in tab order.
    std::vector<TWinControl*> TabList() const { return FTabList; }
    // Showing and enabled with its parents, on a form whose window is enabled.
    virtual bool CanFocus() const;
    bool Focused() const;
    // Raises EInvalidOperation "Cannot focus a disabled or invisible window" when the
    // control cannot take the focus.
    virtual void SetFocus();

    // --- keys: the focused control's key handler; a form with key preview sees keys
    // first (see TForm).
    TKeyEvent OnKeyDown;
    virtual void KeyDown(std::uint16_t& key, TShiftState shift);

    // --- layout
    // Holds the layout back until the matching EnableAlign, which lays out once.
    void DisableAlign() { ++FAlignLevel; }
    void EnableAlign();
    // Lays out the controls on it now (or at EnableAlign).
    void Realign();
    bool Aligning() const { return FAligning; }

    void ChangeScale(int M, int D) override;

protected:
    // Places the controls on it inside rect (the client area less the padding). The
    // default is the form library's alignment and anchoring; a subclass that arranges
    // its controls in its own way (a flow panel) overrides it.
    virtual void AlignControls(TRect& rect);
    // The client area less the padding: where aligned controls go.
    virtual TRect AlignRect() const;
    // True for a control that places every control on it, aligned or not (a flow
    // panel): any change of one of them lays it out again.
    virtual bool ArrangesAllControls() const { return false; }
    void Resize() override;
    void FontChanged() override;

private:
    friend class TControl;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void AlignOne(TControl& control, TRect& rect);

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;
    TSpacing FPadding;
    bool FTabStop = false;
    int FAlignLevel = 0;
    bool FAlignPending = false;
    bool FAligning = false;
};

}  // namespace vcl
