#pragma once
// The add-in object Outlook loads: it connects the module and TOutlookHost to Outlook,
// keeps one event sink on every inspector and explorer window and on every item that is
// open or singly selected, routes their events, the application's send and the ribbon's
// commands to the host, and gives Outlook its four ribbons. The library registers the
// class at load (OutlookAddInClass).
//
// Outlook raises events synchronously and nested: a Reply opens the response's window
// (NewInspector, Activate) before it returns, and a window's Close arrives inside that
// window's own sink call. So no sink list is rebuilt while an item event or another
// rebuild runs, and no sink is freed while one of its calls runs; closed window sinks
// wait in a list until a later rebuild finds them idle.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/NativeAddInBase.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/om/outlook/OutlookTypeLib.h"

namespace sorvane {

class TOutlookHost;
class TOutlookEventSink;

// The fixed identity of the Outlook add-in class; the ProgID is "Sorvane." + ClassName.
struct TOutlookAddInClassInfo {
    com::CLSID ClassId;
    const char* ClassName;
    const char* OfficeApp;
    const char* Description;
    const char* ProgId;
};
inline constexpr TOutlookAddInClassInfo OutlookAddInClass{
    {0xDD691D2D, 0xE34F, 0x4F27, {0xBA, 0xA3, 0xDF, 0xE7, 0x34, 0xE6, 0x3B, 0xA4}},
    "OutlookAddIn",
    "Outlook",
    "Sorvane classification, marking and attachment encryption for Outlook",
    "Sorvane.OutlookAddIn"};

// What a sink hands every event to: the sink, the event's DISPID and its arguments.
using TOutlookEventHandler =
    std::function<void(TOutlookEventSink& Sender, com::DISPID DispID, com::DISPPARAMS* Params)>;

// One event source's sink. Not reference-counted: AddRef and Release do nothing, and
// its owner frees it (which disconnects it).
class TOutlookEventSink final : public com::IDispatch {
  public:
    // Connects at once; a source without that connection point leaves the sink
    // unconnected, without an error.
    TOutlookEventSink(com::IUnknown* Source, const com::IID& EventIID,
                      TOutlookEventHandler OnEvent);
    ~TOutlookEventSink();
    TOutlookEventSink(const TOutlookEventSink&) = delete;
    TOutlookEventSink& operator=(const TOutlookEventSink&) = delete;

    // No event reaches the handler afterwards; the source is released. Safe twice.
    void Disconnect();

    // The source as its IUnknown (two references to one object compare equal); nil
    // once disconnected.
    com::IUnknown* Source() const { return FSource.get(); }
    bool Connected() const { return FCookie != 0; }
    // The calls of Invoke running now.
    std::int32_t InvokeDepth() const { return FInvokeDepth; }
    // Explorer sinks: the EntryID of the mail whose reading-pane read was reported last.
    const std::string& AuditItem() const { return FAuditItem; }
    void SetAuditItem(const std::string& entry) { FAuditItem = entry; }
    // "inspector:" or "explorer:" + the sink's address as 16 upper-case hex digits.
    std::string SessionKey(const char* kind) const;

    com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    com::HRESULT GetTypeInfo(std::uint32_t index, com::LCID locale, com::ITypeInfo** info) override;
    com::HRESULT GetIDsOfNames(const com::IID& iid, com::LPOLESTR* names, std::uint32_t count,
                               com::LCID locale, com::DISPID* ids) override;
    // Hands the event to the handler; always S_OK. A std::exception that leaves the
    // handler is logged as "ERROR - Outlook event <DispID>: <message>" (when the
    // process has a module), anything else is dropped.
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

  private:
    com::TComPtr<com::IUnknown> FSource;
    com::IID FEventIID;
    com::DWORD FCookie = 0;
    TOutlookEventHandler FOnEvent;
    std::int32_t FInvokeDepth = 0;
    std::string FAuditItem;
    com::TComPtr<com::IConnectionPoint> FPoint;
};

class TSorvaneOutlookAddIn : public TSorvaneNativeAddIn {
  public:
    ~TSorvaneOutlookAddIn() override;

    // Ribbon getters: the encryption buttons' state from the host, the administrator
    // group's switches; the base's for everything else.
    void GetLabel(com::TVariant& Value, const std::string& ControlId) override;
    void GetVisible(com::TVariant& Value, const std::string& ControlId) override;
    void GetImage(com::TVariant& Value, const std::string& ControlId) override;
    void GetScreentip(com::TVariant& Value, const std::string& ControlId) override;
    void GetSupertip(com::TVariant& Value, const std::string& ControlId) override;
    void GetPressed(com::TVariant& Value, const std::string& ControlId) override;
    void GetEnabled(com::TVariant& Value, const std::string& ControlId) override;
    void OnToggle(const std::string& ControlId, bool Pressed) override;
    // Every window open by now gets its sink.
    void HostStartupComplete() override;
    // Takes Outlook's _Application (raises, before anything is made, for another
    // object), makes and attaches the module, gives it a TOutlookHost, hooks the send
    // and the window collections and puts a sink on every open window.
    void ConnectHost(com::IDispatch* Application) override;
    // Frees every sink, unhooks the send, frees the host and detaches the module.
    void DisconnectHost() override;
    // The compose, appointment, read or explorer ribbon (ids in any case); '' for the
    // others.
    std::string BuildCustomUI(const std::string& RibbonId) override;
    void OnAction(const std::string& ControlId) override;
    std::string AddInClassName() const override { return "TSorvaneOutlookAddIn"; }

    TOutlookHost* Host() const { return FHost; }
    std::size_t WindowSinkCount() const { return FWindowSinks ? FWindowSinks->size() : 0; }
    std::size_t ItemSinkCount() const { return FItemSinks ? FItemSinks->size() : 0; }
    std::size_t ClosedSinkCount() const { return FClosedSinks ? FClosedSinks->size() : 0; }
    // The sink of a window or item (compared by identity); nullptr when it has none.
    const TOutlookEventSink* WindowSinkOf(com::IUnknown* window) const;
    const TOutlookEventSink* ItemSinkOf(com::IUnknown* item) const;

  private:
    using TSinkList = std::vector<std::unique_ptr<TOutlookEventSink>>;

    void FreeSinks();
    void AddWindowSink(com::IDispatch* window, const com::IID& eventIID,
                       const TOutlookEventHandler& handler);
    void RefreshWindowSinks();
    // Inside the window's Close: disconnected now, freed by a later RefreshItemSinks.
    void ReleaseWindowSink(TOutlookEventSink& sink);
    void RefreshItemSinks();
    static void AddItemCandidate(std::vector<com::TComPtr<com::IUnknown>>& candidates,
                                 com::IDispatch* item);

    void NewWindow(TOutlookEventSink& sink, com::DISPID id, com::DISPPARAMS* params);
    void InspectorEvent(TOutlookEventSink& sink, com::DISPID id);
    void ExplorerEvent(TOutlookEventSink& sink, com::DISPID id);
    void MailResponse(TOutlookEventSink& sink, com::DISPID id, com::DISPPARAMS* params);
    void ItemSend(com::IDispatch* Item, com::VARIANT_BOOL& Cancel);

    TOutlookEventHandler Handler(void (TSorvaneOutlookAddIn::*event)(TOutlookEventSink&,
                                                                     com::DISPID));

    std::unique_ptr<om::outlook::TOutlookApplication> FApp;
    com::TComPtr<om::outlook::IOlApplication> FAppIntf;
    TOutlookHost* FHost = nullptr;  // the module owns it; freed in DisconnectHost
    std::unique_ptr<TOutlookEventSink> FInspectorsSink;
    std::unique_ptr<TOutlookEventSink> FExplorersSink;
    std::unique_ptr<TSinkList> FWindowSinks;
    std::unique_ptr<TSinkList> FItemSinks;
    std::int32_t FItemEventDepth = 0;
    bool FRefreshingItemSinks = false;
    std::unique_ptr<TSinkList> FClosedSinks;
};

}  // namespace sorvane
