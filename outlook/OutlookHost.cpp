// The Outlook host itself: its creation and the application it serves.

#include "outlook/OutlookHost.h"

namespace sorvane {

TOutlookHost::TOutlookHost(TAddInModule* AModule, om::outlook::TOutlookApplication* AApp)
    : TSorvaneHost(AModule), FApp(AApp) {}

std::string TOutlookHost::AppName() {
    return "Outlook";
}

com::IDispatch* TOutlookHost::Application() const {
    return FApp != nullptr ? FApp->DefaultInterface() : nullptr;
}

}  // namespace sorvane
