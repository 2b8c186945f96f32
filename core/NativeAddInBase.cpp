// The add-in object: connection, ribbon XML and the ribbon's callbacks. Every COM method
// runs its work in a guard of its own, so that nothing Office calls ever sees an
// exception; what fails is logged through the module (and shown for the person's own
// commands).

#include "core/NativeAddInBase.h"

#include <array>
#include <exception>

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "platform/com/ComStreams.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

using namespace com;

constexpr const char* CustomUINamespace = "http://schemas.microsoft.com/office/2009/07/customui";

// The callbacks the ribbon XML names; a callback's DISPID is its position from 1.
constexpr std::array<const char*, 11> CallbackNames = {
    "RibbonOnLoad", "LoadImage",   "OnAction",   "GetLabel",   "GetVisible",  "GetImage",
    "GetScreentip", "GetSupertip", "GetPressed", "GetEnabled", "GetShowLabel"};
constexpr DISPID DispRibbonOnLoad = 1;
constexpr DISPID DispLoadImage = 2;
constexpr DISPID DispOnAction = 3;

// The ribbon's fixed button labels, which the single-line ribbon shows without text.
std::string FixedLabel(const std::string& id) {
    if (id == "svSorvane") return "Sor Vane";
    if (id == "svKelvaro" || id == "svReadKelvaro" || id == "svExplorerKelvaroMenu")
        return "Kel Varo";
    return {};
}

std::string ControlIdOf(const TVariant& v) {
    if (v.Type() != VT_DISPATCH || v.Raw().pdispVal == nullptr) return {};
    const TComPtr<IRibbonControl> control = QueryInterfaceOf<IRibbonControl>(v.Raw().pdispVal);
    if (!control) return {};
    TBStr id;
    OleCheck(control->get_Id(id.put()));
    return id.Text();
}

}  // namespace

// ---- ribbon XML ----

std::string RibbonXmlHead() {
    return std::string("<customUI xmlns=\"") + CustomUINamespace +
           "\" onLoad=\"RibbonOnLoad\" loadImage=\"LoadImage\"><ribbon><tabs>";
}

std::string RibbonXmlTail() {
    return "</tabs></ribbon></customUI>";
}

std::string QuickSelectMenuXml() {
    std::string xml = "<menuSeparator id=\"svQuickSelectSep\" title=\"Quick Select\"/>";
    for (int n = 1; n <= 10; ++n) {
        xml += "<button id=\"svQS" + std::to_string(n) +
               "\" getLabel=\"GetLabel\" getVisible=\"GetVisible\" getImage=\"GetImage\" "
               "getScreentip=\"GetScreentip\""
               " getSupertip=\"GetSupertip\" onAction=\"OnAction\"/>";
    }
    return xml;
}

std::string CertificateManagementXml(const std::string& id) {
    return "<menuSeparator id=\"svCertSep\" title=\"Certificate Management\"/><button id=\"" + id +
           "\" label=\"Certificate Management\" image=\"KelvaroShowPublicKeys\" "
           "onAction=\"OnAction\"/>";
}

std::int32_t QuickSelectIndexOfId(const std::string& id) {
    if (!id.starts_with("svQS")) return 0;
    return rtl::TryStrToInt(std::string_view(id).substr(4)).value_or(0);
}

// ---- the object ----

TSorvaneNativeAddIn::TSorvaneNativeAddIn() = default;

TSorvaneNativeAddIn::~TSorvaneNativeAddIn() = default;

HRESULT TSorvaneNativeAddIn::OnConnection(IDispatch* Application, ext_ConnectMode, IDispatch*,
                                          SAFEARRAY**) {
    try {
        ConnectHost(Application);
        if (FModule)
            FModule->SetOnNativeRibbonInvalidate(
                [this](vcl::TObject* Sender) { InvalidateAllRibbons(Sender); });
    } catch (...) {
        ReportException("OnConnection", true);
    }
    return S_OK;
}

HRESULT TSorvaneNativeAddIn::OnDisconnection(ext_DisconnectMode, SAFEARRAY**) {
    try {
        DisconnectHost();
    } catch (...) {
        ReportException("DisconnectHost", false);
    }
    try {
        FRibbonUIs.clear();
        FImages.clear();
        if (FModule) FModule->DetachNativeHost();
    } catch (...) {
        ReportException("OnDisconnection", false);
    }
    // Freed also when detaching failed, so that no callback after the disconnection
    // reaches a half-detached module.
    try {
        FModule.reset();
    } catch (...) {
        TraceMsg("NativeAddInBase.OnDisconnection");
    }
    return S_OK;
}

HRESULT TSorvaneNativeAddIn::OnAddInsUpdate(SAFEARRAY**) {
    return S_OK;
}

HRESULT TSorvaneNativeAddIn::OnStartupComplete(SAFEARRAY**) {
    try {
        HostStartupComplete();
    } catch (...) {
        ReportException("OnStartupComplete", false);
    }
    return S_OK;
}

HRESULT TSorvaneNativeAddIn::OnBeginShutdown(SAFEARRAY**) {
    return S_OK;
}

HRESULT TSorvaneNativeAddIn::GetCustomUI(BSTR RibbonID, BSTR* RibbonXml) {
    if (RibbonXml == nullptr) return E_POINTER;
    std::string xml;
    const std::string id = BStrToString(RibbonID);
    try {
        xml = BuildCustomUI(id);
    } catch (...) {
        ReportException("GetCustomUI(" + id + ")", false);
        xml.clear();
    }
    *RibbonXml = AllocBStr(xml);
    return S_OK;
}

HRESULT TSorvaneNativeAddIn::GetIDsOfNames(const IID&, LPOLESTR* names, std::uint32_t count, LCID,
                                           DISPID* ids) {
    if (count < 1 || names == nullptr || ids == nullptr) return DISP_E_UNKNOWNNAME;
    for (std::uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const std::string name = BStrToString(names[0]);
    for (std::size_t p = 0; p < CallbackNames.size(); ++p) {
        if (rtl::SameTextAscii(name, CallbackNames[p])) {
            ids[0] = static_cast<DISPID>(p + 1);
            // Named arguments are not supported.
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TSorvaneNativeAddIn::Invoke(DISPID dispid, const IID&, LCID, std::uint16_t,
                                    DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                    std::uint32_t*) {
    if (dispid < 1 || dispid > static_cast<DISPID>(CallbackNames.size()))
        return DISP_E_MEMBERNOTFOUND;
    const VARIANT* firstArg = params ? ArgInCallOrder(*params, 0) : nullptr;
    if (firstArg == nullptr) return DISP_E_BADPARAMCOUNT;

    TVariant value;
    std::string id;
    try {
        TVariant first;
        OleCheck(VariantCopyInd(first.put(), firstArg));
        bool pressedGiven = false;
        bool pressed = false;
        if (dispid == DispOnAction) {
            if (const VARIANT* second = ArgInCallOrder(*params, 1)) {
                TVariant p;
                OleCheck(VariantCopyInd(p.put(), second));
                pressedGiven = true;
                pressed = p.AsBool();
            }
        }
        if (dispid >= DispOnAction) id = ControlIdOf(first);
        switch (dispid) {
            case DispRibbonOnLoad:
                if (first.Type() == VT_DISPATCH && first.Raw().pdispVal != nullptr) {
                    if (TComPtr<IRibbonUI> ribbon =
                            QueryInterfaceOf<IRibbonUI>(first.Raw().pdispVal))
                        FRibbonUIs.push_back(std::move(ribbon));
                }
                break;
            case DispLoadImage:
                LoadImage(value, first.AsString());
                break;
            case DispOnAction:
                RouteAction(id, pressedGiven, pressed);
                break;
            case 4:
                GetLabel(value, id);
                break;
            case 5:
                GetVisible(value, id);
                break;
            case 6:
                GetImage(value, id);
                break;
            case 7:
                GetScreentip(value, id);
                break;
            case 8:
                GetSupertip(value, id);
                break;
            case 9:
                GetPressed(value, id);
                break;
            case 10:
                GetEnabled(value, id);
                break;
            case 11:
                GetShowLabel(value, id);
                break;
        }
    } catch (...) {
        value.Clear();
        // A callback that arrives without a module (before connection or after
        // disconnection) stays silent.
        ReportException(
            std::string(CallbackNames[static_cast<std::size_t>(dispid - 1)]) + "(" + id + ")",
            dispid == DispOnAction && FModule);
    }
    if (result != nullptr) {
        VariantInit(result);
        VariantCopy(result, &value.Raw());
    }
    return S_OK;
}

void TSorvaneNativeAddIn::RouteAction(const std::string& id, bool pressedGiven, bool pressed) {
    if (!FModule) return;
    if (id == "svKelvaro" && !FModule->ProtectedFileLabel().empty()) {
        FModule->ShowProtectedFileStatus();
        return;
    }
    if (const std::int32_t n = QuickSelectIndexOfId(id); n > 0) {
        FModule->QuickSelectSlotClick(n);
    } else if (pressedGiven) {
        OnToggle(id, pressed);
    } else {
        OnAction(id);
    }
}

// ---- the callbacks' base work ----

void TSorvaneNativeAddIn::GetLabel(TVariant& Value, const std::string& ControlId) {
    Value = TVariant("");
    if (FModule && ControlId == "svKelvaro") {
        if (std::string label = FModule->ProtectedFileLabel(); !label.empty()) {
            Value = TVariant(label);
            return;
        }
    }
    if (const std::string fixed = FixedLabel(ControlId); !fixed.empty()) {
        FLastSimplifiedRibbon = IsSingleLineRibbon();
        if (!FLastSimplifiedRibbon) Value = TVariant(fixed);
        return;
    }
    if (const std::int32_t n = QuickSelectIndexOfId(ControlId); FModule && n > 0)
        Value = TVariant(FModule->QuickSelectSlot(n).Caption);
}

void TSorvaneNativeAddIn::GetVisible(TVariant& Value, const std::string& ControlId) {
    Value = TVariant(false);
    if (!FModule) return;
    if (const std::int32_t n = QuickSelectIndexOfId(ControlId); n > 0)
        Value = TVariant(FModule->QuickSelectSlot(n).Visible);
    else if (ControlId == "svKelvaroSplit")
        Value = TVariant(FModule->KelvaroAllowed());
    else
        Value = TVariant(true);
}

void TSorvaneNativeAddIn::GetImage(TVariant& Value, const std::string& ControlId) {
    Value.Clear();
    if (const std::int32_t n = QuickSelectIndexOfId(ControlId); FModule && n > 0)
        LoadImage(Value, FModule->QuickSelectSlot(n).IconRes);
}

void TSorvaneNativeAddIn::GetScreentip(TVariant& Value, const std::string& ControlId) {
    Value = TVariant("");
    if (ControlId == "svKelvaro") {
        std::string container, status, integrity;
        if (FModule && FModule->ProtectedFileStatus(container, status, integrity))
            Value = TVariant("Protected file: " + rtl::ExtractFileName(container));
        else
            Value = TVariant("Kel Varo");
    } else if (const std::int32_t n = QuickSelectIndexOfId(ControlId); FModule && n > 0) {
        Value = TVariant(FModule->QuickSelectSlot(n).ScreenTip);
    }
}

void TSorvaneNativeAddIn::GetSupertip(TVariant& Value, const std::string& ControlId) {
    Value = TVariant("");
    if (ControlId == "svKelvaro") {
        std::string container, status, integrity;
        if (FModule && FModule->ProtectedFileStatus(container, status, integrity))
            Value = TVariant(status + ".\r\n" + integrity + ".\r\n" + container +
                             "\r\nClick for details. The menu has the other functions.");
        else
            Value = TVariant(
                "Creates a protected copy (SV-TDF) of this document - it asks which protection to "
                "use. The menu "
                "holds the other functions.");
    } else if (const std::int32_t n = QuickSelectIndexOfId(ControlId); FModule && n > 0) {
        Value = TVariant(FModule->QuickSelectSlot(n).SuperTip);
    }
}

void TSorvaneNativeAddIn::GetPressed(TVariant& Value, const std::string&) {
    Value = TVariant(false);
}

void TSorvaneNativeAddIn::GetEnabled(TVariant& Value, const std::string&) {
    Value = TVariant(true);
}

void TSorvaneNativeAddIn::GetShowLabel(TVariant& Value, const std::string&) {
    FLastSimplifiedRibbon = IsSingleLineRibbon();
    Value = TVariant(!FLastSimplifiedRibbon);
}

void TSorvaneNativeAddIn::OnToggle(const std::string& ControlId, bool) {
    OnAction(ControlId);
}

void TSorvaneNativeAddIn::HostStartupComplete() {}

// ---- ribbons and reports ----

void TSorvaneNativeAddIn::LoadImage(TVariant& Value, const std::string& name) {
    Value.Clear();
    if (name.empty()) return;
    auto it = FImages.find(name);
    // A name without resource is cached empty: looked up once per connection.
    if (it == FImages.end()) it = FImages.emplace(name, RibbonImageFromResource(name)).first;
    if (it->second.empty()) return;
    const TComPtr<IStream> stream = CreateMemoryStream(it->second);
    Value = TVariant(static_cast<IUnknown*>(stream.get()));
}

void TSorvaneNativeAddIn::InvalidateAllRibbons(vcl::TObject*) {
    // A ribbon that fails is gone (its window closed): it is dropped, so that one dead
    // ribbon does not keep the others from being refreshed now and later.
    std::exception_ptr firstFailure;
    std::vector<TComPtr<IRibbonUI>> kept;
    const std::vector<TComPtr<IRibbonUI>> ribbons = FRibbonUIs;
    for (const TComPtr<IRibbonUI>& ribbon : ribbons) {
        try {
            OleCheck(ribbon->Invalidate());
            kept.push_back(ribbon);
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    FRibbonUIs = std::move(kept);
    if (firstFailure) std::rethrow_exception(firstFailure);
}

bool TSorvaneNativeAddIn::IsSingleLineRibbon() {
    try {
        const auto* factory = dynamic_cast<const TSorvaneNativeAddInFactory*>(Factory());
        if (factory == nullptr) return false;
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly("Software\\Microsoft\\Office\\16.0\\" + factory->OfficeApp() +
                                 "\\Preferences"))
            return false;
        if (!reg.ValueExists("EnableSingleLineRibbon")) return false;
        return reg.ReadInteger("EnableSingleLineRibbon") != 0;
    } catch (...) {
        return false;
    }
}

void TSorvaneNativeAddIn::RefreshSingleLineRibbon() {
    const bool s = IsSingleLineRibbon();
    if (s == FLastSimplifiedRibbon) return;
    FLastSimplifiedRibbon = s;
    InvalidateAllRibbons(nullptr);
}

void TSorvaneNativeAddIn::ReportException(const std::string& context, bool showDialog) {
    std::string msg = "unknown error";
    try {
        if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::exception& e) {
        msg = e.what();
    } catch (...) {
    }
    // The log belongs to the module; a connection that failed before making one is
    // only shown.
    try {
        if (FModule) FModule->LogMessage("ERROR - " + AddInClassName() + "." + context + ": " + msg);
    } catch (...) {
        TraceMsg("NativeAddInBase.ReportException");
    }
    if (!showDialog) return;
    try {
        vcl::MessageDlg("Sorvane error: the add-in has fired an exception.\r\n" + msg, vcl::mtError,
                        {vcl::mbOK});
    } catch (...) {
        TraceMsg("NativeAddInBase.ReportException #2");
    }
}

bool TSorvaneNativeAddIn::IsTdfOriginDocument(const std::string& docPath) {
    if (!FModule) return false;
    try {
        return !FModule->TdfOriginOf(docPath).empty();
    } catch (...) {
        // An origin that cannot be read: treated as a container's copy, the safe side.
        return true;
    }
}

}  // namespace sorvane
