/*
 * Acts as the user through TWordDriver, typing, pasting, clicking and deleting, and checks what a
 * listener to the application's events sees. The fixture's handler samples the document from
 * inside each selection event, so the recorded values show whether the change was already in place
 * when the event fired. Tests compare those samples, the resulting text and the driver's list of
 * refusals. Text is read from the document's main story directly rather than through IDispatch.
 */
#include <gtest/gtest.h>

#include "OmTestSupport.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Desktop.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

// What the selection watcher sees at each WindowSelectionChange.
struct TSeen {
    // Content end and paragraph count together show the state of the text at the moment of the
    // event; Shift tells whether the selection was made with the key held.
    int ContentEnd = 0, Paragraphs = 0;
    bool Shift = false;
    bool operator==(const TSeen&) const = default;
};

// Lets a failed comparison print readable values. It has to stay in the same namespace as TSeen
// for the test library to find it.
std::ostream& operator<<(std::ostream& os, const TSeen& s) {
    return os << "{" << s.ContentEnd << ", " << s.Paragraphs << (s.Shift ? ", Shift" : "") << "}";
}

// Advised is built from App and SinkObj, so it must be declared after them, which also means it is
// destroyed before them.
struct WordDriver : testing::Test {
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};
    com::TComPtr<omtest::TEventSink> SinkObj = com::MakeComObject<omtest::TEventSink>();
    omtest::TAdvised Advised{static_cast<IWordApplication*>(App.get()), SinkObj};
    std::vector<TSeen> Seen;
    bool CancelMenu = false;

    WordDriver() {
        // The handler keeps a pointer to the fixture, so tests can switch CancelMenu or empty Seen
        // while it is connected. For a right click, argument 1 is the by-reference Cancel.
        SinkObj->OnEvent = [this](com::DISPID id, const om::TArgs& a) {
            if (id == weWindowBeforeRightClick && CancelMenu) om::StoreByRef(a.Raw(1), true);
            if (id != weWindowSelectionChange) return;
            // The document is reached from the event's own argument, as a real watcher would do
            // it, not from the fixture's knowledge of which document is active.
            auto doc = DispGetObject(a.Obj(0).get(), "Document");
            Seen.push_back(
                TSeen{DispGet(DispGetObject(doc.get(), "Content").get(), "End").AsInteger(),
                      DispGet(DispGetObject(doc.get(), "Paragraphs").get(), "Count").AsInteger(),
                      vcl::GetKeyState(vcl::VK_SHIFT) < 0});
        };
    }
    // Setting the text keeps the closing mark, so "Alpha\rBeta" becomes 11 characters in 2
    // paragraphs. Seen is emptied last, so events from the set-up are not counted.
    TWordDocument& NewDoc(std::string_view text) {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        Seen.clear();
        return doc;
    }
    static std::string Text(TWordDocument& doc) {
        return doc.MainStory()->Text(0, doc.MainStory()->Length());
    }
};

}  // namespace

// Each action fires one WindowSelectionChange, after the change; a refused one none.
TEST_F(WordDriver, EachActionFiresOneSelectionChangeAfterItsChange) {
    // One document goes through all the steps, so each starts from the text and caret the last one
    // left. Typing "Gamma" over "Beta" takes the length from 11 to 12, and Enter then makes it 13
    // with 3 paragraphs.
    TWordDocument& doc = NewDoc("Alpha\rBeta");
    // Both kinds of line end become single paragraph marks on pasting, so these add 8 characters
    // and take the length from 12 to 20.
    vcl::Clipboard().SetAsText("One\r\nTwo\n");
    struct TStep {
        // Used in failure messages, but also matched by the loop: a name starting with "page
        // break" allows one extra event, so renaming that step breaks the count.
        const char* Action;
        std::function<bool(TWordDriver&, TWordDocument&)> Do;
        bool Fires;  // done and announced; only a refused edit is neither
        // A one by two table adds one mark per cell, 20 to 22. The page break adds one character
        // and also counts as a paragraph end, giving 24 and 7. Shift is still down when the
        // selection is deleted, so that step expects it too.
        TSeen Expected;
        const char* Text;
    } steps[] = {
        {"click",
         [](auto& d, auto& w) { return d.Select(w, 0, 0), true; },
         true,
         {11, 2},
         "Alpha\rBeta\r"},
        {"triple-click",
         [](auto& d, auto& w) { return d.SelectParagraph(w, 2), true; },
         true,
         {11, 2},
         "Alpha\rBeta\r"},
        {"type over it",
         [](auto& d, auto& w) { return d.Type(w, "Gamma"); },
         true,
         {12, 2},
         "Alpha\rGamma\r"},
        {"Enter",
         [](auto& d, auto& w) { return d.Type(w, "\r"); },
         true,
         {13, 3},
         "Alpha\rGamma\r\r"},
        {"Backspace joins",
         [](auto& d, auto& w) { return d.Backspace(w); },
         true,
         {12, 2},
         "Alpha\rGamma\r"},
        {"paste two paragraphs",
         [](auto& d, auto& w) { return d.Paste(w); },
         true,
         {20, 4},
         "Alpha\rGammaOne\rTwo\r\r"},
        {"insert a table",
         [](auto& d, auto& w) { return d.InsertTable(w, 1, 2); },
         true,
         {22, 6},
         "Alpha\rGammaOne\rTwo\r\r\r\r"},
        {"type in the cell",
         [](auto& d, auto& w) { return d.Type(w, "x"); },
         true,
         {23, 6},
         "Alpha\rGammaOne\rTwo\rx\r\r\r"},
        {"Delete the cell's mark",
         [](auto& d, auto& w) { return d.Delete(w); },
         false,
         {},
         "Alpha\rGammaOne\rTwo\rx\r\r\r"},
        {"page break at the start",
         [](auto& d, auto& w) { return d.Select(w, 0, 0), d.InsertPageBreak(w); },
         true,
         {24, 7},
         "\fAlpha\rGammaOne\rTwo\rx\r\r\r"},
        {"Shift-click",
         [](auto& d, auto& w) { return d.ShiftSelect(w, 6), true; },
         true,
         {24, 7, true},
         "\fAlpha\rGammaOne\rTwo\rx\r\r\r"},
        {"Delete the selection",
         [](auto& d, auto& w) { return d.Delete(w); },
         true,
         {19, 7, true},
         "\f\rGammaOne\rTwo\rx\r\r\r"},
    };
    for (const TStep& step : steps) {
        const std::size_t before = Seen.size();
        // The page break step selects first: its click fires one of its own.
        const std::size_t clicks = std::string(step.Action).find("page break") == 0 ? 1 : 0;
        const bool done = step.Do(Driver, doc);
        EXPECT_EQ(done, step.Fires) << step.Action;
        // Asserted because Seen.back() below needs an entry, and because a wrong count would make
        // the later steps misleading.
        ASSERT_EQ(Seen.size(), before + clicks + (step.Fires ? 1 : 0)) << step.Action;
        if (step.Fires) {
            EXPECT_EQ(Seen.back(), step.Expected) << step.Action;
        }
        EXPECT_EQ(Text(doc), step.Text) << step.Action;
    }
    // The one refusal in the whole run is the attempt to delete a cell's mark.
    EXPECT_EQ(Driver.Refusals(), std::vector<std::string>{"This edit is not possible in a table."});
    // Letting Shift go announces nothing.
    Driver.ReleaseShift();
    EXPECT_GE(vcl::GetKeyState(vcl::VK_SHIFT), 0);
    // A plain click after the key is let go must be recorded without Shift, so the held state does
    // not leak into later selections.
    Driver.Select(doc, 0, 0);
    EXPECT_FALSE(Seen.back().Shift);
}

// A refused edit must return false, leave the text alone, fire no event and record its reason,
// whether a locked control or an injected failure caused it.
TEST_F(WordDriver, RefusedEditsChangeNothing) {
    TWordDocument& doc = NewDoc("Locked text\rFree");
    auto control =
        DispCall(DispGetObject(&doc, "ContentControls").get(), "Add",
                 {TVariant(0),
                  TVariant(DispCall(&doc, "Range", {TVariant(0), TVariant(6)}).AsDispatch().get())})
            .AsDispatch();
    DispPut(control.get(), "LockContents", TVariant(true));
    // Taken after the control is in place, so the later comparisons show only what the edits did.
    const std::string text = Text(doc);
    Driver.Select(doc, 3, 3);
    // Placing the caret fires an event of its own, which is dropped here so that Seen can prove
    // the refused edits silent.
    Seen.clear();
    EXPECT_FALSE(Driver.Type(doc, "x"));
    EXPECT_FALSE(Driver.Backspace(doc));
    EXPECT_EQ(Text(doc), text);
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(Driver.Refusals(),
              std::vector<std::string>(
                  2, "The contents of this content control are locked and cannot be edited."));

    // An injected failure is refused the same way.
    Driver.FailWritesIn(doc, 13, 18, "Disk full");
    // Position 15 lies within the failing stretch from 13 to 18 and away from the locked control,
    // so the refusal has to come from the injected failure.
    Driver.Select(doc, 15, 15);
    Seen.clear();
    EXPECT_FALSE(Driver.Type(doc, "y"));
    EXPECT_EQ(Text(doc), text);
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(Driver.Refusals().back(), "Disk full");
    Driver.StopFailures();
    // The same kind of keystroke at the same caret now succeeds, so the earlier refusal left no
    // lasting block.
    EXPECT_TRUE(Driver.Type(doc, "y"));
}

TEST_F(WordDriver, RightClickOpensTheMenuUnlessCancelled) {
    TWordDocument& doc = NewDoc("Alpha\rBeta");
    Driver.Select(doc, 0, 5);
    Seen.clear();
    EXPECT_FALSE(Driver.RightClickAt(doc, 2));  // inside the selection: it stays
    EXPECT_TRUE(Seen.empty());
    // The menu is recorded at the start of the selection, 0, and not at the clicked position 2.
    EXPECT_EQ(Driver.ContextMenus(), std::vector<std::string>{"menu at 0"});
    // Set only after the first click, so one run covers both outcomes.
    CancelMenu = true;
    EXPECT_TRUE(Driver.RightClickAt(doc, 8));  // outside: the caret moves there first
    // The caret move is announced even though the menu is cancelled: cancelling stops the menu,
    // not the selection change before it.
    EXPECT_EQ(Seen.size(), 1u);
    EXPECT_EQ(DispGet(doc.Window().Selection.get(), "Start").AsInteger(), 8);
    EXPECT_EQ(Driver.ContextMenus().size(), 1u);  // the menu stayed closed
    // The mouse went where the click was: "Beta" starts at (72, 85.2), 2 units in.
    EXPECT_EQ(vcl::Mouse().CursorPos(), (vcl::TPoint{(72 + 11) * 96 / 72, 113}));
}
