// Exporting documents, with every dialog answered by the scripted driver: the PIN and
// mode questions, containers of the four modes opened by the independent reader, where
// exports of working copies land, the metadata of a Word document's properties, the
// marking and label written into a PDF (checked by qpdf), and the label part of a Word
// document kept in step with its marking.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/WordProperties.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/PdfMetadata.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/EventLog.h"
#include "protection/TDF.Manifest.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/tests/ZelCryptFixture.h"
#include "testkit/PdfFixture.h"
#include "testkit/PropertyBagDispatch.h"
#include "testkit/TdfReader.h"

namespace {

using namespace sorvane;

// The plain bytes written to Src, which the independent reader must get back from a container in
// each of the four modes.
const char* const Content = "Quarterly figures: 1, 2, 3.";
// Holds no "org", so an originator found in an exported marking must have come from the
// configuration.
const char* const Marking = R"({"class":"R","rel":["A"]})";
const char* const Metadata = R"({"title":"Figures"})";
// Compared with the dialog text in full, so the \r between question and hint counts as well.
const char* const ShortPinQuestion =
    "The PIN is shorter than 8 characters. Use it anyway?\r(Yes: use it, No: enter a longer one)";

// Shared ground for the export tests. Dialogs are scripted before the call that opens them, the
// call then runs against the module held by Kit, and the results are read back from the files
// folder, the toasts and the recorded events. Export, Notices and Writes wrap these steps. Tests
// begin with an unencrypted report.docx and with Alice as the own identity, while Bob is a
// possible recipient.
class ExportTest : public zeltest::ZelCryptTest {
  protected:
    // The base fixture comes first because the later steps use its Kit and key helpers. Auditing
    // is switched on before a test exports anything, so that Writes has events to read.
    void SetUp() override {
        ZelCryptTest::SetUp();
        InstallGeneric();
        Kit.Attach(ohaWord);
        Kit.FinishStartup();
        testkit::InstallEventSource();
        Module().GetAudit().Configure(true);
        Alice = MakeParty("alice", "alice password 1");
        Bob = MakeParty("bob", "bob password 1");
        BeOwn(Alice, true);
        ClassificationFormat.originator = "ACME";
        Src = File("report.docx");
        rtl::WriteFileAtomic(Src, Content);
    }
    TAddInModule& Module() { return Kit.Module(); }

    // CryptoControl is not a member of the fixture, so a test can switch the label flag between
    // two calls and the next call sees the change.
    static void LabelsOn() {
        CryptoControl.stanag4774Label = true;
        CryptoControl.stanag4774Policy = "Pellomar";
    }

    // The toasts shown as "title|text".
    std::vector<std::string> Notices() const {
        // Cuts the first two adjacent text elements out of the toast XML. 6 is the length of
        // "<text>" and 13 that of "</text><text>". For "<text>PDF
        // created</text><text>/x/a.pdf</text>", a is 6 and b is 17, so the second text starts at
        // 30. XML entities are not decoded.
        std::vector<std::string> out;
        for (const win::TShownToast& t : Kit.Toasts()) {
            const std::string& x = t.Content;
            const std::size_t a = x.find("<text>") + 6;
            const std::size_t b = x.find("</text><text>", a);
            const std::size_t c = x.find("</text>", b + 13);
            out.push_back(x.substr(a, b - a) + "|" + x.substr(b + 13, c - b - 13));
        }
        return out;
    }

    // The mode prompt answered with the choice of that caption, or cancelled.
    void ExpectMode(const std::string& caption) {
        // The answer runs later, when the dialog opens, so the lambda captures by value: the
        // caller's string may be gone by then.
        Kit.Dialogs().Expect("Sorvane - Export", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Prompt").Caption(),
                      "Select an encryption mode for the SV-TDF export:");
            // An empty caption stands for cancelling and leaves the mode list untouched.
            if (caption.empty()) {
                u.Click("Cancel");
                return;
            }
            u.Select("Modes", caption);
            u.Click("OK");
        });
    }
    // The PIN prompt; checks that it came up empty.
    void ExpectPinPrompt(const std::string& prompt, const std::string& typed, bool cancel = false) {
        // Queues one answer for one prompt. A test in which the prompt returns, as after a refused
        // short PIN, calls this once per appearance, in order.
        Kit.Dialogs().Expect("Sorvane - PIN", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Prompt").Caption(), prompt);
            EXPECT_EQ(u.Control("Secret").Text(), "") << "the prompt comes up empty";
            if (cancel) {
                u.Click("Cancel");
                return;
            }
            u.Type("Secret", typed);
            u.Click("OK");
        });
    }
    // The recipient picker with the named rows ticked.
    void ExpectPicker(const std::vector<std::string>& names, const char* button = "btnOK") {
        // Ticks the rows through clicks, as a user would, instead of setting the check states
        // directly.
        Kit.Dialogs().Expect("Sorvane - Select recipients", [=](vcl::TDialogUser& u) {
            auto& list = dynamic_cast<vcl::TCheckListBox&>(u.Control("Recipients"));
            for (const std::string& name : names) {
                int row = 0;
                // The space after the name keeps "bob" from matching a row that begins with
                // "bobby".
                while (row < list.Items().Count() &&
                       !list.Items().Strings(row).starts_with(name + " "))
                    ++row;
                // Guards the ItemRect call below against a row past the end. On failure it leaves
                // the lambda before the closing button is clicked.
                ASSERT_LT(row, list.Items().Count()) << name;
                // One pixel below the top edge puts the click inside the row and not on its
                // border.
                u.ClickAt("Recipients", 100, list.ItemRect(row).Top + 1);
            }
            u.Click(button);
        });
    }

    // Exports Src with the fixed marking and metadata. Null recipients make the Certificate mode
    // open the picker, while a given list takes its place. An empty dest lets the module choose
    // the container's path, and notify set to false suppresses the toast and the event.
    bool Export(const std::string& mode, const std::string& pin = {},
                const std::vector<std::string>* recipients = nullptr, const std::string& dest = {},
                bool notify = true, const std::string& objectId = {}) {
        return Module().KelvaroExportFile(Src, Marking, Metadata, mode, rtl::SecretString(pin),
                                          recipients, dest, notify, objectId);
    }

    // The write events recorded, as "ACTION PATH" for the action and the destination
    // (a file of the files folder) their text names.
    std::vector<std::string> Writes() const {
        // An event that names neither action gives an entry starting with "?", so it shows up in a
        // comparison instead of vanishing.
        std::vector<std::string> out;
        for (const win::TEventRecord& e : Log.Events()) {
            EXPECT_EQ(e.EventId, 1002u);
            std::string entry = "?";
            for (const char* action : {"ExportTDF", "ExportPDF"})
                if (e.Text.find(action) != std::string::npos) entry = action;
            // The source lies in the same folder as the destinations, so it has to be left out by
            // name.
            for (const std::string& insert : e.Inserts)
                if (insert.starts_with(Kit.ScratchPath("files/")) && insert != Src)
                    entry += " " + insert;
            out.push_back(entry);
        }
        return out;
    }

    zeltest::TParty Alice, Bob;
    std::string Src;
    // Belongs to the fixture object, which googletest builds anew for each test, so counts of
    // events start at zero.
    win::TEventLogRecorder Log;
};

// The manifest is stored as a readable entry of the container, so it can be parsed without a key,
// whatever the mode. The tamper helper serves here just to read.
std::unique_ptr<TZTDFManifest> ManifestOf(const std::string& container) {
    testkit::TdfTamper t(container);
    const testkit::Bytes& m = t.Entry("0.manifest.json");
    return TZTDFManifest::FromJson(std::string(m.begin(), m.end()));
}

// ---- the PIN and the mode ------------------------------------------------------------

TEST_F(ExportTest, PinPrompt) {
    const std::string prompt = "Enter a PIN:";
    // One row is one call of PromptPin, which may open several prompts before it returns.
    struct TRow {
        const char* Name;
        std::vector<std::string> Typed;  // one per prompt; "<cancel>" cancels it
        std::vector<int> Answers;        // the short-PIN question's answers, in order
        bool Result;
        const char* Pin;
    };
    const TRow rows[] = {
        {"7 characters, Yes", {"1234567"}, {vcl::mrYes}, true, "1234567"},
        {"7 characters, No, then 8", {"1234567", "12345678"}, {vcl::mrNo}, true, "12345678"},
        {"7 characters, Cancel", {"1234567"}, {vcl::mrCancel}, false, ""},
        {"8 characters without a question", {"12345678"}, {}, true, "12345678"},
        // Characters, not bytes, count: 7 letters of two bytes each are still 7.
        {"7 letters beyond ASCII",
         {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
         {vcl::mrYes},
         true,
         "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
        {"an empty entry", {""}, {}, false, ""},
        {"cancelled", {"<cancel>"}, {}, false, ""},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        // Moves on for short entries alone. In the row "No, then 8" the first entry takes answer
        // 0, and the second entry asks no question and takes none.
        std::size_t answer = 0;
        for (const std::string& typed : r.Typed) {
            ExpectPinPrompt(prompt, typed, typed == "<cancel>");
            // The condition under which the question is expected. Seven umlauts make 14 bytes but
            // 7 UTF-16 units, so the question must come. An empty entry ends the prompt without
            // it.
            if (typed != "<cancel>" && !typed.empty() && rtl::Utf16Length(typed) < 8)
                Kit.Dialogs().ExpectMessage(vcl::mtWarning, ShortPinQuestion,
                                            r.Answers.at(answer++));
        }
        // Filled beforehand to show that a failed prompt clears the caller's PIN and does not just
        // leave it alone.
        rtl::SecretString pin("left over");
        EXPECT_EQ(PromptPin(prompt, pin), r.Result);
        EXPECT_EQ(pin.Reveal(), r.Pin);
        // Nothing left in the queue means that each scripted prompt and question did come up.
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    }
}

TEST_F(ExportTest, ModePrompt) {
    // Both outputs start with a value, so the checks below can tell a cleared output from one that
    // was never written.
    std::string mode = "x";
    rtl::SecretString key("x");

    ExpectMode("");
    EXPECT_FALSE(Module().PromptKelvaroExportMode(mode, key));
    EXPECT_EQ(mode, "");

    // Neither mode needs a secret, so no PIN prompt is scripted and the key must come back empty.
    for (const auto& [caption, expected] :
         {std::pair{"No encryption", "None"}, std::pair{"Anyone with Sorvane", "Generic"}}) {
        ExpectMode(caption);
        EXPECT_TRUE(Module().PromptKelvaroExportMode(mode, key));
        EXPECT_EQ(mode, expected);
        EXPECT_TRUE(key.Empty());
    }

    ExpectMode("Anyone with the PIN");
    // Ten characters, so the question about short PINs does not come up.
    ExpectPinPrompt("Enter a PIN to protect this file:", "pin 4711 x");
    EXPECT_TRUE(Module().PromptKelvaroExportMode(mode, key));
    EXPECT_EQ(mode, "PIN");
    EXPECT_EQ(key.Reveal(), "pin 4711 x");

    // Mode and key still hold the values of the successful call above. Cancelling at the second
    // dialog must clear both, although a mode had already been chosen in the first.
    ExpectMode("Anyone with the PIN");
    ExpectPinPrompt("Enter a PIN to protect this file:", "", true);
    EXPECT_FALSE(Module().PromptKelvaroExportMode(mode, key));
    EXPECT_EQ(mode, "");
    EXPECT_TRUE(key.Empty());

    // The user-data file names the own identity.
    Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":"alice"}})");
    // No picker is scripted: this prompt settles the mode, and the recipients are asked for later
    // by the export itself.
    ExpectMode("Selected recipients (certificates)");
    EXPECT_TRUE(Module().PromptKelvaroExportMode(mode, key));
    EXPECT_EQ(mode, "Certificate");

    // None: the offer to create one is declined, and the export cannot be encrypted.
    Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":""}})");
    // Three dialogs in a row: the mode list, the offer to create a key pair, and the error once
    // that offer is declined.
    ExpectMode("Selected recipients (certificates)");
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    Kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "You have not generated a Private/Public Key-Pair, therefore no encryption "
        "possible\r(generate a Public/Private Key-Pair - use the Kel Varo menu -> Generate my "
        "Certificate)",
        vcl::mrOk);
    EXPECT_FALSE(Module().PromptKelvaroExportMode(mode, key));
    EXPECT_EQ(mode, "");
}

// ---- containers ------------------------------------------------------------------------

TEST_F(ExportTest, FourModesOpenedByTheIndependentReader) {
    const std::string dest = File("report.docx.tdf");
    struct TRow {
        const char* Mode;
        std::vector<std::string> Opener;
        std::vector<std::string> Kids;  // the key-access entries' key ids, in order
    };
    // None has no key entries, and PIN has one with an empty key id. Certificate lists the picked
    // Bob before the own identity, Alice. The lower-case "generic" differs from the "Generic" the
    // prompt returns, so the export has to accept either spelling.
    const TRow rows[] = {
        {"None", {"none"}, {}},
        {"generic", {"key", GenericKey, GenericId}, {GenericId}},
        {"PIN", {"pass", "pin 4711 x"}, {""}},
        {"Certificate", {"key", Bob.PlainKey, Bob.Id}, {Bob.Id, Alice.Id}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Mode);
        // The rows share one destination, and a container left from the row before would bring up
        // the question whether to replace it.
        rtl::TryDeleteFile(dest);
        // Has to be queued before the export, which opens the picker while it runs.
        if (std::string(r.Mode) == "Certificate") ExpectPicker({"bob"});
        ASSERT_TRUE(Export(r.Mode, "pin 4711 x"));

        const testkit::ProgramResult read = testkit::RunTdfReader(dest, Src, r.Opener);
        EXPECT_EQ(read.exitCode, 0) << read.output;
        testkit::TdfTamper t(dest);
        // The metadata entry is compared as it lies in the container, without a key, so it is
        // readable in the encrypted modes too.
        const testkit::Bytes& meta = t.Entry("0.metadata");
        EXPECT_EQ(std::string(meta.begin(), meta.end()), Metadata);
        const std::unique_ptr<TZTDFManifest> manifest = ManifestOf(dest);
        std::vector<std::string> kids;
        // Absent in the mode None, which leaves kids empty, as that row expects.
        if (manifest->encryptionInformation)
            for (const TRecipientKeyAccess& e : manifest->encryptionInformation->keyAccess)
                kids.push_back(e.kid);
        EXPECT_EQ(kids, r.Kids);
        // The marking as the container carries it: with the configured originator.
        const std::unique_ptr<rtl::TJSONValue> marking =
            rtl::ParseJSONValue(manifest->oRIVA->ToMarking());
        ASSERT_NE(marking, nullptr);
        EXPECT_EQ(marking->AsObject()->Get("org")->Value(), "ACME");
        EXPECT_EQ(marking->AsObject()->Get("class")->Value(), "R");

        ASSERT_FALSE(Notices().empty());
        // Toasts and events pile up over the rows, so the last one belongs to the export just
        // made.
        EXPECT_EQ(Notices().back(), "SV-TDF container created|" + dest);
        ASSERT_FALSE(Writes().empty());
        EXPECT_EQ(Writes().back(), "ExportTDF " + dest);
    }
    // One event per row: no export was recorded twice.
    EXPECT_EQ(Writes().size(), 4u);
    // The own identity was added to the picked names: it opens the container too.
    const testkit::ProgramResult own =
        testkit::RunTdfReader(dest, Src, {"key", Alice.PlainKey, Alice.Id});
    EXPECT_EQ(own.exitCode, 0) << own.output;
}

TEST_F(ExportTest, ContainerRefusals) {
    const std::string dest = File("report.docx.tdf");

    // The picker cancelled: nothing, no message.
    ExpectPicker({}, "btnCancel");
    EXPECT_FALSE(Export("Certificate"));
    EXPECT_FALSE(rtl::FileExists(dest));

    // A recipient whose certificate file is missing.
    const std::vector<std::string> names = {"bob", "carol"};
    Kit.Dialogs().ExpectMessage(vcl::mtError,
                                "Could not load the public certificate for carol. Export was "
                                "cancelled.",
                                vcl::mrOk);
    Kit.Dialogs().ExpectMessage(vcl::mtError,
                                "Export to SV-TDF failed.\rA recipient's public certificate is "
                                "missing.",
                                vcl::mrOk);
    EXPECT_FALSE(Export("Certificate", {}, &names));
    EXPECT_FALSE(rtl::FileExists(dest));

    // An existing container kept: nothing written.
    rtl::WriteFileAtomic(dest, "older container");
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning,
        "\"report.docx.tdf\" already exists in\r" + Kit.ScratchPath("files") + ".\r\rReplace it?",
        vcl::mrNo);
    EXPECT_FALSE(Export("None"));
    EXPECT_EQ(rtl::ReadFileBytes(dest), "older container");
    EXPECT_TRUE(Notices().empty());

    // A save back: the destination given, the object id kept, nobody told.
    const std::string target = File("elsewhere.tdf");
    EXPECT_TRUE(Export("None", {}, nullptr, target, false, "6f1c7a52-0000-4000-8000-000000000001"));
    EXPECT_TRUE(rtl::FileExists(target));
    EXPECT_EQ(ManifestOf(target)->objectId, "6f1c7a52-0000-4000-8000-000000000001");
    EXPECT_TRUE(Notices().empty());
    // This covers the successful save back as well: without notification, no event is written
    // either.
    EXPECT_TRUE(Log.Events().empty()) << "nothing refused or kept is recorded as an export";
}

// ---- where exports land ---------------------------------------------------------------

TEST_F(ExportTest, ExportsOfAWorkingCopyLandNextToItsContainer) {
    // The working folder is created first, then the copy and its container. The note that ties the
    // two together comes last, since it takes the copy's file time.
    rtl::ForceDirectories(WorkingFolder(), true);
    const std::string copy = WorkingFolder() + "report_101010123.docx";
    rtl::WriteFileAtomic(copy, Content);
    const std::string container = File("report.docx.tdf");
    rtl::WriteFileAtomic(container, "container");
    CreateWorkingCopyNote(copy, container, FileTimeOf(copy), {});

    // The copy's folder is found through the note. Src has no note and yields its own folder.
    EXPECT_EQ(Module().ExportFolderOf(copy), Kit.ScratchPath("files") + "/");
    EXPECT_EQ(Module().ExportFolderOf(Src), Kit.ScratchPath("files") + "/");
    // The folder is the container's, but the file name is still the working copy's, with its
    // number, and the extension becomes pdf.
    EXPECT_EQ(Module().PdfExportFile(copy), File("report_101010123.pdf"));
    EXPECT_EQ(Module().PdfExportFile(Src), File("report.pdf"));

    ASSERT_TRUE(Module().KelvaroExportFile(copy, Marking, "", "None", {}, nullptr, "", true, ""));
    EXPECT_TRUE(rtl::FileExists(File("report_101010123.docx.tdf")));
    EXPECT_TRUE(rtl::ListFiles(WorkingFolder(), "*.tdf").empty()) << "never the working folder";

    // An existing PDF kept.
    rtl::WriteFileAtomic(File("report.pdf"), "older pdf");
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning,
        "\"report.pdf\" already exists in\r" + Kit.ScratchPath("files") + ".\r\rReplace it?",
        vcl::mrNo);
    // An empty path tells the caller that the user declined to replace the file.
    EXPECT_EQ(Module().PdfExportFile(Src), "");
}

// ---- the metadata of a document ----------------------------------------------------------

TEST_F(ExportTest, MetadataOfTheDocumentsProperties) {
    auto app = com::MakeComObject<om::word::TWordApplication>();
    auto doc = app->AddDocument();
    // The values cover a quote, a line break, a letter beyond ASCII and a character beyond 16
    // bits. The last, U+1F6E1, becomes a surrogate pair: less 0x10000 it is 0xF6E1, whose upper
    // bits 0x3D give D83D and whose lower ten bits 0x2E1 give DEE1. Properties never set appear as
    // empty strings.
    auto& props = doc->Properties()->BuiltIn;
    props[om::bipTitle] = "Figures \"Q3\"";
    props[om::bipSubject] = "Line one\rline two";
    props[om::bipAuthor] = "J\xC3\xBCrgen";
    props[om::bipCompany] = "\xF0\x9F\x9B\xA1 Shield";
    EXPECT_EQ(DocumentMetadataJSON(doc.get()),
              R"({"title":"Figures \"Q3\"","subject":"Line one\u000Dline two","category":"",)"
              R"("keywords":"","comments":"","author":"J\u00FCrgen","lastAuthor":"","manager":"",)"
              R"("company":"\uD83D\uDEE1 Shield"})");
    // Reading the properties must not leave the document behind in the shared WordProp object,
    // which would otherwise go on referring to it.
    EXPECT_TRUE(WordProp->activeDoc.IsEmpty());

    // One property that cannot be read: no metadata at all, not the other eight.
    auto bag = std::make_shared<testkit::TPropertyBag>();
    bag->Values[wdPropertyTitle] = "Figures";
    // The title can be read, so an empty result shows that the failure discards what was already
    // gathered.
    bag->RefuseRead[wdPropertyManager] = "The property is not available.";
    EXPECT_EQ(DocumentMetadataJSON(testkit::NewPropertyBagDocument(bag).get()), "");
    // The reference has to be released on the failing path too.
    EXPECT_TRUE(WordProp->activeDoc.IsEmpty());
}

// Writes a minimal PDF with a classic cross-reference table, whose trailer names object 1 as the
// root.
void SamplePdf(const std::string& path) {
    testkit::PdfWriter w = testkit::PdfMinimal();
    w.XRefTable({"/Root 1 0 R"});
    w.SaveTo(path);
}

// ---- PDF -------------------------------------------------------------------------------

TEST_F(ExportTest, PdfExportedWritesMarkingAndLabel) {
    LabelsOn();
    const std::string pdf = File("report.pdf");
    SamplePdf(pdf);
    Module().PdfExported(pdf, Marking, Src);
    testkit::ProgramResult check = testkit::RunProgram({"/usr/bin/qpdf", "--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(GetPdfMetadataValue(pdf, MarkingPropertyName), Marking);
    // Built with the same settings as the export, so the two labels can be compared as strings.
    // The check below rules out a match of two empty values.
    const std::string label = Lbl(Marking);
    ASSERT_NE(label, "");
    EXPECT_EQ(GetPdfMetadataValue(pdf, "STANAG4774"), label);
    EXPECT_EQ(Notices(), (std::vector<std::string>{"PDF created|" + pdf}));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"ExportPDF " + pdf}));

    // Labels switched off: the marking alone.
    CryptoControl.stanag4774Label = false;
    const std::string plain = File("plain.pdf");
    SamplePdf(plain);
    Module().PdfExported(plain, Marking, Src);
    EXPECT_EQ(GetPdfMetadataValue(plain, MarkingPropertyName), Marking);
    // Searches the raw bytes, because a lookup that finds no value could not be told from an entry
    // written empty.
    EXPECT_EQ(rtl::ReadFileBytes(plain).find("STANAG4774"), std::string::npos);

    // A file that is no PDF reaches the caller, and nobody is told of a PDF.
    const std::string broken = File("broken.pdf");
    rtl::WriteFileAtomic(broken, "no pdf");
    EXPECT_ANY_THROW(Module().PdfExported(broken, Marking, Src));
    // The two are the toasts for report.pdf and plain.pdf.
    EXPECT_EQ(Notices().size(), 2u);
}

// ---- the label part of a document ----------------------------------------------------------

class LabelPartTest : public ExportTest {
  protected:
    void SetUp() override {
        ExportTest::SetUp();
        LabelsOn();
        Doc = App->AddDocument();
    }
    // Picks the parts by namespace, so a foreign part never counts as a label.
    std::vector<om::TCustomXmlItemRef> LabelParts() const {
        std::vector<om::TCustomXmlItemRef> out;
        for (const auto& item : Doc->CustomXml()->Items)
            if (item->NamespaceUri == StanagLabelNamespace) out.push_back(item);
        return out;
    }
    // Puts a part into the document directly, past the module, to set up states that a single Sync
    // would not leave.
    void AddPart(const std::string& xml) {
        Doc->CustomXml()->Items.push_back(om::MakeCustomXmlItem(xml));
    }
    void Sync(const std::string& marking) { Module().SyncStanagLabel(Doc.get(), marking); }

    // Declared before Driver, which is built from it: members are initialised in the order of
    // their declaration.
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    com::TComPtr<om::word::TWordDocument> Doc;
};

TEST_F(LabelPartTest, SavesWithOneMarkingKeepPartAndCreationTime) {
    AddPart("<other xmlns=\"urn:example:other\">keep</other>");
    Sync(Marking);
    ASSERT_EQ(LabelParts().size(), 1u);
    const om::TCustomXmlItemRef first = LabelParts()[0];
    // The times agree because the test clock moves when Kit.Advance is called.
    EXPECT_EQ(first->ElementText, StampLabelDate(Lbl(Marking), "", NowUtc()));

    // With the clock moved on, a label written again would carry a different creation time and
    // fail the checks below.
    Kit.Advance(5000);
    Sync(Marking);
    ASSERT_EQ(LabelParts().size(), 1u);
    // Compares the references, so a new part with equal text would not pass.
    EXPECT_EQ(LabelParts()[0], first) << "the same part, untouched";
    EXPECT_EQ(LabelParts()[0]->ElementText, first->ElementText);

    // A new marking is a new label with its own creation time.
    const std::string other = R"({"class":"U"})";
    Sync(other);
    ASSERT_EQ(LabelParts().size(), 1u);
    EXPECT_EQ(LabelParts()[0]->ElementText, StampLabelDate(Lbl(other), "", NowUtc()));
    // The two are the foreign part and the one current label.
    EXPECT_EQ(Doc->CustomXml()->Items.size(), 2u) << "other parts stay";
}

TEST_F(LabelPartTest, TwoPartsBecomeOne) {
    Sync(Marking);
    const std::string text = LabelParts()[0]->ElementText;
    // A second part with the same label and time, so whichever of the two is kept, the text must
    // stay as it was.
    AddPart(WrapStanagXml(text));
    ASSERT_EQ(LabelParts().size(), 2u);
    Kit.Advance(5000);
    Sync(Marking);
    ASSERT_EQ(LabelParts().size(), 1u);
    EXPECT_EQ(LabelParts()[0]->ElementText, text) << "the stored creation time is kept";
}

TEST_F(LabelPartTest, LabelsOffOrNoMarkingRemoveEveryPart) {
    // The first pass has labels off and a marking, the second has labels on and an empty marking.
    // Either condition alone must clear the parts.
    for (const bool labelsOn : {false, true}) {
        SCOPED_TRACE(labelsOn);
        // The pass before may have switched labels off, and the first Sync needs them on to create
        // a part.
        CryptoControl.stanag4774Label = true;
        Sync(Marking);
        // Makes it two label parts, so removing just the first one found would not be enough.
        AddPart(WrapStanagXml(Lbl(Marking)));
        CryptoControl.stanag4774Label = labelsOn;
        Sync(labelsOn ? "" : Marking);
        EXPECT_TRUE(LabelParts().empty());
    }
}

TEST_F(LabelPartTest, AFailedWriteIsLoggedAndTheSaveGoesOn) {
    // Makes Word refuse the new part. Sync must return normally, and the refusal's own text must
    // end up in the log.
    Driver.FailMember("CustomXMLParts", "Add", "The document is protected.");
    Sync(Marking);
    EXPECT_TRUE(LabelParts().empty());
    EXPECT_EQ(Kit.LogTexts().back(),
              "WARNING - the STANAG 4774 label could not be written into the document: The "
              "document is protected.");
    // Adding parts works again, so the trouble now lies in the marking, which is not JSON. The
    // reason given may differ, so just the fixed start of the warning is compared.
    Driver.StopFailures();
    Sync(R"(not a marking)");
    EXPECT_NE(Kit.LogTexts().back().find("WARNING - the STANAG 4774 label could not be written"),
              std::string::npos);
}

}  // namespace
