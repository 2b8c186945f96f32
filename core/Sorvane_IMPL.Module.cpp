// The module's life: creation, the attach calls, initialisation, detach and the small
// services the add-in object and the hosts ask of it.

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ModalDriver.h"
#include "protection/CertificateList.h"
#include "protection/CertificateManagement.h"
#include "protection/Crypto.OpenSSL.Symmetric.h"

namespace sorvane {

TAddInModule::TAddInModule(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
    // The data module's one designed component: the start-up load fires once, 500 ms
    // after an attach call enables it.
    FTimerLoadConfig = &CreateTimer();
    FTimerLoadConfig->SetEnabled(false);
    FTimerLoadConfig->SetInterval(500);
    FTimerLoadConfig->OnTimer = [this](win::TTimer&) { TimerLoadConfigTimer(this); };
    // Secrets kept for the user (a draft's PIN) are sealed by the crypto binding.
    InstallUserDataProtectionCipher();
}

TAddInModule::~TAddInModule() {
    // A module freed without detach must not stay published.
    if (AddInModule == this) AddInModule = nullptr;
    // Nor may the windows it owns, which go with it.
    if (ProgressForm != nullptr && ProgressForm->Owner() == this) ProgressForm = nullptr;
    if (RelForm != nullptr && RelForm->Owner() == this) RelForm = nullptr;
    if (CertListForm != nullptr && CertListForm->Owner() == this) CertListForm = nullptr;
    if (CertificateManagementForm != nullptr && CertificateManagementForm->Owner() == this)
        CertificateManagementForm = nullptr;
    if (WordProp != nullptr && WordProp->Owner() == this) WordProp = nullptr;
}

void TAddInModule::Attach(TOfficeHostApp hostType) {
    FNativeHosted = true;
    FNativeHostType = hostType;
}

void TAddInModule::AttachNativeExcel(com::IDispatch* App) {
    Attach(ohaExcel);
    FXLApp = com::TComPtr<com::IDispatch>(App);
    ModuleInitialize();
}

void TAddInModule::AttachNativePowerPoint(com::IDispatch* App) {
    Attach(ohaPowerPoint);
    FPPApp = com::TComPtr<com::IDispatch>(App);
    ModuleInitialize();
}

void TAddInModule::AttachNativeWord(com::IDispatch* App) {
    Attach(ohaWord);
    FWDApp = com::TComPtr<com::IDispatch>(App);
    ModuleInitialize();
}

void TAddInModule::AttachNativeOutlook() {
    // The Outlook add-in keeps the application object itself.
    Attach(ohaOutlook);
    ModuleInitialize();
}

void TAddInModule::AttachStandalone() {
    Attach(ohaNone);
    ModuleInitialize();
    // The agent needs its configuration before it handles its first request.
    FTimerLoadConfig->SetEnabled(false);
    TimerLoadConfigTimer(this);
}

void TAddInModule::ModuleInitialize() {
    AddInModule = this;
    vcl::Application().SetTitle("Sorvane");
    // Its creation creates or completes the user-data file; a failure there is shown
    // by the default error display and attaching goes on.
    WordProp = new TWordProp(this);
    ProgressForm = new TProgressForm(this);
    ProgressForm->SetFormStyle(vcl::fsStayOnTop);
    BannedFileTypes.clear();
    CryptoControl.groupKey.clear();
    CertListForm = new TfrmCertList(this);
    CertificateManagementForm = new TfrmCertificateManagement(this);
    CertificateManagementForm->OnVerify = [this] { VerifyMyCertificate(); };
    CertificateManagementForm->OnGenerate = [this] { GenerateMyCertificate(); };
    CertificateManagementForm->OnRegister = [this] { RegisterMyCertificate(); };
    FTimerLoadConfig->SetEnabled(true);
    RelForm = new TRelForm(this);
    RelForm->OnManageQuickSelect = [this](vcl::TObject* Sender) { ManageQuickSelectClick(Sender); };
    if (IsDocumentHost(FNativeHostType)) {
        FProtectedStatusTimer = &CreateTimer();
        FProtectedStatusTimer->SetInterval(1000);
        FProtectedStatusTimer->OnTimer = [this](win::TTimer&) { ProtectedStatusTick(); };
    }
    // A dialog nobody can answer is worth a line in the user's log.
    FPreviousDialogWarningLog = vcl::DialogWarningLog;
    vcl::DialogWarningLog = [](const std::string& text) {
        if (AddInModule != nullptr) AddInModule->AddToLog(text);
    };
}

void TAddInModule::ModuleFinalize() {
    if (FProtectedStatusTimer != nullptr) FProtectedStatusTimer->SetEnabled(false);
    if (FAuditTimer != nullptr) FAuditTimer->SetEnabled(false);
    FPendingAudit.reset();
    FAudit.reset();
    FDeferred.reset();
    FSaveBacks.reset();
    FCancelledSaves.reset();
    delete RelForm;
    RelForm = nullptr;
    delete WordProp;
    WordProp = nullptr;
    delete ProgressForm;
    ProgressForm = nullptr;
    BannedFileTypes.clear();
    CryptoControl.groupKey.clear();
    delete CertListForm;
    CertListForm = nullptr;
    delete CertificateManagementForm;
    CertificateManagementForm = nullptr;
    if (FPreviousDialogWarningLog) {
        vcl::DialogWarningLog = std::move(FPreviousDialogWarningLog);
        FPreviousDialogWarningLog = nullptr;
    }
    AddInModule = nullptr;
}

void TAddInModule::StopTimers() {
    for (win::TTimer* timer : {FTimerLoadConfig, FAuditTimer, FSaveBackTimer, FProtectedStatusTimer, FDeferTimer})
        if (timer != nullptr) timer->SetEnabled(false);
}

void TAddInModule::DetachNativeHost() {
    if (!FNativeHosted) return;
    // Save-backs below may show dialogs whose modal loops keep serving timers; none of
    // the module's must run on a module that is being taken apart.
    StopTimers();

    if (FSaveBacks) {
        const std::vector<TSaveBackEntry> entries = *FSaveBacks;
        for (const TSaveBackEntry& entry : entries) {
            // Only saves that reached the disk have anything to save back.
            const std::optional<rtl::TDateTime> written = rtl::FileLastWriteLocal(entry.doc);
            if (written && *written != entry.age) SaveBackNow(entry);
        }
        FSaveBacks->clear();
    }

    const std::string types = WorkingCopyTypes(FNativeHostType);
    if (!types.empty()) SweepStaleWorkingCopies(types);

    FOnNativeRibbonInvalidate = nullptr;
    if (WordProp != nullptr) WordProp->activeDoc.Clear();
    FHost.reset();
    ModuleFinalize();
    FXLApp.Reset();
    FPPApp.Reset();
    FWDApp.Reset();
    FNativeHosted = false;
    FNativeHostType = ohaNone;
}

void TAddInModule::NotifyNativeRibbon() {
    if (!FOnNativeRibbonInvalidate) return;
    try {
        FOnNativeRibbonInvalidate(this);
    } catch (const std::exception& e) {
        AddToLog("ERROR - could not refresh the native ribbon: " + rtl::ExceptionText(e));
    }
}

TQuickSelectSlot TAddInModule::QuickSelectSlot(int idx) const {
    if (idx < 1 || idx > 10) return {};
    return QuickSelectSlots[idx];
}

void TAddInModule::QuickSelectSlotClick(int idx) {
    if (idx < 1 || idx > 10 || !QuickSelectSlots[idx].Visible) return;
    ApplyQuickSelectMarking(QuickSelectSlots[idx].Marking);
}

}  // namespace sorvane
