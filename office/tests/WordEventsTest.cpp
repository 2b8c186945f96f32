// The Word host's document events on the Word stand-in and on real files: a file
// classified or cleared outside Word opened with its questions, the open handling as a
// table, the save gate as a table, printing, closing a working copy, and the default
// marking of a new document.

#include <functional>
#include <optional>

#include "core/EventAudit.h"
#include "labels/LabelClear.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "office/tests/WordEventsFixture.h"
#include "platform/rtl/Json.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace wordtest;

// The \r\r pairs are part of the text the tests look for, as Word's dialogs break lines with
// carriage returns. The Yes and No rows of OpenHandling and the start-up test share this one
// wording, so a change to the product's text is followed here once.
const char* const PendingQuestionC =
    "This document is classified as CONFIDENTIAL, but its visible classification marking has "
    "not yet been added.\r\rApply the Sorvane marking now?";
const char* const ClearedQuestion =
    "The stored classification of this document was cleared.\r\rRemove its remaining "
    "whole-document Sorvane markings too?\r\rOnly Sorvane headers, footers or slide labels are "
    "removed. Paragraph markings and manually typed text remain. Save the document to keep "
    "your choice.";
const char* const ClearedReadOnlyBox =
    "The stored classification was cleared, but visible Sorvane markings may remain.\r\rThis "
    "document is read-only. Open it for editing to be offered removal of those markings.";
const char* const NotClassifiedSave =
    "Document has not been classified.\r(classify the document and save it afterwards.)";
// The review date lies far in the past, so a document with this marking is due whenever the test
// runs. Opened for editing it brings the review notice; the read-only and closed-early rows of
// OpenHandling use the same value to show that nothing is asked there.
const std::string Due = R"({"class":"R","rel":["AA"],"rev":"2001-01-01"})";

// ---- files classified and cleared outside Word ----

class WordFilesTest : public WordEventsTest {
  protected:
    // Set in the constructor because gtest constructs the fixture before it calls SetUp, so the
    // base class can already see the choice there.
    WordFilesTest() { RealFiles = true; }

    // A ".docx" that python-docx wrote, with one paragraph.
    std::string PythonDocx(const std::string& name) {
        const std::string path = kit.ScratchPath(name);
        // The path goes in as sys.argv[1] instead of being pasted into the script text, so no
        // character in it needs quoting for Python. The file comes from a separate library and
        // therefore starts without any Sorvane property.
        const testkit::ProgramResult made = testkit::RunProgram(
            {"/usr/bin/python3", "-c",
             "import sys, docx\nd = docx.Document()\nd.add_paragraph('Quarterly figures')\n"
             "d.save(sys.argv[1])",
             path});
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return path;
    }
    // The event log file as scripts/eventlog shows it: "id text" per event.
    Texts LoggedEvents() {
        // Goes through the script and the log file instead of the in-memory log the other tests
        // use, so the file's format and the script's reading of it are covered as well.
        const testkit::ProgramResult shown =
            testkit::RunProgram({"/usr/bin/python3", SORVANE_SOURCE_DIR "/scripts/eventlog",
                                 "--raw", "--file", EventLogFile()});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        Texts out;
        for (std::string_view line : rtl::SplitLines(shown.output, false)) {
            const auto v = rtl::ParseJSONValue(std::string(line));
            // Output lines that are not JSON objects are passed over; a missing event would still
            // show, because the caller compares the whole list.
            if (!v || !v->IsObject()) continue;
            const rtl::TJSONArray* inserts = v->AsObject()->Get("inserts")->AsArray();
            const std::string id = v->AsObject()->Get("id")->Value();
            // Event 1002 has its action at insert 1 and its file at insert 3, while other events
            // have the file at insert 2. A save thus becomes "1002 Save /tmp/a.docx" and an
            // opening "1001 /tmp/a.docx".
            out.push_back(id + " " + (id == "1002" ? inserts->Items(1)->Value() + " " : "") +
                          inserts->Items(id == "1002" ? 3 : 2)->Value());
        }
        return out;
    }
};

TEST_F(WordFilesTest, APendingLabelFromTheWriterIsAskedAtStartUpAndAppliedOnYes) {
    // The writer reads the plain file and writes its result to a second path, so the marked
    // document is made without Word or its host taking part.
    const std::string plain = PythonDocx("plain.docx");
    const std::string path = kit.ScratchPath("classified.docx");
    ASSERT_TRUE(sorvane::WriteClassificationProperty(plain, path, "SorvaneMarking", C, ""));
    // The call above passed only the marking. The pending flag is the writer's own addition, and
    // it is what makes the host ask on opening.
    ASSERT_EQ(sorvane::ReadClassificationProperty(path, "SorvaneLabelPending"), "yes");

    // Opened while Word starts: the question waits for the configuration, then a tick.
    TWordDocument& doc = *App->OpenDocument(path, false);
    // The wait is split as 899 + 1 ms to pin the moment. The answer is scripted only after the
    // first 899 ms, so a question asked sooner would find no reply waiting, and one asked later
    // than 900 ms would leave the checks below without a marking.
    kit.Advance(899);
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    EXPECT_TRUE(kit.Module().ConfigurationReady());
    Reply(vcl::mtConfirmation, PendingQuestionC, vcl::mrYes);
    kit.Advance(1);
    // Yes moves the marking from the file property into the document variable, writes one control
    // each in header and footer, and empties the pending flag. The three checks belong together: a
    // flag left behind would bring the question back at the next opening.
    EXPECT_EQ(ClassOf(Variable(doc)), "C");
    EXPECT_EQ(Controls(doc), 2u) << "header and footer";
    EXPECT_EQ(Property(doc, "SorvaneLabelPending"), "");

    Driver.Save(doc);
    kit.Advance(250);
    // From here the reopened document is the one to check; the checks on it show that variable,
    // controls and the emptied flag went through the file.
    TWordDocument& again = Reopen(doc);
    kit.Advance(400);  // nothing is asked again
    EXPECT_EQ(ClassOf(Variable(again)), "C");
    EXPECT_EQ(Controls(again), 2u);
    EXPECT_EQ(Property(again, "SorvaneLabelPending"), "");
    // Read from the file itself by the label reader, so the property survived Word's save and not
    // just the variable in the open document.
    EXPECT_EQ(ClassOf(sorvane::ReadClassificationProperty(path, "SorvaneMarking")), "C");

    // Two openings and one save, in the order they happened. Applying the pending label adds no
    // event of its own.
    EXPECT_EQ(LoggedEvents(), (Texts{"1001 " + path, "1002 Save " + path, "1001 " + path}));
}

TEST_F(WordFilesTest, AClearedFileKeepsItsMarkForAReadOnlyOpeningAndIsAskedOnceOtherwise) {
    kit.FinishStartup();
    // A document classified in Word, saved with its controls, then cleared outside it.
    TWordDocument& source = Filed("source.docx");
    // ApplyMarking takes no document: it works on the host's target, here the document just filed.
    host->ApplyMarking(C);
    Driver.Save(source);
    const std::string classified = source.FullName();
    ASSERT_TRUE(source.Close(0));
    // The empty string stands for the read-only round. It also shapes the file names, giving
    // cleared.docx, clearedYes.docx and clearedNo.docx, so each round clears the same classified
    // source into a file of its own.
    for (const char* answer : {"", "Yes", "No"}) {
        SCOPED_TRACE(*answer ? answer : "read-only");
        const std::string path = kit.ScratchPath(std::string("cleared") + answer + ".docx");
        ASSERT_TRUE(sorvane::ClearClassificationFile(classified, path, "SorvaneMarking"));
        const bool readOnly = !*answer;
        if (readOnly)
            Reply(vcl::mtInformation, ClearedReadOnlyBox);
        else
            Reply(vcl::mtConfirmation, ClearedQuestion,
                  std::string(answer) == "Yes" ? vcl::mrYes : vcl::mrNo);
        TWordDocument& doc = *App->OpenDocument(path, readOnly);
        // Clearing outside Word takes away the stored classification but leaves the header and
        // footer controls, which is why there is something left to ask about.
        ASSERT_EQ(Controls(doc), 2u);
        kit.Advance(400);
        // Only Yes removes the two controls. No keeps them, and a read-only document cannot be
        // changed, so it keeps them too.
        EXPECT_EQ(Controls(doc), std::string(answer) == "Yes" ? 0u : 2u);
        // Either answer uses up the cleared mark, so the question comes once. The read-only
        // opening must leave it in place, or a later opening for editing would no longer offer the
        // removal.
        EXPECT_EQ(Property(doc, "SorvaneClassificationCleared").empty(), !readOnly);
        // Whatever the answer, the remaining controls must not be taken as a source from which the
        // marking variable is filled again.
        EXPECT_EQ(Variable(doc), "");
        EXPECT_TRUE(doc.Close(0));
    }
}

// ---- the open handling ----

TEST_F(WordEventsTest, OpenHandling) {
    // Rows use designated initialisers, which must follow the order of the fields here. A field
    // left out means nothing expected: no dialog, no read event, no variable, no pending flag, no
    // controls.
    struct TRow {
        const char* What;
        std::function<void(TWordDocument&)> Prepare;  // on the document before it is saved
        bool ReadOnly = false;
        bool Hidden = false;
        bool CloseFirst = false;
        // Left empty when the opening must stay silent. It is called after the document has been
        // opened, not before.
        std::function<void()> Expect;  // the dialogs of the open task
        Texts Reads;
        std::string Variable;      // the marking variable afterwards
        std::string Pending;       // "SorvaneLabelPending" afterwards
        std::size_t Controls = 0;  // marking controls in the first header and footer
    };
    const TRow rows[] = {
        {.What = "the marking only in the property: audited, offered and applied",
         .Prepare =
             [](TWordDocument& d) {
                 // The marking is put in the property alone, as after a classification outside
                 // Word. After Yes the row expects it in the variable with two controls and an
                 // empty flag.
                 SetProperty(d, "SorvaneMarking", C);
                 SetProperty(d, "SorvaneLabelPending", "yes");
             },
         .Expect = [&] { Reply(vcl::mtConfirmation, PendingQuestionC, vcl::mrYes); },
         .Reads = {"open.docx"},
         .Variable = "C",
         .Controls = 2},
        {.What = "the pending label declined stays pending",
         .Prepare =
             [](TWordDocument& d) {
                 // Same start as the row above, but with No the variable stays empty, no control
                 // is written and the flag stays "yes", so the next opening can ask again.
                 SetProperty(d, "SorvaneMarking", C);
                 SetProperty(d, "SorvaneLabelPending", "yes");
             },
         .Expect = [&] { Reply(vcl::mtConfirmation, PendingQuestionC, vcl::mrNo); },
         .Reads = {"open.docx"},
         .Pending = "yes"},
        {.What = "\"Yes\" is no pending label",
         .Prepare =
             [](TWordDocument& d) {
                 // The flag is compared exactly: "Yes" with a capital is not "yes". No question
                 // comes, and the odd value is left as it was instead of being tidied up.
                 SetVariable(d, C);
                 SetProperty(d, "SorvaneLabelPending", "Yes");
             },
         .Reads = {"open.docx"},
         .Variable = "C",
         .Pending = "Yes"},
        {.What = "a review due opens the dates dialog",
         .Prepare = [](TWordDocument& d) { SetVariable(d, Due); },
         .Expect =
             [&] {
                 // Two dialogs in this order: the notice that the review is due, then the
                 // classification dialog opened by its OK. Cancelling the second leaves the
                 // marking unchanged, so the row still expects class R.
                 kit.Dialogs().Expect("", [](vcl::TDialogUser& u) {
                     EXPECT_NE(u.Text().find("was due for review"), std::string::npos);
                     u.Click("OK");
                 });
                 kit.Dialogs().Expect(ClassifyDialog,
                                      [](vcl::TDialogUser& u) { u.Click("Cancel"); });
             },
         .Reads = {"open.docx"},
         .Variable = "R"},
        {.What = "read-only: no dates",
         .Prepare = [](TWordDocument& d) { SetVariable(d, Due); },
         .ReadOnly = true,
         .Reads = {"open.docx"},
         .Variable = "R"},
        {.What = "opened invisibly: no read event",
         .Prepare = [](TWordDocument& d) { SetVariable(d, C); },
         .Hidden = true,
         .Variable = "C"},
        {.What = "closed before the tick",
         .Prepare =
             [](TWordDocument& d) {
                 // Both reasons for a question are present, a review due and a pending label. As
                 // the document is gone when the delayed task runs, neither is asked and no read
                 // event is written.
                 SetVariable(d, Due);
                 SetProperty(d, "SorvaneLabelPending", "yes");
             },
         .CloseFirst = true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        TWordDocument& first = Filed("open.docx");
        row.Prepare(first);
        const std::string path = first.FullName();
        // The file is written directly and then flagged as saved, without Driver.Save, so the
        // prepared values reach the disk just as the row set them.
        first.WriteFile(path);
        first.SetSaved(true);
        ASSERT_TRUE(first.Close(0));
        // Counted after the preparation, so the reads gathered below hold only what this opening
        // caused.
        const std::size_t before = log->Events().size();
        App->Visible = !row.Hidden;
        TWordDocument& doc = *App->OpenDocument(path, row.ReadOnly);
        if (row.CloseFirst) {
            ASSERT_TRUE(doc.Close(0));
        }
        // Scripting the answers after OpenDocument is early enough, because the open handling runs
        // from a later tick and not inside the call.
        if (row.Expect) row.Expect();
        kit.Advance(400);
        Texts reads;
        // Every new event counts, whatever its id, so an unexpected event of another kind makes
        // the list differ as well. Only the file name is kept, as the scratch folder varies.
        for (std::size_t i = before; i < log->Events().size(); ++i)
            reads.push_back(rtl::ExtractFileName(log->Events()[i].Inserts[2]));
        EXPECT_EQ(reads, row.Reads);
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        // The document is already closed in this row, so doc must not be touched again. Leaving
        // early also skips the reset of Visible, which does no harm: only the hidden row turns it
        // off.
        if (row.CloseFirst) continue;
        EXPECT_EQ(ClassOf(Variable(doc)), row.Variable);
        EXPECT_EQ(Controls(doc), row.Controls);
        EXPECT_EQ(Property(doc, "SorvaneLabelPending"), row.Pending);
        EXPECT_TRUE(doc.Close(0));
        // Needed before the next round, which creates its document before it sets Visible from its
        // own row.
        App->Visible = true;
    }
}

TEST_F(WordEventsTest, TheOpenTaskFindsTheDocumentByItsExactName) {
    TWordDocument& first = Filed("Case.docx");
    SetVariable(first, C);
    const std::string path = first.FullName();
    first.WriteFile(path);
    ASSERT_TRUE(first.Close(0));
    // This opening schedules the open task for the exact name; the direct call below adds a second
    // one for a name no open document has.
    App->OpenDocument(path, false);
    // A name that differs in case names another file: no document, nothing recorded.
    host->DocumentOpened(kit.ScratchPath("case.docx"));
    kit.Advance(400);
    // Had the lookup ignored case, the second task would have found Case.docx and the list would
    // hold two reads.
    EXPECT_EQ(Events(), Texts{"1001 " + path}) << "one read, for the exact name";
}

// ---- the save gate ----

TEST_F(WordEventsTest, SaveGate) {
    // Rows are filled by position, so a new field has to go in at the same place in every row.
    struct TRow {
        const char* What;
        bool Enforce;
        bool Classified;
        bool AlreadyCancelled;            // by Word or another add-in
        // Without a value the row makes a plain Save. With one, the document is first made a
        // working copy, and the value is the answer to the warning about saving it elsewhere.
        std::optional<int> SaveAsAnswer;  // a working copy saved as another file
        // Independent of Saved: a save that was cancelled before the gate is refused without the
        // box, since there is nothing left to stop.
        bool Box;                         // the not-classified box
        bool Saved;
    };
    // The order of the checks shows in two rows. An earlier cancellation silences the box even
    // when the gate is enforced. For an unclassified working copy the box comes first, and the
    // Save As warning is not reached although the row holds a Yes for it.
    const TRow rows[] = {
        {"enforced, classified", true, true, false, {}, false, true},
        {"enforced, unclassified", true, false, false, {}, true, false},
        {"not enforced, unclassified", false, false, false, {}, false, true},
        {"enforced, unclassified, cancelled before", true, false, true, {}, false, false},
        {"classified, cancelled before", false, true, true, {}, false, false},
        {"a working copy's Save As declined", false, true, false, vcl::mrNo, false, false},
        {"a working copy's Save As allowed", false, true, false, vcl::mrYes, false, true},
        {"enforced, an unclassified working copy: the box only", true, false, false, vcl::mrYes,
         true, false},
    };
    int n = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        sorvane::WordSwitches[2] = row.Enforce;
        OtherAddInCancels = row.AlreadyCancelled;
        // The counter gives each row its own file, gate1.docx to gate8.docx, so a target left by
        // one row cannot satisfy the file check of another.
        TWordDocument& doc = Filed("gate" + std::to_string(++n) + ".docx");
        if (row.Classified) host->ApplyMarking(R);
        const std::string path = doc.FullName();
        // Only the last extension is replaced: gate7.docx becomes gate7.copy.docx.
        const std::string target = rtl::ChangeFileExt(path, ".copy.docx");
        const std::size_t events = log->Events().size();
        if (row.Box) Reply(vcl::mtError, NotClassifiedSave);
        if (row.SaveAsAnswer) {
            // Recording a container as the file's origin is all that makes this document a working
            // copy for the host.
            kit.Module().RememberTdfOrigin(path, path + ".tdf");
            if (!row.Box)
                kit.Dialogs().Expect("", [&](vcl::TDialogUser& u) {
                    // The warning must name the loss of protection. Its other wording is left
                    // open, so the text can change around that word.
                    EXPECT_NE(u.Text().find("UNENCRYPTED"), std::string::npos) << u.Text();
                    u.Click(*row.SaveAsAnswer == vcl::mrYes ? "Yes" : "No");
                });
            Driver.AnswerFileDialog(target);
            // True in the refused rows too: the result says that the host dealt with the command,
            // not that a file was written.
            EXPECT_TRUE(host->wordSave());
        } else {
            Driver.Save(doc);
        }
        // The file the row is about, also when nothing was written; the checks on it then expect
        // no label.
        const std::string written = row.SaveAsAnswer ? target : path;
        EXPECT_EQ(rtl::FileExists(target), row.SaveAsAnswer && row.Saved);
        // A refused Save As must leave the document under its old name, while an allowed one moves
        // it to the target.
        EXPECT_EQ(doc.FullName(), row.Saved ? written : path);
        // The label part goes with the marking into the saved file.
        EXPECT_EQ(DispGet(DispGetObject(&doc, "CustomXMLParts").get(), "Count").AsInteger() > 0,
                  row.Saved && row.Classified);
        // Checked in the document above and in the file here. The label has to be added during the
        // save: too late and the file lacks it, too early and a refused save would leave it in the
        // document.
        EXPECT_EQ(sorvane::ReadStanagLabel(written).empty(), !(row.Saved && row.Classified));
        // The trail records saves of classified documents.
        kit.Advance(250);
        // ASSERT, because the next check takes the last event and would otherwise look at one from
        // an earlier row.
        ASSERT_EQ(log->Events().size(), events + (row.Saved && row.Classified ? 1 : 0));
        if (row.Saved && row.Classified) {
            EXPECT_EQ(Events().back(),
                      std::string("1002 ") + (row.SaveAsAnswer ? "SaveAs " : "Save ") + written);
        }
        // A save of an existing file is queued for the save-back poll, which tells the
        // shell about the file once its time has held.
        kit.Advance(1500);
        // A Save As counts zero here, as it goes to a new file and not to one already being
        // followed.
        EXPECT_EQ(ShellTold(written), row.Saved && !row.SaveAsAnswer ? 1u : 0u);
        // Refused rows leave unsaved changes behind; the flag is set so that closing is not held
        // up by them.
        doc.SetSaved(true);
        ASSERT_TRUE(doc.Close(0));
    }
}
TEST_F(WordEventsTest, AGateThatCancelsIsReportedAndSavesNothing) {
    sorvane::WordSwitches[2] = true;
    TWordDocument& doc = Filed("unclassified.docx");
    // Changes the text so that there is something to save; otherwise the Saved checks would prove
    // nothing.
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("Changed"));
    ASSERT_FALSE(doc.Saved());
    Reply(vcl::mtError, NotClassifiedSave);
    Driver.Save(doc);
    // Still unsaved after the box: a cancelled save must not be reported to Word as done, or the
    // user could close and lose the text.
    EXPECT_FALSE(doc.Saved());
    kit.Advance(250);
    EXPECT_EQ(Events(), Texts{});
    EXPECT_EQ(sorvane::ReadClassificationProperty(doc.FullName(), "SorvaneMarking"), "");
    doc.SetSaved(true);
}

TEST_F(WordEventsTest, PrintingAnUnclassifiedDocumentShowsTheBoxOnlyWhenEnforced) {
    TWordDocument& doc = Filed("print.docx");
    sorvane::WordSwitches[2] = true;
    // One reply for three print calls: the box belongs to the first, and the two later ones must
    // pass without it.
    Reply(vcl::mtError,
          "Document has not been classified.\r(classify the document and print it afterwards.)");
    Driver.Print(doc);
    EXPECT_EQ(App->Printed, Texts{});
    // A refused print must not leave a label part in the document.
    EXPECT_EQ(DispGet(DispGetObject(&doc, "CustomXMLParts").get(), "Count").AsInteger(), 0);

    host->ApplyMarking(R);
    // ApplyMarking counts as a change. Resetting the flag here lets the check at the end show that
    // printing itself leaves the document unchanged.
    doc.SetSaved(true);
    Driver.Print(doc);
    sorvane::WordSwitches[2] = false;
    TWordDocument& plain = Filed("plain.docx");
    Driver.Print(plain);
    // The first name was printed with the gate enforced but classified, the second unclassified
    // with the gate off. The refused first attempt appears in neither place.
    EXPECT_EQ(App->Printed, (Texts{doc.FullName(), plain.FullName()}));
    EXPECT_TRUE(doc.Saved()) << "printing writes nothing";
    EXPECT_EQ(Events(), Texts{});
}

// ---- closing ----

TEST_F(WordEventsTest, ClosingAnUnsavedWorkingCopy) {
    // Only the start of the question; the container's path is added to it in each round.
    const char* const question = "Save your changes into the SV-TDF container?\r";
    for (const int answer : {vcl::mrYes, vcl::mrNo, vcl::mrCancel}) {
        SCOPED_TRACE(answer);
        // The answer's number is part of the name, so each round works on its own file and the
        // marking read back cannot come from another round.
        TWordDocument& doc = Filed("copy" + std::to_string(answer) + ".docx");
        // The marking is applied but not saved, so it doubles as the unsaved change: its presence
        // in the file later tells whether Yes really saved.
        host->ApplyMarking(R);
        const std::string path = doc.FullName();
        kit.Module().RememberTdfOrigin(path, path + ".tdf");
        Reply(vcl::mtConfirmation, question + path + ".tdf", answer);
        // The save is saved back once it has finished: this copy's container is gone.
        if (answer == vcl::mrYes)
            kit.Dialogs().Expect("Sorvane", [](vcl::TDialogUser& u) { u.Click("Keep for later"); });
        // Questions records what Word itself asks. An unchanged count shows that the host's
        // question replaced Word's own and did not come on top of it.
        const std::size_t asked = App->Questions.size();
        const bool closed = Driver.Close(doc);
        // Only Yes has a save that must be carried back; the wait lets that happen while its
        // scripted dialog is still waiting.
        if (answer == vcl::mrYes) kit.Advance(1500);
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(closed, answer != vcl::mrCancel);
        EXPECT_EQ(App->Questions.size(), asked) << "Word asks nothing of its own";
        // Yes saved the marked document through the gate before it closed.
        EXPECT_EQ(ClassOf(sorvane::ReadClassificationProperty(path, "SorvaneMarking")),
                  answer == vcl::mrYes ? "R" : "");
        // After Cancel the document is still open with its changes, so the test has to close it
        // before the next round.
        if (!closed) {
            EXPECT_FALSE(doc.Saved());
            doc.SetSaved(true);
            ASSERT_TRUE(doc.Close(0));
        }
    }
}

TEST_F(WordEventsTest, ClosingAnUnsavedPlainDocumentLeavesTheQuestionToWord) {
    TWordDocument& doc = Filed("plain.docx");
    host->ApplyMarking(R);
    // No container is recorded for this file, so the host asks nothing. The answer is scripted for
    // Word's own question, which then appears in Questions with the same 7.
    Driver.AnswerSaveChanges(7);
    EXPECT_TRUE(Driver.Close(doc));
    EXPECT_EQ(App->Questions, Texts{"SaveChanges plain.docx -> 7"});
}

// ---- new documents ----

TEST_F(WordEventsTest, ANewDocumentGetsTheDefaultMarkingEvenWhenItIsNotActive) {
    TWordDocument& active = Filed("active.docx");
    TWordDocument& made = *App->AddDocument();
    // Word reports the new document while another one is active.
    App->SetActive(&active);
    // The default is switched on only after both documents exist, and the handler is then called
    // directly with the one that is not active.
    sorvane::UseDefaultMarking = true;
    sorvane::DefaultMarking = R;
    host->NewDocument(&made);
    EXPECT_EQ(ClassOf(Variable(made)), "R");
    EXPECT_EQ(Controls(made), 2u);
    // The active document must stay untouched: marking has to follow the document the event names,
    // not the one in front.
    EXPECT_EQ(Variable(active), "");
    EXPECT_EQ(Controls(active), 0u);
    // The selection watcher is seeded with the new document's name as well, although another
    // document is active.
    EXPECT_EQ(sorvane::LastSelDocName, made.Name());
}

TEST_F(WordEventsTest, ANewDocumentWithoutADefaultIsLeftAloneAndStillSeedsTheWatcher) {
    // The two ways to have no default: the option off with a marking set, and the option on with
    // an empty one. The empty string is spelled std::string() so that both pairs have the same
    // type, which the braced list requires.
    for (const auto& [use, marking] : {std::pair{false, R}, std::pair{true, std::string()}}) {
        SCOPED_TRACE(use ? "empty default" : "default off");
        sorvane::UseDefaultMarking = use;
        sorvane::DefaultMarking = marking;
        // Emptied so that the name found below must have been set in this round.
        sorvane::LastSelDocName.clear();
        TWordDocument& doc = *App->AddDocument();
        EXPECT_EQ(Variable(doc), "");
        EXPECT_EQ(Controls(doc), 0u);
        EXPECT_EQ(sorvane::LastSelDocName, doc.Name());
        // An empty new document has one paragraph, and that is the count the watcher starts from.
        EXPECT_EQ(sorvane::LastSelParagraphCount, 1);
    }
}

TEST_F(WordEventsTest, ANewDocumentWhoseMarkingFailsStillSeedsTheWatcherAndClearsTheTarget) {
    sorvane::UseDefaultMarking = true;
    sorvane::DefaultMarking = R;
    sorvane::WordSwitches[3] = true;
    // Applying the marking needs the number of sections, so this failure strikes in the middle of
    // the new-document handler.
    Driver.FailMember("Sections", "Count", "Word is busy.");
    sorvane::LastSelDocName.clear();
    TWordDocument& doc = *App->AddDocument();
    // The error ends up in the handler's error list and does not come out of AddDocument.
    EXPECT_EQ(HandlerErrors, Texts{"Word is busy."});
    HandlerErrors.clear();
    // Seeding happens although the marking failed, so the watcher does not go on with the previous
    // document's name.
    EXPECT_EQ(sorvane::LastSelDocName, doc.Name());
    Driver.StopFailures();
    // The event's document was the target only while the handler ran.
    TWordDocument& other = Filed("other.docx");
    // Had the failed handler left its target set, the host would still point at the first document
    // here and later commands would act on the wrong one.
    EXPECT_EQ(host->TargetDocument().get(), static_cast<com::IDispatch*>(&other));
}

}  // namespace
