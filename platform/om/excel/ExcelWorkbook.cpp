// The Excel workbook: its members, sheets and page setup, and Excel's save, close,
// print and export commands.

#include "platform/om/common/CompoundFile.h"
#include "platform/om/common/PdfWriter.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/excel/ExcelOoxml.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace om::excel {

namespace {

using com::TVariant;
using TMk = TMemberKind;

TVariant Obj(com::IDispatch* p) {
    return TVariant(p);
}

// Page setup of one worksheet, made anew on each read of PageSetup. It keeps no header text of its
// own: reads go to the sheet data and writes through PutHeaderFooter, so several of these objects
// on one sheet agree.
class TExcelPageSetup : public TOmObject<TExcelPageSetup> {
  public:
    TExcelPageSetup(TExcelWorkbook& wb, TSheetDataRef sheet) : FWb(&wb), FSheet(std::move(sheet)) {}
    static constexpr std::string_view ClassName = "PageSetup";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FWb->IsDeleted(); }
    void BeforeChange(std::string_view member) const { FWb->BeforeChange(member); }

    // Each row gives name, kind, fewest and most arguments, getter and setter; an empty setter
    // leaves a property read-only. The static table is built at the first call and shared by the
    // whole class.
    static const TMemberTable<TExcelPageSetup>& Members() {
        static const TMemberTable<TExcelPageSetup> table = {
            {"CenterHeader", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) { return TVariant(o.FSheet->Header.Center); },
             [](auto& o, auto&, const TVariant& v) {
                 o.FWb->PutHeaderFooter(*o.FSheet, true, v.AsString());
             }},
            {"CenterFooter", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) { return TVariant(o.FSheet->Footer.Center); },
             [](auto& o, auto&, const TVariant& v) {
                 o.FWb->PutHeaderFooter(*o.FSheet, false, v.AsString());
             }},
        };
        return table;
    }

  private:
    com::TComPtr<TExcelWorkbook> FWb;
    TSheetDataRef FSheet;
};

// The worksheet collection, worked out from the workbook's sheet list at each call, so sheets
// added later show up. Chart sheets are left out of counting, indexing and name lookup alike.
class TExcelWorksheets : public TOmObject<TExcelWorksheets> {
  public:
    explicit TExcelWorksheets(TExcelWorkbook& wb) : FWb(&wb) {}
    static constexpr std::string_view ClassName = "Sheets";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FWb->IsDeleted(); }
    void BeforeChange(std::string_view member) const { FWb->BeforeChange(member); }

    // The worksheets' objects in tab order.
    std::vector<com::IDispatch*> Items() const {
        std::vector<com::IDispatch*> out;
        for (const auto& s : FWb->Sheets())
            if (s.Data->Kind == TSheetKind::skWorksheet) out.push_back(s.Object.get());
        return out;
    }

    static const TMemberTable<TExcelWorksheets>& Members() {
        static const TMemberTable<TExcelWorksheets> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.Items().size())); },
             {}},
            {"Item",
             TMk::mkProperty,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const TVariant key = a.Value(0);
                 // Clearing VT_BYREF lets a string passed by reference count as a name too: 0x4008
                 // becomes 8, which is VT_BSTR. A string is not tried as a position, so "2" looks
                 // for a sheet of that name.
                 if ((key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
                     const std::string name = key.AsString();
                     for (const auto& s : o.FWb->Sheets())
                         if (s.Data->Kind == TSheetKind::skWorksheet &&
                             SameName(s.Data->Name, name))
                             return Obj(s.Object.get());
                     RaiseNoMember();
                 }
                 // Positions start at 1 and count worksheets only. With the tabs Sheet1, Chart1,
                 // Sheet2 the list has two entries: 2 gives Sheet2 (element 1), while 0 and 3
                 // raise.
                 const auto items = o.Items();
                 const std::int32_t i = key.AsInteger();
                 if (i < 1 || i > static_cast<std::int32_t>(items.size())) RaiseNoMember();
                 return Obj(items[static_cast<std::size_t>(i - 1)]);
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TExcelWorkbook> FWb;
};

// A workbook has exactly one window here, so Count is the constant 1 and Item accepts only 1. The
// window is the workbook's own object, not a new one per call.
class TExcelWindows : public TOmObject<TExcelWindows> {
  public:
    explicit TExcelWindows(TExcelWorkbook& wb) : FWb(&wb) {}
    static constexpr std::string_view ClassName = "Windows";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FWb->IsDeleted(); }

    static const TMemberTable<TExcelWindows>& Members() {
        static const TMemberTable<TExcelWindows> table = {
            {"Count", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant(1); }, {}},
            {"Item",
             TMk::mkProperty,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 if (a.Int(0) != 1) RaiseNoMember();
                 return Obj(&o.FWb->Window());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TExcelWorkbook> FWb;
};

// ExportAsFixedFormat's arguments in call order and the values the export supports
// (empty: any value).
const TExportArg ExportArgs[] = {
    {"Type", {0}},
    {"Filename"},
    {"Quality", {0}},
    {"IncludeDocProperties"},
    {"IgnorePrintAreas"},
    {"From", {}, TExportGiven::egNever},
    {"To", {}, TExportGiven::egNever},
    {"OpenAfterPublish", {0}},
    {"FixedFormatExtClassPtr", {}, TExportGiven::egNothing},
};
// The type comes first and must be given; the file name follows it.
const TExportSignature ExportSignature{ExportArgs, 1, 0, 1};

// Members that worksheets and chart sheets have in common. Each T gets its own static table, and
// Name has no setter, so a sheet cannot be renamed through it.
template <class T>
const TMemberTable<T>& SheetMembers() {
    static const TMemberTable<T> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Data->Name); }, {}},
    };
    return table;
}

}  // namespace

// ---- sheets and window ---------------------------------------------------------------

TExcelWorksheet::TExcelWorksheet(TExcelWorkbook& wb, TSheetDataRef data)
    : Data(std::move(data)), FWb(&wb), FState(wb.State()) {}

TExcelChartSheet::TExcelChartSheet(TExcelWorkbook& wb, TSheetDataRef data)
    : Data(std::move(data)), FWb(&wb), FState(wb.State()) {}

bool TExcelWorksheet::IsDeleted() const {
    return FState->Closed;
}

void TExcelWorksheet::BeforeChange(std::string_view member) const {
    FWb->BeforeChange(member);
}

const TMemberTable<TExcelWorksheet>& TExcelWorksheet::Members() {
    // The common table is const, so the lambda copies it and adds the row only worksheets have. It
    // runs once, when the static is initialised.
    static const TMemberTable<TExcelWorksheet> table = [] {
        TMemberTable<TExcelWorksheet> t = SheetMembers<TExcelWorksheet>();
        t.push_back({"PageSetup",
                     TMk::mkProperty,
                     0,
                     0,
                     [](auto& o, auto&) {
                         return Obj(
                             com::MakeComObject<TExcelPageSetup>(o.Workbook(), o.Data).get());
                     },
                     {}});
        return t;
    }();
    return table;
}

bool TExcelChartSheet::IsDeleted() const {
    return FState->Closed;
}

void TExcelChartSheet::BeforeChange(std::string_view member) const {
    FWb->BeforeChange(member);
}

const TMemberTable<TExcelChartSheet>& TExcelChartSheet::Members() {
    return SheetMembers<TExcelChartSheet>();
}

TExcelWindow::TExcelWindow(TExcelWorkbook& wb) : FWb(&wb), FState(wb.State()) {}

bool TExcelWindow::IsDeleted() const {
    return FState->Closed;
}

void TExcelWindow::BeforeChange(std::string_view member) const {
    FWb->BeforeChange(member);
}

// Caption follows the workbook's file name, so it changes after a save under another name.
const TMemberTable<TExcelWindow>& TExcelWindow::Members() {
    static const TMemberTable<TExcelWindow> table = {
        {"Caption",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FWb->Name()); },
         {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.FWb->Activate();
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- workbook ------------------------------------------------------------------------

TExcelWorkbook::TExcelWorkbook(TExcelApplication& app)
    : FApp(&app),
      FState(std::make_shared<TDocumentState>()),
      FProps(std::make_shared<TPropertyStore>()),
      FXml(std::make_shared<TCustomXmlStore>()) {
    // The property and custom XML collections are given FState instead of the workbook; these two
    // hooks are how their changes reach NoteChanged and the editing check.
    FState->Changed = [this] { NoteChanged(); };
    FState->BeforeChange = [this](std::string_view member) { BeforeChange(member); };
    FWindow = com::MakeComObject<TExcelWindow>(*this);
}

TExcelWorkbook::~TExcelWorkbook() {
    // Clients may hold sheet and window objects longer than the workbook. Those objects share
    // FState and read only it in IsDeleted, so this mark makes them report themselves deleted.
    FState->Closed = true;
}

// Called with the member's name before a change made through sheets, page setups, the window or
// the state hook. One name is exempt; the others go to the application's check.
void TExcelWorkbook::BeforeChange(std::string_view member) const {
    // Selecting custom XML parts only reads.
    if (!SameName(member, "SelectByNamespace")) FApp->CheckNotEditing();
}

// Creates the COM object that matches the data and stores both as one entry. Any kind other than a
// worksheet gets a chart sheet object. The returned pointer is borrowed: the entry in FSheets
// holds the reference.
com::IDispatch* TExcelWorkbook::AddSheet(TSheetDataRef data) {
    com::TComPtr<com::IDispatch> object;
    if (data->Kind == TSheetKind::skWorksheet)
        object = com::TComPtr<com::IDispatch>(
            static_cast<IExcelWorksheet*>(com::MakeComObject<TExcelWorksheet>(*this, data).get()));
    else
        object = com::TComPtr<com::IDispatch>(
            static_cast<IExcelChart*>(com::MakeComObject<TExcelChartSheet>(*this, data).get()));
    FSheets.push_back({std::move(data), object});
    return object.get();
}

std::vector<TSheetDataRef> TExcelWorkbook::Worksheets() const {
    std::vector<TSheetDataRef> out;
    for (const auto& s : FSheets)
        if (s.Data->Kind == TSheetKind::skWorksheet) out.push_back(s.Data);
    return out;
}

// Tries stem1, stem2 and so on and returns the first name not in use, which fills gaps: with
// Sheet1 and Sheet3 present, the stem "Sheet" gives Sheet2. Chart sheets count as well.
std::string TExcelWorkbook::FreeSheetName(std::string_view stem) const {
    for (int n = 1;; ++n) {
        const std::string name = std::string(stem) + std::to_string(n);
        bool used = false;
        for (const auto& s : FSheets) used = used || SameName(s.Data->Name, name);
        if (!used) return name;
    }
}

// The checks come before the comparison with the old text, so a protected sheet raises even when
// the text would stay the same.
void TExcelWorkbook::PutHeaderFooter(TSheetData& sheet, bool header, const std::string& text) {
    const char* member = header ? "CenterHeader" : "CenterFooter";
    // The limit counts UTF-16 units of the new centre text, not its UTF-8 bytes: "é" takes 2 bytes
    // but counts as 1, and a character outside the basic plane takes 4 bytes and counts as 2.
    if (sheet.Protected || rtl::Utf8ToUtf16(text).size() > MaxHeaderFooterLength)
        throw EOmError(std::string("Unable to set the ") + member +
                       " property of the PageSetup class");
    THeaderFooterText& slot = header ? sheet.Header : sheet.Footer;
    // Setting the same text is not a change: without this return it would still call NoteChanged
    // and mark the header or footer for replacement.
    if (slot.Center == text) return;
    slot.Center = text;
    slot.Changed = true;
    NoteChanged();
}

void TExcelWorkbook::LoadFromFile(const std::string& path, bool readOnly) {
    const std::string bytes = ReadDocumentFile(path);
    // The content decides the format, not the file extension.
    const bool binary = IsCompoundFile(bytes);
    if (binary)
        ReadExcelBinary(*this, bytes);
    else
        ReadWorkbookPackage(*this, bytes);
    // Reached only when the reader has succeeded. Expanding first gives even a bare file name a
    // folder; Save would take an empty FPath for a workbook that has no file yet.
    const std::string full = rtl::ExpandFileName(path);
    FPath = rtl::ExtractFileDir(full);
    FName = rtl::ExtractFileName(full);
    // The stand-in writes no binary workbooks.
    FReadOnly = readOnly || binary || FileIsReadOnly(full);
    // Set after reading, so that nothing done while filling the workbook leaves it counted as
    // changed.
    FSaved = true;
    FHold.Hold(full);
}

// Writes the package, moves the workbook to the new path on success and reports either way. An
// EOmError is held back as text so that the after-save event fires with False first; it is then
// raised again for the caller.
void TExcelWorkbook::WriteAndReport(const std::string& path) {
    // An event handler may drop the last outside reference; this one keeps the object alive until
    // the method ends.
    com::TComPtr<TExcelWorkbook> keep(this);
    std::string failure;
    try {
        WriteDocumentFile(path, BuildWorkbookPackage(*this));
    } catch (const EOmError& e) {
        failure = e.what();
    }
    // Updated before the event, so a handler already sees the new name and saved state. Clearing
    // FReadOnly lets a workbook opened read-only be saved in place from now on.
    if (failure.empty()) {
        FPath = rtl::ExtractFileDir(path);
        FName = rtl::ExtractFileName(path);
        FReadOnly = false;
        FSaved = true;
        FHold.Hold(path);
    }
    FApp->Fire(xeWorkbookAfterSave, {WorkbookValue(this), TVariant(failure.empty())});
    if (!failure.empty()) throw EOmError(failure);
}

void TExcelWorkbook::Save() {
    FApp->CheckNotEditing();
    com::TComPtr<TExcelWorkbook> keep(this);
    // A workbook with no folder yet, or a read-only one, cannot go back to its own file, so the
    // save starts out as Save As. Handlers get both flags by reference and may change them.
    com::VARIANT_BOOL saveAsUi =
        (FPath.empty() || FReadOnly) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(xeWorkbookBeforeSave,
               {WorkbookValue(this), TVariant::ByRef(&saveAsUi), TVariant::ByRef(&cancel)});
    if (cancel) return;
    // No target means no save: the method returns without an error and FSaved keeps its value,
    // which Close depends on.
    const std::optional<std::string> target = FApp->SaveTarget(FullName(), FName, saveAsUi);
    if (target) WriteAndReport(*target);
}

// Returns false with the workbook still open when a handler cancels or SaveBeforeClose declines.
// Otherwise the file hold is released, the closed mark makes sheets and window report deleted, and
// the application forgets the workbook, after which keep may be the last reference.
bool TExcelWorkbook::Close(std::int32_t saveChanges) {
    FApp->CheckNotEditing();
    com::TComPtr<TExcelWorkbook> keep(this);
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(xeWorkbookBeforeClose, {WorkbookValue(this), TVariant::ByRef(&cancel)});
    if (cancel) return false;
    // Save can return normally without writing, after a cancelled before-save event or with no
    // target. The callback therefore reports FSaved rather than plain success.
    if (!FApp->SaveBeforeClose(FSaved, FName, saveChanges, [this] {
            Save();
            return FSaved;
        }))
        return false;
    FHold.Release();
    FState->Closed = true;
    FApp->Forget(*this);
    return true;
}

void TExcelWorkbook::Activate() {
    FApp->CheckNotEditing();
    FApp->SetActive(this);
}

void TExcelWorkbook::PrintOut() {
    FApp->CheckNotEditing();
    com::TComPtr<TExcelWorkbook> keep(this);
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(xeWorkbookBeforePrint, {WorkbookValue(this), TVariant::ByRef(&cancel)});
    // Printing only records the full name, and only if no handler cancelled.
    if (!cancel) FApp->Printed.push_back(FullName());
}

// The arguments are checked before anything is written, and the export is recorded only after the
// file is out, so a failing write leaves no entry in Exports.
void TExcelWorkbook::ExportAsFixedFormat(const TArgs& args) {
    TFixedFormatExport record = CheckExportArgs(FullName(), args, ExportSignature);

    // One page per worksheet: the centre header on top, the centre footer below.
    std::vector<TPdfPage> pages;
    for (const auto& sheet : Worksheets())
        pages.push_back(LinesPage({sheet->Header.Center}, {sheet->Footer.Center}));
    // Index 3 is IncludeDocProperties, counted from 0 in ExportArgs; left out, it means no
    // properties.
    const bool withProps = args.Bool(3, false);
    const TPdfInfo info = withProps ? PdfInfoOf(*FProps) : TPdfInfo();
    WriteDocumentFile(rtl::ExpandFileName(record.OutputFileName),
                      BuildPagedPdf(pages, withProps ? &info : nullptr));
    FApp->Exports.push_back(std::move(record));
}

const TMemberTable<TExcelWorkbook>& TExcelWorkbook::Members() {
    static const TMemberTable<TExcelWorkbook> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Name()); }, {}},
        {"Path", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Path()); }, {}},
        {"FullName",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FullName()); },
         {}},
        {"Saved", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Saved()); },
         [](auto& o, auto&, const TVariant& v) { o.SetSaved(v.AsBool()); }},
        {"ReadOnly",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.ReadOnly()); },
         {}},
        {"Application",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(static_cast<com::IDispatch*>(static_cast<IExcelApplication*>(&o.App())));
         },
         {}},
        {"Save",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Save();
             return TVariant();
         },
         {}},
        // Close(SaveChanges, Filename, RouteWorkbook)
        {"Close",
         TMk::mkMethod,
         0,
         3,
         [](auto& o, const TArgs& a) {
             if (a.Has(1)) throw EOmError("Closing under another name is not supported.");
             // SaveChanges becomes -1 for True, 0 for False and -2 when not given; RouteWorkbook
             // is accepted and ignored. The result of Close is dropped, so a cancelled close
             // returns to the client without an error.
             o.Close(a.Has(0) ? (a.Bool(0) ? -1 : 0) : -2);
             return TVariant();
         },
         {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Activate();
             return TVariant();
         },
         {}},
        {"PrintOut",
         TMk::mkMethod,
         0,
         8,
         [](auto& o, auto&) {
             o.PrintOut();
             return TVariant();
         },
         {}},
        {"ExportAsFixedFormat",
         TMk::mkMethod,
         2,
         9,
         [](auto& o, const TArgs& a) {
             o.ExportAsFixedFormat(a);
             return TVariant();
         },
         {}},
        {"Windows",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TExcelWindows>(o).get()); },
         {}},
        {"Worksheets",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TExcelWorksheets>(o).get()); },
         {}},
        {"CustomDocumentProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewCustomDocumentProperties(o.FState, o.FProps).get()); },
         {}},
        {"BuiltinDocumentProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewBuiltInDocumentProperties(o.FState, o.FProps).get()); },
         {}},
        {"CustomXMLParts",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewCustomXMLParts(o.FState, o.FXml).get()); },
         {}},
    };
    return table;
}

}  // namespace om::excel
