// Attachment protection on mails of the Outlook stand-in, every dialog answered by the
// scripted driver: the ribbon state as a table, containers made in the three modes and
// opened by the independent reader, safe names, certificate recipients, unpacking,
// signing of labelled Office attachments, the stored PIN of a draft, and the job that
// protects attachments added to a protected mail.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "labels/LabelWriter.h"
#include "labels/OoxmlBinding.h"
#include "outlook/tests/OutlookProtectionKit.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Json.h"
#include "platform/win/DataProtection.h"
#include "protection/TDF.Manifest.h"
#include "protection/TDF.Orchestrator.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/TdfReader.h"

namespace {

using namespace outlooktest;
using namespace sorvane;

// The two markings differ in class, U for the mail and R for the document, so ClassOf on a
// container tells which of them was written into it.
constexpr const char* MailMarking = R"({"class":"U","org":"ACME"})";
constexpr const char* OwnMarking = R"({"class":"R","rel":["AAA"]})";
// The tests search the mail's properties and the log for this exact text, so it must stay
// distinctive enough not to turn up there by chance.
constexpr const char* Pin = "pin 4711 x";
constexpr const char* PinPrompt =
    "Enter a PIN - give it to the recipient separately (e.g. by phone):";

// The class letter of a container's marking, read after its integrity checks.
std::string ClassOf(const std::string& container) {
    // Text that does not parse, is no object or has no class gives "?", so a test comparing with
    // "U" or "R" fails with a readable value instead of dereferencing null. MailMarking, for
    // example, gives "U".
    const auto v = rtl::ParseJSONValue(ReadVerifiedTdfMarking(container));
    return v && v->AsObject() && v->AsObject()->Get("class") ? v->AsObject()->Get("class")->Value()
                                                             : "?";
}

// Reads the key ids straight from the container's manifest and keeps the order of its key entries,
// so a test can check who was packed in and in which place. A manifest without encryption
// information gives an empty list.
std::vector<std::string> KidsOf(const std::string& container) {
    testkit::TdfTamper t(container);
    const testkit::Bytes& m = t.Entry("0.manifest.json");
    const auto manifest = TZTDFManifest::FromJson(std::string(m.begin(), m.end()));
    std::vector<std::string> kids;
    if (manifest->encryptionInformation)
        for (const TRecipientKeyAccess& e : manifest->encryptionInformation->keyAccess)
            kids.push_back(e.kid);
    return kids;
}

class OutlookAttachments : public ProtectionWorld {
  protected:
    // A compose mail with the mail's marking and the named files attached.
    ol::TOlItem& MailWith(const std::vector<std::pair<std::string, std::string>>& files) {
        // Compose opens a window for the new mail. Tests rely on that when they call host methods
        // that take no mail, such as KelvaroClick, so the last mail made here is the one those
        // calls work on.
        ol::TOlItem& mail = driver.Compose().Item();
        SetProp(mail, CurrentMarkProperty, MailMarking);
        for (const auto& [name, content] : files) Put(mail, name, content);
        return mail;
    }
    // The document stays on disk under File(name) and its bytes are returned as well: the bytes go
    // into the mail, the file serves ExpectOpens as the original. An empty marking leaves the
    // property out altogether.
    std::string Docx(const std::string& name, const std::string& marking) {
        testkit::OoxmlBuilder b(testkit::OoxmlKind::okWord);
        if (!marking.empty()) b.CustomProperty("SorvaneMarking", marking);
        b.WriteFile(File(name));
        return rtl::ReadFileBytes(File(name));
    }
    // An empty caption means the user cancels the choice. The expectation has to be queued before
    // the action that opens the dialog, and the lambda copies the caption because it runs after
    // this method has returned.
    void ExpectMode(const std::string& caption) {
        Kit.Dialogs().Expect("Sorvane - Encrypt Attachments", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Prompt").Caption(),
                      "Choose how the attachments of this email should be encrypted:");
            if (caption.empty())
                u.Click("Cancel");
            else {
                u.Select("Modes", caption);
                u.Click("OK");
            }
        });
    }
    // Works like ExpectMode: queued ahead, the text captured by value, and an empty text pressing
    // Cancel. When both dialogs come up in one run, the mode has to be queued before the PIN.
    void ExpectPin(const std::string& typed) {
        Kit.Dialogs().Expect("Sorvane - PIN", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Prompt").Caption(), PinPrompt);
            if (typed.empty()) {
                u.Click("Cancel");
                return;
            }
            u.Type("Secret", typed);
            u.Click("OK");
        });
    }
    // Each attachment's bytes opened by the reader against the original.
    void ExpectOpens(ol::TOlItem& mail, const std::vector<std::string>& originals,
                     const std::vector<std::string>& opener) {
        // The originals are file paths paired with the attachments by index, so they must be
        // listed in the order the attachments have after packing. The assertion on the sizes keeps
        // the loop from indexing past the end.
        ASSERT_EQ(mail.Attachments().size(), originals.size());
        for (std::size_t i = 0; i < originals.size(); ++i) {
            const std::string c = Saved(*mail.Attachments()[i], "c" + std::to_string(i) + ".tdf");
            // The opener is handed to the reader unchanged: "pass" and a PIN for PIN containers,
            // or "key", a key and its id for the generic key and for certificates.
            const testkit::ProgramResult r = testkit::RunTdfReader(c, originals[i], opener);
            EXPECT_EQ(r.exitCode, 0) << mail.Attachments()[i]->FileName << ": " << r.output;
        }
    }
};

// ---- the ribbon state --------------------------------------------------------------------

TEST_F(OutlookAttachments, MenuStateForEveryModeAndProtection) {
    const std::string genericTip =
        "Low-trust encryption: protects against casual access only. Use PIN or certificate "
        "encryption when recipients must be strongly restricted.";
    const std::string plainTip =
        "In the menu select the encryption method. Press the Kelvaro buttom to encrypt "
        "attachments.";
    // One row is a stored mode and protection with the expected buttons. The flags come in pairs,
    // pressed then enabled, for Generic, PIN and Certificate.
    struct TRow {
        const char* Mode;
        const char* Protected;
        bool GP, GE, PP, PE, CP, CE;
    };
    // With no mode and no protection all three methods can be chosen. Once a mode is set only its
    // own button stays enabled, so it can be pressed again to clear it. On a protected mail none
    // is enabled, but the used mode still shows as pressed. The spellings "pin", "PIN" and
    // "CERTIFICATE" show that the mode is compared without regard to case.
    const TRow rows[] = {
        {"", "", false, true, false, true, false, true},
        {"Generic", "", true, true, false, false, false, false},
        {"pin", "", false, false, true, true, false, false},
        {"Certificate", "", false, false, false, false, true, true},
        {"", "enabled", false, false, false, false, false, false},
        {"Generic", "enabled", true, false, false, false, false, false},
        {"PIN", "enabled", false, false, true, false, false, false},
        {"CERTIFICATE", "enabled", false, false, false, false, true, false},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::string(r.Mode) + "/" + r.Protected);
        host->SetKelvaroMenu(r.Mode, r.Protected);
        // Protection alone decides the main button: its pressed state, image and both tips switch
        // together, whatever the mode is. The row "" with "enabled" therefore still shows the
        // decrypt side.
        const bool prot = *r.Protected != '\0';
        TKelvaroMenuState want;
        want.GenericPressed = r.GP;
        want.GenericEnabled = r.GE;
        want.GenericScreenTip = "Generic Encryption";
        want.GenericSuperTip = genericTip;
        want.PinPressed = r.PP;
        want.PinEnabled = r.PE;
        want.PinCaption = "PIN";
        want.CertificatePressed = r.CP;
        want.CertificateEnabled = r.CE;
        want.KelvaroPressed = prot;
        want.KelvaroImage = prot ? "KelvaroEncrypted" : "KelvaroDecrypted";
        want.KelvaroScreenTip = prot ? "Decrypt Attachments" : "Encrypt Attachments";
        want.KelvaroSuperTip = prot ? "press to decrypt attachments" : plainTip;
        EXPECT_EQ(host->KelvaroMenu(), want);
    }

    // The toggles: Generic disables PIN; pressing Generic again clears the mode.
    ol::TOlItem& mail = MailWith({});
    host->KelvaroGenericToggle(true);
    EXPECT_EQ(Prop(mail, KelvaroModeProperty), "Generic");
    EXPECT_FALSE(host->KelvaroMenu().PinEnabled);
    // The same argument true now clears the mode, so the toggle goes by the mode stored in the
    // mail and not by the pressed value it is given.
    host->KelvaroGenericToggle(true);
    EXPECT_EQ(Prop(mail, KelvaroModeProperty), "");
    EXPECT_TRUE(host->KelvaroMenu().PinEnabled);
    // Certificate mode without an own identity: the key-pair box, no mode.
    Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":""}})");
    // Two boxes follow one another: this one is cancelled, then the error about the missing key
    // pair comes. They must be queued in that order.
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    Kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "You have not generated a Private/Public Key-Pair, therefore no encryption "
        "possible\r(generate a Public/Private Key-Pair - use the \"Kelvaro Menu\" -> "
        "\"Generate my Key-Pair\")",
        vcl::mrOk);
    host->KelvaroCertificateToggle(true);
    // The refused toggle leaves no trace: the mode stays empty and the Certificate button can
    // still be pressed, so the user can try again after making a key pair.
    EXPECT_EQ(Prop(mail, KelvaroModeProperty), "");
    EXPECT_TRUE(host->KelvaroMenu().CertificateEnabled);
}

// ---- protecting ---------------------------------------------------------------------------

TEST_F(OutlookAttachments, PinModeByTheEncryptionToggle) {
    // The document brings its own marking and the PDF has none, so one run covers both sources of
    // a container's marking.
    const std::string docx = Docx("a.docx", OwnMarking);
    const std::string pdf = "%PDF-1.4 no marking";
    ol::TOlItem& mail = MailWith({{"a.docx", docx}, {"b.pdf", pdf}});
    // Writes the original the reader compares with. The document needs no such line, since Docx
    // has already left its file in place.
    Plain("b.pdf", pdf);
    // Remembers the log's length, so that the search for the PIN below covers just the lines this
    // run adds.
    const std::size_t logBefore = Kit.LogTexts().size();

    // The mail has no mode stored yet, so the click first asks for the mode and then for the PIN.
    // Both answers are scripted beforehand because the dialogs run inside KelvaroClick.
    ExpectMode("Anyone with the PIN");
    ExpectPin(Pin);
    host->KelvaroClick();
    // The container's extension is added behind the whole name, a.docx becoming a.docx.tdf, so the
    // original type stays visible and unpacking gives the old name back.
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"a.docx.tdf", "b.pdf.tdf"}));
    EXPECT_EQ(Prop(mail, KelvaroProperty), "enabled");
    EXPECT_EQ(Prop(mail, KelvaroModeProperty), "PIN");
    EXPECT_TRUE(host->KelvaroMenu().KelvaroPressed);
    ExpectOpens(mail, {File("a.docx"), File("b.pdf")}, {"pass", Pin});
    // Its own marking, else the mail's.
    EXPECT_EQ(ClassOf(Saved(*mail.Attachments()[0], "a.tdf")), "R");
    EXPECT_EQ(ClassOf(Saved(*mail.Attachments()[1], "b.tdf")), "U");

    // The PIN is kept only protected: nowhere in the mail, the log or a file left.
    const std::string stored = Prop(mail, KelvaroPinProperty);
    // The prefix marks a protected value. StoredPinOfADraft below covers the other case, a value
    // without it that is taken as the PIN itself.
    EXPECT_TRUE(stored.starts_with("SVDP1:")) << stored;
    EXPECT_EQ(stored.find(Pin), std::string::npos);
    for (const auto& p : mail.UserProperties()) EXPECT_EQ(p->Value.find(Pin), std::string::npos);
    const std::vector<std::string> log = Kit.LogTexts();
    for (std::size_t i = logBefore; i < log.size(); ++i)
        EXPECT_EQ(log[i].find(Pin), std::string::npos) << log[i];
    // The key that protects stored PINs lies in this file: it must be readable and writable by its
    // owner alone, and its folder closed to everybody else too.
    EXPECT_EQ(ModeOf(win::DataProtectionKeyFile()), 0600u);
    EXPECT_EQ(ModeOf(rtl::ExtractFileDir(win::DataProtectionKeyFile())), 0700u);
    EXPECT_TRUE(TempEntries().empty());

    // A second run finds only containers and changes nothing.
    const std::string before = mail.Attachments()[0]->Bytes;
    // Having nothing to pack counts as success, so the call returns true. The bytes are compared
    // as well as the names, because a container packed again under the same name would pass a
    // check of names alone.
    EXPECT_TRUE(host->EncryptAttachments("SessionKeyConfidential", rtl::SecretString(Pin), nullptr,
                                         mail.Dispatch()));
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"a.docx.tdf", "b.pdf.tdf"}));
    EXPECT_EQ(mail.Attachments()[0]->Bytes, before);
}

// A name that cannot be used as a file name is replaced as a whole by "attachment", while a usable
// extension is kept: CON gives attachment.tdf, and the name with the control character gives
// attachment.txt.tdf. A harmless name such as ok.txt passes through unchanged.
TEST_F(OutlookAttachments, UnsafeNamesArePackedUnderSafeOnes) {
    ol::TOlItem& mail =
        MailWith({{"CON", "device"}, {"bad\x01name.txt", "control"}, {"ok.txt", "x"}});
    EXPECT_TRUE(host->EncryptAttachments("Table", {}, nullptr, mail.Dispatch()));
    EXPECT_EQ(DisplayNames(mail),
              (std::vector<std::string>{"attachment.tdf", "attachment.txt.tdf", "ok.txt.tdf"}));
    // Only the name may change, not the content. The original is written under another name, and
    // the reader compares it with what the container holds.
    Plain("CON.orig", "device");
    const testkit::ProgramResult r = testkit::RunTdfReader(
        Saved(*mail.Attachments()[0], "g.tdf"), File("CON.orig"), {"key", GenericKey, GenericId});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(OutlookAttachments, FailedExportAndCancelEndTheRun) {
    ol::TOlItem& mail = MailWith({{"a.txt", "a"}, {"b.txt", "b"}});
    // A recipient without certificate: the box with the result text, the rest stays.
    const std::vector<std::string> nobody = {"nobody"};
    // Two boxes are expected in this order: first the export names the recipient, then the run
    // names the attachment and adds the result text. Only a.txt is mentioned because the run ends
    // at the first failure and b.txt is not tried.
    Kit.Dialogs().ExpectMessage(vcl::mtError,
                                "Could not load the public certificate for nobody. Export was "
                                "cancelled.",
                                vcl::mrOk);
    Kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "Attachment encryption failed: a.txt\r" + CryptResultText(crRecipientCertificateMissing),
        vcl::mrOk);
    // The method is passed directly here, so no mode dialog comes up. False tells the caller that
    // clear attachments remain, which the send gate has to know.
    EXPECT_FALSE(host->EncryptAttachments("ECC", {}, &nobody, mail.Dispatch()));
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(TempEntries().empty());
    // No item at all.
    driver.Close(*app->ActiveInspector());
    // With the window closed and a null item there is no mail to work on. The call answers false
    // without a box, since no dialog is scripted.
    EXPECT_FALSE(host->EncryptAttachments("Table", {}, nullptr, nullptr));
}

TEST_F(OutlookAttachments, CertificateModeForStoredRecipients) {
    const zeltest::TParty x = MakeParty("alice@example.com", "x password 1");
    ol::TOlItem& mail = MailWith({{"a.txt", "for x"}});
    Plain("a.txt", "for x");
    // An address book entry with an empty address: the recipient resolves to a name only, so the
    // warning has to list it as "Fax Office".
    app->AddressBook.push_back({"Fax Office", "SMTP", ""});
    driver.AddRecipient(mail, "Alice@Example.com");
    driver.AddRecipient(mail, "y@example.com");
    driver.AddRecipient(mail, "Fax Office");
    // The address is found in lower case; the one without certificate and the one
    // without address (by its name) are listed.
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning,
        "For the following recipients you do not have a PUBLIC key\rif you continue the "
        "following recipients might not be able to open the attachments\ry@example.com\r\n"
        "Fax Office\r\n",
        vcl::mrOk);
    // With the mode already stored the click goes straight to the recipients, so no mode dialog is
    // scripted.
    SetProp(mail, KelvaroModeProperty, "Certificate");
    host->KelvaroClick();
    EXPECT_EQ(Prop(mail, KelvaroProperty), "enabled");
    ASSERT_EQ(Names(mail), (std::vector<std::string>{"a.txt.tdf"}));
    const std::string c = Saved(*mail.Attachments()[0], "x.tdf");
    // Alice is not among the recipients, yet her key closes the list: the sender's own identity is
    // added so that she can still open what she sent. Recipients without a certificate get no
    // entry.
    EXPECT_EQ(KidsOf(c), (std::vector<std::string>{x.Id, Alice.Id}));
    // A braced list in a range for needs one common element type. The address of the const x is a
    // pointer to const, so the address of Alice is cast to match.
    for (const zeltest::TParty* p : {&x, static_cast<const zeltest::TParty*>(&Alice)}) {
        const testkit::ProgramResult r =
            testkit::RunTdfReader(c, File("a.txt"), {"key", p->PlainKey, p->Id});
        EXPECT_EQ(r.exitCode, 0) << p->Name << ": " << r.output;
    }

    // Nobody stored: the warning, then the folder named.
    ol::TOlItem& other = MailWith({{"b.txt", "b"}});
    driver.AddRecipient(other, "z@example.com");
    Kit.Dialogs().ExpectMessage(vcl::mtWarning,
                                "For the following recipients you do not have a PUBLIC key\rif "
                                "you continue the following recipients might not be able to "
                                "open the attachments\rz@example.com\r\n",
                                vcl::mrOk);
    // The warning alone does not stop a run, as the mail above shows. Here no recipient is left to
    // encrypt for, so the error follows and the result is false.
    Kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "You have no PUBLIC key of any of the selected recipients\r(ask the recipients to send "
        "you their Sorvane PUBLIC key and safe those in the following folder:\r" +
            IdentityFolder(),
        vcl::mrOk);
    EXPECT_FALSE(host->EncryptForRecipients(other.Dispatch()));
    // No recipient at all.
    ol::TOlItem& none = MailWith({{"c.txt", "c"}});
    // Without recipients there is nobody to list, so the warning is skipped and just this error
    // comes.
    Kit.Dialogs().ExpectMessage(vcl::mtError,
                                "No email recipient, therefore attachment cannot be encrypted.\r"
                                "(select all recipients before encrypting with PUBLIC key method)",
                                vcl::mrOk);
    EXPECT_FALSE(host->EncryptForRecipients(none.Dispatch()));
    EXPECT_EQ(Names(none), (std::vector<std::string>{"c.txt"}));
    EXPECT_TRUE(TempEntries().empty());
}

// ---- unpacking ----------------------------------------------------------------------------

TEST_F(OutlookAttachments, UnpackingFromTheLastToTheFirst) {
    // The ban applies to unpacking, not to packing: run.EXE is put into a container below without
    // complaint and is refused when it should come out again.
    BannedFileTypes = {".EXE"};
    ol::TOlItem& mail = MailWith({{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}});
    ASSERT_TRUE(host->EncryptAttachments("Table", {}, nullptr, mail.Dispatch()));
    host->DecryptClick();
    // The run starts at the last container and each unpacked file is added at the end, so one,
    // two, three come back as three, two, one.
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"three.txt", "two.txt", "one.txt"}));
    EXPECT_EQ(mail.Attachments()[0]->Bytes, "3");
    // Unpacking also takes back the mail's protected state, which is what releases the main
    // button.
    EXPECT_FALSE(host->KelvaroMenu().KelvaroPressed);

    // A damaged container stops the run after the ones behind it were unpacked; a
    // banned payload type stays packed.
    ol::TOlItem& next = MailWith({{"run.EXE", "MZ"}, {"bad.txt", "x"}, {"good.txt", "g"}});
    ASSERT_TRUE(host->EncryptAttachments("Table", {}, nullptr, next.Dispatch()));
    // Swaps the middle container for bytes that cannot be read. Its neighbours stay intact, so the
    // test can tell how far the run got in each direction.
    next.Attachments()[1]->Bytes = "PK damaged";
    // Only the start of the text is compared, so the reason given after the line break may change
    // without breaking this test.
    Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) {
        EXPECT_TRUE(u.Text().starts_with("The attachment bad.txt.tdf could not be decrypted:\r"))
            << u.Text();
        u.Click("OK");
    });
    EXPECT_FALSE(host->DecryptAttachments());
    // Going backwards, good.txt.tdf is unpacked first, then bad.txt.tdf fails and ends the run.
    // The container of run.EXE is not reached, which is why its box does not appear yet.
    EXPECT_EQ(Names(next), (std::vector<std::string>{"run.EXE.tdf", "bad.txt.tdf", "good.txt"}));
    // With the damaged one gone the next run passes over the plain good.txt and reaches the banned
    // type.
    next.Attachments().erase(next.Attachments().begin() + 1);
    Kit.Dialogs().ExpectMessage(vcl::mtError,
                                "The attachment run.EXE.tdf could not be decrypted:\rit holds a "
                                "disapproved file type (run.EXE).",
                                vcl::mrOk);
    EXPECT_FALSE(host->DecryptAttachments());
    EXPECT_EQ(Names(next), (std::vector<std::string>{"run.EXE.tdf", "good.txt"}));
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(OutlookAttachments, FailedDeleteTakesTheNewAttachmentOutAgain) {
    ol::TOlItem& mail = MailWith({{"a.txt", "a"}});
    // The container is attached before the original is deleted. When that delete fails, the
    // container has to go again, or the mail would hold the file twice, once clear and once
    // packed. Unlike a failed export, this ends in an exception and not in false.
    mail.Attachments()[0]->FailDelete = true;
    EXPECT_THROW(host->EncryptAttachments("Table", {}, nullptr, mail.Dispatch()), std::exception);
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(TempEntries().empty());
}

// ---- signing ------------------------------------------------------------------------------

class OutlookSigning : public OutlookAttachments {
  protected:
    // The label settings are in place before the label is made. Two documents result: blank.docx
    // without any label, and labelled.docx, which carries marking and label but no signature yet.
    // A failed assertion here keeps the test body from running.
    void SetUp() override {
        OutlookAttachments::SetUp();
        CryptoControl.stanag4774Label = true;
        CryptoControl.stanag4774Policy = "Pellomar";
        Label = Lbl(OwnMarking);
        ASSERT_NE(Label, "");
        testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).WriteFile(Scratch("blank.docx"));
        ASSERT_TRUE(WriteClassificationProperty(Scratch("blank.docx"), Scratch("labelled.docx"),
                                                MarkingPropertyName, OwnMarking, Label));
    }
    // The labelled document bound by the party's key.
    std::string BoundBy(const zeltest::TParty& p, const std::string& name) {
        const auto cert = LoadCertificateWithKey(
            Folder() + p.Name + ".crt", Folder() + p.Name + ".key", rtl::SecretString(p.Password));
        // Clears the output of an earlier call under the same name. The result is ignored because
        // usually there is no such file.
        rtl::TryDeleteFile(Scratch(name));
        EXPECT_TRUE(CreateBinding(Scratch("labelled.docx"), Scratch(name), cert.get()));
        return rtl::ReadFileBytes(Scratch(name));
    }
    // The label made from OwnMarking in SetUp and written into labelled.docx.
    std::string Label;
};

TEST_F(OutlookSigning, OnlyUntrustedOrUnboundLabelsAreSigned) {
    const zeltest::TParty stranger = MakeParty("stranger", "stranger pass 1");
    const std::string strangerBound = BoundBy(stranger, "s.docx");
    // Without the certificate the stranger's signature can no longer be matched to a known signer,
    // so the label counts as untrusted. This must come after BoundBy, which loads that same file.
    ASSERT_TRUE(rtl::TryDeleteFile(Folder() + "stranger.crt"));
    const std::string ownBound = BoundBy(Alice, "o.docx");
    const std::string labelled = rtl::ReadFileBytes(Scratch("labelled.docx"));
    const std::string blank = rtl::ReadFileBytes(Scratch("blank.docx"));

    // Own-bound and label-less only: nothing to sign, so no password is asked.
    BeOwn(Alice, false);
    ol::TOlItem& quiet = MailWith({{"own.docx", ownBound}, {"blank.docx", blank}});
    // No password dialog is scripted, so a question at this point would be unexpected. The byte
    // comparisons below show that the documents are not rewritten either.
    host->SignAttachments(quiet.Dispatch());
    EXPECT_EQ(quiet.Attachments()[0]->Bytes, ownBound);
    EXPECT_EQ(quiet.Attachments()[1]->Bytes, blank);

    BeOwn(Alice, true);
    ol::TOlItem& mail = MailWith({{"stranger.docx", strangerBound},
                                  {"plain.docx", labelled},
                                  {"own.docx", ownBound},
                                  {"blank.docx", blank}});
    host->SignAttachments(mail.Dispatch());
    // Re-signed ones move to the end under their own names.
    EXPECT_EQ(Names(mail),
              (std::vector<std::string>{"own.docx", "blank.docx", "stranger.docx", "plain.docx"}));
    EXPECT_EQ(DisplayNames(mail), Names(mail));
    // Positions 2 and 3 hold the two documents that were signed again. Both must now name Alice as
    // signer, so the stranger's binding was replaced and not kept beside hers.
    for (std::size_t i : {2u, 3u}) {
        const TBindingCheck check = VerifyBinding(Saved(*mail.Attachments()[i], "v.docx"));
        EXPECT_EQ(check.State, TBindingState::bsValid) << check.Detail;
        EXPECT_EQ(check.SignerId, Alice.Id);
    }
    EXPECT_EQ(mail.Attachments()[0]->Bytes, ownBound);
    EXPECT_TRUE(TempEntries().empty());

    // The cancelled password leaves everything as it is, with one line per attachment.
    ClearIdentityPassword();
    ol::TOlItem& cancelled = MailWith({{"x.docx", labelled}, {"y.docx", labelled}});
    // One dialog serves two attachments: after the cancel the user is not asked again for y.docx,
    // though the log still gets a line for each of the two.
    ExpectSecret("Sorvane - Certificate Password", "", "", true);
    host->SignAttachments(cancelled.Dispatch());
    EXPECT_EQ(Names(cancelled), (std::vector<std::string>{"x.docx", "y.docx"}));
    EXPECT_EQ(LogWith("WARNING - attachment not signed (no own certificate or password "
                      "cancelled): ")
                  .size(),
              2u);
}

TEST_F(OutlookSigning, SentProtectedOnlyContainersLeaveWithTheDocumentBound) {
    ol::TOlItem& mail = MailWith(
        {{"report.docx", rtl::ReadFileBytes(Scratch("labelled.docx"))}, {"notes.txt", "n"}});
    // Signing has to come before packing, since a container hides the document from the signer.
    // The signed report moves to the end, which puts notes.txt first.
    host->SignAttachments(mail.Dispatch());
    // Saves the signed document while it can still be read, because the next step replaces it with
    // its container. Index 1 is the report after the move.
    const std::string bound = Saved(*mail.Attachments()[1], "bound.docx");
    ASSERT_TRUE(host->EncryptAttachments("Table", {}, nullptr, mail.Dispatch()));
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"notes.txt.tdf", "report.docx.tdf"}));
    // Compares the container's content with the signed copy, so packing must keep the bound
    // document byte for byte.
    const testkit::ProgramResult r = testkit::RunTdfReader(Saved(*mail.Attachments()[1], "r.tdf"),
                                                           bound, {"key", GenericKey, GenericId});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const TBindingCheck check = VerifyBinding(bound);
    EXPECT_EQ(check.State, TBindingState::bsValid);
    EXPECT_EQ(check.SignerId, Alice.Id);
}

// ---- the stored PIN -----------------------------------------------------------------------

TEST_F(OutlookAttachments, StoredPinOfADraft) {
    ol::TOlItem& mail = MailWith({{"a.txt", "a"}});
    Plain("a.txt", "a");
    // An earlier version's plain PIN is taken as it stands.
    SetProp(mail, KelvaroModeProperty, "PIN");
    SetProp(mail, KelvaroPinProperty, Pin);
    // Mode and PIN are both stored, so the click packs without any dialog.
    host->KelvaroClick();
    ExpectOpens(mail, {File("a.txt")}, {"pass", Pin});

    // A value protected under another key: cleared, told, and the mode asked again.
    ol::TOlItem& other = MailWith({{"b.txt", "b"}});
    SetProp(other, KelvaroModeProperty, "PIN");
    host->StoreMailPin(other.Dispatch(), rtl::SecretString(Pin));
    // The stored value was protected with the key in this file. Once the file is gone that key
    // cannot be had back, so the value is unreadable even on the same machine.
    ASSERT_TRUE(rtl::TryDeleteFile(win::DataProtectionKeyFile()));
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning, "The PIN of this email could not be read. Choose the encryption again.",
        vcl::mrOk);
    // The empty caption cancels the new choice, so the mail ends with neither mode nor PIN and its
    // attachment stays as it was.
    ExpectMode("");
    host->KelvaroClick();
    EXPECT_EQ(Prop(other, KelvaroModeProperty), "");
    EXPECT_EQ(Prop(other, KelvaroPinProperty), "");
    EXPECT_EQ(Names(other), (std::vector<std::string>{"b.txt"}));

    // A key file others can read is not used.
    host->StoreMailPin(other.Dispatch(), rtl::SecretString(Pin));
    // Storing the PIN again has created the key file anew. Mode 0644 lets group and others read
    // it, unlike the 0600 it is created with.
    ASSERT_EQ(::chmod(win::DataProtectionKeyFile().c_str(), 0644), 0);
    rtl::SecretString pin;
    EXPECT_THROW(win::UnprotectData("SVDP\x01" + std::string(40, 'x'), pin), rtl::EOSError);
}

// ---- the added-attachment job -------------------------------------------------------------

TEST_F(OutlookAttachments, AddedAttachmentsAreProtectedOnTheirOwnMail) {
    ol::TOlInspector& first = driver.Compose();
    ol::TOlItem& mail = first.Item();
    SetProp(mail, KelvaroProperty, "enabled");
    SetProp(mail, KelvaroModeProperty, "Generic");
    // The activation tick hooks the added-attachment handler to the active mail.
    const auto activated = [this] {
        host->InspectorActivated();
        // The hook is set by a timer, so the clock has to move on before an attachment counts as
        // added to this mail.
        Kit.Advance(250);
    };
    activated();

    // Attach raises the event of an added attachment, which merely queues the job. The name is
    // therefore still the clear one right afterwards.
    driver.Attach(mail, Plain("late.txt", "late"));
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"late.txt"})) << "not inside the event";
    // Another window becomes active before the job runs: the job keeps to its mail.
    ol::TOlItem& second = driver.Compose().Item();
    activated();
    Put(second, "other.txt", "o");
    {
        // While the send gate runs the job waits.
        const TOutlookHost::TSendGateScope gate(*host);
        // The same time step that lets the job run further down. Nothing happens here because the
        // gate is held until the end of this block.
        Kit.Advance(400);
        EXPECT_EQ(Names(mail), (std::vector<std::string>{"late.txt"}));
    }
    Kit.Advance(400);
    // The job was put off by the gate and not dropped, so it still runs, and on the first mail
    // although the second is the active one.
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"late.txt.tdf"}));
    EXPECT_EQ(Names(second), (std::vector<std::string>{"other.txt"}));

    // A mail closed before its job is left alone; an added container queues nothing.
    driver.Activate(first);
    activated();
    driver.Attach(mail, Plain("gone.txt", "g"));
    driver.Attach(mail, Plain("packed.tdf", "t"));
    // Closed before the clock moves, so the job for gone.txt finds its mail no longer open.
    driver.Close(first);
    Kit.Advance(400);
    EXPECT_EQ(Names(mail), (std::vector<std::string>{"late.txt.tdf", "gone.txt", "packed.tdf"}));
    EXPECT_TRUE(TempEntries().empty());
}

// Send pressed before the job of an attachment just added: the gate protects it, and
// refuses the send when that fails.
class OutlookSendProtected : public OutlookAttachments {
  protected:
    // Passes the send event on to the host. The cancel flag goes by reference, and through it a
    // refusal by the host makes the driver's Send return false.
    void SetUp() override {
        OutlookAttachments::SetUp();
        olApp.OnItemSend = [this](ol::TOutlookApplication&, com::IDispatch* item,
                                  com::VARIANT_BOOL& cancel) { host->ItemSend(item, cancel); };
    }
    // A marked, protected mail in the given mode, its window active and hooked.
    ol::TOlItem& ProtectedMail(const std::string& mode) {
        // Brings the mail to the point where only its attachments are open: it has a subject, a
        // body and a written marking, and counts as prepared and handled. The tests script no
        // other dialogs, so a further question while sending would be unexpected.
        ol::TOlItem& mail = driver.Compose().Item();
        mail.Subject = "Files";
        mail.SetBody("See attached.");
        SetProp(mail, NextMarkProperty, MailMarking);
        host->WriteBodyMarking(mail.Dispatch());
        SetProp(mail, PreparedProperty, "yes");
        SetProp(mail, HandledProperty, "yes");
        SetProp(mail, KelvaroProperty, "enabled");
        SetProp(mail, KelvaroModeProperty, mode);
        // The mode and the protected state are set before the activation. Afterwards the clock
        // moves on so that attachments added by a test are noticed.
        host->InspectorActivated();
        Kit.Advance(250);
        return mail;
    }
};

TEST_F(OutlookSendProtected, AttachmentAddedJustBeforeSendLeavesOnlyAsContainer) {
    const std::string secret = "the added file's clear content";
    ol::TOlItem& mail = ProtectedMail("Generic");
    Put(mail, "early.txt", "protected by the command");
    ASSERT_TRUE(host->EncryptAttachments("Table", {}, nullptr, mail.Dispatch()));
    const std::string early = mail.Attachments()[0]->Bytes;
    // Queues the job without moving the clock, so the file is still clear when Send is pressed and
    // the gate has to do the packing itself.
    driver.Attach(mail, Plain("late.txt", secret));
    ASSERT_EQ(Names(mail), (std::vector<std::string>{"early.txt.tdf", "late.txt"}));

    ASSERT_TRUE(driver.Send(mail));
    ASSERT_EQ(app->Sent.size(), 1u);
    ol::TOlItem& sent = *app->Sent.back().Item;
    EXPECT_EQ(Names(sent), (std::vector<std::string>{"early.txt.tdf", "late.txt.tdf"}));
    EXPECT_EQ(sent.Attachments()[0]->Bytes, early) << "not packed twice";
    const testkit::ProgramResult r =
        testkit::RunTdfReader(Saved(*sent.Attachments()[1], "late.tdf"), File("late.txt"),
                              {"key", GenericKey, GenericId});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The message file carries the content in no form a mail reader shows.
    const std::string message = rtl::ReadFileBytes(app->Sent.back().File);
    // The text is searched both raw and in Base64, the form mail files use for attachments. Its 30
    // bytes make exactly 40 characters without padding, short enough to fit on one line of a mail
    // file.
    EXPECT_EQ(message.find(secret), std::string::npos);
    EXPECT_EQ(message.find(rtl::Base64Encode(secret)), std::string::npos);
    // The closing quote matters: late.txt.tdf also contains late.txt, but only the clear name is
    // followed directly by a quote.
    EXPECT_EQ(message.find("late.txt\""), std::string::npos);

    // The job that comes later finds the mail sent and leaves it alone.
    Kit.Advance(400);
    EXPECT_EQ(Names(sent), (std::vector<std::string>{"early.txt.tdf", "late.txt.tdf"}));
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(OutlookSendProtected, FailedProtectionRefusesTheSend) {
    struct TCase {
        const char* Mode;
        const char* Box;
    };
    // Two ways to fail on a mail that counts as protected: a certificate mode without recipients,
    // and no mode at all. Each has its own box, yet both give the same audit reason.
    const TCase cases[] = {
        {"Certificate",
         "No email recipient, therefore attachment cannot be encrypted.\r(select all recipients "
         "before encrypting with PUBLIC key method)"},
        {"",
         "The attachments of this email could not be encrypted: no encryption method is "
         "chosen.\r(select the encryption method in the \"Kelvaro Menu\" and send again)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        ol::TOlItem& mail = ProtectedMail(c.Mode);
        driver.Attach(mail, Plain("late.txt", "clear"));
        Kit.Dialogs().ExpectMessage(vcl::mtError, c.Box, vcl::mrOk);
        ASSERT_FALSE(driver.Send(mail));
        EXPECT_EQ(host->SendAuditReason(), "AttachmentEncryptionFailedOrCancelled");
        EXPECT_TRUE(app->Sent.empty());
        EXPECT_EQ(Names(mail), (std::vector<std::string>{"late.txt"}));
        // The mail keeps its protected state after the refusal, so a second attempt to send has to
        // pass the same check and cannot let the clear file out.
        EXPECT_EQ(Prop(mail, KelvaroProperty), "enabled");
        // Closes this case's window so the next round starts with its own mail, and the job still
        // queued for late.txt finds this one closed.
        driver.Close(*app->ActiveInspector());
    }
    EXPECT_TRUE(TempEntries().empty());
}

}  // namespace
