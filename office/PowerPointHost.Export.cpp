// Exports of a presentation: the Save As dialog for one never saved, the PDF in seven
// layouts and the protected copy.

#include "office/PowerPointHost.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using com::TVariant;
using TOleObject = com::TComPtr<com::IDispatch>;

constexpr std::int32_t msoTrue = -1;
constexpr std::int32_t msoFalse = 0;

std::string Text(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsString();
}

std::string StoredMarking(com::IDispatch* pres) {
    return MarkingPropertyName.empty() ? std::string()
                                       : ReadCustomDocProperty(pres, MarkingPropertyName);
}

}  // namespace

void TPowerPointHost::ShowNotSavedBox() {
    vcl::MessageDlg(
        "Presentation has not been saved.\r(Save the presentation and export it afterwards.)",
        vcl::mtError, {vcl::mbOK});
}

// Shows the file dialog and returns its outcome. Setting Saved to false beforehand makes
// PowerPoint treat even an untouched presentation as having something to save.
bool TPowerPointHost::pptSave() {
    const TOleObject pres = TargetPresentation();
    com::DispPut(pres.get(), "Saved", TVariant(msoFalse));
    const TOleObject dialog =
        com::DispGet(FModule->PPApp().get(), "FileDialog", {TVariant(std::int32_t{2})})
            .AsDispatch();
    return ShowOfficeFileDialog(dialog.get());
}

bool TPowerPointHost::SaveForExport(com::IDispatch* pres) {
    // Path is empty until a presentation has been saved once, so only then does the dialog appear.
    // Dismissing it ends the export.
    if (Text(pres, "Path").empty() && !pptSave()) return false;
    // Reset because an earlier refused save may have left it true. The Save below raises the
    // before-save event, whose handler sets it again when it refuses.
    FSaveRefused = false;
    com::DispCall(pres, "Save");
    // Save returning normally proves little, as a cancelled save need not raise. The flag, the
    // Saved state and a real path must all agree.
    return !FSaveRefused && com::DispGet(pres, "Saved").AsInteger() == msoTrue &&
           !Text(pres, "Path").empty();
}

void TPowerPointHost::pptPDFExport(std::int32_t outputType) {
    // Enforced marking can stop the export; otherwise the page marking is just set and the export
    // continues.
    if (PowerPointControl.enforceMarking) {
        if (!powerPointEnsureMarkings()) return;
    } else {
        SetPowerPointPageMarking();
    }
    const TOleObject pres = TargetPresentation();
    // Saved before the names are read, so that a new presentation has its real path in FullName.
    if (!SaveForExport(pres.get())) {
        ShowNotSavedBox();
        return;
    }
    const std::string fullName = Text(pres.get(), "FullName");
    const std::string target = CallPdfExportFile(fullName);
    // No target name means no export, and no message.
    if (target.empty()) return;
    // The arguments are positional, so omitted ones are passed as Missing() to hold their place.
    // outputType is the sixth, straight from the ribbon id. Hidden slides are left out and the
    // document properties are included.
    com::DispCall(
        pres.get(), "ExportAsFixedFormat",
        {TVariant(target), TVariant(std::int32_t{2}), TVariant(std::int32_t{2}), TVariant(msoTrue),
         TVariant(std::int32_t{2}), TVariant(outputType), TVariant(msoFalse), TVariant::Missing(),
         TVariant(std::int32_t{1}), TVariant("SlideShowName"), TVariant(true), TVariant(false),
         TVariant(true), TVariant(true), TVariant(false), TVariant::Missing()});
    CallPdfExported(target, StoredMarking(pres.get()), fullName);
}

void TPowerPointHost::KelvaroExportClick(vcl::TObject*, com::IRibbonControl*) {
    std::string mode;
    rtl::SecretString key;
    if (CallPromptKelvaroExportMode(mode, key)) DoPowerPointKelvaroExport(mode, key);
}

void TPowerPointHost::DoPowerPointKelvaroExport(const std::string& mode,
                                                const rtl::SecretString& pin) {
    const TOleObject pres = TargetPresentation();
    const std::string m = StoredMarking(pres.get());
    // An unmarked presentation is sent to classification and the method ends there; the export has
    // to be started again afterwards.
    if (m.empty()) {
        vcl::MessageDlg(
            "Presentation has not been classified.\r(classify the presentation and export it "
            "afterwards.)",
            vcl::mtError, {vcl::mbOK});
        FModule->ClassifyButtonClick(nullptr, nullptr);
        return;
    }
    if (!SaveForExport(pres.get())) {
        ShowNotSavedBox();
        return;
    }
    // Built after the save, when folder and name are settled: "/docs" and "plan.pptx" give
    // "/docs/plan.pptx".
    const std::string src = rtl::PathJoin(Text(pres.get(), "Path"), Text(pres.get(), "Name"));
    CallKelvaroExportFile(src, m, CallDocumentMetadataJSON(pres.get()), mode, pin);
}

}  // namespace sorvane
