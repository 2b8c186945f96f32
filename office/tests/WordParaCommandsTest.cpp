// The paragraph commands as a person runs them in Word: marking, quick select and
// clearing over a selection (with the stop after three failures in a row and Cancel),
// classifying every unmarked paragraph, verifying the document and tidying one page.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "office/tests/WordParaFixture.h"

namespace {

using namespace paratest;

// Runs the host's paragraph commands on a fake Word document and compares what is left behind: the
// marking of each paragraph as a Picture string, the label shapes, the log's error lines and how
// often the progress form was shown. A test builds its document, places the selection, queues the
// answer to the dialog or message box it expects, and only then calls the command, because the
// call does not come back until the box is answered. Paragraph numbers start at 1, character
// offsets at 0.
constexpr const char* NotMarked =
    "Sorvane stopped partway through - several paragraphs in a row could not be marked.\r"
    "The document may be locked or in an unexpected state. Paragraphs already marked were "
    "not undone.";
constexpr const char* NotCleared =
    "Sorvane stopped partway through - several paragraphs in a row could not be cleared.\r"
    "The document may be locked or in an unexpected state.";

class TParaCommands : public ParaFixture {
  protected:
    TWordDocument& FiveParagraphs() {
        TWordDocument& doc = NewDoc("P1\rP2\rP3\rP4\rP5");
        // The selection ends one character into P5, not at its start, so that P5 counts as
        // selected. With three characters to a paragraph, its mark included, P5 starts at 12 and
        // the selection is 0 to 13.
        Driver.Select(doc, 0, Start(doc, 5) + 1);
        return doc;
    }
    // The classification dialog answered with a level.
    void ChooseLevel(const char* level) {
        // Only the level is changed; the releases stay as the dialog loaded them. On unmarked text
        // that leaves the default's release A, so CONFIDENTIAL gives C/A and not C/A,B.
        kit.Dialogs().Expect(ClassificationDialog, [level](vcl::TDialogUser& u) {
            u.Select("rgClassifications", level);
            u.Click("Apply classification");
        });
    }
    // The paragraph whose text begins so.
    static int ParaOf(TWordDocument& doc, const std::string& text) {
        // Searching by text keeps the tests independent of paragraph numbers, which inserted page
        // breaks may shift. The first paragraph that begins with the text wins.
        for (int i = 1; i <= Paragraphs(doc); ++i)
            if (DispGet(omtest::ParagraphRange(&doc, i).get(), "Text").AsString().rfind(text, 0) ==
                0)
                return i;
        // ASSERT macros need a function returning void, so this records a failure that does not
        // stop the test, and paragraph 1 is returned to give the caller a valid number to go on
        // with.
        ADD_FAILURE() << "no paragraph " << text;
        return 1;
    }
    static int Highlight(TWordDocument& doc, int i) {
        // The range stops before the paragraph mark, so only the highlighting of the text itself
        // is read.
        auto text = DispCall(&doc, "Range", {TVariant(Start(doc, i)), TVariant(End(doc, i) - 1)})
                        .AsDispatch();
        return DispGet(text.get(), "HighlightColorIndex").AsInteger();
    }
    void PlaceCaretIn(TWordDocument& doc, const std::string& text) {
        // One character in, the caret is clearly inside this paragraph and not on the border with
        // the one before it.
        const int at = Start(doc, ParaOf(doc, text)) + 1;
        Driver.Select(doc, at, at);
    }
};

// Of five selected paragraphs, the second to the fourth cannot be written: the command
// stops at the third failure in a row; what came before stays, and Word's two settings
// are as they were, with nothing recorded while they were off.
TEST_F(TParaCommands, ThreeFailuresInARowStopTheSelectionCommands) {
    // Each row arms a failure, runs one command and names the last error line, the warning box and
    // the Picture expected afterwards. The functions in fail take the document as an argument
    // because a new one is made for every row.
    struct {
        const char* what;
        std::function<void(TWordDocument&)> fail;
        std::function<void()> run;
        std::string line, box, after;
    } const rows[] = {
        {"classify",
         [this](TWordDocument& doc) {
             // Paragraph 1 can be written; 2, 3 and 4 fail, so the third failure in a row falls on
             // paragraph 4 and paragraph 5 is not tried. That gives "4 of 5" and a single mark in
             // the Picture.
             Driver.FailWritesIn(doc, Start(doc, 2), End(doc, 4) - 1, "The span is locked.");
             ChooseLevel("CONFIDENTIAL");
         },
         [this] { host->ClassifyParagraphClick(nullptr, nullptr); },
         "ERROR - ClassifyParagraphClick: aborting after 3 consecutive paragraph-marking failures "
         "(stopped at paragraph 4 of 5)",
         NotMarked, "C/A|-|-|-|-"},
        {"quick select",
         [this](TWordDocument& doc) {
             Driver.FailWritesIn(doc, Start(doc, 2), End(doc, 4) - 1, "The span is locked.");
         },
         [this] { host->ApplyQuickSelectMarkingToSelection(C); },
         "ERROR - ApplyQuickSelectMarkingToSelection: aborting after 3 consecutive "
         "paragraph-marking failures (stopped at paragraph 4 of 5)",
         NotMarked, "C/A,B|-|-|-|-"},
        {"clear",
         [this](TWordDocument& doc) {
             // The marks must be in place before the failure is armed, so that there is something
             // to clear.
             for (int i = 1; i <= 5; ++i) Mark(doc, i, D);
             // This failure is not tied to a span, so clearing fails from paragraph 1 on and the
             // command stops at paragraph 3, with all five marks still there.
             Driver.FailMember("Range", "Bookmarks", "Word is busy.");
         },
         [this] { host->ClearParagraphClassificationClick(nullptr, nullptr); },
         "ERROR - ClearParagraphClassificationClick: aborting after 3 consecutive paragraph-clear "
         "failures (stopped at paragraph 3 of 5)",
         NotCleared, "R/A|R/A|R/A|R/A|R/A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TWordDocument& doc = FiveParagraphs();
        // Tracking starts switched on so that a command which turned it off and did not restore it
        // would be noticed below.
        doc.SetTrackRevisions(true);
        row.fail(doc);
        kit.Dialogs().ExpectMessage(vcl::mtWarning, row.box, vcl::mrOk);
        // Cleared after the row's setup, which may itself have written marks with tracking on;
        // only changes made by the command should count. ProgressShows is reset as well, since the
        // rows share one fixture.
        App->ChangesReported.clear();
        ProgressShows = 0;

        row.run();
        // The checks read the document through the same object model, so the failures have to end
        // before Picture looks at the bookmarks.
        Driver.StopFailures();

        EXPECT_EQ(Picture(doc), row.after);
        const std::vector<std::string> errors = Errors();
        // Calling back() on an empty vector is undefined, so the test must stop here if nothing
        // was logged.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), row.line);
        EXPECT_TRUE(App->ScreenUpdating);
        EXPECT_TRUE(doc.TrackRevisions());
        EXPECT_EQ(App->ChangesReported, std::vector<std::string>{});
        EXPECT_EQ(ProgressShows, 1);
        EXPECT_FALSE(sorvane::ProgressForm->Visible());
    }
}

TEST_F(TParaCommands, CancelKeepsWhatWasDone) {
    TWordDocument& doc = FiveParagraphs();
    // Must be set before the command, because the progress form's OnShow reads it to arm the
    // click. Cancel is pressed at the third status, before paragraph 3 is marked, so two
    // paragraphs keep their marks.
    CancelAt = 3;
    host->ApplyQuickSelectMarkingToSelection(C);
    EXPECT_EQ(Picture(doc), "C/A,B|C/A,B|-|-|-");
    EXPECT_TRUE(App->ScreenUpdating);
    EXPECT_FALSE(sorvane::ProgressForm->Visible());
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(TParaCommands, QuickSelectOnOneParagraphShowsNoProgress) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    PlaceCaretIn(doc, "Beta");
    host->ApplyQuickSelectMarkingToSelection(C);
    host->ApplyQuickSelectMarkingToSelection("");  // nothing to apply
    // Beta still has its marking, so the empty string neither cleared nor replaced it.
    EXPECT_EQ(Picture(doc), "-|C/A,B|-");
    EXPECT_EQ(ProgressShows, 0);
}

TEST_F(TParaCommands, ClassifyTheSelectionStartsFromItsFirstMarking) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    Mark(doc, 2, C);
    // The selection starts at the marked Beta and reaches one character into the unmarked Gamma,
    // so both are classified while Beta supplies what the dialog shows first.
    Driver.Select(doc, Start(doc, 2), Start(doc, 3) + 1);
    kit.Dialogs().Expect(ClassificationDialog, [](vcl::TDialogUser& u) {
        // ItemIndex is -1 when no button is chosen, so this checks that the dialog opened with a
        // level already selected.
        EXPECT_TRUE(dynamic_cast<vcl::TRadioGroup&>(u.Control("rgClassifications")).ItemIndex() >=
                    0);
        u.Click("Apply classification");  // as loaded: C with A and B
    });
    host->ClassifyParagraphClick(nullptr, nullptr);
    EXPECT_EQ(Picture(doc), "-|C/A,B|C/A,B");

    kit.Dialogs().Expect(ClassificationDialog, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    Driver.Select(doc, 0, 0);
    host->ClassifyParagraphClick(nullptr, nullptr);
    EXPECT_EQ(Picture(doc), "-|C/A,B|C/A,B");
}

TEST_F(TParaCommands, ClassifyAllUnmarkedCountsBlankParagraphs) {
    TWordDocument& doc = NewDoc("Alpha\r\rBeta\rGamma");
    Mark(doc, 4, D);
    kit.Dialogs().Expect(ClassificationDialog, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    host->ClassifyAllUnmarkedClick(nullptr, nullptr);
    // Cancelling leaves the document alone, and the progress form is not shown before the dialog
    // is accepted.
    EXPECT_EQ(Picture(doc), "-|-|-|R/A");
    EXPECT_EQ(ProgressShows, 0);

    ChooseLevel("CONFIDENTIAL");
    // The three are Alpha, the blank paragraph and Beta; Gamma already has a mark and keeps its
    // R/A.
    kit.Dialogs().ExpectMessage(vcl::mtInformation,
                                "Classified 3 previously unmarked paragraph(s).", vcl::mrOk);
    host->ClassifyAllUnmarkedClick(nullptr, nullptr);
    EXPECT_EQ(Picture(doc), "C/A|C/A|C/A|R/A");
    EXPECT_EQ(ProgressShows, 1);
}

// With labels switched off, verifying removes every label and keeps every mark; text
// without a mark is highlighted (an older version's label too, counted before the
// clean-ups remove it), and the leftovers of older versions are reported.
TEST_F(TParaCommands, VerifyWithLabelsOff) {
    TWordDocument& doc = NewDoc("Alpha\rOrphan\r\rGamma\rold");
    // Bookmarks are numbered in the order the marks are made, not by paragraph: Alpha gets 1,
    // Orphan 2 and Gamma 3.
    Mark(doc, 1, C);
    Mark(doc, 2, D);
    Mark(doc, 4, D);
    ASSERT_TRUE(Driver.DeleteBookmark(doc, "SVParaMark_2"));  // its label is left behind
    auto control = DispCall(DispGetObject(&doc, "ContentControls").get(), "Add",
                            {TVariant(0), TVariant(omtest::ParagraphRange(&doc, 5).get())})
                       .AsDispatch();
    DispPut(control.get(), "Title", TVariant("SorvaneParaMark"));
    // Three labels for two remaining marks: Orphan's label outlives its bookmark, and the content
    // control is not a shape.
    ASSERT_EQ(Labels(doc).size(), 3u);

    sorvane::ParaMarkShowLabel = false;
    // Verified are Alpha and Gamma; highlighted are Orphan and "old", while the blank paragraph 3
    // is left out; the leftover is the content control around "old".
    kit.Dialogs().ExpectMessage(
        vcl::mtInformation,
        "2 paragraph marking(s) verified. 2 paragraph(s) with text have no classification and "
        "were highlighted. 1 leftover marking(s) from an older Sorvane version were removed.",
        vcl::mrOk);
    host->VerifyParagraphMarkingsClick(nullptr, nullptr);

    EXPECT_EQ(Labels(doc), std::vector<std::string>{});
    EXPECT_EQ(LiveBookmarks(doc), 2u);
    EXPECT_EQ(Picture(doc), "C/A,B|-|-|R/A|-");
    EXPECT_EQ(Highlight(doc, 2), 7);
    EXPECT_EQ(Highlight(doc, 1), 0);
    EXPECT_TRUE(App->ScreenUpdating);
}

TEST_F(TParaCommands, VerifyReportsDuplicateLabels) {
    TWordDocument& doc = NewDoc("Alpha");
    Mark(doc, 1, C);
    // It has the same name as the label of mark 1 but no text, so the label text checked at the
    // end shows that the original survived.
    doc.AddTextbox(0, 0, 0, 10, 10)->Name = "SVParaMarkShape_1";  // a pasted copy
    kit.Dialogs().ExpectMessage(
        vcl::mtInformation,
        "1 paragraph marking(s) verified. 1 duplicate marking shape(s) were removed.", vcl::mrOk);
    host->VerifyParagraphMarkingsClick(nullptr, nullptr);
    EXPECT_EQ(Labels(doc), std::vector<std::string>{"(C-A,B)"});
}

// Orphaned labels on the current page go, those of other pages stay; the marks of the
// page are rewritten.
TEST_F(TParaCommands, CleanUpOfOnePage) {
    TWordDocument& doc = NewDoc("One\rTwo\rThree\rFour");
    for (const char* text : {"Two", "Four"}) {
        // A break before Two and another before Four put One on page 1, Two and Three on page 2,
        // and Four on page 3.
        Driver.Select(doc, Start(doc, ParaOf(doc, text)), Start(doc, ParaOf(doc, text)));
        ASSERT_TRUE(Driver.InsertPageBreak(doc));
    }
    Mark(doc, ParaOf(doc, "Two"), C);
    Mark(doc, ParaOf(doc, "Three"), D);
    Mark(doc, ParaOf(doc, "Four"), D);
    ASSERT_TRUE(Driver.DeleteBookmark(doc, "SVParaMark_2"));  // Three, page 2
    ASSERT_TRUE(Driver.DeleteBookmark(doc, "SVParaMark_3"));  // Four, page 3

    PlaceCaretIn(doc, "Two");
    // On page 2 Three's label has lost its bookmark and is removed, while Two's mark is rewritten.
    // Four's orphan on page 3 stays, which is why an (R-A) label remains.
    kit.Dialogs().ExpectMessage(vcl::mtInformation,
                                "1 stray marking(s) removed, 1 marking(s) repositioned on page 2.",
                                vcl::mrOk);
    host->CleanUpPageMarkingsClick(nullptr, nullptr);
    EXPECT_EQ(Labels(doc), (std::vector<std::string>{"(C-A,B)", "(R-A)"}));

    PlaceCaretIn(doc, "Four");
    // Page 3 has no live mark, so the message leaves out the part about repositioning. The second
    // run finds nothing more to remove.
    kit.Dialogs().ExpectMessage(vcl::mtInformation, "1 stray marking(s) removed on page 3.",
                                vcl::mrOk);
    host->CleanUpPageMarkingsClick(nullptr, nullptr);
    kit.Dialogs().ExpectMessage(vcl::mtInformation, "No stray markings found on page 3.",
                                vcl::mrOk);
    host->CleanUpPageMarkingsClick(nullptr, nullptr);
    EXPECT_EQ(Labels(doc), std::vector<std::string>{"(C-A,B)"});

    // Without a layout there is no page number to go by, so the command reports an error and
    // leaves the labels as they are.
    Driver.SetLaidOut(doc, false);
    kit.Dialogs().ExpectMessage(vcl::mtError, "Could not determine the current page.", vcl::mrOk);
    host->CleanUpPageMarkingsClick(nullptr, nullptr);
    EXPECT_EQ(Labels(doc), std::vector<std::string>{"(C-A,B)"});
}

// With the administrator's switch off, no command, dialog or edit touches a paragraph.
TEST_F(TParaCommands, NothingWhileParagraphMarkingIsOff) {
    TWordDocument& doc = NewDoc("Alpha\rBeta");
    Mark(doc, 1, C);
    Driver.Select(doc, 5, 5);
    // Switched off only after Alpha is marked, so that the test also shows an existing mark
    // surviving.
    sorvane::WordSwitches[3] = false;
    // The caret stands at the end of Alpha, so the new paragraph becomes number 2 and Beta number
    // 3. It must not take over Alpha's marking.
    ASSERT_TRUE(Driver.Type(doc, "\r"));
    Driver.Select(doc, 0, End(doc, 3));
    host->ClassifyParagraphClick(nullptr, nullptr);
    host->ApplyQuickSelectMarkingToSelection(D);
    host->ClearParagraphClassificationClick(nullptr, nullptr);
    host->ClassifyAllUnmarkedClick(nullptr, nullptr);
    host->VerifyParagraphMarkingsClick(nullptr, nullptr);
    host->CleanUpPageMarkingsClick(nullptr, nullptr);
    host->ParaMarkSettingsClick(nullptr, nullptr);
    // Had one of the commands worked, Alpha would have lost its C marking or the other two
    // paragraphs would have gained one.
    EXPECT_EQ(Picture(doc), "C/A,B|-|-");
    EXPECT_EQ(ProgressShows, 0);
}

}  // namespace
