// The module's export and save-back services as the PowerPoint host calls them, one
// routine each.

#include "office/PowerPointHost.h"

namespace sorvane {

// This routine and the ones below that go through FModule use it without a test, so the host must
// have a module before any of them is called.
std::int32_t TPowerPointHost::CallTdfCloseChoice(const std::string& docPath, bool saved) {
    return FModule->TdfCloseChoice(docPath, saved);
}

bool TPowerPointHost::CallTdfBeforeSave(const std::string& docPath, const std::string& marking,
                                        bool saveAs) {
    return FModule->TdfBeforeSave(docPath, marking, saveAs);
}

void TPowerPointHost::CallSyncStanagLabel(com::IDispatch* pres, const std::string& marking) {
    FModule->SyncStanagLabel(pres, marking);
}

std::string TPowerPointHost::CallPdfExportFile(const std::string& docFullName) {
    return FModule->PdfExportFile(docFullName);
}

void TPowerPointHost::CallPdfExported(const std::string& pdf, const std::string& marking,
                                      const std::string& docFullName) {
    FModule->PdfExported(pdf, marking, docFullName);
}

// mode and key are the caller's own variables, passed on by reference rather than as copies, and
// the module's answer is returned unchanged.
bool TPowerPointHost::CallPromptKelvaroExportMode(std::string& mode, rtl::SecretString& key) {
    return FModule->PromptKelvaroExportMode(mode, key);
}

void TPowerPointHost::CallKelvaroExportFile(const std::string& src, const std::string& marking,
                                            const std::string& metadata, const std::string& mode,
                                            const rtl::SecretString& pin) {
    // The last four arguments are the same for every PowerPoint export; only the five before them
    // come from the caller.
    FModule->KelvaroExportFile(src, marking, metadata, mode, pin, nullptr, "", true, "");
}

// The only routine here that does not go through FModule. It works on the presentation passed in,
// not on TargetPresentation().
std::string TPowerPointHost::CallDocumentMetadataJSON(com::IDispatch* pres) {
    return DocumentMetadataJSON(pres);
}

}  // namespace sorvane
