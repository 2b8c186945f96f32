// The module's commands for the own identity and the recipients: checking, creating and
// registering the identity, the identity window and the recipient picker.

#include <memory>
#include <string>
#include <vector>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "protection/CertificateList.h"
#include "protection/CertificateManagement.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

constexpr std::int32_t NoIdentityName = 1;
constexpr std::int32_t KeyMissing = 2;
constexpr std::int32_t CertificateMissing = 4;

constexpr const char* TestText = "Sorvane identity check";
constexpr const char* RegisterTitle = "Register My Certificate";

void Box(const std::string& text, vcl::TMsgDlgType kind) {
    vcl::MessageDlg(text, kind, {vcl::mbOK});
}

bool Ask(const std::string& text, vcl::TMsgDlgType kind, vcl::TMsgDlgButtons buttons, int yes) {
    return vcl::MessageDlg(text, kind, buttons) == yes;
}

// The own identity's name goes to the user-data file as "ECC" {"myCert": name}; any other
// member an older "ECC" had goes with it.
void SaveIdentityName() {
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const std::unique_ptr<rtl::TJSONValue> base = CloneJsonValueOrNil(data.get());
    auto ecc = std::make_unique<rtl::TJSONObject>();
    JsonSetStr(*ecc, "myCert", TECCCert.myECCCertName);
    JsonSetValue(*data, "ECC", std::move(ecc));
    SaveUserData(data.get(), base->AsObject());
}

// A file-open prompt; '' when cancelled.
std::string AskForFile(const std::string& title, const std::string& filter,
                       const std::string& folder) {
    vcl::TOpenDialog dialog(nullptr);
    dialog.SetTitle(title);
    dialog.SetFilter(filter);
    dialog.SetDefaultExt(".pem");
    dialog.SetInitialDir(folder);
    dialog.SetOptions(vcl::ofFileMustExist);
    return dialog.Execute() ? dialog.FileName() : std::string();
}

// The name a certificate is proposed to be registered under.
std::string ProposedName(const std::string& certificateFile) {
    std::string name;
    try {
        name = rtl::Trim(LoadCertificateFile(certificateFile)->GetEmailAddress());
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.TAddInModule.RegisterMyCertificate");
    }
    if (name.empty()) name = DefaultOutlookEmail();
    if (name.empty()) name = rtl::ChangeFileExt(rtl::ExtractFileName(certificateFile), "");
    return name;
}

bool SameFolder(const std::string& a, const std::string& b) {
    return rtl::SameText(rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(a)),
                         rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(b)));
}

}  // namespace

bool ContainsPrivateKey(const std::string& path) {
    try {
        return rtl::ReadFileBytes(path).find("PRIVATE KEY-----") != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

std::int32_t TAddInModule::ECCCertTestOwnCert() {
    const std::string name = OwnCertificateName();
    std::int32_t flags = 0;
    if (name.empty()) flags += NoIdentityName;
    // A name that is no plain file name has no files (the paths are empty).
    if (!rtl::FileExists(CertificateFilePath(name, false))) flags += KeyMissing;
    if (!rtl::FileExists(CertificateFilePath(name, true))) flags += CertificateMissing;
    if (name != TECCCert.myECCCertName) TECCCert.myECCCertName = name;
    return flags;
}

bool TAddInModule::ECCCertCheckOwnCert(bool generate) {
    const std::int32_t flags = ECCCertTestOwnCert();
    const std::string folder = IdentityFolder();
    const std::string createOrCopy =
        std::string("\r") + "Should a new Certificate be created?" + "\r" +
        "(if YES a new Certificate will be created; if NO you need to copy the "
        "Private Key back in the above folder";
    bool create = false;
    if ((flags & NoIdentityName) != 0)
        create =
            Ask("You have not yet created a Digital Certificate (Public/Private Key-Pair) to "
                "encrypt attachments.\r"
                "(press OK to create the certificate now, or Cancel)",
                vcl::mtInformation, {vcl::mbOK, vcl::mbCancel}, vcl::mrOk);
    else if ((flags & KeyMissing) != 0)
        create =
            Ask("The Private Key of your Certificate is not fully available in the necessary "
                "folder:\r" +
                    folder + createOrCopy,
                vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mrYes);
    else if ((flags & CertificateMissing) != 0)
        create = Ask(
            "The Public Key of your Certificate is not fully available in the necessary folder:\r" +
                folder + createOrCopy,
            vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mrYes);

    if (generate && flags == 0)
        create = Ask("You have a Digital Certificate for: " + OwnCertificateName() + "\r" +
                         "the certificate is in the folder: " + folder + "\r" +
                         "Should a new Certificate be created? if so the current one will be "
                         "overwritten and "
                         "cannot be used anymore\"" +
                         "\r" + "(WARNING: if YES the current Certificate will be overwritten)" +
                         "\r" + "(if NO the current Certificate will stay in place)",
                     vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mrYes);

    if (create) {
        if (!CreateIdentityWizard()) return false;
        SaveIdentityName();
        return true;
    }
    return flags == 0;
}

bool TAddInModule::testECCCert(const std::string& certName, const rtl::SecretString& certPasswd) {
    const std::string text = TestText;
    const TBytes plain(text.begin(), text.end());
    const TBytes container = EncryptBytesForCertificate(plain, CertificateFilePath(certName, true));
    return DecryptBytesWithKeyFile(container, CertificateFilePath(certName, false), certPasswd) ==
           plain;
}

void TAddInModule::VerifyMyCertificate() {
    const std::int32_t flags = ECCCertTestOwnCert();
    const std::string folder = IdentityFolder();
    if (flags == 0) {
        const std::string name = OwnCertificateName();
        rtl::SecretString password;
        if (!PromptSecret("Verify My Certificate", "Enter the password for your identity: " + name,
                          password))
            return;
        if (testECCCert(name, password))
            Box("Your Certificate (" + name + ") and Key are matching and work properly",
                vcl::mtInformation);
        else
            Box("The identity password is not correct, or the certificate and private key do not "
                "match.\r"
                "(please try again)",
                vcl::mtWarning);
    } else if ((flags & NoIdentityName) != 0) {
        Box("You have not yet created a Digital Certificate.\r(use Generate New in Certificate "
            "Management)",
            vcl::mtWarning);
    } else if ((flags & KeyMissing) != 0) {
        Box("The Private Key of your Certificate is not in the necessary folder:\r" + folder +
                "\r" + "(copy the Private Key back in the above folder)",
            vcl::mtWarning);
    } else {
        Box("The Public Key of your Certificate is not in the necessary folder:\r" + folder + "\r" +
                "(copy the Public Key back in the above folder)",
            vcl::mtWarning);
    }
}

void TAddInModule::GenerateMyCertificate() {
    ECCCertCheckOwnCert(true);
}

void TAddInModule::RegisterMyCertificate() {
    const std::string folder = IdentityFolder();
    rtl::ForceDirectories(folder, true);

    const std::string certificate = AskForFile(
        "Select your Certificate (PEM format)",
        "PEM Certificate (*.pem;*.crt;*.cer)|*.pem;*.crt;*.cer|All files (*.*)|*.*", folder);
    if (certificate.empty()) return;

    // An identity already in the folder is only switched to; its password is asked when
    // it is first used.
    const std::string baseName = rtl::ChangeFileExt(rtl::ExtractFileName(certificate), "");
    const std::string keyBeside = CertificateFilePath(baseName, false);
    if (SameFolder(rtl::ExtractFilePath(certificate), folder) && !keyBeside.empty() &&
        rtl::FileExists(keyBeside)) {
        TECCCert.myECCCertName = baseName;
        ClearIdentityPassword();
        SaveIdentityName();
        Box("Certificate selected successfully as: " + baseName, vcl::mtInformation);
        return;
    }

    std::string key = certificate;
    if (!ContainsPrivateKey(certificate)) {
        key = AskForFile("Select the matching Private Key (PEM format)",
                         "PEM Private Key (*.pem;*.key)|*.pem;*.key|All files (*.*)|*.*",
                         rtl::ExtractFileDir(certificate));
        if (key.empty()) return;
    }

    const std::string name = rtl::Trim(vcl::InputBox(
        RegisterTitle, "Enter a name to register this certificate under (e.g. your email address)",
        ProposedName(certificate)));
    if (name.empty()) return;

    rtl::SecretString password;
    if (!PromptSecret(RegisterTitle,
                      "Enter the password protecting the private key (leave blank if none)",
                      password))
        return;
    // A key that came without a password is stored under a new one, which comes back here.
    if (!RegisterOwnIdentity(certificate, key, name, password)) return;
    TECCCert.myECCCertName = name;
    TECCCert.myECCCertPasswd = std::move(password);
    SaveIdentityName();
    Box("Certificate registered successfully as: " + name, vcl::mtInformation);
}

void TAddInModule::ShowCertificateManagement() {
    TfrmCertificateManagement& form = *CertificateManagementForm;
    form.SetCertificateFolder(IdentityFolder());
    form.SetCurrentCertificateName(OwnCertificateName());
    form.RefreshCertificateInfo();
    form.ShowModal();
}

std::unique_ptr<std::vector<std::string>> TAddInModule::PromptForCertificateRecipients() {
    const std::string folder = IdentityFolder();
    std::vector<std::string> names;
    if (!folder.empty() && rtl::DirectoryExists(folder))
        for (const std::string& file : rtl::ListFiles(folder, "*.crt"))
            names.push_back(file.substr(0, file.size() - 4));
    if (names.empty()) {
        Box("You have no certificates in your Certificate Store.\r(ask the recipients to send you "
            "their "
            "Sorvane PUBLIC key and save it in the following folder:\r" +
                folder,
            vcl::mtError);
        return nullptr;
    }

    CertListForm->SetCertificates(folder, names);
    if (CertListForm->ShowModal() != vcl::mrOk) return nullptr;
    std::unique_ptr<std::vector<std::string>> ticked = CertListForm->GetSelectedCertificates();
    if (ticked->empty()) {
        Box("No recipient certificate selected.", vcl::mtError);
        return nullptr;
    }
    const std::string& own = TECCCert.myECCCertName;
    if (!own.empty()) {
        bool listed = false;
        for (const std::string& name : *ticked) listed = listed || rtl::SameText(name, own);
        if (!listed) ticked->push_back(own);
    }
    return ticked;
}

}  // namespace sorvane
