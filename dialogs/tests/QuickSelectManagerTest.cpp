// The quick-select list editor and entry editor as a person uses them, shown modally and
// answered through the scripted dialog driver; the stamp pictures; inserting into an
// entry array.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "dialogs/QuickSelectManager.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"

namespace {

using namespace sorvane;
using vcl::TDialogUser;

// Takes an array text: release() gives up the parsed value and the static_cast hands it on without
// checking its kind, so the caller must pass JSON whose root is an array. The strict parser
// refuses malformed text before the cast is reached.
std::unique_ptr<rtl::TJSONArray> Array(const std::string& json) {
    std::unique_ptr<rtl::TJSONValue> v = ParseJsonStrict(json, "test");
    return std::unique_ptr<rtl::TJSONArray>(static_cast<rtl::TJSONArray*>(v.release()));
}

// Looks the control up again at each call and casts to a reference, so a control of another type
// throws std::bad_cast instead of giving a null to check.
const vcl::TListBox& List(TDialogUser& u) {
    return dynamic_cast<const vcl::TListBox&>(u.Control("Entries"));
}

// Copies the lines in list order, so a test compares a snapshot that later clicks do not change.
std::vector<std::string> Lines(TDialogUser& u) {
    std::vector<std::string> lines;
    for (int i = 0; i < List(u).Count(); ++i) lines.push_back(List(u).Items().Strings(i));
    return lines;
}

// The colour at the middle of the preview; 0 (black) when it shows nothing.
vcl::TColor PreviewMiddle(TDialogUser& u) {
    // The image is cast by reference and must exist; the graphic is cast by pointer, so an empty
    // picture gives null and the result 0. A stamp with a black middle could not be told from no
    // stamp, which is why the cases work with red, blue and grey.
    const auto& image = dynamic_cast<const vcl::TImage&>(u.Control("Preview"));
    const auto* bitmap = dynamic_cast<const vcl::TBitmap*>(image.Picture().Graphic());
    return bitmap ? bitmap->Pixel(32, 32) : 0;
}

class QuickSelectManager : public ::testing::Test {
  protected:
    // The screen is shared by the whole process, and the scaling test below leaves it at 144, so
    // the fixture puts it back to 96 before the next test builds a form.
    QuickSelectManager() { vcl::Screen().SetPixelsPerInch(96); }

    // Shows the list editor over entries; returns its result and leaves the entries it
    // holds in Result.
    int Show(const std::string& entries, const vcl::TDialogResponder& responder,
             const std::string& defaultMarking = R"({"class":"R"})") {
        TQuickSelectManagerForm form;
        form.SetEntries(Array(entries));
        form.DefaultDisplay = "RESTRICTED";
        form.DefaultIcon = "red";
        form.DefaultMarkingJSON = defaultMarking;
        // The responder has to be queued before ShowModal, because ShowModal returns only after
        // the responder has closed the dialog.
        Dialogs.Expect("Manage Quick Select", responder);
        const int result = form.ShowModal();
        // The form dies at the end of this call, so its entries are kept as text. "nothing" is no
        // JSON, which keeps a form without an array apart from one with an empty list, "[]".
        Result = form.Entries() ? form.Entries()->ToJSON() : "nothing";
        return result;
    }

    // Members are built in this order and destroyed in reverse, so the loop is there before the
    // dialog driver and outlives it.
    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;
    std::string Result;
};

// The first entry has title, descr and a member x that the editor has no field for; the second
// lacks title and descr and has an empty icon. Together they show what an edit keeps, what it
// rewrites and what an entry without a colour looks like.
const char* const Two =
    R"([{"display":"One","title":"Admin one","descr":"Long one","icon":"blue","marking":{"class":"U"},"x":1},)"
    R"({"display":"Two","icon":"","marking":{"class":"R"}}])";

TEST_F(QuickSelectManager, TheButtonsEditTheListAndNothingElse) {
    // The expected colours come from the function that draws the stamps, so the cases below check
    // which stamp is shown; that red really is red is checked in the StampPreviewBitmap test.
    const vcl::TColor red = StampPreviewBitmap("red")->Pixel(32, 32);
    const vcl::TColor blue = StampPreviewBitmap("blue")->Pixel(32, 32);
    const vcl::TColor grey = StampPreviewBitmap("grey")->Pixel(32, 32);
    // Act runs inside the shown list editor, before the closing OK, and gets the driver so that it
    // can queue the dialogs its clicks will open. After is the array the form must hold once it
    // has closed.
    struct TCase {
        const char* Name;
        std::string Entries;
        std::function<void(TDialogUser&, testkit::TDialogDriver&)> Act;
        std::string After;
    };
    const TCase cases[] = {
        {"nothing selected: every button does nothing", Two,
         [&](TDialogUser& u, testkit::TDialogDriver&) {
             // Opening the editor selects nothing, even with two lines: the index is -1 and the
             // preview is empty. The four buttons must accept that index, and After equals the
             // input to show that they changed nothing.
             EXPECT_EQ(Lines(u), (std::vector<std::string>{"One", "Two"}));
             EXPECT_EQ(List(u).ItemIndex(), -1);
             EXPECT_EQ(PreviewMiddle(u), 0);
             for (const char* b : {"Edit...", "Delete", "Move Up", "Move Down"}) u.Click(b);
         },
         Two},
        {"a click shows the entry's stamp, grey when it has none", Two,
         [&](TDialogUser& u, testkit::TDialogDriver&) {
             // The second entry's icon is empty, yet its preview is the grey stamp and not the
             // empty picture, which is kept for having no selection.
             u.Select("Entries", 0);
             EXPECT_EQ(PreviewMiddle(u), blue);
             u.Select("Entries", 1);
             EXPECT_EQ(PreviewMiddle(u), grey);
         },
         Two},
        {"Move Up on the first line and Move Down on the last do nothing", Two,
         [&](TDialogUser& u, testkit::TDialogDriver&) {
             u.Select("Entries", 0);
             u.Click("Move Up");
             u.Select("Entries", 1);
             u.Click("Move Down");
             EXPECT_EQ(List(u).ItemIndex(), 1);
         },
         Two},
        {"Move Down and back up", Two,
         [&](TDialogUser& u, testkit::TDialogDriver&) {
             // The selection travels with the moved entry: One goes from index 0 to 1 and its blue
             // stamp stays in the preview. Moving it up again brings back index 0 and the order at
             // the start.
             u.Select("Entries", 0);
             u.Click("Move Down");
             EXPECT_EQ(Lines(u), (std::vector<std::string>{"Two", "One"}));
             EXPECT_EQ(List(u).ItemIndex(), 1);
             EXPECT_EQ(PreviewMiddle(u), blue);
             u.Click("Move Up");
             EXPECT_EQ(List(u).ItemIndex(), 0);
         },
         Two},
        {"deleting the only entry leaves no selection and no preview",
         R"([{"display":"Only","icon":"red","marking":{"class":"R"}}])",
         [&](TDialogUser& u, testkit::TDialogDriver&) {
             // The count falls from 1 to 0, so no valid index is left: the selection must become
             // -1 and the red stamp must go, or the preview would show an entry that no longer
             // exists.
             u.Select("Entries", 0);
             EXPECT_EQ(PreviewMiddle(u), red);
             u.Click("Delete");
             EXPECT_EQ(List(u).Count(), 0);
             EXPECT_EQ(List(u).ItemIndex(), -1);
             EXPECT_EQ(PreviewMiddle(u), 0);
         },
         "[]"},
        {"deleting the last line selects the new last one", Two,
         [&](TDialogUser& u, testkit::TDialogDriver&) {
             // Index 1 no longer exists when one line is left, so the selection falls back to 0
             // and the preview changes from grey to the blue of One.
             u.Select("Entries", 1);
             u.Click("Delete");
             EXPECT_EQ(List(u).ItemIndex(), 0);
             EXPECT_EQ(PreviewMiddle(u), blue);
         },
         R"([{"display":"One","title":"Admin one","descr":"Long one","icon":"blue","marking":{"class":"U"},"x":1}])"},
        {"Edit overwrites title and descr with the display text and keeps the rest", Two,
         [&](TDialogUser& u, testkit::TDialogDriver& d) {
             // Queued before the click on Edit..., since that click does not return until the
             // entry dialog has been answered. Here e is the entry dialog and u the list editor
             // behind it.
             d.Expect("Edit Quick Select Entry", [&](TDialogUser& e) {
                 EXPECT_EQ(e.Control("Display").Text(), "One");
                 EXPECT_EQ(e.Control("Icon").Text(), "blue");
                 // The blanks on both sides are trimmed, so "  Uno " is stored as "Uno" in
                 // display, title and descr alike.
                 e.Type("Display", "  Uno ");
                 e.Select("Icon", "teal");
                 e.Click("OK");
             });
             u.Select("Entries", 0);
             u.Click("Edit...");
             EXPECT_EQ(List(u).ItemIndex(), 0);
             EXPECT_EQ(Lines(u)[0], "Uno");
         },
         R"([{"marking":{"class":"U"},"x":1,"display":"Uno","title":"Uno","descr":"Uno","icon":"teal"},)"
         R"({"display":"Two","icon":"","marking":{"class":"R"}}])"},
        {"Edit cancelled changes nothing", Two,
         [&](TDialogUser& u, testkit::TDialogDriver& d) {
             d.Expect("Edit Quick Select Entry", [](TDialogUser& e) {
                 e.Type("Display", "Changed");
                 e.Click("Cancel");
             });
             u.Select("Entries", 1);
             u.Click("Edit...");
         },
         Two},
        {"Add Current proposes the defaults and appends the dialog's marking", "[]",
         [&](TDialogUser& u, testkit::TDialogDriver& d) {
             d.Expect("Add Current Classification", [&](TDialogUser& e) {
                 EXPECT_EQ(e.Control("Display").Text(), "RESTRICTED");
                 EXPECT_EQ(e.Control("Icon").Text(), "red");
                 e.Type("Display", "   ");  // blanks only: stored empty, no check
                 e.Click("OK");
             });
             u.Click("Add Current");
             // The new entry is appended and selected at once: in a list that was empty that is
             // index 0, with the red stamp that Show set as the default icon.
             EXPECT_EQ(List(u).ItemIndex(), 0);
             EXPECT_EQ(PreviewMiddle(u), red);
         },
         R"([{"display":"","title":"","descr":"","icon":"red","marking":{"class":"R"}}])"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The wrapper clicks OK after each Act, so a case leaves the editor open and its own Act
        // does not close it.
        EXPECT_EQ(Show(c.Entries,
                       [&](TDialogUser& u) {
                           c.Act(u, Dialogs);
                           u.Click("OK");
                       }),
                  vcl::mrOk);
        // Both sides are compared as written JSON. Parsing the expected text first removes
        // differences of layout, but the order of the members still counts: after an edit, marking
        // and x come first and the four rewritten members follow.
        EXPECT_EQ(Result, ParseJsonStrict(c.After, "expected")->ToJSON());
    }
}

// The empty default marking passed as the last argument is what does not parse. The entry dialog
// is still shown and accepted first, and the error comes after it, in the order queued here. The
// list is read before Cancel, so the check is about the failed add itself.
TEST_F(QuickSelectManager, AddCurrentWithAMarkingThatDoesNotParseShowsTheErrorAndAddsNothing) {
    Show(
        Two,
        [&](TDialogUser& u) {
            Dialogs.Expect("Add Current Classification", [](TDialogUser& e) { e.Click("OK"); });
            Dialogs.ExpectMessage(vcl::mtError, "Invalid JSON: default quick select marking.",
                                  vcl::mrOk);
            u.Click("Add Current");
            EXPECT_EQ(Lines(u), (std::vector<std::string>{"One", "Two"}));
            u.Click("Cancel");
        },
        "");
    EXPECT_EQ(Result, ParseJsonStrict(Two, "expected")->ToJSON());
}

TEST_F(QuickSelectManager, TheEntryFormTakesItsColourTrimmedInLowerCaseElseGrey) {
    struct TCase {
        const char* DefaultIcon;
        const char* Selected;
    } const cases[] = {
        {" RED ", "red"}, {"DarkGreen", "darkgreen"}, {"pink", "grey"}, {"", "grey"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.DefaultIcon);
        // The form is built but not shown; the icon is chosen in the constructor. " RED " becomes
        // "red", while "pink" and the empty text are not in the list of colours and end as "grey".
        TQuickSelectEntryForm form("Title", "Text", c.DefaultIcon);
        EXPECT_EQ(form.IconName(), c.Selected);
        const auto& preview = dynamic_cast<const vcl::TImage&>(*form.FindComponent("Preview"));
        const auto* bitmap = dynamic_cast<const vcl::TBitmap*>(preview.Picture().Graphic());
        // An assertion, because the next line dereferences the bitmap.
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Pixel(32, 32), StampPreviewBitmap(c.Selected)->Pixel(32, 32));
    }
    TQuickSelectEntryForm form("T", "", "");
    const auto& combo = dynamic_cast<const vcl::TComboBox&>(*form.FindComponent("Icon"));
    ASSERT_EQ(combo.Items().Count(), 15);
    EXPECT_EQ(combo.Style(), vcl::csDropDownList);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(combo.Items().Strings(i), QuickSelectIconNames[i]);
}

TEST_F(QuickSelectManager, TheFormsAreLaidOutAt96DpiAndScaledOnce) {
    for (const int ppi : {96, 144}) {
        SCOPED_TRACE(ppi);
        // Set before the forms are built, because they take their scale while being constructed.
        // At 144 the client width is 460 * 144 / 96 = 690; scaling twice would make it 1035.
        vcl::Screen().SetPixelsPerInch(ppi);
        const auto s = [ppi](int n) { return vcl::MulDiv(n, ppi, 96); };
        TQuickSelectManagerForm manager;
        EXPECT_EQ(manager.Caption(), "Manage Quick Select");
        EXPECT_EQ(manager.BorderStyle(), vcl::bsDialog);
        EXPECT_EQ(manager.ClientWidth(), s(460));
        EXPECT_EQ(manager.ClientHeight(), s(320));
        const auto bounds = [](const vcl::TComponent& f, const char* name) {
            return dynamic_cast<const vcl::TControl&>(*f.FindComponent(name)).BoundsRect();
        };
        EXPECT_EQ(bounds(manager, "Entries"), vcl::Bounds(s(12), s(12), s(290), s(260)));
        EXPECT_EQ(bounds(manager, "Preview"), vcl::Bounds(s(312), s(12), s(64), s(64)));
        EXPECT_EQ(bounds(manager, "MoveDown"), vcl::Bounds(s(312), s(214), s(120), s(25)));
        EXPECT_EQ(bounds(manager, "Cancel"), vcl::Bounds(s(359), s(284), s(85), s(25)));

        TQuickSelectEntryForm entry("Edit Quick Select Entry", "", "");
        EXPECT_EQ(entry.ClientWidth(), s(380));
        EXPECT_EQ(entry.ClientHeight(), s(220));
        EXPECT_EQ(bounds(entry, "Display").Left, s(12));
        EXPECT_EQ(bounds(entry, "Display").Width(), s(356));
        EXPECT_EQ(bounds(entry, "Preview"), vcl::Bounds(s(200), s(84), s(64), s(64)));
        EXPECT_EQ(bounds(entry, "OK"), vcl::Bounds(s(212), s(180), s(75), s(25)));
    }
}

TEST_F(QuickSelectManager, AssigningTheArrayItHoldsKeepsIt) {
    TQuickSelectManagerForm form;
    form.SetEntries(Array(Two));
    rtl::TJSONArray* held = form.Entries();
    // For a moment both the form and this new pointer own the same array. SetEntries has to notice
    // that and keep it: freeing the old array before storing the new one would leave held
    // dangling. Once "[]" is assigned, held may no longer be used.
    form.SetEntries(std::unique_ptr<rtl::TJSONArray>(held));
    ASSERT_EQ(form.Entries(), held);
    EXPECT_EQ(held->Count(), 2);
    form.SetEntries(Array("[]"));
    EXPECT_EQ(form.Entries()->Count(), 0);
}

TEST(StampPreviewBitmap, WhiteCornersAndTheStampsColourInTheMiddle) {
    // Names match in either case, but a path or a file-like name is no colour and gives a plain
    // white bitmap, not an error or a null.
    struct TCase {
        const char* Name;
        bool Stamp;
    } const cases[] = {{"red", true},       {"RED", true}, {"white", true},
                       {"nosuch", false},   {"", false},   {"../quickselect/STAMP_RED.png", false},
                       {"STAMP_RED", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<vcl::TBitmap> b = StampPreviewBitmap(c.Name);
        EXPECT_EQ(b->Width(), 64);
        EXPECT_EQ(b->Height(), 64);
        EXPECT_EQ(b->PixelFormat(), vcl::pf24bit);
        for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}})
            EXPECT_EQ(b->Pixel(x, y), vcl::clWhite);
        // ASSERT stops at the first wrong pixel, where EXPECT could report up to 64 * 64 = 4096 of
        // them.
        if (!c.Stamp) {
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(b->Pixel(x, y), vcl::clWhite) << x << "," << y;
        }
    }
    // The red stamp's middle is red: 0x00BBGGRR.
    const vcl::TColor middle = StampPreviewBitmap("red")->Pixel(32, 32);
    // The lowest byte is red, the next green and the third blue. The limits ask for a strong red
    // and weak green and blue without fixing the exact shade.
    EXPECT_GT(middle & 0xFF, 0xC0);
    EXPECT_LT((middle >> 8) & 0xFF, 0x40);
    EXPECT_LT((middle >> 16) & 0xFF, 0x40);
    // Every colour of the list has a stamp.
    for (const char* name : QuickSelectIconNames)
        EXPECT_NE(StampPreviewBitmap(name)->Pixel(32, 2), vcl::clWhite) << name;
}

// Positions outside the array are clamped: in [1,2,3], 3 and 7 both append and -4 inserts in
// front. Without an old array the position does not matter and a new array [9] is made.
TEST(InsertJsonArrayItem, PlacesTheElementAndReplacesTheArray) {
    struct TCase {
        const char* Old;  // nullptr: no old array
        int Position;
        const char* After;
    } const cases[] = {
        {"[1,2,3]", 0, "[9,1,2,3]"},
        {"[1,2,3]", 2, "[1,2,9,3]"},
        {"[1,2,3]", 3, "[1,2,3,9]"},
        {"[1,2,3]", 7, "[1,2,3,9]"},
        {"[1,2,3]", -4, "[9,1,2,3]"},
        {nullptr, 5, "[9]"},
        {"[]", 0, "[9]"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Old ? c.Old : "none") + " at " + std::to_string(c.Position));
        std::unique_ptr<rtl::TJSONArray> array = c.Old ? Array(c.Old) : nullptr;
        std::unique_ptr<rtl::TJSONValue> element = std::make_unique<rtl::TJSONNumber>(9);
        // The array goes in by reference because the call may replace it or create it, so it is
        // checked for null before it is read. std::move by itself empties nothing; the null
        // element afterwards shows that the call took ownership.
        InsertJsonArrayItem(array, c.Position, std::move(element));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->ToJSON(), c.After);
        EXPECT_EQ(element, nullptr);
    }
}

}  // namespace
