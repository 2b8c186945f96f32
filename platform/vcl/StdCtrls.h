#pragma once
// The standard controls: label, edit and memo, check box, radio group, group box,
// panel, combo box and list box, and the item lists they share.
//
// Which changes fire events follows the form library, because handlers rely on it:
//
//   change made from code                       event
//   radio group ItemIndex, when it changes      OnClick of the group
//   check box Checked, when it changes          OnClick
//   edit or memo Text, when it changes          OnChange
//   combo box ItemIndex                         none
//   list box ItemIndex                          none
//   (check list rows and date pickers: none either, see their headers)
//
// What the user does fires what the same change fires, and for a combo box the
// OnChange of the line chosen or the text typed, for a list box the OnClick of the
// row chosen.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Controls.h"

namespace vcl {

class TCanvas;
class TRadioGroup;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// An index outside a list.
class EStringListError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

enum TItemsChange { icInsert, icDelete, icClear, icText };

// The lines of a list control, each carrying an integer. The control that owns the
// list hears of every change (to keep its selection and its buttons in line).
class TStrings {
public:
    explicit TStrings(std::function<void(TItemsChange change, int index)> onChange = {})
        : FOnChange(std::move(onChange)) {}
    TStrings(const TStrings&) = delete;
    TStrings& operator=(const TStrings&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Indexes outside raise EStringListError "List index out of bounds (<index>)".
    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& text);
    int Objects(int index) const;
    void SetObjects(int index, int value);

    int Add(const std::string& text) { return AddObject(text, 0); }
    int AddObject(const std::string& text, int value);
    // index may be Count (appends).
    void Insert(int index, const std::string& text, int value = 0);
    void Delete(int index);
    void Clear();
    // The first line equal to text without regard to case; -1 when none.
    int IndexOf(std::string_view text) const;

    // An update bracket: the control is not redrawn until the matching EndUpdate.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() {
        if (FUpdateCount > 0) --FUpdateCount;
    }
    int UpdateCount() const { return FUpdateCount; }

private:
    friend class TCheckListBox;
    struct TItem {
        std::string Text;
        int Value = 0;
        bool Checked = false;
    };
    void CheckIndex(int index, int count) const;
    void Notify(TItemsChange change, int index) {
        if (FOnChange) FOnChange(change, index);
    }

    std::vector<TItem> FItems;
    int FUpdateCount = 0;
    std::function<void(TItemsChange, int)> FOnChange;
};

// A text on the form. With automatic size (the default) it takes the size of its
// caption, or, word-wrapped, keeps its width and takes the height of the wrapped
// text; the right edge stays put for right-aligned text.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // "&" marks an access key (shown underlined, "&&" is "&"); off, "&" is shown.
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool value);

    // The caption as it is shown.
    std::string DisplayText() const override;

protected:
    void TextChanged() override;
    void FontChanged() override;

private:
    void AdjustBounds();

    bool FAutoSize = true;
    bool FWordWrap = false;
    TAlignment FAlignment = taLeftJustify;
    bool FShowAccelChar = true;
};

// The text field of edits and memos.
class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent* AOwner);
    ~TCustomEdit() override;

    // 0 shows the text; another character is shown for every character of it. A field
    // that was ever given a password character zero-fills every text it lets go of
    // (replaced or freed), also while it shows its text.
    char PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char value);
    // Shown greyed while the field is empty.
    const std::string& TextHint() const { return FTextHint; }
    void SetTextHint(const std::string& value) { FTextHint = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }

    TNotifyEvent OnChange;

    // Refused for a read-only field.
    void UserType(std::string_view text) override;

protected:
    void TextChanged() override;

private:
    char FPasswordChar = 0;
    std::string FTextHint;
    bool FReadOnly = false;
};

// A one-line edit, 121 x 21.
class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent* AOwner);
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit, 185 x 89; its text keeps its line breaks.
class TMemo : public TCustomEdit {
public:
    explicit TMemo(TComponent* AOwner);
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle value) { FScrollBars = value; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value) { FWordWrap = value; }

private:
    TScrollStyle FScrollBars = ssNone;
    bool FWordWrap = true;
};

// A check box, 97 x 17. A click toggles it.
class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    bool Checked() const { return FChecked; }
    // Fires OnClick when the state changes.
    void SetChecked(bool value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value) { FWordWrap = value; }

    void UserClick() override;
    void UserClickAt(TMouseButton button, TShiftState shift, int x, int y) override;

private:
    bool FChecked = false;
    bool FWordWrap = false;
};

// A group box: a frame with a caption; the controls aligned in it go below the
// caption, 2 pixels inside the frame.
class TCustomGroupBox : public TWinControl {
public:
    explicit TCustomGroupBox(TComponent* AOwner);

protected:
    TRect AlignRect() const override;
};

class TGroupBox : public TCustomGroupBox {
public:
    using TCustomGroupBox::TCustomGroupBox;
};

// One item of a radio group: made, owned and placed by the group; its caption is the
// item's text. Hint, font colour, word wrap and enabled state are its own.
class TRadioButton : public TWinControl {
public:
    TRadioButton(TRadioGroup& group);
    bool Checked() const { return FChecked; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value) { FWordWrap = value; }
    TRadioGroup& Group() const { return FGroup; }
    // The item's position in the group.
    int Index() const;

    // Checks the item (the group's OnClick fires when the choice changes).
    void UserClick() override;
    void UserClickAt(TMouseButton button, TShiftState shift, int x, int y) override;

private:
    friend class TRadioGroup;
    TRadioGroup& FGroup;
    bool FChecked = false;
    bool FWordWrap = false;
};

// A group of radio items, 185 x 105: one radio button per line of Items, arranged in
// columns below the caption.
class TRadioGroup : public TCustomGroupBox {
public:
    explicit TRadioGroup(TComponent* AOwner);

    TStrings& Items() { return FItems; }
    const TStrings& Items() const { return FItems; }
    int ItemIndex() const { return FItemIndex; }
    // Kept within -1 .. Count - 1; fires OnClick when the choice changes.
    void SetItemIndex(int value);
    int Columns() const { return FColumns; }
    void SetColumns(int value);
    // The button of item index (its per-item settings); EStringListError outside.
    TRadioButton& Buttons(int index) const;
    int ButtonCount() const { return static_cast<int>(FButtons.size()); }

    // Chooses an enabled item by position or by its caption (access-key markers
    // removed).
    void UserSelect(int index) override;
    void UserSelectItem(std::string_view item) override;

protected:
    void Resize() override;
    void FontChanged() override;

private:
    friend class TRadioButton;
    void ItemsChanged();
    void ArrangeButtons();

    TStrings FItems;
    std::vector<TRadioButton*> FButtons;
    int FItemIndex = -1;
    int FColumns = 1;
};

enum TBevelCut { bvNone, bvLowered, bvRaised };

// A panel, 185 x 41. Its border (BorderWidth) lies outside its client area, so the
// controls on it are placed inside the border; the bevels lie inside the client
// area and only keep aligned controls off them.
class TCustomPanel : public TWinControl {
public:
    explicit TCustomPanel(TComponent* AOwner);

    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);

    TRect ClientRect() const override;
    TPoint ClientOrigin() const override { return TPoint{FBorderWidth, FBorderWidth}; }
    // Fills the client area with the panel's colour.
    void Paint(TCanvas& canvas) override;

protected:
    TRect AlignRect() const override;

private:
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
};

class TPanel : public TCustomPanel {
public:
    using TCustomPanel::TCustomPanel;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

// A combo box, 145 x 21: a drop-down list, with a field to type into (csDropDown) or
// without (csDropDownList). Its text is the chosen line's; typing a text equal to a
// line (without regard to case) chooses that line, any other text none.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner);

    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle value) { FStyle = value; }
    TStrings& Items() { return FItems; }
    const TStrings& Items() const { return FItems; }
    int ItemIndex() const { return FItemIndex; }
    // Chooses a line (-1 or an index outside: none, and the text is emptied); no event.
    void SetItemIndex(int value);
    // The width of the dropped-down list; 0 is the box's own width.
    int DropDownWidth() const { return FDropDownWidth; }
    void SetDropDownWidth(int value) { FDropDownWidth = value; }

    TNotifyEvent OnChange;

    void UserSelect(int index) override;
    void UserSelectItem(std::string_view item) override;
    // Refused for a drop-down list.
    void UserType(std::string_view text) override;

protected:
    void TextChanged() override;

private:
    void ItemsChanged(TItemsChange change, int index);
    void ShowItemText();

    TStrings FItems;
    TComboBoxStyle FStyle = csDropDown;
    int FItemIndex = -1;
    int FDropDownWidth = 0;
    bool FSyncing = false;
};

// A list box, 121 x 97: rows of ItemHeight pixels from the top of the client area,
// scrolled by TopIndex. A left press on a row selects it before OnMouseDown runs, as
// the window does; OnClick follows a press that chose a row.
class TCustomListBox : public TWinControl {
public:
    explicit TCustomListBox(TComponent* AOwner);

    TStrings& Items() { return FItems; }
    const TStrings& Items() const { return FItems; }
    int Count() const { return FItems.Count(); }
    void Clear() { FItems.Clear(); }
    int ItemIndex() const { return FItemIndex; }
    // Selects a row (-1 or an index outside: none); no event.
    void SetItemIndex(int value);
    // The set height, else the font's line height.
    int ItemHeight() const;
    void SetItemHeight(int value);
    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int value);

    // The row at a point of the client area; -1 outside the client area, and below
    // the last row -1 when existing, else Count.
    int ItemAtPos(TPoint pos, bool existing) const;
    // Where row index is shown (an empty rectangle for negative indexes).
    TRect ItemRect(int index) const;

    void UserClickAt(TMouseButton button, TShiftState shift, int x, int y) override;
    void UserSelect(int index) override;
    void UserSelectItem(std::string_view item) override;

    void ChangeScale(int M, int D) override;

protected:
    // Brings the row into view, as the user scrolls to it.
    void ScrollIntoView(int index);

private:
    void ItemsChanged(TItemsChange change, int index);

    TStrings FItems;
    int FItemIndex = -1;
    int FItemHeight = 0;
    int FTopIndex = 0;
};

class TListBox : public TCustomListBox {
public:
    using TCustomListBox::TCustomListBox;
};

}  // namespace vcl
