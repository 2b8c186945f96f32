/*
 * Drives a filtered check list on a real form, by clicks, typing and direct calls, and checks
 * which rows, ticks, count text and change events follow. The fixture's form starts with the items
 * Alpha, Cab, Delta and Abbey. Ticks are read in two ways, by visible row from the list box and by
 * item index from the list object, and the two numberings part as soon as a filter hides
 * something. Presses and group toggles raise the change counter, while setting ticks, clearing
 * them and adding items from code leave it alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/ReleaseForm.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"

namespace {

using namespace vcl;
using sorvane::TFilteredCheckList;

// The form is the control's owner and frees it, so the returned pointer must not be deleted. The
// name is what the tests later use to address the control.
template <class T>
T* Place(TForm& form, const std::string& name, TRect bounds) {
    auto* c = new T(&form);
    c->SetName(name);
    c->SetParent(&form);
    c->SetBoundsRect(bounds);
    return c;
}

// A shown form with a filtered list over "List", "Filter" and "Count", as the
// classification dialog has them; every change event is counted.
class TListForm : public TForm {
  public:
    TListForm() : TForm(nullptr) {
        SetCaption("Releases");
        SetBounds(0, 0, 400, 300);
        Box = Place<TCheckListBox>(*this, "List", Bounds(10, 40, 200, 150));
        Filter = Place<TEdit>(*this, "Filter", Bounds(10, 10, 200, 21));
        CountLabel = Place<TLabel>(*this, "Count", Bounds(220, 10, 100, 17));
        List = std::make_unique<TFilteredCheckList>(Box, Filter, CountLabel);
        List->OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, List.get());
            ++Changes;
        };
        // The change handler is already attached here, yet tests start with zero changes because
        // Add fires no event. The hint text is checked by the press tests.
        for (const char* item : {"Alpha", "Cab", "Delta", "Abbey"})
            List->Add(item, std::string("hint ") + item);
        Show();
    }
    // The list works on controls that the base class frees, so it has to go before that destructor
    // runs.
    ~TListForm() override { List.reset(); }

    // The texts of the rows the person sees, and their ticks.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int r = 0; r < Box->Count(); ++r) rows.push_back(Box->Items().Strings(r));
        return rows;
    }
    // Indexed by visible row, so a hidden item has no entry here.
    std::vector<bool> RowTicks() const {
        std::vector<bool> ticks;
        for (int r = 0; r < Box->Count(); ++r) ticks.push_back(Box->Checked(r));
        return ticks;
    }
    // Indexed by item in the order of adding, hidden ones included.
    std::vector<bool> ItemTicks() const {
        std::vector<bool> ticks;
        for (int i = 0; i < List->Count(); ++i) ticks.push_back(List->GetChecked(i));
        return ticks;
    }

    TCheckListBox* Box;
    TEdit* Filter;
    TLabel* CountLabel;
    std::unique_ptr<TFilteredCheckList> List;
    int Changes = 0;
};

class FilteredCheckListTest : public ::testing::Test {
  protected:
    FilteredCheckListTest() { Screen().SetPixelsPerInch(96); }
    // Members are built in this order and destroyed in reverse, so the loop and the dialog driver
    // exist for the form's whole life.
    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;  // an error box would fail the test
    TListForm Form;
    TDialogUser User{Form};
};

TEST_F(FilteredCheckListTest, AFilterHidesRowsButKeepsTheirTicks) {
    User.ToggleRow("List", 1);  // Cab
    User.ToggleRow("List", 2);  // Delta
    EXPECT_EQ(Form.Changes, 2);

    // Blanks around the filter do not count, and case does not matter.
    User.Type("Filter", "  ab ");
    // The match is on any part of the text: "ab" is found at the end of Cab and at the start of
    // Abbey.
    EXPECT_EQ(Form.Rows(), (std::vector<std::string>{"Cab", "Abbey"}));
    EXPECT_EQ(Form.RowTicks(), (std::vector<bool>{true, false}));
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, true, true, false}));
    // Cab and Delta are ticked and Delta is filtered out, which gives 2 and 1. The escaped bytes
    // are a middle dot in UTF-8.
    EXPECT_EQ(Form.CountLabel->Caption(), "2 selected \xC2\xB7 1 hidden");

    // A row ticked while filtered is its own item, not the row's position in the list.
    User.ToggleRow("List", 1);
    // Visible row 1 is Abbey, item 3. Taking the row number as the item index would have unticked
    // Cab instead.
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, true, true, true}));

    User.Type("Filter", "");
    EXPECT_EQ(Form.Rows(), (std::vector<std::string>{"Alpha", "Cab", "Delta", "Abbey"}));
    EXPECT_EQ(Form.RowTicks(), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(Form.CountLabel->Caption(), "3 selected");
    // Filtering is no change of ticks.
    EXPECT_EQ(Form.Changes, 3);

    User.Type("Filter", "zz");
    EXPECT_TRUE(Form.Rows().empty());
    Form.List->ClearFilter();
    EXPECT_EQ(Form.Filter->Text(), "");
    EXPECT_EQ(Form.Rows().size(), 4u);
}

TEST_F(FilteredCheckListTest, CountLabelShowsTickedAndHidden) {
    struct TCase {
        std::vector<int> Tick;  // rows ticked before filtering
        std::string Filter;
        std::string Shown;
    };
    // The hidden number counts ticked items only: with "l" both Cab and Abbey are filtered out,
    // but Abbey is unticked, so 1 is shown. That part is dropped at zero, and with no ticks the
    // label is empty.
    const std::vector<TCase> cases = {
        {{0, 1, 2}, "l", "3 selected \xC2\xB7 1 hidden"},  // Alpha and Delta shown, Cab hidden
        {{0, 1, 2}, "", "3 selected"},
        {{0, 1, 2}, "ALPHA", "3 selected \xC2\xB7 2 hidden"},
        {{}, "", ""},
        {{}, "cab", ""},
    };
    for (const TCase& c : cases) {
        // A new form for each case keeps ticks and filter from carrying over.
        TListForm form;
        TDialogUser user(form);
        for (int r : c.Tick) user.ToggleRow("List", r);
        user.Type("Filter", c.Filter);
        EXPECT_EQ(form.CountLabel->Caption(), c.Shown) << "filter \"" << c.Filter << "\"";
    }
}

TEST_F(FilteredCheckListTest, GroupsTickAndUntickTheirMembersTogether) {
    // Members are item indexes, here Cab and Abbey.
    Form.List->AddGroup("Pair", {1, 3});
    Form.List->AddGroup("Nobody", {});
    ASSERT_EQ(Form.List->GroupCount(), 2);
    User.ToggleRow("List", 1);
    EXPECT_EQ(Form.List->GroupText(0), "Pair");
    const int before = Form.Changes;

    // Cab alone was ticked, and a partly ticked group counts as unticked, so the toggle ticks the
    // rest instead of inverting each member.
    Form.List->ToggleGroup(0);
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(Form.RowTicks(), Form.ItemTicks());
    EXPECT_EQ(Form.List->GroupText(0), "\xE2\x9C\x93 Pair");
    EXPECT_EQ(Form.CountLabel->Caption(), "2 selected");
    Form.List->ToggleGroup(0);
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Form.List->GroupText(0), "Pair");
    // One event per toggle, however many items change: the first changed Abbey alone, the second
    // both members.
    EXPECT_EQ(Form.Changes, before + 2);

    // A group without members is never ticked; toggling it changes nothing but says so.
    Form.List->ToggleGroup(1);
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Form.List->GroupText(1), "Nobody");
    EXPECT_EQ(Form.Changes, before + 3);

    // The last valid index is 3. The refused group must not be left behind half added.
    EXPECT_THROW(Form.List->AddGroup("Stray", {4}), EStringListError);
    EXPECT_EQ(Form.List->GroupCount(), 2);
    Form.List->Clear();
    EXPECT_EQ(Form.List->GroupCount(), 0);
    EXPECT_EQ(Form.List->Count(), 0);
    EXPECT_TRUE(Form.Rows().empty());
}

TEST_F(FilteredCheckListTest, ChangesFromCodeFireNoEventAndAddKeepsTicks) {
    Form.List->SetChecked(2, true);
    EXPECT_EQ(Form.RowTicks(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(Form.CountLabel->Caption(), "1 selected");
    Form.List->Add("Echo", "");
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, false, true, false, false}));
    Form.List->ClearChecks();
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_EQ(Form.CountLabel->Caption(), "");
    EXPECT_EQ(Form.Changes, 0);

    // Items by index whatever the filter shows; outside the list, the list's error.
    User.Type("Filter", "echo");
    // The only visible row is Echo, so a lookup by row would not give Cab.
    EXPECT_EQ(Form.List->GetItem(1), "Cab");
    EXPECT_EQ(Form.List->Count(), 5);
    try {
        Form.List->GetItem(5);
        ADD_FAILURE() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (5)");
    }
    EXPECT_THROW(Form.List->GetItem(-1), EStringListError);
    EXPECT_THROW(Form.List->SetChecked(5, true), EStringListError);

    Form.List->SetEnabled(false);
    EXPECT_FALSE(Form.Box->Enabled());
    EXPECT_FALSE(Form.Filter->Enabled());
    // The simulated user cannot press a disabled box either.
    EXPECT_THROW(User.ToggleRow("List", 0), EUserActionError);
}

// Where a press on row 1 lands, as x measured from the row's left or right edge.
struct TPressCase {
    std::string Name;
    TBiDiMode BiDi;
    bool FromRight;
    int Offset;  // negative offsets are in box widths: -1 is cw, -2 is cw - 1
};

// googletest finds this function through the type's namespace and prints the name in place of raw
// bytes.
void PrintTo(const TPressCase& c, std::ostream* os) {
    *os << c.Name;
}

class RowPresses : public FilteredCheckListTest,
                   public ::testing::WithParamInterface<TPressCase> {};

// Every press on a row ticks it exactly once, on the box or on the text; the row's item
// hint is shown.
TEST_P(RowPresses, ToggleExactlyOnce) {
    const TPressCase& c = GetParam();
    Form.Box->SetBiDiMode(c.BiDi);
    const int cw = Form.Box->CheckWidth();
    const TRect r = Form.Box->ItemRect(1);
    const int offset = c.Offset == -1 ? cw : (c.Offset == -2 ? cw - 1 : c.Offset);
    // The right edge lies just outside the row, so 1 is the smallest offset from it that still
    // hits.
    const int x = c.FromRight ? r.Right - offset : r.Left + offset;
    User.ClickAt("List", x, r.Top + r.Height() / 2);
    // A press handled twice would leave the item unticked and count two changes.
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, true, false, false}))
        << "x " << x << ", cw " << cw;
    EXPECT_EQ(Form.Changes, 1);
    EXPECT_EQ(Form.Box->Hint(), "hint Cab");
    EXPECT_TRUE(Form.Box->ShowHint());
    User.ClickAt("List", x, r.Top + r.Height() / 2);
    EXPECT_EQ(Form.ItemTicks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Form.Changes, 2);
}

INSTANTIATE_TEST_SUITE_P(
    FilteredCheckList, RowPresses,
    ::testing::Values(TPressCase{"LeftToRightBoxStart", bdLeftToRight, false, 0},
                      TPressCase{"LeftToRightBoxLastPixel", bdLeftToRight, false, -2},
                      TPressCase{"LeftToRightTextFirstPixel", bdLeftToRight, false, -1},
                      TPressCase{"LeftToRightTextFarEnd", bdLeftToRight, true, 1},
                      TPressCase{"RightToLeftBoxEnd", bdRightToLeft, true, 1},
                      // r.Right - (cw - 1) is the box's first pixel from the left
                      TPressCase{"RightToLeftBoxFirstPixel", bdRightToLeft, true, -2},
                      TPressCase{"RightToLeftTextLastPixel", bdRightToLeft, true, -1},
                      TPressCase{"RightToLeftTextFarEnd", bdRightToLeft, false, 0}),
    [](const ::testing::TestParamInfo<TPressCase>& p) { return p.param.Name; });

TEST_F(FilteredCheckListTest, APressBelowTheLastRowOnlyClearsTheHint) {
    User.ClickAt("List", 50, Form.Box->ItemRect(0).Top + 2);
    // Without a hint to begin with, the later check for an empty one would prove nothing. This
    // press also ticked Alpha, so the state to compare with is taken after it.
    ASSERT_EQ(Form.Box->Hint(), "hint Alpha");
    const int changes = Form.Changes;
    const std::vector<bool> ticks = Form.ItemTicks();
    User.ClickAt("List", 50, Form.Box->ItemRect(3).Bottom + 5);
    EXPECT_EQ(Form.Box->Hint(), "");
    EXPECT_EQ(Form.ItemTicks(), ticks);
    EXPECT_EQ(Form.Changes, changes);
}

}  // namespace
