#pragma once
// Excel's object model: Application, Workbooks, Workbook, its Worksheets with their
// PageSetup, chart sheets (sheets without _Worksheet, outside Worksheets), Windows, the
// document properties and custom XML parts. Workbooks and sheets keep one object each.
//
// The application raises its events on a connection point (NewWorkbook, WorkbookOpen,
// WorkbookBeforeClose/Save/Print, WorkbookNewSheet, WindowActivate, WorkbookAfterSave).
// While a cell is in edit mode every change and command raises "Call was rejected by
// callee." and reads still answer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/common/OmApplication.h"
#include "platform/om/common/OmDocumentParts.h"
#include "platform/om/common/OmPackage.h"

namespace om::excel {

// Excel's own interfaces, which callers take by QueryInterface.
struct IExcelApplication : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x000208D5, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    ~IExcelApplication() = default;
};

struct IExcelWorkbook : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x000208DA, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    ~IExcelWorkbook() = default;
};

// _Worksheet.
struct IExcelWorksheet : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x000208D8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    ~IExcelWorksheet() = default;
};

// _Chart.
struct IExcelChart : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x000208D6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    ~IExcelChart() = default;
};

// The application's event interface and its members (ids of this stand-in).
inline constexpr com::IID IID_ExcelApplicationEvents{
    0x3C9D2E71, 0x5A08, 0x4B6E, {0x9F, 0x13, 0x7D, 0x2A, 0x64, 0xC1, 0x0E, 0x58}};
enum TExcelEvent : com::DISPID {
    xeNewWorkbook = 1,
    xeWorkbookOpen = 2,
    xeWorkbookBeforeClose = 3,
    xeWorkbookBeforeSave = 4,
    xeWorkbookBeforePrint = 5,
    xeWorkbookNewSheet = 6,
    xeWindowActivate = 7,
    xeWorkbookAfterSave = 8,
};

inline constexpr std::string_view RejectedText = "Call was rejected by callee.";
// Excel's header and footer sections hold at most this many characters.
inline constexpr std::size_t MaxHeaderFooterLength = 255;

class TExcelApplication;
class TExcelWorkbook;

enum class TSheetKind { skWorksheet, skChart, skOther };

// A header or footer: the text of its centre section and, for one read from a file,
// the encoded text as read (its left and right sections are kept from it).
struct THeaderFooterText {
    std::string Raw;
    std::string Center;
    bool Changed = false;
};

struct TSheetData {
    std::string Name;
    TSheetKind Kind = TSheetKind::skWorksheet;
    bool Protected = false;
    THeaderFooterText Header, Footer;
    std::int64_t SheetId = 0;  // the workbook's id of the sheet, 0 until written
    // As read from the file ('' for a sheet made since).
    std::string Part, Xml, SheetElement, ContentType;
};
using TSheetDataRef = std::shared_ptr<TSheetData>;

// The sheet objects: a worksheet answers _Worksheet, a chart sheet _Chart.
class TExcelWorksheet : public TOmObject<TExcelWorksheet, IExcelWorksheet> {
  public:
    TExcelWorksheet(TExcelWorkbook& wb, TSheetDataRef data);
    static const TMemberTable<TExcelWorksheet>& Members();
    static constexpr std::string_view ClassName = "Worksheet";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const;
    void BeforeChange(std::string_view member) const;
    TExcelWorkbook& Workbook() const { return *FWb; }

    TSheetDataRef Data;

  private:
    TExcelWorkbook* FWb;  // the workbook owns its sheets; valid while FState is open
    TDocumentStateRef FState;
};

class TExcelChartSheet : public TOmObject<TExcelChartSheet, IExcelChart> {
  public:
    TExcelChartSheet(TExcelWorkbook& wb, TSheetDataRef data);
    static const TMemberTable<TExcelChartSheet>& Members();
    static constexpr std::string_view ClassName = "Chart";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const;
    void BeforeChange(std::string_view member) const;

    TSheetDataRef Data;

  private:
    TExcelWorkbook* FWb;
    TDocumentStateRef FState;
};

class TExcelWindow : public TOmObject<TExcelWindow> {
  public:
    explicit TExcelWindow(TExcelWorkbook& wb);
    static const TMemberTable<TExcelWindow>& Members();
    static constexpr std::string_view ClassName = "Window";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const;
    void BeforeChange(std::string_view member) const;

  private:
    TExcelWorkbook* FWb;
    TDocumentStateRef FState;
};

// What a workbook file holds beyond the model, kept for writing it back.
struct TWorkbookKeep {
    TKeptPackage Package;
    std::string WorkbookPart = "xl/workbook.xml";
    std::string WorkbookXml;                         // as read, '' for a new workbook
    std::string WorkbookType;                        // its content type as read
    std::vector<std::string> WorkbookRelationships;  // kept, raw
};

class TExcelWorkbook : public TOmObject<TExcelWorkbook, IExcelWorkbook> {
  public:
    explicit TExcelWorkbook(TExcelApplication& app);
    ~TExcelWorkbook() override;
    static const TMemberTable<TExcelWorkbook>& Members();
    static constexpr std::string_view ClassName = "Workbook";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FState->Closed; }
    void BeforeChange(std::string_view member) const;

    TExcelApplication& App() const { return *FApp; }
    const TDocumentStateRef& State() const { return FState; }
    TPropertyStoreRef Properties() const { return FProps; }
    TCustomXmlStoreRef CustomXml() const { return FXml; }
    TWorkbookKeep& Keep() { return FKeep; }

    // Sheets in tab order, with their objects.
    struct TSheet {
        TSheetDataRef Data;
        com::TComPtr<com::IDispatch> Object;
    };
    const std::vector<TSheet>& Sheets() const { return FSheets; }
    // Adds a sheet (its object made) and returns its object; no event.
    com::IDispatch* AddSheet(TSheetDataRef data);
    std::vector<TSheetDataRef> Worksheets() const;
    std::string FreeSheetName(std::string_view stem) const;

    std::string Name() const { return FName; }
    std::string Path() const { return FPath; }
    std::string FullName() const { return FPath.empty() ? FName : FPath + "/" + FName; }
    bool Saved() const { return FSaved; }
    void SetSaved(bool saved) { FSaved = saved; }
    bool ReadOnly() const { return FReadOnly; }
    TExcelWindow& Window() const { return *FWindow; }
    void SetUntitledName(std::string name) { FName = std::move(name); }

    // Reads the file into the (new) workbook and holds it open; raises EOmError.
    void LoadFromFile(const std::string& path, bool readOnly);
    // Excel's commands.
    void Save();
    // SaveChanges: -1 save, 0 do not save, -2 ask. False when the close did not happen.
    bool Close(std::int32_t saveChanges);
    void Activate();
    void PrintOut();
    void ExportAsFixedFormat(const TArgs& args);
    // Writes to path, then raises WorkbookAfterSave with the outcome; raises on failure.
    void WriteAndReport(const std::string& path);
    void NoteChanged() { FSaved = false; }
    // A header or footer put: the protected sheet, edit mode and the length refuse it.
    void PutHeaderFooter(TSheetData& sheet, bool header, const std::string& text);

  private:
    TExcelApplication* FApp;
    TDocumentStateRef FState;
    TPropertyStoreRef FProps;
    TCustomXmlStoreRef FXml;
    TWorkbookKeep FKeep;
    std::vector<TSheet> FSheets;
    com::TComPtr<TExcelWindow> FWindow;
    std::string FName, FPath;
    bool FSaved = true;
    bool FReadOnly = false;
    TFileHold FHold;
};

class TExcelApplication
    : public TOmObject<TExcelApplication, IExcelApplication, com::IConnectionPointContainer>,
      public TOfficeApplicationBase {
  public:
    TExcelApplication();
    ~TExcelApplication() override;
    static const TMemberTable<TExcelApplication>& Members();
    static constexpr std::string_view ClassName = "Application";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }
    void BeforeChange(std::string_view member) const;

    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    const std::vector<com::TComPtr<TExcelWorkbook>>& Workbooks() const { return FWorkbooks; }
    com::TComPtr<TExcelWorkbook> AddWorkbook();
    com::TComPtr<TExcelWorkbook> OpenWorkbook(const std::string& path, bool readOnly);
    TExcelWorkbook* ActiveWorkbook() const { return FActive; }
    void SetActive(TExcelWorkbook* wb);
    void Forget(TExcelWorkbook& wb);

    bool Visible = true;
    // What an automation client set on a hidden instance.
    std::int32_t AutomationSecurity = 1;  // 3: macros disabled
    bool DisplayAlerts = true;
    bool EnableEvents = true;  // false: no application events are raised
    bool AskToUpdateLinks = true;
    bool Quit = false;
    // A cell is being edited: changes and commands are rejected.
    bool EditMode = false;
    void CheckNotEditing() const;

    // Raises the event unless EnableEvents is off.
    void Fire(TExcelEvent id, std::vector<com::TVariant> args);

  private:
    std::vector<com::TComPtr<TExcelWorkbook>> FWorkbooks;
    TExcelWorkbook* FActive = nullptr;
    int FUntitled = 0;
};

// The workbook as a dispatch value.
com::TVariant WorkbookValue(TExcelWorkbook* wb);

// Makes "Excel.Application" start a new hidden instance of this stand-in
// (com::CreateOleObject), as an installed Excel would.
void RegisterExcelAutomation();

// An Excel 97-2003 binary workbook (a compound file): its custom document properties.
// Raises EOmError for an encrypted or damaged file.
void ReadExcelBinary(TExcelWorkbook& wb, const std::string& bytes);

}  // namespace om::excel
