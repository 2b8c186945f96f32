// File protection for recipients on real files: every protection mode against every state
// of the own identity, opened again by the way its key access calls for and by an
// independent reader; the prompts, boxes and result codes of opening, the integrity
// question, and the faults that count as integrity faults.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/tests/IntegrityOutcome.h"
#include "protection/tests/ZelCryptFixture.h"
#include "protection/zelCrypt.h"
#include "testkit/TdfReader.h"
#include "testkit/TdfTamper.h"

using namespace sorvane;
using testkit::Json;
using testkit::ObjectAt;
using testkit::SetMember;
using testkit::TdfTamper;
using zeltest::ManifestOf;

namespace {

const char* const Content = "Quarterly figures: 1, 2, 3.";
const char* const Pin = "pin 4711";
const char* const PasswordTitle = "Sorvane - Certificate Password";
const char* const NotForYou =
    "This file was not encrypted for your certificate.\rYour certificate password was correct, but "
    "this certificate "
    "is not authorized to open the file.";
const char* const Modified =
    "The SV-TDF file was modified or is damaged.\rThe file could not be opened because its "
    "manifest, payload, "
    "metadata, or signature no longer verifies.";

rtl::TJSONObject& KeyAccess(rtl::TJSONObject& m, int index) {
    return *ObjectAt(m, "encryptionInformation")
                .Get("keyAccess")
                ->AsArray()
                ->Items(index)
                ->AsObject();
}

class FileProtectionTest : public zeltest::ZelCryptTest {
  protected:
    void SetUp() override {
        ZelCryptTest::SetUp();
        InstallGeneric();
        Alice = MakeParty("alice@example.org", "alice password 1");
        Bob = MakeParty("bob@example.org", "bob password 22");
        Input = File("report.docx");
        rtl::WriteFileAtomic(Input, Content);
    }

    std::int32_t Export(const std::string& mode, const std::string& output,
                        const std::vector<std::string>& recipients = {"bob@example.org"},
                        const std::string& marking = R"({"org":"ACME","class":"R"})",
                        const std::string& password = Pin) {
        return ExportProtectedFile(Input, output, mode, rtl::SecretString(password), "Originator",
                                   recipients, marking, "", "");
    }
    std::int32_t Open(const std::string& container, bool allowOverride, bool& verified) {
        rtl::TryDeleteFile(Output());
        return OpenProtectedFile(container, Output(), allowOverride, verified);
    }
    std::int32_t Open(const std::string& container) {
        bool verified = false;
        return Open(container, true, verified);
    }
    std::string Output() const { return File("opened.docx"); }

    // Who a key-access entry or the root signature names.
    std::string Who(const std::string& kid) const {
        if (kid == GenericId) return "generic";
        if (kid == Alice.Id) return "own";
        if (kid == Bob.Id) return "bob";
        return "other " + kid;
    }
    std::string Entries(rtl::TJSONObject& m) const {
        const rtl::TJSONValue* list = ObjectAt(m, "encryptionInformation").Get("keyAccess");
        std::string text;
        for (int i = 0; list != nullptr && i < list->AsArray()->Count(); ++i) {
            rtl::TJSONObject& e =
                *const_cast<rtl::TJSONValue*>(list)->AsArray()->Items(i)->AsObject();
            if (!text.empty()) text += ",";
            text += e.Get("accessMode")->Value() == "pass" ? "pass" : Who(e.Get("kid")->Value());
        }
        return text;
    }
    std::string Root(rtl::TJSONObject& m) const {
        const rtl::TJSONObject& root = ObjectAt(m, "rootSignature");
        return root.Get("alg")->Value() == "HS256" ? "HMAC" : Who(root.Get("kid")->Value());
    }

    zeltest::TParty Alice;
    zeltest::TParty Bob;
    std::string Input;
};

TEST_F(FileProtectionTest, EveryModeForEveryStateOfTheOwnIdentity) {
    enum TState { Absent, Locked, Unlocked };
    struct TOutcome {
        std::int32_t Code;
        const char* Root;  // "HMAC", "generic", "own"; nothing without a container
    };
    struct {
        const char* Mode;
        bool Encrypted;
        const char* Access;  // the key-access entries in order
        const char* Way;     // how the container is opened again
        TOutcome ByState[3];
    } const rows[] = {
        {"None", false, "", "clear", {{0, "generic"}, {0, "generic"}, {0, "own"}}},
        {"ECC",
         true,
         "bob",
         "identity",
         {{crNoSigningIdentity, ""}, {crWrongPasswordNotEncrypted, ""}, {0, "own"}}},
        {"ecc",
         true,
         "bob",
         "identity",
         {{crNoSigningIdentity, ""}, {crWrongPasswordNotEncrypted, ""}, {0, "own"}}},
        {"SessionKey", true, "pass", "PIN", {{0, "HMAC"}, {0, "HMAC"}, {0, "own"}}},
        {"SessionKeyConfidential", true, "pass", "PIN", {{0, "HMAC"}, {0, "HMAC"}, {0, "own"}}},
        {"Generic", true, "generic", "generic", {{0, "generic"}, {0, "generic"}, {0, "own"}}},
        {"Table", true, "generic", "generic", {{0, "generic"}, {0, "generic"}, {0, "own"}}},
    };
    const char* const stateNames[] = {"absent", "locked", "unlocked"};
    for (const auto& row : rows) {
        for (int state = Absent; state <= Unlocked; ++state) {
            SCOPED_TRACE(std::string(row.Mode) + ", own identity " + stateNames[state]);
            const TOutcome& expected = row.ByState[state];
            const std::string box = File("report.docx.tdf");
            rtl::TryDeleteFile(box);
            TECCCert.myECCCertName.clear();
            ClearIdentityPassword();
            ForgetCachedPin();
            if (state != Absent) BeOwn(Alice, state == Unlocked);
            // The signer is asked for; a person who does not know the password cancels.
            if (state == Locked)
                ExpectSecret(
                    PasswordTitle,
                    "Enter the password for your certificate to sign this file:\nalice@example.org",
                    "", true);

            ASSERT_EQ(Export(row.Mode, box), expected.Code);
            EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
            if (expected.Code != 0) {
                EXPECT_FALSE(rtl::FileExists(box));
                continue;
            }
            const std::unique_ptr<rtl::TJSONObject> m = ManifestOf(box);
            EXPECT_EQ(ObjectAt(*m, "payload").Get("isEncrypted")->ToJSON(),
                      row.Encrypted ? "true" : "false");
            EXPECT_EQ(Entries(*m), row.Access);
            EXPECT_EQ(Root(*m), expected.Root);
            EXPECT_EQ(ObjectAt(*m, "payload.source").Get("mimeType")->Value(),
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document");

            const std::string way = row.Way;
            const std::vector<std::string> opener =
                way == "clear"      ? std::vector<std::string>{"none"}
                : way == "PIN"      ? std::vector<std::string>{"pass", Pin}
                : way == "identity" ? std::vector<std::string>{"key", Bob.PlainKey, Bob.Id}
                                    : std::vector<std::string>{"key", GenericKey, GenericId};
            const testkit::ProgramResult python = testkit::RunTdfReader(box, Input, opener);
            EXPECT_EQ(python.output, "ok\n");

            // Opened where the recipient is the own identity: only the way the entries call
            // for may ask anything.
            BeOwn(Bob, way == "identity");
            ForgetCachedPin();
            if (way == "PIN")
                ExpectSecret("Sorvane - PIN", "Enter the PIN of report.docx.tdf:", Pin);
            bool verified = false;
            EXPECT_EQ(Open(box, true, verified), crDone);
            EXPECT_TRUE(verified);
            EXPECT_EQ(rtl::ReadFileBytes(Output()), Content);
            EXPECT_EQ(ModeOf(Output()), 0600u);
        }
    }
}

TEST_F(FileProtectionTest, MarkingGetsItsDefaults) {
    struct {
        const char* Marking;
        const char* Originator;
        const char* Org;
        const char* Class;
    } const cases[] = {
        {"", "", "Sorvane", "O"},
        {"", "ACME", "ACME", "O"},
        {"not json", "ACME", "ACME", "O"},
        {"[1,2]", "", "Sorvane", "O"},
        {R"({"class":"","org":null,"rel":["GBR"]})", "Home", "Home", "O"},
        {R"({"org":"Given","class":"C"})", "Home", "Given", "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Marking);
        const std::string box = File("marked.tdf");
        ASSERT_EQ(
            ExportProtectedFile(Input, box, "Generic", {}, c.Originator, {}, c.Marking, "", ""),
            crDone);
        const std::unique_ptr<rtl::TJSONObject> m = ManifestOf(box);
        EXPECT_EQ(ObjectAt(*m, "assertions.oRIVA").Get("org")->Value(), c.Org);
        EXPECT_EQ(ObjectAt(*m, "assertions.oRIVA").Get("class")->Value(), c.Class);
    }
}

TEST_F(FileProtectionTest, ExportRefusals) {
    BeOwn(Alice, true);
    const std::string box = File("refused.tdf");
    const auto cantLoad = [&](const std::string& name) {
        ExpectBox(vcl::mtError,
                  "Could not load the public certificate for " + name + ". Export was cancelled.");
    };
    cantLoad("carol@example.org");
    EXPECT_EQ(Export("ECC", box, {"bob@example.org", "carol@example.org"}),
              crRecipientCertificateMissing);
    // A name that is no plain file name never reaches the folder above.
    rtl::WriteFileAtomic(Scratch("roaming/evil.crt"),
                         rtl::ReadFileBytes(Folder() + "bob@example.org.crt"));
    cantLoad("../evil");
    EXPECT_EQ(Export("ECC", box, {"../evil"}), crRecipientCertificateMissing);
    EXPECT_EQ(Export("ECC", box, {}), crRecipientCertificateMissing);
    // Own files gone: no signer for certificate recipients.
    rtl::DeleteFile(Folder() + "alice@example.org.key");
    EXPECT_EQ(Export("ECC", box), crNoSigningIdentity);
    EXPECT_FALSE(rtl::FileExists(box));

    // The input missing, or a password mode without a password.
    Input = File("missing.docx");
    EXPECT_EQ(Export("Generic", box), crEncryptFailed);
    Input = File("report.docx");
    EXPECT_EQ(Export("SessionKey", box, {}, "", ""), crEncryptFailed);
    EXPECT_FALSE(rtl::FileExists(box));
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);

    // Without the generic recipient, the modes that need it raise, naming the setting.
    SetGenericSetting("");
    EXPECT_EQ(testkit::ErrorOf([&] { Export("Generic", box); }),
              "The generic recipient is not installed: the machine setting \"GenericRecipientKey\" "
              "names no key file.");
    SetGenericSetting(Scratch("install/gone.key"));
    TECCCert.myECCCertName.clear();
    EXPECT_EQ(testkit::ErrorOf([&] { Export("None", box); }),
              "The generic recipient's key file named by the machine setting "
              "\"GenericRecipientKey\" does not exist: " +
                  Scratch("install/gone.key"));
    // Only the machine's setting counts.
    {
        win::TRegistry user;
        user.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(user.OpenKey("\\SOFTWARE\\SOR_VANE", true));
        user.WriteString(GenericRecipientKeyValue, GenericKey);
    }
    EXPECT_NE(testkit::ErrorOf([&] { GenericRecipientId(); }), "");
    SetGenericSetting(GenericKey);
    EXPECT_EQ(GenericRecipientId(), GenericId);
}

TEST_F(FileProtectionTest, GenericEntryWinsOverCertificates) {
    auto generic = LoadGenericRecipient();
    auto bob = LoadPublicCertificate(Folder() + "bob@example.org.crt");
    testkit::WriteContainer(File("both.tdf"),
                            {.Content = Content, .Recipients = {bob.get(), generic.get()}});
    BeOwn(Alice, false);  // a password prompt would fail the test
    EXPECT_EQ(Open(File("both.tdf")), crDone);
    EXPECT_EQ(rtl::ReadFileBytes(Output()), Content);
}

TEST_F(FileProtectionTest, OpeningWithTheOwnIdentity) {
    auto bob = LoadPublicCertificate(Folder() + "bob@example.org.crt");
    const std::string forBob = File("for-bob.tdf");
    testkit::WriteContainer(forBob, {.Content = Content, .Recipients = {bob.get()}});

    // Certificate entries of other people only: the password is asked, then the file is
    // not for this certificate. The right password stays.
    BeOwn(Alice, false);
    ExpectSecret(PasswordTitle, "Enter password for your certificate:\nalice@example.org",
                 Alice.Password);
    ExpectBox(vcl::mtError, NotForYou);
    EXPECT_EQ(Open(forBob), crDecryptFailed);
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), Alice.Password);

    // A wrong password: the box offers another try; Cancel then gives up.
    BeOwn(Bob, false);
    ExpectSecret(PasswordTitle, "bob@example.org", "wrong");
    ExpectWrongPasswordBox("bob@example.org", vcl::mrOk);
    ExpectSecret(PasswordTitle, "bob@example.org", "still wrong");
    ExpectWrongPasswordBox("bob@example.org", vcl::mrCancel);
    EXPECT_EQ(Open(forBob), crWrongPassword);
    EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());
    ExpectSecret(PasswordTitle, "bob@example.org", "wrong");
    ExpectWrongPasswordBox("bob@example.org", vcl::mrOk);
    ExpectSecret(PasswordTitle, "bob@example.org", Bob.Password);
    EXPECT_EQ(Open(forBob), crDone);
    EXPECT_EQ(rtl::ReadFileBytes(Output()), Content);
    // Cached now: no prompt on the next file.
    EXPECT_EQ(Open(forBob), crDone);

    ClearIdentityPassword();
    ExpectSecret(PasswordTitle, "bob@example.org", "", true);
    EXPECT_EQ(Open(forBob), crCancelled);
    // No own identity, or its key gone.
    TECCCert.myECCCertName.clear();
    EXPECT_EQ(Open(forBob), crPrivateKeyMissing);
    BeOwn(Bob, true);
    rtl::DeleteFile(Folder() + "bob@example.org.key");
    EXPECT_EQ(Open(forBob), crPrivateKeyMissing);
    EXPECT_FALSE(rtl::FileExists(Output()));
}

TEST_F(FileProtectionTest, CachedPinIsTriedFirst) {
    ASSERT_EQ(Export("SessionKey", File("first.tdf"), {}, "", "1111"), crDone);
    ASSERT_EQ(Export("SessionKey", File("second.tdf"), {}, "", "2222"), crDone);
    ExpectSecret("Sorvane - PIN", "Enter the PIN of first.tdf:", "1111");
    EXPECT_EQ(Open(File("first.tdf")), crDone);
    EXPECT_EQ(CachedPin.Reveal(), "1111");
    // The cached PIN does not open the second file: the prompt names that file.
    ExpectSecret("Sorvane - Wrong PIN",
                 "This is not the PIN of second.tdf.\nEnter the PIN:", "3333");
    ExpectSecret("Sorvane - Wrong PIN",
                 "This is not the PIN of second.tdf.\nEnter the PIN:", "2222");
    EXPECT_EQ(Open(File("second.tdf")), crDone);
    EXPECT_EQ(rtl::ReadFileBytes(Output()), Content);
    EXPECT_EQ(CachedPin.Reveal(), "2222");

    // A PIN with a character Windows-1252 lacks opens the file it was set on.
    ASSERT_EQ(Export("SessionKey", File("third.tdf"), {}, "", "ключ"), crDone);
    ForgetCachedPin();
    ExpectSecret("Sorvane - PIN", "third.tdf", "ключ");
    EXPECT_EQ(Open(File("third.tdf")), crDone);

    // No PIN given.
    ForgetCachedPin();
    ExpectSecret("Sorvane - PIN", "first.tdf", "", true);
    EXPECT_EQ(Open(File("first.tdf")), crCancelled);
}

TEST_F(FileProtectionTest, IntegrityQuestion) {
    const std::string box = File("pin.tdf");
    const auto flipCiphertext = [](TdfTamper& t) { t.Entry("0.payload")[0] ^= 0x01; };
    const auto changeMarking = [](TdfTamper& t) {
        t.EditManifest(
            [](rtl::TJSONObject& m) { SetMember(m, "assertions.oRIVA", "class", Json("\"U\"")); });
    };
    struct {
        const char* Name;
        std::function<void(TdfTamper&)> Tamper;
        bool AllowOverride;
        const char* Answer;  // the button of the question, "" when none is shown
        std::int32_t Code;
        bool Verified;
        std::string Box;  // the error box, "" when none
    } const cases[] = {
        {"changed manifest, opened anyway", changeMarking, true, "Try opening anyway", crDone,
         false, ""},
        {"changed manifest, cancelled", changeMarking, true, "Cancel", crCancelled, true, ""},
        // The second attempt fails too: its box, and no new PIN prompt.
        {"changed payload, opened anyway", flipCiphertext, true, "Try opening anyway",
         crDecryptFailed, false,
         std::string(Modified) + "\rSegment Integrity Check Failed (Bad Password or Corrupt Data)"},
        {"changed payload, no override", flipCiphertext, false, "", crDecryptFailed, true,
         std::string(Modified) + "\rPayload hash validation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Export("SessionKey", box), crDone);
        TdfTamper t(box);
        c.Tamper(t);
        t.Save();
        ForgetCachedPin();
        ExpectSecret("Sorvane - PIN", "pin.tdf", Pin);
        const std::string firstFault = c.Box.empty() ? "Root integrity HMAC validation failed."
                                                     : "Payload hash validation failed.";
        if (*c.Answer) ExpectIntegrityQuestion(c.Answer, firstFault);
        if (!c.Box.empty()) ExpectBox(vcl::mtError, c.Box);
        bool verified = true;
        EXPECT_EQ(Open(box, c.AllowOverride, verified), c.Code);
        EXPECT_EQ(verified, c.Verified);
        EXPECT_EQ(rtl::FileExists(Output()), c.Code == crDone);
        // The PIN was right: it stays.
        EXPECT_EQ(CachedPin.Reveal(), Pin);
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    }

    // A generic container whose payload was changed: one box, then 16.
    ASSERT_EQ(Export("Generic", box), crDone);
    TdfTamper t(box);
    flipCiphertext(t);
    t.Save();
    ExpectBox(vcl::mtError, std::string(Modified) + "\rPayload hash validation failed.");
    EXPECT_EQ(OpenProtectedFileStrict(box, Output()), crDecryptFailed);
}

TEST_F(FileProtectionTest, FilesThatAreNoContainers) {
    rtl::WriteFileAtomic(File("legacy.zel"), R"({"type":"zel","data":"..."})");
    rtl::WriteFileAtomic(File("short.zip"), "PK\x03");
    rtl::WriteFileAtomic(File("fake.zip"), std::string("PK\x03\x04") + " not really a ZIP file");
    rtl::WriteFileAtomic(File("text.txt"), "just text");
    bool verified = true;
    EXPECT_EQ(OpenProtectedFileLenient(File("legacy.zel"), Output(), verified), crNotTdfFile);
    EXPECT_FALSE(verified);
    EXPECT_EQ(OpenProtectedFileStrict(File("legacy.zel"), Output()), crLegacyFormat);
    EXPECT_FALSE(IsZipFile(File("short.zip")));
    EXPECT_EQ(OpenProtectedFileStrict(File("short.zip"), Output()), crNotTdfFile);
    EXPECT_EQ(OpenProtectedFileStrict(File("text.txt"), Output()), crNotTdfFile);
    EXPECT_EQ(OpenProtectedFileLenient(File("fake.zip"), Output(), verified), crNoSorvaneHeader);
    EXPECT_FALSE(IsLegacyZelFile(File("text.txt")));
    EXPECT_NE(testkit::ErrorOf([&] { OpenProtectedFileStrict(File("none.tdf"), Output()); }), "");

    // Neither "cert" nor "pass" entries: no way to open it, and nothing is asked.
    ASSERT_EQ(Export("SessionKey", File("other.tdf")), crDone);
    TdfTamper t(File("other.tdf"));
    t.EditManifest(
        [](rtl::TJSONObject& m) { SetMember(KeyAccess(m, 0), "", "accessMode", Json("\"kas\"")); });
    t.Save();
    EXPECT_EQ(Open(File("other.tdf")), crUnknownMethod);
    // A manifest that does not parse is the caller's error.
    t.Set("0.manifest.json", testkit::ToBytes("{not json"));
    t.Save();
    EXPECT_NE(testkit::ErrorOf([&] { Open(File("other.tdf")); }), "");
}

TEST_F(FileProtectionTest, PublicCertificateTransfer) {
    const std::string box = File("alice.crt.tdf");
    EXPECT_EQ(ExportPublicCertificate(box, ""), crNoSigningIdentity);
    BeOwn(Alice, false);
    const std::string prompt =
        "Enter the password for your certificate to sign the public certificate transfer: "
        "alice@example.org";
    ExpectSecret(PasswordTitle, prompt, "", true);
    EXPECT_EQ(ExportPublicCertificate(box, ""), crCancelled);
    EXPECT_FALSE(rtl::FileExists(box));
    ExpectSecret(PasswordTitle, prompt, "wrong");
    ExpectWrongPasswordBox("alice@example.org", vcl::mrCancel);
    EXPECT_EQ(ExportPublicCertificate(box, ""), crWrongPasswordNotEncrypted);
    EXPECT_FALSE(rtl::FileExists(box));

    ExpectSecret(PasswordTitle, prompt, "wrong");
    ExpectWrongPasswordBox("alice@example.org", vcl::mrOk);
    ExpectSecret(PasswordTitle, prompt, Alice.Password);
    ASSERT_EQ(ExportPublicCertificate(box, "ACME"), crDone);
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), Alice.Password);
    const std::unique_ptr<rtl::TJSONObject> m = ManifestOf(box);
    EXPECT_EQ(ObjectAt(*m, "payload").Get("isEncrypted")->ToJSON(), "false");
    EXPECT_EQ(ObjectAt(*m, "payload.source").Get("mimeType")->Value(), "application/pkix-cert");
    EXPECT_EQ(ObjectAt(*m, "payload.source").Get("fileName")->Value(), "alice@example.org.crt");
    EXPECT_EQ(ObjectAt(*m, "assertions.oRIVA").Get("class")->Value(), "P");
    EXPECT_EQ(ObjectAt(*m, "assertions.oRIVA").Get("org")->Value(), "ACME");
    EXPECT_EQ(ObjectAt(*m, "rootSignature").Get("kid")->Value(), Alice.Id);
    TdfTamper t(box);
    EXPECT_EQ(std::string(t.Entry("0.metadata").begin(), t.Entry("0.metadata").end()),
              R"({"profile":"certificate-transfer"})");
    const testkit::ProgramResult python =
        testkit::RunTdfReader(box, Folder() + "alice@example.org.crt", {"none"});
    EXPECT_EQ(python.output, "ok\n");
}

TEST_F(FileProtectionTest, ByteStrings) {
    const TBytes data{'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2};
    const TBytes container = EncryptBytesForCertificate(data, Folder() + "bob@example.org.crt");
    ASSERT_GT(container.size(), 4u);
    EXPECT_EQ(container[0], 'P');
    EXPECT_EQ(DecryptBytesWithKeyFile(container, Folder() + "bob@example.org.key",
                                      rtl::SecretString(Bob.Password)),
              data);
    EXPECT_EQ(DecryptBytesWithKeyFile(container, Folder() + "bob@example.org.key",
                                      rtl::SecretString("wrong")),
              TBytes{});
    EXPECT_EQ(DecryptBytesWithKeyFile(container, Folder() + "alice@example.org.key",
                                      rtl::SecretString(Alice.Password)),
              TBytes{});
    EXPECT_EQ(DecryptBytesWithKeyFile({'x'}, Folder() + "bob@example.org.key",
                                      rtl::SecretString(Bob.Password)),
              TBytes{});
    EXPECT_EQ(testkit::ErrorOf([&] { EncryptBytesForCertificate(data, Folder() + "nobody.crt"); }),
              "Certificate not found: " + Folder() + "nobody.crt");
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

TEST_F(FileProtectionTest, IntegrityFaultsOfTheContainerLayer) {
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    auto bob = LoadPublicCertificate(Folder() + "bob@example.org.crt");
    auto bobKey =
        LoadCertificateWithKey(Folder() + "bob@example.org.crt", Folder() + "bob@example.org.key",
                               rtl::SecretString(Bob.Password));
    const char* const label = R"({"ocl":{"pol":"NATO","cls":"RESTRICTED"}})";
    using TTamper = std::function<void(TdfTamper&)>;
    const auto manifest = [](std::function<void(rtl::TJSONObject&)> edit) -> TTamper {
        return [edit](TdfTamper& t) { t.EditManifest(edit); };
    };
    // The label's copy outside the signed binding changed, and the manifest signed again
    // by the sender, so that only the binding notices.
    const TTamper relabel = [&](TdfTamper& t) {
        const testkit::Bytes& bytes = t.Entry("0.manifest.json");
        std::unique_ptr<TZTDFManifest> m =
            TZTDFManifest::FromJson(std::string(bytes.begin(), bytes.end()));
        std::unique_ptr<rtl::TJSONValue> assertion = Json(m->stanag4774);
        SetMember(ObjectAt(*assertion->AsObject(), "statement.value.ocl"), "", "cls",
                  Json("\"UNCLASSIFIED\""));
        m->stanag4774 = assertion->ToJSON();
        SignRootSignature(*m, sender.get(), {}, {});
        t.Set("0.manifest.json", testkit::ToBytes(m->ToJson()));
    };
    struct {
        const char* Name;
        testkit::ContainerSpec Spec;
        TTamper Tamper;
        bool AllowUnverified;
        const char* Message;
    } const cases[] = {
        {"payload byte",
         {.Recipients = {bob.get()}},
         [](TdfTamper& t) { t.Entry("0.payload")[0] ^= 1; },
         false,
         "Payload hash validation failed."},
        {"manifest value",
         {.Password = "pin"},
         manifest(
             [](rtl::TJSONObject& m) { SetMember(m, "assertions.oRIVA", "class", Json("\"U\"")); }),
         false,
         "Root integrity HMAC validation failed."},
        {"root signature",
         {.Recipients = {bob.get()}, .Sender = sender.get()},
         manifest(
             [](rtl::TJSONObject& m) { SetMember(m, "rootSignature", "sig", Json("\"AAAA\"")); }),
         false,
         "Root signature validation failed."},
        {"segment tag, opened anyway",
         {.Recipients = {bob.get()}},
         [](TdfTamper& t) { t.Entry("0.payload").back() ^= 1; },
         true,
         "Segment 0 authentication tag validation failed."},
        {"label binding",
         {.Recipients = {bob.get()}, .Sender = sender.get(), .Label = label},
         relabel,
         false,
         "STANAG 4778 binding validation failed: label copies differ"},
        {"iteration count too low",
         {.Password = "pin"},
         manifest([](rtl::TJSONObject& m) { SetMember(KeyAccess(m, 0), "", "p2c", Json("1000")); }),
         false,
         "PBKDF2 iteration count is too low: 1000."},
        {"iteration count too high",
         {.Password = "pin"},
         manifest(
             [](rtl::TJSONObject& m) { SetMember(KeyAccess(m, 0), "", "p2c", Json("3000000")); }),
         false,
         "TDF resource limit: PBKDF2 iteration count is too high."},
        {"resource limit",
         {.Recipients = {bob.get()}},
         manifest([](rtl::TJSONObject& m) {
             SetMember(m, "payload.source", "fileSize", Json("536870913"));
         }),
         false,
         "TDF resource limit: declared output size is invalid or too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string box = File("tampered.tdf");
        testkit::WriteContainer(box, c.Spec);
        TdfTamper t(box);
        c.Tamper(t);
        t.Save();
        std::string message;
        try {
            TTDFManager::DecryptFile(box, Output(),
                                     c.Spec.Password.empty() ? bobKey.get() : nullptr,
                                     rtl::SecretString(c.Spec.Password), c.AllowUnverified);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.Message);
        EXPECT_TRUE(IsTdfIntegrityFailure(message));
        EXPECT_EQ(DecryptFailureText(message), std::string(Modified) + "\r" + message);
    }

    // A stranger's key is no integrity fault.
    testkit::WriteContainer(File("for-sender.tdf"), {.Recipients = {sender.get()}});
    const std::string missing = tdftest::Outcome([&] {
        TTDFManager::DecryptFile(File("for-sender.tdf"), Output(), bobKey.get(), {}, false);
    });
    EXPECT_EQ(missing, "plain: Authorization missing.");
    EXPECT_FALSE(IsTdfIntegrityFailure("Authorization missing."));
    EXPECT_EQ(DecryptFailureText("Authorization missing."), NotForYou);
    EXPECT_EQ(DecryptFailureText("Decompression execution block fault."),
              "The certificate password was correct, but the SV-TDF file could not be decrypted.\r"
              "Decompression execution block fault.");
}

TEST_F(FileProtectionTest, ResultTextsAndMimeTypes) {
    EXPECT_EQ(CryptResultText(crDone), "Done.");
    EXPECT_EQ(CryptResultText(crCancelled), "Cancelled.");
    EXPECT_EQ(CryptResultText(crLegacyFormat),
              "This file was protected with an older Sorvane encryption method that is no longer "
              "supported. Please "
              "use an older version of Sorvane to decrypt it.");
    for (std::int32_t unknown : {-1, 2, 18, 63, 73})
        EXPECT_EQ(CryptResultText(unknown), "An unknown error occurred.") << unknown;
    EXPECT_EQ(MimeTypeForFile("/x/Report.DOCX"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(MimeTypeForFile("a.ppt"), "application/vnd.ms-powerpoint");
    EXPECT_EQ(MimeTypeForFile("a.pdf.txt"), "application/octet-stream");
    EXPECT_EQ(MimeTypeForFile("noextension"), "application/octet-stream");
}

}  // namespace

namespace {

TEST_F(FileProtectionTest, LabelTravelsWhenSwitchedOn) {
    Kit.Attach(ohaNone);
    Kit.FinishStartup();
    const std::string box = File("labelled.tdf");
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "labels on" : "labels off");
        CryptoControl.stanag4774Label = on;
        CryptoControl.stanag4774Policy = "ACME";
        ASSERT_EQ(Export("Generic", box), crDone);
        const std::unique_ptr<rtl::TJSONObject> m = ManifestOf(box);
        const rtl::TJSONValue* label = ObjectAt(*m, "assertions").Get("stanag4774");
        ASSERT_EQ(label != nullptr, on);
        if (on) {
            EXPECT_EQ(
                ObjectAt(*const_cast<rtl::TJSONValue*>(label)->AsObject(), "statement.value.ocl")
                    .Get("cls")
                    ->Value(),
                RealClass("R"));
            EXPECT_NE(RealClass("R"), "");
        }
        // Its binding holds for the payload as written.
        EXPECT_EQ(Open(box), crDone);
        EXPECT_EQ(rtl::ReadFileBytes(Output()), Content);
    }
}

}  // namespace
