// Excel's ribbon commands: document properties, the PDF export, the protected copy and
// opening a protected file. A save a command starts runs the save gate inside it; when
// the gate cancels it the workbook stays unsaved and the command stops with its box.

#include "office/ExcelHost.h"
#include "dialogs/WordProperties.h"
#include "office/OfficeScopes.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

constexpr const char* WorkbookTypes = ".xlsx;.xlsm;.xlsb;.xls;.xltx;.xltm;.xlt;.csv;.ods";
constexpr const char* NotClassifiedText =
    "Workbook has not been classified.\r(classify the workbook and export it afterwards.)";
constexpr const char* WorkbookNotSavedText =
    "Workbook has not been saved.\r(Save the workbook and export it afterwards.)";
constexpr const char* DocumentNotSavedText =
    "Document has not been saved.\r(Save the document and export it afterwards.)";

// Office's Save As file dialog.
constexpr std::int32_t msoFileDialogSaveAs = 2;
constexpr std::int32_t xlTypePDF = 0;
constexpr std::int32_t xlQualityStandard = 0;

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

std::string Text(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsString();
}

// Saved, and under a name of its own.
bool SavedToFile(com::IDispatch* wb) {
    return com::DispGet(wb, "Saved").AsBool() && !Text(wb, "Path").empty();
}

}  // namespace

void TExcelHost::AssignMetadataClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (WordProp == nullptr) throw rtl::Exception("The document properties form does not exist.");
    const com::TComPtr<com::IDispatch> wb =
        com::DispGet(FModule->XLApp().get(), "ActiveWorkbook").AsDispatch();
    const TActiveDocScope scope(*WordProp, wb.get());
    WordProp->ShowModal();
}

void TExcelHost::PdfExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    const com::TComPtr<com::IDispatch> wb =
        com::DispGet(FModule->XLApp().get(), "ActiveWorkbook").AsDispatch();
    if (!wb) throw rtl::Exception("There is no workbook to export.");

    bool classified = false;
    try {
        classified = verifyMarkerInSheet();
    } catch (const std::exception&) {
        // Typically a cell in edit mode: nothing has been saved or exported.
        Notify(1, "Export not started", "Finish editing the cell (press Enter), then export.");
        return;
    }
    if (!classified) {
        ErrorBox(NotClassifiedText);
        FModule->ClassifyButtonClick(nullptr, nullptr);
        return;
    }

    com::DispCall(wb.get(), "Save");
    if (!SavedToFile(wb.get())) {
        ErrorBox(DocumentNotSavedText);
        return;
    }
    const std::string fullName = Text(wb.get(), "FullName");
    const std::string target = PdfExportFile(fullName);
    if (target.empty()) return;  // the person kept the existing file
    // Type, Filename, Quality, IncludeDocProperties, IgnorePrintAreas, From, To,
    // OpenAfterPublish; no external class.
    com::DispCall(wb.get(), "ExportAsFixedFormat",
                  {com::TVariant(xlTypePDF), com::TVariant(target),
                   com::TVariant(xlQualityStandard), com::TVariant(true), com::TVariant(false),
                   com::TVariant::Missing(), com::TVariant::Missing(), com::TVariant(false)});
    PdfExported(target, getCustomExcelProp(MarkingPropertyName), fullName);
}

bool TExcelHost::xlsSave() {
    const com::TComPtr<com::IDispatch> dialog = com::DispGetObject(
        FModule->XLApp().get(), "FileDialog", {com::TVariant(msoFileDialogSaveAs)});
    return ShowOfficeFileDialog(dialog.get());
}

void TExcelHost::KelvaroExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    std::string mode;
    rtl::SecretString key;
    if (PromptKelvaroExportMode(mode, key)) DoExcelKelvaroExport(mode, key);
}

void TExcelHost::DoExcelKelvaroExport(const std::string& mode, const rtl::SecretString& pin) {
    const std::string marking = getCustomExcelProp(MarkingPropertyName);
    if (marking.empty()) {
        ErrorBox(NotClassifiedText);
        FModule->ClassifyButtonClick(nullptr, nullptr);
        return;
    }
    const com::TComPtr<com::IDispatch> wb =
        com::DispGet(FModule->XLApp().get(), "ActiveWorkbook").AsDispatch();
    if (!wb) throw rtl::Exception("There is no workbook to export.");
    if (Text(wb.get(), "Path").empty() && !xlsSave()) {
        ErrorBox(WorkbookNotSavedText);
        return;
    }
    com::DispCall(wb.get(), "Save");
    if (!SavedToFile(wb.get())) {
        ErrorBox(WorkbookNotSavedText);
        return;
    }
    const std::string src = rtl::PathJoin(Text(wb.get(), "Path"), Text(wb.get(), "Name"));
    // The export reports its success or failure itself.
    KelvaroExportFile(src, marking, DocumentMetadataJSON(wb.get()), mode, pin);
}

void TExcelHost::OpenProtectedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    std::string docPath, marking;
    bool readOnly = false;
    if (!FModule->PrepareTDFImport("workbook", "Excel", WorkbookTypes, docPath, marking, readOnly,
                                   "", true))
        return;
    // Open(Filename, UpdateLinks, ReadOnly); the opened workbook becomes the active one.
    com::DispCall(com::DispGetObject(FModule->XLApp().get(), "Workbooks").get(), "Open",
                  {com::TVariant(docPath), com::TVariant::Missing(), com::TVariant(readOnly)});
    const com::TComPtr<com::IDispatch> wb = TargetWorkbook();
    setCustomExcelProp(MarkingPropertyName, marking);
    // Its content is the container's: closing it untouched asks nothing.
    if (wb) com::DispPut(wb.get(), "Saved", com::TVariant(true));
    Notify(0, "SV-TDF container imported", rtl::ExtractFileName(docPath));
}

}  // namespace sorvane
