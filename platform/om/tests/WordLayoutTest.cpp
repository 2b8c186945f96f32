/*
 * Checks where a document's text lands on the page: the page number and position of a paragraph,
 * as the Information member reports them. The documents start out as short paragraphs that take
 * one line each, so expected values follow from simple sums on the page size, margins and line
 * height. Later tests ask again after an edit, while the layout is switched off, after page setups
 * that cannot fit, and after saving and reopening. The last one exports a PDF and uses
 * command-line tools to confirm that its pages agree with the reported ones.
 */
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

struct WordLayout : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};

    // n paragraphs "P1" .. "Pn".
    TWordDocument& NewDoc(int n) {
        TWordDocument& doc = *App->AddDocument();
        std::string text;
        // No mark follows the last paragraph, because the story ends with a mark of its own; one
        // more would make n + 1 paragraphs.
        for (int i = 1; i <= n; ++i) text += "P" + std::to_string(i) + (i < n ? "\r" : "");
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        return doc;
    }
    static void Setup(TWordDocument& doc, const char* member, double value) {
        DispPut(DispGetObject(&doc, "PageSetup").get(), member, TVariant(value));
    }
    // Sets the count before the spacing. Each is its own call, so when the spacing is refused the
    // new count stays, which a test below depends on.
    static void Columns(TWordDocument& doc, int count, double spacing) {
        auto columns = DispGetObject(DispGetObject(&doc, "PageSetup").get(), "TextColumns");
        DispCall(columns.get(), "SetCount", {TVariant(count)});
        DispPut(columns.get(), "Spacing", TVariant(spacing));
    }
    // As used here, 3 gives the page, 5 the horizontal and 6 the vertical position in points;
    // without a layout the answer is -1.
    static double Info(com::IDispatch* range, int type) {
        return DispGet(range, "Information", {TVariant(type)}).AsDouble();
    }
};

}  // namespace

// Pages, columns and positions of documents against the written rule (docs/WordLayout.md):
// default page 612 x 792 with 72 pt margins; 11 pt text gives lines of 13.2 pt and units
// of 5.5 pt.
TEST_F(WordLayout, InformationAndGoToFollowTheWrittenRule) {
    // Each row builds a new document of P1 to Pn, lets Prepare change it and then names the place
    // where paragraph Para must start.
    struct TCase {
        const char* What;
        int Paragraphs;
        std::function<void(TWordDocument&)> Prepare;
        int Para;  // from 1
        int Page;
        double X, Y;
    } cases[] = {
        // 648 pt of text height hold 49 lines: paragraph 50 opens page 2, 99 page 3.
        {"first line", 120, [](auto&) {}, 1, 1, 72, 72},
        {"second line", 120, [](auto&) {}, 2, 1, 72, 85.2},
        {"last on page 1", 120, [](auto&) {}, 49, 1, 72, 72 + 48 * 13.2},
        {"label on page 2", 120, [](auto&) {}, 50, 2, 72, 72},
        {"label on page 3", 120, [](auto&) {}, 99, 3, 72, 72},
        // Margins: left 20, top and bottom 100 leave 592 pt, 44 lines (44 x 13.2 = 580.8).
        {"margins", 60,
         [](auto& doc) {
             // The 44 lines hold paragraphs 1 to 44, so 45 opens page 2 at the new left and top
             // margins.
             Setup(doc, "LeftMargin", 20);
             Setup(doc, "TopMargin", 100);
             Setup(doc, "BottomMargin", 100);
         },
         45, 2, 20, 100},
        // Two columns, margins 90 and 50: text 432 wide, 692 high (52 lines); with 36 pt
        // spacing the columns are 198 wide, the second starting at 90 + 198 + 36 = 324.
        {"two columns, 36 pt", 200,
         [](auto& doc) {
             for (const char* m : {"LeftMargin", "RightMargin"}) Setup(doc, m, 90);
             for (const char* m : {"TopMargin", "BottomMargin"}) Setup(doc, m, 50);
             Columns(doc, 2, 36);
         },
         53, 1, 324, 50},
        {"two columns, 36 pt, page 2", 200,
         [](auto& doc) {
             // Each page holds 2 x 52 = 104 lines, so paragraph 105 opens page 2, back in the
             // first column at 90.
             for (const char* m : {"LeftMargin", "RightMargin"}) Setup(doc, m, 90);
             for (const char* m : {"TopMargin", "BottomMargin"}) Setup(doc, m, 50);
             Columns(doc, 2, 36);
         },
         105, 2, 90, 50},
        // 20 pt spacing: columns of 206, the second at 90 + 206 + 20 = 316.
        {"two columns, 20 pt", 200,
         [](auto& doc) {
             for (const char* m : {"LeftMargin", "RightMargin"}) Setup(doc, m, 90);
             for (const char* m : {"TopMargin", "BottomMargin"}) Setup(doc, m, 50);
             Columns(doc, 2, 20);
         },
         60, 1, 316, 50 + 7 * 13.2},
        // 20 pt text: lines of 24, units of 10, 46 units a line; 100 units take 3 lines.
        {"font size", 3,
         [](auto& doc) {
             // 468 / 10 gives 46 whole units, and 100 units split as 46 + 46 + 8. The new text
             // brings its own mark, so P3 stays paragraph 3.
             auto p2 = ParagraphRange(&doc, 2);
             DispPut(p2.get(), "Text", TVariant(std::string(100, 'x') + "\r"));
             DispPut(DispGetObject(ParagraphRange(&doc, 2).get(), "Font").get(), "Size",
                     TVariant(20.0));
         },
         3, 1, 72, 72 + 13.2 + 3 * 24},
        // A page break: the text after it starts page 2.
        {"page break", 3,
         [](auto& doc) {
             // Position 2 is the mark after P1. The break takes its place and still ends the
             // paragraph, so P2 remains paragraph 2.
             DispPut(DispCall(&doc, "Range", {TVariant(2), TVariant(3)}).AsDispatch().get(), "Text",
                     TVariant("\f"));
         },
         2, 2, 72, 72},
    };
    for (const TCase& c : cases) {
        TWordDocument& doc = NewDoc(c.Paragraphs);
        c.Prepare(doc);
        auto range = ParagraphRange(&doc, c.Para);
        EXPECT_EQ(Info(range.get(), 3), c.Page) << c.What;
        EXPECT_NEAR(Info(range.get(), 5), c.X, 0.01) << c.What;
        EXPECT_NEAR(Info(range.get(), 6), c.Y, 0.01) << c.What;
        doc.Close(0);
    }
}

TEST_F(WordLayout, PositionsInsideLinesAndTables) {
    TWordDocument& doc = NewDoc(3);
    auto p2 = ParagraphRange(&doc, 2);
    DispPut(p2.get(), "Text", TVariant(std::string(100, 'x') + "\r"));
    DispPut(DispGetObject(ParagraphRange(&doc, 2).get(), "Font").get(), "Size", TVariant(20.0));
    // Unit 50 of paragraph 2 (which starts at 3): line 2, 4 units in.
    auto at = DispCall(&doc, "Range", {TVariant(3 + 50), TVariant(3 + 50)}).AsDispatch();
    EXPECT_NEAR(Info(at.get(), 5), 72 + 4 * 10, 0.01);
    EXPECT_NEAR(Info(at.get(), 6), 72 + 13.2 + 24, 0.01);

    // A table after paragraph 1: row 1's second cell holds 100 units in 234 / 5.5 = 42
    // a line (3 lines), so row 2 starts at 72 + 13.2 + 39.6.
    TWordDocument& t = NewDoc(2);
    // P1 and its mark fill positions 0 to 2, so 3 is the start of P2 and the table goes in front
    // of it. An empty cell takes one position, its mark, which puts the second cell at 4.
    Driver.Select(t, 3, 3);
    ASSERT_TRUE(Driver.InsertTable(t, 2, 2));
    Driver.Select(t, 4, 4);
    ASSERT_TRUE(Driver.Type(t, std::string(100, 'y')));
    const double row2 = 72 + 13.2 + 39.6;
    // Cells count as paragraphs, row by row: 2 and 3 are row 1, 4 and 5 are row 2, and P2 becomes
    // 6. Each column is 468 / 2 = 234 wide.
    EXPECT_NEAR(Info(ParagraphRange(&t, 3).get(), 5), 72 + 234, 0.01);
    EXPECT_NEAR(Info(ParagraphRange(&t, 3).get(), 6), 72 + 13.2, 0.01);
    EXPECT_NEAR(Info(ParagraphRange(&t, 5).get(), 5), 72 + 234, 0.01);
    EXPECT_NEAR(Info(ParagraphRange(&t, 5).get(), 6), row2, 0.01);
    EXPECT_NEAR(Info(ParagraphRange(&t, 6).get(), 6), row2 + 13.2, 0.01);  // "P2" after it
}

TEST_F(WordLayout, GoToNotLaidOutAndOtherStories) {
    TWordDocument& doc = NewDoc(120);
    auto start = [&](int page) {
        return DispGet(DispCall(&doc, "GoTo", {TVariant(1), TVariant(1), TVariant(page)})
                           .AsDispatch()
                           .get(),
                       "Start")
            .AsInteger();
    };
    const auto paraStart = [&](int p) {
        return DispGet(ParagraphRange(&doc, p).get(), "Start").AsInteger();
    };
    EXPECT_EQ(start(1), 0);
    EXPECT_EQ(start(2), paraStart(50));
    EXPECT_EQ(start(3), paraStart(99));
    EXPECT_EQ(start(9), paraStart(99));  // beyond the last page: the last page's start
    EXPECT_EQ(ErrorOf([&] { start(0); }), "Value out of range.");

    // A change moves the pages when next asked.
    Driver.Select(doc, 0, 0);
    // The new empty first paragraph pushes the rest down one line. Paragraph 50 still opens page
    // 2, but it is now the former P49.
    Driver.Type(doc, "\r");
    EXPECT_EQ(start(2), paraStart(50));
    EXPECT_EQ(Info(ParagraphRange(&doc, 50).get(), 3), 2);
    EXPECT_EQ(Info(ParagraphRange(&doc, 49).get(), 3), 1);

    // Not laid out, or another story: -1.
    Driver.SetLaidOut(doc, false);
    EXPECT_EQ(Info(ParagraphRange(&doc, 50).get(), 3), -1);
    EXPECT_EQ(DispGet(doc.Window().Selection.get(), "Information", {TVariant(3)}).AsInteger(), -1);
    Driver.SetLaidOut(doc, true);
    EXPECT_EQ(DispGet(doc.Window().Selection.get(), "Information", {TVariant(3)}).AsInteger(), 1);
    auto header =
        Get(Item(Get(&doc, "Sections").get(), TVariant(1)).get(), "Headers", {TVariant(1)});
    // A header range reports no position, even though the body is laid out again by now.
    EXPECT_EQ(Info(Get(header.get(), "Range").get(), 6), -1);

    // Page setups that leave no room are refused.
    EXPECT_EQ(ErrorOf([&] { Setup(doc, "LeftMargin", 600); }), "Value out of range.");
    EXPECT_EQ(ErrorOf([&] { Columns(doc, 2, 500); }), "Value out of range.");
    auto columns = DispGetObject(DispGetObject(&doc, "PageSetup").get(), "TextColumns");
    EXPECT_EQ(DispGet(columns.get(), "Count").AsInteger(), 2);  // the count went in
    // (468 - 36) / 2 = 216: the refused margin and spacing left the old values in force.
    EXPECT_NEAR(DispGet(Item(columns.get(), TVariant(2)).get(), "Width").AsDouble(), 216, 0.01);
}

TEST_F(WordLayout, PageSetupAndTablesSurviveSaveAndOpen) {
    TWordDocument& doc = NewDoc(4);
    Setup(doc, "PageWidth", 595.3);
    Setup(doc, "PageHeight", 841.9);
    Setup(doc, "LeftMargin", 56.7);
    Setup(doc, "TopMargin", 30);
    Columns(doc, 3, 20);
    const std::string path = Dir.File("setup.docx");
    doc.WriteFile(path);
    TWordDocument& back = *App->OpenDocument(path, false);
    auto setup = Get(Item(Get(&back, "Sections").get(), TVariant(1)).get(), "PageSetup");
    // The file stores these sizes in twentieths of a point, and the values chosen are whole there,
    // such as 595.3 x 20 = 11906, so they come back within the tolerance.
    EXPECT_NEAR(DispGet(setup.get(), "PageWidth").AsDouble(), 595.3, 0.01);
    EXPECT_NEAR(DispGet(setup.get(), "PageHeight").AsDouble(), 841.9, 0.01);
    EXPECT_NEAR(DispGet(setup.get(), "LeftMargin").AsDouble(), 56.7, 0.01);
    EXPECT_NEAR(DispGet(setup.get(), "RightMargin").AsDouble(), 72, 0.01);
    EXPECT_NEAR(DispGet(setup.get(), "TopMargin").AsDouble(), 30, 0.01);
    auto columns = Get(setup.get(), "TextColumns");
    EXPECT_EQ(DispGet(columns.get(), "Count").AsInteger(), 3);
    EXPECT_NEAR(DispGet(columns.get(), "Spacing").AsDouble(), 20, 0.01);
}

// The PDF shows each page's text on the page Information reports, text boxes included.
TEST_F(WordLayout, PdfPagesMatchInformation) {
    TWordDocument& doc = NewDoc(120);
    // Anchored to paragraph 60, which lies on page 2 (paragraphs 50 to 98), so the label must show
    // up there.
    auto shape = DispCall(DispGetObject(&doc, "Shapes").get(), "AddTextbox",
                          {TVariant(1), TVariant(6.0), TVariant(0.0), TVariant(60.0),
                           TVariant(14.0), TVariant(ParagraphRange(&doc, 60).get())})
                     .AsDispatch();
    DispPut(DispGetObject(DispGetObject(shape.get(), "TextFrame").get(), "TextRange").get(), "Text",
            TVariant("(LABEL)"));
    DispPut(shape.get(), "RelativeHorizontalPosition", TVariant(1));
    const std::string pdf = Dir.File("pages.pdf");
    DispCall(&doc, "ExportAsFixedFormat", {TVariant(pdf), TVariant(17)});
    int status = 0;
    std::string out = omtest::RunCommand("qpdf --check '" + pdf + "'", status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> pages;
    // Extracts one page at a time, so pages[k - 1] holds the text of page k alone.
    for (int page = 1; page <= 3; ++page)
        pages.push_back(omtest::RunCommand("pdftotext -f " + std::to_string(page) + " -l " +
                                               std::to_string(page) + " '" + pdf + "' -",
                                           status));
    // Covers both sides of each page break (49 and 50, 98 and 99), plus the first, a middle and
    // the last paragraph.
    for (int p : {1, 49, 50, 60, 98, 99, 120}) {
        const int page = static_cast<int>(Info(ParagraphRange(&doc, p).get(), 3));
        // The line end keeps P1 from matching P10 or P12.
        const std::string word = "P" + std::to_string(p) + "\n";
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(pages[k - 1].find(word) != std::string::npos, k == page) << p << " " << k;
    }
    EXPECT_NE(pages[1].find("(LABEL)"), std::string::npos) << pages[1];
    out = omtest::RunCommand("pdfinfo '" + pdf + "'", status);
    EXPECT_NE(out.find("Pages:           3\n"), std::string::npos) << out;
}
