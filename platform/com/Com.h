#pragma once
// COM basics for in-process use: GUIDs, HRESULTs, IUnknown with reference counting,
// an owning interface pointer, and the object base that the system's COM classes
// derive from.
//
// Interfaces are abstract classes; each names its identifier (InterfaceId) and the
// interface it extends (Base), so that QueryInterface answers every interface of the
// chain. Objects live as long as references to them exist and free themselves on the
// last Release. Calls between the program and a library loaded with dlopen pass only
// these interfaces, HRESULTs, BSTRs and VARIANTs, never exceptions.

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"

namespace com {

// Class and interface identifiers are the runtime's GUIDs (text forms in rtl/Guid.h).
using GUID = rtl::TGUID;
using IID = GUID;
using CLSID = GUID;

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;

constexpr HRESULT MakeHResult(std::uint32_t code) {
    return static_cast<HRESULT>(code);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_PENDING = MakeHResult(0x8000000A);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000F);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// An HRESULT that a caller turned into an exception.
class EOleSysError : public rtl::Exception {
  public:
    EOleSysError(const std::string& message, HRESULT code) : Exception(message), FErrorCode(code) {}
    HRESULT ErrorCode() const { return FErrorCode; }

  private:
    HRESULT FErrorCode;
};

// Raises EOleSysError "OLE error XXXXXXXX" for a failed HRESULT.
void OleCheck(HRESULT hr);

// The root of every interface.
struct IUnknown {
    static constexpr GUID InterfaceId{
        0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    // Sets *object to the interface (with a reference) or to nullptr (E_NOINTERFACE).
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;  // objects free themselves through Release
};

// An owning interface pointer: holds one reference and gives it back when it goes.
template <class T>
class TComPtr {
  public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit TComPtr(T* p) : FPtr(p) {
        if (FPtr) FPtr->AddRef();
    }
    TComPtr(const TComPtr& other) : TComPtr(other.FPtr) {}
    TComPtr(TComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    // A pointer to a class converts to a pointer to one of its interfaces.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TComPtr(const TComPtr<U>& other) : TComPtr(static_cast<T*>(other.get())) {}
    ~TComPtr() { Reset(); }

    TComPtr& operator=(const TComPtr& other) {
        TComPtr(other).Swap(*this);
        return *this;
    }
    TComPtr& operator=(TComPtr&& other) noexcept {
        TComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    TComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    T* get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

    void Reset() {
        if (T* p = std::exchange(FPtr, nullptr)) p->Release();
    }
    // Takes over a reference the caller already holds.
    void Attach(T* p) {
        Reset();
        FPtr = p;
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(FPtr, nullptr); }
    // For out parameters: gives up the old reference and lets the callee store a new one.
    T** put() {
        Reset();
        return &FPtr;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void Swap(TComPtr& other) noexcept { std::swap(FPtr, other.FPtr); }

    // The object's interface U; empty when it has none.
    template <class U>
    TComPtr<U> As() const {
        TComPtr<U> result;
        if (FPtr) FPtr->QueryInterface(U::InterfaceId, result.put_void());
        return result;
    }

  private:
    T* FPtr = nullptr;
};

// The interface U of any interface pointer; empty for nullptr or when unsupported.
template <class U, class T>
TComPtr<U> QueryInterfaceOf(T* p) {
    TComPtr<U> result;
    if (p) p->QueryInterface(U::InterfaceId, result.put_void());
    return result;
}

// True when both pointers lead to the same object (its IUnknown is the same pointer).
bool SameObject(IUnknown* a, IUnknown* b);

class TComObjectFactory;

// Base of the system's COM objects: the reference count, the factory that made the
// object (if any) and a virtual initialisation that runs after construction. Every
// living object counts in its module's COM server, so that the module is not unloaded
// under it.
class TComObject {
  public:
    TComObject();
    virtual ~TComObject();
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    // Runs once after construction, before the first reference is handed out.
    virtual void Initialize() {}

    // The factory that created the object; nullptr for objects made directly.
    TComObjectFactory* Factory() const { return FFactory; }
    ULONG RefCount() const { return FRefCount.load(); }

  protected:
    // The interface for iid without a reference, or nullptr. IUnknown must always give
    // the same pointer.
    virtual void* GetInterface(const IID& iid) = 0;

    HRESULT ObjQueryInterface(const IID& iid, void** object);
    ULONG ObjAddRef();
    ULONG ObjRelease();

  private:
    friend class TComObjectFactory;
    std::atomic<ULONG> FRefCount{0};
    TComObjectFactory* FFactory = nullptr;
};

// A COM object implementing the listed interfaces. QueryInterface answers each of them
// and every interface they extend; IUnknown is the first interface's, so that it is
// the same pointer whichever interface it is asked through.
template <class First, class... Rest>
class TComInterfaces : public TComObject, public First, public Rest... {
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        return ObjQueryInterface(iid, object);
    }
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }

  protected:
    void* GetInterface(const IID& iid) override {
        if (iid == IUnknown::InterfaceId) return static_cast<IUnknown*>(static_cast<First*>(this));
        void* found = Find<First>(static_cast<First*>(this), iid);
        ((found = found ? found : Find<Rest>(static_cast<Rest*>(this), iid)), ...);
        return found;
    }

  private:
    template <class I>
    static void* Find(I* p, const IID& iid) {
        if constexpr (std::is_same_v<I, IUnknown>) {
            return nullptr;
        } else {
            if (iid == I::InterfaceId) return p;
            return Find<typename I::Base>(p, iid);
        }
    }
};

// Creates a COM object with its first reference (Initialize has run).
template <class T, class... Args>
TComPtr<T> MakeComObject(Args&&... args) {
    T* obj = new T(std::forward<Args>(args)...);
    TComPtr<T> result(obj);
    obj->Initialize();
    return result;
}

}  // namespace com
