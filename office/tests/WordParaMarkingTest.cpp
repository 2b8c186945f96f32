// Paragraph and row marks on the Word stand-in: bookmarks, variables, id counters,
// labels with their placement and font size, row aggregates, and the clean-ups of
// documents a person has edited.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/WholeMarking.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/om/tests/OmTestSupport.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Strings.h"

namespace {

using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using om::word::TWordDocument;
using om::word::TWordShape;
using sorvane::TOleObject;

// The blank after the comma would be lost if the marking were parsed and written back, so a test
// that reads R_AB back unchanged also proves that the text was stored as given.
const std::string R_AB = R"({"class":"R", "rel":["AA","BB"]})";  // not in compact form
const std::string C_A = R"({"class":"C","rel":["AA"]})";
const std::string S_NONE = R"({"class":"S","rel":[]})";

class ParaMarks : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, but the globals outlive it: labels on and actual
    // releases are set again here because several tests switch them.
    void SetUp() override {
        sorvane::ParaMarkShowLabel = true;
        sorvane::ParaMarkReleaseDisplay = sorvane::prdActual;
        // The lambda holds this fixture's address, so it has to be taken out again before the
        // fixture goes; TearDown does that.
        sorvane::ParaMarkLogProc = [this](const std::string& s) { Log.push_back(s); };
        // Ranks a marking by the one character after "class":" in its text, so "CONFIDENTIAL-AA"
        // ranks as "C". A text without that exact sequence, such as RESTRICTED, gives -1. The
        // search allows no blank around the colon.
        sorvane::ParaMarkLevelFunc = [](const std::string& m) {
            const std::string key = "\"class\":\"";
            const auto at = m.find(key);
            return at == std::string::npos ? -1
                                           : sorvane::LevelOfClass(m.substr(at + key.size(), 1));
        };
    }
    // Ends injected failures first, then detaches both hooks, so that nothing calls into a fixture
    // that is already destroyed.
    void TearDown() override {
        Driver.StopFailures();
        sorvane::ParaMarkLogProc = nullptr;
        sorvane::ParaMarkLevelFunc = nullptr;
    }

    // Each \r in the text ends a paragraph and the document adds its own closing mark, so
    // "One\rTwo" makes two paragraphs and takes 8 positions.
    TWordDocument& NewDoc(std::string_view text) {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        return doc;
    }
    // Paragraphs count from 1, as in Word's collections; character positions count from 0.
    static TOleObject Para(TWordDocument& doc, int i) {
        return omtest::Item(DispGetObject(&doc, "Paragraphs").get(), TVariant(i));
    }
    static int StartOfPara(TWordDocument& doc, int i) {
        return DispGet(omtest::ParagraphRange(&doc, i).get(), "Start").AsInteger();
    }
    // The paragraph of a cell of the first table.
    static TOleObject CellPara(TWordDocument& doc, int row, int cell) {
        // Goes down from table to row to cell and takes the first paragraph of the cell's range.
        // Row and cell numbers start at 1.
        auto table = omtest::Item(
            DispGetObject(DispGetObject(&doc, "Content").get(), "Tables").get(), TVariant(1));
        auto r = omtest::Item(DispGetObject(table.get(), "Rows").get(), TVariant(row));
        auto c = omtest::Item(DispGetObject(r.get(), "Cells").get(), TVariant(cell));
        return omtest::Item(
            DispGetObject(DispGetObject(c.get(), "Range").get(), "Paragraphs").get(), TVariant(1));
    }
    // Sets an empty bookmark, with start and end both at pos. A name that is already in the
    // document moves to the new place, because Word keeps bookmark names unique; the test with two
    // bookmarks at one start relies on this.
    static void AddBookmark(TWordDocument& doc, const std::string& name, int pos) {
        DispCall(
            DispGetObject(&doc, "Bookmarks").get(), "Add",
            {TVariant(name),
             TVariant(DispCall(&doc, "Range", {TVariant(pos), TVariant(pos)}).AsDispatch().get())});
    }
    // A page break in front of the first occurrence of text.
    void BreakBefore(TWordDocument& doc, const std::string& text) {
        // The offset found in the text serves directly as a document position, which holds as long
        // as each character before it takes one byte. The text must occur: a failed search would
        // turn into -1.
        const int at = static_cast<int>(
            DispGet(DispGetObject(&doc, "Content").get(), "Text").AsString().find(text));
        Driver.Select(doc, at, at);
        // A fatal assertion inside a helper leaves the helper but not the calling test, which
        // would go on without the break.
        ASSERT_TRUE(Driver.InsertPageBreak(doc));
    }
    static int Find(TWordDocument& doc, const std::string& text) {
        return static_cast<int>(
            DispGet(DispGetObject(&doc, "Content").get(), "Text").AsString().find(text));
    }
    static std::string Var(TWordDocument& doc, const std::string& name) {
        auto* v = doc.FindVariable(name);
        return v ? v->second : "<none>";
    }
    static std::vector<std::string> BookmarkNames(TWordDocument& doc) {
        std::vector<std::string> names;
        for (const auto& b : doc.Bookmarks())
            if (!b->Removed) names.push_back(b->Name + "@" + std::to_string(b->Start->Pos()));
        return names;
    }
    // The names come in the order of the shape list, which the tests on duplicates depend on.
    static std::vector<std::string> ShapeNames(TWordDocument& doc) {
        std::vector<std::string> names;
        for (const auto& s : doc.Shapes()) names.push_back(s->Name);
        return names;
    }
    // Returns the first shape of that name, or null. The pointer belongs to the document's list
    // and is good while the shape stays in it.
    static TWordShape* Shape(TWordDocument& doc, const std::string& name) {
        for (const auto& s : doc.Shapes())
            if (s->Name == name) return s.get();
        return nullptr;
    }
    // The text of a text box ends with its own paragraph mark; leaving out the last character
    // gives the label as a reader sees it.
    static std::string LabelOf(const TWordShape& s) {
        return s.Text->Text(0, s.Text->Length() - 1);
    }
    // Reads the size at the first character, which stands for the whole label as long as the label
    // is formatted in one piece.
    static double FontSizeOf(const TWordShape& s) { return s.Text->CharFormatAt(0).Size; }

    // Must be declared before Driver, which is built on *App: members are constructed in this
    // order and destroyed in reverse.
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    // Messages in the order they were logged. Tests that expect a smooth run check that it is
    // empty.
    std::vector<std::string> Log;
};

// With labels on, the display picks codes, the word REL or the class alone. An empty or missing
// "rel" leaves the class alone under each display tried, so (S) appears without a trailing dash.
TEST_F(ParaMarks, LabelTextFollowsTheReleaseDisplay) {
    using sorvane::ParaMarkLabelText;
    struct {
        bool show;
        sorvane::TParaMarkReleaseDisplay display;
        std::string marking, label;
    } rows[] = {
        {true, sorvane::prdActual, R_AB, "(R-AA,BB)"},
        {true, sorvane::prdGeneric, R_AB, "(R-REL)"},
        {true, sorvane::prdNone, R_AB, "(R)"},
        {true, sorvane::prdGeneric, S_NONE, "(S)"},
        {true, sorvane::prdActual, R"({"class":"U"})", "(U)"},
        {false, sorvane::prdActual, R_AB, ""},
        {false, sorvane::prdActual, "not json", ""},  // not even parsed
    };
    // Both globals are set anew for each row, so no row depends on the one before it.
    for (const auto& row : rows) {
        sorvane::ParaMarkShowLabel = row.show;
        sorvane::ParaMarkReleaseDisplay = row.display;
        EXPECT_EQ(ParaMarkLabelText(row.marking), row.label) << row.marking;
    }
    sorvane::ParaMarkShowLabel = true;
    // "[1]" is valid JSON, so this reaches the check on the kind of root rather than the parser's
    // own error. Labels have to be on again first, since with labels off the text is not looked
    // at.
    EXPECT_THAT(omtest::ErrorOf([] { ParaMarkLabelText("[1]"); }),
                testing::HasSubstr("JSON root is not an object"));
    // The shape name is the bookmark name with "Shape" put in before the underscore, and the id is
    // kept. That is how a label and its bookmark find each other.
    EXPECT_EQ(sorvane::ParaMarkShapeName("SVParaMark_12"), "SVParaMarkShape_12");
    EXPECT_EQ(sorvane::RowMarkShapeName("SVRowMark_3"), "SVRowMarkShape_3");
    // A shape name is no bookmark name: its 11th character is "S".
    EXPECT_EQ(sorvane::ParaMarkShapeName("SVParaMarkShape_1"), "");
    // Prefixes are compared with regard to case, and a paragraph's name is no row name; both give
    // an empty string instead of an error.
    EXPECT_EQ(sorvane::ParaMarkShapeName("svparamark_1"), "");
    EXPECT_EQ(sorvane::RowMarkShapeName("SVParaMark_1"), "");
}

// First mark of a fresh document, applied again, cleared and applied anew.
TEST_F(ParaMarks, BookmarkVariableCounterAndLabelOfAParagraph) {
    // "One" takes 0 to 2 and its mark 3, so paragraph 2 starts at 4, the position expected for
    // both bookmark and anchor.
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), R_AB));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_1@4"));
    EXPECT_EQ(Var(doc, "SVParaMark_1"), R_AB);  // the text as applied
    // Despite its name the counter holds the id last given out, not the one to come: 1 after the
    // first mark, 2 after the second.
    EXPECT_EQ(Var(doc, "SVParaMarkNextId"), "1");
    ASSERT_THAT(ShapeNames(doc), testing::ElementsAre("SVParaMarkShape_1"));
    const TWordShape& s = *doc.Shapes().front();
    EXPECT_EQ(s.Anchor->Pos(), 4);
    EXPECT_TRUE(s.LockAnchor);
    EXPECT_EQ(s.RelativeHorizontal, 1);
    // The label starts 6 pt from the edge and ends 6 pt before the text: 72 - 6 - 6 = 60.
    EXPECT_EQ(s.Left, 6);
    EXPECT_EQ(s.RelativeVertical, 2);
    EXPECT_EQ(s.Top, 0);
    EXPECT_EQ(s.Width, 60);  // the 72 pt left margin less 6 pt on each side
    EXPECT_EQ(s.Height, 14);
    EXPECT_EQ(s.WrapType, 3);
    EXPECT_FALSE(s.LineVisible);
    EXPECT_FALSE(s.FillVisible);
    EXPECT_FALSE(s.WordWrap);
    EXPECT_EQ(s.MarginLeft + s.MarginRight + s.MarginTop + s.MarginBottom, 0);
    EXPECT_EQ(LabelOf(s), "(R-AA,BB)");
    EXPECT_EQ(FontSizeOf(s), 9);
    EXPECT_EQ(s.Text->CharFormatAt(0).Color, om::word::wdColorAutomatic);
    EXPECT_EQ(sorvane::ReadParagraphMarking(Para(doc, 2).get()), R_AB);
    // The neighbours read as unmarked, so a mark belongs to the paragraph that starts at its
    // bookmark and does not spill over.
    EXPECT_EQ(sorvane::ReadParagraphMarking(Para(doc, 1).get()), "");
    EXPECT_EQ(sorvane::ReadParagraphMarking(Para(doc, 3).get()), "");

    // Again: the same bookmark, the variable rewritten, one label.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), C_A));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_1@4"));
    EXPECT_EQ(Var(doc, "SVParaMark_1"), C_A);
    EXPECT_EQ(Var(doc, "SVParaMarkNextId"), "1");
    ASSERT_THAT(ShapeNames(doc), testing::ElementsAre("SVParaMarkShape_1"));
    EXPECT_EQ(LabelOf(*doc.Shapes().front()), "(C-AA)");

    // Cleared and marked again: the freed id is not reused.
    ASSERT_TRUE(sorvane::ClearParagraphMarking(Para(doc, 2).get()));
    EXPECT_TRUE(BookmarkNames(doc).empty());
    EXPECT_TRUE(ShapeNames(doc).empty());
    EXPECT_EQ(Var(doc, "SVParaMark_1"), "<none>");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), R_AB));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_2@4"));
    EXPECT_THAT(ShapeNames(doc), testing::ElementsAre("SVParaMarkShape_2"));
    EXPECT_EQ(Var(doc, "SVParaMarkNextId"), "2");
    // Bookmarks, variables and labels take no place in the text.
    EXPECT_EQ(DispGet(DispGetObject(&doc, "Content").get(), "End").AsInteger(), 14);
    EXPECT_EQ(DispGet(DispGetObject(&doc, "Paragraphs").get(), "Count").AsInteger(), 3);
    EXPECT_TRUE(Log.empty());
}

TEST_F(ParaMarks, TwoBookmarksAtOneStartBecomeOneNewMark) {
    TWordDocument& doc = NewDoc("One\rTwo");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), R_AB));
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), C_A));
    // A join leaves both bookmarks at the first paragraph's start (as the second's
    // label would be there too).
    AddBookmark(doc, "SVParaMark_2", 0);
    // The paragraph's start now carries marks 1 and 2, so neither can be taken as its own. Both
    // are dropped with their variables and labels, and the counter, standing at 2, gives id 3.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), S_NONE));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_3@0"));
    EXPECT_EQ(Var(doc, "SVParaMark_1"), "<none>");
    EXPECT_EQ(Var(doc, "SVParaMark_2"), "<none>");
    EXPECT_EQ(Var(doc, "SVParaMark_3"), S_NONE);
    // The label of mark 2 goes as well, although it was made at the second paragraph: labels are
    // found through the mark's name.
    EXPECT_THAT(ShapeNames(doc), testing::ElementsAre("SVParaMarkShape_3"));
}

TEST_F(ParaMarks, HiddenLabelsKeepTheMarkAndLoseTheShape) {
    TWordDocument& doc = NewDoc("One");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), R_AB));
    ASSERT_EQ(ShapeNames(doc).size(), 1u);
    sorvane::ParaMarkShowLabel = false;
    // Applying with labels off still keeps id 1 and rewrites the variable; the label drawn before
    // is taken away rather than left with an outdated text.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), C_A));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_1@0"));
    EXPECT_EQ(Var(doc, "SVParaMark_1"), C_A);
    EXPECT_TRUE(ShapeNames(doc).empty());
}

// The counter as the document holds it, and what is already there.
TEST_F(ParaMarks, IdCountersAreReadCheckedAndSkipIdsInUse) {
    // A counter that is missing, or is not made of plain digits within 64 bits, counts as 0, so
    // the search begins at 1. It begins at the successor otherwise and moves past each id whose
    // bookmark or variable exists: counter 4 with bookmark 5 and variable 6 gives 7.
    struct {
        const char* what;
        std::optional<std::string> counter;
        std::vector<std::string> bookmarks, variables;
        std::int64_t id;
    } rows[] = {
        {"no counter", std::nullopt, {}, {}, 1},
        {"a number", "4", {}, {}, 5},
        {"leading zeros", "007", {}, {}, 8},
        {"empty", "", {}, {}, 1},
        {"not a number", "abc", {}, {}, 1},
        {"negative", "-3", {}, {}, 1},
        {"a sign", "+3", {}, {}, 1},
        {"blanks", " 3", {}, {}, 1},
        {"beyond 64 bits", "99999999999999999999", {}, {}, 1},
        {"successor overflows", "9223372036854775807", {}, {}, 1},
        {"largest with a successor", "9223372036854775806", {}, {}, 9223372036854775807},
        {"next bookmark taken", "4", {"SVParaMark_5"}, {}, 6},
        {"stale variable", "4", {}, {"SVParaMark_5"}, 6},
        {"both taken in a row", "4", {"SVParaMark_5"}, {"SVParaMark_6"}, 7},
    };
    for (const auto& row : rows) {
        // A new document for each row keeps the counter and the taken names of one case out of the
        // next.
        TWordDocument& doc = NewDoc("Text");
        if (row.counter) doc.Variables().emplace_back("SVParaMarkNextId", *row.counter);
        for (const auto& b : row.bookmarks) AddBookmark(doc, b, 0);
        for (const auto& v : row.variables) doc.Variables().emplace_back(v, "{}");
        // Asking for an id also stores it, even if no mark is made afterwards. The next line
        // checks that the stored counter and the returned id agree.
        EXPECT_EQ(sorvane::NextParaMarkId(&doc), row.id) << row.what;
        EXPECT_EQ(Var(doc, "SVParaMarkNextId"), std::to_string(row.id)) << row.what;
    }

    // Rows: only bookmarks are in use; rows have no variables.
    TWordDocument& doc = NewDoc("Text");
    doc.Variables().emplace_back("SVRowMarkNextId", "1");
    doc.Variables().emplace_back("SVRowMark_2", "{}");
    // The variable SVRowMark_2 does not block id 2, since a row's marking comes from its cells and
    // is not stored. The bookmark SVRowMark_3 below does block 3, so the next call gives 4.
    EXPECT_EQ(sorvane::NextRowMarkId(&doc), 2);
    AddBookmark(doc, "SVRowMark_3", 0);
    EXPECT_EQ(sorvane::NextRowMarkId(&doc), 4);
    EXPECT_EQ(Var(doc, "SVRowMarkNextId"), "4");
    // Paragraphs and rows count separately: asking for row ids does not create the paragraph
    // counter.
    EXPECT_EQ(Var(doc, "SVParaMarkNextId"), "<none>");

    // A stale variable of a deleted paragraph no longer makes the new mark fail.
    TWordDocument& stale = NewDoc("Text");
    stale.Variables().emplace_back("SVParaMarkNextId", "4");
    stale.Variables().emplace_back("SVParaMark_5", "old");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(stale, 1).get(), R_AB));
    EXPECT_THAT(BookmarkNames(stale), testing::ElementsAre("SVParaMark_6@0"));
    // The leftover variable is stepped over, not overwritten or deleted: 5 is taken, so the mark
    // becomes 6.
    EXPECT_EQ(Var(stale, "SVParaMark_5"), "old");
    EXPECT_TRUE(Log.empty());
}

TEST_F(ParaMarks, AMarkingThatIsNoObjectIsLoggedAndItsMarkStays) {
    TWordDocument& doc = NewDoc("One");
    // The bookmark and the variable are written before the label text is made, and only the label
    // needs the marking as JSON. A failure there returns false and leaves the first two in place.
    EXPECT_FALSE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), "RESTRICTED"));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_1@0"));
    EXPECT_EQ(Var(doc, "SVParaMark_1"), "RESTRICTED");
    EXPECT_TRUE(ShapeNames(doc).empty());
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_THAT(Log[0], testing::StartsWith("ERROR - ApplyParagraphMarking: could not apply "
                                            "marking to a paragraph: Invalid JSON"));
    // The screen must not stay frozen after a failure, so the switch is checked on this path too.
    EXPECT_TRUE(App->ScreenUpdating);
}

// Width and font size: length x size x 0.55 may not exceed the width.
TEST_F(ParaMarks, LabelWidthAndFontSize) {
    // The width is the left margin less 12 pt, but at least 20. The size is the largest in
    // half-point steps from 9 down to 5 that fits: for 23 characters in 100 pt, 8 needs 101.2 and
    // 7.5 needs 94.875, so 7.5 is taken. At 5 the same label still needs 63.25 in 60 pt and stays
    // at 5.
    struct {
        double leftMargin;
        std::string cls;  // the label is "(" + cls + ")"
        double width, size;
    } rows[] = {
        {112, "CONFIDENTIAL-AA,BB,CC", 100, 7.5},  // 23 x 8 x 0.55 = 101.2 is too wide
        {72, "CONFIDENTIAL-AA,BB,CC", 60, 5},      // never below 5, even when too wide
        {100, "R-AAAAAAAAAAAAAAAA", 88, 8},        // 20 x 8 x 0.55 = 88 fits exactly
        {20, "R", 20, 9},                          // 8 pt raised to 20
        // Eight characters but 15 UTF-16 units (each 𝔸 takes two): 15 x 7.5 x 0.55 =
        // 61.875 is too wide, 15 x 7 x 0.55 = 57.75 fits.
        {72,
         "C\xF0\x9D\x94\xB8\xF0\x9D\x94\xB8\xF0\x9D\x94\xB8\xF0\x9D\x94\xB8\xF0\x9D\x94\xB8"
         "\xF0\x9D\x94\xB8",
         60, 7},
    };
    for (const auto& row : rows) {
        TWordDocument& doc = NewDoc("Text");
        doc.PageSetup(1).LeftMargin = row.leftMargin;
        doc.LayoutChanged();
        // The whole text goes in as the class with an empty "rel", so the label is exactly cls in
        // brackets and its length can be chosen at will.
        ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(),
                                                   R"({"class":")" + row.cls + R"(","rel":[]})"))
            << row.cls;
        ASSERT_EQ(doc.Shapes().size(), 1u);
        EXPECT_EQ(doc.Shapes()[0]->Width, row.width) << row.cls;
        EXPECT_EQ(FontSizeOf(*doc.Shapes()[0]), row.size) << row.cls;
    }
}

// Two columns: a paragraph of the second column gets its label in the gap before it
// when the gap is wide enough; a paragraph of the first stays in the left margin.
TEST_F(ParaMarks, LabelsInTheColumnGap) {
    std::string text;
    // No \r after the last item, as the document closes the last paragraph itself; this keeps the
    // count at 60, enough to carry paragraph 55 into the second column.
    for (int i = 1; i <= 60; ++i) text += "p" + std::to_string(i) + (i < 60 ? "\r" : "");
    for (const double spacing : {36.0, 20.0}) {
        TWordDocument& doc = NewDoc(text);
        doc.PageSetup(1).Columns = 2;
        doc.PageSetup(1).Spacing = spacing;
        doc.LayoutChanged();
        const double columnWidth = doc.PageSetup(1).ColumnWidth();
        // Left edge of the second column: the 72 pt left margin, the first column and the gap.
        const double column2 = 72 + columnWidth + spacing;
        // Paragraph 55 is marked first and therefore has id 1, while paragraph 2 gets id 2. This
        // is why the label called second is shape 1.
        ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 55).get(), R_AB));
        ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), R_AB));
        const TWordShape& second = *Shape(doc, "SVParaMarkShape_1");
        const TWordShape& first = *Shape(doc, "SVParaMarkShape_2");
        // A 36 pt gap leaves 36 - 12 = 24 pt for the label, which starts 6 pt into the gap, at
        // column2 - 36 + 6 = column2 - 30. A 20 pt gap would leave 8 pt, too little, so that label
        // goes to the left margin.
        if (spacing == 36) {
            EXPECT_EQ(second.Left, column2 - 30);
            EXPECT_EQ(second.Width, 24);
        } else {
            EXPECT_EQ(second.Left, 6);
            EXPECT_EQ(second.Width, 60);
        }
        EXPECT_EQ(first.Left, 6);
        EXPECT_EQ(first.Width, 60);
        // In columns labels stand at their paragraph's place on the page.
        EXPECT_EQ(second.RelativeVertical, 1);
        EXPECT_EQ(second.Top,
                  DispGet(omtest::ParagraphRange(&doc, 55).get(), "Information", {TVariant(6)})
                      .AsDouble());
        EXPECT_EQ(first.Top,
                  DispGet(omtest::ParagraphRange(&doc, 2).get(), "Information", {TVariant(6)})
                      .AsDouble());
    }
}

// A position above the page (here: the window shows no page layout) changes no label.
TEST_F(ParaMarks, AnUnreadableVerticalPositionChangesNothing) {
    TWordDocument& doc = NewDoc("One\rTwo");
    // Two columns make the label depend on the paragraph's vertical place on the page, the value
    // that cannot be read below.
    doc.PageSetup(1).Columns = 2;
    doc.LayoutChanged();
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), R_AB));
    const double top = doc.Shapes()[0]->Top;
    Driver.SetLaidOut(doc, false);
    // With this setting a redrawn label would read (C), so a label that still says (R-AA,BB)
    // proves it was left alone.
    sorvane::ParaMarkReleaseDisplay = sorvane::prdNone;
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), C_A));
    // Paragraph 1 is marked second and gets id 2. Its mark is made, but no label appears because
    // there is no position to put one at; both calls still count as successful.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), C_A));
    ASSERT_THAT(ShapeNames(doc), testing::ElementsAre("SVParaMarkShape_1"));
    EXPECT_EQ(LabelOf(*doc.Shapes()[0]), "(R-AA,BB)");
    EXPECT_EQ(doc.Shapes()[0]->Top, top);
    // Mark 1 belongs to paragraph 2: its variable already holds the new marking while its label
    // shows the old one.
    EXPECT_EQ(Var(doc, "SVParaMark_1"), C_A);
    EXPECT_EQ(Var(doc, "SVParaMark_2"), C_A);
}

// The stand-in records every change made while the screen updates.
TEST_F(ParaMarks, LabelsChangeWithoutScreenUpdatingWhichIsRestored) {
    TWordDocument& doc = NewDoc("One");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), R_AB));
    // Drops what the first application reported, so the list below covers the second one alone.
    App->ChangesReported.clear();
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), C_A));
    EXPECT_EQ(LabelOf(*doc.Shapes()[0]), "(C-AA)");
    // A single entry means that none of the label's own changes was made while the screen updated.
    EXPECT_THAT(App->ChangesReported, testing::ElementsAre("ScreenUpdating"));  // the variable
    EXPECT_TRUE(App->ScreenUpdating);

    // Makes the application fail in the middle of the label, after the screen was switched off.
    Driver.FailMember("Shape", "Height", "The shape is locked.");
    EXPECT_FALSE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), R_AB));
    EXPECT_TRUE(App->ScreenUpdating);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0],
              "ERROR - ApplyParagraphMarking: could not apply marking to a paragraph: The shape "
              "is locked.");
    // The caller has switched the screen off itself. The marking has to bring back the value it
    // found, not simply turn updating on, or it would undo the caller's choice.
    App->ScreenUpdating = false;
    Driver.StopFailures();
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), R_AB));
    EXPECT_FALSE(App->ScreenUpdating);
}

// Cells C/AA and R/AA,BB label the row (C-AA); clearing the last one removes the row's
// bookmark and label.
TEST_F(ParaMarks, RowsShowTheAggregateOfTheirCells) {
    TWordDocument& doc = NewDoc("Before\rAfter");
    // "Before" and its mark take 0 to 6, so 7 is the start of "After" and the table lands between
    // the two paragraphs.
    Driver.Select(doc, 7, 7);
    ASSERT_TRUE(Driver.InsertTable(doc, 2, 2));
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(CellPara(doc, 1, 1).get(), C_A));
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(CellPara(doc, 1, 2).get(), R_AB));
    const int rowStart = StartOfPara(doc, 2);
    // The row's bookmark shares its start with the mark of the first cell. An empty cell takes one
    // position for its end mark, so the second cell starts at rowStart + 1.
    EXPECT_THAT(BookmarkNames(doc),
                testing::UnorderedElementsAre("SVParaMark_1@" + std::to_string(rowStart),
                                              "SVRowMark_1@" + std::to_string(rowStart),
                                              "SVParaMark_2@" + std::to_string(rowStart + 1)));
    EXPECT_EQ(Var(doc, "SVRowMarkNextId"), "1");
    // A row stores nothing of its own; its label is worked out from the cells each time, so it
    // cannot disagree with a stored copy.
    EXPECT_EQ(Var(doc, "SVRowMark_1"), "<none>");
    // The two cell marks have no labels of their own: one label stands for the whole row.
    ASSERT_THAT(ShapeNames(doc), testing::ElementsAre("SVRowMarkShape_1"));
    const TWordShape& row = *doc.Shapes()[0];
    // The aggregate takes the higher class, C over R, and only the releases the cells have in
    // common: AA is in both, BB in one.
    EXPECT_EQ(LabelOf(row), "(C-AA)");
    // Anchored after the table, placed at the row's height on the page.
    EXPECT_EQ(row.Anchor->Pos(), StartOfPara(doc, 6));
    EXPECT_EQ(row.RelativeVertical, 1);
    EXPECT_EQ(
        row.Top,
        DispGet(omtest::ParagraphRange(&doc, 2).get(), "Information", {TVariant(6)}).AsDouble());
    EXPECT_EQ(row.Left, 6);

    // Clearing one cell redraws the row from what is left. With C/AA gone, R/AA,BB stands alone
    // and its own codes come back.
    ASSERT_TRUE(sorvane::ClearParagraphMarking(CellPara(doc, 1, 1).get()));
    ASSERT_THAT(ShapeNames(doc), testing::ElementsAre("SVRowMarkShape_1"));
    EXPECT_EQ(LabelOf(*doc.Shapes()[0]), "(R-AA,BB)");
    ASSERT_TRUE(sorvane::ClearParagraphMarking(CellPara(doc, 1, 2).get()));
    EXPECT_TRUE(ShapeNames(doc).empty());
    EXPECT_TRUE(BookmarkNames(doc).empty());

    // Row 2 gets the next row id.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(CellPara(doc, 2, 1).get(), R_AB));
    EXPECT_THAT(ShapeNames(doc), testing::ElementsAre("SVRowMarkShape_2"));
    EXPECT_TRUE(Log.empty());
}

// Documents a person has damaged: each clean-up removes what no longer fits and counts.
TEST_F(ParaMarks, OrphanedLabelsAreRemoved) {
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    // Marked in order, so mark i belongs to paragraph i.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, i).get(), R_AB));
    // The Bookmarks dialog deletes mark 1; a join leaves mark 3 inside paragraph 2.
    ASSERT_TRUE(Driver.DeleteBookmark(doc, "SVParaMark_1"));
    // The position of the paragraph mark that ends "Two". Deleting it joins paragraphs 2 and 3 and
    // leaves bookmark 3 in the middle of the joined one.
    const int endOfTwo = StartOfPara(doc, 3) - 1;
    Driver.Select(doc, endOfTwo, endOfTwo);
    ASSERT_TRUE(Driver.Delete(doc));
    // The edits themselves remove no label, so the clean-up has all three to judge.
    ASSERT_EQ(ShapeNames(doc).size(), 3u);

    // Page 0 stands for the whole document. Label 1 goes because its bookmark is missing, label 3
    // because its bookmark no longer sits at a paragraph's start.
    EXPECT_EQ(sorvane::RemoveOrphanedMarkShapes(&doc, 0), 2);
    EXPECT_THAT(ShapeNames(doc), testing::ElementsAre("SVParaMarkShape_2"));
    EXPECT_THAT(BookmarkNames(doc), testing::ElementsAre("SVParaMark_2@4"));
    // For mark 3 the bookmark is still there and names its variable, so both can go along with the
    // label.
    EXPECT_EQ(Var(doc, "SVParaMark_3"), "<none>");
    // The deleted bookmark's variable is left: nothing says which paragraph it was.
    EXPECT_EQ(Var(doc, "SVParaMark_1"), R_AB);
    // A second run finds nothing, so the clean-up can be repeated without harm to valid marks.
    EXPECT_EQ(sorvane::RemoveOrphanedMarkShapes(&doc, 0), 0);
}

TEST_F(ParaMarks, CleanUpsOfOnePageLeaveTheOthers) {
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    BreakBefore(doc, "Two");
    BreakBefore(doc, "Three");
    // The last paragraph is looked up, so the test does not rest on how many paragraphs the page
    // breaks add.
    const int last = DispGet(DispGetObject(&doc, "Paragraphs").get(), "Count").AsInteger();
    ASSERT_EQ(
        DispGet(omtest::ParagraphRange(&doc, last).get(), "Information", {TVariant(3)}).AsInteger(),
        3);
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, last).get(), R_AB));
    ASSERT_TRUE(Driver.DeleteBookmark(doc, "SVParaMark_1"));
    // The orphan is on page 3. A clean-up of page 2 must report 0 and leave it for the next call
    // to find.
    EXPECT_EQ(sorvane::RemoveOrphanedMarkShapes(&doc, 2), 0);
    EXPECT_EQ(sorvane::RemoveOrphanedMarkShapes(&doc, 3), 1);

    // Version-1 controls, locked, with their text; one on page 1, one on page 3.
    auto controls = DispGetObject(&doc, "ContentControls");
    for (const int p : {1, last}) {
        auto cc = DispCall(controls.get(), "Add",
                           {TVariant(0), TVariant(omtest::ParagraphRange(&doc, p).get())})
                      .AsDispatch();
        // The text goes in before the locks are set, since locked contents can no longer be
        // edited.
        DispPut(DispGetObject(cc.get(), "Range").get(), "Text", TVariant("old"));
        DispPut(cc.get(), "Title", TVariant("SorvaneParaMark"));
        DispPut(cc.get(), "LockContents", TVariant(true));
        DispPut(cc.get(), "LockContentControl", TVariant(true));
    }
    auto other = DispCall(controls.get(), "Add",
                          {TVariant(0), TVariant(omtest::ParagraphRange(&doc, last - 1).get())})
                     .AsDispatch();
    // The title differs from the old controls' only in case. It is compared exactly, so this
    // control survives and is the one counted at the end.
    DispPut(other.get(), "Title", TVariant("sorvaneparamark"));
    EXPECT_EQ(sorvane::RemoveObsoleteV1ParaMarkControls(&doc, 2), 0);
    EXPECT_EQ(sorvane::RemoveObsoleteV1ParaMarkControls(&doc, 3), 1);
    // Page 3 is already clean, so the run over the whole document finds just the control on page
    // 1.
    EXPECT_EQ(sorvane::RemoveObsoleteV1ParaMarkControls(&doc, 0), 1);
    EXPECT_EQ(DispGet(controls.get(), "Count").AsInteger(), 1);
    // The old text goes together with its control, even though both locks were on.
    EXPECT_THAT(DispGet(DispGetObject(&doc, "Content").get(), "Text").AsString(),
                testing::Not(testing::HasSubstr("old")));
}

TEST_F(ParaMarks, DuplicateLabelsKeepTheHighestIndex) {
    TWordDocument& doc = NewDoc("One\rTwo");
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 1).get(), R_AB));
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, 2).get(), C_A));
    // Five labels now stand in the order 1, 2, 1, 9, 9. Of each name the later one is kept, so the
    // first and the fourth go.
    auto copy = doc.AddTextbox(0, 0, 0, 10, 10);
    copy->Name = "SVParaMarkShape_1";
    auto lastRow = doc.AddTextbox(0, 0, 0, 10, 10);
    lastRow->Name = "SVRowMarkShape_9";
    auto firstRow = doc.AddTextbox(0, 0, 0, 10, 10);
    firstRow->Name = "SVRowMarkShape_9";
    EXPECT_EQ(sorvane::RemoveDuplicateMarkShapes(&doc), 2);
    EXPECT_THAT(ShapeNames(doc),
                testing::ElementsAre("SVParaMarkShape_2", "SVParaMarkShape_1", "SVRowMarkShape_9"));
    // The names alone could not show which of two equal labels survived, so the objects themselves
    // are compared: the copy and the row label added last.
    EXPECT_EQ(doc.Shapes()[1].get(), copy.get());
    EXPECT_EQ(doc.Shapes()[2].get(), firstRow.get());
}

TEST_F(ParaMarks, PageRanges) {
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    BreakBefore(doc, "Two");
    const int contentEnd = DispGet(DispGetObject(&doc, "Content").get(), "End").AsInteger();
    // Writes a range as "start-end", so that a mismatch shows both ends at once.
    const auto bounds = [](const TOleObject& r) {
        return std::to_string(DispGet(r.get(), "Start").AsInteger()) + "-" +
               std::to_string(DispGet(r.get(), "End").AsInteger());
    };
    const std::string two = std::to_string(Find(doc, "Two"));
    // Page 1 ends exactly where page 2 begins, so the break belongs to page 1 and no position is
    // left out or counted twice.
    EXPECT_EQ(bounds(sorvane::GetPageRange(&doc, 1)), "0-" + two);
    // The last page has no following page to end it and reaches to the end of the content.
    EXPECT_EQ(bounds(sorvane::GetPageRange(&doc, 2)), two + "-" + std::to_string(contentEnd));
    EXPECT_TRUE(Log.empty());
    Driver.FailMember("Document", "GoTo", "Word cannot go there.");
    // A page that cannot be found gives an empty range at 0 and one log entry, not an exception,
    // so callers get a range object to work with.
    EXPECT_EQ(bounds(sorvane::GetPageRange(&doc, 7)), "0-0");
    EXPECT_THAT(Log, testing::ElementsAre("ERROR - GetPageRange: could not locate page 7"));
}

TEST_F(ParaMarks, HighlightAndTextOfParagraphs) {
    TWordDocument& doc = NewDoc("Yellow\rGreen\rMixed\r \t\r\rx");
    // Reads the colour without the closing paragraph mark, whose own highlight could make the
    // result mixed.
    const auto highlight = [&](int p) {
        auto r = omtest::ParagraphRange(&doc, p);
        const int s = DispGet(r.get(), "Start").AsInteger();
        const int e = DispGet(r.get(), "End").AsInteger();
        return DispGet(DispCall(&doc, "Range", {TVariant(s), TVariant(e - 1)}).AsDispatch().get(),
                       "HighlightColorIndex")
            .AsInteger();
    };
    sorvane::SetParagraphHighlight(Para(doc, 1).get(), true);
    EXPECT_EQ(highlight(1), 7);
    sorvane::SetParagraphHighlight(Para(doc, 1).get(), false);
    EXPECT_EQ(highlight(1), 0);
    // Switching off removes only the colour that switching on sets. A 4 put there by the person
    // has to stay.
    DispPut(omtest::ParagraphRange(&doc, 2).get(), "HighlightColorIndex", TVariant(4));
    sorvane::SetParagraphHighlight(Para(doc, 2).get(), false);
    EXPECT_EQ(highlight(2), 4);
    // Two of the five characters are coloured, so the paragraph as a whole reads as undefined. It
    // is not taken for a marking highlight and keeps its partial colour.
    const int mixed = StartOfPara(doc, 3);
    DispPut(DispCall(&doc, "Range", {TVariant(mixed), TVariant(mixed + 2)}).AsDispatch().get(),
            "HighlightColorIndex", TVariant(7));
    sorvane::SetParagraphHighlight(Para(doc, 3).get(), false);
    EXPECT_EQ(highlight(3), om::word::wdUndefined);

    // Blanks and tabs do not count as text, so paragraph 4 is treated like the empty paragraph 5.
    const bool hasText[] = {true, true, true, false, false, true};
    for (int p = 1; p <= 6; ++p)
        EXPECT_EQ(sorvane::ParagraphHasText(Para(doc, p).get()), hasText[p - 1]) << p;
    // A paragraph of its mark alone is left alone; one character is not.
    sorvane::SetParagraphHighlight(Para(doc, 5).get(), true);
    // Here the whole range is read, paragraph mark included: without the mark, this paragraph
    // would be an empty range.
    EXPECT_EQ(DispGet(omtest::ParagraphRange(&doc, 5).get(), "HighlightColorIndex").AsInteger(), 0);
    sorvane::SetParagraphHighlight(Para(doc, 6).get(), true);
    EXPECT_EQ(highlight(6), 7);
}

}  // namespace
