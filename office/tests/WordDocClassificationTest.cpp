// The document marking derived from paragraph marks: the silent and the interactive check
// as one table with the exact boxes, a declined proposal asked again only for another
// path, the readable marking text, and the silent check's time on large documents.

#include <algorithm>
#include <chrono>

#include "dialogs/ProgressBar.h"
#include "office/tests/WordEventsFixture.h"
#include "platform/vcl/ModalDriver.h"

namespace {

using namespace wordtest;

// Markings are kept as the JSON text the document stores. In the fixture's configuration R is
// level 3 and C is level 4, so CA outranks RA, and AA and BB are the two release codes it defines.
const std::string RA = R"({"class":"R","rel":["AA"]})";
const std::string CA = R"({"class":"C","rel":["AA"]})";
const std::string CAB = R"({"class":"C","rel":["AA","BB"]})";
const std::string CB = R"({"class":"C","rel":["BB"]})";
// An empty release list means no release restriction. That is a different case from CA beside CB,
// whose lists are filled but share no code.
const std::string CNone = R"({"class":"C","rel":[]})";
// Carries an originator, a category and a review date on top of class and release, so that a test
// can see whether an update keeps them.
const std::string Detailed =
    R"({"org":"ACME","class":"R","rel":["AA"],"cat":["MED"],"rev":"2099-01-01"})";

// Reply compares the whole message for equality, so these texts have to match the boxes to the
// character.
const char* const Mismatch = "The paragraph markings do not match the document's classification.";
const char* const Higher = "A paragraph is classified higher than the document.";
const char* const Wider =
    "The document is releasable to more than all classified paragraphs allow.";
const char* const NoParagraphs = "No classified paragraphs found in this document.";
const char* const NoCommonLog =
    "WARNING - paragraphs have no common release code; document releasability may need manual "
    "review.";

// Both markings are passed in readable form, such as "RESTRICTED, REL AA", and not as JSON. The
// reason is Higher or Wider, depending on whether class or releases are at odds.
std::string Question(const std::string& current, const std::string& proposed, const char* reason) {
    return std::string(Mismatch) + "\r\rDocument:\t\t" + current + "\rThe paragraphs need:\t" +
           proposed + "\r\r" + reason +
           "\r\rUpdate the document classification?\r(No: it stays as " + "it is.)";
}

class WordDocClassificationTest : public WordEventsTest {
  protected:
    // The base set-up creates the module and finishes its start-up. The switches are set after it,
    // so that these values are the ones in force when a test begins.
    void SetUp() override {
        WordEventsTest::SetUp();
        sorvane::WordSwitches[3] = true;
        sorvane::ParaMarkShowLabel = false;
        // This list lives outside the fixture. Clearing it makes a test start with no remembered
        // No, which would otherwise keep a question from being asked.
        sorvane::DeclinedDocumentPrompts().clear();
    }
    // A filed document of one paragraph per marking ('' leaves one unmarked) and the
    // document marking stored as is ('' for none).
    TWordDocument& Marked(const std::string& name, const Texts& paragraphs,
                          const std::string& document) {
        std::string text;
        // A carriage return goes between paragraphs but not after the last, so n markings give n
        // paragraphs: two give "Paragraph 1\rParagraph 2".
        for (std::size_t i = 0; i < paragraphs.size(); ++i)
            text += (i ? "\r" : "") + std::string("Paragraph ") + std::to_string(i + 1);
        // Filed writes the file before any marking is applied, so the markings exist in the open
        // document and not yet on disk.
        TWordDocument& doc = Filed(name, text);
        for (std::size_t i = 0; i < paragraphs.size(); ++i)
            if (!paragraphs[i].empty()) {
                // Word counts paragraphs from 1, hence i + 1. An unmarked paragraph is skipped and
                // still keeps its number.
                EXPECT_TRUE(sorvane::ApplyParagraphMarking(
                    omtest::Item(DispGetObject(&doc, "Paragraphs").get(),
                                 TVariant(static_cast<std::int32_t>(i + 1)))
                        .get(),
                    paragraphs[i]));
            }
        if (!document.empty()) SetVariable(doc, document);
        return doc;
    }
    // "class/rel,rel" of the document marking.
    static std::string Short(const std::string& marking) {
        // The dash keeps a missing marking apart from one with an empty release list, which comes
        // out as "C/".
        if (marking.empty()) return "-";
        return ClassOf(marking) + "/" + sorvane::TRelForm::xRelFromXJSONStr(marking);
    }
};

TEST_F(WordDocClassificationTest, SilentAndInteractiveChecks) {
    // Kind and Answer matter only when Box is filled. Their defaults fit a plain information box
    // closed with OK, so rows spell them out just for questions and warnings.
    struct TRow {
        const char* What;
        Texts Paragraphs;
        std::string Document;
        bool Interactive;
        vcl::TMsgDlgType Kind = vcl::mtInformation;
        std::string Box;  // '' for none
        int Answer = vcl::mrOk;
        bool Result;
        std::string After;  // Short of the document marking afterwards
        bool LogsNoCommon = false;
    };
    // The expected marking is the highest class found with the releases common to the classified
    // paragraphs. CA with CAB gives C and the overlap of AA with AA,BB, so "C/AA"; CA with CB
    // overlaps in nothing and gives "C/". Unmarked paragraphs do not count: RA, '' and CA still
    // give "C/AA".
    const TRow rows[] = {
        {.What = "no bookmark, silent",
         .Paragraphs = {"", ""},
         .Document = RA,
         .Interactive = false,
         .Result = false,
         .After = "R/AA"},
        {.What = "no bookmark, interactive",
         .Paragraphs = {""},
         .Document = RA,
         .Interactive = true,
         .Box = NoParagraphs,
         .Result = false,
         .After = "R/AA"},
        {.What = "R and C under R: asked, No",
         .Paragraphs = {RA, CA},
         .Document = RA,
         .Interactive = false,
         .Kind = vcl::mtConfirmation,
         .Box = Question("RESTRICTED, REL AA", "CONFIDENTIAL, REL AA", Higher),
         .Answer = vcl::mrNo,
         .Result = true,
         .After = "R/AA"},
        {.What = "C/AA and C/AA,BB under C/AA,BB: narrowed on Yes",
         .Paragraphs = {CA, CAB},
         .Document = CAB,
         .Interactive = false,
         .Kind = vcl::mtConfirmation,
         .Box = Question("CONFIDENTIAL, REL AA, BB", "CONFIDENTIAL, REL AA", Wider),
         .Answer = vcl::mrYes,
         .Result = true,
         .After = "C/AA"},
        {.What = "no document marking: written without asking",
         .Paragraphs = {RA, "", CA},
         .Document = "",
         .Interactive = false,
         .Result = true,
         .After = "C/AA"},
        {.What = "already matching, silent: nothing",
         .Paragraphs = {CA},
         .Document = CA,
         .Interactive = false,
         .Result = true,
         .After = "C/AA"},
        {.What = "disjoint releases, interactive: warned",
         .Paragraphs = {CA, CB},
         .Document = CAB,
         .Interactive = true,
         .Kind = vcl::mtWarning,
         .Box = "Classification updated to the highest level found (C), but no release code is "
                "common to every classified paragraph above Unclassified - review releasability "
                "manually.",
         .Result = true,
         .After = "C/"},
        {.What = "disjoint releases, silent, no marking: the warning logged",
         .Paragraphs = {CA, CB},
         .Document = "",
         .Interactive = false,
         .Result = true,
         .After = "C/",
         .LogsNoCommon = true},
        {.What = "an empty release list, interactive",
         .Paragraphs = {CNone, CA},
         .Document = RA,
         .Interactive = true,
         .Box = "Classification updated to the highest level found (C). At least one paragraph "
                "above Unclassified has no release restriction, so the document has none either.",
         .Result = true,
         .After = "C/"},
        {.What = "already matching, interactive: rewritten and reported",
         .Paragraphs = {CA},
         .Document = CA,
         .Interactive = true,
         .Box = "Document classification verified and updated.",
         .Result = true,
         .After = "C/AA"},
        {.What = "nothing marked but a stray bookmark",
         .Paragraphs = {""},
         .Document = RA,
         .Interactive = true,
         .Box = NoParagraphs,
         .Result = false,
         .After = "R/AA"},
    };
    int n = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        // The log keeps growing from row to row, so the row's own lines are those after this
        // count.
        const std::size_t logged = kit.LogTexts().size();
        // A fresh file name per row matters because a No is remembered by path; a reused name
        // could silence a later row's question.
        TWordDocument& doc =
            Marked("check" + std::to_string(++n) + ".docx", row.Paragraphs, row.Document);
        // A bookmark over the whole text that is not a paragraph marking must not count as one.
        // The row is picked by the start of its What text, so renaming it would drop the bookmark.
        if (std::string(row.What).starts_with("nothing marked"))
            DispCall(DispGetObject(&doc, "Bookmarks").get(), "Add",
                     {TVariant("Other"), TVariant(DispGetObject(&doc, "Content").get())});
        // Switched on beforehand so that the expectation after the check can tell whether the
        // setting survived it.
        doc.SetTrackRevisions(true);
        const std::size_t changes = App->ChangesReported.size();
        // The answer is queued before the call because the box is modal and has to be answered
        // while the check is still running. An expected box that does not appear leaves its answer
        // pending, which TearDown reports.
        if (!row.Box.empty()) Reply(row.Kind, row.Box, row.Answer);
        // True does not mean the marking changed: the row answered with No returns true as well.
        // False here stands for no classified paragraphs.
        EXPECT_EQ(host->VerifyAndUpdateDocumentClassification(&doc, row.Interactive), row.Result);
        EXPECT_EQ(Short(Variable(doc)), row.After);
        const Texts lines = kit.LogTexts();
        EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(),
                             std::string(NoCommonLog)),
                  row.LogsNoCommon ? 1 : 0);
        EXPECT_TRUE(doc.TrackRevisions()) << "restored";
        EXPECT_FALSE(sorvane::ProgressForm->Visible());
        // Also chosen by the What text, and it covers the two rows that start with "no bookmark".
        if (std::string(row.What).starts_with("no bookmark")) {
            EXPECT_EQ(App->ChangesReported.size(), changes) << "the document is not touched";
        }
        // Flagged as saved so that closing asks nothing. The table stops if a document stays open,
        // since later rows would run beside it.
        doc.SetSaved(true);
        ASSERT_TRUE(doc.Close(0));
    }
}

TEST_F(WordDocClassificationTest, AcceptingKeepsTheCurrentDetailsAndDecliningIsRememberedPerPath) {
    TWordDocument& doc = Marked("keep.docx", {RA, CA}, Detailed);
    // Neither paragraph has a category, yet Medical stands on both sides: the proposal takes class
    // and release from the paragraphs and the remaining details from the document.
    const std::string question =
        Question("RESTRICTED, REL AA, Medical", "CONFIDENTIAL, REL AA, Medical", Higher);
    // No at the save: the same save again asks nothing, nor does its Save As, which Word
    // still reports under the old name.
    Reply(vcl::mtConfirmation, question, vcl::mrNo);
    // The driver's save raises Word's before-save event, which reaches the host through the
    // fixture's sink and Route. One answer is queued for everything up to the Save As.
    Driver.Save(doc);
    Driver.Save(doc);
    const std::string other = kit.ScratchPath("other.docx");
    Driver.AnswerFileDialog(other);
    EXPECT_TRUE(host->wordSave());
    EXPECT_EQ(doc.FullName(), other);
    // Compared as a whole string, so declining must leave the stored text exactly as it was.
    EXPECT_EQ(Variable(doc), Detailed);
    // Under the new name it is asked again, and Yes keeps originator, category and date.
    Reply(vcl::mtConfirmation, question, vcl::mrYes);
    Driver.Save(doc);
    const std::string now = Variable(doc);
    EXPECT_EQ(ClassOf(now), "C");
    // The quoted values are searched for in the text, so the order of the JSON members does not
    // matter.
    for (const char* part : {R"("ACME")", R"("MED")", R"("2099-01-01")"})
        EXPECT_NE(now.find(part), std::string::npos) << now;
    // Controls adds up the first section's primary header and footer, and the configuration turns
    // on marking in both.
    EXPECT_EQ(Controls(doc), 2u) << "the headers show it too";
}

TEST_F(WordDocClassificationTest, CancelLeavesTheDocumentMarkingAsItWas) {
    // Left to finish, the check would find C above the document's R, so an unchanged RA shows that
    // the cancel took effect.
    TWordDocument& doc = Marked("cancel.docx", {RA, CA, CA}, RA);
    // The click is posted and not made inside OnShow, so it arrives once the message loop runs
    // with the form already showing. The check has to let messages through while it works for the
    // cancel to be noticed.
    sorvane::ProgressForm->OnShow = [](vcl::TObject*) {
        win::MessageLoop().Post(
            [] { vcl::TDialogUser(*sorvane::ProgressForm).Click("btnCancel"); });
    };
    Reply(vcl::mtInformation, "Cancelled - document classification was not changed.");
    // A cancelled check returns false, unlike a declined question, which returns true.
    EXPECT_FALSE(host->VerifyAndUpdateDocumentClassification(&doc, true));
    EXPECT_EQ(Variable(doc), RA);
}

TEST_F(WordDocClassificationTest, SwitchedOffTheCheckDoesNothing) {
    // Undoes what SetUp switched on. With C in the paragraph and R on the document there is a
    // mismatch to find, and no answer is queued because neither call may show a box.
    sorvane::WordSwitches[3] = false;
    TWordDocument& doc = Marked("off.docx", {CA}, RA);
    EXPECT_FALSE(host->VerifyAndUpdateDocumentClassification(&doc, true));
    host->SetDocumentClassificationClick(nullptr, nullptr);
    EXPECT_EQ(Variable(doc), RA);
}

TEST_F(WordDocClassificationTest, MarkingDescription) {
    // Class and category codes become their configured names, and an unknown code stays as it is.
    // Release codes are not translated, and the REL part is dropped when the list is empty or
    // absent. The class is matched without regard to case. Text that is not a JSON object comes
    // back unchanged, even when it is valid JSON such as an array.
    const std::pair<std::string, std::string> rows[] = {
        {R"({"class":"R","rel":["AA","BB"],"cat":["MED"]})", "RESTRICTED, REL AA, BB, Medical"},
        {R"({"class":"C"})", "CONFIDENTIAL"},
        {R"({"class":"X","cat":["MED","ZZZ"]})", "X, Medical, ZZZ"},
        {R"({"class":"r","rel":[]})", "RESTRICTED"},
        {"not a marking", "not a marking"},
        {"", ""},
        {R"(["class","R"])", R"(["class","R"])"},
    };
    for (const auto& [marking, text] : rows) EXPECT_EQ(sorvane::MarkingDescription(marking), text);
}

// ---- time ----

TEST_F(WordDocClassificationTest, TheSilentCheckGrowsLinearlyWithTheDocument) {
    const auto timed = [&](int paragraphs) {
        Texts marks(static_cast<std::size_t>(paragraphs));
        // One paragraph in four is marked, 500 of 2000 and 2000 of 8000, so marked and unmarked
        // paragraphs grow by the same factor.
        for (std::size_t i = 0; i < marks.size(); i += 4) marks[i] = CA;
        // The document already has the marking its paragraphs call for, so the rounds ask nothing
        // and repeat the same work. Building the document stays outside the measured time.
        TWordDocument& doc = Marked("big" + std::to_string(paragraphs) + ".docx", marks, CA);
        double best = 1e9;
        // The fastest of five rounds counts, which discards rounds slowed by other load on the
        // machine.
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(host->VerifyAndUpdateDocumentClassification(&doc, false));
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Closed before returning, so the small document is not open while the large one is timed.
        doc.SetSaved(true);
        EXPECT_TRUE(doc.Close(0));
        return best;
    };
    const double small = timed(2000);
    const double large = timed(8000);
    // Four times the paragraphs: linear work takes about 4 times as long, quadratic 16
    // times; the bound between them leaves room for a loaded machine.
    EXPECT_LE(large, 10 * small) << small << " s for 2000 paragraphs, " << large << " s for 8000";
}

}  // namespace
