// The Word host's document commands on the stand-in and real files: the PDF checked by
// qpdf and pdfinfo with its marking and label, the boxes that stop an export, protected
// copies opened by the independent container reader, opening a container into a working
// copy, and the document-properties form.

#include "dialogs/WordProperties.h"
#include "labels/PdfMetadata.h"
#include "office/tests/WordEventsFixture.h"
#include "platform/om/tests/OmAppTestSupport.h"
#include "platform/win/Registry.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/zelCrypt.h"
#include "testkit/CertFactory.h"
#include "testkit/TdfReader.h"
#include "testkit/TdfTamper.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace wordtest;

const char* const NotClassified =
    "Document has not been classified.\r(classify the document and export it afterwards.)";
const char* const NotSaved =
    "Document has not been saved.\r(Save the document and export it afterwards.)";

// Adds a generic recipient and an outside-tool runner to the shared fixture. Tests that write a
// container call InstallGeneric first; the others do without it.
class WordExportTest : public WordEventsTest {
  protected:
    // Every container carries the installation's generic recipient.
    void InstallGeneric() {
        const testkit::KeyAndCert generic =
            testkit::MakeSelfSigned("EC:P-256", "Generic Recipient");
        GenericKey = kit.ScratchPath("generic.key");
        // Only the key's path goes into the registry below; the certificate is stored beside it
        // under the same base name. The two names therefore have to stay in step.
        rtl::WriteFileAtomic(GenericKey, testkit::PrivateKeyPEM(generic.Key.get()));
        rtl::WriteFileAtomic(kit.ScratchPath("generic.crt"),
                             testkit::CertificatePEM(generic.Cert.get()), 0644);
        // The reader is given this hash along with the key file to open a container as the generic
        // recipient.
        GenericId = testkit::CertificateSha256(generic.Cert.get());
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        // ASSERT inside a helper leaves only the helper; the calling test would carry on without a
        // recipient.
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\SOR_VANE", true));
        reg.WriteString(sorvane::GenericRecipientKeyValue, GenericKey);
    }
    static std::string Tool(const std::vector<std::string>& argv) {
        std::string out;
        // Fails the test on any exit code but zero and shows the tool's output, so callers need
        // only look at the text.
        EXPECT_EQ(omtest::Tool(argv, out), 0) << argv[0] << ": " << out;
        return out;
    }
    std::string GenericKey, GenericId;
};

// ---- PDF ----

TEST_F(WordExportTest, APdfOfAClassifiedDocumentCarriesItsMarkingAndLabel) {
    TWordDocument& doc = Filed("report.docx", "Quarterly figures");
    host->ApplyMarking(C);
    // The marking above left the document changed, so this click also has to save it before
    // exporting.
    host->PdfExportClick(nullptr, nullptr);
    EXPECT_TRUE(doc.Saved()) << "saved first";
    ASSERT_EQ(App->Exports.size(), 1u);
    const std::string pdf = App->Exports[0].OutputFileName;
    EXPECT_EQ(pdf, rtl::ChangeFileExt(doc.FullName(), ".pdf"));
    const auto& a = App->Exports[0].Args;
    // The arguments are checked by position, and the ASSERT on their number guards the indexes
    // used below.
    ASSERT_EQ(a.size(), 15u);
    EXPECT_EQ(a[1].AsInteger(), 17);
    EXPECT_TRUE(a[8].AsBool()) << "document properties";
    EXPECT_EQ(a[10].AsInteger(), 0) << "no bookmarks";
    EXPECT_TRUE(a[11].AsBool()) << "structure tags";

    Tool({"/usr/bin/qpdf", "--check", pdf});
    const std::string marking = sorvane::GetPdfMetadataValue(pdf, "SorvaneMarking");
    EXPECT_EQ(ClassOf(marking), "C");
    // The whole marking is compared, not just its class, so the PDF cannot carry an older one than
    // the document.
    EXPECT_EQ(marking, Variable(doc)) << "the marking read after the export";
    EXPECT_NE(sorvane::GetPdfMetadataValue(pdf, "STANAG4774"), "");
    // A second tool reads the metadata here, so the result does not rest on the product's own
    // reader alone.
    const std::string meta = Tool({"/usr/bin/pdfinfo", "-meta", pdf});
    EXPECT_NE(meta.find("SorvaneMarking="), std::string::npos) << meta;
    EXPECT_NE(meta.find("STANAG4774="), std::string::npos) << meta;
    EXPECT_EQ(Events().back(), "1002 ExportPDF " + pdf);
    // The "-" sends the extracted text to standard output, where the document's own words must be
    // found.
    EXPECT_EQ(Tool({"/usr/bin/pdftotext", pdf, "-"}).find("Quarterly figures") != std::string::npos,
              true);
}

TEST_F(WordExportTest, ExportsStopWithTheirBoxes) {
    // Unclassified: the box, then the classification dialog; nothing is saved.
    TWordDocument& plain = Filed("plain.docx");
    // Both exports share the same check, so the pair of dialogs is expected anew in each round.
    for (const bool pdf : {true, false}) {
        SCOPED_TRACE(pdf ? "PDF" : "protected");
        Reply(vcl::mtError, NotClassified);
        kit.Dialogs().Expect(ClassifyDialog, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
        if (pdf)
            host->PdfExportClick(nullptr, nullptr);
        else
            host->DoWordKelvaroExport("None", rtl::SecretString());
    }
    // Cancelling the classification dialog ends the export; it does not go on unclassified.
    EXPECT_TRUE(App->Exports.empty());
    EXPECT_FALSE(rtl::FileExists(plain.FullName() + ".tdf"));

    // Never saved and the Save As cancelled.
    TWordDocument& fresh = *App->AddDocument();
    // The new document has to be classified, or the export would already stop at the first box and
    // not reach the one about saving.
    host->ApplyMarking(R);
    Reply(vcl::mtError, NotSaved);
    host->PdfExportClick(nullptr, nullptr);
    EXPECT_EQ(App->Questions.back(), "SaveAs " + fresh.Name() + " -> Cancel");
    Driver.AnswerFileDialog(std::nullopt);
    Reply(vcl::mtError, NotSaved);
    host->DoWordKelvaroExport("None", rtl::SecretString());
    EXPECT_TRUE(App->Exports.empty());
    EXPECT_EQ(fresh.Path(), "");
    fresh.SetSaved(true);
}

TEST_F(WordExportTest, AFailingParagraphSyncIsLoggedAndTheExportGoesOn) {
    sorvane::WordSwitches[3] = true;
    TWordDocument& doc = Filed("paras.docx", "One\rTwo");
    host->ApplyMarking(R);
    // The sync before an export needs a marked paragraph to work on; the failure injected below
    // hits it there.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(
        omtest::Item(DispGetObject(&doc, "Paragraphs").get(), TVariant(1)).get(), R));
    // Saved before the failure is switched on, so the document is unchanged and the export can use
    // the file already on disk although its own save is refused.
    Driver.Save(doc);
    Driver.FailMember("Document", "TrackRevisions", "Revisions are locked.");
    host->PdfExportClick(nullptr, nullptr);
    Driver.StopFailures();
    // The save gate's check failed too and refused the save of the unchanged document.
    EXPECT_EQ(HandlerErrors, Texts{"Revisions are locked."});
    HandlerErrors.clear();
    // The export still takes place: a failed sync costs a warning in the log and not the PDF.
    ASSERT_EQ(App->Exports.size(), 1u);
    bool logged = false;
    for (const std::string& line : kit.LogTexts())
        logged |= line ==
                  "WARNING - PDF export: could not sync document classification from "
                  "paragraph markings before export: Revisions are locked.";
    EXPECT_TRUE(logged);
}

// ---- protected copies ----

TEST_F(WordExportTest, AProtectedCopyPerModeOpensWithTheSavedFileAndItsMetadata) {
    // Must come before the rows are built, because the Generic row copies the key path and the
    // certificate hash as they are at that moment.
    InstallGeneric();
    struct TRow {
        const char* Mode;
        // What the independent reader needs to open this mode's container: nothing, a key file
        // with its certificate hash, or the PIN as password.
        std::vector<std::string> Opener;
    };
    const TRow rows[] = {
        {"None", {"none"}},
        {"Generic", {"key", GenericKey, GenericId}},
        {"PIN", {"pass", "pin 4711 x"}},
    };
    TWordDocument& doc = Filed("report.docx", "Quarterly figures");
    // Gives the document metadata a value of its own to carry into the container.
    doc.Properties()->BuiltIn[om::bipTitle] = "Figures";
    host->ApplyMarking(C);
    const std::string dest = doc.FullName() + ".tdf";
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Mode);
        // Every mode writes to the same name, so the file of the round before has to go, or its
        // presence would pass for success.
        rtl::TryDeleteFile(dest);
        rtl::SecretString pin;
        // The same PIN is handed over in each mode; only the PIN row's reader uses it to open the
        // container.
        pin.Assign("pin 4711 x");
        host->DoWordKelvaroExport(row.Mode, pin);
        ASSERT_TRUE(rtl::FileExists(dest));
        // The payload is the file as the export's save wrote it.
        const testkit::ProgramResult read = testkit::RunTdfReader(dest, doc.FullName(), row.Opener);
        EXPECT_EQ(read.exitCode, 0) << read.output;
        testkit::TdfTamper t(dest);
        const testkit::Bytes& meta = t.Entry("0.metadata");
        // The metadata entry must match what the document yields now, byte for byte, so any field
        // that is lost or reordered shows.
        EXPECT_EQ(std::string(meta.begin(), meta.end()), sorvane::DocumentMetadataJSON(&doc));
        EXPECT_EQ(Events().back(), "1002 ExportTDF " + dest);
    }
}

TEST_F(WordExportTest, ANeverSavedDocumentIsSavedAsBeforeItsProtectedCopy) {
    InstallGeneric();
    TWordDocument& doc = *App->AddDocument();
    host->ApplyMarking(R);
    const std::string path = kit.ScratchPath("named.docx");
    // The export's own Save As takes this answer, and the container is then named after the new
    // file: named.docx.tdf.
    Driver.AnswerFileDialog(path);
    host->DoWordKelvaroExport("None", rtl::SecretString());
    EXPECT_EQ(doc.FullName(), path);
    EXPECT_TRUE(rtl::FileExists(path + ".tdf"));
}

// ---- opening a container ----

TEST_F(WordExportTest, OpeningAContainerGivesAWorkingCopyWithTheContainersMarking) {
    InstallGeneric();
    TWordDocument& source = Filed("deck.docx", "Inside the box");
    const std::string content = rtl::ReadFileBytes(source.FullName());
    ASSERT_TRUE(source.Close(0));
    const std::string marking = R"({"org":"ACME","class":"C","rel":["AA"]})";
    const std::string box = kit.ScratchPath("deck.docx.tdf");
    // The container is built by the test kit and not by the host's export, so opening it does not
    // depend on the export being right.
    testkit::ContainerSpec spec;
    spec.Password = "12345678";
    spec.FileName = "deck.docx";
    spec.Content = content;
    spec.Marking = marking;
    testkit::WriteContainer(box, spec);

    // The order matters: the read-only round types the PIN, and the editing round relies on it
    // being remembered. Swapped, the scripted PIN dialog would be missing where it is needed.
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "editing");
        kit.Dialogs().Expect("Import SV-TDF Container", [&](vcl::TDialogUser& u) {
            u.Type("FileName", box);
            u.Click("Open");
        });
        kit.Dialogs().Expect("Sorvane - Open protected file", [=](vcl::TDialogUser& u) {
            u.Click(readOnly ? "Open read-only" : "Open for editing");
        });
        // The PIN is asked once: the second opening uses the one just typed.
        if (readOnly)
            kit.Dialogs().Expect("Sorvane - PIN", [](vcl::TDialogUser& u) {
                u.Type("Secret", "12345678");
                u.Click("OK");
            });
        host->OpenProtectedClick(nullptr, nullptr);
        TWordDocument* doc = App->ActiveDocument();
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->ReadOnly(), readOnly);
        // The plain file inside had no marking of its own; class C can only come from the
        // container.
        EXPECT_EQ(ClassOf(Variable(*doc)), "C");
        EXPECT_TRUE(doc->Saved()) << "the copy holds what the container holds";
        EXPECT_EQ(kit.Module().TdfOriginOf(doc->FullName()), box);
        // Notices add up over both rounds, hence one and then two.
        EXPECT_EQ(Toasted("SV-TDF container imported"), readOnly ? 1u : 2u);
        kit.Advance(400);  // the open handling: read once
        if (readOnly) {
            // The read-only round ends here, as it has no save to bring back. Closing it lets the
            // next round open the same container again.
            EXPECT_TRUE(doc->Close(0));
            continue;
        }
        // An edited copy's next save is queued for its container.
        const std::string copy = doc->FullName();
        DispPut(DispGetObject(doc, "Content").get(), "Text", TVariant("Edited inside"));
        Backdate(copy);
        // Once the save has finished it goes back into the container, with its PIN.
        kit.Dialogs().Expect("Warning", [](vcl::TDialogUser& u) { u.Click("Yes"); });
        kit.Dialogs().Expect("Sorvane - PIN", [](vcl::TDialogUser& u) {
            u.Type("Secret", "12345678");
            u.Click("OK");
        });
        Driver.Save(*doc);
        kit.Advance(1500);
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        // After the save-back the copy no longer counts as modified, so the same change is not
        // written into the container twice.
        EXPECT_FALSE(sorvane::WorkingCopyModified(copy));
        EXPECT_EQ(ShellTold(copy), 1u);
        EXPECT_TRUE(doc->Close(0));
    }
}

// ---- document properties ----

TEST_F(WordExportTest, ThePropertiesFormShowsTheActiveDocumentWhileItIsOpen) {
    TWordDocument& doc = Filed("props.docx");
    ASSERT_NE(sorvane::WordProp, nullptr);
    kit.Dialogs().Expect("Document properties", [&](vcl::TDialogUser& u) {
        // Checked while the form is on screen, since it holds the document only for that time.
        EXPECT_EQ(sorvane::WordProp->activeDoc.AsDispatch().get(),
                  static_cast<com::IDispatch*>(&doc));
        u.Click("Cancel");
    });
    host->AssignMetadataClick(nullptr, nullptr);
    // The form object outlives its showing, so it has to let go of the document; otherwise it
    // would keep a reference to one that may be closed later.
    EXPECT_TRUE(sorvane::WordProp->activeDoc.IsEmpty());
}

}  // namespace
