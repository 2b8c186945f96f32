#pragma once
// Excel's side of the host bridge: TExcelHost keeps a workbook's marking, gates its saves
// and prints, marks new workbooks and sheets, acts on workbooks that were opened and
// carries Excel's ribbon commands. Its operations are spread over sources by area of
// work (ExcelHost.<Topic>.cpp).
//
// How a workbook stores its marking:
//   marking property  the custom document property named by MarkingPropertyName (a
//                     text property) holding the marking JSON, written after every
//                     worksheet shows the new text;
//   visible marking   the centre header and centre footer (ExcelSwitches 0 and 1) of
//                     every member of Worksheets, holding the plain marking text of at
//                     most 250 UTF-16 units; chart sheets and other kinds stay untouched.
// Files written or cleared outside Excel carry "SorvaneLabelPending" and
// "SorvaneClassificationCleared", which the open handling reads and empties.
//
// The workbook an operation works on is the one of the event being handled (FEventDoc,
// set only while a save, print or new-workbook handler runs), else Excel's active one.
// Everything runs on Excel's UI thread; Excel is reached late bound through XLApp.

#include <cstdint>
#include <string>

#include "core/Sorvane_IMPL.h"
#include "platform/com/Automation.h"
#include "platform/rtl/Secret.h"

namespace com {
struct IRibbonControl;
}

namespace sorvane {

class TExcelHost : public TSorvaneHost {
  public:
    using TSorvaneHost::TSorvaneHost;

    // ---- the host bridge (ExcelHost.cpp)
    std::string AppName() override;
    // The target workbook's marking property, else DefaultMarking. Never raises.
    std::string CurrentMarking() override;
    // Loads the marking into the dialog, builds it (LastMarkingStr, LastXMarkingStr) and
    // writes it into the target workbook (AddMarker2Excel).
    void ApplyMarking(const std::string& markingJSON) override;
    // False, after telling the person, while a cell is being edited.
    bool ReadyForMarking() override;

    // The workbook of the event being handled, else Excel's active one; nullptr when
    // there is none.
    com::TComPtr<com::IDispatch> TargetWorkbook();
    // A cell is in edit mode (Excel then disables its new-file command); false on any
    // failure.
    bool CellEditActive();

    // ---- marking storage (ExcelHost.Storage.cpp)
    // Writes LastMarkingStr into every worksheet's selected header and footer and then
    // LastXMarkingStr into the marking property. Raises before writing anything for a
    // text over 250 UTF-16 units or when no marking property is configured; a sheet
    // that refuses the text raises Excel's message behind this host's explanation, and
    // the property keeps its old value.
    void AddMarker2Excel();
    // Rewrites every worksheet's selected header and footer from the stored marking.
    void VerifyExcelMarker();
    // VerifyExcelMarker when a marking is stored; false when none is.
    bool verifyMarkerInSheet();
    // The target workbook's custom property: the setter raises when name is empty or
    // the property cannot be written; the getter gives '' on any failure.
    void setCustomExcelProp(const std::string& name, const std::string& value);
    std::string getCustomExcelProp(const std::string& name);

    // ---- Excel's events, as the add-in routes them (ExcelHost.Events.cpp)
    // Queues the open handling of the workbook of that full name.
    void WorkbookOpened(const std::string& AName);
    void WorkbookBeforeClose(com::IDispatch* Wb, com::VARIANT_BOOL& Cancel);
    void WorkbookBeforeSave(vcl::TObject* Sender, com::IDispatch* Wb, com::VARIANT_BOOL SaveAsUI,
                            com::VARIANT_BOOL& Cancel);
    void WorkbookBeforePrint(vcl::TObject* Sender, com::IDispatch* Wb, com::VARIANT_BOOL& Cancel);
    void NewWorkbook(vcl::TObject* Sender, com::IDispatch* Wb);
    void WorkbookNewSheet(vcl::TObject* Sender, com::IDispatch* Wb, com::IDispatch* Sh);

    // ---- ribbon commands (ExcelHost.Commands.cpp)
    void AssignMetadataClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void PdfExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void KelvaroExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void OpenProtectedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // Excel's Save As dialog for the active workbook; true when the person confirmed.
    bool xlsSave();
    void DoExcelKelvaroExport(const std::string& mode, const rtl::SecretString& pin);

  private:
    // The deferred open handling of the first workbook named AName.
    void HandleOpenedWorkbook(const std::string& AName);
    // Writes text into the selected header and footer of every worksheet of wb.
    void WriteSheets(com::IDispatch* wb, const std::string& text);

    // The module's export and save-back services, each called from one place
    // (ExcelHost.Services.cpp).
    bool TdfBeforeSave(const std::string& docPath, const std::string& marking, bool saveAs);
    void SyncStanagLabel(com::IDispatch* doc, const std::string& marking);
    std::int32_t TdfCloseChoice(const std::string& docPath, bool saved);
    std::string PdfExportFile(const std::string& docFullName);
    void PdfExported(const std::string& pdf, const std::string& marking,
                     const std::string& docFullName);
    bool PromptKelvaroExportMode(std::string& mode, rtl::SecretString& key);
    std::string DocumentMetadataJSON(com::IDispatch* doc);
    bool KelvaroExportFile(const std::string& src, const std::string& marking,
                           const std::string& metadataJSON, const std::string& mode,
                           const rtl::SecretString& pin);

    // Set only while a save, print or new-workbook handler runs.
    com::TComPtr<com::IDispatch> FEventDoc;
};

}  // namespace sorvane
