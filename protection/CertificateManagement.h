#pragma once
// "Sorvane - My identity and recipients": the own identity with its validity and
// fingerprint, the three identity actions (check, create, use an existing identity),
// every certificate of the identity folder with its details, adding a recipient's
// certificate and opening the folder.
//
// The module makes one window and keeps it; before each show it sets the folder and the
// identity's name and refreshes. The actions themselves are the module's (OnVerify,
// OnGenerate, OnRegister); after each the window reads the identity's name again, so a
// newly created or registered identity shows at once.
//
// Components: "pnlCurrent", "lblCurrentTitle", "lblCurrentName", "lblCurrentValidity",
// "lblCurrentFingerprint", "btnVerify", "btnGenerate", "btnRegister",
// "btnCopyFingerprint", "lblTrustedTitle", "lbTrusted", "pnlBottom", "btnOpenFolder",
// "btnClose" and, from the first show on, "btnAddRecipient".

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

using TCertificateActionEvent = std::function<void()>;

class TfrmCertificateManagement : public vcl::TForm {
  public:
    explicit TfrmCertificateManagement(vcl::TComponent* AOwner);
    ~TfrmCertificateManagement() override;

    const std::string& CertificateFolder() const { return FCertificateFolder; }
    // Kept with a trailing path delimiter.
    void SetCertificateFolder(const std::string& value);
    const std::string& CurrentCertificateName() const { return FCurrentCertificateName; }
    void SetCurrentCertificateName(const std::string& value) { FCurrentCertificateName = value; }

    TCertificateActionEvent OnVerify;
    TCertificateActionEvent OnGenerate;
    TCertificateActionEvent OnRegister;

    // Rebuilds the own-identity block and the certificate list.
    void RefreshCertificateInfo();

    // Certificate id of the own identity's certificate; empty when it was not read.
    const std::string& CurrentFingerprint() const { return FCurrentFingerprint; }
    // Full paths of the listed certificates, in list order.
    const std::vector<std::string>& TrustedFiles() const { return FTrustedFiles; }

    vcl::TGroupBox* pnlCurrent;
    vcl::TLabel* lblCurrentTitle;
    vcl::TLabel* lblCurrentName;
    vcl::TLabel* lblCurrentValidity;
    vcl::TLabel* lblCurrentFingerprint;
    vcl::TBitBtn* btnVerify;
    vcl::TBitBtn* btnGenerate;
    vcl::TBitBtn* btnRegister;
    vcl::TButton* btnCopyFingerprint;
    vcl::TLabel* lblTrustedTitle;
    vcl::TListBox* lbTrusted;
    vcl::TPanel* pnlBottom;
    vcl::TBitBtn* btnOpenFolder;
    vcl::TButton* btnClose;
    // Made at the first show.
    vcl::TButton* FAddRecipient = nullptr;

  private:
    void FormShow(vcl::TObject* Sender);
    void btnVerifyClick(vcl::TObject* Sender);
    void btnGenerateClick(vcl::TObject* Sender);
    void btnRegisterClick(vcl::TObject* Sender);
    void btnCopyFingerprintClick(vcl::TObject* Sender);
    void btnOpenFolderClick(vcl::TObject* Sender);
    void btnAddRecipientClick(vcl::TObject* Sender);
    void lbTrustedDblClick(vcl::TObject* Sender);
    void lbTrustedMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift,
                            int X, int Y);

    // Runs an identity action, then shows the identity as it is now.
    void RunAction(const TCertificateActionEvent& action);
    void ShowCertificateDetails(int index);
    void AddRecipient();
    void LoadButtonImages();

    std::string FCertificateFolder;
    std::string FCurrentCertificateName;
    std::string FCurrentFingerprint;
    std::vector<std::string> FTrustedFiles;
};

}  // namespace sorvane
