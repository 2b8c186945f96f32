#pragma once
// The world of the file-command tests: a module attached stand-alone as the agent's,
// loaded with a configuration of three levels, two nations and two categories, labels
// switched on; a folder of files; the own identity made with the test key factory; the
// shell calls and toasts recorded; and every dialog scripted.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/Registry.h"
#include "protection/zelCrypt.h"
#include "testkit/CertFactory.h"
#include "testkit/ModuleKit.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/PdfFixture.h"
#include "tool/AgentModule.h"

namespace tooltest {

using TEdit = std::function<void(rtl::TJSONObject&)>;

inline void SetJson(rtl::TJSONObject& obj, const std::string& name, const std::string& json) {
    sorvane::JsonSetValue(obj, name, sorvane::ParseJsonStrict(json, name));
}
inline TEdit Section(const std::string& name, const std::string& json) {
    return [=](rtl::TJSONObject& c) { SetJson(c, name, json); };
}
inline const TEdit LabelsOff = Section("crypto_control", R"({ "allowEncryption": true })");
inline const TEdit NoPropertyName =
    Section("sorvane_control", R"({ "propertyKeyName": "", "originator": "ACME" })");

inline std::string ToolConfiguration(const std::vector<TEdit>& edits) {
    std::unique_ptr<rtl::TJSONObject> config =
        sorvane::ParseJsonObject(testkit::SampleConfiguration(), "sample configuration");
    SetJson(*config, "sorvane_control", R"({ "propertyKeyName": "SorvaneMarking",
        "originator": "ACME", "default_marking": { "class": "R", "rel": ["GBR"] } })");
    SetJson(*config, "classifications", R"([
        { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "class-level": 1, "enabled": true },
        { "real": "  RESTRICTED ", "class": "R", "color": "clRed", "class-level": 3, "enabled": true },
        { "real": "CONFIDENTIAL", "class": "C", "color": "clBlue", "class-level": 4, "enabled": true }
    ])");
    SetJson(
        *config, "release_markings",
        R"([ { "real": "United Kingdom", "rel": "GBR" }, { "real": "United States", "rel": "USA" } ])");
    SetJson(*config, "categories",
            R"([ { "real": "Personnel", "cat": "PERS" }, { "real": "Medical", "cat": "MED" } ])");
    SetJson(*config, "crypto_control",
            R"({ "allowEncryption": true, "stanag4774": true, "stanag4774Policy": "Pellomar" })");
    for (const TEdit& edit : edits) edit(*config);
    return config->ToJSON();
}

// The generic recipient that every installation has, which opening any container needs:
// a key file named by the machine setting, its certificate beside it.
inline void InstallGenericRecipient(testkit::TModuleKit& kit) {
    testkit::KeyAndCert generic = testkit::MakeSelfSigned("EC:P-256", "Generic Recipient");
    rtl::ForceDirectories(kit.ScratchPath("generic"));
    const std::string key = kit.ScratchPath("generic/generic.key");
    rtl::WriteFileAtomic(key, testkit::PrivateKeyPEM(generic.Key.get()));
    rtl::WriteFileAtomic(kit.ScratchPath("generic/generic.crt"),
                         testkit::CertificatePEM(generic.Cert.get()), 0644);
    win::TRegistry machine;
    machine.SetRootKey(win::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(machine.OpenKey("\\SOFTWARE\\SOR_VANE", true));
    machine.WriteString(sorvane::GenericRecipientKeyValue, key);
}

// The dialog's caption, and the texts of the boxes the commands show.
inline const char* const ClassificationDialog = "Sorvane - Classification";

class TToolWorld {
  public:
    explicit TToolWorld(const std::vector<TEdit>& edits = {}) {
        rtl::ForceDirectories(Kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", Kit.ScratchPath("run").c_str(), 1);
        ::setenv("SORVANE_EVENTLOG", Kit.ScratchPath("eventlog.jsonl").c_str(), 1);
        rtl::ForceDirectories(Kit.ScratchPath("files"));
        Kit.InstallConfiguration(ToolConfiguration(edits));
        sorvane::SetAgentModule(&Kit.Attach(sorvane::ohaNone));
        sorvane::TECCCert.myECCCertName.clear();
        sorvane::ClearIdentityPassword();
    }
    ~TToolWorld() { sorvane::SetAgentModule(nullptr); }
    TToolWorld(const TToolWorld&) = delete;
    TToolWorld& operator=(const TToolWorld&) = delete;

    std::string File(const std::string& name) const { return Kit.ScratchPath("files/" + name); }
    std::string Word(const std::string& name, const std::string& marking = {}) {
        testkit::OoxmlBuilder b(testkit::OoxmlKind::okWord);
        if (!marking.empty()) b.CustomProperty("SorvaneMarking", marking);
        b.WriteFile(File(name));
        return File(name);
    }
    std::string Excel(const std::string& name) {
        testkit::OoxmlBuilder(testkit::OoxmlKind::okExcel).WriteFile(File(name));
        return File(name);
    }
    std::string Pdf(const std::string& name) {
        testkit::PdfWriter w = testkit::PdfMinimal();
        w.XRefTable({"/Root 1 0 R"});
        w.SaveTo(File(name));
        return File(name);
    }
    std::string Plain(const std::string& name, const std::string& content) {
        rtl::WriteFileAtomic(File(name), content, 0644);
        return File(name);
    }

    // The own identity in the identity folder; its password cached when unlocked.
    std::string OwnIdentity(bool unlocked) {
        testkit::KeyAndCert pair = testkit::MakeSelfSigned("EC:P-256", "Ann Owner");
        const std::string folder = sorvane::IdentityFolder();
        rtl::ForceDirectories(folder, true);
        rtl::WriteFileAtomic(folder + "ann.crt", testkit::CertificatePEM(pair.Cert.get()), 0644);
        rtl::WriteFileAtomic(folder + "ann.key",
                             testkit::PrivateKeyPEM(pair.Key.get(), "ann password 1"));
        sorvane::TECCCert.myECCCertName = "ann";
        if (unlocked) sorvane::TECCCert.myECCCertPasswd.Assign("ann password 1");
        return testkit::CertificateSha256(pair.Cert.get());
    }

    void InstallGenericRecipient() { tooltest::InstallGenericRecipient(Kit); }

    // A message box of that kind and text, answered by its button of that result.
    void ExpectBox(vcl::TMsgDlgType kind, const std::string& text, int answer = vcl::mrOk) {
        Kit.Dialogs().ExpectMessage(kind, text, answer);
    }
    // The classification dialog answered with its preset choice, or cancelled.
    void ExpectClassification(bool ok = true) {
        Kit.Dialogs().Expect(ClassificationDialog, [ok](vcl::TDialogUser& u) {
            u.Click(ok ? "Apply classification" : "Cancel");
        });
    }

    // (title, text) of each notification shown.
    std::vector<std::pair<std::string, std::string>> Notifications() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const win::TShownToast& t : Kit.Toasts()) {
            std::vector<std::string> texts;
            for (std::size_t at = t.Content.find("<text>"); at != std::string::npos;
                 at = t.Content.find("<text>", at + 1)) {
                const std::size_t end = t.Content.find("</text>", at);
                texts.push_back(t.Content.substr(at + 6, end - at - 6));
            }
            if (texts.size() == 2) out.emplace_back(texts[0], texts[1]);
        }
        return out;
    }
    // The paths of the SHChangeNotify item updates.
    std::vector<std::string> ShellUpdates() const {
        std::vector<std::string> out;
        for (const win::TRecordedCall& c : Calls.Calls())
            if (c.Name == "SHChangeNotify" && c.Args.size() >= 3) out.push_back(c.Args[2]);
        return out;
    }
    // Every name in the files folder.
    std::vector<std::string> Names() const { return rtl::ListFiles(Kit.ScratchPath("files"), "*"); }

    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    testkit::TModuleKit Kit;
    win::TCallRecorder Calls;
};

}  // namespace tooltest
