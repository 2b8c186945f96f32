/*
 * Ties Excel to the module and its host, and clears Excel's start-up list of entries for an older
 * class. ConnectHost makes the module, then the host, then the event sink; from then on Excel's
 * events arrive in ExcelEvent and ribbon clicks in OnAction, and both hand the work to FHost or
 * FModule. DisconnectHost clears FHost, which tells both that there is no host to call.
 * Separately, the factory made at library load cleans the start-up lists in
 * RemoveLegacyRegistration, where OpenValueIndex and OpenValueName translate between value names
 * and positions.
 */
#include "office/ExcelAddIn.h"

#include <vector>

#include "core/Sorvane_IMPL.h"
#include "office/AddInRibbons.h"
#include "office/ExcelHost.h"
#include "office/OfficeAddInClasses.h"
#include "platform/com/LateBound.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/rtl/Strings.h"
#include "platform/win/Registry.h"

namespace sorvane {

namespace {

namespace xl = om::excel;

// Read late-bound by name. For a workbook never saved, Excel gives just its name, such as "Book1",
// without a folder.
std::string FullNameOf(com::IDispatch* wb) {
    return com::DispGet(wb, "FullName").AsString();
}

// The start-up list's entry that loads the single add-in class of older builds.
constexpr const char* LegacyProgId = "Sorvane.Sorvane_class";
// Beyond any list Excel keeps: a larger number is nobody's entry.
constexpr std::int32_t MaxOpenIndex = 999;

// The inverse of OpenValueIndex: 0 gives "OPEN" and 3 gives "OPEN3".
std::string OpenValueName(std::size_t index) {
    return index == 0 ? std::string("OPEN") : "OPEN" + std::to_string(index);
}

// One version's start-up list; see RemoveLegacyRegistration.
void CleanExcelStartupList(const std::string& key) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // A version whose key does not open has no list to clean and is passed over.
    if (!reg.OpenKey(key, false)) return;
    std::int32_t highest = -1;
    std::vector<std::pair<std::string, std::int32_t>> indexed;
    for (const std::string& name : reg.GetValueNames()) {
        const std::int32_t index = OpenValueIndex(name);
        if (index < 0) continue;
        indexed.emplace_back(name, index);
        highest = std::max(highest, index);
    }
    if (highest < 0) return;
    // Placing each text at its own index restores the numeric order, whatever order the names were
    // listed in. Gaps in the numbering stay empty strings. OpenValueIndex caps the index at 999,
    // so a stray name cannot make this vector huge.
    std::vector<std::string> texts(static_cast<std::size_t>(highest) + 1);
    bool legacy = false;
    for (const auto& [name, index] : indexed) {
        texts[static_cast<std::size_t>(index)] = reg.ReadString(name);
        legacy = legacy ||
                 texts[static_cast<std::size_t>(index)].find(LegacyProgId) != std::string::npos;
    }
    // Without a legacy entry nothing is written, so a list with gaps stays as it is and a second
    // run changes nothing.
    if (!legacy) return;
    // With OPEN = A, OPEN1 = legacy and OPEN2 = B, kept is {A, B}: OPEN and OPEN1 are written as A
    // and B, then OPEN2 is deleted. Empty texts are dropped along with the legacy ones.
    std::vector<std::string> kept;
    for (const std::string& text : texts)
        if (!text.empty() && text.find(LegacyProgId) == std::string::npos) kept.push_back(text);
    // Entries only move to lower numbers, each after the one it replaces has moved: at
    // every step each kept entry exists under at least one name.
    for (std::size_t i = 0; i < kept.size(); ++i) reg.WriteString(OpenValueName(i), kept[i]);
    // Names below kept.size() have just been given their new text; only the higher ones are left
    // over. If nothing was kept, every indexed name goes.
    for (const auto& [name, index] : indexed)
        if (static_cast<std::size_t>(index) >= kept.size()) reg.DeleteValue(name);
}

}  // namespace

// ---- connection ----

void TSorvaneExcelAddIn::ConnectHost(com::IDispatch* Application) {
    const com::TComPtr<xl::IExcelApplication> app =
        com::QueryInterfaceOf<xl::IExcelApplication>(Application);
    if (!app) throw com::EOleSysError("Interface not supported", com::E_NOINTERFACE);
    FModule = std::make_unique<TAddInModule>(nullptr);
    FModule->AttachNativeExcel(app.get());
    // The Excel host has no constructor of its own: the bridge's takes the module.
    auto host = std::make_unique<TExcelHost>(FModule.get());
    // The plain pointer must be taken before the move below, which leaves host empty.
    FHost = host.get();
    FModule->SetHost(std::move(host));
    FEvents = std::make_unique<TOfficeAppEvents>(
        xl::IID_ExcelApplicationEvents,
        [this](com::DISPID id, const TOfficeEventArgs& args) { ExcelEvent(id, args); });
    // Hooked last, so that even the first event finds FModule and FHost set.
    FEvents->ConnectTo(app.get());
}

void TSorvaneExcelAddIn::DisconnectHost() {
    // Cleared before the events are unhooked, so an event arriving meanwhile skips the host. The
    // module itself is not released here.
    FHost = nullptr;
    DisconnectEvents(FEvents);
}

// ---- Excel's events ----

void TSorvaneExcelAddIn::ExcelEvent(com::DISPID id, const TOfficeEventArgs& args) {
    // Excel passes the workbook first in each event handled below. The smart pointer holds its
    // reference until the handler returns.
    const com::TComPtr<com::IDispatch> wb = args.Obj(0);
    switch (id) {
        case xl::xeNewWorkbook:
            if (FHost)
                GuardedEvent(*this, "NewWorkbook", true,
                             [&] { FHost->NewWorkbook(nullptr, wb.get()); });
            break;
        case xl::xeWorkbookOpen:
            if (FHost)
                GuardedEvent(*this, "WorkbookOpen", false,
                             [&] { FHost->WorkbookOpened(FullNameOf(wb.get())); });
            break;
        case xl::xeWorkbookBeforeClose:
            // The number after args is the position of Excel's Cancel argument: 1 here and for
            // printing, but 2 for BeforeSave, where SaveAsUI comes between.
            if (FHost)
                GuardedCancelEvent(*this, "WorkbookBeforeClose", wb.get(), args, 1,
                                   TRaisedCancel::rcCancelWorkingCopy,
                                   [&](com::VARIANT_BOOL& cancel) {
                                       FHost->WorkbookBeforeClose(wb.get(), cancel);
                                   });
            break;
        case xl::xeWorkbookBeforeSave: {
            // Starts from the Cancel value Excel passed in, so the note below is still right when
            // there is no host; with a host, the guarded call's result replaces it.
            bool cancelled = args.Bool(2);
            if (FHost) {
                const com::VARIANT_BOOL saveAsUI =
                    args.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                cancelled = GuardedCancelEvent(
                    *this, "WorkbookBeforeSave", wb.get(), args, 2, TRaisedCancel::rcCancel,
                    [&](com::VARIANT_BOOL& cancel) {
                        FHost->WorkbookBeforeSave(nullptr, wb.get(), saveAsUI, cancel);
                    });
            }
            NoteCancelledSave(*this, wb.get(), cancelled);
            break;
        }
        case xl::xeWorkbookBeforePrint:
            if (FHost)
                GuardedCancelEvent(*this, "WorkbookBeforePrint", wb.get(), args, 1,
                                   TRaisedCancel::rcCancel, [&](com::VARIANT_BOOL& cancel) {
                                       FHost->WorkbookBeforePrint(nullptr, wb.get(), cancel);
                                   });
            break;
        case xl::xeWorkbookNewSheet:
            if (FHost)
                GuardedEvent(*this, "WorkbookNewSheet", true, [&] {
                    FHost->WorkbookNewSheet(nullptr, wb.get(), args.Obj(1).get());
                });
            break;
        // This event and WorkbookAfterSave go straight to the module, so they test FModule rather
        // than FHost.
        case xl::xeWindowActivate:
            // Only queues work.
            if (FModule) FModule->ObserveDocumentRead(wb.get());
            break;
        // The name is read after the save, so a Save As is completed under the new path. Argument
        // 1 is Excel's success flag, so failed saves are passed on too.
        case xl::xeWorkbookAfterSave:
            // Excel tells when its save ended, so the write event needs no polling.
            if (FModule) FModule->CompleteAuditSave(wb.get(), FullNameOf(wb.get()), args.Bool(1));
            break;
        default:
            break;
    }
}

// ---- ribbon ----

std::string TSorvaneExcelAddIn::BuildCustomUI(const std::string& RibbonId) {
    if (!rtl::SameTextAscii(RibbonId, "Microsoft.Excel.Workbook")) return {};
    return WorkbookPresentationRibbonXml(false);
}

// The ids are those of the ribbon XML, compared case-sensitively; any other id does nothing.
// FModule needs no test of its own, as ConnectHost sets it before FHost and it owns the host.
void TSorvaneExcelAddIn::OnAction(const std::string& ControlId) {
    if (!FHost) return;
    if (ControlId == "svSorvane") {
        FModule->ClassifyButtonClick(nullptr, nullptr);
    } else if (ControlId == "svAssignMetadata") {
        FHost->AssignMetadataClick(nullptr, nullptr);
    } else if (ControlId == "svPdfExport") {
        FHost->PdfExportClick(nullptr, nullptr);
    } else if (ControlId == "svKelvaro" || ControlId == "svTdfExport") {
        FHost->KelvaroExportClick(nullptr, nullptr);
    } else if (ControlId == "svTdfImport") {
        FHost->OpenProtectedClick(nullptr, nullptr);
    } else if (ControlId == "svCertificateManagement") {
        FModule->ShowCertificateManagement();
    }
}

// ---- the factory ----

std::int32_t OpenValueIndex(const std::string& name) {
    const std::string upper = rtl::UpperCaseAscii(name);
    if (!upper.starts_with("OPEN")) return -1;
    const std::string_view digits = std::string_view(upper).substr(4);
    if (digits.empty()) return 0;
    // Only the plain decimal Excel itself writes: "OPEN01" or "OPEN+1" are not its
    // entries, and a sweep by them could rewrite or delete another program's value.
    if (digits.size() > 3 || digits[0] < '1' || digits[0] > '9') return -1;
    std::int32_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // Three digits reach 999 at most, so this test matters only if MaxOpenIndex is lowered.
    return n <= MaxOpenIndex ? n : -1;
}

void TSorvaneExcelAddInFactory::RemoveLegacyRegistration() {
    TSorvaneNativeAddInFactory::RemoveLegacyRegistration();
    // Covers the keys from 12.0 to 16.0 in turn; an error raised for one version leaves the later
    // ones uncleaned.
    for (int version = 12; version <= 16; ++version)
        CleanExcelStartupList("Software\\Microsoft\\Office\\" + std::to_string(version) +
                              ".0\\Excel\\Options");
}

namespace {

// Nothing here refers to this object by name: constructing it during the library's static
// initialisation is its whole use. Its arguments are evaluated at that moment, so they must not
// depend on anything set up later.
const std::unique_ptr<TSorvaneExcelAddInFactory> ExcelAddInFactory =
    std::make_unique<TSorvaneExcelAddInFactory>(
        com::ComServer(), com::ComClassOf<TSorvaneExcelAddIn>(), ExcelAddInClass.ClassId,
        ExcelAddInClass.ClassName, ExcelAddInClass.OfficeApp, ExcelAddInClass.Description);

}  // namespace

}  // namespace sorvane
