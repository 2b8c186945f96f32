/*
 * Keeps the state, selection and geometry of the standard controls consistent as code or the user
 * changes them. An item list alters its lines first and then calls back its owning control, which
 * moves or drops its selection and, for a radio group, adds or removes buttons. The User methods
 * refuse what the control does not allow, then go through the same setters that code uses, and
 * fire themselves the events those setters leave out. Sizes derive from the font's metrics, so
 * labels and radio groups lay themselves out again when their font changes.
 */
#include "platform/vcl/StdCtrls.h"

#include <algorithm>

#include "platform/rtl/Secret.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Canvas.h"
#include "platform/vcl/TextMetrics.h"

namespace vcl {

namespace {

// The line of the list whose caption, without access-key markers, is item; -1 when none.
int FindCaption(const TStrings& items, std::string_view item) {
    // Markers are stripped from the list's side only and case counts: a line "&Open" is found by
    // "Open", but not by "&Open" or "open". Of several equal captions the first wins.
    for (int i = 0; i < items.Count(); ++i)
        if (StripAccelChars(items.Strings(i)) == item) return i;
    return -1;
}

// Where a selection goes when a line is inserted or deleted before or at it.
int ShiftedIndex(int selected, TItemsChange change, int index) {
    if (selected < 0) return selected;
    switch (change) {
        case icInsert: return index <= selected ? selected + 1 : selected;
        case icDelete: return index < selected ? selected - 1 : (index == selected ? -1 : selected);
        case icClear: return -1;
        case icText: return selected;
    }
    return selected;
}

}  // namespace

// ---------------------------------------------------------------------------
// TStrings

void TStrings::CheckIndex(int index, int count) const {
    if (index < 0 || index >= count) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The reference points into the list's own storage, so an insert, delete or clear can leave it
// dangling; copy the text if it must outlive such a change.
const std::string& TStrings::Strings(int index) const {
    CheckIndex(index, Count());
    return FItems[static_cast<std::size_t>(index)].Text;
}

void TStrings::SetStrings(int index, const std::string& text) {
    CheckIndex(index, Count());
    FItems[static_cast<std::size_t>(index)].Text = text;
    // Notify comes after the change, here and in the other methods, because the owner reads the
    // new text and count back from the list during the call.
    Notify(icText, index);
}

int TStrings::Objects(int index) const {
    CheckIndex(index, Count());
    return FItems[static_cast<std::size_t>(index)].Value;
}

// The owner is not notified of a new value, unlike a new text, so a control that came to depend on
// the values would not hear of it.
void TStrings::SetObjects(int index, int value) {
    CheckIndex(index, Count());
    FItems[static_cast<std::size_t>(index)].Value = value;
}

int TStrings::AddObject(const std::string& text, int value) {
    Insert(Count(), text, value);
    return Count() - 1;
}

void TStrings::Insert(int index, const std::string& text, int value) {
    // The limit is one more than the count so that index Count, the append position, passes;
    // AddObject relies on this.
    CheckIndex(index, Count() + 1);
    FItems.insert(FItems.begin() + index, TItem{text, value, false});
    Notify(icInsert, index);
}

void TStrings::Delete(int index) {
    CheckIndex(index, Count());
    FItems.erase(FItems.begin() + index);
    Notify(icDelete, index);
}

void TStrings::Clear() {
    FItems.clear();
    // No single line is meant, hence index -1. The owner is notified even when the list was
    // already empty.
    Notify(icClear, -1);
}

int TStrings::IndexOf(std::string_view text) const {
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(FItems[static_cast<std::size_t>(i)].Text, text)) return i;
    return -1;
}

// ---------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
    SetBounds(0, 0, 65, 17);
}

void TLabel::SetAutoSize(bool value) {
    if (value == FAutoSize) return;
    FAutoSize = value;
    AdjustBounds();
}

void TLabel::SetWordWrap(bool value) {
    if (value == FWordWrap) return;
    FWordWrap = value;
    AdjustBounds();
}

void TLabel::SetAlignment(TAlignment value) {
    // The size does not depend on the alignment, so nothing is measured again; the value matters
    // at the next resize, when it decides which edge stays.
    FAlignment = value;
}

void TLabel::SetShowAccelChar(bool value) {
    if (value == FShowAccelChar) return;
    FShowAccelChar = value;
    AdjustBounds();
}

std::string TLabel::DisplayText() const {
    return FShowAccelChar ? StripAccelChars(Caption()) : Caption();
}

void TLabel::TextChanged() {
    TControl::TextChanged();
    AdjustBounds();
}

void TLabel::FontChanged() {
    TControl::FontChanged();
    AdjustBounds();
}

// Measures the displayed text and resizes the label to it. Wrapped text keeps the current width
// and changes the height alone; otherwise the widest line gives the width and the number of lines
// the height.
void TLabel::AdjustBounds() {
    if (!FAutoSize) return;
    std::string text = DisplayText();
    // An empty caption still takes a line, as the window system measures a blank.
    if (text.empty()) text = " ";
    ITextMetrics& metrics = TextMetrics();
    int width = Width();
    int height;
    if (FWordWrap) {
        height = metrics.WrappedHeight(Font(), text, width);
    } else {
        const auto lines = SplitTextLines(text);
        width = 0;
        for (std::string_view line : lines) width = std::max(width, metrics.TextWidth(Font(), line));
        height = static_cast<int>(lines.size()) * metrics.LineHeight(Font());
    }
    int left = Left();
    // Right alignment and right-to-left layout cancel each other out. When just one applies the
    // right edge is held: Left 100 and Width 65 shrinking to 40 give Left 125, so the edge stays
    // at 165. Centred text is treated like left-aligned text.
    if ((FAlignment == taRightJustify) != UseRightToLeftAlignment()) left = Left() + Width() - width;
    SetBounds(left, Top(), width, height);
}

// ---------------------------------------------------------------------------
// TCustomEdit, TEdit, TMemo

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
    SetTabStop(true);
    SetColor(clWindow);
}

TCustomEdit::~TCustomEdit() {
    // This has to happen here, while the base class parts that hold the text still exist.
    if (WipesText()) WipeText();
}

void TCustomEdit::SetPasswordChar(char value) {
    FPasswordChar = value;
    if (value != 0) SetWipesText();
}

void TCustomEdit::UserType(std::string_view text) {
    // The refusal must leave the method, because nothing below checks the read-only state again.
    if (FReadOnly) RefuseUserAction(*this, "is read-only");
    // The typed text needs a string of its own for SetText. Holding it in a struct with a
    // destructor wipes that copy even when an OnChange handler throws.
    struct TTyped {
        std::string Text;
        bool Wipe;
        ~TTyped() {
            if (Wipe) rtl::WipeString(Text);
        }
    } typed{std::string(text), WipesText()};
    SetText(typed.Text);
}

void TCustomEdit::TextChanged() {
    TWinControl::TextChanged();
    // This is the one place OnChange fires for edits, for code and user alike, so UserType must
    // not fire it as well.
    if (OnChange) OnChange(this);
}

TEdit::TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {
    SetBounds(0, 0, 121, 21);
}

TMemo::TMemo(TComponent* AOwner) : TCustomEdit(AOwner) {
    SetBounds(0, 0, 185, 89);
}

// ---------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
    SetBounds(0, 0, 97, 17);
    SetTabStop(true);
}

void TCheckBox::SetChecked(bool value) {
    if (value == FChecked) return;
    FChecked = value;
    // The new state is stored first so that the handler reads it. User clicks arrive here too,
    // which is why UserClick does not call Click itself.
    Click();
}

void TCheckBox::UserClick() {
    SetChecked(!FChecked);
}

// The mouse handlers run before the toggle and therefore still see the old state. Buttons other
// than the left one give mouse events without toggling.
void TCheckBox::UserClickAt(TMouseButton button, TShiftState shift, int x, int y) {
    MouseDown(button, shift, x, y);
    MouseUp(button, shift, x, y);
    if (button == mbLeft) UserClick();
}

// ---------------------------------------------------------------------------
// TCustomGroupBox

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
    SetBounds(0, 0, 185, 105);
}

TRect TCustomGroupBox::AlignRect() const {
    TRect r = TWinControl::AlignRect();
    // With a line height of 13, aligned controls start 15 pixels lower: 13 for the caption and 2
    // for the frame.
    r.Top += TextMetrics().LineHeight(Font());
    r.Left += 2;
    r.Top += 2;
    r.Right -= 2;
    r.Bottom -= 2;
    return r;
}

// ---------------------------------------------------------------------------
// TRadioButton, TRadioGroup

TRadioButton::TRadioButton(TRadioGroup& group) : TWinControl(&group), FGroup(group) {
    SetTabStop(true);
}

int TRadioButton::Index() const {
    const auto& buttons = FGroup.FButtons;
    const auto it = std::find(buttons.begin(), buttons.end(), this);
    return it == buttons.end() ? -1 : static_cast<int>(it - buttons.begin());
}

void TRadioButton::UserClick() {
    // Clicking the checked item does nothing, so a choice cannot be clicked away. The group makes
    // the change, since it must also uncheck the other buttons.
    if (!FChecked) FGroup.SetItemIndex(Index());
}

void TRadioButton::UserClickAt(TMouseButton button, TShiftState shift, int x, int y) {
    MouseDown(button, shift, x, y);
    MouseUp(button, shift, x, y);
    if (button == mbLeft) UserClick();
}

TRadioGroup::TRadioGroup(TComponent* AOwner)
    : TCustomGroupBox(AOwner), FItems([this](TItemsChange, int) { ItemsChanged(); }) {}

void TRadioGroup::ItemsChanged() {
    // The choice stays with its position, not its text, and no click is fired. If item 2 of three
    // is chosen and one line goes, the index becomes 1; an emptied list gives -1.
    if (FItemIndex >= FItems.Count()) FItemIndex = FItems.Count() - 1;
    // Buttons belong to positions: added and removed at the end, so the settings of
    // the buttons that stay are kept.
    while (ButtonCount() < FItems.Count()) {
        auto* button = new TRadioButton(*this);
        FButtons.push_back(button);
        button->SetParent(this);
    }
    while (ButtonCount() > FItems.Count()) {
        TRadioButton* button = FButtons.back();
        // The pointer leaves the list before the button is deleted, so FButtons never holds a dead
        // button while the destructor runs.
        FButtons.pop_back();
        delete button;
    }
    // A line inserted or deleted in the middle shifts the texts after it, so captions and checks
    // are rewritten for the whole group.
    for (int i = 0; i < ButtonCount(); ++i) {
        FButtons[static_cast<std::size_t>(i)]->SetCaption(FItems.Strings(i));
        FButtons[static_cast<std::size_t>(i)]->FChecked = i == FItemIndex;
    }
    ArrangeButtons();
}

void TRadioGroup::SetItemIndex(int value) {
    if (value < -1) value = -1;
    // An index past the end picks the last item, so 7 with three items gives 2; combo and list
    // boxes take such an index as no selection.
    if (value >= FItems.Count()) value = FItems.Count() - 1;
    if (value == FItemIndex) return;
    FItemIndex = value;
    // The flags are written directly, before Click, so that a handler finds the buttons and
    // ItemIndex in agreement.
    for (int i = 0; i < ButtonCount(); ++i) FButtons[static_cast<std::size_t>(i)]->FChecked = i == value;
    Click();
}

void TRadioGroup::SetColumns(int value) {
    // The lower limit also keeps ArrangeButtons from dividing by zero.
    value = std::clamp(value, 1, 16);
    if (value == FColumns) return;
    FColumns = value;
    ArrangeButtons();
}

TRadioButton& TRadioGroup::Buttons(int index) const {
    if (index < 0 || index >= ButtonCount())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return *FButtons[static_cast<std::size_t>(index)];
}

void TRadioGroup::ArrangeButtons() {
    // Without buttons perColumn would be 0 and the divisions below would fail.
    if (FButtons.empty()) return;
    const int count = ButtonCount();
    // Rounded up, and columns fill from top to bottom. Five buttons in 2 columns, 185 x 105 with
    // line height 13, give 3 rows, width 87, space 87 and height 29; button 4 is then at left 95,
    // top 43.
    const int perColumn = (count + FColumns - 1) / FColumns;
    const int buttonWidth = (Width() - 10) / FColumns;
    const int lineHeight = TextMetrics().LineHeight(Font());
    const int space = Height() - lineHeight - 5;
    const int buttonHeight = space / perColumn;
    // Half of the pixels that do not divide evenly among the rows goes above the first one: 87
    // over 4 rows leaves 3, so the buttons move down by 1.
    const int topMargin = lineHeight + 1 + (space % perColumn) / 2;
    for (int i = 0; i < count; ++i) {
        int left = (i / perColumn) * buttonWidth + 8;
        // Mirrors the position, so that the first column stands at the right.
        if (UseRightToLeftAlignment()) left = ClientWidth() - left - buttonWidth;
        FButtons[static_cast<std::size_t>(i)]->SetBounds(left, (i % perColumn) * buttonHeight + topMargin, buttonWidth,
                                                          buttonHeight);
    }
}

void TRadioGroup::Resize() {
    TCustomGroupBox::Resize();
    ArrangeButtons();
}

void TRadioGroup::FontChanged() {
    TCustomGroupBox::FontChanged();
    ArrangeButtons();
}

void TRadioGroup::UserSelect(int index) {
    if (index < 0 || index >= ButtonCount()) RefuseUserAction(*this, "has no item " + std::to_string(index));
    const TRadioButton& button = Buttons(index);
    // Only the user is held to this; SetItemIndex does not look at the enabled state, so code can
    // choose a disabled item.
    if (!button.Enabled()) RefuseUserAction(*this, "has item " + std::to_string(index) + " disabled");
    SetItemIndex(index);
}

void TRadioGroup::UserSelectItem(std::string_view item) {
    const int index = FindCaption(FItems, item);
    if (index < 0) RefuseUserAction(*this, "has no item \"" + std::string(item) + "\"");
    UserSelect(index);
}

// ---------------------------------------------------------------------------
// TCustomPanel

TCustomPanel::TCustomPanel(TComponent* AOwner) : TWinControl(AOwner) {
    SetBounds(0, 0, 185, 41);
}

void TCustomPanel::SetBevelOuter(TBevelCut value) {
    if (value == FBevelOuter) return;
    FBevelOuter = value;
    // The bevels narrow the area for aligned controls, so those must be placed again.
    Realign();
}

void TCustomPanel::SetBevelInner(TBevelCut value) {
    if (value == FBevelInner) return;
    FBevelInner = value;
    Realign();
}

void TCustomPanel::SetBevelWidth(int value) {
    // A bevel is turned off with bvNone, not with a width of 0, which becomes 1.
    value = std::max(value, 1);
    if (value == FBevelWidth) return;
    FBevelWidth = value;
    Realign();
}

void TCustomPanel::SetBorderWidth(int value) {
    value = std::max(value, 0);
    if (value == FBorderWidth) return;
    FBorderWidth = value;
    Realign();
}

TRect TCustomPanel::ClientRect() const {
    const int w = Width() - 2 * FBorderWidth;
    const int h = Height() - 2 * FBorderWidth;
    // A 185 x 41 panel with a border of 3 has a client area of 179 x 35. A border wider than the
    // panel gives 0 rather than a negative size.
    return TRect{0, 0, std::max(w, 0), std::max(h, 0)};
}

TRect TCustomPanel::AlignRect() const {
    TRect r = TWinControl::AlignRect();
    // Each bevel that is present takes the full width, so two bevels of width 2 keep aligned
    // controls 4 pixels off every side.
    int bevel = 0;
    if (FBevelOuter != bvNone) bevel += FBevelWidth;
    if (FBevelInner != bvNone) bevel += FBevelWidth;
    r.Left += bevel;
    r.Top += bevel;
    r.Right -= bevel;
    r.Bottom -= bevel;
    return r;
}

void TCustomPanel::Paint(TCanvas& canvas) {
    canvas.Brush.Color = Color();
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(ClientRect());
}

// ---------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner), FItems([this](TItemsChange change, int index) { ItemsChanged(change, index); }) {
    SetBounds(0, 0, 145, 21);
    SetTabStop(true);
    SetColor(clWindow);
}

void TComboBox::ShowItemText() {
    FSyncing = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FSyncing};
    SetText(FItemIndex >= 0 ? FItems.Strings(FItemIndex) : std::string());
}

void TComboBox::SetItemIndex(int value) {
    if (value < 0 || value >= FItems.Count()) value = -1;
    // There is no early return for an unchanged index: setting -1 again still empties text that
    // was typed and matched no line.
    FItemIndex = value;
    ShowItemText();
}

void TComboBox::ItemsChanged(TItemsChange change, int index) {
    const int before = FItemIndex;
    FItemIndex = ShiftedIndex(FItemIndex, change, index);
    // Clearing empties the text in both styles. Deleting the chosen line empties it for a
    // drop-down list alone; a box with a field keeps the text, now without a chosen line.
    if (change == icClear) ShowItemText();
    else if (change == icText && index == FItemIndex) ShowItemText();
    else if (before >= 0 && FItemIndex < 0 && FStyle == csDropDownList) ShowItemText();
}

void TComboBox::TextChanged() {
    TWinControl::TextChanged();
    if (FSyncing) return;
    FItemIndex = FItems.IndexOf(Text());
    // A drop-down list shows only its lines.
    if (FStyle == csDropDownList) ShowItemText();
}

void TComboBox::UserSelect(int index) {
    if (index < 0 || index >= FItems.Count()) RefuseUserAction(*this, "has no item " + std::to_string(index));
    SetItemIndex(index);
    // Fires even when the chosen line was already the current one, since SetItemIndex itself
    // raises no event.
    if (OnChange) OnChange(this);
}

void TComboBox::UserSelectItem(std::string_view item) {
    const int index = FindCaption(FItems, item);
    if (index < 0) RefuseUserAction(*this, "has no item \"" + std::string(item) + "\"");
    UserSelect(index);
}

void TComboBox::UserType(std::string_view text) {
    if (FStyle == csDropDownList) RefuseUserAction(*this, "takes no typed text");
    SetText(std::string(text));
    if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// TCustomListBox

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TWinControl(AOwner), FItems([this](TItemsChange change, int index) { ItemsChanged(change, index); }) {
    SetBounds(0, 0, 121, 97);
    SetTabStop(true);
    SetColor(clWindow);
}

void TCustomListBox::ItemsChanged(TItemsChange change, int index) {
    FItemIndex = ShiftedIndex(FItemIndex, change, index);
    // The top row must stay an existing row: top row 9 with five lines left becomes 4, and an
    // empty list gives 0.
    if (FTopIndex >= FItems.Count()) FTopIndex = std::max(FItems.Count() - 1, 0);
}

void TCustomListBox::SetItemIndex(int value) {
    FItemIndex = value < 0 || value >= FItems.Count() ? -1 : value;
}

int TCustomListBox::ItemHeight() const {
    return FItemHeight > 0 ? FItemHeight : TextMetrics().LineHeight(Font());
}

void TCustomListBox::SetItemHeight(int value) {
    // Zero or less returns to the font's line height, which also keeps a non-positive set height
    // out of the divisions by ItemHeight.
    FItemHeight = std::max(value, 0);
}

void TCustomListBox::SetTopIndex(int value) {
    FTopIndex = std::clamp(value, 0, std::max(FItems.Count() - 1, 0));
}

int TCustomListBox::ItemAtPos(TPoint pos, bool existing) const {
    if (!ClientRect().Contains(pos)) return -1;
    // With top row 4 and rows of 16 pixels, Y 40 falls in row 6. The client area check above has
    // already ruled out a negative Y.
    const int row = FTopIndex + pos.Y / ItemHeight();
    if (row < FItems.Count()) return row;
    return existing ? -1 : FItems.Count();
}

TRect TCustomListBox::ItemRect(int index) const {
    if (index < 0) return TRect{};
    const int h = ItemHeight();
    // Rows scrolled off the top get negative positions: row 2 with top row 4 and height 16 starts
    // at -32. Neither the count nor the visible area limits the result.
    const int top = (index - FTopIndex) * h;
    return TRect{0, top, ClientWidth(), top + h};
}

void TCustomListBox::ScrollIntoView(int index) {
    if (index < FTopIndex) {
        SetTopIndex(index);
        return;
    }
    // Counts whole rows, so one cut off at the bottom is scrolled fully into view. A height of 97
    // with rows of 16 shows 6; reaching row 10 from top row 0 sets the top to 5. At least one row
    // is assumed.
    const int visible = std::max(ClientHeight() / ItemHeight(), 1);
    if (index >= FTopIndex + visible) SetTopIndex(index - visible + 1);
}

void TCustomListBox::UserClickAt(TMouseButton button, TShiftState shift, int x, int y) {
    // The row is determined before any handler runs, and Click depends on that result even if a
    // mouse handler scrolls or changes the list.
    const int row = ItemAtPos(TPoint{x, y}, true);
    if (button == mbLeft && row >= 0) SetItemIndex(row);
    MouseDown(button, shift, x, y);
    MouseUp(button, shift, x, y);
    if (button == mbLeft && row >= 0) Click();
}

void TCustomListBox::UserSelect(int index) {
    if (index < 0 || index >= FItems.Count()) RefuseUserAction(*this, "has no row " + std::to_string(index));
    ScrollIntoView(index);
    SetItemIndex(index);
    // Choosing the row that is already selected still counts as a click.
    Click();
}

void TCustomListBox::UserSelectItem(std::string_view item) {
    const int index = FindCaption(FItems, item);
    if (index < 0) RefuseUserAction(*this, "has no row \"" + std::string(item) + "\"");
    UserSelect(index);
}

void TCustomListBox::ChangeScale(int M, int D) {
    // An automatic height, stored as 0, is left alone because it follows the font. A set height of
    // 16 scaled by 120/96 becomes 20.
    if (M != D && FItemHeight > 0) FItemHeight = MulDiv(FItemHeight, M, D);
    TWinControl::ChangeScale(M, D);
}

}  // namespace vcl
