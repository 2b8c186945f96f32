/*
 * Plays the Office side towards an add-in library: it reads the add-in entries from the registry,
 * follows a ProgID to its class id and on to the library's path, loads that library and creates
 * the add-in through its class factory. LoadAddIn fills the interface pointers that the connection
 * calls, CustomUI and Callback work on, so it has to come first; before it they answer with an
 * error code or an exception. Unload drops those pointers and then the library, after which
 * another add-in can be loaded. Small fake COM objects serve as application, ribbon and control
 * where a caller has no real ones.
 */
#include "testkit/office_host/OfficeTestHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <optional>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Strings.h"
#include "platform/win/ModuleInfo.h"

namespace testkit {

using namespace com;

// Gives eight upper-case hex digits without a prefix, so E_POINTER reads "80004003"; with the
// terminator that is nine characters, well inside the buffer.
std::string HResultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

namespace {

template <class F>
F ExportOf(void* handle, const char* name, const std::string& path) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr)
        throw rtl::Exception("The library " + path + " does not export " + name + ".");
    return reinterpret_cast<F>(symbol);
}

// The default value of a key below HKEY_CLASSES_ROOT; nullopt when the key is missing.
std::optional<std::string> ClassesDefault(const std::string& key) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    // A default value that is not a string counts as missing too, so callers have only one failure
    // case to handle.
    if (!reg.OpenKeyReadOnly(key) || reg.GetDataType("") != win::rdString) return std::nullopt;
    return reg.ReadString("");
}

}  // namespace

// ---- library ------------------------------------------------------------------------

TComLibrary::TComLibrary(const std::string& path) : FPath(path) {
    // RTLD_NOW makes an unresolved function fail here, with a reason to report, instead of at some
    // later call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded
    // afterwards.
    FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* reason = ::dlerror();
        throw rtl::Exception("Cannot load " + path + ": " + (reason ? reason : "unknown reason"));
    }
    // The destructor does not run for an object whose constructor throws, so a missing export has
    // to close the handle here.
    try {
        FGetClassObject = ExportOf<TDllGetClassObject>(FHandle, "DllGetClassObject", path);
        FCanUnloadNow = ExportOf<TDllCanUnloadNow>(FHandle, "DllCanUnloadNow", path);
        FRegisterServer = ExportOf<TDllRegisterServer>(FHandle, "DllRegisterServer", path);
        FUnregisterServer = ExportOf<TDllUnregisterServer>(FHandle, "DllUnregisterServer", path);
    } catch (...) {
        ::dlclose(FHandle);
        throw;
    }
}

// Asks the library at the moment of destruction, whatever an earlier CanUnloadNow answered;
// objects still held by then keep it mapped.
TComLibrary::~TComLibrary() {
    // A library whose objects are still alive stays mapped, as COM leaves it.
    if (FCanUnloadNow() == S_OK) ::dlclose(FHandle);
}

void* TComLibrary::Symbol(const std::string& name) const {
    return ::dlsym(FHandle, name.c_str());
}

std::string TestAddInLibraryPath() {
    return rtl::PathJoin(rtl::ExtractFileDir(win::GetModuleFileName(nullptr)),
                         "libsorvane_test_addin.so");
}

// ---- fakes --------------------------------------------------------------------------

HRESULT TFakeRibbonUI::Invalidate() {
    // Counted before the result is returned, so a call set up to fail is counted as well.
    ++FInvalidateCount;
    return FInvalidateResult;
}

HRESULT TFakeRibbonControl::get_Id(BSTR* id) {
    if (id == nullptr) return E_POINTER;
    *id = AllocBStr(FId);
    return S_OK;
}

HRESULT TFakeOfficeApplication::GetIDsOfNames(const IID&, LPOLESTR* names, std::uint32_t count,
                                              LCID, DISPID* ids) {
    // Only single-name lookups are served; a request that also names arguments is refused.
    if (names == nullptr || ids == nullptr || count != 1) return DISP_E_UNKNOWNNAME;
    if (!rtl::SameTextAscii(BStrToString(names[0]), "Name")) {
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // The same id that Invoke accepts; the two must change together.
    ids[0] = 1;
    return S_OK;
}

HRESULT TFakeOfficeApplication::Invoke(DISPID id, const IID&, LCID, std::uint16_t flags,
                                       DISPPARAMS*, VARIANT* result, EXCEPINFO*, std::uint32_t*) {
    if (id != 1 || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    // A caller that does not want the value may pass null and still gets S_OK.
    if (result) {
        TVariant name(FName);
        VariantCopy(result, &name.Raw());
    }
    return S_OK;
}

// ---- host ---------------------------------------------------------------------------

TOfficeTestHost::TOfficeTestHost(std::string officeApp) : FOfficeApp(std::move(officeApp)) {}

TOfficeTestHost::~TOfficeTestHost() {
    Unload();
}

std::string TOfficeTestHost::AddInsKey() const {
    return "Software\\Microsoft\\Office\\" + FOfficeApp + "\\Addins";
}

std::vector<TOfficeAddInEntry> TOfficeTestHost::RegisteredAddIns() const {
    std::vector<TOfficeAddInEntry> entries;
    // The user's hive is read first, so its entry wins: a ProgID present under both roots is
    // listed once, with the user's LoadBehavior.
    for (const win::HKEY& root : {win::HKEY_CURRENT_USER, win::HKEY_LOCAL_MACHINE}) {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(root);
        if (!reg.OpenKeyReadOnly(AddInsKey())) continue;
        for (const std::string& progId : reg.GetKeyNames()) {
            bool shadowed = false;
            for (const TOfficeAddInEntry& e : entries)
                shadowed = shadowed || rtl::SameText(e.ProgID, progId);
            if (shadowed) continue;
            win::TRegistry key(win::KEY_READ);
            key.SetRootKey(root);
            if (!key.OpenKeyReadOnly(AddInsKey() + "\\" + progId)) continue;
            TOfficeAddInEntry e;
            e.Root = root;
            e.ProgID = progId;
            // Each value is read only when it has the expected type; otherwise the entry keeps its
            // default for that field.
            if (key.GetDataType("FriendlyName") == win::rdString)
                e.FriendlyName = key.ReadString("FriendlyName");
            if (key.GetDataType("Description") == win::rdString)
                e.Description = key.ReadString("Description");
            if (key.GetDataType("LoadBehavior") == win::rdInteger)
                e.LoadBehavior = key.ReadInteger("LoadBehavior");
            entries.push_back(e);
        }
    }
    return entries;
}

// A missing key and text that does not parse as a GUID end in the same exception, which
// THostSession::Start takes as a reason to pass over the entry.
CLSID TOfficeTestHost::ClassIdOfProgId(const std::string& progId) {
    const std::optional<std::string> text = ClassesDefault(progId + "\\CLSID");
    const std::optional<rtl::TGUID> id = text ? rtl::StringToGuid(*text) : std::nullopt;
    if (!id) throw rtl::Exception("The ProgID " + progId + " names no class id.");
    return *id;
}

std::string TOfficeTestHost::ServerPathOf(const CLSID& classId) {
    const std::string key = "CLSID\\" + rtl::GuidToString(classId) + "\\InprocServer32";
    const std::optional<std::string> path = ClassesDefault(key);
    if (!path || path->empty())
        throw rtl::Exception("The class " + rtl::GuidToString(classId) +
                             " has no in-process server.");
    return *path;
}

void TOfficeTestHost::LoadAddIn(const std::string& progId) {
    if (FAddIn) throw rtl::Exception("An add-in is loaded already.");
    std::optional<TOfficeAddInEntry> entry;
    for (const TOfficeAddInEntry& e : RegisteredAddIns()) {
        if (rtl::SameText(e.ProgID, progId)) entry = e;
    }
    if (!entry)
        throw rtl::Exception("No add-in " + progId + " is registered for " + FOfficeApp + ".");
    if (!LoadsAtStartup(entry->LoadBehavior))
        throw rtl::Exception("The add-in " + progId + " is not loaded at start-up.");
    const CLSID classId = ClassIdOfProgId(progId);
    const std::string path = ServerPathOf(classId);
    // The same path reuses the library already open. For another path the new library is loaded
    // before the old one is let go, so a failed load leaves the old one in place.
    if (!FLibrary || FLibrary->Path() != path) FLibrary = std::make_unique<TComLibrary>(path);

    TComPtr<IClassFactory> factory;
    HRESULT hr = FLibrary->GetClassObject(classId, IClassFactory::InterfaceId, factory.put_void());
    if (FAILED(hr) || !factory)
        throw rtl::Exception("DllGetClassObject failed: " + HResultText(hr));
    TComPtr<IUnknown> addIn;
    hr = factory->CreateInstance(nullptr, IUnknown::InterfaceId, addIn.put_void());
    if (FAILED(hr) || !addIn) throw rtl::Exception("CreateInstance failed: " + HResultText(hr));
    TComPtr<IDTExtensibility2> extensibility = addIn.As<IDTExtensibility2>();
    if (!extensibility) throw rtl::Exception("The add-in " + progId + " has no IDTExtensibility2.");
    // The members are set only after every check has passed, so a failed load leaves FAddIn empty
    // and LoadAddIn can be tried again.
    FAddIn = addIn;
    FExtensibility = extensibility;
    // These two interfaces are optional here: without the first CustomUI raises, without the
    // second Callback returns E_NOINTERFACE.
    FRibbon = addIn.As<IRibbonExtensibility>();
    FDispatch = addIn.As<IDispatch>();
}

HRESULT TOfficeTestHost::Connect(ext_ConnectMode mode) {
    if (!FExtensibility) return E_UNEXPECTED;
    // Without an application set beforehand, the add-in gets a fake one that answers Name with
    // this host's application name.
    if (!FApplication) FApplication = MakeComObject<TFakeOfficeApplication>(FOfficeApp);
    SAFEARRAY* custom = nullptr;
    return FExtensibility->OnConnection(FApplication.get(), mode, nullptr, &custom);
}

HRESULT TOfficeTestHost::AddInsUpdate() {
    if (!FExtensibility) return E_UNEXPECTED;
    SAFEARRAY* custom = nullptr;
    return FExtensibility->OnAddInsUpdate(&custom);
}

HRESULT TOfficeTestHost::StartupComplete() {
    if (!FExtensibility) return E_UNEXPECTED;
    SAFEARRAY* custom = nullptr;
    return FExtensibility->OnStartupComplete(&custom);
}

HRESULT TOfficeTestHost::BeginShutdown() {
    if (!FExtensibility) return E_UNEXPECTED;
    SAFEARRAY* custom = nullptr;
    return FExtensibility->OnBeginShutdown(&custom);
}

HRESULT TOfficeTestHost::Disconnect(ext_DisconnectMode mode) {
    if (!FExtensibility) return E_UNEXPECTED;
    SAFEARRAY* custom = nullptr;
    return FExtensibility->OnDisconnection(mode, &custom);
}

// Empty XML is passed on as it is; THostSession::ShowRibbon reads it as nothing to show.
std::string TOfficeTestHost::CustomUI(const std::string& ribbonId) {
    if (!FRibbon) throw rtl::Exception("The add-in has no IRibbonExtensibility.");
    TBStr id(ribbonId);
    TBStr xml;
    const HRESULT hr = FRibbon->GetCustomUI(id.get(), xml.put());
    if (FAILED(hr)) throw rtl::Exception("GetCustomUI failed: " + HResultText(hr));
    return xml.Text();
}

HRESULT TOfficeTestHost::Callback(const std::string& name, std::vector<TVariant> args,
                                  TVariant* result) {
    if (!FDispatch) return E_NOINTERFACE;
    return CallByName(FDispatch.get(), name, std::move(args), result);
}

// Hands the add-in a fake ribbon through its onLoad callback and returns the same object, so the
// caller can see the Invalidate calls made on it later.
TComPtr<TFakeRibbonUI> TOfficeTestHost::LoadRibbon(const std::string& onLoad) {
    TComPtr<TFakeRibbonUI> ribbon = MakeComObject<TFakeRibbonUI>();
    const HRESULT hr = Callback(onLoad, {TVariant(static_cast<IDispatch*>(ribbon.get()))});
    if (FAILED(hr)) throw rtl::Exception(onLoad + " failed: " + HResultText(hr));
    return ribbon;
}

TVariant TOfficeTestHost::Control(const std::string& id) {
    TComPtr<TFakeRibbonControl> control = MakeComObject<TFakeRibbonControl>(id);
    return TVariant(static_cast<IDispatch*>(control.get()));
}

// The interfaces go first, because releasing them runs code inside the library and objects still
// alive can make it refuse to unload. A second call finds no library and returns S_OK, which lets
// the destructor follow an explicit Unload.
HRESULT TOfficeTestHost::Unload() {
    FDispatch = nullptr;
    FRibbon = nullptr;
    FExtensibility = nullptr;
    FAddIn = nullptr;
    FApplication = nullptr;
    if (!FLibrary) return S_OK;
    // The answer is taken before the reset, since afterwards the library may no longer be mapped.
    const HRESULT hr = FLibrary->CanUnloadNow();
    FLibrary.reset();
    return hr;
}

}  // namespace testkit
