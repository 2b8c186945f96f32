// The export command on files outside Office, answered through its dialogs: which
// containers each batch writes and what marking they carry, the questions and boxes on
// the way, the files themselves unchanged, and no folder of classified copies left
// behind however the command ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/CheckLst.h"
#include "testkit/TdfReader.h"
#include "tool/FileCommands.h"
#include "tool/tests/ToolWorld.h"

namespace {

using namespace sorvane;
using tooltest::TEdit;
using tooltest::TToolWorld;

// Used on both sides: typed into the PIN dialog for the export and given again when a container is
// opened to check it.
const char* const Pin = "export pin 1";
// The summary of the marking that an accepted classification dialog yields in these tests. It
// differs from ConfidentialSummary, so a container shows whether its marking came from the dialog
// or from the file.
const char* const Chosen = "RESTRICTED, released to GBR";
// The marking given to test documents, as JSON. The next constant is the same marking in the words
// of MarkingSummary; the two have to be changed together.
const char* const Confidential = R"({"class":"C","rel":["USA"]})";
const char* const ConfidentialSummary = "CONFIDENTIAL, released to USA";
const char* const ChoiceTitle = "Sorvane - Export to TDF";
// The question's text is this head, then "\r\n" + name + ":  " + summary for each classified file,
// then ChoiceTail, but only if the batch also holds files without a classification.
const char* const ChoiceHead = "Each SV-TDF container is classified as its file already is:\r\n";
const char* const ChoiceTail = "\r\n\r\nFor the other files you choose a classification next.";

std::string Overwrite(const std::string& name) {
    return "\"" + name + "\" exists already. Overwrite it?";
}
// The second number counts the batch without its .tdf files: four paths, one of them a container,
// give "1 of 3" when one was written.
std::string Counted(int count, int of) {
    return std::to_string(count) + " of " + std::to_string(of) + " files exported as SV-TDF.";
}

// The mode question answered with the choice of that caption, or cancelled ('').
void ExpectMode(TToolWorld& w, const std::string& caption) {
    // The answer runs later, when the export opens the dialog and this function has long returned.
    // It therefore holds copies; a reference to caption would dangle.
    w.Kit.Dialogs().Expect("Sorvane - Export", [=](vcl::TDialogUser& u) {
        if (caption.empty()) {
            u.Click("Cancel");
            return;
        }
        u.Select("Modes", caption);
        u.Click("OK");
    });
}
// Scripts two dialogs in the order the export shows them: first the mode, then the PIN that this
// mode asks for.
void ExpectPinMode(TToolWorld& w) {
    ExpectMode(w, "Anyone with the PIN");
    w.Kit.Dialogs().Expect("Sorvane - PIN", [](vcl::TDialogUser& u) {
        u.Type("Secret", Pin);
        u.Click("OK");
    });
}
// The question about the files' classifications: its instruction and text, answered.
void ExpectChoice(TToolWorld& w, const std::string& instruction, const std::string& text,
                  const std::string& button) {
    // Checks the wording before it answers, so a wrong text is reported even where the right
    // button is pressed. The caption has its "&" for the access key, while the click names the
    // button without it.
    w.Kit.Dialogs().Expect(ChoiceTitle, [=](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Control("Instruction").Caption(), instruction);
        EXPECT_EQ(u.Control("Text").Caption(), text);
        EXPECT_EQ(u.Control("Button0").Caption(), "&Export");
        EXPECT_EQ(u.Control("Button1").Caption(), "Cancel");
        u.Click(button);
    });
}

// Everything in the folders of classified copies; the folder itself may stay.
std::vector<std::string> ExportFolderEntries() {
    // The walk is recursive, so a leftover file or subfolder at any depth counts. The existence
    // test is needed because the iterator throws on a missing folder, and most batches need no
    // copy.
    std::vector<std::string> out;
    const std::filesystem::path root =
        std::filesystem::path(rtl::PrivateTempFolder()) / "SorvaneExport";
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        out.push_back(entry.path().string());
    return out;
}

// Name and bytes of every file in the files folder.
std::map<std::string, std::string> Contents(const TToolWorld& w) {
    // Taken before and after a command, two of these maps reveal a file that was added, removed or
    // changed in content, and the failure message names it.
    std::map<std::string, std::string> out;
    for (const std::string& name : w.Names()) out[name] = rtl::ReadFileBytes(w.File(name));
    return out;
}

// The summary of the marking a container carries; '' for no container.
std::string ContainerSummary(const TToolWorld& w, const std::string& name) {
    // A missing container gives an empty text that equals none of the expected summaries, so the
    // case fails with the file's name and no attempt is made to read an absent file.
    if (!rtl::FileExists(w.File(name))) return {};
    return MarkingSummary(ContainerMarking(w.File(name)));
}

// One row of the table below. The rows are filled in by position, so a new member belongs at the
// end with a default, as Raises and Check have; elsewhere it would shift the values of the
// existing rows.
struct TExportCase {
    const char* Name;
    std::vector<TEdit> Config;
    // Makes the files and scripts the dialogs; returns the batch.
    std::function<std::vector<std::string>(TToolWorld&)> Setup;
    // Each container written, with the summary of its marking.
    std::map<std::string, std::string> Written;
    // Expects an exception from the export, and also makes the loop leave out the generic
    // recipient, which is what provokes it.
    bool Raises = false;
    // Further checks after the command.
    std::function<void(TToolWorld&)> Check = {};
};

// Runs each row in a world of its own. Setup creates the files and queues the answers, the loop
// calls the export and makes the checks common to all rows, and Check adds what is special to a
// row. Dialogs are scripted in the order the command has to show them, so the scripts also record
// its course: existing classifications, classification dialog, mode, PIN or recipients, overwrite
// questions, count.
TEST(ExportFiles, EachBatchWritesTheContainersItsAnswersAllow) {
    const std::vector<TExportCase> cases = {
        {"an unclassified notes.txt: the dialog first, the text packed unchanged with the "
         "chosen marking",
         {},
         [](TToolWorld& w) {
             w.Plain("notes.txt", "my notes\n");
             w.ExpectClassification();
             ExpectPinMode(w);
             return std::vector<std::string>{w.File("notes.txt")};
         },
         {{"notes.txt.tdf", Chosen}},
         false,
         [](TToolWorld& w) {
             // Opens the container with the separate reader program and the same PIN, with the
             // source file given beside it; exit code 0 is required.
             const testkit::ProgramResult read =
                 testkit::RunTdfReader(w.File("notes.txt.tdf"), w.File("notes.txt"), {"pass", Pin});
             EXPECT_EQ(read.exitCode, 0) << read.output;
             // A single file is reported by one notification that carries the container's path. No
             // count box is scripted for it.
             EXPECT_EQ(w.Notifications(),
                       (std::vector<std::pair<std::string, std::string>>{
                           {"SV-TDF container created", w.File("notes.txt.tdf")}}));
         }},
        {"a classified and an unclassified file: the choice names the first and announces the "
         "dialog; Cancel exports nothing",
         {},
         [](TToolWorld& w) {
             w.Word("done.docx", Confidential);
             w.Plain("new.txt", "new\n");
             // Names done.docx alone; new.txt is covered only by the closing sentence about the
             // other files. Nothing is scripted after this, as Cancel has to end the command here.
             ExpectChoice(
                 w, "Classified files keep their classification",
                 std::string(ChoiceHead) + "\r\ndone.docx:  " + ConfidentialSummary + ChoiceTail,
                 "Cancel");
             return std::vector<std::string>{w.File("done.docx"), w.File("new.txt")};
         },
         {}},
        {"Export there: each container its own file's marking, the unclassified package packed "
         "as a classified copy, and the count",
         {},
         [](TToolWorld& w) {
             w.Word("done.docx", Confidential);
             w.Word("new.docx");
             ExpectChoice(
                 w, "Classified files keep their classification",
                 std::string(ChoiceHead) + "\r\ndone.docx:  " + ConfidentialSummary + ChoiceTail,
                 "Export");
             // Only new.docx needs the dialog. Its answer must not spill over to done.docx, whose
             // container is expected to keep the CONFIDENTIAL marking.
             w.ExpectClassification();
             ExpectPinMode(w);
             w.ExpectBox(vcl::mtInformation, Counted(2, 2));
             return std::vector<std::string>{w.File("done.docx"), w.File("new.docx")};
         },
         {{"done.docx.tdf", ConfidentialSummary}, {"new.docx.tdf", Chosen}},
         false,
         [](TToolWorld& w) {
             // The packed file is the classified copy; the file itself is not.
             rtl::ForceDirectories(w.File("out"));
             // The payload is unpacked next to its container, and in the files folder new.docx
             // already exists. Moving the container to "out" first keeps the original untouched
             // for the comparison below.
             std::rename(w.File("new.docx.tdf").c_str(), w.File("out/new.docx.tdf").c_str());
             // The PIN typed for the export is remembered. Without this call the PIN dialog
             // scripted next would not appear, and the final check for unanswered dialogs would
             // fail.
             ForgetCachedPin();
             w.Kit.Dialogs().Expect("Sorvane - PIN", [](vcl::TDialogUser& u) {
                 u.Type("Secret", Pin);
                 u.Click("OK");
             });
             ASSERT_TRUE(RequireAgentModule().ExportTdfPayload(w.File("out/new.docx.tdf")));
             // The two lines together show that the marking was written to a copy: the unpacked
             // document carries it, the source document still has none.
             EXPECT_EQ(MarkingSummary(FileMarking(w.File("out/new.docx"))), Chosen);
             EXPECT_EQ(FileMarking(w.File("new.docx")), "");
         }},
        {"only classified files: no dialog, the containers get their classification, a single "
         "file has no count box",
         {},
         [](TToolWorld& w) {
             w.Word("done.docx", Confidential);
             // With no unclassified file in the batch the instruction is a different one and
             // ChoiceTail is missing from the text.
             ExpectChoice(w, "The containers get the files' classification",
                          std::string(ChoiceHead) + "\r\ndone.docx:  " + ConfidentialSummary,
                          "Export");
             ExpectPinMode(w);
             return std::vector<std::string>{w.File("done.docx")};
         },
         {{"done.docx.tdf", ConfidentialSummary}}},
        {"containers alone: nothing happens",
         {},
         [](TToolWorld& w) {
             w.Plain("a.tdf", "x");
             // The upper-case extension must be recognised as a container too; otherwise the
             // command would show a dialog that is not scripted.
             w.Plain("B.TDF", "y");
             return std::vector<std::string>{w.File("a.tdf"), w.File("B.TDF")};
         },
         {}},
        {"a.docx.tdf exists: No skips only a.docx",
         {},
         [](TToolWorld& w) {
             w.Word("a.docx", Confidential);
             w.Word("b.docx", Confidential);
             w.Plain("a.docx.tdf", "old");
             ExpectChoice(w, "The containers get the files' classification",
                          std::string(ChoiceHead) + "\r\na.docx:  " + ConfidentialSummary +
                              "\r\nb.docx:  " + ConfidentialSummary,
                          "Export");
             ExpectPinMode(w);
             // The overwrite question belongs to one file and comes only after mode and PIN have
             // been settled for the batch. No skips a.docx, so the count below is 1 of 2.
             w.ExpectBox(vcl::mtConfirmation, Overwrite("a.docx.tdf"), vcl::mrNo);
             w.ExpectBox(vcl::mtInformation, Counted(1, 2));
             return std::vector<std::string>{w.File("a.docx"), w.File("b.docx")};
         },
         {{"b.docx.tdf", ConfidentialSummary}},
         false,
         [](TToolWorld& w) { EXPECT_EQ(rtl::ReadFileBytes(w.File("a.docx.tdf")), "old"); }},
        {"Cancel at an overwrite question stops the batch; what was written stays and the count "
         "follows; a .tdf among the files is left out",
         {},
         [](TToolWorld& w) {
             // The batch holds four paths, but b.docx.tdf is a container and is dropped, which
             // leaves three files to count. a.docx is written, the question for b.docx is
             // cancelled, and c.docx is not reached: 1 of 3.
             for (const char* name : {"a.docx", "b.docx", "c.docx"}) w.Word(name, Confidential);
             w.Plain("b.docx.tdf", "old");
             w.Kit.Dialogs().Expect(ChoiceTitle, [](vcl::TDialogUser& u) { u.Click("Export"); });
             ExpectPinMode(w);
             w.ExpectBox(vcl::mtConfirmation, Overwrite("b.docx.tdf"), vcl::mrCancel);
             w.ExpectBox(vcl::mtInformation, Counted(1, 3));
             return std::vector<std::string>{w.File("a.docx"), w.File("b.docx.tdf"),
                                             w.File("b.docx"), w.File("c.docx")};
         },
         {{"a.docx.tdf", ConfidentialSummary}},
         false,
         [](TToolWorld& w) {
             EXPECT_EQ(rtl::ReadFileBytes(w.File("b.docx.tdf")), "old");
             // Tells Cancel from No: after No the batch would have gone on to this file.
             EXPECT_FALSE(rtl::FileExists(w.File("c.docx.tdf")));
         }},
        {"Yes replaces an existing container",
         {},
         [](TToolWorld& w) {
             w.Plain("notes.txt", "notes\n");
             // The old content is no container, so finding the chosen marking in the file
             // afterwards proves that it was replaced.
             w.Plain("notes.txt.tdf", "old");
             w.ExpectClassification();
             ExpectPinMode(w);
             w.ExpectBox(vcl::mtConfirmation, Overwrite("notes.txt.tdf"), vcl::mrYes);
             return std::vector<std::string>{w.File("notes.txt")};
         },
         {{"notes.txt.tdf", Chosen}}},
        {"the classification dialog cancelled: nothing asked further, nothing written",
         {},
         [](TToolWorld& w) {
             w.Word("new.docx");
             // With false the dialog is cancelled. No mode question is scripted, because the
             // command has to stop before it.
             w.ExpectClassification(false);
             return std::vector<std::string>{w.File("new.docx")};
         },
         {}},
        {"the mode question cancelled: nothing written",
         {},
         [](TToolWorld& w) {
             w.Word("new.docx");
             w.ExpectClassification();
             // The empty caption stands for Cancel. The classification had been accepted by then,
             // yet new.docx must keep its bytes and no copy may remain.
             ExpectMode(w, "");
             return std::vector<std::string>{w.File("new.docx")};
         },
         {}},
        {"certificates: the recipients are picked once for the batch; none picked writes "
         "nothing",
         {},
         [](TToolWorld& w) {
             w.OwnIdentity(true);
             w.Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":"ann"}})");
             for (const char* name : {"a.docx", "b.docx"}) w.Word(name, Confidential);
             // Scripts two exports at once: round 0 answers the one made by the loop, round 1 the
             // one made by Check. The picker appears once per round although the batch has two
             // files.
             for (int round = 0; round < 2; ++round) {
                 w.Kit.Dialogs().Expect(ChoiceTitle,
                                        [](vcl::TDialogUser& u) { u.Click("Export"); });
                 ExpectMode(w, "Selected recipients (certificates)");
                 w.Kit.Dialogs().Expect(
                     "Sorvane - Select recipients", [round](vcl::TDialogUser& u) {
                         if (round == 1) {
                             u.Click("Cancel");
                             return;
                         }
                         auto& list = dynamic_cast<vcl::TCheckListBox&>(u.Control("Recipients"));
                         // Clicks one pixel below the top edge of the first row, which ticks the
                         // first recipient. The position is taken from the list itself and so does
                         // not depend on the row height.
                         u.ClickAt("Recipients", 100, list.ItemRect(0).Top + 1);
                         u.Click("btnOK");
                     });
                 // The cancelled second round writes nothing and therefore shows no count.
                 if (round == 0) w.ExpectBox(vcl::mtInformation, Counted(2, 2));
             }
             return std::vector<std::string>{w.File("a.docx"), w.File("b.docx")};
         },
         {{"a.docx.tdf", ConfidentialSummary}, {"b.docx.tdf", ConfidentialSummary}},
         false,
         [](TToolWorld& w) {
             // The second run, its picker cancelled, writes over nothing.
             const std::map<std::string, std::string> before = Contents(w);
             // Both containers exist from the first run, but no overwrite question is scripted:
             // cancelling the picker ends the command before any file is considered for writing.
             ExportFiles({w.File("a.docx"), w.File("b.docx")});
             EXPECT_EQ(Contents(w), before);
         }},
        {"no marking property configured: nothing counts as classified and the package is "
         "packed as it is, its container carrying the chosen marking",
         {tooltest::NoPropertyName},
         [](TToolWorld& w) {
             // The document does carry a marking, but without a configured property it is not
             // recognised. Hence there is no question about existing classifications, and the
             // classification dialog follows at once.
             w.Word("done.docx", Confidential);
             w.ExpectClassification();
             ExpectPinMode(w);
             return std::vector<std::string>{w.File("done.docx")};
         },
         // That configuration names no default marking: the dialog starts on the lowest.
         {{"done.docx.tdf", "UNCLASSIFIED"}},
         false,
         [](TToolWorld& w) {
             // The reader gets the document itself for comparison, not a classified copy, since
             // there is no property in which a copy could hold the marking.
             const testkit::ProgramResult read =
                 testkit::RunTdfReader(w.File("done.docx.tdf"), w.File("done.docx"), {"pass", Pin});
             EXPECT_EQ(read.exitCode, 0) << read.output;
         }},
        {"an exception while a classified copy exists ends the command and the copy's folder goes "
         "with it",
         {},
         [](TToolWorld& w) {
             // No generic recipient is installed: its export raises.
             w.Word("new.docx");
             w.ExpectClassification();
             // The mode is chosen after the classification, so the failure strikes when a marked
             // copy is already needed.
             ExpectMode(w, "Anyone with Sorvane");
             return std::vector<std::string>{w.File("new.docx")};
         },
         {},
         true,
         [](TToolWorld&) {
             // Gives meaning to the loop's check that no entries are left: the folder was created,
             // so the copy had been begun and was then cleared away, rather than never made.
             EXPECT_TRUE(std::filesystem::is_directory(
                 std::filesystem::path(rtl::PrivateTempFolder()) / "SorvaneExport"))
                 << "a folder of copies was made";
         }},
    };

    for (const TExportCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Constructed anew for each row, so files, scripted answers and configuration edits do not
        // carry over to the next.
        TToolWorld w(c.Config);
        // The raising case is the one without it.
        if (!c.Raises) w.InstallGenericRecipient();
        const std::vector<std::string> batch = c.Setup(w);
        // Taken after Setup, which creates the files, and before the export, so that the
        // difference is the command's work alone.
        const std::map<std::string, std::string> before = Contents(w);
        if (c.Raises)
            EXPECT_ANY_THROW(ExportFiles(batch));
        else
            ExportFiles(batch);

        for (const auto& [name, summary] : c.Written)
            EXPECT_EQ(ContainerSummary(w, name), summary) << name;
        // The files are never changed; only the containers named are new or replaced.
        std::map<std::string, std::string> after = Contents(w);
        // The expected containers are taken out of both maps, since a replaced one is in each. For
        // the row answered with Yes, before and after both shrink to notes.txt, which must be
        // unchanged. A container that was not expected stays in after and fails the comparison.
        for (const auto& [name, summary] : c.Written) {
            EXPECT_EQ(after.count(name), 1u) << name;
            after.erase(name);
        }
        std::map<std::string, std::string> kept = before;
        for (const auto& [name, summary] : c.Written) kept.erase(name);
        EXPECT_EQ(after, kept);
        // Looked at before Check runs, because a Check may start another export of its own.
        EXPECT_EQ(ExportFolderEntries(), std::vector<std::string>{});
        if (c.Check) c.Check(w);
        // Comes last, as a Check can use up scripted dialogs too. Zero means that each expected
        // dialog really appeared; a question the command skipped would otherwise go unnoticed.
        EXPECT_EQ(w.Kit.Dialogs().Pending(), 0u);
    }
}

}  // namespace
