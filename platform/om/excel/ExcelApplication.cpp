// Excel's Application and Workbooks: adding, opening and activating workbooks, the
// events, edit mode and the questions Excel asks its user.

#include "platform/com/LateBound.h"
#include "platform/com/OleObjects.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/rtl/Files.h"

namespace om::excel {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Keeps no list of its own: counting, finding, adding and opening all go to the application, so
// every instance made for one application shows the same workbooks.
class TExcelWorkbooks : public TOmObject<TExcelWorkbooks> {
  public:
    explicit TExcelWorkbooks(TExcelApplication& app) : FApp(&app) {}
    static constexpr std::string_view ClassName = "Workbooks";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return false; }
    // Passes to the application's own check, which throws while a cell is being edited.
    void BeforeChange(std::string_view) const { FApp->CheckNotEditing(); }

    static const TMemberTable<TExcelWorkbooks>& Members() {
        // Built once, on first use, and shared by all instances. A row holds the name, the kind,
        // the fewest and most arguments, the getter or call, and the setter, which is left empty
        // where nothing can be assigned.
        static const TMemberTable<TExcelWorkbooks> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FApp->Workbooks().size()));
             },
             {}},
            {"Item",
             TMk::mkProperty,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 return DocumentItem(o.FApp->Workbooks(), a.Value(0), WorkbookValue);
             },
             {}},
            // Add(Template)
            {"Add",
             TMk::mkMethod,
             0,
             1,
             [](auto& o, const TArgs& a) {
                 // Refused before AddWorkbook runs, so no workbook, number or event comes of the
                 // failed call.
                 if (a.Has(0)) throw EOmError("Templates are not supported.");
                 return WorkbookValue(o.FApp->AddWorkbook().get());
             },
             {}},
            // Open(Filename, UpdateLinks, ReadOnly, Format, Password, WriteResPassword,
            // IgnoreReadOnlyRecommended, Origin, Delimiter, Editable, Notify, Converter,
            // AddToMru, Local, CorruptLoad)
            {"Open",
             TMk::mkMethod,
             1,
             15,
             [](auto& o, const TArgs& a) {
                 // A password opens nothing more here: workbooks that need one are
                 // refused whatever is given (the stand-in decrypts nothing).
                 return WorkbookValue(o.FApp->OpenWorkbook(a.Str(0), a.Bool(2, false)).get());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TExcelApplication> FApp;
};

}  // namespace

// Registers a factory under the ProgID: each time it runs it makes a new application, hidden until
// the caller sets Visible.
void RegisterExcelAutomation() {
    com::RegisterOleClass("Excel.Application", [] {
        auto app = com::MakeComObject<TExcelApplication>();
        app->Visible = false;
        return com::TComPtr<com::IDispatch>(static_cast<IExcelApplication*>(app.get()));
    });
}

// A null wb gives a variant holding a null object, since the casts keep null as null.
com::TVariant WorkbookValue(TExcelWorkbook* wb) {
    return TVariant(static_cast<com::IDispatch*>(static_cast<IExcelWorkbook*>(wb)));
}

TExcelApplication::TExcelApplication() : TOfficeApplicationBase(IID_ExcelApplicationEvents) {}

// Only marks the workbooks still listed as closed through their state; no Close runs and no event
// fires here.
TExcelApplication::~TExcelApplication() {
    for (auto& wb : FWorkbooks) wb->State()->Closed = true;
}

com::HRESULT TExcelApplication::FindConnectionPoint(const com::IID& iid,
                                                    com::IConnectionPoint** point) {
    return FindEventPoint(iid, point);
}

void TExcelApplication::BeforeChange(std::string_view) const {
    CheckNotEditing();
}

// The one gate for edit mode. Both BeforeChange hooks come here, and so does the file dialog's
// save, which runs later than the call that made the dialog.
void TExcelApplication::CheckNotEditing() const {
    if (EditMode) throw EOmError(std::string(RejectedText));
}

// With EnableEvents off the event is dropped, by-reference arguments included: they keep the
// values the caller gave them, so a cancel flag stays as it was set.
void TExcelApplication::Fire(TExcelEvent id, std::vector<com::TVariant> args) {
    if (EnableEvents) FireEvent(id, std::move(args));
}

com::TComPtr<TExcelWorkbook> TExcelApplication::AddWorkbook() {
    auto wb = com::MakeComObject<TExcelWorkbook>(*this);
    // The number comes from a running counter, not from the list's size: after Book1 has been
    // closed, the next workbook is still Book2.
    wb->SetUntitledName("Book" + std::to_string(++FUntitled));
    auto sheet = std::make_shared<TSheetData>();
    sheet->Name = "Sheet1";
    wb->AddSheet(sheet);
    // Set after the sheet is added, so that a new workbook starts out as saved whatever adding the
    // sheet did to that state.
    wb->SetSaved(true);
    // Listed before it is activated, so that a handler of the activation event already finds it in
    // Workbooks. WindowActivate comes first, then NewWorkbook.
    FWorkbooks.push_back(wb);
    SetActive(wb.get());
    Fire(xeNewWorkbook, {WorkbookValue(wb.get())});
    return wb;
}

com::TComPtr<TExcelWorkbook> TExcelApplication::OpenWorkbook(const std::string& path,
                                                             bool readOnly) {
    // Expanded first, so that a relative and a full path to the same file compare equal with the
    // names of the open workbooks.
    const std::string full = rtl::ExpandFileName(path);
    // Excel answers a second Open of an open workbook with that workbook.
    for (const auto& wb : FWorkbooks)
        if (wb->FullName() == full) {
            // The workbook keeps the mode it was opened in: readOnly is not applied to it, and no
            // open event fires.
            SetActive(wb.get());
            return wb;
        }
    auto wb = com::MakeComObject<TExcelWorkbook>(*this);
    // Loaded before it is listed: if this throws, the list and the active workbook stay as they
    // were.
    wb->LoadFromFile(full, readOnly);
    FWorkbooks.push_back(wb);
    SetActive(wb.get());
    Fire(xeWorkbookOpen, {WorkbookValue(wb.get())});
    return wb;
}

// Activating the workbook that is already active does nothing, so no event repeats. FActive is set
// before the event fires, so a handler that asks for ActiveWorkbook gets the new one. A null wb
// clears it silently.
void TExcelApplication::SetActive(TExcelWorkbook* wb) {
    if (wb == FActive) return;
    FActive = wb;
    if (wb)
        Fire(xeWindowActivate,
             {WorkbookValue(wb), TVariant(static_cast<com::IDispatch*>(&wb->Window()))});
}

// Takes a workbook out of the list and, if it was the active one, activates the last in the list,
// which is the one added latest and not the one used before. With Book1 to Book3 open and Book1
// active, forgetting Book1 activates Book3.
void TExcelApplication::Forget(TExcelWorkbook& wb) {
    // The list may hold the last reference, so this one keeps the workbook alive until the method
    // ends.
    com::TComPtr<TExcelWorkbook> keep(&wb);
    std::erase_if(FWorkbooks, [&](const auto& w) { return w.get() == &wb; });
    if (FActive == &wb) {
        // Cleared first, so that no pointer to the departed workbook is left when the list is
        // empty.
        FActive = nullptr;
        if (!FWorkbooks.empty()) SetActive(FWorkbooks.back().get());
    }
}

const TMemberTable<TExcelApplication>& TExcelApplication::Members() {
    static const TMemberTable<TExcelApplication> table = {
        {"Name",
         TMk::mkProperty,
         0,
         0,
         [](auto&, auto&) { return TVariant("Microsoft Excel"); },
         {}},
        {"Visible", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Visible); },
         [](auto& o, auto&, const TVariant& v) { o.Visible = v.AsBool(); }},
        {"AutomationSecurity", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.AutomationSecurity); },
         [](auto& o, auto&, const TVariant& v) { o.AutomationSecurity = v.AsInteger(); }},
        {"DisplayAlerts", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.DisplayAlerts); },
         [](auto& o, auto&, const TVariant& v) { o.DisplayAlerts = v.AsBool(); }},
        {"EnableEvents", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.EnableEvents); },
         [](auto& o, auto&, const TVariant& v) { o.EnableEvents = v.AsBool(); }},
        {"AskToUpdateLinks", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.AskToUpdateLinks); },
         [](auto& o, auto&, const TVariant& v) { o.AskToUpdateLinks = v.AsBool(); }},
        // The workbooks close unsaved.
        {"Quit",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // A copy, because workbooks leaving through Forget shorten the application's list,
             // which would upset a loop over it. They close latest first, and Quit is set only
             // once all of them have closed without an error.
             const auto open = o.Workbooks();
             for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->Close(0);
             o.Quit = true;
             return TVariant();
         },
         {}},
        {"Workbooks",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // Each read makes a new collection object, so two reads give different objects over
             // the same list.
             return TVariant(
                 static_cast<com::IDispatch*>(com::MakeComObject<TExcelWorkbooks>(o).get()));
         },
         {}},
        // Nothing (an empty object) without a workbook: Excel does not raise here.
        {"ActiveWorkbook",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return o.FActive ? WorkbookValue(o.FActive)
                              : TVariant(static_cast<com::IDispatch*>(nullptr));
         },
         {}},
        {"CommandBars",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             auto bars = com::MakeComObject<TCommandBars>();
             // The callback reads EditMode each time it is asked, so bars fetched before an edit
             // began still answer for the present state.
             const TExcelApplication* app = &o;
             // Excel disables new files while a cell is edited.
             bars->Disabled = [app](const std::string& id) {
                 return app->EditMode && SameName(id, "FileNewDefault");
             };
             return TVariant(static_cast<com::IDispatch*>(bars.get()));
         },
         {}},
        {"FileDialog",
         TMk::mkProperty,
         1,
         1,
         [](auto& o, const TArgs& a) {
             // The callback runs when the dialog is executed, so the edit mode and the active
             // workbook are looked up then and not when the dialog is made.
             TExcelApplication* app = &o;
             // Executing the dialog saves the active workbook under the chosen name,
             // through the usual before-save event first.
             return SaveAsFileDialog(a, o.Ui, [app](const std::string& path) {
                 app->CheckNotEditing();
                 TExcelWorkbook* wb = app->ActiveWorkbook();
                 if (!wb) throw EOmError("There is no active workbook.");
                 // A handler of the event below may close the workbook, and FActive is a plain
                 // pointer; this reference keeps it valid for the write.
                 com::TComPtr<TExcelWorkbook> keep(wb);
                 // Handlers write to these two through the by-reference variants. Only cancel is
                 // read back: when it is set, nothing is written and no error is raised.
                 com::VARIANT_BOOL saveAsUi = com::VARIANT_TRUE, cancel = com::VARIANT_FALSE;
                 app->Fire(xeWorkbookBeforeSave, {WorkbookValue(wb), TVariant::ByRef(&saveAsUi),
                                                  TVariant::ByRef(&cancel)});
                 if (!cancel) wb->WriteAndReport(rtl::ExpandFileName(path));
             });
         },
         {}},
    };
    return table;
}

}  // namespace om::excel
