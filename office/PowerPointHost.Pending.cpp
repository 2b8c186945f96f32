// The host's calls into the module's export and save-back services, one routine each.
// Until those services join the module, each keeps the host working as if nothing
// were configured for it: no working copy to ask about or queue, no label part, no
// protection mode chosen, and a PDF written beside the presentation without any
// marking of its own.

#include "office/PowerPointHost.h"
#include "platform/rtl/Files.h"

namespace sorvane {

std::int32_t TPowerPointHost::CallTdfCloseChoice(const std::string& docPath, bool saved) {
    (void)docPath;
    (void)saved;
    return 0;
}

bool TPowerPointHost::CallTdfBeforeSave(const std::string& docPath, const std::string& marking,
                                        bool saveAs) {
    (void)docPath;
    (void)marking;
    (void)saveAs;
    return true;
}

void TPowerPointHost::CallSyncStanagLabel(com::IDispatch* pres, const std::string& marking) {
    (void)pres;
    (void)marking;
}

std::string TPowerPointHost::CallPdfExportFile(const std::string& docFullName) {
    return rtl::ChangeFileExt(docFullName, ".pdf");
}

void TPowerPointHost::CallPdfExported(const std::string& pdf, const std::string& marking,
                                      const std::string& docFullName) {
    (void)pdf;
    (void)marking;
    (void)docFullName;
}

bool TPowerPointHost::CallPromptKelvaroExportMode(std::string& mode, rtl::SecretString& key) {
    (void)mode;
    (void)key;
    return false;
}

void TPowerPointHost::CallKelvaroExportFile(const std::string& src, const std::string& marking,
                                            const std::string& metadata, const std::string& mode,
                                            const rtl::SecretString& pin) {
    (void)src;
    (void)marking;
    (void)metadata;
    (void)mode;
    (void)pin;
}

std::string TPowerPointHost::CallDocumentMetadataJSON(com::IDispatch* pres) {
    (void)pres;
    return "";
}

}  // namespace sorvane
