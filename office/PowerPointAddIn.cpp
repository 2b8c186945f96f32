/*
 * Turns PowerPoint's event ids and ribbon control ids into calls on a host object. ConnectHost
 * must run first: it builds module, host and event sink in that order, and until then FHost is
 * null, so events that need it and ribbon commands fall through. FHost is a borrowed pointer into
 * the module and is cleared before the sink goes. Before-save and before-close also carry an
 * answer back to PowerPoint through their Cancel argument.
 */
#include "office/PowerPointAddIn.h"

#include "core/Sorvane_IMPL.h"
#include "office/OfficeAddInClasses.h"
#include "office/PowerPointHost.h"
#include "platform/com/LateBound.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

namespace pp = om::ppt;

constexpr std::string_view PdfOutputPrefix = "svPdfOutput";

}  // namespace

// ---- connection ----

void TSorvanePowerPointAddIn::ConnectHost(com::IDispatch* Application) {
    const com::TComPtr<pp::IPptApplication> app =
        com::QueryInterfaceOf<pp::IPptApplication>(Application);
    if (!app) throw com::EOleSysError("Interface not supported", com::E_NOINTERFACE);
    FModule = std::make_unique<TAddInModule>(nullptr);
    // The host's handlers reach PowerPoint through the module's PPApp(), so the application is
    // attached before the host exists or an event can arrive.
    FModule->AttachNativePowerPoint(app.get());
    auto host = std::make_unique<TPowerPointHost>(FModule.get());
    // Taken before the move: the local host is null afterwards, and FHost would be null with it.
    FHost = host.get();
    FModule->SetHost(std::move(host));
    // Connected last, because PowerPoint may raise an event as soon as the sink is advised, and
    // the lambda then relies on FModule and FHost.
    FEvents = std::make_unique<TOfficeAppEvents>(
        pp::IID_PptApplicationEvents,
        [this](com::DISPID id, const TOfficeEventArgs& args) { PowerPointEvent(id, args); });
    FEvents->ConnectTo(app.get());
}

void TSorvanePowerPointAddIn::DisconnectHost() {
    // Cleared first, so that a host event arriving while the sink is unadvised finds no host and
    // is dropped.
    FHost = nullptr;
    DisconnectEvents(FEvents);
}

// ---- PowerPoint's events ----
// These six only; the new-presentation events are not handled.

void TSorvanePowerPointAddIn::PowerPointEvent(com::DISPID id, const TOfficeEventArgs& args) {
    // Argument 0 is the slide for PresentationNewSlide and the presentation for the other five
    // events.
    const com::TComPtr<com::IDispatch> obj = args.Obj(0);
    switch (id) {
        case pp::ppePresentationOpen:
            if (FHost)
                GuardedEvent(*this, "PresentationOpen", false, [&] {
                    // Only the name is handed over: the host defers its work and looks the
                    // presentation up again by that name. Reading FullName inside the guard means
                    // a failing read is reported too.
                    FHost->PresentationOpened(com::DispGet(obj.get(), "FullName").AsString());
                });
            break;
        case pp::ppePresentationNewSlide:
            if (FHost)
                GuardedEvent(*this, "PresentationNewSlide", true,
                             [&] { FHost->PresentationNewSlide(obj.get()); });
            break;
        case pp::ppeWindowActivate:
            // Only queues work.
            if (FModule) FModule->ObserveDocumentRead(obj.get());
            break;
        case pp::ppePresentationPrint:
            // PowerPoint's print cannot be cancelled: the host can only warn.
            if (FHost)
                GuardedEvent(*this, "PresentationPrint", true,
                             [&] { FHost->PresentationPrint(nullptr, obj.get()); });
            break;
        case pp::ppePresentationBeforeSave: {
            // Starts from the Cancel PowerPoint passed in, so a save already cancelled elsewhere
            // still reaches NoteCancelledSave when there is no host.
            bool cancelled = args.Bool(1);
            if (FHost)
                cancelled = GuardedCancelEvent(
                    *this, "PresentationBeforeSave", obj.get(), args, 1, TRaisedCancel::rcCancel,
                    [&](com::VARIANT_BOOL& cancel) {
                        FHost->PresentationBeforeSave(nullptr, obj.get(), cancel);
                    });
            NoteCancelledSave(*this, obj.get(), cancelled);
            break;
        }
        // An exception here stops the close only for a container's working copy, while one in
        // before-save stops any save. The returned Cancel is not needed, as nothing follows a
        // refused close.
        case pp::ppePresentationBeforeClose:
            if (FHost)
                GuardedCancelEvent(*this, "PresentationBeforeClose", obj.get(), args, 1,
                                   TRaisedCancel::rcCancelWorkingCopy,
                                   [&](com::VARIANT_BOOL& cancel) {
                                       FHost->PresentationBeforeClose(obj.get(), cancel);
                                   });
            break;
        default:
            break;
    }
}

// ---- ribbon ----

std::string TSorvanePowerPointAddIn::BuildCustomUI(const std::string& RibbonId) {
    if (!rtl::SameTextAscii(RibbonId, "Microsoft.PowerPoint.Presentation")) return {};
    return WorkbookPresentationRibbonXml(true);
}

void TSorvanePowerPointAddIn::OnAction(const std::string& ControlId) {
    if (!FHost) return;
    // The number after the prefix is the layout: "svPdfOutput4" leaves "4" and calls
    // pptPDFExport(4).
    if (ControlId.starts_with(PdfOutputPrefix)) {
        // The layout's number as the ribbon wrote it; any other text names no layout.
        if (const auto outputType =
                rtl::TryStrToInt(std::string_view(ControlId).substr(PdfOutputPrefix.size())))
            FHost->pptPDFExport(*outputType);
    } else if (ControlId == "svSorvane") {
        // FModule needs no test of its own: a non-null FHost means ConnectHost has already made
        // the module that owns it.
        FModule->ClassifyButtonClick(nullptr, nullptr);
    } else if (ControlId == "svStandardClassification") {
        FHost->StandardClassificationClick(nullptr, nullptr);
    } else if (ControlId == "svCheckClassification") {
        FHost->CheckClassificationClick(nullptr, nullptr);
    } else if (ControlId == "svAssignMetadata") {
        FHost->AssignMetadataClick(nullptr, nullptr);
    } else if (ControlId == "svKelvaro" || ControlId == "svTdfExport") {
        FHost->KelvaroExportClick(nullptr, nullptr);
    } else if (ControlId == "svTdfImport") {
        FHost->OpenProtectedClick(nullptr, nullptr);
    } else if (ControlId == "svCertificateManagement") {
        FModule->ShowCertificateManagement();
    }
}

namespace {

// Built during static initialization, so the class is known to the COM server before it can be
// asked for. Nothing reads the variable; it keeps the factory alive until the library unloads.
const std::unique_ptr<TSorvaneNativeAddInFactory> PowerPointAddInFactory =
    std::make_unique<TSorvaneNativeAddInFactory>(
        com::ComServer(), com::ComClassOf<TSorvanePowerPointAddIn>(), PowerPointAddInClass.ClassId,
        PowerPointAddInClass.ClassName, PowerPointAddInClass.OfficeApp,
        PowerPointAddInClass.Description);

}  // namespace

}  // namespace sorvane
