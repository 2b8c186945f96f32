// The PowerPoint host's events and commands on the stand-in and real files: the save
// gate, print, the open handling, the PDF export in its layouts, opening a protected
// file, the first-slide check, and saved packages read by independent readers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>

#include "core/EventAudit.h"
#include "dialogs/ReleaseForm.h"
#include "labels/LabelReader.h"
#include "labels/PdfMetadata.h"
#include "office/tests/PowerPointTestKit.h"
#include "platform/rtl/Files.h"
#include "platform/win/EventLog.h"
#include "platform/win/Registry.h"
#include "protection/zelCrypt.h"
#include "testkit/CertFactory.h"
#include "testkit/TdfReader.h"
#include "testkit/TdfTamper.h"

namespace {

using namespace ppttest;
using Texts = std::vector<std::string>;
using om::ppt::TPptPresentation;

// Put in front of the bracketed hint in the gate's messages. The boxes are compared as whole
// strings, so the number of blanks matters.
const char* const Seven = "       ";
// The rev date lies well in the past, so a review is due whenever the test runs.
const std::string Due = R"({"class":"R","rel":["A"],"rev":"2001-01-01"})";

// Tests build a deck with Filed, change it, and then either save it through Driver or send it
// through Reopen. What they expect is checked on the deck, the queued dialogs and the event log.
// GoogleTest makes a new fixture for each test, so the log starts empty in each test but keeps
// growing across the rows of one.
class PowerPointEventsTest : public PowerPointHostTest {
  protected:
    // A deck that has a file of its own (written without the gate) and is saved.
    TPptPresentation& Filed(const std::vector<std::string>& tags, const std::string& name) {
        TPptPresentation& pres = Deck(tags);
        const std::string path = kit.ScratchPath(name);
        pres.WriteFile(path);
        // WriteFile alone puts the bytes on disk; SavedAs ties the presentation to that path,
        // which the tests later read back through FullName.
        pres.SavedAs(path);
        // Moved back, so that the save watch sees the next write whatever the clock's
        // resolution.
        const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return pres;
    }
    // The file written, closed without questions, and opened again as a person would.
    TPptPresentation& Reopen(TPptPresentation& pres, bool readOnly = false) {
        // The path is copied before the close. Afterwards callers must work with the returned
        // presentation and not with the one they passed in.
        const std::string path = pres.FullName();
        pres.WriteFile(path);
        // Edits made since the last write would leave the presentation unsaved. They are in the
        // file by now, so it is marked saved and Close has nothing to ask.
        pres.SetSaved(true);
        EXPECT_TRUE(pres.Close());
        return Driver.Open(path, readOnly);
    }
    // Turns each record into one comparable string: "1002 Save <path>" from inserts 1 and 3 for a
    // 1002, and for other ids the id followed by insert 2, as in "1001 <path>".
    Texts Events() const {
        Texts out;
        for (const win::TEventRecord& e : log.Events())
            out.push_back(std::to_string(e.EventId) + " " +
                          (e.EventId == 1002 ? e.Inserts[1] + " " + e.Inserts[3] : e.Inserts[2]));
        return out;
    }
    win::TEventLogRecorder log;
};

// ---- the save gate ----

TEST_F(PowerPointEventsTest, SaveGate) {
    const std::string workingCopy =
        "PowerPoint is saving an unencrypted working copy.\r\rIf you chose Save As, the new file "
        "is an UNENCRYPTED copy outside the SV-TDF container.\rFor an ordinary Save, Sorvane will "
        "offer to update the protected container afterwards.\r\rContinue with this save?";
    // One row for each case. tags holds one marking per slide, with an empty string for an
    // unclassified one; expect queues the answers to the dialogs the save will raise, and nullptr
    // means that none is expected.
    struct {
        const char* what;
        std::vector<std::string> tags;
        bool enforce;
        bool workingCopy;
        std::function<void(testkit::TDialogDriver&)> expect;
        bool saved;
        std::size_t firstSlideNotices;
    } rows[] = {
        {"a working copy: Enter answers No",
         {R},
         false,
         true,
         [&](testkit::TDialogDriver& d) {
             // Enter takes the default button. The row expects saved to be false, so this pins No
             // as the default and a hasty key press cannot write the unencrypted copy.
             d.Expect("", [&](vcl::TDialogUser& u) {
                 EXPECT_EQ(u.Text(), workingCopy);
                 u.PressEnter();
             });
         },
         false,
         0},
        {"a working copy saved on Yes",
         {R},
         false,
         true,
         [&](testkit::TDialogDriver& d) {
             d.ExpectMessage(vcl::mtWarning, workingCopy, vcl::mrYes);
             // Saved back once the save has finished: this copy's container is gone.
             d.Expect("Sorvane", [](vcl::TDialogUser& u) { u.Click("Keep for later"); });
         },
         true,
         0},
        {"enforced, every slide classified", {C, C}, true, false, nullptr, true, 0},
        {"enforced, a slide unclassified",
         {C, ""},
         true,
         false,
         [](testkit::TDialogDriver& d) {
             // With enforcement on, a single slide without a marking is enough to refuse. In {C,
             // ""} slide 1 passes and slide 2 is the one named.
             d.ExpectMessage(vcl::mtError,
                             std::string("Slide 2 has no classification\r\r") + Seven +
                                 "(please correct, then the presentation can be saved or printed)",
                             vcl::mrOk);
         },
         false,
         0},
        {"not enforced, the first slide lower than slide 3",
         {R, U, C},
         false,
         false,
         [](testkit::TDialogDriver& d) {
             // Slide 2 (U) does not outrank the first slide (R), but slide 3 (C) does, so slide 3
             // is named. The hint speaks only of saving here, because printing is not checked
             // without enforcement.
             d.ExpectMessage(
                 vcl::mtError,
                 std::string("The first slide is RESTRICTED, but slide 3 is CONFIDENTIAL "
                             "- the first slide must carry the highest "
                             "classification.\r\r") +
                     Seven + "(please correct, then the presentation can be saved)",
                 vcl::mrOk);
         },
         false,
         0},
        {"not enforced, the first slide higher", {S, R}, false, false, nullptr, true, 1},
        {"not enforced, unclassified slides", {"", ""}, false, false, nullptr, true, 0},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sorvane::PowerPointControl.enforceMarking = row.enforce;
        // Notices and events add up over the rows, so the counts are taken before the row starts
        // and only the differences are compared.
        const std::size_t notices = Toasted("First slide");
        const std::size_t events = log.Events().size();
        auto& pres = Filed(row.tags, "gate" + std::to_string(++n) + ".pptx");
        const std::string path = pres.FullName();
        // Remembering an origin is what makes the gate treat the deck as a working copy. Only the
        // name is stored; the test writes no container there, which is why the save cannot be
        // taken back into it.
        if (row.workingCopy) kit.Module().RememberTdfOrigin(path, path + ".tdf");
        SetProperty(pres, "SorvaneMarking", U);  // an older marking
        // The answers must be queued before the save, because the gate raises its boxes while
        // Driver.Save is still running.
        if (row.expect) row.expect(kit.Dialogs());
        Driver.Save(pres);
        EXPECT_EQ(pres.Saved(), row.saved);
        EXPECT_EQ(Toasted("First slide") - notices, row.firstSlideNotices);
        // The save watch and the offer to update the container run as deferred work, so the clock
        // has to be moved on before their results can be checked. A saved working copy gets the
        // longer wait because its second dialog comes after the save.
        kit.Advance(row.workingCopy && row.saved ? 1250 : 250);
        if (row.saved) {
            // The gate stores the first slide's tag as the document's marking: {S, R} gives S.
            // With {"", ""} there is nothing to store, and the older U stays.
            EXPECT_EQ(Property(pres, "SorvaneMarking"), row.tags[0].empty() ? U : row.tags[0]);
            // An ASSERT, because the next line takes the last element and needs the list to hold
            // one. Exactly one more event also shows that a save is not logged twice.
            ASSERT_EQ(log.Events().size(), events + 1);
            EXPECT_EQ(Events().back(), "1002 Save " + path) << "from the save watch";
        } else {
            EXPECT_EQ(log.Events().size(), events);
        }
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        // After a refused save the deck is still unsaved; this keeps Close from asking, so the
        // next row starts without a leftover deck or dialog.
        pres.SetSaved(true);
        pres.Close();
    }
}

TEST_F(PowerPointEventsTest, PrintingWithAFailedCheckWarnsAndStillPrints) {
    sorvane::PowerPointControl.enforceMarking = true;
    auto& pres = Filed({C, ""}, "print.pptx");
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        std::string("Slide 2 has no classification\r\r") + Seven +
            "(please correct, then the presentation can be saved or printed)",
        vcl::mrOk);
    // The second box must follow the gate's own message. The print event cannot be cancelled, so
    // the user is told to stop the job by hand.
    kit.Dialogs().ExpectMessage(
        vcl::mtWarning,
        "PowerPoint could not verify all classification markings.\r\rPowerPoint does not allow "
        "Sorvane to cancel printing from this event. Cancel the print job in PowerPoint or the "
        "printer queue and correct the markings before printing again.",
        vcl::mrOk);
    Driver.Print(pres);
    // The job is listed despite the failed check: the gate warns about printing but does not hold
    // it back.
    EXPECT_EQ(App->Printed, Texts{pres.FullName()});

    // Not enforced, printing is not looked at.
    sorvane::PowerPointControl.enforceMarking = false;
    // The same faulty deck again with no dialog queued. The count going from one to two shows that
    // this job went through as well.
    Driver.Print(pres);
    EXPECT_EQ(App->Printed.size(), 2u);
}

// ---- opening ----

TEST_F(PowerPointEventsTest, AClearedPresentationLosesItsBoxesOnYesAndIsAskedOnce) {
    // Both answers run on the same deck. They differ only in whether the boxes go; the tags stay
    // and the cleared property is removed either way.
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        auto& first = Filed({R, C}, yes ? "cleared-yes.pptx" : "cleared-no.pptx");
        AddBox(first, 1, "Sorvane", "RESTRICTED");
        AddBox(first, 1, "Title", "Hello");
        AddBox(first, 2, "Sorvane", "CONFIDENTIAL");
        // A second box of the same name on one slide, so that a removal stopping at the first
        // match would be noticed. The Title box on slide 1 shows that other shapes are left alone.
        AddBox(first, 2, "Sorvane", "again");
        SetProperty(first, "SorvaneClassificationCleared", R);
        auto& pres = Reopen(first);
        kit.Dialogs().Expect("", [&](vcl::TDialogUser& u) {
            EXPECT_NE(u.Text().find("was cleared"), std::string::npos);
            u.Click(yes ? "Yes" : "No");
        });
        // The question comes from deferred work after the open, so it appears, and its queued
        // answer is used, only while the clock is moved on.
        kit.Advance(400);
        if (yes) {
            EXPECT_EQ(Shapes(pres, 1), Texts{"Title:Hello"});
            EXPECT_EQ(Shapes(pres, 2), Texts{});
        } else {
            EXPECT_EQ(Shapes(pres, 2), (Texts{"Sorvane:CONFIDENTIAL", "Sorvane:again"}));
        }
        EXPECT_EQ(Tag(pres, 1), R);
        EXPECT_EQ(Tag(pres, 2), C);
        // Gone after No as well as after Yes. This property triggers the question, so without it
        // the next open does not ask again.
        EXPECT_EQ(Property(pres, "SorvaneClassificationCleared"), "");
        pres.SetSaved(true);
        pres.Close();
    }
}

TEST_F(PowerPointEventsTest, AClearedPresentationOpenedReadOnlyKeepsEverything) {
    auto& first = Filed({R}, "cleared-ro.pptx");
    AddBox(first, 1, "Sorvane", "RESTRICTED");
    SetProperty(first, "SorvaneClassificationCleared", R);
    auto& pres = Reopen(first, true);
    // A read-only copy cannot keep a change, so there is only a notice to confirm. The property
    // stays in place, and a later writable open can still ask.
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) {
        EXPECT_NE(u.Text().find("read-only"), std::string::npos);
        u.Click("OK");
    });
    kit.Advance(400);
    EXPECT_EQ(Shapes(pres, 1), Texts{"Sorvane:RESTRICTED"});
    EXPECT_EQ(Property(pres, "SorvaneClassificationCleared"), R);
}

TEST_F(PowerPointEventsTest, APendingLabelIsAppliedOnYesAndAskedAgainOnNo) {
    auto& first = Filed({"", ""}, "pending.pptx");
    SetProperty(first, "SorvaneMarking", C);
    SetProperty(first, "SorvaneLabelPending", "yes");
    auto& second = Reopen(first);
    kit.Dialogs().ExpectMessage(vcl::mtConfirmation,
                                "This document is classified as CONFIDENTIAL, but its visible "
                                "classification marking has not yet been added.\r\rApply the "
                                "Sorvane marking now?",
                                vcl::mrNo);
    kit.Advance(400);
    // No leaves the pending flag set, and Reopen writes it back into the file; that is how the
    // next open comes to ask again.
    EXPECT_EQ(Property(second, "SorvaneLabelPending"), "yes");
    EXPECT_EQ(Tag(second, 1), "");

    auto& third = Reopen(second);
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("Yes"); });
    kit.Advance(400);
    EXPECT_EQ(Property(third, "SorvaneLabelPending"), "");
    // Only the class is compared, trimmed, so the test does not depend on how the rest of the
    // stored marking is written.
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(Tag(third, 1))), "C");
    EXPECT_EQ(Shapes(third, 1), Texts{"Sorvane:" + TextOf(C)});
    EXPECT_EQ(Tag(third, 2), "") << "only the selected slide";
}

TEST_F(PowerPointEventsTest, ADueReviewSelectsSlideOneBeforeTheQuestion) {
    auto& first = Filed({Due, Due}, "due.pptx");
    SetProperty(first, "SorvaneMarking", Due);
    auto& pres = Reopen(first);
    // Slide 2 is selected first. If slide 1 were already current, the move to it could not be told
    // from no move at all.
    Driver.Select(pres, {2});
    // The checks run inside the dialog's callback, while the question is on screen. Checking after
    // Advance would not show that the selection moved before the box appeared.
    kit.Dialogs().Expect("", [&](vcl::TDialogUser& u) {
        EXPECT_EQ(pres.Window()->Selection, std::vector<om::ppt::TSlideDataRef>{pres.SlideAt(1)});
        EXPECT_EQ(pres.Window()->ViewSlide, pres.SlideAt(1));
        u.Click("OK");
    });
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    kit.Advance(400);
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
}

TEST_F(PowerPointEventsTest, TheOpenIsReadOnlyWhenPowerPointIsShownAndNotForAClosedOne) {
    auto& first = Filed({R}, "read.pptx");
    SetProperty(first, "SorvaneMarking", R);
    const std::string path = first.FullName();
    // While the application is hidden, opening a file is not logged as a read by a person. The
    // same file opened again with PowerPoint shown gives the single 1001 event.
    App->Visible = false;
    auto& hidden = Reopen(first);
    kit.Advance(400);
    EXPECT_EQ(Events(), Texts{});

    App->Visible = true;
    auto& shown = Reopen(hidden);
    kit.Advance(400);
    EXPECT_EQ(Events(), Texts{"1001 " + path});

    // Closed before the deferred work ran: nothing happens.
    auto& closed = Reopen(shown);
    // Closed before Advance, so the deferred work finds its presentation gone. The count stays at
    // the one event logged for the shown copy.
    closed.Close();
    kit.Advance(400);
    EXPECT_EQ(log.Events().size(), 1u);
}

// ---- PDF export ----

TEST_F(PowerPointEventsTest, ThePdfLayoutsPassPowerPointsOutputTypes) {
    Filed({C, R}, "layouts.pptx");
    for (const std::int32_t type : {1, 2, 8, 4, 9, 5, 6}) {
        SCOPED_TRACE(type);
        // The export takes the active presentation, so the deck made above is not passed in. Each
        // call adds one entry to App->Exports, and the last entry is the one for this type.
        host->pptPDFExport(type);
        ASSERT_FALSE(App->Exports.empty());
        const auto& args = App->Exports.back().Args;
        ASSERT_EQ(args.size(), 16u);
        EXPECT_EQ(args[5].AsInteger(), type);
        const std::string pdf = args[0].AsString();
        ASSERT_TRUE(rtl::FileExists(pdf));
        std::string out;
        EXPECT_EQ(omtest::Tool({"/usr/bin/qpdf", "--check", pdf}, out), 0) << out;
        // The next export would otherwise ask whether to replace this one.
        rtl::DeleteFile(pdf);
    }
    // The loop checked the output type for each layout; the fixed arguments are checked once, on
    // the last export made.
    const auto& a = App->Exports.back().Args;
    EXPECT_EQ(a[1].AsInteger(), 2);
    EXPECT_EQ(a[2].AsInteger(), 2);
    EXPECT_EQ(a[3].AsInteger(), -1);
    EXPECT_EQ(a[4].AsInteger(), 2);
    EXPECT_EQ(a[6].AsInteger(), 0);
    EXPECT_EQ(a[8].AsInteger(), 1);
    EXPECT_EQ(a[9].AsString(), "SlideShowName");
    EXPECT_TRUE(a[10].AsBool());
    EXPECT_FALSE(a[11].AsBool());
    EXPECT_TRUE(a[12].AsBool());
    EXPECT_TRUE(a[13].AsBool());
    EXPECT_FALSE(a[14].AsBool());
}

TEST_F(PowerPointEventsTest, AnUnenforcedExportWritesTheMastersWithoutScanning) {
    auto& pres = Filed({C, ""}, "masters.pptx");
    AddBox(pres, 1, "Sorvane", "stale");
    host->pptPDFExport(5);
    // The stale box is still there, so the slides were not rescanned and marked again. The marking
    // reaches the PDF through the notes master's header instead, here with the first slide's text.
    EXPECT_EQ(Shapes(pres, 1), Texts{"Sorvane:stale"});
    EXPECT_EQ(pres.NotesMaster.Header, TextOf(C));
    ASSERT_EQ(App->Exports.size(), 1u);
    std::string text;
    EXPECT_EQ(omtest::Tool({"/usr/bin/pdftotext", App->Exports[0].OutputFileName, "-"}, text), 0);
    EXPECT_NE(text.find("CONFIDENTIAL REL TO ALPHA"), std::string::npos) << text;
}

TEST_F(PowerPointEventsTest, AnExportWhoseSaveIsRefusedStopsWithTheNotSavedBox) {
    const char* const notSaved =
        "Presentation has not been saved.\r(Save the presentation and export it afterwards.)";
    // Enforced and a slide unclassified: the scan refuses before anything is saved.
    sorvane::PowerPointControl.enforceMarking = true;
    auto& enforced = Filed({C, ""}, "enforced.pptx");
    // Only one box is queued: the scan's own message ends the export, and the not-saved box does
    // not follow.
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("OK"); });
    host->pptPDFExport(1);
    EXPECT_TRUE(App->Exports.empty());

    // Not enforced, unchanged since its last save, but the gate refuses the first slide.
    sorvane::PowerPointControl.enforceMarking = false;
    auto& pres = Filed({R, C}, "refused.pptx");
    host->SetPowerPointPageMarking();
    // Marks the deck as unchanged after the page marking. The export has to save all the same, or
    // the gate would never see that slide 2 (C) outranks the first slide (R).
    pres.SetSaved(true);
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("OK"); });
    kit.Dialogs().ExpectMessage(vcl::mtError, notSaved, vcl::mrOk);
    host->pptPDFExport(1);
    EXPECT_TRUE(App->Exports.empty());
    EXPECT_FALSE(rtl::FileExists(rtl::ChangeFileExt(pres.FullName(), ".pdf")));
    (void)enforced;
}

TEST_F(PowerPointEventsTest, ANeverSavedPresentationIsSavedAsFirst) {
    const char* const notSaved =
        "Presentation has not been saved.\r(Save the presentation and export it afterwards.)";
    auto& pres = Deck({R});
    // No path stands for a cancelled Save As. The export then stops with the not-saved box, and
    // the deck still has no path.
    Driver.AnswerFileDialog(std::nullopt);
    kit.Dialogs().ExpectMessage(vcl::mtError, notSaved, vcl::mrOk);
    host->pptPDFExport(1);
    EXPECT_TRUE(App->Exports.empty());
    EXPECT_EQ(pres.Path(), "");

    const std::string path = kit.ScratchPath("named.pptx");
    Driver.AnswerFileDialog(path);
    host->pptPDFExport(1);
    EXPECT_EQ(pres.FullName(), path);
    ASSERT_EQ(App->Exports.size(), 1u);
    EXPECT_TRUE(rtl::FileExists(App->Exports[0].OutputFileName));
}

TEST_F(PowerPointEventsTest, AProtectedCopyOfAnUnclassifiedPresentationOffersTheDialog) {
    auto& pres = Filed({""}, "unclassified.pptx");
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "Presentation has not been classified.\r(classify the presentation and export it "
        "afterwards.)",
        vcl::mrOk);
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    host->DoPowerPointKelvaroExport("None", rtl::SecretString());
    EXPECT_TRUE(pres.Saved());
}

// The gate keeps the label part in step with the marking it stores.
TEST_F(PowerPointEventsTest, ASaveSynchronisesTheLabelPart) {
    auto& pres = Filed({C}, "label.pptx");
    sorvane::CryptoControl.stanag4774Label = true;
    // Counts the label parts through the CustomXMLParts object by namespace. Filed writes without
    // the gate, so the count is 0 before the save and 1 after it.
    const auto labels = [&] {
        const auto found =
            com::DispCall(com::DispGetObject(&pres, "CustomXMLParts").get(), "SelectByNamespace",
                          {com::TVariant(std::string(sorvane::StanagLabelNamespace))})
                .AsDispatch();
        return com::DispGet(found.get(), "Count").AsInteger();
    };
    ASSERT_EQ(labels(), 0);
    Driver.Save(pres);
    EXPECT_TRUE(pres.Saved());
    EXPECT_EQ(labels(), 1);
    // The setting is global and would otherwise carry over into later tests.
    sorvane::CryptoControl.stanag4774Label = false;
}

// A PDF passes qpdf's check and carries the marking; the protected copy opens in the
// independent reader with the presentation's marking.
TEST_F(PowerPointEventsTest, ThePdfAndTheProtectedCopyOfASavedPresentation) {
    const testkit::KeyAndCert generic = testkit::MakeSelfSigned("EC:P-256", "Generic Recipient");
    const std::string genericKey = kit.ScratchPath("generic.key");
    rtl::WriteFileAtomic(genericKey, testkit::PrivateKeyPEM(generic.Key.get()));
    rtl::WriteFileAtomic(kit.ScratchPath("generic.crt"),
                         testkit::CertificatePEM(generic.Cert.get()), 0644);
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\SOR_VANE", true));
    // The registry names only the key file; the certificate lies beside it under the same base
    // name, with the extension .crt.
    reg.WriteString(sorvane::GenericRecipientKeyValue, genericKey);

    auto& pres = Filed({C, R}, "export.pptx");
    host->pptPDFExport(1);
    ASSERT_EQ(App->Exports.size(), 1u);
    const std::string pdf = App->Exports[0].OutputFileName;
    std::string out;
    EXPECT_EQ(omtest::Tool({"/usr/bin/qpdf", "--check", pdf}, out), 0) << out;
    const std::string marking = Property(pres, "SorvaneMarking");
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(marking)), "C");
    EXPECT_EQ(sorvane::GetPdfMetadataValue(pdf, "SorvaneMarking"), marking);

    const std::string pin = "pin 4711 x";
    host->DoPowerPointKelvaroExport("PIN", rtl::SecretString(pin));
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    const std::string box = pres.FullName() + ".tdf";
    ASSERT_TRUE(rtl::FileExists(box));
    const testkit::ProgramResult read = testkit::RunTdfReader(box, pres.FullName(), {"pass", pin});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(sorvane::ContainerMarking(box))),
              "C");
    EXPECT_TRUE(testkit::TdfTamper(box).Has("0.metadata"));
}

// ---- protected files ----

TEST_F(PowerPointEventsTest, OpeningAProtectedPresentationMarksPropertyAndSlideOne) {
    // Every container carries the installation's generic recipient.
    const testkit::KeyAndCert generic = testkit::MakeSelfSigned("EC:P-256", "Generic Recipient");
    const std::string genericKey = kit.ScratchPath("generic.key");
    rtl::WriteFileAtomic(genericKey, testkit::PrivateKeyPEM(generic.Key.get()));
    rtl::WriteFileAtomic(kit.ScratchPath("generic.crt"),
                         testkit::CertificatePEM(generic.Cert.get()), 0644);
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\SOR_VANE", true));
    reg.WriteString(sorvane::GenericRecipientKeyValue, genericKey);

    auto& source = Filed({R, S}, "deck.pptx");
    AddBox(source, 2, "Sorvane", "SECRET");
    // Filed wrote the file before the box was added, so it is written again; the container's
    // content is read from disk below.
    source.WriteFile(source.FullName());
    testkit::ContainerSpec spec;
    spec.Password = "12345678";
    spec.FileName = "deck.pptx";
    spec.Content = rtl::ReadFileBytes(source.FullName());
    // Class C differs from the deck's own R on slide 1. After the open, a C there can only have
    // come from the container, while slide 2 keeps its S.
    spec.Marking = R"({"org":"ACME","class":"C","rel":["A"]})";
    const std::string box = kit.ScratchPath("deck.pptx.tdf");
    testkit::WriteContainer(box, spec);

    kit.Dialogs().Expect("Import SV-TDF Container", [&](vcl::TDialogUser& u) {
        u.Type("FileName", box);
        u.Click("Open");
    });
    kit.Dialogs().Expect("Sorvane - Open protected file",
                         [](vcl::TDialogUser& u) { u.Click("Open for editing"); });
    kit.Dialogs().Expect("Sorvane - PIN", [](vcl::TDialogUser& u) {
        u.Type("Secret", "12345678");
        u.Click("OK");
    });
    host->OpenProtectedClick(nullptr, nullptr);
    auto* pres = App->ActivePresentation();
    ASSERT_NE(pres, nullptr);
    ASSERT_NE(pres, &source);
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(Tag(*pres, 1))), "C");
    EXPECT_EQ(Property(*pres, "SorvaneMarking"), Tag(*pres, 1));
    EXPECT_EQ(Tag(*pres, 2), S) << "other slides keep their tags";
    EXPECT_FALSE(pres->ReadOnly());
    EXPECT_TRUE(pres->Saved()) << "the copy holds what the container holds";
    EXPECT_EQ(kit.Module().TdfOriginOf(pres->FullName()), box);
    EXPECT_EQ(Toasted("SV-TDF container imported"), 1u);
    EXPECT_EQ(Toasted("deck"), 1u);
}

// ---- the first-slide check ----

TEST_F(PowerPointEventsTest, TheFirstSlideCheckShowsOneOfThreeBoxesAndChangesNothing) {
    struct {
        std::vector<std::string> tags;
        vcl::TMsgDlgType kind;
        std::string text;
    } rows[] = {
        {{R},
         vcl::mtInformation,
         "Sorvane: There is no other slide to compare the first slide with."},
        {{R, C},
         vcl::mtError,
         "Sorvane: ERROR - please correct:\rThe first slide is RESTRICTED, but slide 2 is "
         "CONFIDENTIAL - the first slide must carry the highest classification.\r"},
        {{S, R},
         vcl::mtInformation,
         "Sorvane: NOTE - The first slide (SECRET) is classified higher than all other slides "
         "(highest: RESTRICTED).\r"},
        {{R, R},
         vcl::mtInformation,
         "Sorvane: OK - the first slide's classification and release match the slides."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto& pres = Deck(row.tags);
        kit.Dialogs().ExpectMessage(row.kind, row.text, vcl::mrOk);
        host->CheckClassificationClick(nullptr, nullptr);
        // The check only reports: the deck is still saved, with no box and no custom property
        // added.
        EXPECT_TRUE(pres.Saved());
        EXPECT_EQ(Shapes(pres, 1), Texts{});
        EXPECT_EQ(pres.Properties()->Custom.size(), 0u);
        pres.Close();
    }
}

// ---- a saved package read by an independent reader ----

TEST_F(PowerPointEventsTest, ASavedPresentationHoldsShapesTagsAndProperty) {
    auto& pres = Filed({"", ""}, "saved.pptx");
    Driver.Select(pres, {1, 2});
    host->ApplyMarking(C);
    const std::string tag = Tag(pres, 1);
    Driver.Save(pres);
    ASSERT_TRUE(pres.Saved());
    // Uses only Python's standard library, so the package is read without the code under test. A
    // slide's relationships lie in slides/_rels/slide1.xml.rels, and their targets are relative:
    // "../tags/x.xml" becomes "ppt/tags/x.xml".
    const char* const script = R"py(
import re, sys, zipfile
import xml.etree.ElementTree as ET
P = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
slides = sorted(n for n in names if re.fullmatch(r"ppt/slides/slide\d+\.xml", n))
for s in slides:
    root = ET.fromstring(z.read(s))
    for sp in root.iter(P + "sp"):
        name = sp.find(P + "nvSpPr/" + P + "cNvPr").get("name")
        text = "".join(t.text or "" for t in sp.iter(A + "t"))
        print("shape", name, text)
    rels = ET.fromstring(z.read(s.replace("slides/", "slides/_rels/") + ".rels"))
    for rel in rels:
        if rel.get("Type").endswith("/tags"):
            target = "ppt/" + rel.get("Target").replace("../", "")
            for tag in ET.fromstring(z.read(target)):
                print("tag", tag.get("name"), tag.get("val"))
custom = ET.fromstring(z.read("docProps/custom.xml"))
for prop in custom:
    print("property", prop.get("name"), "".join(prop.itertext()))
)py";
    std::string out;
    ASSERT_EQ(omtest::Python(script, {pres.FullName()}, out), 0) << out;
    const std::string shape = "shape Sorvane " + TextOf(C) + "\n";
    // The whole output is compared, so an extra shape or tag also fails. PowerPoint keeps tag
    // names in capitals, while the custom property keeps its spelling.
    EXPECT_EQ(out, shape + "tag SORVANEMARKING " + tag + "\n" + shape + "tag SORVANEMARKING " +
                       tag + "\nproperty SorvaneMarking " + tag + "\n");
}

}  // namespace
