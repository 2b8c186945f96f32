/*
 * These tests pin down how the control library behaves: which events fire, how rows, buttons and
 * text are laid out, and how selections follow changes to their items. Each test builds its own
 * form, adds controls to it through one helper, and changes them either from code or as a user
 * would, through TDialogUser or the User methods. It then compares the recorded events, the state
 * or the rectangles. Several expected sizes are plain pixel numbers that rely on the default font
 * having lines of 15 pixels.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TextMetrics.h"

namespace {

using namespace vcl;

// Creates a control owned by the form, so tests keep plain pointers and delete nothing. The name
// is what the simulated user looks controls up by; without a parent argument the control sits
// directly on the form.
template <class T>
T* Make(TForm& form, const std::string& name, TWinControl* parent = nullptr) {
    auto* c = new T(&form);
    c->SetName(name);
    c->SetParent(parent ? parent : &form);
    return c;
}

// A shown form with one control of every kind whose events are recorded by name.
class TEventForm : public TForm {
public:
    // Items are added before the handlers are assigned, and the form is shown last, once every
    // control is complete.
    TEventForm() : TForm(nullptr) {
        SetCaption("Events");
        SetBounds(0, 0, 600, 400);
        Radio = Make<TRadioGroup>(*this, "Radio");
        for (const char* item : {"A", "B", "C"}) Radio->Items().Add(item);
        Radio->OnClick = Record("radio.click");
        Check = Make<TCheckBox>(*this, "Check");
        Check->OnClick = Record("check.click");
        Edit = Make<TEdit>(*this, "Edit");
        Edit->OnChange = Record("edit.change");
        Combo = Make<TComboBox>(*this, "Combo");
        Combo->SetStyle(csDropDownList);
        for (const char* item : {"a", "b"}) Combo->Items().Add(item);
        Combo->OnChange = Record("combo.change");
        List = Make<TCheckListBox>(*this, "List");
        for (const char* item : {"x", "y"}) List->Items().Add(item);
        List->OnClickCheck = Record("list.clickcheck");
        List->OnClick = Record("list.click");
        Date = Make<TDateTimePicker>(*this, "Date");
        Date->OnChange = Record("date.change");
        Box = Make<TListBox>(*this, "Box");
        for (const char* item : {"p", "q"}) Box->Items().Add(item);
        Box->OnClick = Record("box.click");
        Show();
    }

    // The returned handler keeps its own copy of the name but points back to this form, so it must
    // not be called after the form is gone.
    TNotifyEvent Record(std::string name) {
        return [this, name](TObject*) { Events.push_back(name); };
    }

    TRadioGroup* Radio;
    TCheckBox* Check;
    TEdit* Edit;
    TComboBox* Combo;
    TCheckListBox* List;
    TDateTimePicker* Date;
    TListBox* Box;
    std::vector<std::string> Events;
};

// From code, the radio group, check box and edit fire when the value really changes, while the
// combo box, check list, date picker and list box stay silent. Changes by the user fire in every
// kind of control. An index of 9 with three radio items is cut to 2, so a group already at 2 sees
// no change and fires nothing.
TEST(EventPolicyTest, ChangesFromCodeAndFromTheUserFireWhatTheFormLibraryFires) {
    using TStep = std::function<void(TEventForm&)>;
    struct TCase {
        const char* Change;
        TStep Before;
        TStep Act;
        std::vector<std::string> Fired;
    };
    // Makes a fresh user for the form of the case at hand, since each case has its own form.
    const auto user = [](TEventForm& f) { return TDialogUser(f); };
    const TCase cases[] = {
        {"radio group index from code", {}, [](TEventForm& f) { f.Radio->SetItemIndex(1); }, {"radio.click"}},
        {"radio group to the index it has", [](TEventForm& f) { f.Radio->SetItemIndex(1); },
         [](TEventForm& f) { f.Radio->SetItemIndex(1); }, {}},
        {"radio group index beyond the items", [](TEventForm& f) { f.Radio->SetItemIndex(2); },
         [](TEventForm& f) { f.Radio->SetItemIndex(9); }, {}},
        {"check box ticked from code", {}, [](TEventForm& f) { f.Check->SetChecked(true); }, {"check.click"}},
        {"check box ticked again", [](TEventForm& f) { f.Check->SetChecked(true); },
         [](TEventForm& f) { f.Check->SetChecked(true); }, {}},
        {"edit text from code", {}, [](TEventForm& f) { f.Edit->SetText("new"); }, {"edit.change"}},
        {"edit given its own text", [](TEventForm& f) { f.Edit->SetText("new"); },
         [](TEventForm& f) { f.Edit->SetText("new"); }, {}},
        {"combo box index from code", {}, [](TEventForm& f) { f.Combo->SetItemIndex(1); }, {}},
        {"check list row ticked from code", {}, [](TEventForm& f) { f.List->SetChecked(0, true); }, {}},
        {"date picker date from code", {}, [](TEventForm& f) { f.Date->SetDate(rtl::EncodeDate(2030, 1, 2)); }, {}},
        {"list box index from code", {}, [](TEventForm& f) { f.Box->SetItemIndex(1); }, {}},
        {"user chooses a radio item", {}, [&](TEventForm& f) { user(f).Select("Radio", "B"); }, {"radio.click"}},
        {"user clicks the radio item chosen", [](TEventForm& f) { f.Radio->SetItemIndex(1); },
         [&](TEventForm& f) { user(f).Click("B"); }, {}},
        {"user clicks the check box", {}, [&](TEventForm& f) { user(f).Click("Check"); }, {"check.click"}},
        {"user types into the edit", {}, [&](TEventForm& f) { user(f).Type("Edit", "typed"); }, {"edit.change"}},
        {"user chooses a combo line", {}, [&](TEventForm& f) { user(f).Select("Combo", "b"); }, {"combo.change"}},
        {"user ticks a check list row", {}, [&](TEventForm& f) { user(f).ToggleRow("List", 1); },
         {"list.clickcheck", "list.click"}},
        {"user picks another date", {}, [&](TEventForm& f) { user(f).Type("Date", "2031-07-08"); }, {"date.change"}},
        {"user chooses a list box row", {}, [&](TEventForm& f) { user(f).Select("Box", 1); }, {"box.click"}},
    };
    for (const TCase& c : cases) {
        // A new form per case keeps one case's selection or ticks from deciding whether the next
        // one counts as a change.
        TEventForm form;
        if (c.Before) c.Before(form);
        // Drops what the preparation fired, so that only the tested step is compared.
        form.Events.clear();
        c.Act(form);
        EXPECT_EQ(form.Events, c.Fired) << c.Change;
    }
}

// The press order of a check list, recorded with the selected row at each step.
class CheckListTest : public ::testing::Test {
protected:
    // Six rows of 17 pixels in a height of 60 leave three rows fully visible (51 pixels) and part
    // of a fourth. Each row carries 100 plus its index, which shows later whether integers stay
    // with their rows.
    CheckListTest() {
        Form.SetBounds(0, 0, 400, 300);
        List = Make<TCheckListBox>(Form, "List");
        List->SetBounds(10, 10, 200, 60);
        List->SetItemHeight(17);
        for (int i = 0; i < 6; ++i) List->Items().AddObject("Item " + std::to_string(i), 100 + i);
        // Logging the selected row here shows that selection has already moved when the handler
        // runs.
        List->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
            Log.push_back("down " + std::to_string(List->ItemIndex()));
        };
        // Logs the tick as the handler sees it, which proves the toggle comes before the event.
        List->OnClickCheck = [this](TObject*) {
            Log.push_back("check " + std::to_string(List->ItemIndex()) + (List->Checked(List->ItemIndex()) ? " on" : " off"));
        };
        List->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) { Log.push_back("up"); };
        List->OnClick = [this](TObject*) { Log.push_back("click"); };
        Form.Show();
    }
    // Clears the log first, so the result holds the events of this one press.
    std::vector<std::string> Press(int x, int y) {
        Log.clear();
        List->UserClickAt(mbLeft, 0, x, y);
        return Log;
    }
    TForm Form{nullptr};
    TCheckListBox* List;
    std::vector<std::string> Log;
};

TEST_F(CheckListTest, PressSelectsTheRowThenRunsMouseDownThenTogglesOnlyOnTheBox) {
    const int cw = List->CheckWidth();
    EXPECT_EQ(cw, TextMetrics().CheckBoxWidth(96) + 2);
    // On the text: selected before the handler runs, not toggled.
    EXPECT_EQ(Press(cw, 17 + 5), (std::vector<std::string>{"down 1", "up", "click"}));
    EXPECT_FALSE(List->Checked(1));
    // On the box: toggled after the handler, then the click-check event.
    EXPECT_EQ(Press(cw - 1, 34 + 5), (std::vector<std::string>{"down 2", "check 2 on", "up", "click"}));
    EXPECT_TRUE(List->Checked(2));
    // Below the last visible row of a short list nothing is chosen or toggled.
    List->Items().Delete(5);
    List->Items().Delete(4);
    List->Items().Delete(3);
    // Three rows end at pixel 51, so y = 55 hits none. The handlers for down and up still run, and
    // row 2 stays selected from the press before.
    EXPECT_EQ(Press(5, 55), (std::vector<std::string>{"down 2", "up"}));
    // Space toggles the selected row the same way.
    Log.clear();
    std::uint16_t key = VK_SPACE;
    List->KeyDown(key, 0);
    // The list zeroes the key to mark it as handled.
    EXPECT_EQ(key, 0);
    // The keyboard path gives the click-check event alone, with no mouse events and no click.
    EXPECT_EQ(Log, (std::vector<std::string>{"check 2 off"}));
    // Rows keep their integers.
    EXPECT_EQ(List->Items().Objects(2), 102);
}

TEST_F(CheckListTest, AListThatTogglesOnTextPressesTogglesEveryPressExactlyOnce) {
    // A list that ticks a row wherever it is pressed: its mouse-down handler toggles
    // presses on the text, the list itself presses on the box.
    int toggles = 0;
    List->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int x, int y) {
        // Passing true asks for existing rows only, so a press below them gives a negative row.
        const int row = List->ItemAtPos(TPoint{x, y}, true);
        if (row < 0) return;
        const TRect r = List->ItemRect(row);
        const int cw = List->CheckWidth();
        // Right to left, the box sits at the right edge. With r.Right = 200, x = 200 - cw gives 0
        // and counts as text, while one pixel more gives 1 and counts as the box. Left to right,
        // the box covers x from 0 to cw - 1.
        const bool onBox = List->UseRightToLeftAlignment() ? (x + cw - r.Right > 0 && x + cw - r.Right < cw)
                                                           : x - r.Left < cw;
        if (!onBox) {
            // Ticking from code does not fire OnClickCheck, so this toggle has to be counted by
            // hand and cannot be counted twice.
            List->SetChecked(row, !List->Checked(row));
            ++toggles;
        }
    };
    // Counts the toggles the list makes itself, for presses on the box.
    List->OnClickCheck = [&](TObject*) { ++toggles; };
    struct TCase {
        TBiDiMode Mode;
        int X;
        bool OnBox;
    };
    const int cw = List->CheckWidth();
    // The positions sit on both sides of the box edge in each reading direction. If handler and
    // list disagreed by a pixel, a press there would toggle twice or not at all.
    const TCase cases[] = {
        {bdLeftToRight, 1, true}, {bdLeftToRight, cw - 1, true}, {bdLeftToRight, cw, false}, {bdLeftToRight, 150, false},
        {bdRightToLeft, 199, true}, {bdRightToLeft, 200 - cw + 1, true}, {bdRightToLeft, 200 - cw, false}, {bdRightToLeft, 3, false},
    };
    for (const TCase& c : cases) {
        List->SetBiDiMode(c.Mode);
        toggles = 0;
        // The tick carries over from case to case, so each press is compared with the state just
        // before it.
        const bool before = List->Checked(0);
        List->UserClickAt(mbLeft, 0, c.X, 5);
        EXPECT_EQ(toggles, 1) << c.X;
        EXPECT_NE(List->Checked(0), before) << c.X;
    }
}

TEST_F(CheckListTest, TickingARowScrollsItIntoViewAndClicksItsBox) {
    TDialogUser user(Form);
    user.ToggleRow("List", 5);
    EXPECT_TRUE(List->Checked(5));
    EXPECT_EQ(List->ItemIndex(), 5);
    // Scrolling goes just far enough: with rows 3, 4 and 5 in view, row 5 is the last that fits.
    EXPECT_EQ(List->TopIndex(), 3);  // three rows of 17 fit into 60 pixels
    // Third row from the top, so it starts at 2 * 17 = 34. Rectangles are relative to the scrolled
    // view.
    EXPECT_EQ(List->ItemRect(5), (TRect{0, 34, 200, 51}));
    EXPECT_EQ(Log, (std::vector<std::string>{"down 5", "check 5 on", "up", "click"}));
    EXPECT_THROW(user.ToggleRow("List", 6), EUserActionError);
    // Rows and their ticks follow insertions; a cleared list has none.
    List->Items().Insert(0, "First");
    // The row inserted at the front moves row 5 to 6, and its tick and the selection move along.
    EXPECT_TRUE(List->Checked(6));
    EXPECT_FALSE(List->Checked(0));
    EXPECT_EQ(List->ItemIndex(), 6);
    List->Items().BeginUpdate();
    List->Clear();
    List->Items().EndUpdate();
    // Clearing within an update must leave the begin and end calls balanced.
    EXPECT_EQ(List->Items().UpdateCount(), 0);
    EXPECT_EQ(List->ItemIndex(), -1);
    EXPECT_THROW(List->Checked(0), EStringListError);
}

TEST(ListBoxTest, RowsArePlacedFromTheTopIndex) {
    TForm form(nullptr);
    auto* box = Make<TListBox>(form, "Box");
    box->SetBounds(0, 0, 100, 50);
    box->SetItemHeight(10);
    for (const char* s : {"a", "b", "c"}) box->Items().Add(s);
    EXPECT_EQ(box->ItemAtPos(TPoint{5, 15}, true), 1);
    // y = 45 would be row 4, but only three rows exist. With true that is no row; with false it is
    // the item count, 3, the place after the last row.
    EXPECT_EQ(box->ItemAtPos(TPoint{5, 45}, true), -1);
    EXPECT_EQ(box->ItemAtPos(TPoint{5, 45}, false), 3);
    EXPECT_EQ(box->ItemAtPos(TPoint{5, 55}, false), -1);  // outside the client area
    box->SetTopIndex(1);
    // With row 1 on top, y = 5 falls in row 1, and row 2 begins at pixel 10.
    EXPECT_EQ(box->ItemAtPos(TPoint{5, 5}, true), 1);
    EXPECT_EQ(box->ItemRect(2), (TRect{0, 10, 100, 20}));
    // An index that names no row gives an empty rectangle rather than an exception.
    EXPECT_EQ(box->ItemRect(-1), TRect{});
    // The selection follows the rows; out of range means none.
    box->SetItemIndex(2);
    box->Items().Delete(0);
    // Deleting a row above the selected one shifts the index from 2 to 1, so the same item stays
    // selected.
    EXPECT_EQ(box->ItemIndex(), 1);
    box->Items().Delete(1);
    // Deleting the selected row itself leaves nothing selected, whereas a radio group moves to its
    // new last item.
    EXPECT_EQ(box->ItemIndex(), -1);
    box->SetItemIndex(7);
    EXPECT_EQ(box->ItemIndex(), -1);
    // A right press selects nothing by itself.
    box->SetItemIndex(0);
    box->UserClickAt(mbRight, 0, 5, 5);
    EXPECT_EQ(box->ItemIndex(), 0);
    // Item heights scale with the form.
    box->ChangeScale(3, 2);
    // Scaling by 3/2 turns 10 into 15.
    EXPECT_EQ(box->ItemHeight(), 15);
}

TEST(RadioGroupTest, ItemsHaveTheirOwnButtonsWithTheirOwnSettings) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto* group = Make<TRadioGroup>(form, "Group");
    group->SetCaption("CLASSIFICATION");
    for (const char* s : {"PUBLIC", "RESTRICTED", "&SECRET"}) group->Items().Add(s);
    // The group owns and holds the buttons; the form's components do not include them.
    ASSERT_EQ(group->ButtonCount(), 3);
    EXPECT_EQ(group->Buttons(2).Owner(), group);
    EXPECT_EQ(group->Buttons(2).Parent(), group);
    EXPECT_EQ(group->Buttons(2).Caption(), "&SECRET");
    // Counts the group alone; its three buttons belong to the group.
    EXPECT_EQ(form.ComponentCount(), 1);
    EXPECT_THROW(group->Buttons(3), EStringListError);

    // This reference is used after items are added, so the group must keep its button objects in
    // place instead of rebuilding them.
    TRadioButton& restricted = group->Buttons(1);
    restricted.SetHint("Handle with care");
    restricted.SetShowHint(true);
    restricted.SetWordWrap(true);
    // Changes a copy of the font and hands it back, so the button's other font settings are kept.
    TFont red = restricted.Font();
    red.Color = clRed;
    restricted.SetFont(red);
    group->Buttons(0).SetEnabled(false);
    // Buttons belong to positions: adding and renaming items keeps their settings.
    group->Items().Add("TOP SECRET");
    group->Items().SetStrings(1, "RESTRICTED (R)");
    // Same address as before: renaming updates the existing button's caption and leaves its hint
    // and font alone.
    EXPECT_EQ(&group->Buttons(1), &restricted);
    EXPECT_EQ(restricted.Caption(), "RESTRICTED (R)");
    EXPECT_EQ(restricted.Hint(), "Handle with care");
    EXPECT_EQ(restricted.Font().Color, clRed);
    EXPECT_FALSE(group->Buttons(0).Enabled());

    // The index is kept within the items.
    group->SetItemIndex(10);
    // Too large an index is cut to the last item, 3 of 0 to 3; a negative one becomes -1, no
    // choice.
    EXPECT_EQ(group->ItemIndex(), 3);
    EXPECT_TRUE(group->Buttons(3).Checked());
    group->SetItemIndex(-4);
    EXPECT_EQ(group->ItemIndex(), -1);
    group->SetItemIndex(3);
    group->Items().Delete(3);
    // Removing the chosen last item moves the choice to the item that is now last.
    EXPECT_EQ(group->ItemIndex(), 2);
    EXPECT_EQ(group->ButtonCount(), 3);
    group->SetItemIndex(-1);

    // The user chooses enabled items, by position or caption without markers.
    form.Show();
    TDialogUser user(form);
    // Position 0 is the button disabled above, so the user cannot reach it by index or by caption.
    EXPECT_THROW(user.Select("Group", 0), EUserActionError);
    EXPECT_THROW(user.Click("PUBLIC"), EUserActionError);  // a disabled button
    // The item reads "&SECRET"; the user names it as it is seen, without the marker.
    user.Select("Group", "SECRET");
    EXPECT_EQ(group->ItemIndex(), 2);
    user.Click("RESTRICTED (R)");
    EXPECT_EQ(group->ItemIndex(), 1);
    EXPECT_THROW(user.Select("Group", "CONFIDENTIAL"), EUserActionError);

    group->Items().Clear();
    EXPECT_EQ(group->ItemIndex(), -1);
    EXPECT_EQ(group->ButtonCount(), 0);
}

TEST(RadioGroupTest, ButtonsAreArrangedInColumnsBelowTheCaption) {
    TForm form(nullptr);
    auto* group = Make<TRadioGroup>(form, "Group");
    group->SetBounds(0, 0, 185, 105);
    for (const char* s : {"A", "B", "C"}) group->Items().Add(s);
    const int line = TextMetrics().LineHeight(group->Font());  // 15 for Tahoma 8 pt
    // Stops the test early if the font's line height differs, as the rectangles below are worked
    // out from 15.
    ASSERT_EQ(line, 15);
    // 105 - 15 - 5 = 85 pixels for three rows of 28, the odd pixel split above.
    EXPECT_EQ(group->Buttons(0).BoundsRect(), Bounds(8, 16, 175, 28));
    // Two rows further down: 16 + 2 * 28 = 72.
    EXPECT_EQ(group->Buttons(2).BoundsRect(), Bounds(8, 72, 175, 28));
    group->Items().Add("D");
    group->SetColumns(2);
    // Four items in two columns make two rows of 42, again with one pixel left over. Items fill a
    // column downwards first, so index 2 heads the second column at 8 + 87 = 95.
    EXPECT_EQ(group->Buttons(2).BoundsRect(), Bounds(95, 16, 87, 42));
    group->SetBiDiMode(bdRightToLeft);
    group->SetWidth(186);
    // (186 - 10) / 2 = 88 is the column width. Right to left, the first column lies against the
    // right edge, 8 pixels in.
    EXPECT_EQ(group->Buttons(0).Left(), 186 - 8 - 88);
}

TEST(LabelTest, AutomaticSizeFollowsTheCaption) {
    TForm form(nullptr);
    auto* label = Make<TLabel>(form, "Label");
    const TFont& font = label->Font();
    // The pixel widths below hold for this font height only.
    ASSERT_EQ(font.Height, -11);
    label->SetCaption("&Hello");
    // H e l l o: 6 + 6 + 3 + 3 + 6, one line of 15.
    EXPECT_EQ(label->Width(), 24);
    EXPECT_EQ(label->Height(), 15);
    EXPECT_EQ(label->DisplayText(), "Hello");
    label->SetShowAccelChar(false);
    // With markers off the ampersand is drawn as text and adds 6 pixels.
    EXPECT_EQ(label->Width(), 30);
    // Several lines: the widest line, one line height each.
    label->SetCaption("ab\r\nabcd\nx");
    EXPECT_EQ(label->Width(), TextMetrics().TextWidth(font, "abcd"));
    // Both "\r\n" and a bare "\n" count as one break, which makes three lines.
    EXPECT_EQ(label->Height(), 45);
    // An empty caption still takes a line.
    label->SetCaption("");
    EXPECT_EQ(label->Height(), 15);
    EXPECT_EQ(label->Width(), TextMetrics().TextWidth(font, " "));

    // Word-wrapped: the width stays, the height follows the wrapped text.
    label->SetAutoSize(false);
    // Automatic size is off while the caption and bounds are set, so the height of 0 stays until
    // it is switched on again.
    label->SetWordWrap(true);
    label->SetCaption("one and three");
    label->SetBounds(12, 40, 40, 0);
    EXPECT_EQ(label->Height(), 0);
    label->SetAutoSize(true);
    EXPECT_EQ(label->BoundsRect(), Bounds(12, 40, 40, 30));  // "one and" (39 pixels) / "three"
    TFont bigger = font;
    bigger.Height = -22;
    label->SetFont(bigger);
    // A new font alone triggers the measuring again, still at the fixed width of 40.
    EXPECT_EQ(label->Height(), TextMetrics().WrappedHeight(bigger, "one and three", 40));

    // Right-aligned text keeps its right edge.
    auto* right = Make<TLabel>(form, "Right");
    right->SetBounds(100, 0, 50, 15);
    right->SetAlignment(taRightJustify);
    right->SetCaption("abc");
    // The right edge was at 100 + 50 = 150. Shrinking to 18 pixels therefore moves the left edge
    // to 132.
    EXPECT_EQ(right->Left() + right->Width(), 150);
    EXPECT_EQ(right->Width(), 18);
}

// A password field zero-fills the text it lets go of. The old buffer is inspected while
// the string still owns it: a shorter text keeps the string's capacity.
TEST(EditTest, PasswordFieldWipesTheTextItReplaces) {
    TForm form(nullptr);
    const std::string secret = "correct horse battery staple";
    // Types the secret, remembers where its bytes lie, replaces the text by a single letter and
    // returns what is left in the same memory. The letter and its terminator take two bytes, so
    // the remaining 26 of the 28 are compared.
    auto bytesLeft = [&](TEdit& edit, auto change) {
        edit.UserType(secret);
        const char* buffer = edit.Text().data();
        change(edit);
        // If the string had moved to another buffer, the bytes read below would say nothing about
        // the old text.
        EXPECT_EQ(edit.Text().data(), buffer) << "the test needs the buffer kept";
        // Past the new text and its terminator.
        return std::string(buffer + 2, secret.size() - 2);
    };
    auto* plain = Make<TEdit>(form, "Plain");
    // The ordinary field leaves the old bytes behind. This shows that the probe can see leftovers,
    // so the zeros found below mean something.
    EXPECT_EQ(bytesLeft(*plain, [](TEdit& e) { e.SetText("x"); }), secret.substr(2));

    const std::string zeros(secret.size() - 2, '\0');
    auto* masked = Make<TEdit>(form, "Masked");
    masked->SetPasswordChar('*');
    EXPECT_EQ(bytesLeft(*masked, [](TEdit& e) { e.SetText("x"); }), zeros);
    // Typing replaces the text on a different path than code does and has to wipe it as well.
    EXPECT_EQ(bytesLeft(*masked, [](TEdit& e) { e.UserType("y"); }), zeros);
    // Showing the typed characters does not make the field an ordinary one.
    masked->SetPasswordChar(0);
    // Once a field has had a password character, wiping stays on even after the character is
    // removed.
    EXPECT_EQ(bytesLeft(*masked, [](TEdit& e) { e.SetText("x"); }), zeros);
    EXPECT_EQ(masked->Text(), "x");
}

TEST(EditTest, PasswordHintReadOnlyAndMemoText) {
    TForm form(nullptr);
    auto* edit = Make<TEdit>(form, "Secret");
    edit->SetPasswordChar('*');
    edit->SetTextHint("Filter");
    EXPECT_EQ(edit->BoundsRect(), Bounds(0, 0, 121, 21));
    int changes = 0;
    edit->OnChange = [&](TObject*) { ++changes; };
    edit->UserType("s3cret");
    EXPECT_EQ(edit->Text(), "s3cret");  // masking changes the look, never the text
    edit->SetPasswordChar(0);
    EXPECT_EQ(edit->Text(), "s3cret");
    // Typing counts once; removing the mask is no change of text and fires nothing.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(edit->TextHint(), "Filter");
    edit->SetReadOnly(true);
    EXPECT_THROW(edit->UserType("x"), EUserActionError);

    auto* memo = Make<TMemo>(form, "Memo");
    memo->SetScrollBars(ssVertical);
    memo->UserType("line 1\r\nline 2");
    // A memo keeps the CR LF pair as typed.
    EXPECT_EQ(memo->Text(), "line 1\r\nline 2");
    EXPECT_EQ(memo->ScrollBars(), ssVertical);
}

TEST(ComboBoxTest, LinesCarryIntegersAndTheTextFollowsTheChoice) {
    TForm form(nullptr);
    auto* combo = Make<TComboBox>(form, "Combo");
    // The attached integer may be negative, so -1 is an ordinary value here and does not mean that
    // the line has none.
    combo->Items().AddObject("(no downgrade)", -1);
    combo->Items().AddObject("PUBLIC", 0);
    combo->Items().AddObject("OFFICIAL", 2);
    combo->SetDropDownWidth(220);
    EXPECT_EQ(combo->DropDownWidth(), 220);
    combo->SetItemIndex(2);
    EXPECT_EQ(combo->Text(), "OFFICIAL");
    EXPECT_EQ(combo->Items().Objects(combo->ItemIndex()), 2);
    combo->Items().Delete(0);
    // The choice follows its line: with the first line gone, "OFFICIAL" moves from 2 to 1.
    EXPECT_EQ(combo->ItemIndex(), 1);
    combo->SetItemIndex(5);
    // Unlike the radio group, a combo box does not cut an index that is too large; it drops the
    // choice and the text with it.
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), "");

    // Typing: a text equal to a line chooses it, any other none; both fire OnChange.
    std::vector<int> seen;
    // Records the index inside the handler, so the choice must already match the text when
    // OnChange runs.
    combo->OnChange = [&](TObject*) { seen.push_back(combo->ItemIndex()); };
    combo->UserType("official");
    combo->UserType("Minutes");
    EXPECT_EQ(seen, (std::vector<int>{1, -1}));
    EXPECT_EQ(combo->Text(), "Minutes");
    combo->Items().Clear();
    // Clearing the lines also removes the free text that matched none of them.
    EXPECT_EQ(combo->Text(), "");

    // A drop-down list shows only its lines and takes no typing.
    combo->SetStyle(csDropDownList);
    combo->Items().Add("grey");
    combo->SetText("GREY");
    EXPECT_EQ(combo->ItemIndex(), 0);
    // In this style the text shown is the line's own spelling, not the one passed in.
    EXPECT_EQ(combo->Text(), "grey");
    combo->SetText("purple");
    // A text without a matching line clears the choice instead of being kept as free text.
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), "");
    EXPECT_THROW(combo->UserType("grey"), EUserActionError);
    EXPECT_THROW(combo->UserSelect(3), EUserActionError);
}

TEST(DatePickerTest, HoldsADateAndReportsOnlyTheUsersChanges) {
    TForm form(nullptr);
    auto* picker = Make<TDateTimePicker>(form, "Review");
    EXPECT_EQ(picker->Date(), rtl::Date());
    int changes = 0;
    picker->OnChange = [&](TObject*) { ++changes; };
    picker->SetDate(rtl::EncodeDateTime(2024, 5, 6, 13, 30, 0, 0));
    // Only the day is kept; the 13:30 is cut off.
    EXPECT_EQ(picker->Date(), rtl::EncodeDate(2024, 5, 6));
    picker->UserType("2024-05-06");
    // The change from code is silent, and typing the date already held is no change either.
    EXPECT_EQ(changes, 0);
    picker->UserType("2025-01-31");
    EXPECT_EQ(picker->Date(), rtl::EncodeDate(2025, 1, 31));
    EXPECT_EQ(changes, 1);
    // The picker takes exactly four, two and two digits with dashes, naming a day that exists. The
    // list breaks that by a 30 February, a one-digit month, another order, a stray letter and an
    // empty text. No rejected entry counts as a change.
    for (const char* bad : {"2025-02-30", "2025-1-31", "31.01.2025", "2025-01-3x", ""})
        EXPECT_THROW(picker->UserType(bad), EUserActionError) << bad;
    EXPECT_EQ(changes, 1);
}

TEST(RichEditTest, ParagraphsOfAttributedRunsWithPlainTextInCrLf) {
    TForm form(nullptr);
    auto* re = Make<TRichEdit>(form, "Output");
    TFont base("Tahoma", 0);
    base.SetSize(10);
    re->SetFont(base);
    re->Clear();
    // Clearing resets the attributes for the next insertion to those of the control's font.
    EXPECT_EQ(re->SelAttributes(), (TTextAttributes{clWindowText, "Tahoma", 10, 0}));

    // Attributes set here apply to text inserted afterwards, so each SetSelText below makes a run
    // with the values current at that moment.
    re->SelAttributes().Color = clRed;
    re->SelAttributes().Style = fsBold;
    re->SetParagraphAlignment(taCenter);
    re->SetSelText("RESTRICTED");
    re->SelAttributes() = TTextAttributes{clNavy, "Arial", 8, fsItalic};
    // The "\r" ends the first paragraph after " REL", so one call adds to two paragraphs.
    re->SetSelText(" REL\rCategory");
    re->SetParagraphAlignment(taRightJustify);
    // "\r\n" is one break and "\n" another, which gives "last" its own paragraph and leaves an
    // empty fourth.
    re->SetSelText("\r\nlast\n");

    const auto& paras = re->Paragraphs();
    ASSERT_EQ(paras.size(), 4u);
    ASSERT_EQ(paras[0].Runs.size(), 2u);
    EXPECT_EQ(paras[0].Runs[0].Text, "RESTRICTED");
    EXPECT_EQ(paras[0].Runs[0].Attributes, (TTextAttributes{clRed, "Tahoma", 10, fsBold}));
    EXPECT_EQ(paras[0].Runs[1].Text, " REL");
    EXPECT_EQ(paras[0].Runs[1].Attributes.Name, "Arial");
    // A break splits the paragraph; the new one takes its alignment.
    EXPECT_EQ(paras[0].Alignment, taCenter);
    EXPECT_EQ(paras[1].Alignment, taRightJustify);
    // A paragraph made by a break inherits the alignment of the one it was split from.
    EXPECT_EQ(paras[2].Alignment, taRightJustify);
    EXPECT_EQ(paras[3].Runs.size(), 0u);
    // However the breaks were passed in, reading the text gives CR LF.
    EXPECT_EQ(re->Text(), "RESTRICTED REL\r\nCategory\r\nlast\r\n");

    // An empty name or a size below 1 keeps the font's.
    re->Clear();
    re->SelAttributes().Name = "";
    re->SelAttributes().Size = 0;
    re->SetSelText("x");
    // The fallbacks are resolved on insertion, so the stored run holds a real name and size.
    EXPECT_EQ(re->Paragraphs()[0].Runs[0].Attributes, (TTextAttributes{clWindowText, "Tahoma", 10, 0}));
    // Text set from code replaces the content.
    re->SetText("one\ntwo");
    // Without a trailing break there is no empty last paragraph.
    EXPECT_EQ(re->Paragraphs().size(), 2u);
    EXPECT_EQ(re->Text(), "one\r\ntwo");
    // A read-only rich edit is shown text, and the user cannot type into it.
    re->SetReadOnly(true);
    EXPECT_EQ(re->DisplayText(), "one\r\ntwo");
    EXPECT_THROW(re->UserType("x"), EUserActionError);
}

TEST(RichEditTest, HeightFollowsTheTextAtItsWidthThroughTheResizeRequest) {
    TForm form(nullptr);
    auto* re = Make<TRichEdit>(form, "Output");
    re->SetWidth(100);
    std::vector<int> requested;
    // Changes the height from inside the request, as forms do to fit the text, so the request must
    // not be raised again by that change. The 5 extra pixels tell the handler's height from the
    // bare text height.
    re->OnResizeRequest = [&](TObject*, const TRect& r) {
        requested.push_back(r.Height());
        re->SetHeight(r.Height() + 5);
    };
    re->Clear();
    // Tahoma 8 pt: lines of 15; "one two three" is 75 pixels wide, with "four" 102.
    re->SetSelText("one two three four five six");
    // "four" would reach 102 pixels, beyond the width of 100, so the text takes two lines.
    EXPECT_EQ(re->Height(), 2 * 15 + 5);
    re->SetSelText("\r");
    EXPECT_EQ(re->Height(), 3 * 15 + 5);  // the empty last paragraph is a line too
    // Narrower, the same text needs more lines: "one two", "three", "four five", "six".
    re->SetWidth(50);
    // Four wrapped lines and the empty paragraph make five.
    EXPECT_EQ(re->Height(), 5 * 15 + 5);
    // Measures for a width passed in, without touching the control: one line for the text and one
    // for the empty paragraph.
    EXPECT_EQ(re->ContentHeight(1000), 2 * 15);
    re->SetWidth(100);
    // A larger run makes its line taller.
    re->Clear();
    // Even an empty rich edit asks for one line.
    EXPECT_EQ(re->Height(), 15 + 5);
    re->SelAttributes().Size = 16;
    re->SetSelText("Big");
    re->SelAttributes().Size = 8;
    re->SetSelText(" small");
    // 16 points at 96 dpi are about 21 pixels, hence the font height of -21. The largest run on
    // the line sets its height.
    EXPECT_EQ(re->Height(), TextMetrics().LineHeight(TFont("Tahoma", -21)) + 5);
    // Only changes of the wanted size are requested.
    const std::size_t count = requested.size();
    // The added letters sit on a line already made tall by "Big", so the wanted height is
    // unchanged; setting the height directly is no change of the text either.
    re->SetSelText("er");
    re->SetHeight(200);
    EXPECT_EQ(requested.size(), count);
}

TEST(ExtraControlsTest, ProgressImageShapeAndGlyphButtons) {
    TForm form(nullptr);
    auto* bar = Make<TProgressBar>(form, "Bar");
    bar->SetPosition(150);
    // Positions outside 0 to 100 are cut to the nearer end.
    EXPECT_EQ(bar->Position(), 100);
    bar->SetPosition(-3);
    EXPECT_EQ(bar->Position(), 0);
    bar->SetStep(1);
    bar->StepIt();
    EXPECT_EQ(bar->Position(), 1);
    bar->SetPosition(80);
    bar->SetMax(50);
    // Lowering the maximum pulls the position of 80 down with it.
    EXPECT_EQ(bar->Position(), 50);

    auto* image = Make<TImage>(form, "Icon");
    image->SetBounds(0, 0, 64, 48);
    TIcon warning;
    warning.LoadStock(siWarning);
    image->Picture().SetIcon(warning);
    EXPECT_EQ(image->Picture().Icon().Stock(), siWarning);
    TIcon again;
    again.LoadStock(siWarning);
    TIcon question;
    question.LoadStock(siQuestion);
    // Icons loaded from the same stock entry share a handle, and different entries have different
    // ones.
    EXPECT_EQ(again.Handle(), warning.Handle());
    EXPECT_NE(question.Handle(), warning.Handle());
    EXPECT_EQ(question.Stock(), siQuestion);
    // A stock icon is known by its kind and carries no image data of its own.
    EXPECT_TRUE(question.Data().empty());
    TBitmap bitmap(20, 10);
    image->Picture().Assign(&bitmap);
    bitmap.SetSize(1, 1);  // the picture holds a copy
    EXPECT_EQ(image->Picture().Width(), 20);
    // Assigning a bitmap replaces the icon held before.
    EXPECT_EQ(image->Picture().Icon().Stock(), siNone);
    EXPECT_EQ(image->DestRect(), (TRect{0, 0, 20, 10}));
    image->SetCenter(true);
    // (64 - 20) / 2 = 22 and (48 - 10) / 2 = 19 give the left and top of the centred image.
    EXPECT_EQ(image->DestRect(), (TRect{22, 19, 42, 29}));
    image->SetStretch(true);
    // Stretching wins over centring and fills the whole control.
    EXPECT_EQ(image->DestRect(), (TRect{0, 0, 64, 48}));
    image->Picture().Assign(nullptr);
    EXPECT_TRUE(image->Picture().Empty());

    // Glyph left of the caption with margin and spacing; above an empty caption.
    auto* entry = Make<TSpeedButton>(form, "Entry");
    entry->SetBounds(0, 0, 142, 40);
    entry->SetFlat(true);
    entry->SetMargin(3);
    entry->SetSpacing(6);
    entry->Glyph().SetSize(20, 20);
    entry->SetCaption("Secret");
    const int textWidth = TextMetrics().TextWidth(entry->Font(), "Secret");
    // The margin gives the left edge, and (40 - 20) / 2 = 10 centres the glyph vertically.
    EXPECT_EQ(entry->Face().Glyph, Bounds(3, 10, 20, 20));
    // Left is 3 + 20 + 6 = 29. The spare height of 40 - 15 = 25 halves to 12.5 and is rounded up
    // to 13.
    EXPECT_EQ(entry->Face().Caption, Bounds(29, 13, textWidth, 15));
    entry->SetMargin(-1);
    // A margin of -1 centres glyph, spacing and caption together as one block.
    EXPECT_EQ(entry->Face().Glyph.Left, (142 - (20 + 6 + textWidth)) / 2);
    auto* stamp = Make<TSpeedButton>(form, "Stamp");
    stamp->SetBounds(0, 0, 64, 64);
    stamp->SetLayout(blGlyphTop);
    stamp->SetMargin(0);
    stamp->SetSpacing(0);
    stamp->Glyph().SetSize(64, 64);
    EXPECT_EQ(stamp->Face().Glyph, Bounds(0, 0, 64, 64));
    // A push button with a glyph still sets the form's result before its handler.
    auto* verify = Make<TBitBtn>(form, "Verify");
    verify->SetModalResult(mrOk);
    verify->Glyph().SetSize(50, 50);
    verify->SetBounds(0, 0, 120, 42);
    // A glyph taller than the button gets a negative top: -7 / 2 is cut towards zero to -3, so it
    // overhangs at both ends.
    EXPECT_EQ(verify->Face().Glyph.Top, (42 - 50 + 1) / 2);
    verify->Click();
    // No handler is assigned, so the result comes from the click itself.
    EXPECT_EQ(form.ModalResult(), mrOk);
}

TEST(ColorTextTest, NamesWebColoursAndNumbers) {
    struct TCase {
        const char* Text;
        TColor Color;
    };
    // Colours are stored as blue, green, red, so "#FF8000" turns into 0x0080FF, and the short
    // "#f80" first doubles each digit to FF8800. After "$" or "0x" the number is already in stored
    // order and is taken as it is. Names ignore case, and "$FFFFFFFF" fills all 32 bits and
    // becomes -1.
    const TCase cases[] = {
        {"clRed", clRed},          {"CLMAROON", clMaroon},     {"clBtnFace", clBtnFace},
        {"clNone", clNone},        {"clSkyBlue", 0xF0CAA6},    {"#FF8000", 0x0080FF},
        {"#f80", 0x0088FF},        {"$00FF00", 0x00FF00},      {"0x009AD9", 0x009AD9},
        {"0X009ad9", 0x009AD9},    {"255", 255},               {"-1", -1},
        {"$FFFFFFFF", -1},
    };
    for (const TCase& c : cases) EXPECT_EQ(StringToColor(c.Text), c.Color) << c.Text;
    // Refused are a name without its "cl", a wrong digit count or letter after "#", a bare prefix,
    // a number too long for 32 bits, and blanks on either side.
    for (const char* bad : {"", "red", "#12345", "#GG0000", "0x", "$", "0x123456789", " 12", "12 "}) {
        // Caught by hand because the message is checked too; it has to quote the input unchanged,
        // blanks included.
        try {
            StringToColor(bad);
            ADD_FAILURE() << bad;
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
        }
    }
    // System colours are looked up and become real ones, while an ordinary colour such as clRed
    // comes back as it was.
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
    EXPECT_EQ(ColorToRGB(clGrayText), 0x6D6D6D);
    EXPECT_EQ(ColorToRGB(clInfoBk), 0xE1FFFF);
    EXPECT_EQ(ColorToRGB(clRed), clRed);
}

}  // namespace
