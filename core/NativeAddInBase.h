#pragma once
// The COM side of the Office add-ins: the add-in object every application's add-in class
// derives from (connection, ribbon XML and the ribbon's callbacks), the pieces of ribbon
// XML the applications share, and the class factory that creates an add-in object and
// registers the add-in with Office.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/com/ComServer.h"
#include "platform/com/OfficeAddIn.h"
#include "platform/vcl/Classes.h"
#include "platform/win/Registry.h"

namespace sorvane {

class TAddInModule;

// ---- ribbon XML the applications assemble ----

// The customUI start tag (the 2009/07 namespace, onLoad "RibbonOnLoad", loadImage
// "LoadImage") followed by the ribbon and tabs start tags.
std::string RibbonXmlHead();
// The tabs, ribbon and customUI end tags.
std::string RibbonXmlTail();
// The "Quick Select" separator and the ten buttons "svQS1" .. "svQS10" with their
// callbacks; for a menu.
std::string QuickSelectMenuXml();
// The "Certificate Management" separator and a button with that id; for a menu.
std::string CertificateManagementXml(const std::string& id);
// The quick-select slot a control id names: "svQS" (case-sensitive) followed by a
// decimal number; 0 for any other id.
std::int32_t QuickSelectIndexOfId(const std::string& id);
// The embedded PNG resource of that name as a ribbon image: an icon file with one
// 32-bit image whose side follows the screen's DPI (32 at 96, at most 256), the picture
// fitted and centred on transparency. Empty when there is no such resource; raises
// vcl::EInvalidGraphic when the resource is no PNG.
std::vector<std::uint8_t> RibbonImageFromResource(const std::string& name);

// ---- the add-in object ----

// Office talks to it through IDTExtensibility2 (connection), IRibbonExtensibility
// (the ribbon XML) and IDispatch (the callbacks the XML names, one implementation for
// all three interfaces). It owns the process's module once ConnectHost has made it and
// frees it at disconnection. No exception leaves any of its COM methods: failures are
// logged through the module, and those of connecting and of commands are also shown.
class TSorvaneNativeAddIn : public com::TDispatchObject<com::IRibbonExtensibility, com::IDTExtensibility2> {
public:
    TSorvaneNativeAddIn();
    ~TSorvaneNativeAddIn() override;

    // IDTExtensibility2: always S_OK.
    com::HRESULT OnConnection(com::IDispatch* Application, com::ext_ConnectMode ConnectMode, com::IDispatch* AddInInst,
                              com::SAFEARRAY** custom) override;
    com::HRESULT OnDisconnection(com::ext_DisconnectMode RemoveMode, com::SAFEARRAY** custom) override;
    com::HRESULT OnAddInsUpdate(com::SAFEARRAY** custom) override;
    com::HRESULT OnStartupComplete(com::SAFEARRAY** custom) override;
    com::HRESULT OnBeginShutdown(com::SAFEARRAY** custom) override;

    // IRibbonExtensibility: BuildCustomUI's text, '' when it fails.
    com::HRESULT GetCustomUI(com::BSTR RibbonID, com::BSTR* RibbonXml) override;

    // IDispatch: the eleven callbacks, DISPID 1 "RibbonOnLoad" to 11 "GetShowLabel".
    com::HRESULT GetIDsOfNames(const com::IID& iid, com::LPOLESTR* names, std::uint32_t count, com::LCID locale,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID dispid, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    // The callbacks' work, which an application's class may replace (Value starts empty).
    virtual void GetLabel(com::TVariant& Value, const std::string& ControlId);
    virtual void GetVisible(com::TVariant& Value, const std::string& ControlId);
    virtual void GetImage(com::TVariant& Value, const std::string& ControlId);
    virtual void GetScreentip(com::TVariant& Value, const std::string& ControlId);
    virtual void GetSupertip(com::TVariant& Value, const std::string& ControlId);
    virtual void GetPressed(com::TVariant& Value, const std::string& ControlId);
    virtual void GetEnabled(com::TVariant& Value, const std::string& ControlId);
    virtual void GetShowLabel(com::TVariant& Value, const std::string& ControlId);
    // A toggle button's click; the base drops the state and runs OnAction.
    virtual void OnToggle(const std::string& ControlId, bool Pressed);
    virtual void HostStartupComplete();
    // Creates the module into FModule, attaches it, gives it a host and hooks the
    // application's events.
    virtual void ConnectHost(com::IDispatch* Application) = 0;
    // Unhooks the events (it may also detach and free the module and clear FModule).
    virtual void DisconnectHost() = 0;
    // The complete customUI XML of the ribbon id; '' for ribbons it does not serve.
    virtual std::string BuildCustomUI(const std::string& RibbonId) = 0;
    // A plain button's command.
    virtual void OnAction(const std::string& ControlId) = 0;
    // The add-in class's name for log lines ("TSorvaneWordAddIn").
    virtual std::string AddInClassName() const = 0;

    // The ribbon image of an image resource as a stream for Office; empty for an empty
    // name or a missing resource. Each name is looked up once per connection.
    void LoadImage(com::TVariant& Value, const std::string& name);
    // Invalidate on every ribbon Office handed over. One that fails is dropped, the
    // others are still asked; then the first failure is raised.
    void InvalidateAllRibbons(vcl::TObject* Sender);
    // Office's single-line ribbon preference of the factory's application; false when
    // it is not set or cannot be read.
    bool IsSingleLineRibbon();
    // Reads the preference again and invalidates every ribbon when it changed.
    void RefreshSingleLineRibbon();
    // Inside an exception handler: logs "ERROR - <class>.<context>: <message>" through
    // the module (nothing is logged without one) and, with showDialog, shows the error
    // box. Never raises.
    void ReportException(const std::string& context, bool showDialog);
    // docPath is a container's working copy; an origin that cannot be read counts as
    // one. False without a module.
    bool IsTdfOriginDocument(const std::string& docPath);
    // OnAction's way: the protected-file status for "svKelvaro" on a working copy, a
    // quick-select slot, else OnToggle (with a pressed state) or OnAction.
    void RouteAction(const std::string& id, bool pressedGiven, bool pressed);

    TAddInModule* Module() const { return FModule.get(); }
    std::size_t RibbonCount() const { return FRibbonUIs.size(); }

protected:
    std::map<std::string, std::vector<std::uint8_t>> FImages;
    bool FLastSimplifiedRibbon = false;
    std::unique_ptr<TAddInModule> FModule;
    std::vector<com::TComPtr<com::IRibbonUI>> FRibbonUIs;
};

// ---- the class factory ----

// The class id of "Sorvane_class", the single add-in class of older builds; its
// registration is removed whenever an add-in class registers.
extern const com::CLSID LegacySorvaneClassId;

// The class factory of one Office add-in class. Besides the COM class it registers the
// add-in under the application's Office add-in key, so that Office loads it at start-up,
// and removes what older builds registered.
class TSorvaneNativeAddInFactory : public com::TComObjectFactory {
public:
    // officeApp is the application's name in Office's registry paths: "Word", "Excel",
    // "PowerPoint" or "Outlook". Every creation request makes a new object; the class
    // is apartment-threaded.
    TSorvaneNativeAddInFactory(com::TComServer& comServer, com::TComClass comClass, const com::CLSID& classId,
                               const std::string& className, const std::string& officeApp,
                               const std::string& addInDescription);

    // "Sorvane." + the class name.
    std::string GetProgID() const override;
    // Registers (true) or removes (false) the COM class and its Office add-in entry.
    // Raises when a key or value cannot be written or removed; the clean-ups of old
    // registrations never raise.
    void UpdateRegistry(bool doRegister) override;
    // Deletes the registration of the single add-in class of older builds, in both
    // roots; errors are ignored.
    virtual void RemoveLegacyRegistration();
    // Deletes the ProgIDs that carried the library's file name ("Sorvane64.",
    // "Sorvane32."), in both roots; errors are ignored.
    void RemoveDllNamedProgIDs();
    // HKEY_CURRENT_USER when the server registers per user, else HKEY_LOCAL_MACHINE.
    win::HKEY RegistryRoot() const;

    const std::string& OfficeApp() const { return FOfficeApp; }

private:
    std::string AddInsKey() const;

    std::string FOfficeApp;
    std::string FAddInDescription;
};

}  // namespace sorvane
