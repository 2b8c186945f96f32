#pragma once
// Outlook's type library as the integration sees it: the interfaces it asks objects for,
// the event interfaces with the members it handles, and the two wrappers that connect to
// an object's events (the application's ItemSend, a mail's AttachmentAdd). Header only:
// the integration links no object model, it talks to whatever Outlook hands it.
//
// The application's event interface and its ItemSend member are this stand-in's own; the
// other identifiers are Outlook's published ones.

#include <functional>
#include <utility>

#include "platform/com/ConnectionPoints.h"

namespace om::outlook {

constexpr com::GUID OutlookGuid(std::uint32_t first) {
    return com::GUID{first, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

#define SORVANE_OUTLOOK_INTERFACE(Name, First)                       \
    struct Name : com::IDispatch {                                   \
        static constexpr com::GUID InterfaceId = OutlookGuid(First); \
        using Base = com::IDispatch;                                 \
                                                                     \
      protected:                                                     \
        ~Name() = default;                                           \
    }

SORVANE_OUTLOOK_INTERFACE(IOlApplication, 0x00063001);      // _Application
SORVANE_OUTLOOK_INTERFACE(IOlInspector, 0x00063005);        // _Inspector
SORVANE_OUTLOOK_INTERFACE(IOlExplorer, 0x00063003);         // _Explorer
SORVANE_OUTLOOK_INTERFACE(IOlMailItem, 0x00063034);         // _MailItem
SORVANE_OUTLOOK_INTERFACE(IOlAppointmentItem, 0x00063033);  // _AppointmentItem
SORVANE_OUTLOOK_INTERFACE(IOlMeetingItem, 0x00063062);      // _MeetingItem

#undef SORVANE_OUTLOOK_INTERFACE

inline constexpr com::IID IID_InspectorsEvents = OutlookGuid(0x00063079);
inline constexpr com::IID IID_ExplorersEvents = OutlookGuid(0x00063078);
inline constexpr com::IID IID_InspectorEvents_10 = OutlookGuid(0x0006302A);
inline constexpr com::IID IID_ExplorerEvents_10 = OutlookGuid(0x0006300F);
inline constexpr com::IID IID_ItemEvents = OutlookGuid(0x0006303A);
inline constexpr com::IID IID_OutlookApplicationEvents{
    0x5D0C8A37, 0x1B6E, 0x4C29, {0x9E, 0x4F, 0x63, 0xA1, 0x0D, 0x7B, 0x2C, 0x85}};

enum TOutlookEvent : com::DISPID {
    oeNewWindow = 0xF001,  // NewInspector, NewExplorer (Window)
    oeActivate = 0xF001,
    oeSelectionChange = 0xF007,
    oeClose = 0xF008,
    oeAttachmentAdd = 0xF00B,  // (Attachment)
    oeReply = 0xF466,          // (Response, Cancel by reference)
    oeReplyAll = 0xF467,
    oeForward = 0xF468,
    oeItemSend = 0x5A01,  // (Item, Cancel by reference)
};

// Item classes (Class) the integration tells apart.
enum TOlObjectClass : std::int32_t {
    olAppointment = 26,
    olMail = 43,
    olReport = 46,
    olTask = 48,
    olMeetingRequest = 53,
    olMeetingCancellation = 54,
    olMeetingResponseNegative = 55,
    olMeetingResponsePositive = 56,
    olMeetingResponseTentative = 57,
};

// One event connection of a wrapper: a sink advised on the source's connection point.
template <const com::IID& EventIid>
class TOlEventConnection {
  public:
    using THandler = std::function<void(com::DISPID, const com::DISPPARAMS&)>;

    TOlEventConnection() = default;
    ~TOlEventConnection() { Disconnect(); }
    TOlEventConnection(const TOlEventConnection&) = delete;
    TOlEventConnection& operator=(const TOlEventConnection&) = delete;

    // False when the source raises no such events.
    bool Connect(com::IUnknown* source, THandler handler) {
        Disconnect();
        auto container = com::QueryInterfaceOf<com::IConnectionPointContainer>(source);
        if (!container) return false;
        com::TComPtr<com::IConnectionPoint> point;
        if (com::FAILED(container->FindConnectionPoint(EventIid, point.put())) || !point)
            return false;
        auto sink = com::MakeComObject<TSink>();
        sink->Handler = std::move(handler);
        com::DWORD cookie = 0;
        if (com::FAILED(point->Advise(static_cast<TEventIface*>(sink.get()), &cookie)))
            return false;
        FPoint = point;
        FSink = sink;
        FCookie = cookie;
        return true;
    }

    void Disconnect() {
        if (FSink) FSink->Handler = nullptr;
        if (FPoint && FCookie != 0) FPoint->Unadvise(FCookie);
        FPoint = nullptr;
        FSink = nullptr;
        FCookie = 0;
    }

    bool Connected() const { return FCookie != 0; }

  private:
    struct TEventIface : com::IDispatch {
        static constexpr com::GUID InterfaceId = EventIid;
        using Base = com::IDispatch;
    };
    class TSink : public com::TDispatchObject<TEventIface> {
      public:
        THandler Handler;
        com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t,
                            com::DISPPARAMS* params, com::VARIANT*, com::EXCEPINFO*,
                            std::uint32_t*) override {
            // The handler may disconnect this very connection.
            if (THandler h = Handler) {
                const com::DISPPARAMS none;
                h(id, params ? *params : none);
            }
            return com::S_OK;
        }
    };

    com::TComPtr<com::IConnectionPoint> FPoint;
    com::TComPtr<TSink> FSink;
    com::DWORD FCookie = 0;
};

// The VARIANT_BOOL a by-reference Cancel argument points at; nullptr when it is none.
inline com::VARIANT_BOOL* CancelTarget(const com::VARIANT* arg) {
    if (arg == nullptr) return nullptr;
    if (arg->vt == (com::VT_BYREF | com::VT_BOOL)) return arg->pboolVal;
    if (arg->vt == (com::VT_BYREF | com::VT_VARIANT) && arg->pvarVal &&
        arg->pvarVal->vt == com::VT_BOOL)
        return &arg->pvarVal->boolVal;
    return nullptr;
}

// The dispatch object an event argument holds (through references); nullptr for others.
inline com::IDispatch* DispatchArg(const com::VARIANT* arg) {
    while (arg && arg->vt == (com::VT_BYREF | com::VT_VARIANT)) arg = arg->pvarVal;
    if (arg == nullptr) return nullptr;
    if (arg->vt == com::VT_DISPATCH) return arg->pdispVal;
    if (arg->vt == (com::VT_BYREF | com::VT_DISPATCH) && arg->ppdispVal) return *arg->ppdispVal;
    return nullptr;
}

// The application object, attached to an interface the caller already holds (Office's
// connection hands it over); it neither starts nor quits Outlook.
class TOutlookApplication {
  public:
    // Item and the send's Cancel, which the handler may set.
    std::function<void(TOutlookApplication& sender, com::IDispatch* item,
                       com::VARIANT_BOOL& cancel)>
        OnItemSend;

    void ConnectTo(com::IDispatch* app) {
        FIntf = com::TComPtr<com::IDispatch>(app);
        FEvents.Connect(app, [this](com::DISPID id, const com::DISPPARAMS& p) {
            if (id != oeItemSend || p.cArgs != 2 || !OnItemSend) return;
            com::VARIANT_BOOL* cancel = CancelTarget(com::ArgInCallOrder(p, 1));
            com::VARIANT_BOOL local = cancel ? *cancel : com::VARIANT_FALSE;
            OnItemSend(*this, DispatchArg(com::ArgInCallOrder(p, 0)), local);
            if (cancel) *cancel = local;
        });
    }
    void Disconnect() {
        FEvents.Disconnect();
        FIntf = nullptr;
    }
    com::IDispatch* DefaultInterface() const { return FIntf.get(); }

  private:
    com::TComPtr<com::IDispatch> FIntf;
    TOlEventConnection<IID_OutlookApplicationEvents> FEvents;
};

// One mail item's events, attached to the mail's interface.
class TMailItem {
  public:
    std::function<void(TMailItem& sender, com::IDispatch* attachment)> OnAttachmentAdd;

    void ConnectTo(com::IDispatch* mail) {
        FIntf = com::TComPtr<com::IDispatch>(mail);
        FEvents.Connect(mail, [this](com::DISPID id, const com::DISPPARAMS& p) {
            if (id != oeAttachmentAdd || p.cArgs != 1 || !OnAttachmentAdd) return;
            OnAttachmentAdd(*this, DispatchArg(com::ArgInCallOrder(p, 0)));
        });
    }
    void Disconnect() {
        FEvents.Disconnect();
        FIntf = nullptr;
    }
    com::IDispatch* DefaultInterface() const { return FIntf.get(); }

  private:
    com::TComPtr<com::IDispatch> FIntf;
    TOlEventConnection<IID_ItemEvents> FEvents;
};

}  // namespace om::outlook
