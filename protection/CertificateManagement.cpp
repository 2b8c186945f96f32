/*
 * Runs the window in which a person looks after their own identity and the certificates of
 * recipients and trusted senders. The constructor lays out the controls, FormShow gives them their
 * final texts and pictures, and RefreshCertificateInfo reads the certificate folder anew and
 * rebuilds both halves of the window from it. The work on the own identity is left to the
 * callbacks OnVerify, OnGenerate and OnRegister, which RunAction calls before it refreshes;
 * AddRecipient writes a new certificate file itself. FTrustedFiles holds one path for each row of
 * lbTrusted in the same order, and FCertificateFolder must be set before the window is shown.
 */
#include "protection/CertificateManagement.h"

#include <memory>

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/PngImage.h"
#include "platform/win/ShellCalls.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Manifest.h"

namespace sorvane {

namespace {

// The form owns what is made here and frees it, while parent only decides where the control
// appears. This also serves for a button made long after the constructor, as FormShow does.
template <typename T>
T* Make(vcl::TForm* form, vcl::TWinControl* parent, const char* name) {
    T* control = new T(form);
    control->SetName(name);
    control->SetParent(parent);
    return control;
}

// The size is negated because a negative font height means the height of the characters in pixels,
// without the extra leading that a positive one includes.
vcl::TFont FontOf(const char* name, int pixels, vcl::TFontStyles style = 0) {
    vcl::TFont font(name, -pixels);
    font.Style = style;
    return font;
}

// The image of a named resource of this library, drawn for a button: scaled into
// (2,2)-(48,48) of a 50 x 50 bitmap in the button face colour. False when the library
// carries no such picture.
bool ButtonImage(const char* resource, vcl::TBitmap& bitmap) {
    // The address of a function in this code tells which loaded module it belongs to, so the
    // picture is looked up there and not in the program that loaded the library. The bitmap is not
    // touched until the picture has loaded, so after a false return it is as the caller passed it.
    vcl::TPngImage png;
    try {
        png.LoadFromResourceName(
            win::GetModuleHandleOf(reinterpret_cast<const void*>(&ButtonImage)), resource);
    } catch (const std::exception&) {
        TraceMsg("CertificateManagement.ButtonImage");
        return false;
    }
    bitmap.SetSize(50, 50);
    bitmap.SetPixelFormat(vcl::pf24bit);
    // The background is painted first, so that transparent parts of the picture show the button's
    // colour.
    bitmap.Canvas().Brush.Color = vcl::clBtnFace;
    bitmap.Canvas().Brush.Style = vcl::bsSolid;
    bitmap.Canvas().FillRect(vcl::TRect{0, 0, 50, 50});
    // The picture is stretched to 46 x 46 pixels whatever its proportions, which leaves a border
    // of 2 pixels on each side.
    bitmap.Canvas().StretchDraw(vcl::TRect{2, 2, 48, 48}, png);
    return true;
}

// A certificate's owner for a list: the display name, and the e-mail address after it
// when it says something more.
std::string OwnerText(const TOpenSSLCert& cert) {
    // The comparison ignores case, so a certificate whose display name is just its e-mail address
    // is not shown with the address twice. Errors from the certificate pass to the caller, which
    // supplies a substitute row.
    const std::string display = cert.GetDisplayName();
    const std::string email = cert.GetEmailAddress();
    if (!email.empty() && !rtl::SameText(email, display)) return display + " <" + email + ">";
    return display;
}

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

}  // namespace

// Positions and sizes are 96-dpi design units. Many of the captions set here are replaced in
// FormShow, so a change to the wording a person sees usually belongs there.
TfrmCertificateManagement::TfrmCertificateManagement(vcl::TComponent* AOwner)
    : vcl::TForm(AOwner, vcl::TDesign{96}) {
    SetName("frmCertificateManagement");
    SetCaption("Certificate Management");
    SetFont(FontOf("Tahoma", 11));
    SetPosition(vcl::poScreenCenter);
    SetShowHint(true);
    SetClientWidth(524);
    SetClientHeight(520);

    pnlCurrent = Make<vcl::TGroupBox>(this, this, "pnlCurrent");
    pnlCurrent->SetBounds(0, 0, 524, 228);
    pnlCurrent->SetAlign(vcl::alTop);
    pnlCurrent->SetPadding({12, 10, 12, 8});
    pnlCurrent->SetCaption("My Certificate Operations");

    lblCurrentTitle = Make<vcl::TLabel>(this, pnlCurrent, "lblCurrentTitle");
    lblCurrentTitle->SetFont(FontOf("Tahoma", 16, vcl::fsBold));
    lblCurrentTitle->SetBounds(12, 24, 0, 0);
    lblCurrentTitle->SetCaption("Current Certificate");

    lblCurrentName = Make<vcl::TLabel>(this, pnlCurrent, "lblCurrentName");
    lblCurrentName->SetFont(FontOf("Tahoma", 13));
    lblCurrentName->SetBounds(12, 53, 0, 0);
    lblCurrentName->SetCaption("No current certificate selected");

    lblCurrentValidity = Make<vcl::TLabel>(this, pnlCurrent, "lblCurrentValidity");
    lblCurrentValidity->SetFont(FontOf("Tahoma", 13));
    lblCurrentValidity->SetBounds(12, 75, 0, 0);
    lblCurrentValidity->SetCaption("Generate or register a certificate to continue.");

    // The label has a fixed box because its text runs over several lines. It ends at 122 + 98 =
    // 220, inside the 228 of the group box. The fixed-pitch font is needed for the padding with
    // spaces in RefreshCertificateInfo.
    lblCurrentFingerprint = Make<vcl::TLabel>(this, pnlCurrent, "lblCurrentFingerprint");
    lblCurrentFingerprint->SetAutoSize(false);
    lblCurrentFingerprint->SetFont(FontOf("Consolas", 12));
    lblCurrentFingerprint->SetBounds(12, 122, 500, 98);
    lblCurrentFingerprint->SetCaption("");

    btnVerify = Make<vcl::TBitBtn>(this, pnlCurrent, "btnVerify");
    btnVerify->SetBounds(260, 22, 120, 42);
    btnVerify->SetCaption("Verify Key");
    btnVerify->SetHint("Check that the stored private key matches your certificate");
    btnVerify->OnClick = [this](vcl::TObject* Sender) { btnVerifyClick(Sender); };

    btnGenerate = Make<vcl::TBitBtn>(this, pnlCurrent, "btnGenerate");
    btnGenerate->SetBounds(392, 22, 120, 42);
    btnGenerate->SetCaption("Generate (New)");
    btnGenerate->SetHint("Create a new private key and certificate, replacing the current one");
    btnGenerate->OnClick = [this](vcl::TObject* Sender) { btnGenerateClick(Sender); };

    btnRegister = Make<vcl::TBitBtn>(this, pnlCurrent, "btnRegister");
    btnRegister->SetBounds(292, 70, 220, 42);
    btnRegister->SetCaption("Register Own Certificate");
    btnRegister->SetHint("Register an existing certificate and private key as your own");
    btnRegister->OnClick = [this](vcl::TObject* Sender) { btnRegisterClick(Sender); };

    btnCopyFingerprint = Make<vcl::TButton>(this, pnlCurrent, "btnCopyFingerprint");
    btnCopyFingerprint->SetBounds(404, 118, 108, 25);
    btnCopyFingerprint->SetCaption("Copy fingerprint");
    btnCopyFingerprint->SetHint(
        "Copy your certificate fingerprint, e.g. to give it to a recipient");
    btnCopyFingerprint->OnClick = [this](vcl::TObject* Sender) { btnCopyFingerprintClick(Sender); };

    lblTrustedTitle = Make<vcl::TLabel>(this, this, "lblTrustedTitle");
    lblTrustedTitle->SetFont(FontOf("Tahoma", 16, vcl::fsBold));
    lblTrustedTitle->SetBounds(12, 236, 0, 0);
    lblTrustedTitle->SetCaption("Trusted Certificates");

    lbTrusted = Make<vcl::TListBox>(this, this, "lbTrusted");
    lbTrusted->SetBounds(12, 264, 512, 204);
    lbTrusted->SetAnchors(vcl::akLeft | vcl::akTop | vcl::akRight | vcl::akBottom);
    lbTrusted->SetItemHeight(15);
    lbTrusted->SetHint("Right-click a certificate to see its fingerprint and how to verify it");
    // Both ways into the details end in ShowCertificateDetails: a double-click uses the selected
    // row, a right-click the row under the mouse.
    lbTrusted->OnDblClick = [this](vcl::TObject* Sender) { lbTrustedDblClick(Sender); };
    lbTrusted->OnMouseDown = [this](vcl::TObject* Sender, vcl::TMouseButton Button,
                                    vcl::TShiftState Shift, int X,
                                    int Y) { lbTrustedMouseDown(Sender, Button, Shift, X, Y); };

    pnlBottom = Make<vcl::TPanel>(this, this, "pnlBottom");
    pnlBottom->SetBounds(0, 476, 524, 44);
    pnlBottom->SetAlign(vcl::alBottom);
    pnlBottom->SetBevelOuter(vcl::bvNone);
    pnlBottom->SetCaption("");

    btnOpenFolder = Make<vcl::TBitBtn>(this, pnlBottom, "btnOpenFolder");
    btnOpenFolder->SetBounds(12, 2, 236, 40);
    btnOpenFolder->SetCaption("Open Folder of Trusted Certificates");
    btnOpenFolder->SetHint("Open the folder containing your trusted certificates");
    btnOpenFolder->OnClick = [this](vcl::TObject* Sender) { btnOpenFolderClick(Sender); };

    btnClose = Make<vcl::TButton>(this, pnlBottom, "btnClose");
    btnClose->SetBounds(335, 6, 75, 28);
    btnClose->SetAnchors(vcl::akTop | vcl::akRight);
    btnClose->SetCaption("Close");
    btnClose->SetCancel(true);
    btnClose->SetModalResult(vcl::mrCancel);

    // The folder and identity name are read when the window is shown, not when it is built, so the
    // code that makes the window can set them in between.
    OnShow = [this](vcl::TObject* Sender) { FormShow(Sender); };
    EndDesign();
}

TfrmCertificateManagement::~TfrmCertificateManagement() = default;

// The delimiter is added once here because the other methods build paths by plain joining, as in
// folder + name + ".crt".
void TfrmCertificateManagement::SetCertificateFolder(const std::string& value) {
    FCertificateFolder = rtl::IncludeTrailingPathDelimiter(value);
}

// Runs at every show. Setting the texts, icon and pictures again does no harm, but the extra
// button must be made only once, hence the null check.
void TfrmCertificateManagement::FormShow(vcl::TObject*) {
    SetCaption("Sorvane - My identity and recipients");
    pnlCurrent->SetCaption("My identity - sign files and open files sent to me");
    lblCurrentTitle->SetCaption("My certificate");
    btnVerify->SetCaption("Check my identity");
    btnGenerate->SetCaption("Create identity...");
    btnRegister->SetCaption("Use existing identity...");
    btnOpenFolder->SetCaption("Advanced: certificate folder");
    lblTrustedTitle->SetCaption("Recipients and trusted senders");
    lbTrusted->SetHint("Double-click a name to check its identity and fingerprint.");

    if (FAddRecipient == nullptr) {
        // The constructor's design phase is over by now, so this button scales its own numbers.
        // The right margin is 155 - 143 = 12 units; at 192 dpi that is 310 - 286 = 24 pixels.
        auto S = [this](int n) { return vcl::MulDiv(n, PixelsPerInch(), 96); };
        FAddRecipient = Make<vcl::TButton>(this, this, "btnAddRecipient");
        FAddRecipient->SetCaption("Add recipient...");
        FAddRecipient->SetBounds(ClientWidth() - S(155), lblTrustedTitle->Top() - S(2), S(143),
                                 S(25));
        FAddRecipient->SetAnchors(vcl::akTop | vcl::akRight);
        FAddRecipient->OnClick = [this](vcl::TObject* Sender) { btnAddRecipientClick(Sender); };
    }

    // A missing icon is only traced, since the window is fully usable without it.
    vcl::TIcon icon;
    try {
        icon.LoadFromResourceName(
            win::GetModuleHandleOf(reinterpret_cast<const void*>(&ButtonImage)), "Sorvane");
        SetIcon(icon);
    } catch (const std::exception&) {
        TraceMsg("CertificateManagement.FormShow");
    }
    LoadButtonImages();
    RefreshCertificateInfo();
}

// A button whose picture cannot be loaded is skipped and goes on with its caption alone.
void TfrmCertificateManagement::LoadButtonImages() {
    const std::pair<vcl::TBitBtn*, const char*> images[] = {
        {btnVerify, "KelvaroVerifyCertificate"},
        {btnGenerate, "KelvaroGenerateCertificate"},
        {btnRegister, "KelvaroRegisterCertificate"},
        {btnOpenFolder, "Properties"},
    };
    for (const auto& [button, resource] : images) {
        vcl::TBitmap bitmap;
        if (ButtonImage(resource, bitmap)) button->SetGlyph(bitmap);
    }
}

// Called at each show, after each identity action and after a recipient is added. It takes nothing
// over from the previous state but the folder and the identity name, so files added or removed
// meanwhile show up correctly.
void TfrmCertificateManagement::RefreshCertificateInfo() {
    // Cleared first, so that a missing or unreadable certificate leaves it empty; the fingerprint
    // label and the copy button below depend on that.
    FCurrentFingerprint.clear();
    if (!FCurrentCertificateName.empty()) {
        lblCurrentName->SetCaption(FCurrentCertificateName);
        const std::string path = FCertificateFolder + FCurrentCertificateName + ".crt";
        // An identity name that is no plain file name names no certificate file.
        if (IsSafeFileName(FCurrentCertificateName) && rtl::FileExists(path)) {
            try {
                const std::unique_ptr<TOpenSSLCert> cert = LoadCertificateFile(path);
                std::string validity = "valid until " + cert->GetValidUntilText();
                // A certificate outside its validity period is still shown with its fingerprint;
                // only the text marks it.
                if (!cert->IsCurrentlyValid()) validity += " - NOT VALID";
                lblCurrentValidity->SetCaption(validity);
                FCurrentFingerprint = cert->GetCertificateID();
            } catch (const std::exception&) {
                lblCurrentValidity->SetCaption("could not read the certificate");
            }
        } else {
            lblCurrentValidity->SetCaption("public certificate file is missing");
        }
        // Having a name is enough to enable the check, even when the certificate file is missing
        // or unreadable.
        btnVerify->SetEnabled(true);
    } else {
        lblCurrentName->SetCaption("No current certificate selected");
        lblCurrentValidity->SetCaption("Start with Create identity, or use an existing identity.");
        btnVerify->SetEnabled(false);
    }

    if (!FCurrentFingerprint.empty()) {
        // "Fingerprint:" and four spaces make 16 characters, hence the 16 spaces put after the
        // first line break; br + 2 steps over its two characters. Later lines of the block are
        // left as they are. FCurrentFingerprint itself keeps the bare id, so the padding never
        // reaches the clipboard.
        std::string block = FingerprintBlock(FCurrentFingerprint);
        // The second line of hex groups lines up under the first.
        if (const std::size_t br = block.find("\r\n"); br != std::string::npos)
            block.insert(br + 2, std::string(16, ' '));
        lblCurrentFingerprint->SetCaption("Fingerprint:    " + block);
    } else {
        lblCurrentFingerprint->SetCaption("");
    }
    btnCopyFingerprint->SetEnabled(!FCurrentFingerprint.empty());

    // The paths and the rows are emptied together and refilled in one loop. Each file adds exactly
    // one of each, readable or not, because ShowCertificateDetails uses a row's index to find its
    // path. The own certificate is not filtered out if it lies in this folder.
    FTrustedFiles.clear();
    lbTrusted->Items().BeginUpdate();
    lbTrusted->Clear();
    if (rtl::DirectoryExists(FCertificateFolder)) {
        for (const std::string& file : rtl::ListFiles(FCertificateFolder, "*.crt")) {
            const std::string path = FCertificateFolder + file;
            std::string entry;
            try {
                // The loaded certificate is a temporary that lives until the end of this
                // statement, long enough for OwnerText to copy its texts into the string.
                entry = OwnerText(*LoadCertificateFile(path));
            } catch (const std::exception&) {
                // The file name stands in for the owner: "office.crt" gives "office (unreadable)".
                entry = rtl::ChangeFileExt(file, "") + " (unreadable)";
            }
            lbTrusted->Items().Add(entry);
            FTrustedFiles.push_back(path);
        }
    }
    lbTrusted->Items().EndUpdate();
}

void TfrmCertificateManagement::ShowCertificateDetails(int index) {
    // Also covers a double-click with no row selected, where the item index is -1.
    if (index < 0 || index >= static_cast<int>(FTrustedFiles.size())) return;
    const std::string& path = FTrustedFiles[static_cast<std::size_t>(index)];
    std::unique_ptr<TOpenSSLCert> cert;
    try {
        // The file is read again instead of being kept from the listing, so a file that was
        // deleted or damaged since then leads to the message below.
        cert = LoadCertificateFile(path);
    } catch (const std::exception&) {
        ErrorBox("The certificate file " + rtl::ExtractFileName(path) + " could not be read.");
        return;
    }
    // The answer is ignored because this dialog only informs; AddRecipient uses the same dialog to
    // ask a question.
    ShowCertificateChoice(
        "Trusted Certificate - " + lbTrusted->Items().Strings(index),
        CertificateSummaryText(*cert) + "\r\r" +
            "To verify this certificate, compare its fingerprint - or the words or "
            "the safety number - " +
            "with its owner by phone or in person." + "\r\r" + "Fingerprint (SHA-256):",
        FingerprintBlock(cert->GetCertificateID()), false, false, "", "");
}

void TfrmCertificateManagement::lbTrustedDblClick(vcl::TObject*) {
    ShowCertificateDetails(lbTrusted->ItemIndex());
}

void TfrmCertificateManagement::lbTrustedMouseDown(vcl::TObject*, vcl::TMouseButton Button,
                                                   vcl::TShiftState, int X, int Y) {
    if (Button != vcl::mbRight) return;
    // With true as the second argument, a point below the last row gives -1 rather than the last
    // row.
    const int index = lbTrusted->ItemAtPos(vcl::TPoint{X, Y}, true);
    if (index < 0) return;
    // A right-click does not move the selection by itself, so it is set here to show which row the
    // details belong to.
    lbTrusted->SetItemIndex(index);
    ShowCertificateDetails(index);
}

// Copies a freshly formatted block and not the label's caption, which carries the heading and the
// padding.
void TfrmCertificateManagement::btnCopyFingerprintClick(vcl::TObject*) {
    if (!FCurrentFingerprint.empty())
        vcl::Clipboard().SetAsText(FingerprintBlock(FCurrentFingerprint));
}

// The order matters: the action may change the own identity, the name is then read again, and only
// after that is the window rebuilt from it. With no callback set, the name is still reread and the
// display refreshed.
void TfrmCertificateManagement::RunAction(const TCertificateActionEvent& action) {
    if (action) action();
    // Take up an identity that the action created or registered; a user-data file that
    // cannot be read keeps the name the window was opened with.
    try {
        FCurrentCertificateName = OwnCertificateName();
    } catch (const std::exception&) {
        TraceMsg("CertificateManagement.RunAction");
    }
    RefreshCertificateInfo();
}

// The three identity buttons differ only in the callback they pass on. Even a check, which need
// not change anything, is followed by a refresh.
void TfrmCertificateManagement::btnVerifyClick(vcl::TObject*) {
    RunAction(OnVerify);
}
void TfrmCertificateManagement::btnGenerateClick(vcl::TObject*) {
    RunAction(OnGenerate);
}
void TfrmCertificateManagement::btnRegisterClick(vcl::TObject*) {
    RunAction(OnRegister);
}

void TfrmCertificateManagement::btnAddRecipientClick(vcl::TObject*) {
    AddRecipient();
}

// Nothing is written until the certificate has been read, found to be within its validity period
// and confirmed by the person. Cancelling the file dialog ends the method silently, and errors
// from reading or writing end in one message.
void TfrmCertificateManagement::AddRecipient() {
    vcl::TOpenDialog dialog(nullptr);
    dialog.SetTitle("Add a recipient - select their public certificate");
    dialog.SetFilter(
        "Public certificates (*.crt;*.cer;*.pem)|*.crt;*.cer;*.pem|All files (*.*)|*.*");
    dialog.SetOptions(vcl::ofFileMustExist);
    if (!dialog.Execute()) return;
    try {
        const std::unique_ptr<TOpenSSLCert> cert = LoadCertificateFile(dialog.FileName());
        // Checked before the question, so the person is not asked to compare the fingerprint of a
        // certificate that would then be refused.
        if (!cert->IsCurrentlyValid()) {
            vcl::MessageDlg(
                "This certificate is expired or not yet valid. Ask the recipient for a "
                "current public certificate.",
                vcl::mtWarning, {vcl::mbOK});
            return;
        }
        const std::string id = cert->GetCertificateID();
        // Any answer but mrYes, such as Cancel, leaves the folder as it was.
        if (ShowCertificateChoice(
                "Add recipient and trusted sender",
                CertificateSummaryText(*cert) + "\r\r" +
                    "Compare this fingerprint with the person by phone or in person "
                    "before adding it." +
                    "\r\r" +
                    "Adding it makes this person available as a recipient and "
                    "trusts their signatures on future files.",
                FingerprintBlock(id), true, false, "Add and trust certificate",
                "Cancel") != vcl::mrYes)
            return;
        // Separators are dropped from the id, so "AB:CD" becomes "ABCD" and the file
        // "recipient-ABCD.crt". Adding the same certificate again therefore replaces its own file
        // and makes no second row, while a new certificate of the same person gets a file of its
        // own.
        std::string fileId;
        for (const char c : id)
            if (c != ':' && c != ' ') fileId.push_back(c);
        // The folder may not exist yet: RefreshCertificateInfo treats a missing one as an empty
        // list and does not create it.
        rtl::ForceDirectories(FCertificateFolder, true);
        // The id is hex, so the name is a plain file name; the file is replaced whole.
        rtl::WriteFileAtomic(FCertificateFolder + "recipient-" + fileId + ".crt",
                             CertificateToPEM(*cert), 0644);
        // Makes the new row appear at once. The own identity name is left alone, as adding a
        // recipient does not change it.
        RefreshCertificateInfo();
    } catch (const std::exception& e) {
        ErrorBox(std::string("The recipient could not be added.\r\r") + e.what());
    }
}

void TfrmCertificateManagement::btnOpenFolderClick(vcl::TObject*) {
    // Created first, so that the button also works before the first certificate has been stored.
    rtl::ForceDirectories(FCertificateFolder, true);
    // ShellExecute reports success by a value above 32; anything up to 32 is an error code.
    if (win::ShellExecute(Handle(), "open", FCertificateFolder, "", "", win::SW_SHOWNORMAL) <= 32)
        vcl::MessageDlg("The folder " + FCertificateFolder + " could not be opened.",
                        vcl::mtWarning, {vcl::mbOK});
}

}  // namespace sorvane
