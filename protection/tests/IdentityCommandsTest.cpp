// The module's identity commands, answered through the dialogs as a person answers them:
// the presence flags, the one question about a missing or replaced identity, the check of
// key and certificate, registering an existing identity (switching to one of the folder,
// a file that holds its key, a key without a password), the saved identity name in the
// user-data file, the recipient picker's result, and the identity window taking up a
// newly created identity.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/CheckLst.h"
#include "protection/CertificateManagement.h"
#include "protection/tests/ZelCryptFixture.h"

using namespace sorvane;

namespace {

const char* const Address = "erin@example.org";
const char* const WizardTitle = "Generate Certificate for you";
const char* const RegisterTitle = "Register My Certificate";

class IdentityCommandsTest : public zeltest::ZelCryptTest {
  protected:
    void SetUp() override {
        ZelCryptTest::SetUp();
        Module = &Kit.Attach(ohaWord);
    }

    void Own(const std::string& name) {
        Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":")" + name + R"("}})");
    }
    std::string UserData() const { return LoadJsonFile(Kit.UserDataFile())->ToJSON(); }

    // The creation wizard, answered to the end.
    void ExpectWizard(const std::string& address, const std::string& password) {
        ExpectBox(vcl::mtInformation,
                  "Your Digital Certificate will be created now. This is a short process:\r 1. "
                  "Enter your SMTP "
                  "(Email) address\r 2. Enter and REMEMBER the password for protecting the private "
                  "part of your "
                  "certificate");
        Kit.Dialogs().Expect(WizardTitle, [=](vcl::TDialogUser& u) {
            u.Type("Value", address);
            u.Click("OK");
        });
        ExpectSecret(WizardTitle, "Enter your certificate password (with minimum 10 characters)",
                     password);
        Kit.Dialogs().Expect("Information", [](vcl::TDialogUser& u) { u.Click("OK"); });
    }
    void ExpectFile(const std::string& title, const std::string& path,
                    const std::string& folder = {}) {
        Kit.Dialogs().Expect(title, [=](vcl::TDialogUser& u) {
            if (!folder.empty()) {
                EXPECT_EQ(u.Control("Folder").Text(), folder);
            }
            if (path.empty()) {
                u.Click("Cancel");
                return;
            }
            u.Type("FileName", path);
            u.Click("Open");
        });
    }
    void ExpectName(const std::string& filled, const std::string& answer) {
        Kit.Dialogs().Expect(RegisterTitle, [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Value").Text(), filled);
            u.Type("Value", answer);
            u.Click("OK");
        });
    }

    TAddInModule* Module = nullptr;
};

TEST_F(IdentityCommandsTest, PresenceFlagsFollowTheUserDataFile) {
    MakeParty("full", "password 1");
    MakeParty("nokey", "password 1");
    rtl::DeleteFile(Folder() + "nokey.key");
    MakeParty("nocrt", "password 1");
    rtl::DeleteFile(Folder() + "nocrt.crt");
    struct TCase {
        std::string Name;
        std::int32_t Flags;
    };
    for (const TCase& c : std::vector<TCase>{{"full", 0},
                                             {"nokey", 2},
                                             {"nocrt", 4},
                                             {"nobody", 6},
                                             {"", 7},
                                             {"../full", 6},
                                             {"-", 6}}) {
        SCOPED_TRACE(c.Name);
        TECCCert.myECCCertName = "stale";
        Own(c.Name);
        EXPECT_EQ(Module->ECCCertTestOwnCert(), c.Flags);
        EXPECT_EQ(TECCCert.myECCCertName, c.Name);
    }
    Kit.RemoveUserData();
    EXPECT_THROW(Module->ECCCertTestOwnCert(), std::exception);
}

TEST_F(IdentityCommandsTest, AnIncompleteIdentityGetsOneQuestion) {
    const std::string missing =
        std::string("\r") + Folder() +
        "\rShould a new Certificate be created?\r(if YES a new Certificate will be created; "
        "if NO you need to copy the Private Key back in the above folder";
    MakeParty("nokey", "password 1");
    rtl::DeleteFile(Folder() + "nokey.key");
    MakeParty("nocrt", "password 1");
    rtl::DeleteFile(Folder() + "nocrt.crt");
    struct TCase {
        std::string Name;
        vcl::TMsgDlgType Kind;
        std::string Text;
        int Refusal;
    };
    const std::vector<TCase> cases = {
        {"", vcl::mtInformation,
         "You have not yet created a Digital Certificate (Public/Private Key-Pair) to encrypt "
         "attachments.\r(press "
         "OK to create the certificate now, or Cancel)",
         vcl::mrCancel},
        // Both files missing: the private key's message only.
        {"nobody", vcl::mtWarning,
         "The Private Key of your Certificate is not fully available in the necessary folder:" +
             missing,
         vcl::mrNo},
        {"nokey", vcl::mtWarning,
         "The Private Key of your Certificate is not fully available in the necessary folder:" +
             missing,
         vcl::mrNo},
        {"nocrt", vcl::mtWarning,
         "The Public Key of your Certificate is not fully available in the necessary folder:" +
             missing,
         vcl::mrNo},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Own(c.Name);
        for (bool generate : {false, true}) {
            ExpectBox(c.Kind, c.Text, c.Refusal);
            EXPECT_FALSE(Module->ECCCertCheckOwnCert(generate));
        }
    }
    // Accepted, the wizard creates the identity and its name is saved.
    Own("nobody");
    ExpectBox(
        vcl::mtWarning,
        "The Private Key of your Certificate is not fully available in the necessary folder:" +
            missing,
        vcl::mrYes);
    ExpectWizard(Address, "new password 1");
    EXPECT_TRUE(Module->ECCCertCheckOwnCert(false));
    EXPECT_EQ(OwnCertificateName(), Address);
    EXPECT_EQ(Module->ECCCertTestOwnCert(), 0);
}

TEST_F(IdentityCommandsTest, ReplacingACompleteIdentity) {
    MakeParty(Address, "password 1");
    Own(Address);
    const std::string question =
        std::string("You have a Digital Certificate for: ") + Address +
        "\rthe certificate is in the folder: " + Folder() +
        "\rShould a new Certificate be created? if so the current one will be overwritten "
        "and cannot be used anymore\"\r(WARNING: if YES the current Certificate will be "
        "overwritten)\r(if NO the current Certificate will stay in place)";
    // Without generate nothing is asked.
    EXPECT_TRUE(Module->ECCCertCheckOwnCert(false));
    const std::string before = rtl::ReadFileBytes(Folder() + Address + ".crt");
    const std::string data = UserData();
    ExpectBox(vcl::mtWarning, question, vcl::mrNo);
    EXPECT_TRUE(Module->ECCCertCheckOwnCert(true));
    EXPECT_EQ(rtl::ReadFileBytes(Folder() + Address + ".crt"), before);
    EXPECT_EQ(UserData(), data);

    ExpectBox(vcl::mtWarning, question, vcl::mrYes);
    ExpectWizard(Address, "other password 2");
    Module->GenerateMyCertificate();
    EXPECT_NE(rtl::ReadFileBytes(Folder() + Address + ".crt"), before);
    EXPECT_TRUE(Module->testECCCert(Address, rtl::SecretString("other password 2")));
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), "other password 2");
}

TEST_F(IdentityCommandsTest, CheckingKeyAndCertificate) {
    MakeParty("me", "password 1");
    MakeParty("other", "password 1");
    EXPECT_TRUE(Module->testECCCert("me", rtl::SecretString("password 1")));
    EXPECT_FALSE(Module->testECCCert("me", rtl::SecretString("password 2")));
    // A key that belongs to another certificate.
    rtl::CopyFile(Folder() + "other.key", Folder() + "me.key", false);
    EXPECT_FALSE(Module->testECCCert("me", rtl::SecretString("password 1")));
    EXPECT_THROW(Module->testECCCert("nobody", rtl::SecretString("password 1")), std::exception);
}

TEST_F(IdentityCommandsTest, VerifyingAsksAndKeepsNothing) {
    MakeParty("me", "password 1");
    Own("me");
    const std::string prompt = "Enter the password for your identity: me";
    ExpectSecret("Verify My Certificate", prompt, "password 1");
    ExpectBox(vcl::mtInformation, "Your Certificate (me) and Key are matching and work properly");
    Module->VerifyMyCertificate();
    ExpectSecret("Verify My Certificate", prompt, "wrong");
    ExpectBox(vcl::mtWarning,
              "The identity password is not correct, or the certificate and private key do not "
              "match.\r(please "
              "try again)");
    Module->VerifyMyCertificate();
    ExpectSecret("Verify My Certificate", prompt, "", true);
    Module->VerifyMyCertificate();
    EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());

    const std::string folder = std::string("\r") + Folder() + "\r";
    Own("");
    ExpectBox(vcl::mtWarning,
              "You have not yet created a Digital Certificate.\r(use Generate New in Certificate "
              "Management)");
    Module->VerifyMyCertificate();
    Own("nobody");
    ExpectBox(vcl::mtWarning,
              "The Private Key of your Certificate is not in the necessary folder:" + folder +
                  "(copy the Private Key back in the above folder)");
    Module->VerifyMyCertificate();
    rtl::DeleteFile(Folder() + "me.crt");
    Own("me");
    ExpectBox(vcl::mtWarning, "The Public Key of your Certificate is not in the necessary folder:" +
                                  folder + "(copy the Public Key back in the above folder)");
    Module->VerifyMyCertificate();
    EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());
}

TEST_F(IdentityCommandsTest, RegisteringAnIdentityOfTheFolderOnlySwitchesTheName) {
    MakeParty("second", "password 2");
    TECCCert.myECCCertPasswd.Assign("password of the first");
    Own("first");
    // Chosen by its name alone: the dialog starts in the identity folder.
    ExpectFile("Select your Certificate (PEM format)", "second.crt",
               rtl::ExcludeTrailingPathDelimiter(Folder()));
    ExpectBox(vcl::mtInformation, "Certificate selected successfully as: second");
    Module->RegisterMyCertificate();
    EXPECT_EQ(TECCCert.myECCCertName, "second");
    EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());
    EXPECT_EQ(OwnCertificateName(), "second");
}

TEST_F(IdentityCommandsTest, RegisteringAFileThatHoldsItsKey) {
    // The key and the certificate in one file outside the folder; the user-data file has
    // other members and an "ECC" with more than the name.
    testkit::KeyAndCert pair = testkit::MakeSelfSigned("EC:P-384", "Frank");
    testkit::CertSpec spec;
    spec.Subject = {{"CN", "Frank"}, {"emailAddress", " frank@example.org "}};
    TX509Ptr cert = testkit::MakeCertificate(pair.Key.get(), spec);
    const std::string both = File("frank.pem");
    rtl::WriteFileAtomic(both, testkit::CertificatePEM(cert.get()) +
                                   testkit::PrivateKeyPEM(pair.Key.get(), "key pass 12"));
    Kit.WriteUserData(
        R"({"categories":["a"],"ECC":{"myCert":"old","extra":1},"keywords":[],"zzz":{"b":2}})");

    ExpectFile("Select your Certificate (PEM format)", both);
    ExpectName("frank@example.org", " frank ");
    ExpectSecret(RegisterTitle,
                 "Enter the password protecting the private key (leave blank if none)",
                 "key pass 12");
    ExpectBox(vcl::mtInformation, "Certificate registered successfully as: frank");
    Module->RegisterMyCertificate();
    EXPECT_EQ(TECCCert.myECCCertName, "frank");
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), "key pass 12");
    // "ECC" is replaced whole (its other member goes); the merge-save keeps every other
    // member as it was.
    EXPECT_EQ(UserData(),
              R"({"categories":["a"],"ECC":{"myCert":"frank"},"keywords":[],"zzz":{"b":2}})");
    EXPECT_EQ(Module->ECCCertTestOwnCert(), 0);
    EXPECT_TRUE(Module->testECCCert("frank", rtl::SecretString("key pass 12")));
}

TEST_F(IdentityCommandsTest, RegisteringACertificateWithItsKeyBesideAndNoPassword) {
    testkit::KeyAndCert pair = testkit::MakeSelfSigned("EC:P-256", "Gina");
    rtl::ForceDirectories(File("gina"));
    const std::string crt = File("gina/gina.cer");
    rtl::WriteFileAtomic(crt, testkit::CertificatePEM(pair.Cert.get()));
    rtl::WriteFileAtomic(File("gina/gina.pem"), testkit::PrivateKeyPEM(pair.Key.get()));
    Own("");
    // Cancelling any step registers nothing.
    ExpectFile("Select your Certificate (PEM format)", "");
    Module->RegisterMyCertificate();
    ExpectFile("Select your Certificate (PEM format)", crt);
    ExpectFile("Select the matching Private Key (PEM format)", "", File("gina"));
    Module->RegisterMyCertificate();
    EXPECT_EQ(OwnCertificateName(), "");

    // No address in the certificate and no Outlook profile: the file's name is proposed.
    ExpectFile("Select your Certificate (PEM format)", crt);
    ExpectFile("Select the matching Private Key (PEM format)", "gina",
               File("gina"));  // ".pem" added
    ExpectName("gina", "gina");
    ExpectSecret(RegisterTitle, "leave blank if none", "");
    // A key without a password is stored under a new one.
    ExpectSecret(WizardTitle, "Enter your certificate password (with minimum 10 characters)",
                 "fresh pass 1");
    ExpectBox(vcl::mtInformation, "Certificate registered successfully as: gina");
    Module->RegisterMyCertificate();
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), "fresh pass 1");
    EXPECT_EQ(OwnCertificateName(), "gina");
    EXPECT_TRUE(Module->testECCCert("gina", rtl::SecretString("fresh pass 1")));
    EXPECT_EQ(ModeOf(Folder() + "gina.key"), 0600u);
}

TEST_F(IdentityCommandsTest, RecipientsThePersonTicksWithTheOwnIdentity) {
    Own("me");
    ExpectBox(vcl::mtError,
              "You have no certificates in your Certificate Store.\r(ask the recipients to send "
              "you their Sorvane "
              "PUBLIC key and save it in the following folder:\r" +
                  Folder());
    EXPECT_EQ(Module->PromptForCertificateRecipients(), nullptr);

    for (const char* name : {"ann", "ben", "me"}) MakeParty(name, "password 1");
    auto tick = [&](std::vector<int> rows, const char* button = "btnOK") {
        Kit.Dialogs().Expect("Sorvane - Select recipients", [=](vcl::TDialogUser& u) {
            auto& list = dynamic_cast<vcl::TCheckListBox&>(u.Control("Recipients"));
            for (int row : rows) u.ClickAt("Recipients", 100, list.ItemRect(row).Top + 1);
            u.Click(button);
        });
        return Module->PromptForCertificateRecipients();
    };
    TECCCert.myECCCertName = "me";
    EXPECT_EQ(*tick({0, 1}), (std::vector<std::string>{"ann", "ben", "me"}));
    TECCCert.myECCCertName = "ME";
    EXPECT_EQ(*tick({2, 0}), (std::vector<std::string>{"ann", "me"}));
    TECCCert.myECCCertName.clear();
    EXPECT_EQ(*tick({1}), (std::vector<std::string>{"ben"}));
    EXPECT_EQ(tick({1}, "btnCancel"), nullptr);
}

TEST_F(IdentityCommandsTest, TheWindowTakesUpANewlyCreatedIdentity) {
    Own("");
    Kit.Dialogs().Expect("Sorvane - My identity and recipients", [&](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Control("lblCurrentName").Caption(), "No current certificate selected");
        EXPECT_FALSE(u.Control("btnVerify").Enabled());
        ExpectBox(
            vcl::mtInformation,
            "You have not yet created a Digital Certificate (Public/Private Key-Pair) to encrypt "
            "attachments.\r(press OK to create the certificate now, or Cancel)");
        ExpectWizard(Address, "password 12");
        u.Click("Create identity...");
        EXPECT_EQ(u.Control("lblCurrentName").Caption(), Address);
        EXPECT_TRUE(u.Control("btnVerify").Enabled());
        EXPECT_TRUE(u.Control("lblCurrentValidity").Caption().starts_with("valid until "));
        ExpectSecret("Verify My Certificate", Address, "password 12");
        ExpectBox(vcl::mtInformation, std::string("Your Certificate (") + Address +
                                          ") and Key are matching and work properly");
        u.Click("Check my identity");
        u.Click("Close");
    });
    Module->ShowCertificateManagement();
    EXPECT_EQ(OwnCertificateName(), Address);
}

}  // namespace
