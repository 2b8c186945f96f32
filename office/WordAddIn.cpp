/*
 * Builds Word's ribbon and context-menu XML, and passes what Word sends back to the host or the
 * module. Control ids are the link: the XML builders write them, Word returns them to OnAction and
 * the getters, and the id helpers reduce a context-menu id to its command or quick-select number.
 * ConnectHost has to run first, since it makes the module, the host and the event sink in that
 * order. From then on WordEvent unpacks the arguments of each event, calls the host inside a guard
 * and writes cancel flags back. DisconnectHost clears FHost, which most entry points test before
 * they act.
 */
#include "office/WordAddIn.h"

#include <string_view>

#include "core/Sorvane_IMPL.h"
#include "office/AddInRibbons.h"
#include "office/OfficeAddInClasses.h"
#include "office/WordHost.h"
#include "platform/com/LateBound.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

namespace wd = om::word;

constexpr std::string_view ContextQuickSelectPrefix = "svCtxQS";

// Raises when the property cannot be read, so WordEvent calls it inside the guarded lambda and not
// before it.
std::string FullNameOf(com::IDispatch* doc) {
    return com::DispGet(doc, "FullName").AsString();
}

// Builds one menu's section. The index goes into each id of the section, because the same controls
// recur in every menu and customUI ids must be unique: slot 10 in the menu with index 3 is
// "svCtxQS10__3".
std::string ContextMenuXml(std::size_t index) {
    const std::string s = "__" + std::to_string(index);
    std::string xml = std::string("<contextMenu idMso=\"") + WordContextMenus[index] + "\">";
    xml += "<menuSeparator id=\"svCtxSep" + s + "\"/>";
    // GetVisible is asked for the split button as a whole, so hiding it takes the classify button
    // and the quick-select menu with it.
    xml += "<splitButton id=\"svCtxSplit" + s + "\" getVisible=\"GetVisible\">";
    // In a splitButton the button comes before the menu: it is the part that acts on a plain
    // click.
    xml += "<button id=\"svCtxClassify" + s +
           "\" getLabel=\"GetLabel\" image=\"Sorvane\" onAction=\"OnAction\"/>";
    xml += "<menu id=\"svCtxMenu" + s + "\" label=\"Sorvane\" image=\"Sorvane\">";
    xml += "<menuSeparator id=\"svCtxQuickSelectSep" + s + "\" title=\"Quick Select\"/>";
    // Slots count from 1, since ContextQuickSelectIndex uses 0 for "not a quick-select id".
    for (int n = 1; n <= 10; ++n)
        xml += "<button id=\"svCtxQS" + std::to_string(n) + s +
               "\" getLabel=\"GetLabel\" getVisible=\"GetVisible\" getImage=\"GetImage\" "
               "getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" onAction=\"OnAction\"/>";
    xml += "</menu></splitButton></contextMenu>";
    return xml;
}

}  // namespace

// ---- control ids ----

std::string StripContextSuffix(const std::string& id) {
    // The cut is at the first "__", so a control's own name must not contain one.
    const std::size_t at = id.find("__");
    return at == std::string::npos ? id : id.substr(0, at);
}

std::int32_t ContextQuickSelectIndex(const std::string& id) {
    // The suffix has to go first: of "svCtxQS10__3" the number parser would otherwise get "10__3",
    // which is no number. Stripped, the rest is "10" and the result 10.
    const std::string b = StripContextSuffix(id);
    // "svCtxQuickSelectSep" does not pass this test, because the comparison is case-sensitive and
    // its eighth character is no "S" after "svCtxQ".
    if (!b.starts_with(ContextQuickSelectPrefix)) return 0;
    return rtl::TryStrToInt(std::string_view(b).substr(ContextQuickSelectPrefix.size()))
        .value_or(0);
}

bool IsParagraphMenuId(const std::string& id) {
    // Compares the whole id without stripping, as these buttons stand on the ribbon only and carry
    // no suffix.
    for (const TParagraphMenuButton& b : ParagraphMenuButtons)
        if (id == b.Id) return true;
    return false;
}

// ---- ribbon ----

std::string WordRibbonXml() {
    // The helpers return fragments, not complete elements: this one leaves a menu and its split
    // button open, along with the elements around them that are closed further down. The order of
    // the pieces and the closing tags must be kept in step with what the helpers open.
    std::string xml = ClassifyMenuStartXml();
    xml += "<menuSeparator id=\"svParagraphSep\" title=\"Paragraph Marking\"/>";
    for (const TParagraphMenuButton& b : ParagraphMenuButtons)
        xml += std::string("<button id=\"") + b.Id + "\" label=\"" + b.Label + "\" image=\"" +
               b.Image + "\" getVisible=\"GetVisible\" onAction=\"OnAction\"/>";
    xml += MetadataItemsXml();
    xml += "</menu></splitButton>";
    xml += KelvaroButtonXml();
    xml += "<menu id=\"svKelvaroMenu\" itemSize=\"large\">";
    xml += "<menuSeparator id=\"svPdfSep\" title=\"Export PDF\"/>";
    xml += PdfExportButtonXml();
    xml += ProtectedCopyItemsXml("Word");
    // Closes the second menu, the split button around it, and then everything up to the ribbon
    // element.
    xml += "</menu></splitButton></group></tab></tabs></ribbon>";
    // In the customUI schema the context menus follow the ribbon element.
    xml += "<contextMenus>";
    for (std::size_t i = 0; i < WordContextMenus.size(); ++i) xml += ContextMenuXml(i);
    xml += "</contextMenus></customUI>";
    return xml;
}

// The empty string for other ribbon ids means that those windows get no controls from the add-in.
std::string TSorvaneWordAddIn::BuildCustomUI(const std::string& RibbonId) {
    if (!rtl::SameTextAscii(RibbonId, "Microsoft.Word.Document")) return {};
    return WordRibbonXml();
}

// ---- connection ----

void TSorvaneWordAddIn::ConnectHost(com::IDispatch* Application) {
    const com::TComPtr<wd::IWordApplication> app =
        com::QueryInterfaceOf<wd::IWordApplication>(Application);
    if (!app) throw com::EOleSysError("Interface not supported", com::E_NOINTERFACE);
    FModule = std::make_unique<TAddInModule>(nullptr);
    FModule->AttachNativeWord(app.get());
    // The module is attached to Word before the host is made on top of it. FHost is taken before
    // the move, because the unique_ptr is empty afterwards and the module is then the owner.
    auto host = std::make_unique<TWordHost>(FModule.get());
    FHost = host.get();
    FModule->SetHost(std::move(host));
    // Hooked last, so that the first event already finds the module and the host. The lambda holds
    // a plain this, so the sink must not outlive the add-in; as a member it does not.
    FEvents = std::make_unique<TOfficeAppEvents>(
        wd::IID_WordApplicationEvents,
        [this](com::DISPID id, const TOfficeEventArgs& args) { WordEvent(id, args); });
    FEvents->ConnectTo(app.get());
}

void TSorvaneWordAddIn::DisconnectHost() {
    // Cleared before the events are unhooked: an event that still arrives in between finds no host
    // and is passed over. The module, which owns the host, is not released here.
    FHost = nullptr;
    DisconnectEvents(FEvents);
}

// ---- Word's events ----

void TSorvaneWordAddIn::WordEvent(com::DISPID id, const TOfficeEventArgs& args) {
    // For the events handled below, argument 0 is the document, or the selection in the case of a
    // selection change or a right click.
    const com::TComPtr<com::IDispatch> obj = args.Obj(0);
    switch (id) {
        case wd::weDocumentOpen:
            if (FHost)
                GuardedEvent(*this, "DocumentOpen", false,
                             [&] { FHost->DocumentOpened(FullNameOf(obj.get())); });
            break;
        case wd::weDocumentBeforeClose:
            // The 1 is the position of Word's Cancel among the arguments (Doc, Cancel); for a save
            // it is 2, after Doc and SaveAsUI.
            if (FHost)
                GuardedCancelEvent(*this, "DocumentBeforeClose", obj.get(), args, 1,
                                   TRaisedCancel::rcCancelWorkingCopy,
                                   [&](com::VARIANT_BOOL& cancel) {
                                       FHost->DocumentBeforeClose(obj.get(), cancel);
                                   });
            break;
        case wd::weDocumentBeforePrint:
            if (FHost)
                GuardedCancelEvent(*this, "DocumentBeforePrint", obj.get(), args, 1,
                                   TRaisedCancel::rcCancel, [&](com::VARIANT_BOOL& cancel) {
                                       FHost->DocumentBeforePrint(obj.get(), cancel);
                                   });
            break;
        case wd::weDocumentBeforeSave: {
            // Starts from Word's own flag, so that NoteCancelledSave below gets a true answer even
            // when there is no host to ask.
            bool cancelled = args.Bool(2);
            if (FHost) {
                com::VARIANT_BOOL saveAsUI = args.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                cancelled =
                    GuardedCancelEvent(*this, "DocumentBeforeSave", obj.get(), args, 2,
                                       TRaisedCancel::rcCancel, [&](com::VARIANT_BOOL& cancel) {
                                           FHost->DocumentBeforeSave(obj.get(), saveAsUI, cancel);
                                       });
                // Word shows its Save As dialog by what the handler left here.
                args.SetBool(1, saveAsUI != com::VARIANT_FALSE);
            }
            NoteCancelledSave(*this, obj.get(), cancelled);
            break;
        }
        case wd::weNewDocument:
            if (FHost)
                GuardedEvent(*this, "NewDocument", true, [&] { FHost->NewDocument(obj.get()); });
            break;
        case wd::weWindowActivate:
            // Only queues work.
            if (FModule) FModule->ObserveDocumentRead(obj.get());
            break;
        case wd::weWindowSelectionChange:
            if (FHost)
                GuardedEvent(*this, "WindowSelectionChange", false,
                             [&] { FHost->WindowSelectionChange(obj.get()); });
            break;
        case wd::weWindowBeforeRightClick:
            if (FHost)
                GuardedEvent(*this, "WindowBeforeRightClick", false, [&] {
                    // Works on a copy and writes it back as the last step, so Word's flag stays as
                    // it was if the handler raises.
                    com::VARIANT_BOOL cancel =
                        args.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                    FHost->WindowBeforeRightClick(obj.get(), cancel);
                    args.SetBool(1, cancel != com::VARIANT_FALSE);
                });
            break;
        default:
            break;
    }
}

// ---- commands ----

void TSorvaneWordAddIn::OnAction(const std::string& ControlId) {
    if (!FHost) return;
    // Quick-select ids are tried first because they carry a number and cannot be matched by the
    // fixed names below. "svCtxQS2__0" and "svCtxQS2__21" both click slot 2.
    if (const std::int32_t n = ContextQuickSelectIndex(ControlId); n > 0) {
        FHost->ContextQuickSelectSlotClick(n);
        return;
    }
    const std::string b = StripContextSuffix(ControlId);
    // The context-menu button and the ribbon button share one command. An id that matches no
    // branch does nothing.
    if (b == "svCtxClassify" || b == "svParaClassify") {
        FHost->ClassifyParagraphClick(nullptr, nullptr);
    } else if (b == "svSorvane") {
        FModule->ClassifyButtonClick(nullptr, nullptr);
    } else if (b == "svParaClear") {
        FHost->ClearParagraphClassificationClick(nullptr, nullptr);
    } else if (b == "svParaClassifyAll") {
        FHost->ClassifyAllUnmarkedClick(nullptr, nullptr);
    } else if (b == "svParaVerify") {
        FHost->VerifyParagraphMarkingsClick(nullptr, nullptr);
    } else if (b == "svParaCleanup") {
        FHost->CleanUpPageMarkingsClick(nullptr, nullptr);
    } else if (b == "svDocClassification") {
        FHost->SetDocumentClassificationClick(nullptr, nullptr);
    } else if (b == "svParaSettings") {
        FHost->ParaMarkSettingsClick(nullptr, nullptr);
    } else if (b == "svAssignMetadata") {
        FHost->AssignMetadataClick(nullptr, nullptr);
    } else if (b == "svKelvaro" || b == "svTdfExport") {
        FHost->KelvaroExportClick(nullptr, nullptr);
    } else if (b == "svPdfExport") {
        FHost->PdfExportClick(nullptr, nullptr);
    } else if (b == "svTdfImport") {
        FHost->OpenProtectedClick(nullptr, nullptr);
    } else if (b == "svCertificateManagement") {
        FModule->ShowCertificateManagement();
    }
}

// ---- getters ----

void TSorvaneWordAddIn::GetLabel(com::TVariant& Value, const std::string& ControlId) {
    // Set before anything can return or raise, so that Word gets a valid empty label in every
    // case.
    Value = com::TVariant("");
    if (!FHost) return;
    if (StripContextSuffix(ControlId) == "svCtxClassify") {
        Value = com::TVariant(FHost->ContextClassifyCaption());
    } else if (const std::int32_t n = ContextQuickSelectIndex(ControlId); n > 0) {
        Value = com::TVariant(FModule->QuickSelectSlot(n).Caption);
    } else {
        TSorvaneNativeAddIn::GetLabel(Value, ControlId);
    }
}

void TSorvaneWordAddIn::GetVisible(com::TVariant& Value, const std::string& ControlId) {
    Value = com::TVariant(false);
    if (!FHost) return;
    // Paragraph buttons are matched by their whole id, the split button by its stripped one, as it
    // exists once for each context menu. Both follow the same paragraph-marking switch.
    if (IsParagraphMenuId(ControlId) || StripContextSuffix(ControlId) == "svCtxSplit") {
        Value = com::TVariant(FHost->ParagraphMarkingEnabled());
    } else if (const std::int32_t n = ContextQuickSelectIndex(ControlId); n > 0) {
        Value = com::TVariant(FModule->QuickSelectSlot(n).Visible);
    } else {
        TSorvaneNativeAddIn::GetVisible(Value, ControlId);
    }
}

void TSorvaneWordAddIn::GetImage(com::TVariant& Value, const std::string& ControlId) {
    // Here and in the two tip getters, an id that is no quick-select slot, or a missing module,
    // leaves the answer to the base class.
    if (const std::int32_t n = ContextQuickSelectIndex(ControlId); FModule && n > 0)
        LoadImage(Value, FModule->QuickSelectSlot(n).IconRes);
    else
        TSorvaneNativeAddIn::GetImage(Value, ControlId);
}

void TSorvaneWordAddIn::GetScreentip(com::TVariant& Value, const std::string& ControlId) {
    if (const std::int32_t n = ContextQuickSelectIndex(ControlId); FModule && n > 0)
        Value = com::TVariant(FModule->QuickSelectSlot(n).ScreenTip);
    else
        TSorvaneNativeAddIn::GetScreentip(Value, ControlId);
}

void TSorvaneWordAddIn::GetSupertip(com::TVariant& Value, const std::string& ControlId) {
    if (const std::int32_t n = ContextQuickSelectIndex(ControlId); FModule && n > 0)
        Value = com::TVariant(FModule->QuickSelectSlot(n).SuperTip);
    else
        TSorvaneNativeAddIn::GetSupertip(Value, ControlId);
}

namespace {

// Made while the library loads, which is what registers the class. Nothing refers to it by name;
// the constant only keeps the factory alive until the library is unloaded.
const std::unique_ptr<TSorvaneNativeAddInFactory> WordAddInFactory =
    std::make_unique<TSorvaneNativeAddInFactory>(
        com::ComServer(), com::ComClassOf<TSorvaneWordAddIn>(), WordAddInClass.ClassId,
        WordAddInClass.ClassName, WordAddInClass.OfficeApp, WordAddInClass.Description);

}  // namespace

}  // namespace sorvane
