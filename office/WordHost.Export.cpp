// Word's document commands: the document properties, the PDF export, the protected copy
// and opening a protected file. Each works on Word's active document. A save a command
// starts runs the save gate inside it; when the document is not saved afterwards the
// command stops with its box.

#include "office/WordHost.h"
#include "dialogs/ReleaseForm.h"
#include "office/OfficeScopes.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using com::TVariant;

// Extensions with their dots, joined by semicolons; OpenProtectedClick hands the list to
// PrepareTDFImport.
constexpr const char* DocumentTypes = ".docx;.docm;.doc;.dotx;.dotm;.dot;.rtf;.odt";
constexpr const char* NotClassifiedText =
    "Document has not been classified.\r(classify the document and export it afterwards.)";
constexpr const char* NotSavedText =
    "Document has not been saved.\r(Save the document and export it afterwards.)";

// Office's Save As file dialog and Word's PDF export values.
constexpr std::int32_t msoFileDialogSaveAs = 2;
constexpr std::int32_t wdExportFormatPDF = 17;
constexpr std::int32_t wdExportOptimizeForPrint = 0;
constexpr std::int32_t wdExportAllDocument = 0;
constexpr std::int32_t wdExportDocumentContent = 0;
constexpr std::int32_t wdExportCreateNoBookmarks = 0;

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// The property is looked up by name at run time, so a misspelt name fails when the command runs,
// not when it is compiled.
std::string Text(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsString();
}

}  // namespace

void TWordHost::AssignMetadataClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (WordProp == nullptr) throw rtl::Exception("The document properties form does not exist.");
    const TOleObject doc = TargetDocument();
    // The scope has to be a named local: it then lasts until the method returns and spans the
    // whole modal dialog, where a temporary would end before ShowModal.
    const TActiveDocScope scope(*WordProp, doc.get());
    WordProp->ShowModal();
}

// Returns true only when Word reports the document as saved and it has a path; each false comes
// with the box already shown, so callers just return. With saveAsFirst, a document without a path
// goes through wordSave first: a new one has Path "", so the dialog opens, and a false from it
// ends the export before Save is called.
bool TWordHost::SaveForExport(com::IDispatch* doc, bool saveAsFirst) {
    if (saveAsFirst && Text(doc, "Path").empty() && !wordSave()) {
        ErrorBox(NotSavedText);
        return false;
    }
    com::DispCall(doc, "Save");
    // The outcome is read back from the document, since nothing is taken from the Save call
    // itself. Saved being false means there are still unwritten changes, and an empty Path means
    // there is no file to export from.
    if (!com::DispGet(doc, "Saved").AsBool() || Text(doc, "Path").empty()) {
        ErrorBox(NotSavedText);
        return false;
    }
    return true;
}

void TWordHost::PdfExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    const TOleObject doc = TargetDocument();
    if (!doc) throw rtl::Exception("There is no document to export.");
    // A failed sync is logged and does not stop the export; it goes on with the marking the
    // document already has, and the test below still stops it when there is none.
    try {
        VerifyAndUpdateDocumentClassification(doc.get(), false);
    } catch (...) {
        FModule->AddToLog(
            "WARNING - PDF export: could not sync document classification from paragraph "
            "markings before export: " +
            ExceptionText(std::current_exception()));
    }
    // Tested after the sync, which may have changed the marking. The classify command opened here
    // does not resume the export, so the user has to start it again.
    if (DocumentMarkingOf(doc.get()).empty()) {
        ErrorBox(NotClassifiedText);
        FModule->ClassifyButtonClick(nullptr, nullptr);
        return;
    }
    if (!SaveForExport(doc.get(), false)) return;

    // Read after the save, because a document that was never stored has no folder in its FullName
    // until then.
    const std::string fullName = Text(doc.get(), "FullName");
    const std::string pdf = FModule->PdfExportFile(fullName);
    if (pdf.empty()) return;  // the person kept the existing file
    // OutputFileName, ExportFormat, OpenAfterExport, OptimizeFor, Range, From, To, Item,
    // IncludeDocProps, KeepIRM, CreateBookmarks, DocStructureTags, BitmapMissingFonts,
    // UseISO19005_1; no external class.
    com::DispCall(
        doc.get(), "ExportAsFixedFormat",
        {TVariant(pdf), TVariant(wdExportFormatPDF), TVariant(false),
         TVariant(wdExportOptimizeForPrint), TVariant(wdExportAllDocument),
         TVariant(std::int32_t{1}), TVariant(std::int32_t{1}), TVariant(wdExportDocumentContent),
         TVariant(true), TVariant(true), TVariant(wdExportCreateNoBookmarks), TVariant(true),
         TVariant(true), TVariant(false), TVariant::Missing()});
    // The marking is read again, so what is reported is the one the document carries after the
    // save and the export.
    FModule->PdfExported(pdf, DocumentMarkingOf(doc.get()), fullName);
}

void TWordHost::KelvaroExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    std::string mode;
    rtl::SecretString key;
    if (FModule->PromptKelvaroExportMode(mode, key)) DoWordKelvaroExport(mode, key);
}

// Follows the order of PdfExportClick (sync, marking, save) but asks SaveForExport for the Save As
// step, and then hands over the saved file's path instead of letting Word write the output.
void TWordHost::DoWordKelvaroExport(const std::string& mode, const rtl::SecretString& pin) {
    const TOleObject doc = TargetDocument();
    if (!doc) throw rtl::Exception("There is no document to export.");
    try {
        VerifyAndUpdateDocumentClassification(doc.get(), false);
    } catch (...) {
        FModule->AddToLog(
            "WARNING - Kel Varo (Word): could not sync document classification from paragraph "
            "markings before export: " +
            ExceptionText(std::current_exception()));
    }
    const std::string marking = DocumentMarkingOf(doc.get());
    if (marking.empty()) {
        ErrorBox(NotClassifiedText);
        FModule->ClassifyButtonClick(nullptr, nullptr);
        return;
    }
    if (!SaveForExport(doc.get(), true)) return;

    // Both parts are valid only after the save: Path "C:\Docs" and Name "Plan.docx" give
    // "C:\Docs\Plan.docx".
    const std::string src = rtl::PathJoin(Text(doc.get(), "Path"), Text(doc.get(), "Name"));
    // The export reports its success or failure itself.
    FModule->KelvaroExportFile(src, marking, DocumentMetadataJSON(doc.get()), mode, pin, nullptr,
                               "", true, "");
}

// FileDialog is a property that takes the dialog type as its argument, so the type goes along with
// the read. The result decides whether SaveForExport continues.
bool TWordHost::wordSave() {
    const TOleObject dialog =
        com::DispGetObject(FModule->WDApp().get(), "FileDialog", {TVariant(msoFileDialogSaveAs)});
    return ShowOfficeFileDialog(dialog.get());
}

void TWordHost::OpenProtectedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    std::string docPath, marking;
    bool readOnly = false;
    if (!FModule->PrepareTDFImport("document", "Word", DocumentTypes, docPath, marking, readOnly,
                                   "", true))
        return;
    // A read-only choice reaches Word through the working copy's file mode.
    com::DispCall(com::DispGetObject(FModule->WDApp().get(), "Documents").get(), "Open",
                  {TVariant(docPath)});
    // No document is passed here, so the call has to follow Open, when the working copy is the
    // active document. Saved is set afterwards so that it covers this write too.
    setCustomDocProp(MarkingPropertyName, marking);
    // Its content is the container's: closing it untouched asks nothing.
    if (const TOleObject doc = TargetDocument()) com::DispPut(doc.get(), "Saved", TVariant(true));
    Notify(0, "SV-TDF container imported", rtl::ExtractFileName(docPath));
}

}  // namespace sorvane
