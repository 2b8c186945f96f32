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

void TOutlookHost::SignAttachments(com::IDispatch* Item) {
    (void)Item;
}

bool TOutlookHost::EncryptAttachments(const std::string& Mode, const rtl::SecretString& Pin,
                                      const std::vector<std::string>* Recipients,
                                      com::IDispatch* Item) {
    (void)Pin;
    (void)Recipients;
    (void)Item;
    // Until attachment protection joins, nothing may leave in the clear that was meant
    // to be protected.
    if (FModule != nullptr)
        FModule->AddToLog("ERROR - attachments cannot be protected (" + Mode +
                          "): attachment protection is not available");
    return false;
}

}  // namespace sorvane
