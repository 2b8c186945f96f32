// The Outlook host itself: its name and the application it serves.

#include "outlook/OutlookHost.h"

namespace sorvane {

std::string TOutlookHost::AppName() {
    return "Outlook";
}

com::IDispatch* TOutlookHost::Application() const {
    return FApp != nullptr ? FApp->DefaultInterface() : nullptr;
}

}  // namespace sorvane
