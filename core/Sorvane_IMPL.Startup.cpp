// The start-up load: once per module, 500 ms after attach (at once for the tool's agent).

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/Exceptions.h"
#include "protection/zelCrypt.h"

namespace sorvane {

void TAddInModule::TimerLoadConfigTimer(vcl::TObject* Sender) {
    (void)Sender;
    FTimerLoadConfig->SetEnabled(false);
    try {
        LoadConfiguration(this);
        // A missing or invalid user-data file raises and skips everything after it.
        LoadUserConfiguration();
        // A PIN is never carried from one configuration into the next.
        ForgetCachedPin();
        // The default marking as the dialog gives it back: PowerPoint's default marking
        // and Outlook's response marking use this form. An empty default still gives
        // the reset dialog's marking here; the hosts do not apply an empty default.
        setRelForm(DefaultMarking);
        ClassificationFormat.app = FHost ? FHost->AppName() : std::string();
        // Without any classification loaded this raises the list's index error.
        NormalisedDefaultMarking[0] = RelForm->getXJSONStrFromRelForm();
        NormalisedDefaultMarking[1] = RelForm->getXJSONStrFromRelForm();
        if (FHost) FHost->ConfigLoaded();
        const std::string types = WorkingCopyTypes(FNativeHostType);
        if (!types.empty()) Defer([this, types] { RecoverWorkingCopies(types, false); });
    } catch (const std::exception& e) {
        AddToLog("ERROR - loading the configuration failed: " + rtl::ExceptionText(e));
    }
    FConfigurationReady = true;
    if (FDeferTimer != nullptr && FDeferred && !FDeferred->empty()) FDeferTimer->SetEnabled(true);
}

}  // namespace sorvane
