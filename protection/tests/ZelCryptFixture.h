#pragma once
// The world of the file-protection and identity tests: the module kit's folders, registry
// and scripted dialogs, a generic recipient installed in the machine setting, identities
// made with the test key factory (not with the code under test), and responders that
// answer the prompts and boxes while keeping every text they were shown.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/Registry.h"
#include "protection/zelCrypt.h"
#include "testkit/CertFactory.h"
#include "testkit/ModuleKit.h"
#include "testkit/TdfTamper.h"

namespace zeltest {

// A key pair and certificate written as an identity: the certificate and the encrypted
// key in the identity folder, and the key once more unencrypted in the scratch folder for
// the independent reader.
struct TParty {
    std::string Name;
    std::string Password;
    std::string Id;        // the certificate id
    std::string PlainKey;  // the unencrypted key file, outside the identity folder
};

class ZelCryptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rtl::ForceDirectories(Kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", Kit.ScratchPath("run").c_str(), 1);
        ::setenv("SORVANE_EVENTLOG", Kit.ScratchPath("eventlog.jsonl").c_str(), 1);
        rtl::ForceDirectories(Kit.ScratchPath("files"));
        sorvane::TECCCert.myECCCertName.clear();
        sorvane::ClearIdentityPassword();
        sorvane::ForgetCachedPin();
    }

    std::string Scratch(const std::string& name) const { return Kit.ScratchPath(name); }
    std::string File(const std::string& name) const { return Kit.ScratchPath("files/" + name); }
    std::string Folder() const { return sorvane::IdentityFolder(); }

    // The generic recipient's pair as an installation lays it down, named by the machine
    // setting.
    void InstallGeneric() {
        testkit::KeyAndCert pair = testkit::MakeSelfSigned("EC:P-256", "Generic Recipient");
        rtl::ForceDirectories(Scratch("install"));
        GenericKey = Scratch("install/generic.key");
        rtl::WriteFileAtomic(GenericKey, testkit::PrivateKeyPEM(pair.Key.get()));
        rtl::WriteFileAtomic(Scratch("install/generic.crt"),
                             testkit::CertificatePEM(pair.Cert.get()), 0644);
        GenericId = testkit::CertificateSha256(pair.Cert.get());
        SetGenericSetting(GenericKey);
    }
    static void SetGenericSetting(const std::string& path) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\SOR_VANE", true));
        if (path.empty())
            reg.DeleteValue(sorvane::GenericRecipientKeyValue);
        else
            reg.WriteString(sorvane::GenericRecipientKeyValue, path);
    }

    TParty MakeParty(const std::string& name, const std::string& password,
                     const std::string& kind = "EC:P-256") {
        testkit::KeyAndCert pair = testkit::MakeSelfSigned(kind, name);
        rtl::ForceDirectories(Folder(), true);
        rtl::WriteFileAtomic(Folder() + name + ".crt", testkit::CertificatePEM(pair.Cert.get()),
                             0644);
        rtl::WriteFileAtomic(Folder() + name + ".key",
                             testkit::PrivateKeyPEM(pair.Key.get(), password));
        TParty party{name, password, testkit::CertificateSha256(pair.Cert.get()),
                     Scratch(name + ".plain.key")};
        rtl::WriteFileAtomic(party.PlainKey, testkit::PrivateKeyPEM(pair.Key.get()));
        return party;
    }
    // Makes the party this process's own identity, its password cached or not.
    static void BeOwn(const TParty& party, bool unlocked) {
        sorvane::TECCCert.myECCCertName = party.Name;
        if (unlocked)
            sorvane::TECCCert.myECCCertPasswd.Assign(party.Password);
        else
            sorvane::ClearIdentityPassword();
    }

    // ---- the person at the dialogs ----

    // A secret prompt of that title whose prompt holds the text; answered with the secret,
    // or cancelled when cancel.
    void ExpectSecret(const std::string& title, const std::string& prompt,
                      const std::string& secret, bool cancel = false) {
        Kit.Dialogs().Expect(title, [=, this](vcl::TDialogUser& u) {
            Shown.push_back(u.Caption() + "\n" + u.Text());
            EXPECT_NE(u.Text().find(prompt), std::string::npos) << u.Text();
            if (cancel) {
                u.Click("Cancel");
                return;
            }
            u.Type("Secret", secret);
            u.Click("OK");
        });
    }
    // A message box of that kind and text, answered by its button of that result.
    void ExpectBox(vcl::TMsgDlgType kind, const std::string& text, int answer = vcl::mrOk) {
        Kit.Dialogs().Expect({}, [=, this](vcl::TDialogUser& u) {
            Shown.push_back(u.Caption() + "\n" + u.Text());
            const auto* box = dynamic_cast<const vcl::TMessageForm*>(&u.Form());
            ASSERT_NE(box, nullptr) << u.Caption() << ": " << u.Text();
            EXPECT_EQ(box->Kind(), kind);
            EXPECT_EQ(box->Message(), text);
            for (int i = 0; i < box->ControlCount(); ++i)
                if (const auto* b = dynamic_cast<const vcl::TButton*>(box->Controls(i));
                    b && b->ModalResult() == answer) {
                    u.Click(b->Name());
                    return;
                }
            ADD_FAILURE() << "no button with the result " << answer;
        });
    }
    // The integrity question, answered by its button.
    void ExpectIntegrityQuestion(const std::string& button, const std::string& details) {
        Kit.Dialogs().Expect("Sorvane - Integrity not validated", [=, this](vcl::TDialogUser& u) {
            Shown.push_back(u.Caption() + "\n" + u.Text());
            EXPECT_NE(u.Text().find("Details: " + details), std::string::npos) << u.Text();
            u.Click(button);
        });
    }
    void ExpectWrongPasswordBox(const std::string& name, int answer) {
        ExpectBox(vcl::mtWarning,
                  "You entered a wrong password for the certificate " + name +
                      "\r(try again to enter the correct password or cancel)",
                  answer);
    }

    // Files directly in the private temporary folder.
    std::vector<std::string> TempLeftovers() const {
        const std::string folder = Scratch("run/sorvane");
        return rtl::DirectoryExists(folder) ? rtl::ListFiles(folder, "*")
                                            : std::vector<std::string>{};
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    testkit::TModuleKit Kit;
    std::string GenericKey;
    std::string GenericId;
    // Caption and text of every dialog the responders answered.
    std::vector<std::string> Shown;
};

// The manifest of a container as an object.
inline std::unique_ptr<rtl::TJSONObject> ManifestOf(const std::string& container) {
    testkit::TdfTamper t(container);
    const testkit::Bytes& bytes = t.Entry("0.manifest.json");
    std::unique_ptr<rtl::TJSONValue> v = testkit::Json(std::string(bytes.begin(), bytes.end()));
    return std::unique_ptr<rtl::TJSONObject>(static_cast<rtl::TJSONObject*>(v.release()));
}

}  // namespace zeltest
