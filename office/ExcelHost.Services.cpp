// The module's export and save-back services as the Excel host calls them, each from
// one place.

#include "office/ExcelHost.h"

namespace sorvane {

// A false answer makes WorkbookBeforeSave set Cancel and stop before it checks the marking or
// begins the audit entry.
bool TExcelHost::TdfBeforeSave(const std::string& docPath, const std::string& marking,
                               bool saveAs) {
    return FModule->TdfBeforeSave(docPath, marking, saveAs);
}

void TExcelHost::SyncStanagLabel(com::IDispatch* doc, const std::string& marking) {
    FModule->SyncStanagLabel(doc, marking);
}

// WorkbookBeforeClose acts on three answers: 2 cancels the close, 6 saves first, and 7 marks the
// workbook as saved so that Excel closes it without asking. With any other value, 0 for example,
// the close simply goes on.
std::int32_t TExcelHost::TdfCloseChoice(const std::string& docPath, bool saved) {
    return FModule->TdfCloseChoice(docPath, saved);
}

// An empty result ends PdfExportClick before Excel writes the PDF.
std::string TExcelHost::PdfExportFile(const std::string& docFullName) {
    return FModule->PdfExportFile(docFullName);
}

void TExcelHost::PdfExported(const std::string& pdf, const std::string& marking,
                             const std::string& docFullName) {
    FModule->PdfExported(pdf, marking, docFullName);
}

bool TExcelHost::PromptKelvaroExportMode(std::string& mode, rtl::SecretString& key) {
    return FModule->PromptKelvaroExportMode(mode, key);
}

std::string TExcelHost::DocumentMetadataJSON(com::IDispatch* doc) {
    // The qualifier is needed: the bare name would find this member first and call itself without
    // end.
    return sorvane::DocumentMetadataJSON(doc);
}

bool TExcelHost::KelvaroExportFile(const std::string& src, const std::string& marking,
                                   const std::string& metadataJSON, const std::string& mode,
                                   const rtl::SecretString& pin) {
    return FModule->KelvaroExportFile(src, marking, metadataJSON, mode, pin, nullptr, "", true,
                                      "");
}

}  // namespace sorvane
