#include <gtest/gtest.h>

#include "OmTestSupport.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using omtest::ErrorOf;
using omtest::Get;
using omtest::Item;
using omtest::ParagraphRange;

namespace {

constexpr const char* NoMember = "The requested member of the collection does not exist.";

struct WordMarks : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};

    TWordDocument& NewDoc(std::string_view text) {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        return doc;
    }
    static com::TComPtr<com::IDispatch> Range(TWordDocument& doc, int s, int e) {
        return DispCall(&doc, "Range", {TVariant(s), TVariant(e)}).AsDispatch();
    }
    static void Add(TWordDocument& doc, const std::string& name, int s, int e) {
        DispCall(DispGetObject(&doc, "Bookmarks").get(), "Add",
                 {TVariant(name), TVariant(Range(doc, s, e).get())});
    }
    static int StartOf(TWordDocument& doc, const std::string& name) {
        auto b = Item(DispGetObject(&doc, "Bookmarks").get(), TVariant(name));
        return DispGet(DispGetObject(b.get(), "Range").get(), "Start").AsInteger();
    }
    // Names of Range.Bookmarks, in order.
    static std::vector<std::string> NamesIn(com::IDispatch* range) {
        auto list = DispGetObject(range, "Bookmarks");
        std::vector<std::string> names;
        for (int i = 1; i <= DispGet(list.get(), "Count").AsInteger(); ++i)
            names.push_back(DispGet(Item(list.get(), TVariant(i)).get(), "Name").AsString());
        return names;
    }
};

}  // namespace

// "One\rTwo\rThree\r": paragraphs at 0, 4 and 8.
TEST_F(WordMarks, BookmarksAddMoveRefuseAndFind) {
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    auto bookmarks = DispGetObject(&doc, "Bookmarks");
    struct TCase {
        const char* Name;
        int Start, End;
        const char* Error;  // '' when added
    } cases[] = {
        {"Para_1", 4, 4, ""},
        {"Whole", 4, 8, ""},
        {"AtEnd", 8, 8, ""},
        {"Later", 4, 4, ""},
        {"Moving", 0, 0, ""},
        {"MOVING", 8, 8, ""},  // the same name, case ignored: moved, not added
        {"A234567890123456789012345678901234567890", 0, 0, ""},
        {"A2345678901234567890123456789012345678901", 0, 0, "Bad bookmark name."},
        {"1st", 0, 0, "Bad bookmark name."},
        {"_hidden", 0, 0, "Bad bookmark name."},
        {"two words", 0, 0, "Bad bookmark name."},
        {"caf\xC3\xA9", 0, 0, "Bad bookmark name."},
        {"", 0, 0, "Bad bookmark name."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ErrorOf([&] { Add(doc, c.Name, c.Start, c.End); }), c.Error) << c.Name;
    EXPECT_EQ(DispGet(bookmarks.get(), "Count").AsInteger(), 6);
    EXPECT_EQ(StartOf(doc, "moving"), 8);
    EXPECT_EQ(DispGet(Item(bookmarks.get(), TVariant("moving")).get(), "Name").AsString(),
              "MOVING");
    EXPECT_TRUE(DispCall(bookmarks.get(), "Exists", {TVariant("para_1")}).AsBool());
    EXPECT_FALSE(DispCall(bookmarks.get(), "Exists", {TVariant("Missing")}).AsBool());
    EXPECT_EQ(ErrorOf([&] { Item(bookmarks.get(), TVariant("Missing")); }), NoMember);

    // Paragraph 2's range [4, 8) holds the marks at either end, by start, then as added.
    EXPECT_EQ(NamesIn(ParagraphRange(&doc, 2).get()),
              (std::vector<std::string>{"Para_1", "Whole", "Later", "AtEnd", "MOVING"}));
    EXPECT_EQ(NamesIn(Range(doc, 5, 7).get()), std::vector<std::string>{});

    // Deleted: gone from the lists, the object answers as deleted.
    auto whole = Item(bookmarks.get(), TVariant("Whole"));
    DispCall(whole.get(), "Delete");
    EXPECT_FALSE(DispCall(bookmarks.get(), "Exists", {TVariant("Whole")}).AsBool());
    EXPECT_EQ(ErrorOf([&] { DispGet(whole.get(), "Name"); }), om::DeletedObjectText);
}

// The person's edits around a mark at a paragraph's start ("Alpha\rBeta\rGamma\r", the
// marks at 0, 6 and 11) as the paragraph marks see them.
TEST_F(WordMarks, MarksFollowTheDriversEdits) {
    struct TCase {
        const char* Action;
        std::function<void(TWordDriver&, TWordDocument&)> Do;
        const char* Text;
        int Beta, Gamma;          // positions of the two marks afterwards
        int BetaPara, GammaPara;  // paragraph (from 1) whose start they are, 0 mid-paragraph
    } cases[] = {
        {"Enter at start", [](auto& d, auto& w) { d.Select(w, 6, 6), d.Type(w, "\r"); },
         "Alpha\r\rBeta\rGamma\r", 7, 12, 3, 4},
        {"Enter in the middle", [](auto& d, auto& w) { d.Select(w, 8, 8), d.Type(w, "\r"); },
         "Alpha\rBe\rta\rGamma\r", 6, 12, 2, 4},
        {"Enter at the end", [](auto& d, auto& w) { d.Select(w, 10, 10), d.Type(w, "\r"); },
         "Alpha\rBeta\r\rGamma\r", 6, 12, 2, 4},
        {"typing at the start", [](auto& d, auto& w) { d.Select(w, 6, 6), d.Type(w, "New "); },
         "Alpha\rNew Beta\rGamma\r", 6, 15, 2, 3},
        {"Backspace joins", [](auto& d, auto& w) { d.Select(w, 11, 11), d.Backspace(w); },
         "Alpha\rBetaGamma\r", 6, 10, 2, 0},
        {"Delete joins", [](auto& d, auto& w) { d.Select(w, 10, 10), d.Delete(w); },
         "Alpha\rBetaGamma\r", 6, 10, 2, 0},
        {"paragraph deleted whole", [](auto& d, auto& w) { d.SelectParagraph(w, 2), d.Delete(w); },
         "Alpha\rGamma\r", 6, 6, 2, 2},
    };
    for (const TCase& c : cases) {
        TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
        Add(doc, "SVParaMark_1", 0, 0);
        Add(doc, "SVParaMark_2", 6, 6);
        Add(doc, "SVParaMark_3", 11, 11);
        c.Do(Driver, doc);
        EXPECT_EQ(DispGet(DispGetObject(&doc, "Content").get(), "Text").AsString(), c.Text)
            << c.Action;
        EXPECT_EQ(StartOf(doc, "SVParaMark_1"), 0) << c.Action;
        EXPECT_EQ(StartOf(doc, "SVParaMark_2"), c.Beta) << c.Action;
        EXPECT_EQ(StartOf(doc, "SVParaMark_3"), c.Gamma) << c.Action;
        const TStory& story = *doc.MainStory();
        const auto paraOf = [&](int pos) {
            const int i = story.ParagraphAt(pos);
            return story.ParagraphStart(i) == pos ? i + 1 : 0;
        };
        EXPECT_EQ(paraOf(c.Beta), c.BetaPara) << c.Action;
        EXPECT_EQ(paraOf(c.Gamma), c.GammaPara) << c.Action;
        doc.Close(0);
    }
}

// A blank marked paragraph deleted leaves two marks at one start, both listed there.
TEST_F(WordMarks, BlankMarkedParagraphDeletedLeavesTwoMarksAtOneStart) {
    TWordDocument& doc = NewDoc("Alpha\r\rGamma");
    Add(doc, "SVParaMark_7", 6, 6);
    Add(doc, "SVParaMark_3", 7, 7);
    Driver.Select(doc, 7, 7);
    ASSERT_TRUE(Driver.Backspace(doc));
    EXPECT_EQ(StartOf(doc, "SVParaMark_7"), 6);
    EXPECT_EQ(StartOf(doc, "SVParaMark_3"), 6);
    EXPECT_EQ(NamesIn(ParagraphRange(&doc, 2).get()),
              (std::vector<std::string>{"SVParaMark_7", "SVParaMark_3"}));
    // The Bookmarks dialog deletes one.
    EXPECT_TRUE(Driver.DeleteBookmark(doc, "svparamark_7"));
    EXPECT_EQ(NamesIn(ParagraphRange(&doc, 2).get()), std::vector<std::string>{"SVParaMark_3"});
    EXPECT_FALSE(Driver.DeleteBookmark(doc, "SVParaMark_7"));
}

TEST_F(WordMarks, BookmarksSurviveSaveAndOpen) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    Add(doc, "SVParaMark_2", 6, 6);
    Add(doc, "Span", 1, 9);
    Add(doc, "AtLastMark", 16, 16);
    const std::string path = Dir.File("marks.docx");
    doc.WriteFile(path);
    TWordDocument& back = *App->OpenDocument(path, false);
    EXPECT_EQ(StartOf(back, "SVParaMark_2"), 6);
    auto span = DispGetObject(Item(DispGetObject(&back, "Bookmarks").get(), TVariant("Span")).get(),
                              "Range");
    EXPECT_EQ(DispGet(span.get(), "Start").AsInteger(), 1);
    EXPECT_EQ(DispGet(span.get(), "End").AsInteger(), 9);
    EXPECT_EQ(StartOf(back, "AtLastMark"), 16);
    EXPECT_EQ(DispGet(DispGetObject(&back, "Bookmarks").get(), "Count").AsInteger(), 3);
}

// ---- tables ------------------------------------------------------------------------

TEST_F(WordMarks, DriverMadeTableHasRowsCellsAndAParagraphAfterIt) {
    TWordDocument& doc = NewDoc("Before\rAfter");
    Add(doc, "SVParaMark_1", 7, 7);
    Driver.Select(doc, 7, 7);
    ASSERT_TRUE(Driver.InsertTable(doc, 2, 2));
    // Four cell paragraphs between "Before" and "After"; the caret in the first cell.
    EXPECT_EQ(DispGet(DispGetObject(&doc, "Paragraphs").get(), "Count").AsInteger(), 6);
    EXPECT_EQ(DispGet(doc.Window().Selection.get(), "Start").AsInteger(), 7);
    const char* texts[] = {"r1c1", "r1c2", "r2c1", "r2 c2\rsecond line"};
    for (int i = 3; i >= 0; --i) {
        // Into cell i: its paragraph is paragraph 2 + i.
        const int s = DispGet(ParagraphRange(&doc, 2 + i).get(), "Start").AsInteger();
        Driver.Select(doc, s, s);
        ASSERT_TRUE(Driver.Type(doc, texts[i]));
    }
    auto tables = DispGetObject(DispGetObject(&doc, "Content").get(), "Tables");
    ASSERT_EQ(DispGet(tables.get(), "Count").AsInteger(), 1);
    auto table = Item(tables.get(), TVariant(1));
    auto rows = DispGetObject(table.get(), "Rows");
    EXPECT_EQ(DispGet(rows.get(), "Count").AsInteger(), 2);
    auto row2cells = DispGetObject(Item(rows.get(), TVariant(2)).get(), "Cells");
    EXPECT_EQ(DispGet(row2cells.get(), "Count").AsInteger(), 2);
    EXPECT_EQ(
        DispGet(DispGetObject(Item(row2cells.get(), TVariant(2)).get(), "Range").get(), "Text")
            .AsString(),
        "r2 c2\rsecond line\r");

    // RowIndex of each cell paragraph, as the row marks read it.
    const int rowOfPara[] = {0, 1, 1, 2, 2, 2, 0};  // paragraphs 2..6 in cells, 7 after
    for (int p = 2; p <= 7; ++p) {
        auto range = ParagraphRange(&doc, p);
        const int tablesHere =
            DispGet(DispGetObject(range.get(), "Tables").get(), "Count").AsInteger();
        EXPECT_EQ(tablesHere, rowOfPara[p - 1] ? 1 : 0) << p;
        if (!tablesHere) {
            EXPECT_EQ(
                ErrorOf([&] { Item(DispGetObject(range.get(), "Cells").get(), TVariant(1)); }),
                NoMember);
            continue;
        }
        auto cell = Item(DispGetObject(range.get(), "Cells").get(), TVariant(1));
        EXPECT_EQ(DispGet(cell.get(), "RowIndex").AsInteger(), rowOfPara[p - 1]) << p;
    }

    // Range(E, E) at the table's end starts the paragraph after it, which kept its mark.
    const int e = DispGet(DispGetObject(table.get(), "Range").get(), "End").AsInteger();
    auto after = Get(Get(Range(doc, e, e).get(), "Paragraphs").get(), "First");
    EXPECT_EQ(DispGet(DispGetObject(after.get(), "Range").get(), "Text").AsString(), "After\r");
    EXPECT_EQ(StartOf(doc, "SVParaMark_1"), e);

    // python-docx reads the saved table with its cell texts.
    const std::string path = Dir.File("table.docx");
    doc.WriteFile(path);
    int status = 0;
    const std::string out = omtest::RunCommand(
        "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); t=d.tables[0]; "
        "print([[c.text for c in r.cells] for r in t.rows]); "
        "print([p.text for p in d.paragraphs])\" '" +
            path + "'",
        status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "[['r1c1', 'r1c2'], ['r2c1', 'r2 c2\\nsecond line']]\n['Before', 'After']\n");

    // Opened again: the same table and cells.
    TWordDocument& back = *App->OpenDocument(path, false);
    auto backTables = DispGetObject(DispGetObject(&back, "Content").get(), "Tables");
    ASSERT_EQ(DispGet(backTables.get(), "Count").AsInteger(), 1);
    auto cell = Item(DispGetObject(ParagraphRange(&back, 6).get(), "Cells").get(), TVariant(1));
    EXPECT_EQ(DispGet(cell.get(), "RowIndex").AsInteger(), 2);
    EXPECT_EQ(DispGet(cell.get(), "ColumnIndex").AsInteger(), 2);
    EXPECT_EQ(StartOf(back, "SVParaMark_1"), e);
}

// Edits that would break a table are refused and change nothing; one that takes the
// table whole removes it.
TEST_F(WordMarks, TableEditsKeepTheTableWhole) {
    TWordDocument& doc = NewDoc("Before\rAfter");
    Driver.Select(doc, 9, 9);  // "Af|ter": the paragraph is split, the table between
    ASSERT_TRUE(Driver.InsertTable(doc, 1, 2));
    const std::string text = doc.MainStory()->Text(0, doc.MainStory()->Length());
    EXPECT_EQ(text, "Before\rAf\r\r\rter\r");
    struct TCase {
        const char* What;
        int Start, End;
        bool Backspace, Allowed;
    } cases[] = {
        {"Backspace after the table", 12, 12, true, false},  // the last cell's mark
        {"Delete at the end of cell 1", 10, 10, false, false},
        {"Delete before the table", 9, 9, false, false},  // would join "Af" onto the table
        {"a cell's only paragraph", 10, 11, false, false},
        {"from before into the table", 8, 11, false, false},
        {"Delete after the table", 13, 13, false, true},
    };
    for (const TCase& c : cases) {
        Driver.Select(doc, c.Start, c.End);
        const std::size_t refusals = Driver.Refusals().size();
        const bool done = c.Backspace ? Driver.Backspace(doc) : Driver.Delete(doc);
        EXPECT_EQ(done, c.Allowed) << c.What;
        EXPECT_EQ(Driver.Refusals().size(), refusals + (c.Allowed ? 0 : 1)) << c.What;
        if (!c.Allowed) {
            EXPECT_EQ(Driver.Refusals().back(), "This edit is not possible in a table.");
            EXPECT_EQ(doc.MainStory()->Text(0, doc.MainStory()->Length()), text) << c.What;
        }
    }
    // The whole table with the paragraphs around it.
    Driver.Select(doc, 7, 13);
    EXPECT_TRUE(Driver.Delete(doc));
    EXPECT_TRUE(doc.Tables().empty());
    EXPECT_EQ(doc.MainStory()->Text(0, doc.MainStory()->Length()), "Before\rr\r");
    EXPECT_TRUE(Driver.InsertTable(doc, 1, 1));
    EXPECT_FALSE(Driver.InsertTable(doc, 1, 1));  // the caret is inside the new one
    EXPECT_EQ(Driver.Refusals().back(), "A table cannot be inserted inside a table.");
}
