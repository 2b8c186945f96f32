#include "platform/com/LateBound.h"

#include <cstdio>

namespace com {

namespace {

std::string HResultText(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "OLE error %08X", static_cast<unsigned>(hr));
    return text;
}

[[noreturn]] void RaiseNotSupported(std::string_view name) {
    throw EOleException("Method '" + std::string(name) + "' not supported by automation object",
                        DISP_E_MEMBERNOTFOUND);
}

}  // namespace

DISPID DispIdOf(IDispatch* obj, std::string_view name) {
    if (obj == nullptr) throw EOleException("Variant is not an automation object", E_POINTER);
    TBStr text(name);
    LPOLESTR names[1] = {text.get()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) RaiseNotSupported(name);
    return id;
}

namespace {

// Invokes and turns a failure into EOleException.
TVariant InvokeChecked(IDispatch* obj, DISPID id, std::uint16_t flags, TDispParams& params,
                       std::string_view name) {
    if (obj == nullptr) throw EOleException("Variant is not an automation object", E_POINTER);
    TVariant result;
    EXCEPINFO info;
    std::uint32_t argErr = 0;
    const HRESULT hr =
        obj->Invoke(id, IID_NULL, 0, flags, params.get(), result.put(), &info, &argErr);
    std::string message = BStrToString(info.bstrDescription);
    std::string source = BStrToString(info.bstrSource);
    const HRESULT code = info.scode != 0 ? info.scode : hr;
    ClearExcepInfo(&info);
    if (SUCCEEDED(hr)) return result;
    if (hr == DISP_E_EXCEPTION)
        throw EOleException(message.empty() ? HResultText(code) : message, code, source);
    if (hr == DISP_E_MEMBERNOTFOUND) RaiseNotSupported(name);
    if (hr == DISP_E_BADPARAMCOUNT)
        throw EOleException("Invalid number of parameters for '" + std::string(name) + "'", hr);
    if (hr == DISP_E_TYPEMISMATCH)
        throw EOleException("Type mismatch in '" + std::string(name) + "'", hr);
    throw EOleException(HResultText(hr), hr);
}

}  // namespace

TVariant DispInvoke(IDispatch* obj, DISPID id, std::uint16_t flags, std::vector<TVariant> args,
                    std::string_view nameForErrors) {
    TDispParams params(std::move(args));
    return InvokeChecked(obj, id, flags, params, nameForErrors);
}

TVariant DispGet(IDispatch* obj, std::string_view name, std::vector<TVariant> args) {
    const DISPID id = DispIdOf(obj, name);
    return DispInvoke(obj, id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(args), name);
}

void DispPut(IDispatch* obj, std::string_view name, TVariant value, std::vector<TVariant> args) {
    const DISPID id = DispIdOf(obj, name);
    // The new value travels as the argument named DISPID_PROPERTYPUT.
    TDispParams params(std::move(args));
    params.AddNamed(DISPID_PROPERTYPUT, std::move(value));
    InvokeChecked(obj, id, DISPATCH_PROPERTYPUT, params, name);
}

TVariant DispCall(IDispatch* obj, std::string_view name, std::vector<TVariant> args) {
    const DISPID id = DispIdOf(obj, name);
    return DispInvoke(obj, id, DISPATCH_METHOD, std::move(args), name);
}

TComPtr<IDispatch> DispGetObject(IDispatch* obj, std::string_view name,
                                 std::vector<TVariant> args) {
    TComPtr<IDispatch> result = DispGet(obj, name, std::move(args)).AsDispatch();
    if (!result) throw EOleException("'" + std::string(name) + "' holds no object", E_POINTER);
    return result;
}

}  // namespace com
