/*
 * Carries values across late-bound calls: length-prefixed UTF-16 texts, tagged values that own or
 * borrow what they hold, and argument lists in COM order. The free functions settle ownership,
 * since a copy gets its own text or interface reference while a by-reference value stays a pointer
 * into someone else's storage. TVariant wraps one VARIANT and copies and clears through them; its
 * conversions first take a borrowed view, so direct and by-reference values run through the same
 * switch, and a type that does not fit raises EVariantError. TDispParams lays arguments out in
 * reverse for the caller, and ArgInCallOrder undoes that for the callee.
 */
#include "platform/com/Automation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace com {

// ---- BSTR ---------------------------------------------------------------------------
//
// The block is malloc'ed: the byte length (4 bytes), the UTF-16 units, a terminating
// zero unit. The BSTR points at the first unit, so a module loaded with dlopen frees a
// text the program allocated and the other way round.

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    // The limit keeps the byte length, and the whole block with its prefix and terminator, within
    // 32 bits. It comes to 2147483643 units, which is 4294967286 bytes, or 4294967292 with the 6
    // extra bytes.
    constexpr std::uint32_t maxUnits = (std::numeric_limits<std::uint32_t>::max() - 8) / sizeof(OLECHAR);
    if (length > maxUnits) return nullptr;
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, sizeof byteLength);
    auto* units = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
    // A null text with a length gives a zeroed buffer of that size for the caller to fill.
    if (text != nullptr) std::memcpy(units, text, bytes);
    else std::memset(units, 0, bytes);
    // The terminator is not counted in the prefix; it serves readers that scan for a zero.
    units[length] = 0;
    return units;
}

// The length is found by scanning, so the copy ends at the first zero unit. A text with inner NULs
// has to go through SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    std::uint32_t n = 0;
    while (text[n] != 0) ++n;
    return SysAllocStringLen(text, n);
}

// Steps back over the 4-byte prefix to the address malloc returned, so only a pointer from the
// allocators above may come here, not a literal or a pointer into the middle of a text.
void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t));
}

// Reads the prefix instead of scanning, so inner NULs count: "abc" is stored with a prefix of 6
// and gives 3.
std::uint32_t SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t byteLength = 0;
    std::memcpy(&byteLength, reinterpret_cast<const std::uint8_t*>(text) - sizeof(std::uint32_t), sizeof byteLength);
    return byteLength / sizeof(OLECHAR);
}

// An empty text still gets a block of its own, with length 0, so the result is not null; running
// out of memory raises instead of returning null.
BSTR AllocBStr(std::string_view text) {
    const std::u16string units = rtl::Utf8ToUtf16(text);
    BSTR result = SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
    if (result == nullptr) throw std::bad_alloc();
    return result;
}

// The parameter type admits any UTF-16 pointer, but the length comes from the prefix in front of
// it, so the argument must be a real BSTR or null.
std::string BStrToString(const OLECHAR* text) {
    if (text == nullptr) return {};
    const std::uint32_t n = SysStringLen(const_cast<BSTR>(text));
    return rtl::Utf16ToUtf8(std::u16string_view(text, n));
}

// ---- VARIANT ------------------------------------------------------------------------

namespace {

// Two types are valid in one form only: an empty value cannot be by reference, and a VARIANT can
// be held only by reference. For the rest the flag makes no difference, so 0x4003 is checked as
// VT_I4.
bool IsKnownType(VARTYPE vt) {
    switch (vt & ~VT_BYREF) {
        case VT_EMPTY:
            return (vt & VT_BYREF) == 0;
        case VT_VARIANT:
            return (vt & VT_BYREF) != 0;
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_ERROR:
        case VT_INT:
        case VT_BOOL:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// A non-owning view of the value a variant holds, read through a by-reference form
// (also through a by-reference VARIANT that itself holds a by-reference value).
HRESULT ValueView(const VARIANT& v, VARIANT& view, int depth = 0) {
    if (!IsKnownType(v.vt)) return DISP_E_BADVARTYPE;
    if ((v.vt & VT_BYREF) == 0) {
        view = v;
        return S_OK;
    }
    if (v.byref == nullptr) return E_INVALIDARG;
    // The view is reset before the target is read, so it must be a different object from v. It
    // borrows the text or interface it ends up with and must not be cleared.
    view = VARIANT();
    view.vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    switch (view.vt) {
        case VT_I4: view.lVal = *v.plVal; break;
        case VT_INT: view.intVal = *v.pintVal; break;
        case VT_R4: view.fltVal = *v.pfltVal; break;
        case VT_R8: view.dblVal = *v.pdblVal; break;
        case VT_ERROR: view.scode = *v.pscode; break;
        case VT_BOOL: view.boolVal = *v.pboolVal; break;
        case VT_BSTR: view.bstrVal = *v.pbstrVal; break;
        case VT_DISPATCH: view.pdispVal = *v.ppdispVal; break;
        case VT_UNKNOWN: view.punkVal = *v.ppunkVal; break;
        case VT_VARIANT:
            // A variant behind a reference may not lead to another one.
            if (depth > 0 || v.pvarVal->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
            // One more level is followed: a reference to a VARIANT that is itself a reference to
            // an I4 ends as a plain VT_I4 view. The depth bounds the recursion.
            return ValueView(*v.pvarVal, view, depth + 1);
        default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// Overwrites dest without freeing it, so callers pass a fresh local. By-reference types match none
// of the branches, because the flag is part of vt, and only their pointer is copied. On failure
// dest is left untouched.
HRESULT CopyValue(VARIANT* dest, const VARIANT& source) {
    VARIANT copy = source;
    if (source.vt == VT_BSTR && source.bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if (source.vt == VT_DISPATCH && source.pdispVal != nullptr) {
        source.pdispVal->AddRef();
    } else if (source.vt == VT_UNKNOWN && source.punkVal != nullptr) {
        source.punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
    *v = VARIANT();
}

// By-reference values fall to the default case: the variant is emptied and the target it points at
// stays as it was. An unknown type is reported and left unchanged, since there is no telling what
// it owns.
HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
    switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_DISPATCH:
            if (v->pdispVal) v->pdispVal->Release();
            break;
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        default: break;
    }
    *v = VARIANT();
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    // Copying onto itself would only duplicate the value and free the first one.
    if (dest == source) return S_OK;
    if (!IsKnownType(source->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    HRESULT hr = CopyValue(&copy, *source);
    if (FAILED(hr)) return hr;
    // The old value goes only after the copy has succeeded, so a failure leaves dest with what it
    // held.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

// dest and source may be the same variant, which turns a by-reference value into an owned one in
// place.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    VARIANT view;
    HRESULT hr = ValueView(*source, view);
    if (FAILED(hr)) return hr;
    VARIANT copy;
    hr = CopyValue(&copy, view);
    if (FAILED(hr)) return hr;
    VariantClear(dest);  // after the copy: source may point into dest
    *dest = copy;
    return S_OK;
}

// ---- TVariant -----------------------------------------------------------------------

namespace {

const char* TypeName(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY: return "Empty";
        case VT_I4: return "Integer";
        case VT_INT: return "Int";
        case VT_R4: return "Single";
        case VT_R8: return "Double";
        case VT_ERROR: return "Error";
        case VT_BOOL: return "Boolean";
        case VT_BSTR: return "OleStr";
        case VT_DISPATCH: return "Dispatch";
        case VT_UNKNOWN: return "Unknown";
        default: return "Unknown type";
    }
}

// Callers pass the type of a view, which has lost its by-reference flag, so the message names the
// value's own type.
[[noreturn]] void RaiseCast(VARTYPE from, const char* to) {
    throw EVariantError(std::string("Could not convert variant of type (") + TypeName(from) + ") into type (" + to +
                        ")");
}

// Kept generic so that a float is formatted as a float: 0.1f gives "0.1", while widening it to
// double first would give "0.10000000149011612".
template <class F>
std::string ShortestText(F value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The result borrows from v, so it is valid only while v and any storage it refers to stay
// unchanged.
VARIANT ViewOf(const VARIANT& v) {
    VARIANT view;
    if (FAILED(ValueView(v, view))) throw EVariantError("Invalid variant type");
    return view;
}

// All pointer members share the union with byref, so one assignment serves every type. The target
// must outlive the variant and its copies. A null target is accepted here, but the conversions
// raise on it.
TVariant MakeRef(VARTYPE vt, void* target) {
    VARIANT raw;
    raw.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    raw.byref = target;
    return TVariant::Adopt(raw);
}

}  // namespace

TVariant::TVariant(std::string_view text) {
    FValue.bstrVal = AllocBStr(text);
    FValue.vt = VT_BSTR;
}

TVariant::TVariant(bool value) {
    FValue.vt = VT_BOOL;
    FValue.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

TVariant::TVariant(std::int32_t value) {
    FValue.vt = VT_I4;
    FValue.lVal = value;
}

// A null interface still gives a VT_DISPATCH variant, so IsEmpty is false for it although
// AsDispatch returns null.
TVariant::TVariant(IDispatch* value) {
    FValue.vt = VT_DISPATCH;
    FValue.pdispVal = value;
    if (value) value->AddRef();
}

TVariant::TVariant(IUnknown* value) {
    FValue.vt = VT_UNKNOWN;
    FValue.punkVal = value;
    if (value) value->AddRef();
}

// The bits move without a new reference or a new text; emptying raw leaves exactly one owner to
// free them.
TVariant TVariant::Adopt(VARIANT& raw) {
    TVariant result;
    result.FValue = raw;
    raw = VARIANT();
    return result;
}

TVariant::TVariant(double value) {
    FValue.vt = VT_R8;
    FValue.dblVal = value;
}

TVariant TVariant::Single(float value) {
    TVariant result;
    result.FValue.vt = VT_R4;
    result.FValue.fltVal = value;
    return result;
}

TVariant TVariant::Error(HRESULT code) {
    TVariant result;
    result.FValue.vt = VT_ERROR;
    result.FValue.scode = code;
    return result;
}

TVariant TVariant::Missing() { return Error(DISP_E_PARAMNOTFOUND); }

// Goes to ValueView directly because ViewOf would raise: a variant that cannot be read is simply
// not a missing argument.
bool TVariant::IsMissing() const {
    VARIANT v;
    if (FAILED(ValueView(FValue, v))) return false;
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

TVariant TVariant::Int(std::int32_t value) {
    TVariant result;
    result.FValue.vt = VT_INT;
    result.FValue.intVal = value;
    return result;
}

TVariant TVariant::ByRef(std::int32_t* target) { return MakeRef(VT_I4, target); }
TVariant TVariant::ByRefInt(std::int32_t* target) { return MakeRef(VT_INT, target); }
TVariant TVariant::ByRef(VARIANT_BOOL* target) { return MakeRef(VT_BOOL, target); }
TVariant TVariant::ByRef(double* target) { return MakeRef(VT_R8, target); }
TVariant TVariant::ByRef(BSTR* target) { return MakeRef(VT_BSTR, target); }
TVariant TVariant::ByRef(IDispatch** target) { return MakeRef(VT_DISPATCH, target); }
TVariant TVariant::ByRef(IUnknown** target) { return MakeRef(VT_UNKNOWN, target); }
TVariant TVariant::ByRef(VARIANT* target) { return MakeRef(VT_VARIANT, target); }

TVariant::TVariant(const TVariant& other) {
    if (FAILED(VariantCopy(&FValue, &other.FValue))) throw std::bad_alloc();
}

TVariant::TVariant(TVariant&& other) noexcept : FValue(other.FValue) {
    other.FValue = VARIANT();
}

TVariant& TVariant::operator=(const TVariant& other) {
    if (this != &other) {
        // The copy is made first, so if it raises, this variant keeps its value.
        TVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TVariant& TVariant::operator=(TVariant&& other) noexcept {
    // Without this check a self-move would free the value and then take the dangling pointer back.
    if (this != &other) {
        VariantClear(&FValue);
        FValue = other.FValue;
        other.FValue = VARIANT();
    }
    return *this;
}

TVariant::~TVariant() {
    VariantClear(&FValue);
}

VARIANT* TVariant::put() {
    // The callee overwrites the storage without looking at it, so a value left there would leak.
    Clear();
    return &FValue;
}

void TVariant::Clear() {
    VariantClear(&FValue);
}

std::string TVariant::AsString() const {
    const VARIANT v = ViewOf(FValue);
    switch (v.vt) {
        case VT_EMPTY: return {};
        case VT_BSTR: return BStrToString(v.bstrVal);
        case VT_I4: return std::to_string(v.lVal);
        case VT_INT: return std::to_string(v.intVal);
        case VT_BOOL: return v.boolVal ? "True" : "False";
        case VT_R4: return ShortestText(v.fltVal);
        case VT_R8: return ShortestText(v.dblVal);
        default: RaiseCast(v.vt, "String");
    }
}

bool TVariant::AsBool() const {
    const VARIANT v = ViewOf(FValue);
    switch (v.vt) {
        case VT_EMPTY: return false;
        case VT_BOOL: return v.boolVal != 0;
        case VT_I4: return v.lVal != 0;
        case VT_INT: return v.intVal != 0;
        case VT_R4: return v.fltVal != 0;
        case VT_R8: return v.dblVal != 0;
        case VT_BSTR: {
            const std::string text = BStrToString(v.bstrVal);
            if (rtl::SameText(text, "True")) return true;
            if (rtl::SameText(text, "False")) return false;
            // Only the two words count as text; "1" or an empty text raises, while an empty
            // variant reads as false.
            RaiseCast(v.vt, "Boolean");
        }
        default: RaiseCast(v.vt, "Boolean");
    }
}

std::int32_t TVariant::AsInteger() const {
    const VARIANT v = ViewOf(FValue);
    switch (v.vt) {
        case VT_EMPTY: return 0;
        case VT_I4: return v.lVal;
        case VT_INT: return v.intVal;
        case VT_BOOL: return v.boolVal ? -1 : 0;
        case VT_R4:
        case VT_R8: {
            const double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
            // The range is checked before the cast because an out-of-range cast is undefined. 3.0
            // gives 3, while 2.5 and 2147483648.0 raise; NaN fails the first comparison and
            // infinity the range.
            if (d == std::trunc(d) && d >= std::numeric_limits<std::int32_t>::min() &&
                d <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(d);
            RaiseCast(v.vt, "Integer");
        }
        case VT_BSTR: {
            if (std::optional<std::int32_t> n = rtl::TryStrToInt(BStrToString(v.bstrVal))) return *n;
            RaiseCast(v.vt, "Integer");
        }
        default: RaiseCast(v.vt, "Integer");
    }
}

double TVariant::AsDouble() const {
    const VARIANT v = ViewOf(FValue);
    switch (v.vt) {
        case VT_EMPTY: return 0;
        case VT_R4: return v.fltVal;
        case VT_R8: return v.dblVal;
        case VT_I4: return v.lVal;
        case VT_INT: return v.intVal;
        case VT_BOOL: return v.boolVal ? -1 : 0;
        case VT_BSTR: {
            const std::string text = BStrToString(v.bstrVal);
            double d = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            // The whole text must be one number in from_chars form, whatever the locale: "1.5"
            // passes, while "1.5x", "1,5" and " 1.5" raise. from_chars also accepts "inf" and
            // "nan", which the isfinite test turns away.
            if (ec == std::errc() && end == text.data() + text.size() && !text.empty() && std::isfinite(d)) return d;
            RaiseCast(v.vt, "Double");
        }
        default: RaiseCast(v.vt, "Double");
    }
}

TComPtr<IDispatch> TVariant::AsDispatch() const {
    const VARIANT v = ViewOf(FValue);
    switch (v.vt) {
        case VT_EMPTY: return {};
        case VT_DISPATCH: return TComPtr<IDispatch>(v.pdispVal);
        case VT_UNKNOWN:
            if (v.punkVal == nullptr) return {};
            // An object held as IUnknown is asked for its dispatch interface; one that has none
            // raises, while a null pointer gave null above.
            if (TComPtr<IDispatch> d = QueryInterfaceOf<IDispatch>(v.punkVal)) return d;
            RaiseCast(v.vt, "Dispatch");
        default: RaiseCast(v.vt, "Dispatch");
    }
}

TComPtr<IUnknown> TVariant::AsUnknown() const {
    const VARIANT v = ViewOf(FValue);
    switch (v.vt) {
        case VT_EMPTY: return {};
        case VT_UNKNOWN: return TComPtr<IUnknown>(v.punkVal);
        // IDispatch derives from IUnknown, so the pointer converts without asking the object.
        case VT_DISPATCH: return TComPtr<IUnknown>(v.pdispVal);
        default: RaiseCast(v.vt, "Unknown");
    }
}

void ClearExcepInfo(EXCEPINFO* info) {
    if (info == nullptr) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO();
}

// ---- DISPPARAMS ---------------------------------------------------------------------

const VARIANT* ArgInCallOrder(const DISPPARAMS& params, std::uint32_t index) {
    // More named arguments than arguments would make the unsigned subtraction below wrap to a huge
    // count and let the index run outside the array.
    if (params.rgvarg == nullptr || params.cNamedArgs > params.cArgs) return nullptr;
    const std::uint32_t positional = params.cArgs - params.cNamedArgs;
    if (index >= positional) return nullptr;
    // For f(a, b, c) with one named argument n the array is n, c, b, a. Index 0 reads slot 3,
    // which is a; index 2 reads slot 1, which is c; index 3 is refused, so n is never taken for a
    // positional one.
    return &params.rgvarg[params.cArgs - 1 - index];
}

TDispParams::TDispParams(std::vector<TVariant> argsInCallOrder) : FPositional(std::move(argsInCallOrder)) {}

// The id and the value are appended together because COM pairs them by position: id i belongs to
// argument i of the array.
void TDispParams::AddNamed(DISPID id, TVariant value) {
    FNamedIds.push_back(id);
    FNamed.push_back(std::move(value));
}

// Rebuilt on each call, so arguments added since the last one are included. The result points into
// this object's vectors: call it again after AddNamed, and keep the object alive during the call.
// The entries are bitwise views of values still owned here, so nobody may clear them.
DISPPARAMS* TDispParams::get() {
    FArgs.clear();
    for (const TVariant& v : FNamed) FArgs.push_back(v.Raw());
    for (auto it = FPositional.rbegin(); it != FPositional.rend(); ++it) FArgs.push_back(it->Raw());
    FParams.rgvarg = FArgs.empty() ? nullptr : FArgs.data();
    FParams.rgdispidNamedArgs = FNamedIds.empty() ? nullptr : FNamedIds.data();
    FParams.cArgs = static_cast<std::uint32_t>(FArgs.size());
    FParams.cNamedArgs = static_cast<std::uint32_t>(FNamedIds.size());
    return &FParams;
}

}  // namespace com
