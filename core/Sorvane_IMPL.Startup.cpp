// The start-up load: once per module, 500 ms after attach (at once for the tool's agent).

#include "core/Sorvane_IMPL.h"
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
        // Passing the default marking through the classification dialog joins here with
        // its unit.
        ClassificationFormat.app = FHost ? FHost->AppName() : std::string();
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
