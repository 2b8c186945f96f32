#pragma once
// Automation: BSTRs (UTF-16 text), VARIANTs, DISPPARAMS and IDispatch, as far as the
// ribbon callbacks, the event sinks and the object models use them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace com {

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
// A length-prefixed UTF-16 text that both sides of a call may free; nullptr is the
// empty text.
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);  // may hold NULs
void SysFreeString(BSTR text);
std::uint32_t SysStringLen(BSTR text);  // in UTF-16 units

// UTF-8 <-> BSTR.
BSTR AllocBStr(std::string_view text);
std::string BStrToString(const OLECHAR* text);

// A BSTR owned for the length of a scope.
class TBStr {
public:
    TBStr() = default;
    explicit TBStr(std::string_view text) : FText(AllocBStr(text)) {}
    ~TBStr() { SysFreeString(FText); }
    TBStr(const TBStr&) = delete;
    TBStr& operator=(const TBStr&) = delete;

    BSTR get() const { return FText; }
    BSTR* put() {
        SysFreeString(FText);
        FText = nullptr;
        return &FText;
    }
    std::string Text() const { return BStrToString(FText); }

private:
    BSTR FText = nullptr;
};

using DISPID = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr DISPID DISPID_VALUE = 0;  // the default member
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

constexpr GUID IID_NULL{};

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_INT = 22,
    VT_BYREF = 0x4000,
};

struct IDispatch;

// A tagged value. By-reference forms (VT_BYREF | type) point at a value the caller
// owns; VT_BYREF | VT_VARIANT points at another VARIANT.
struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    std::uint16_t wReserved1 = 0;
    std::uint16_t wReserved2 = 0;
    std::uint16_t wReserved3 = 0;
    union {
        std::int32_t lVal;
        std::int32_t intVal;
        float fltVal;
        double dblVal;
        HRESULT scode;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        std::int32_t* plVal;
        std::int32_t* pintVal;
        float* pfltVal;
        double* pdblVal;
        HRESULT* pscode;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
    VARIANT() : byref(nullptr) {}
};

void VariantInit(VARIANT* v);
// Frees what the variant owns (its BSTR, its interface reference) and empties it.
HRESULT VariantClear(VARIANT* v);
// dest := a copy of source (a new BSTR, a new reference); by-reference values are
// copied as references. DISP_E_BADVARTYPE for a type this layer does not know.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// The same, reading by-reference values through to their targets.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source);

// Raised when a variant cannot be read as the type asked for.
class EVariantError : public rtl::Exception {
public:
    using Exception::Exception;
};

// An owned VARIANT with conversions, for code on both sides of a call.
class TVariant {
public:
    TVariant() = default;
    TVariant(std::string_view text);
    TVariant(const char* text) : TVariant(std::string_view(text)) {}
    TVariant(bool value);
    TVariant(std::int32_t value);  // VT_I4
    TVariant(double value);        // VT_R8
    static TVariant Single(float value);  // VT_R4
    // VT_ERROR: an error code; with DISP_E_PARAMNOTFOUND, the omitted optional argument.
    static TVariant Error(HRESULT code);
    static TVariant Missing();
    TVariant(IDispatch* value);
    TVariant(IUnknown* value);
    // Takes over a VARIANT the caller owns (leaves it empty).
    static TVariant Adopt(VARIANT& raw);
    // VT_INT.
    static TVariant Int(std::int32_t value);
    // By-reference forms pointing at the caller's storage.
    static TVariant ByRef(std::int32_t* target);          // VT_BYREF | VT_I4
    static TVariant ByRefInt(std::int32_t* target);       // VT_BYREF | VT_INT
    static TVariant ByRef(VARIANT_BOOL* target);
    static TVariant ByRef(double* target);
    static TVariant ByRef(BSTR* target);
    static TVariant ByRef(IDispatch** target);
    static TVariant ByRef(IUnknown** target);
    static TVariant ByRef(VARIANT* target);

    TVariant(const TVariant& other);
    TVariant(TVariant&& other) noexcept;
    TVariant& operator=(const TVariant& other);
    TVariant& operator=(TVariant&& other) noexcept;
    ~TVariant();

    VARTYPE Type() const { return FValue.vt; }
    bool IsEmpty() const { return FValue.vt == VT_EMPTY; }
    // An omitted optional argument (VT_ERROR with DISP_E_PARAMNOTFOUND), also by reference.
    bool IsMissing() const;
    const VARIANT& Raw() const { return FValue; }
    VARIANT* Ptr() { return &FValue; }
    // Clears the variant and hands its storage out for a callee to fill.
    VARIANT* put();
    void Clear();

    // Readings through by-reference values. Text: BSTR, empty (''), I4/INT in decimal,
    // BOOL as "True"/"False". Boolean: BOOL, I4/INT (not 0), BSTR "True"/"False" in any
    // case. Integer: I4, INT, BOOL (-1/0). Interfaces: the held interface (a dispatch
    // interface also answers AsUnknown), nullptr for an empty variant. Anything else
    // raises EVariantError. R4/R8 read as text in the shortest form that reads back,
    // as booleans (not 0), and as integers when they are whole numbers in range.
    // Double: R4, R8, I4, INT, BOOL, and BSTR holding a number.
    std::string AsString() const;
    bool AsBool() const;
    std::int32_t AsInteger() const;
    double AsDouble() const;
    TComPtr<IDispatch> AsDispatch() const;
    TComPtr<IUnknown> AsUnknown() const;

private:
    VARIANT FValue;
};

// Call arguments. COM passes positional arguments in reverse order (the last argument
// first) and named arguments in front of them.
struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    std::uint32_t cArgs = 0;
    std::uint32_t cNamedArgs = 0;
};

// The positional argument at index (0 = the first in call order); nullptr when there
// are fewer.
const VARIANT* ArgInCallOrder(const DISPPARAMS& params, std::uint32_t index);

// Builds DISPPARAMS from arguments given in call order.
class TDispParams {
public:
    TDispParams() = default;
    explicit TDispParams(std::vector<TVariant> argsInCallOrder);
    TDispParams(const TDispParams&) = delete;
    TDispParams& operator=(const TDispParams&) = delete;

    void AddNamed(DISPID id, TVariant value);
    DISPPARAMS* get();

private:
    std::vector<TVariant> FPositional;  // call order
    std::vector<DISPID> FNamedIds;
    std::vector<TVariant> FNamed;
    std::vector<VARIANT> FArgs;  // views of the values above, in COM order
    DISPPARAMS FParams;
};

struct ITypeInfo;

// What a callee tells about the exception behind DISP_E_EXCEPTION. The caller frees
// the texts (ClearExcepInfo).
struct EXCEPINFO {
    std::uint16_t wCode = 0;
    std::uint16_t wReserved = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    BSTR bstrHelpFile = nullptr;
    DWORD dwHelpContext = 0;
    void* pvReserved = nullptr;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) = nullptr;
    HRESULT scode = 0;
};
void ClearExcepInfo(EXCEPINFO* info);

// Late-bound calls by dispatch id.
struct IDispatch : IUnknown {
    static constexpr GUID InterfaceId{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = IUnknown;

    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, LPOLESTR* names, std::uint32_t count, LCID locale,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID locale, std::uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) = 0;

protected:
    ~IDispatch() = default;
};

// A COM object with dispatch interfaces that gives no type information and, unless a
// derived class answers them, knows no names and no members.
template <class First, class... Rest>
class TDispatchObject : public TComInterfaces<First, Rest...> {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, std::uint32_t count, LCID, DISPID* ids) override {
        for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

}  // namespace com
