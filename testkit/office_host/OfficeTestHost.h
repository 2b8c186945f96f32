#pragma once
// An Office stand-in for tests: it finds a registered COM add-in where Office looks
// (the application's add-in keys, the ProgID's class id, the class's in-process
// server), loads the library with dlopen, creates the add-in through the library's
// class object, connects it, asks for its ribbon XML and calls ribbon callbacks by name
// through IDispatch with fake ribbon objects.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/com/ComServer.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/OfficeAddIn.h"
#include "platform/win/Registry.h"

namespace testkit {

// A COM library loaded with dlopen and its four exports. Closed on destruction.
class TComLibrary {
  public:
    // Raises rtl::Exception with the loader's reason when the library or one of the
    // exports is missing.
    explicit TComLibrary(const std::string& path);
    ~TComLibrary();
    TComLibrary(const TComLibrary&) = delete;
    TComLibrary& operator=(const TComLibrary&) = delete;

    const std::string& Path() const { return FPath; }
    com::HRESULT GetClassObject(const com::CLSID& classId, const com::IID& iid,
                                void** object) const {
        return FGetClassObject(classId, iid, object);
    }
    com::HRESULT CanUnloadNow() const { return FCanUnloadNow(); }
    com::HRESULT RegisterServer() const { return FRegisterServer(); }
    com::HRESULT UnregisterServer() const { return FUnregisterServer(); }
    // Any other export; nullptr when the library has none of that name.
    void* Symbol(const std::string& name) const;

  private:
    std::string FPath;
    void* FHandle = nullptr;
    com::TDllGetClassObject FGetClassObject = nullptr;
    com::TDllCanUnloadNow FCanUnloadNow = nullptr;
    com::TDllRegisterServer FRegisterServer = nullptr;
    com::TDllUnregisterServer FUnregisterServer = nullptr;
};

// An HRESULT as eight upper-case hexadecimal digits, for messages.
std::string HResultText(com::HRESULT hr);

// The sinks advised on source's connection point for iid (a stand-in's connection
// point); 0 when it has none.
template <class TSource>
std::size_t SinkCount(TSource& source, const com::IID& iid) {
    com::TComPtr<com::IConnectionPoint> point;
    if (com::FAILED(source.FindConnectionPoint(iid, point.put())) || !point) return 0;
    return dynamic_cast<com::TConnectionPoint&>(*point).SinkCount();
}

// Calls a method by name as Office calls ribbon callbacks: GetIDsOfNames, then Invoke
// with the arguments in call order. The result of whichever step failed, else Invoke's.
// TObject: anything with IDispatch's two methods (an add-in object offers several
// dispatch interfaces, so it is taken as it is).
template <class TObject>
com::HRESULT CallByName(TObject* object, const std::string& name, std::vector<com::TVariant> args,
                        com::TVariant* result = nullptr) {
    com::TBStr text(name);
    com::LPOLESTR names[] = {text.get()};
    com::DISPID id = com::DISPID_UNKNOWN;
    com::HRESULT hr = object->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id);
    if (com::FAILED(hr)) return hr;
    com::TDispParams params(std::move(args));
    com::TVariant answer;
    hr = object->Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, params.get(), answer.put(),
                        nullptr, nullptr);
    if (result) *result = std::move(answer);
    return hr;
}

// The test add-in library (testkit/test_addin/TestAddIn.h), built beside the test
// programs.
std::string TestAddInLibraryPath();

// A ribbon as Office hands it to the onLoad callback: counts Invalidate calls and
// answers them with a chosen result.
class TFakeRibbonUI : public com::TDispatchObject<com::IRibbonUI> {
  public:
    com::HRESULT Invalidate() override;
    int InvalidateCount() const { return FInvalidateCount; }
    void SetInvalidateResult(com::HRESULT hr) { FInvalidateResult = hr; }

  private:
    int FInvalidateCount = 0;
    com::HRESULT FInvalidateResult = com::S_OK;
};

// The control a ribbon callback is called for.
class TFakeRibbonControl : public com::TDispatchObject<com::IRibbonControl> {
  public:
    explicit TFakeRibbonControl(std::string id) : FId(std::move(id)) {}
    com::HRESULT get_Id(com::BSTR* id) override;

  private:
    std::string FId;
};

// The Application object handed to OnConnection when a test gives none: its one
// property "Name" is the application's name.
class TFakeOfficeApplication : public com::TDispatchObject<com::IDispatch> {
  public:
    explicit TFakeOfficeApplication(std::string name) : FName(std::move(name)) {}

    com::HRESULT GetIDsOfNames(const com::IID& iid, com::LPOLESTR* names, std::uint32_t count,
                               com::LCID locale, com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

  private:
    std::string FName;
};

// One entry of an Office application's add-in keys.
struct TOfficeAddInEntry {
    win::HKEY Root;  // HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
    std::string ProgID;
    std::string FriendlyName;
    std::string Description;
    std::int32_t LoadBehavior = 0;  // 0 when the value is missing or not an integer
};

class TOfficeTestHost {
  public:
    // officeApp as in Office's registry paths ("Word").
    explicit TOfficeTestHost(std::string officeApp);
    ~TOfficeTestHost();
    TOfficeTestHost(const TOfficeTestHost&) = delete;
    TOfficeTestHost& operator=(const TOfficeTestHost&) = delete;

    // The application's add-ins: Software\Microsoft\Office\<App>\Addins\<ProgID> of
    // the user, then those of the machine whose ProgID the user has no entry for.
    std::vector<TOfficeAddInEntry> RegisteredAddIns() const;
    // The class id of a ProgID (HKEY_CLASSES_ROOT\<ProgID>\CLSID); raises when missing.
    static com::CLSID ClassIdOfProgId(const std::string& progId);
    // The class's in-process server (HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32);
    // raises when missing.
    static std::string ServerPathOf(const com::CLSID& classId);
    // Office's rule: an entry is loaded at start-up when its LoadBehavior has bit 2.
    static bool LoadsAtStartup(std::int32_t loadBehavior) { return (loadBehavior & 2) != 0; }

    // Loads the add-in registered under progId as Office does at start-up: its entry
    // must ask to be loaded at start-up (LoadsAtStartup); then the class id, the
    // server, dlopen, DllGetClassObject, CreateInstance and the interfaces
    // (IDTExtensibility2 required; IRibbonExtensibility and IDispatch when offered).
    // Raises rtl::Exception naming the step that failed.
    void LoadAddIn(const std::string& progId);
    bool Loaded() const { return static_cast<bool>(FAddIn); }

    // The connection calls, with the host's application object (or the one given).
    com::HRESULT Connect(com::ext_ConnectMode mode = com::ext_cm_Startup);
    void SetApplication(com::IDispatch* application) {
        FApplication = com::TComPtr<com::IDispatch>(application);
    }
    com::HRESULT AddInsUpdate();
    com::HRESULT StartupComplete();
    com::HRESULT BeginShutdown();
    com::HRESULT Disconnect(com::ext_DisconnectMode mode = com::ext_dm_HostShutdown);

    // The ribbon XML for a ribbon id; raises when the add-in has no ribbon or fails.
    std::string CustomUI(const std::string& ribbonId);
    // Calls a ribbon callback by name (GetIDsOfNames, then Invoke as a method) with the
    // arguments in call order; the result of whichever step failed, else Invoke's.
    com::HRESULT Callback(const std::string& name, std::vector<com::TVariant> args,
                          com::TVariant* result = nullptr);
    // A new fake ribbon, handed to the callback named onLoad.
    com::TComPtr<TFakeRibbonUI> LoadRibbon(const std::string& onLoad = "RibbonOnLoad");
    // A fake control as a callback argument.
    static com::TVariant Control(const std::string& id);

    // Releases the add-in; when the library then allows it, closes the library.
    // Returns DllCanUnloadNow's answer (S_OK when nothing was loaded).
    com::HRESULT Unload();

    com::IDTExtensibility2* Extensibility() const { return FExtensibility.get(); }
    com::IRibbonExtensibility* RibbonExtensibility() const { return FRibbon.get(); }
    com::IDispatch* Dispatch() const { return FDispatch.get(); }
    TComLibrary* Library() const { return FLibrary.get(); }

  private:
    std::string AddInsKey() const;

    std::string FOfficeApp;
    std::unique_ptr<TComLibrary> FLibrary;
    com::TComPtr<com::IDispatch> FApplication;
    com::TComPtr<com::IUnknown> FAddIn;
    com::TComPtr<com::IDTExtensibility2> FExtensibility;
    com::TComPtr<com::IRibbonExtensibility> FRibbon;
    com::TComPtr<com::IDispatch> FDispatch;
};

}  // namespace testkit
