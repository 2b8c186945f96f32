// The administrator group's commands: reloading the configuration and showing the
// marking state the host keeps on the mail being composed.

#include "outlook/OutlookHost.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

void TOutlookHost::ReloadConfigClick() {
    FModule->LoadConfiguration(this);
}

void TOutlookHost::ShowXHeaderClick() {
    const TDispatchRef item = CurrentItem(Application());
    if (!item || !IsMailItem(item.get())) return;
    const std::string last = GetItemProperty(item.get(), LastMarkProperty);
    const std::string current = GetItemProperty(item.get(), CurrentMarkProperty);
    const std::string next = GetItemProperty(item.get(), NextMarkProperty);
    const std::string handled = GetItemProperty(item.get(), HandledProperty);
    vcl::MessageDlg(
        "The following X-Header Information have been written/detected by SorvaNE:\r"
        "last marking: " +
            last + "\rcurrent marking: " + current + "\rnext marking: " + next +
            "\rEmailHandled: " + handled,
        vcl::mtInformation, {vcl::mbOK});
}

}  // namespace sorvane
