// Work of the Outlook host whose parts have not joined it yet: the ribbon state and the
// added-attachment handling of attachment protection, and the certificate offer of a
// received mail. Each keeps the host consistent in the meantime and moves to its own
// source when its part arrives.

#include "outlook/OutlookHost.h"

namespace sorvane {

void TOutlookHost::SetKelvaroMenu(const std::string& mode, const std::string& encrypted) {
    // The ribbon keeps its initial state until attachment protection joins the host.
    (void)mode;
    (void)encrypted;
}

void TOutlookHost::DoAttachmentAdd(com::IDispatch* attachment) {
    (void)attachment;
}

void TOutlookHost::OfferCertificateImport(com::IDispatch* mail) {
    (void)mail;
}

}  // namespace sorvane
