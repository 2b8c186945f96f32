// Export and save-back services of the module that the Excel host calls before they are
// part of the module. Each answers as if there were nothing to do (no working copy to
// queue, no label to keep, no export chosen) and gives way to the module's own service
// when that arrives.

#include "office/ExcelHost.h"

namespace sorvane {

bool TExcelHost::TdfBeforeSave(const std::string& docPath, const std::string& marking,
                               bool saveAs) {
    (void)docPath;
    (void)marking;
    (void)saveAs;
    return true;
}

void TExcelHost::SyncStanagLabel(com::IDispatch* doc, const std::string& marking) {
    (void)doc;
    (void)marking;
}

std::int32_t TExcelHost::TdfCloseChoice(const std::string& docPath, bool saved) {
    (void)docPath;
    (void)saved;
    return 0;
}

std::string TExcelHost::PdfExportFile(const std::string& docFullName) {
    (void)docFullName;
    return "";
}

void TExcelHost::PdfExported(const std::string& pdf, const std::string& marking,
                             const std::string& docFullName) {
    (void)pdf;
    (void)marking;
    (void)docFullName;
}

bool TExcelHost::PromptKelvaroExportMode(std::string& mode, rtl::SecretString& key) {
    (void)mode;
    (void)key;
    return false;
}

std::string TExcelHost::DocumentMetadataJSON(com::IDispatch* doc) {
    (void)doc;
    return "";
}

bool TExcelHost::KelvaroExportFile(const std::string& src, const std::string& marking,
                                   const std::string& metadataJSON, const std::string& mode,
                                   const rtl::SecretString& pin) {
    (void)src;
    (void)marking;
    (void)metadataJSON;
    (void)mode;
    (void)pin;
    return false;
}

}  // namespace sorvane
