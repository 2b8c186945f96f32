// Opening containers into working copies and extracting their files, end to end on
// containers written by the file-protection layer (and, for an HMAC container with
// certificate entries, by the container manager without a sender), with every dialog
// answered by the scripted driver.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "platform/com/LateBound.h"
#include "platform/om/common/OmDocumentParts.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/EventLog.h"
#include "platform/win/FileInUse.h"
#include "platform/win/InternetMark.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/FingerprintWords.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/tests/ZelCryptFixture.h"

namespace {

using namespace sorvane;
using testkit::TdfTamper;

const char* const Content = "Quarterly figures: 1, 2, 3.";
const char* const Pin = "pin 4711";
const char* const WordTypes = ".docx;.docm;.doc;.dotx;.dotm;.dot;.rtf;.odt";
const char* const Marking = R"({"org":"ACME","class":"R","rel":["GBR"]})";
const char* const IntegrityWarning =
    "The user chose to open this file after integrity validation failed.";
const char* const GenericQuestion =
    "This file is signed with the Sorvane Generic key, which every Sorvane installation has.\rThe "
    "sender cannot "
    "be identified, and anyone with Sorvane could have changed the file's "
    "classification.\r\rConfirm with the "
    "sender that they sent you this file before you open it.\r\rOpen the file? This does not "
    "remember the sender "
    "for future files.";
const char* const UnsignedQuestion =
    "This file is not signed by a certificate: anyone who could open it may have changed its "
    "content and "
    "classification.\r\rConfirm with the sender that they sent you this file before you open "
    "it.\r\rOpen the "
    "file? This does not remember the sender for future files.";

std::string Crlf(const std::string& text) {
    return rtl::StringReplaceAll(text, "\r", "\r\n");
}

struct TOpened {
    bool Ok = false;
    std::string Doc;
    std::string Marking;
    bool ReadOnly = false;
};

class WorkingCopyImportTest : public zeltest::ZelCryptTest {
  protected:
    void SetUp() override {
        ZelCryptTest::SetUp();
        InstallGeneric();
        Alice = MakeParty("alice@example.org", "alice password 1");
        Input = File("report.docx");
        rtl::WriteFileAtomic(Input, Content);
        Kit.Attach(ohaWord);
    }
    TAddInModule& Module() { return Kit.Module(); }

    // A container of report.docx in the files folder, written by the protection layer.
    std::string Export(const std::string& mode, const std::string& name = "report.docx.tdf",
                       const std::vector<std::string>& recipients = {}) {
        const std::string box = File(name);
        EXPECT_EQ(ExportProtectedFile(Input, box, mode, rtl::SecretString(Pin), "ACME", recipients,
                                      Marking, "", ""),
                  crDone);
        return box;
    }
    // A container written by the container manager, for payload names and entries the
    // protection layer does not make.
    std::string Write(const std::string& name, testkit::ContainerSpec spec) {
        spec.Content = Content;
        spec.Marking = Marking;
        const std::string box = File(name);
        testkit::WriteContainer(box, spec);
        return box;
    }
    std::string PinContainer(const std::string& name, const std::string& payload) {
        testkit::ContainerSpec spec;
        spec.Password = Pin;
        spec.FileName = payload;
        return Write(name, spec);
    }

    TOpened Open(const std::string& tdf, bool askReadOnly = false,
                 const std::string& types = WordTypes) {
        TOpened o;
        o.Ok = Module().PrepareTDFImport("document", "Word", types, o.Doc, o.Marking, o.ReadOnly,
                                         tdf, askReadOnly);
        return o;
    }

    void ExpectPin() { ExpectSecret("Sorvane - PIN", "", Pin); }
    // The sender question; its text (and fingerprint block, when given) checked.
    void ExpectSender(const std::string& text, const std::string& answer,
                      const std::string& fingerprint = {}) {
        Kit.Dialogs().Expect("Sorvane - Confirm Sender", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(static_cast<vcl::TLabel&>(u.Control("Message")).Caption(), Crlf(text));
            if (fingerprint.empty()) {
                EXPECT_ANY_THROW(u.Control("Fingerprint"));
            } else {
                EXPECT_EQ(static_cast<vcl::TLabel&>(u.Control("Fingerprint")).Caption(),
                          fingerprint);
            }
            u.Click(answer);
        });
    }
    void ExpectReadOnlyQuestion(const std::string& button) {
        Kit.Dialogs().Expect("Sorvane - Open protected file", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(static_cast<vcl::TLabel&>(u.Control("Instruction")).Caption(),
                      "How would you like to open this document?");
            EXPECT_EQ(static_cast<vcl::TLabel&>(u.Control("Text")).Caption(), "report.docx.tdf");
            u.Click(button);
        });
    }

    static std::string Working() { return WorkingFolder(); }
    static std::vector<std::string> FolderFiles() {
        return rtl::DirectoryExists(Working()) ? rtl::ListFiles(Working(), "*")
                                               : std::vector<std::string>{};
    }

    zeltest::TParty Alice;
    std::string Input;
};

// ---- who sent it -------------------------------------------------------------------

TEST_F(WorkingCopyImportTest, SenderQuestionByHowTheContainerIsSigned) {
    struct TCase {
        const char* Name;
        std::function<std::string()> Make;  // the container, with the prompts its opening shows
        std::string Question;               // "" when none is asked
        std::string Fingerprint;
        std::string Warning;  // of the note
    };
    const std::vector<TCase> cases = {
        {"PIN only",
         [&] {
             ExpectPin();
             return Export("SessionKeyConfidential");
         },
         "", "", ""},
        {"HMAC with a certificate entry",
         [&] {
             BeOwn(Alice, true);
             const auto own = LoadPublicCertificate(Folder() + Alice.Name + ".crt");
             testkit::ContainerSpec spec;
             spec.Recipients = {own.get()};
             spec.FileName = "report.docx";
             return Write("report.docx.tdf", spec);
         },
         UnsignedQuestion, "", ""},
        {"generic key", [&] { return Export("Generic"); }, GenericQuestion, "", ""},
        {"signer in the identity folder",
         [&] {
             BeOwn(Alice, true);
             return Export("ECC", "report.docx.tdf", {Alice.Name});
         },
         "", "", ""},
        {"unknown signer",
         [&] {
             BeOwn(Alice, true);
             const std::string box = Export("Generic");
             rtl::DeleteFile(Folder() + Alice.Name + ".crt");
             TECCCert.myECCCertName.clear();
             ClearIdentityPassword();
             return box;
         },
         "unknown", FingerprintBlock(Alice.Id), ""},
        {"integrity failed, opened anyway",
         [&] {
             const std::string box = Export("SessionKeyConfidential");
             TdfTamper t(box);
             t.EditManifest([](rtl::TJSONObject& m) {
                 testkit::SetMember(m, "assertions.oRIVA", "class", testkit::Json("\"U\""));
             });
             t.Save();
             ForgetCachedPin();
             ExpectPin();
             ExpectIntegrityQuestion("Try opening anyway",
                                     "Root integrity HMAC validation failed.");
             return box;
         },
         "", "", IntegrityWarning},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TECCCert.myECCCertName.clear();
        ClearIdentityPassword();
        ForgetCachedPin();
        const std::string box = c.Make();
        if (c.Question == "unknown") {
            Kit.Dialogs().Expect("Sorvane - Confirm Sender", [&](vcl::TDialogUser& u) {
                const std::string text = static_cast<vcl::TLabel&>(u.Control("Message")).Caption();
                EXPECT_TRUE(
                    text.starts_with(Crlf("This file is signed by a certificate that is not in "
                                          "your trusted certificates:\r\r")))
                    << text;
                EXPECT_NE(text.find("alice@example.org"), std::string::npos) << text;
                EXPECT_TRUE(
                    text.ends_with(Crlf("\r\rConfirm the fingerprint, its words or its safety "
                                        "number with the sender (by phone or "
                                        "in person) before you open the file.\r\rOpening this file "
                                        "does not add this sender to "
                                        "your trusted certificates.\r\rFingerprint (SHA-256):")))
                    << text;
                EXPECT_EQ(static_cast<vcl::TLabel&>(u.Control("Fingerprint")).Caption(),
                          c.Fingerprint);
                u.Click("Open this file");
            });
        } else if (!c.Question.empty()) {
            ExpectSender(c.Question, "Open this file");
        }
        const TOpened o = Open(box);
        ASSERT_TRUE(o.Ok);
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(o.Doc, Working() + "report.docx");
        EXPECT_EQ(rtl::ReadFileBytes(o.Doc), Content);
        TWorkingCopyNote note;
        ASSERT_TRUE(ReadWorkingCopyNote(o.Doc, note));
        EXPECT_EQ(note.container, box);
        EXPECT_EQ(note.integrityWarning, c.Warning);
        ASSERT_TRUE(DeleteWorkingCopy(o.Doc, true));
    }
}

TEST_F(WorkingCopyImportTest, RefusedSenderDeletesTheCopy) {
    const std::string box = Export("Generic");
    ExpectSender(GenericQuestion, "Cancel");
    EXPECT_FALSE(Open(box).Ok);
    EXPECT_TRUE(FolderFiles().empty());
}

TEST_F(WorkingCopyImportTest, SignerChecks) {
    const std::string aliceX5c =
        LoadCertificateFile(Folder() + Alice.Name + ".crt")->GetCertificateBase64();
    // Without kid the id comes from the certificate: a trusted one asks nothing.
    EXPECT_TRUE(ConfirmTdfSigner("ES256", "", aliceX5c, false));
    EXPECT_TRUE(ConfirmTdfSigner("ES256", rtl::LowerCase(Alice.Id), "", false))
        << "ids compared ignoring case";
    // An unknown signer whose certificate does not read cannot be shown: that raises.
    EXPECT_ANY_THROW(ConfirmTdfSigner("ES256", "0011", "bm90IGEgY2VydGlmaWNhdGU=", false));
    EXPECT_ANY_THROW(ConfirmTdfSigner("ES256", "", "", false));
    // An HMAC over password entries only asks nothing; alg is compared ignoring case.
    EXPECT_TRUE(ConfirmTdfSigner("hs256", "", "", true));
}

// ---- what an open leaves behind ---------------------------------------------------

TEST_F(WorkingCopyImportTest, SuccessfulOpenLeavesAPrivateCopyWithItsMarkAndNote) {
    const std::string box = Export("SessionKeyConfidential");
    win::WriteInternetMark(box, "[ZoneTransfer]\r\nZoneId=3\r\n");
    struct {
        const char* Button;
        bool ReadOnly;
        mode_t Mode;
    } const cases[] = {{"Open for editing", false, 0600}, {"Open read-only", true, 0400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Button);
        ForgetCachedPin();
        ExpectReadOnlyQuestion(c.Button);
        ExpectPin();
        const TOpened o = Open(box, true);
        ASSERT_TRUE(o.Ok);
        EXPECT_EQ(o.ReadOnly, c.ReadOnly);
        EXPECT_EQ(o.Marking, ContainerMarking(box));
        EXPECT_EQ(rtl::ExtractFileName(o.Doc), "report.docx");
        EXPECT_EQ(ModeOf(o.Doc), c.Mode) << "private, never executable";
        EXPECT_EQ(win::ReadInternetMark(o.Doc), "[ZoneTransfer]\r\nZoneId=3\r\n");
        TWorkingCopyNote note;
        ASSERT_TRUE(ReadWorkingCopyNote(o.Doc, note));
        EXPECT_EQ(note.saved, FileTimeOf(o.Doc)) << "the copy's time after its mark";
        EXPECT_FALSE(WorkingCopyModified(o.Doc));
        EXPECT_EQ(Module().TdfOriginOf(o.Doc), box);
        EXPECT_EQ(ModeOf(Working()), 0700u);
        ASSERT_TRUE(DeleteWorkingCopy(o.Doc, true));
    }
    // Cancel at the question: nothing decrypted, nothing left.
    ExpectReadOnlyQuestion("Cancel");
    EXPECT_FALSE(Open(box, true).Ok);
    EXPECT_TRUE(FolderFiles().empty());
}

TEST_F(WorkingCopyImportTest, FailedDecryptionLeavesItsCopyToTheNextSweep) {
    const std::string box = Export("SessionKeyConfidential");
    ExpectSecret("Sorvane - PIN", "", "", true);
    EXPECT_FALSE(Open(box).Ok) << "cancelled: no further box";
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"report.docx"});
    EXPECT_FALSE(
        ReadWorkingCopyNote(Working() + "report.docx", *std::make_unique<TWorkingCopyNote>()));

    // The next open sweeps it and takes the plain name again.
    ExpectPin();
    const TOpened o = Open(box);
    ASSERT_TRUE(o.Ok);
    EXPECT_EQ(rtl::ExtractFileName(o.Doc), "report.docx");

    // A container for someone else: the layer's own box, then the import's.
    const zeltest::TParty bob = MakeParty("bob@example.org", "bob password 22");
    BeOwn(Alice, true);
    const std::string other = Export("ECC", "other.docx.tdf", {bob.Name});
    rtl::DeleteFile(Folder() + bob.Name + ".crt");
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("OK"); });
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) {
        EXPECT_TRUE(u.Text().starts_with("Import from SV-TDF failed.\r")) << u.Text();
        u.Click("OK");
    });
    EXPECT_FALSE(Open(other).Ok);
}

TEST_F(WorkingCopyImportTest, SecondOpenGetsATimeStampedNameAndNeverOverwrites) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    rtl::TTestClock clock(rtl::EncodeDateTime(2026, 3, 2, 14, 25, 3, 117));
    rtl::SetClock(&clock);
    const std::string box = Export("SessionKeyConfidential");
    ExpectPin();
    const TOpened first = Open(box);
    ASSERT_TRUE(first.Ok);
    win::SetVisibleWindowTitlesForTests(
        {"REPORT.docx - Word"});  // the first is open, unlike the file
    const TOpened second = Open(box);
    ASSERT_TRUE(second.Ok) << "the cached PIN opens it";
    EXPECT_EQ(rtl::ExtractFileName(second.Doc), "report_142503117.docx");
    // That name is taken too (the clock stands still): the next millisecond's.
    win::SetVisibleWindowTitlesForTests({"REPORT.docx - Word", "report_142503117.docx - Word"});
    const TOpened third = Open(box);
    ASSERT_TRUE(third.Ok);
    EXPECT_EQ(rtl::ExtractFileName(third.Doc), "report_142503118.docx");
    for (const TOpened* o : {&first, &second, &third}) {
        EXPECT_EQ(Module().TdfOriginOf(o->Doc), box);
        EXPECT_EQ(rtl::ReadFileBytes(o->Doc), Content);
    }
    rtl::SetClock(nullptr);
    win::SetVisibleWindowTitlesForTests({});
}

TEST_F(WorkingCopyImportTest, PayloadNamesThatCannotBeWorkingCopies) {
    // Names no writer of ours makes, as someone else's container may carry them.
    const auto withPayloadName = [&](const std::string& container, const std::string& payload) {
        const std::string box = PinContainer(container, "report.docx");
        TdfTamper t(box);
        t.EditManifest([&](rtl::TJSONObject& m) {
            testkit::SetMember(m, "payload.source", "fileName",
                               testkit::Json("\"" + payload + "\""));
        });
        t.Save();
        return box;
    };
    struct {
        const char* Payload;
        const char* Container;
        const char* Name;  // "" when refused
    } const cases[] = {
        {"report.docx", "renamed.docx.tdf", "report.docx"},
        {"evil.svtdf", "report.docx.tdf", "report.docx"},
        {"EVIL.SvTdf", "report.docx.tdf", "report.docx"},
        {"c:report.docx", "report.docx.tdf", "report.docx"},
        {"CON.docx", "report.docx.tdf", "report.docx"},
        {"../report.docx", "report.docx.tdf", "report.docx"},
        {".hidden.docx", "report.docx.tdf", "report.docx"},
        {"evil.svtdf", "other.svtdf.tdf", ""},
        {"NUL.docx", "aux.docx.tdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Payload + std::string(" in ") + c.Container);
        const std::string box = withPayloadName(c.Container, c.Payload);
        std::string name, marking, alg, kid, x5c;
        bool passwordOnly = false;
        if (!*c.Name)
            ExpectBox(vcl::mtError,
                      "This is not a valid SV-TDF file.\rThe file name cannot be used for a "
                      "working copy.");
        EXPECT_EQ(ReadContainerInfo(box, name, marking, alg, kid, x5c, passwordOnly), *c.Name != 0);
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(passwordOnly, *c.Name != 0);
        rtl::DeleteFile(box);
    }

    // End to end: the copy takes the fallback name (the edit broke the HMAC, so the
    // person opens it unverified), and a refused name leaves nothing.
    const std::string box = withPayloadName("report.docx.tdf", "x.svtdf");
    ExpectPin();
    ExpectIntegrityQuestion("Try opening anyway", "Root integrity HMAC validation failed.");
    const TOpened o = Open(box);
    ASSERT_TRUE(o.Ok);
    EXPECT_EQ(o.Doc, Working() + "report.docx");
    ASSERT_TRUE(DeleteWorkingCopy(o.Doc, true));
    ExpectBox(vcl::mtError,
              "This is not a valid SV-TDF file.\rThe file name cannot be used for a working copy.");
    EXPECT_FALSE(Open(withPayloadName("x.svtdf.tdf", "y.svtdf")).Ok);
    EXPECT_TRUE(FolderFiles().empty());
}

TEST_F(WorkingCopyImportTest, RefusalsBeforeAnyDecryption) {
    // A Word host and a workbook: no read-only question, no PIN prompt.
    const std::string book = PinContainer("book.xlsx.tdf", "book.xlsx");
    ExpectBox(vcl::mtError,
              "This SV-TDF file contains \"book.xlsx\", which Word does not open.\r(import it in "
              "the application for "
              "that file type)");
    EXPECT_FALSE(Open(book, true).Ok);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    EXPECT_TRUE(FolderFiles().empty()) << "no copy, no note";

    // Without extensions any payload is taken (the tool).
    ExpectPin();
    TOpened o;
    EXPECT_TRUE(Module().PrepareTDFImport("file", "Sorvane", "", o.Doc, o.Marking, o.ReadOnly, book,
                                          false));
    EXPECT_FALSE(o.ReadOnly);

    // Not a container at all.
    rtl::WriteFileAtomic(File("junk.docx.tdf"), "no zip here");
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) {
        EXPECT_TRUE(u.Text().starts_with("This is not a valid SV-TDF file.\r")) << u.Text();
        u.Click("OK");
    });
    EXPECT_FALSE(Open(File("junk.docx.tdf")).Ok);
}

TEST_F(WorkingCopyImportTest, OpenDialogChoosesTheContainer) {
    const std::string box = Export("SessionKeyConfidential");
    Kit.Dialogs().Expect("Import SV-TDF Container", [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    EXPECT_FALSE(Open("").Ok);
    EXPECT_FALSE(rtl::DirectoryExists(Working())) << "nothing done before a container is chosen";

    Kit.Dialogs().Expect("Import SV-TDF Container", [&](vcl::TDialogUser& u) {
        const auto& types = static_cast<vcl::TComboBox&>(u.Control("FileType"));
        ASSERT_EQ(types.Items().Count(), 2);
        EXPECT_EQ(types.Items().Strings(1), "All SV-TDF files (*.tdf)");
        EXPECT_EQ(types.Items().Strings(0), "Word SV-TDF files");
        u.Type("FileName", box);
        u.Click("Open");
    });
    ExpectPin();
    EXPECT_TRUE(Open("").Ok);
}

TEST_F(WorkingCopyImportTest, SweepKeepsWhatIsInUseOrChanged) {
    const std::string box = Export("SessionKeyConfidential");
    const std::string folder = Working();
    rtl::ForceDirectories(folder, true);
    const auto copyWithNote = [&](const std::string& name) {
        rtl::WriteFileAtomic(folder + name, "old");
        CreateWorkingCopyNote(folder + name, box, FileTimeOf(folder + name), "");
    };
    copyWithNote("unused.docx");
    copyWithNote("changed.docx");
    rtl::WriteFileAtomic(folder + "changed.docx", "edited");
    CreateWorkingCopyNote(folder + "gone.docx", box, 0, "");  // an orphan note
    copyWithNote("shown.docx");
    rtl::FileSetAttr(folder + "unused.docx", rtl::faReadOnly);
    win::SetVisibleWindowTitlesForTests({"", "Shown.DOCX - Word"});

    ExpectPin();
    ASSERT_TRUE(Open(box).Ok);
    EXPECT_EQ(FolderFiles(),
              (std::vector<std::string>{"changed.docx", "changed.docx.svtdf", "report.docx",
                                        "report.docx.svtdf", "shown.docx", "shown.docx.svtdf"}));
    win::SetVisibleWindowTitlesForTests({});
}

TEST_F(WorkingCopyImportTest, RememberTdfOriginKeepsANoteThatNamesTheContainer) {
    const std::string doc = File("plain.docx");
    rtl::WriteFileAtomic(doc, "x");
    EXPECT_EQ(Module().TdfOriginOf(doc), "");
    Module().RememberTdfOrigin(doc, File("a.tdf"));
    EXPECT_EQ(Module().TdfOriginOf(doc), File("a.tdf"));
    MarkWorkingCopyDiscarded(doc);
    Module().RememberTdfOrigin(doc, File("a.tdf"));
    TWorkingCopyNote note;
    ASSERT_TRUE(ReadWorkingCopyNote(doc, note));
    EXPECT_TRUE(note.discarded) << "kept";
    Module().RememberTdfOrigin(doc, File("A.tdf"));
    ASSERT_TRUE(ReadWorkingCopyNote(doc, note));
    EXPECT_EQ(note.container, File("A.tdf")) << "another file here";
    EXPECT_FALSE(note.discarded);
    EXPECT_EQ(note.saved, FileTimeOf(doc));
}

// ---- extracting the packed file ---------------------------------------------------

TEST_F(WorkingCopyImportTest, ExportTdfPayloadWritesThePackedFileBesideTheContainer) {
    rtl::ForceDirectories(File("out"));
    const std::string box = Export("SessionKeyConfidential", "out/report.docx.tdf");
    const std::string target = File("out/report.docx");
    win::WriteInternetMark(box, "ZoneId=3");
    const auto outFolder = [&] { return rtl::ListFiles(File("out"), "*"); };

    testkit::InstallEventSource();
    Module().GetAudit().Configure(true);
    win::TEventLogRecorder log;
    ExpectPin();
    ASSERT_TRUE(Module().ExportTdfPayload(box));
    EXPECT_EQ(rtl::ReadFileBytes(target), Content);
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(win::ReadInternetMark(target), "ZoneId=3");
    // The export is a write of the original file, from the container.
    const std::vector<win::TEventRecord> events = log.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventId, 1002u);
    EXPECT_NE(events[0].Text.find("ExportOriginal"), std::string::npos) << events[0].Text;
    EXPECT_NE(events[0].Text.find(target), std::string::npos) << events[0].Text;
    ASSERT_FALSE(Kit.Toasts().empty());
    EXPECT_NE(Kit.Toasts().back().Content.find("<text>Original file exported</text><text>" +
                                               target + "</text>"),
              std::string::npos);

    const std::string replace =
        "\"report.docx\" already exists in\r" + File("out") + ".\r\rReplace it?";
    // Not replaced: nothing decrypted.
    rtl::WriteFileAtomic(target, "mine", 0644);
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, replace, vcl::mrNo);
    EXPECT_FALSE(Module().ExportTdfPayload(box));
    EXPECT_EQ(rtl::ReadFileBytes(target), "mine");

    // Replaced after Yes, private even over a more open file.
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, replace, vcl::mrYes);
    ASSERT_TRUE(Module().ExportTdfPayload(box));
    EXPECT_EQ(rtl::ReadFileBytes(target), Content);
    EXPECT_EQ(ModeOf(target), 0600u);

    // A held target: its box, the file as it was, no temporary file.
    rtl::WriteFileAtomic(target, "mine", 0644);
    rtl::SetFileHeldForTests(target, true);
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, replace, vcl::mrYes);
    ExpectBox(vcl::mtError, target + " could not be written - is it open in a program?");
    EXPECT_FALSE(Module().ExportTdfPayload(box));
    rtl::SetFileHeldForTests(target, false);
    EXPECT_EQ(rtl::ReadFileBytes(target), "mine");
    EXPECT_EQ(outFolder(), (std::vector<std::string>{"report.docx", "report.docx.tdf"}));

    // A failed (cancelled) decryption: its box, no file.
    rtl::DeleteFile(target);
    ForgetCachedPin();
    ExpectSecret("Sorvane - PIN", "", "", true);
    ExpectBox(vcl::mtError,
              "The original file could not be exported.\r" + CryptResultText(crCancelled));
    EXPECT_FALSE(Module().ExportTdfPayload(box));
    EXPECT_EQ(outFolder(), std::vector<std::string>{"report.docx.tdf"});

    // A refused signer: no file.
    const std::string generic = Export("Generic", "out/report.docx.tdf");
    ExpectSender(GenericQuestion, "Cancel");
    EXPECT_FALSE(Module().ExportTdfPayload(generic));
    EXPECT_EQ(outFolder(), std::vector<std::string>{"report.docx.tdf"});
}

TEST_F(WorkingCopyImportTest, ConfirmReplaceFileAsksOnlyForExistingFiles) {
    EXPECT_TRUE(ConfirmReplaceFile(File("none.pdf")));
    rtl::WriteFileAtomic(File("there.pdf"), "x");
    Kit.Dialogs().ExpectMessage(vcl::mtWarning,
                                "\"there.pdf\" already exists in\r" +
                                    rtl::ExcludeTrailingPathDelimiter(File("")) +
                                    ".\r\rReplace it?",
                                vcl::mrYes);
    EXPECT_TRUE(ConfirmReplaceFile(File("there.pdf")));
    // The default button is No.
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.PressEnter(); });
    EXPECT_FALSE(ConfirmReplaceFile(File("there.pdf")));
}

TEST_F(WorkingCopyImportTest, InternetMarkOnlyWhenThereIsOne) {
    rtl::WriteFileAtomic(File("a"), "a");
    rtl::WriteFileAtomic(File("b"), "b");
    CopyZoneIdentifier(File("a"), File("b"));
    EXPECT_FALSE(win::ReadInternetMark(File("b")));
    win::WriteInternetMark(File("a"), "ZoneId=3");
    CopyZoneIdentifier(File("a"), File("missing/b"));
    EXPECT_EQ(Kit.LogTexts().back(),
              "WARNING - the internet mark could not be given to " + File("missing/b"));
}

TEST_F(WorkingCopyImportTest, OfficeFileDialogStartsInDocuments) {
    ::setenv("XDG_DOCUMENTS_DIR", Scratch("docs").c_str(), 1);
    for (const bool confirm : {true, false}) {
        const auto dialog = com::MakeComObject<om::TFileDialog>();
        std::string asked, done;
        dialog->Answer = [&](const std::string& initial) -> std::optional<std::string> {
            asked = initial;
            return confirm ? std::optional<std::string>("/x/y.docx") : std::nullopt;
        };
        dialog->Action = [&](const std::string& path) { done = path; };
        EXPECT_EQ(ShowOfficeFileDialog(dialog.get()), confirm);
        EXPECT_EQ(asked, Scratch("docs") + "/");
        EXPECT_EQ(done, confirm ? "/x/y.docx" : "");
    }
}

}  // namespace
