// The classify, sign and clear commands on files outside Office, answered through their
// dialogs: what each batch changes, the boxes and notifications it shows, the copies it
// leaves (none), and the marking's one-line summary.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/ReleaseForm.h"
#include "labels/LabelClear.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlBinding.h"
#include "platform/rtl/Strings.h"
#include "testkit/ZipBuilder.h"
#include "tool/FileCommands.h"
#include "tool/tests/ToolWorld.h"

namespace {

using namespace sorvane;
using tooltest::TEdit;
using tooltest::TToolWorld;

// Runs ClassifyFiles, SignFiles and ClearFiles on small files in a TToolWorld, with the answers to
// their boxes queued beforehand, and checks MarkingSummary on its own. After a command the tests
// compare what it left behind: bytes, marking, label and signature, the files reported to the
// shell, and the notifications. Classification is a table of cases run by one loop; signing and
// clearing are blocks, each with a world of its own so that files and queued answers do not carry
// over. Expected texts are matched in full, so a changed wording or file order in a command shows
// up here.
const char* const Chosen = "RESTRICTED, released to GBR";
// This is not empty and is no JSON, so it stands for a property that is present but cannot be read
// as a marking.
const char* const Unreadable = "Word's own box: not a marking";

// Gives the warning for one file; the '\r' is the line break inside the box. It is built here
// because several cases expect it under different names.
std::string CouldNotClassify(const std::string& name) {
    return "\"" + name + "\" could not be classified.\r(is it open in its program, or read-only?)";
}

// No temporary copy of any command is left in the folder.
void ExpectNoCopies(const TToolWorld& w) {
    for (const std::string& name : w.Names()) {
        EXPECT_FALSE(rtl::EndsText(".sorvane", name)) << name;
        // A name such as a.docx.sorvane-signed does not end in ".sorvane", so the first check
        // would miss it.
        EXPECT_FALSE(rtl::EndsText(".sorvane-signed", name)) << name;
    }
}

// One row of the table. Setup runs after the world is built from Config and before the bytes of
// the Unchanged files are read, so it can create those files itself. The lists hold bare names,
// which the loop turns into paths with w.File.
struct TClassifyCase {
    const char* Name;
    std::vector<TEdit> Config;
    // Makes the files and scripts the dialogs; returns the batch.
    std::function<std::vector<std::string>(TToolWorld&)> Setup;
    // The order counts: the loop also uses this list as the expected sequence of shell updates, so
    // names stand as they do in the batch.
    std::vector<std::string> Classified;  // names that carry the chosen marking afterwards
    // A file need not be in the batch to be listed, as victim.txt shows.
    std::vector<std::string> Unchanged;   // names whose bytes stay as they were
    std::string Notification;             // the "Classified" text, '' for none
    // The default lets rows leave the value out; the row with labels switched off is the one that
    // sets it to false.
    bool Labelled = true;                 // the classified files carry a label
};

// Each row gets a fresh world, then Setup, the saved bytes, the command and the checks, in that
// order. A new case needs just a row, provided that its dialogs are queued in Setup.
TEST(ClassifyFiles, EachBatchChangesOnlyWhatTheDialogAllows) {
    const std::vector<TClassifyCase> cases = {
        {"an empty file alone: the box about empty files and no dialog",
         {},
         [](TToolWorld& w) {
             // A file of zero bytes is not yet a ZIP package, so there is nothing a property could
             // be written into.
             w.Plain("new.docx", "");
             w.ExpectBox(vcl::mtInformation,
                         "These files are still empty, as Explorer's New creates them - their "
                         "program writes their content when it first saves them. Open them there "
                         "and classify them there:\rnew.docx");
             return std::vector<std::string>{w.File("new.docx")};
         },
         {},
         {"new.docx"},
         ""},
        {"a classified file gets the box with its summary; an unreadable marking is classified "
         "anew",
         {},
         [](TToolWorld& w) {
             // The class is stored as a small "c", yet the box below shows CONFIDENTIAL. The
             // originator is named there because it is not the own one.
             w.Word("done.docx", R"({"class":"c","rel":["USA","GBR"],"org":"Example Agency"})");
             w.Word("broken.docx", Unreadable);
             // The box about done.docx comes before the dialog, which then covers just the
             // remaining file. That is why the notification counts 1 although the batch has two.
             w.ExpectBox(vcl::mtInformation,
                         "These files are classified already. To change their classification, "
                         "open their source documents in Office and choose Sor Vane. For PDFs, "
                         "export a new PDF from the updated source:\rdone.docx:  CONFIDENTIAL, "
                         "released to USA, GBR (classified by Example Agency)");
             w.ExpectClassification();
             return std::vector<std::string>{w.File("done.docx"), w.File("broken.docx")};
         },
         {"broken.docx"},
         {"done.docx"},
         std::string("1 file(s): ") + Chosen},
        {"other types are skipped without a word",
         {},
         [](TToolWorld& w) {
             // Nothing is queued here, so any box or dialog would find no answer.
             return std::vector<std::string>{w.Plain("a.doc", "old word"),
                                             w.Plain("a.txt", "text")};
         },
         {},
         {"a.doc", "a.txt"},
         ""},
        {"the second of three is read-only: its warning, the others classified",
         {},
         [](TToolWorld& w) {
             // The workbook is made ahead of the list because its mode has to change first. It
             // still stands second in the batch, so the failure falls between two files that must
             // succeed, and the notification counts 2 rather than 3.
             const std::string b = w.Excel("b.xlsx");
             ::chmod(b.c_str(), 0444);
             w.ExpectClassification();
             w.ExpectBox(vcl::mtWarning, CouldNotClassify("b.xlsx"));
             return std::vector<std::string>{w.Word("a.docx"), b, w.Pdf("c.pdf")};
         },
         {"a.docx", "c.pdf"},
         {"b.xlsx"},
         std::string("2 file(s): ") + Chosen},
        {"a leftover signed copy, planted as a link, is removed; the file it names stays",
         {},
         [](TToolWorld& w) {
             const std::string a = w.Word("a.docx");
             w.Plain("victim.txt", "keep me");
             // The link sits at the name the signed copy of a.docx would take. Writing through it
             // would overwrite "keep me", which the Unchanged list would catch, and ExpectNoCopies
             // catches a link that is left in place.
             EXPECT_EQ(::symlink(w.File("victim.txt").c_str(), (a + ".sorvane-signed").c_str()), 0);
             w.ExpectClassification();
             return std::vector<std::string>{a};
         },
         {"a.docx"},
         {"victim.txt"},
         std::string("1 file(s): ") + Chosen},
        {"labels off: no password prompt for the locked identity, no label",
         {tooltest::LabelsOff},
         [](TToolWorld& w) {
             // The locked identity would need its password for signing. No password dialog is
             // queued, so asking for one would break the script.
             w.OwnIdentity(false);
             w.ExpectClassification();
             return std::vector<std::string>{w.Word("a.docx")};
         },
         {"a.docx"},
         {},
         std::string("1 file(s): ") + Chosen,
         false},
        {"no property name: every write fails as a could-not-be-classified warning",
         {tooltest::NoPropertyName},
         [](TToolWorld& w) {
             // Each file fails by itself and gets its own warning, in batch order. With no file
             // changed there is no notification, hence the empty text at the end of the row.
             w.ExpectClassification();
             w.ExpectBox(vcl::mtWarning, CouldNotClassify("a.docx"));
             w.ExpectBox(vcl::mtWarning, CouldNotClassify("c.pdf"));
             return std::vector<std::string>{w.Word("a.docx"), w.Pdf("c.pdf")};
         },
         {},
         {"a.docx", "c.pdf"},
         ""},
        {"the dialog cancelled: nothing changes",
         {},
         [](TToolWorld& w) {
             // The argument false makes the scripted user cancel the dialog instead of accepting
             // it.
             w.ExpectClassification(false);
             return std::vector<std::string>{w.Word("a.docx")};
         },
         {},
         {"a.docx"},
         ""},
    };
    for (const TClassifyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TToolWorld w(c.Config);
        const std::vector<std::string> batch = c.Setup(w);
        // The bytes are read after Setup has made the files and before the command can touch them.
        // The list runs parallel to c.Unchanged.
        std::vector<std::string> before;
        for (const std::string& name : c.Unchanged)
            before.push_back(rtl::ReadFileBytes(w.File(name)));

        ClassifyFiles(batch);

        // An answer still waiting means that a box the row expects never appeared.
        EXPECT_EQ(w.Kit.Dialogs().Pending(), 0u);
        std::vector<std::string> updated;
        for (const std::string& name : c.Classified) {
            const std::string file = w.File(name);
            EXPECT_EQ(MarkingSummary(FileMarking(file)), Chosen) << name;
            // Both sides are booleans: with Labelled true the label must not be empty, and with
            // Labelled false it must be.
            EXPECT_EQ(ReadStanagLabel(file).empty(), !c.Labelled) << name;
            EXPECT_EQ(VerifyBinding(file).State, TBindingState::bsNone) << "no identity, unsigned";
            updated.push_back(file);
        }
        for (std::size_t i = 0; i < c.Unchanged.size(); ++i)
            EXPECT_EQ(rtl::ReadFileBytes(w.File(c.Unchanged[i])), before[i]) << c.Unchanged[i];
        // Failed and skipped files must not be reported to the shell. A row without classified
        // files expects an empty list here.
        EXPECT_EQ(w.ShellUpdates(), updated);
        using TNote = std::pair<std::string, std::string>;
        std::vector<TNote> notes;
        if (!c.Notification.empty()) notes.emplace_back("Classified", c.Notification);
        EXPECT_EQ(w.Notifications(), notes);
        // RelForm is a global form, not part of the world, so a date band left visible would carry
        // over to the next use of the dialog.
        EXPECT_FALSE(RelForm->pnlDates->Visible()) << "the date band is hidden again";
        ExpectNoCopies(w);
    }
}

// A package whose label the writer stored, as classify with labels leaves it.
std::string Labelled(TToolWorld& w, const std::string& name) {
    // The writer reads one file and writes another, so a plain package is made first and deleted
    // afterwards; the folder then holds just the labelled one. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const std::string plain = w.Word("plain-" + name);
    const std::string marking = R"({"class":"R","rel":["GBR"]})";
    EXPECT_TRUE(WriteClassificationProperty(plain, w.File(name), MarkingPropertyName, marking,
                                            Lbl(marking)));
    rtl::DeleteFile(plain);
    return w.File(name);
}

// The blocks go through the conditions in turn: no file that can be signed, no identity to sign
// with, and finally a real signature next to a file that refuses it.
TEST(SignFiles, OnlyLabelledPackagesAreSignedWithTheOwnIdentity) {
    {
        SCOPED_TRACE("a labelled PDF, an unlabelled package and a text: nothing to sign");
        TToolWorld w;
        const std::string marking = R"({"class":"R"})";
        const std::string pdf = w.File("l.pdf");
        ASSERT_TRUE(WriteClassificationProperty(w.Pdf("p.pdf"), pdf, MarkingPropertyName, marking,
                                                Lbl(marking)));
        // The PDF really does carry a label, so it lands in the list below because of its type and
        // not because the label is missing.
        ASSERT_NE(ReadStanagLabel(pdf), "");
        w.ExpectBox(vcl::mtInformation,
                    "These files carry no STANAG 4774 label, so there is nothing to sign. Classify "
                    "them first (the configuration must have \"stanag4774\" switched on):\rl.pdf\r"
                    "u.docx\rn.txt");
        // The box must name the files in the order in which they are passed here.
        SignFiles({pdf, w.Word("u.docx"), w.Plain("n.txt", "x")});
        EXPECT_EQ(w.Notifications().size(), 0u);
    }
    {
        SCOPED_TRACE("no identity: the message, nothing changed");
        TToolWorld w;
        // The package has its label, so the missing identity is the only thing that can stop the
        // signing.
        const std::string a = Labelled(w, "a.docx");
        const std::string before = rtl::ReadFileBytes(a);
        w.ExpectBox(vcl::mtInformation,
                    "Signing needs your own certificate. Create it in Certificate Management "
                    "(Sorvane in the Start menu), then sign again.");
        SignFiles({a});
        EXPECT_EQ(rtl::ReadFileBytes(a), before);
        ExpectNoCopies(w);
    }
    {
        SCOPED_TRACE("signed with the identity; a read-only one is reported");
        TToolWorld w;
        // The id is kept so that the signature can be tied to this identity, not merely found to
        // be valid.
        const std::string id = w.OwnIdentity(true);
        const std::string a = Labelled(w, "a.docx");
        const std::string ro = Labelled(w, "ro.docx");
        ::chmod(ro.c_str(), 0444);
        // Only the failed file is named. The one that was signed shows up in the count of the
        // notification, which is therefore 1.
        w.ExpectBox(
            vcl::mtWarning,
            "These files could not be signed (open in their program, or read-only?):\rro.docx");
        SignFiles({a, ro});
        const TBindingCheck check = VerifyBinding(a);
        EXPECT_EQ(check.State, TBindingState::bsValid) << check.Detail;
        EXPECT_EQ(check.SignerId, id);
        // bsNone means that no signature was stored, so the failed attempt did not leave a
        // half-signed package behind.
        EXPECT_EQ(VerifyBinding(ro).State, TBindingState::bsNone);
        using TNote = std::pair<std::string, std::string>;
        EXPECT_EQ(w.Notifications(), (std::vector<TNote>{{"Classification signed", "1 file(s)"}}));
        EXPECT_TRUE(w.ShellUpdates().empty()) << "signing tells the shell nothing";
        ExpectNoCopies(w);
    }
}

// The blocks cover a No, a batch with nothing to clear, a mix of success and failure, and full
// success. Failures are gathered into one box, unlike classification, which warns for each file.
TEST(ClearFiles, TheQuestionThenEachFileClearedOrReported) {
    const std::string marking = R"({"class":"R","rel":["GBR"]})";
    // Builds the expected question from full paths, each followed by "\r\n", and takes the count
    // from the list. Callers pass just the files the command should offer to clear, not the whole
    // batch.
    auto question = [](const std::vector<std::string>& paths) {
        std::string text = "Clear the stored classification metadata from " +
                           std::to_string(paths.size()) +
                           " file(s)?\r\rThis removes the Explorer classification stamp. Visible "
                           "headers, footers and markings inside the documents remain.\r\r";
        for (const std::string& p : paths) text += p + "\r\n";
        return text;
    };
    {
        SCOPED_TRACE("No changes nothing");
        TToolWorld w;
        const std::string a = w.Word("a.docx", marking);
        const std::string before = rtl::ReadFileBytes(a);
        // The text file is in the batch but not in the question, so the count reads 1 file(s).
        w.ExpectBox(vcl::mtConfirmation, question({a}), vcl::mrNo);
        ClearFiles({a, w.Plain("x.txt", "t")});
        EXPECT_EQ(rtl::ReadFileBytes(a), before);
        EXPECT_TRUE(w.Notifications().empty());
        EXPECT_TRUE(w.ShellUpdates().empty());
    }
    {
        SCOPED_TRACE("only other types: no question");
        TToolWorld w;
        // No answer is queued, so a question about this batch would go unanswered.
        ClearFiles({w.Plain("x.txt", "t")});
    }
    {
        SCOPED_TRACE("Yes clears, a raising file is reported with its message");
        TToolWorld w;
        const std::string a = w.Word("a.docx", marking);
        const std::string p = w.File("p.pdf");
        ASSERT_TRUE(
            WriteClassificationProperty(w.Pdf("plain.pdf"), p, MarkingPropertyName, marking, ""));
        // A marking stored where the cleared marker cannot be recorded.
        testkit::OoxmlBuilder hostile(testkit::OoxmlKind::okWord);
        // The marking sits in a document variable, where it can be found, while
        // docProps/custom.xml has a root in the made-up namespace "x". Clearing this file
        // therefore raises an error instead of finding nothing to do.
        hostile.DocVariable("SorvaneMarking", marking)
            .Part("docProps/custom.xml", "<op:Properties xmlns:op=\"x\"></op:Properties>");
        const std::string h = w.File("h.docx");
        hostile.WriteFile(h);
        // The expected message comes from the clearing function itself, so the test does not
        // depend on its wording. The output goes to probe.docx, and the ASSERT below makes sure
        // that the call really failed.
        const std::string reason = testkit::ErrorOf(
            [&] { ClearClassificationFile(h, w.File("probe.docx"), "SorvaneMarking"); });
        ASSERT_NE(reason, "");
        // Taken after the trial run, so the later comparison covers ClearFiles alone.
        const std::string hBefore = rtl::ReadFileBytes(h);

        w.ExpectBox(vcl::mtConfirmation, question({a, p, h}), vcl::mrYes);
        // One box carries both results: the count of 2 for a.docx and p.pdf, and h.docx with its
        // reason.
        w.ExpectBox(vcl::mtWarning,
                    "Classification metadata cleared from 2 file(s).\r\rThese files could not be "
                    "updated (they may be open or read-only):\rh.docx: " +
                        reason);
        ClearFiles({a, p, h});
        for (const std::string& f : {a, p}) {
            EXPECT_EQ(FileMarking(f), "") << f;
            EXPECT_NE(ReadClassificationProperty(f, std::string(ClassificationClearedProperty)), "")
                << f;
        }
        EXPECT_EQ(rtl::ReadFileBytes(h), hBefore);
        // The failed file is missing here, and the other two keep their batch order.
        EXPECT_EQ(w.ShellUpdates(), (std::vector<std::string>{a, p}));
        EXPECT_TRUE(w.Notifications().empty()) << "the warning box takes the notification's place";
        ExpectNoCopies(w);
        // A name with a leading dot is hidden in a listing, so a temporary file of that kind would
        // be easy to overlook.
        for (const std::string& name : w.Names()) EXPECT_NE(name[0], '.') << name;
    }
    {
        SCOPED_TRACE("all cleared: the notification");
        TToolWorld w;
        const std::string a = w.Word("a.docx", marking);
        w.ExpectBox(vcl::mtConfirmation, question({a}), vcl::mrYes);
        ClearFiles({a});
        using TNote = std::pair<std::string, std::string>;
        EXPECT_EQ(w.Notifications(),
                  (std::vector<TNote>{{"Classification cleared", "1 file(s)."}}));
    }
}

TEST(MarkingSummary, NameReleasesAndAForeignOriginator) {
    // The world is not used by name again but has to live through the loop: the class names and
    // the own originator come from its configuration.
    TToolWorld w;
    // Class letters match in either case, and releases keep their stored order, so "r" with GBR
    // and USA gives "RESTRICTED, released to GBR, USA". A class without a configured name stays as
    // its letter, and text that is no JSON comes back unchanged.
    const struct {
        const char* marking;
        const char* summary;
    } cases[] = {
        {R"({"class":"R","org":"acme"})", "RESTRICTED"},  // the own originator, another case
        {R"({"class":"r","rel":["GBR","USA"],"org":"Example Agency"})",
         "RESTRICTED, released to GBR, USA (classified by Example Agency)"},
        {R"({"class":"T","rel":[]})", "T"},  // not configured: the letter
        {"not json", "not json"},
        {R"({"class":"C","rel":"GBR"})", "CONFIDENTIAL"},  // "rel" that is no array
    };
    for (const auto& c : cases) EXPECT_EQ(MarkingSummary(c.marking), c.summary) << c.marking;
}

}  // namespace
