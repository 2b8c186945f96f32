// The selection watcher on the Word stand-in, driven as a person edits: new paragraphs
// inherit the marking around them, a paragraph joined from two marked ones keeps one
// mark, and edits that add no paragraph write nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "office/tests/WordParaFixture.h"
#include "platform/vcl/Desktop.h"

namespace {

using namespace paratest;

using TParaWatcher = ParaFixture;

TEST_F(TParaWatcher, EditsAsOneTable) {
    struct TRow {
        const char* what;
        std::string text;
        std::vector<std::string> marks;  // per paragraph, "" for none
        int caret;                       // where the person clicks first
        std::function<void(om::word::TWordDriver&, TWordDocument&)> edit;
        std::string after;
        bool noDefault = false;
    };
    const auto type = [](std::string text) {
        return [text](om::word::TWordDriver& d, TWordDocument& doc) {
            ASSERT_TRUE(d.Type(doc, text));
        };
    };
    const TRow rows[] = {
        {"Enter at the end of a marked paragraph: the blank one gets the default",
         "Alpha\rBeta",
         {C, ""},
         5,
         type("\r"),
         "C/A,B|R/A|-"},
        {"Enter in the middle: both halves marked alike",
         "Alpha\rBeta",
         {C, ""},
         2,
         type("\r"),
         "C/A,B|C/A,B|-"},
        {"Enter at the start: the blank line above gets the default",
         "Alpha\rBeta",
         {C, ""},
         0,
         type("\r"),
         "R/A|C/A,B|-"},
        {"three pasted paragraphs: text inherits, the blank one gets the default",
         "Alpha\rBeta",
         {C, ""},
         5,
         [](om::word::TWordDriver& d, TWordDocument& doc) {
             vcl::Clipboard().SetAsText("\r\nOne\r\n\r\nTwo");
             ASSERT_TRUE(d.Paste(doc));
         },
         "C/A,B|C/A,B|R/A|C/A,B|-"},
        {"paragraphs before the first one, nothing before them: all get the default",
         "Alpha",
         {C},
         0,
         [](om::word::TWordDriver& d, TWordDocument& doc) {
             // Written by a program, so no event; the person then clicks at the start.
             auto start = DispCall(&doc, "Range", {TVariant(0), TVariant(0)}).AsDispatch();
             DispPut(start.get(), "Text", TVariant("One\r\rTwo\r"));
             d.Select(doc, 0, 0);
         },
         "R/A|R/A|R/A|C/A,B"},
        {"a table and typing in its cell inherit nothing",
         "Alpha\rBeta",
         {C, ""},
         6,
         [](om::word::TWordDriver& d, TWordDocument& doc) {
             ASSERT_TRUE(d.InsertTable(doc, 1, 2));
             ASSERT_TRUE(d.Type(doc, "x\ry"));
         },
         "C/A,B|-|-|-|-"},
        {"joining a marked blank paragraph to a higher marked one: the higher wins",
         "\rBeta",
         {RB, C},
         0,
         [](om::word::TWordDriver& d, TWordDocument& doc) { ASSERT_TRUE(d.Delete(doc)); },
         "C/A,B"},
        {"joining with a lower one: the first stays",
         "\rBeta",
         {C, RB},
         0,
         [](om::word::TWordDriver& d, TWordDocument& doc) { ASSERT_TRUE(d.Delete(doc)); },
         "C/A,B"},
        {"joining equal levels: the first stays",
         "\rBeta",
         {RB, D},
         1,
         [](om::word::TWordDriver& d, TWordDocument& doc) { ASSERT_TRUE(d.Backspace(doc)); },
         "R/B"},
        {"no default anywhere: the blank paragraph stays unmarked",
         "Alpha\rBeta",
         {C, ""},
         5,
         type("\r"),
         "C/A,B|-|-",
         true},
        {"caret moves and typing within a paragraph write nothing",
         "Alpha\rBeta",
         {C, ""},
         2,
         [](om::word::TWordDriver& d, TWordDocument& doc) {
             d.Select(doc, 7, 7);
             ASSERT_TRUE(d.Type(doc, "xyz"));
             d.Select(doc, 0, 3);
             ASSERT_TRUE(d.Type(doc, "Q"));
         },
         "C/A,B|-"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        sorvane::DefaultMarking = row.noDefault ? "" : D;
        TWordDocument& doc = NewDoc(row.text);
        for (std::size_t i = 0; i < row.marks.size(); ++i)
            if (!row.marks[i].empty()) Mark(doc, static_cast<int>(i + 1), row.marks[i]);
        Driver.Select(doc, row.caret, row.caret);  // the watcher meets the document
        const std::size_t variables = doc.Variables().size();
        const std::size_t logged = kit.LogTexts().size();

        row.edit(Driver, doc);

        EXPECT_EQ(Picture(doc), row.after);
        EXPECT_TRUE(Driver.Refusals().empty());
        const std::vector<std::string> log = kit.LogTexts();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logged), log.end()),
                  std::vector<std::string>{});
        if (row.after == "C/A,B|-") {
            EXPECT_EQ(doc.Variables().size(), variables);
        }
    }
}

}  // namespace

namespace {

using namespace paratest;

// A failing read is logged once; the next edit is counted from where the failed one
// left the document, so it adds one paragraph, not two.
TEST_F(TParaWatcher, AFailureIsLoggedAndTheCountMovesOn) {
    TWordDocument& doc = NewDoc("Alpha\rBeta");
    Mark(doc, 1, C);
    Driver.Select(doc, 5, 5);
    Driver.FailMember("Range", "Bookmarks", "Word is busy.");
    ASSERT_TRUE(Driver.Type(doc, "\r"));
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "ERROR - paragraph marking update failed on WindowSelectionChange"});
    Driver.StopFailures();

    Driver.Select(doc, 0, 0);
    ASSERT_TRUE(Driver.Type(doc, "\r"));
    // Only the new blank line above the marked paragraph is marked.
    EXPECT_EQ(Picture(doc), "R/A|C/A,B|-|-");
}

}  // namespace
