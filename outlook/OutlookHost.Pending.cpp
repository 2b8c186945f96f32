// Work of the Outlook host whose parts have not joined it yet: reading and applying the
// marking of the mail being composed. Each keeps the host consistent in the meantime
// and moves to its own source when its part arrives.

#include "outlook/OutlookHost.h"

namespace sorvane {

std::string TOutlookHost::CurrentMarking() {
    // No mail reports a marking until composing joins the host.
    return {};
}

void TOutlookHost::ApplyMarking(const std::string& markingJSON) {
    (void)markingJSON;
}

}  // namespace sorvane
