/*
 * Connects a handler to an Office application's COM events and carries the handler's cancel
 * decision back to the application. ConnectTo registers a sink at the application's connection
 * point; each event then arrives at the sink's Invoke, which passes the event id and a
 * TOfficeEventArgs view of the raw arguments to the handler. The guard functions run the work for
 * one event, report what it throws and, for events that can be cancelled, write the outcome into
 * the caller's argument. Exceptions from a handler end in Invoke at the latest.
 */
#include "office/OfficeAppEvents.h"

#include "core/DebugTrace.h"
#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "platform/com/LateBound.h"

namespace sorvane {

namespace {

// The argument at index in call order with references followed; nullptr when missing.
const com::VARIANT* Through(const com::DISPPARAMS& params, std::uint32_t index) {
    const com::VARIANT* v = com::ArgInCallOrder(params, index);
    while (v != nullptr && v->vt == (com::VT_BYREF | com::VT_VARIANT)) v = v->pvarVal;
    return v;
}

}  // namespace

com::TComPtr<com::IDispatch> TOfficeEventArgs::Obj(std::uint32_t index) const {
    const com::VARIANT* v = Through(FParams, index);
    if (v == nullptr) return {};
    if (v->vt == com::VT_DISPATCH) return com::TComPtr<com::IDispatch>(v->pdispVal);
    if (v->vt == (com::VT_BYREF | com::VT_DISPATCH) && v->ppdispVal != nullptr)
        return com::TComPtr<com::IDispatch>(*v->ppdispVal);
    return {};
}

bool TOfficeEventArgs::Bool(std::uint32_t index) const {
    const com::VARIANT* v = Through(FParams, index);
    if (v == nullptr) return false;
    // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE and any nonzero value counts as
    // true.
    if (v->vt == com::VT_BOOL) return v->boolVal != com::VARIANT_FALSE;
    if (v->vt == (com::VT_BYREF | com::VT_BOOL))
        return v->pboolVal != nullptr && *v->pboolVal != com::VARIANT_FALSE;
    // Other types, such as an integer, are converted on a copy, which leaves the caller's argument
    // as it was. A value that cannot be converted reads as false.
    try {
        com::TVariant copy;
        com::OleCheck(com::VariantCopyInd(copy.put(), v));
        return copy.AsBool();
    } catch (...) {
        return false;
    }
}

bool TOfficeEventArgs::SetBool(std::uint32_t index, bool value) const {
    const com::VARIANT* v = Through(FParams, index);
    const com::VARIANT_BOOL b = value ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    if (v == nullptr) return false;
    if (v->vt == (com::VT_BYREF | com::VT_BOOL) && v->pboolVal != nullptr) {
        *v->pboolVal = b;
        return true;
    }
    // A variant behind a reference: Through stopped at it, so it is the caller's own.
    if (v != com::ArgInCallOrder(FParams, index) && v->vt == com::VT_BOOL) {
        const_cast<com::VARIANT*>(v)->boolVal = b;
        return true;
    }
    // A boolean passed by value ends here: changing it would alter just this call's copy, and the
    // application would never see the answer.
    return false;
}

// The sink answers the event interface it was made for, besides IDispatch.
class TOfficeAppEvents::TSink : public com::TDispatchObject<com::IDispatch> {
  public:
    TSink(const com::IID& eventIid, THandler handler)
        : FEventIid(eventIid), FHandler(std::move(handler)) {}

    // The application may hold its reference to the sink for longer; with the handler gone, later
    // events return from Invoke at once.
    void Drop() { FHandler = nullptr; }

    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t,
                        com::DISPPARAMS* params, com::VARIANT*, com::EXCEPINFO*,
                        std::uint32_t*) override {
        if (!FHandler || params == nullptr) return com::S_OK;
        // The handler may disconnect (and so drop itself) while it runs.
        const THandler handler = FHandler;
        // A C++ exception must not cross the COM boundary into Office, so it is traced and the
        // event still answers S_OK.
        try {
            handler(id, TOfficeEventArgs(*params));
        } catch (...) {
            TraceMsg("OfficeAppEvents.Invoke");
        }
        return com::S_OK;
    }

  protected:
    void* GetInterface(const com::IID& iid) override {
        // Connection points commonly query the sink for the event interface itself during Advise.
        // Its calls arrive through IDispatch::Invoke, so the same pointer serves both.
        if (iid == FEventIid) return static_cast<com::IDispatch*>(this);
        return TDispatchObject::GetInterface(iid);
    }

  private:
    com::IID FEventIid;
    THandler FHandler;
};

TOfficeAppEvents::TOfficeAppEvents(const com::IID& eventIid, THandler handler)
    : FEventIid(eventIid), FHandler(std::move(handler)) {}

TOfficeAppEvents::~TOfficeAppEvents() {
    // Disconnect raises when Unadvise fails, and an exception leaving a destructor would end the
    // process.
    try {
        Disconnect();
    } catch (...) {
        TraceMsg("OfficeAppEvents.Destroy");
    }
    if (FSink) FSink->Drop();
}

// The members are set only after Advise succeeds, so a failure on the way leaves the object
// disconnected, with cookie 0, and ready for another try.
void TOfficeAppEvents::ConnectTo(com::IUnknown* application) {
    Disconnect();
    const com::TComPtr<com::IConnectionPointContainer> container =
        com::QueryInterfaceOf<com::IConnectionPointContainer>(application);
    if (!container)
        throw com::EOleSysError("The application raises no events.", com::E_NOINTERFACE);
    com::TComPtr<com::IConnectionPoint> point;
    com::OleCheck(container->FindConnectionPoint(FEventIid, point.put()));
    // A sink of its own for each connection: one an application would not let go of
    // stays dropped.
    com::TComPtr<TSink> sink = com::MakeComObject<TSink>(FEventIid, FHandler);
    com::DWORD cookie = 0;
    com::OleCheck(point->Advise(static_cast<com::IDispatch*>(sink.get()), &cookie));
    FSink = std::move(sink);
    FPoint = std::move(point);
    FCookie = cookie;
}

void TOfficeAppEvents::Disconnect() {
    if (FCookie == 0) return;
    const com::DWORD cookie = FCookie;
    // Cleared before the call out to the application, so a nested or repeated Disconnect returns
    // at the first line.
    FCookie = 0;
    const com::TComPtr<com::IConnectionPoint> point = std::move(FPoint);
    const com::HRESULT hr = point->Unadvise(cookie);
    // Also when the application keeps the sink, it no longer reaches the handler.
    FSink->Drop();
    FSink = {};
    // Checked last, so a failed Unadvise is raised only once the sink is dropped and the
    // connection forgotten.
    com::OleCheck(hr);
}

// ---- guards ----

void GuardedEvent(TSorvaneNativeAddIn& addIn, const char* context, bool showDialog,
                  const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        addIn.ReportException(context, showDialog);
    }
}

bool GuardedCancelEvent(TSorvaneNativeAddIn& addIn, const char* context, com::IDispatch* doc,
                        const TOfficeEventArgs& args, std::uint32_t cancelIndex,
                        TRaisedCancel raised,
                        const std::function<void(com::VARIANT_BOOL&)>& handler) {
    // Starts from the value the application passed in, so a cancel that is already set survives a
    // handler that leaves it alone.
    com::VARIANT_BOOL cancel = args.Bool(cancelIndex) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    try {
        handler(cancel);
    } catch (...) {
        addIn.ReportException(context, true);
        // With rcCancel a handler that raised cancels the event. Otherwise only a document that
        // IsTdfOriginDocument accepts, or whose name cannot be read, is cancelled; for others the
        // value stays as the handler left it.
        if (raised == TRaisedCancel::rcCancel) {
            cancel = com::VARIANT_TRUE;
        } else {
            bool workingCopy = true;  // a document whose name cannot be read: the safe side
            try {
                workingCopy = addIn.IsTdfOriginDocument(com::DispGet(doc, "FullName").AsString());
            } catch (...) {
                TraceMsg("OfficeAppEvents.GuardedCancelEvent");
            }
            if (workingCopy) cancel = com::VARIANT_TRUE;
        }
    }
    const bool cancelled = cancel != com::VARIANT_FALSE;
    args.SetBool(cancelIndex, cancelled);
    return cancelled;
}

void NoteCancelledSave(TSorvaneNativeAddIn& addIn, com::IDispatch* doc, bool cancelled) {
    if (!cancelled || addIn.Module() == nullptr) return;
    try {
        addIn.Module()->NoteSaveCancelled(com::DispGet(doc, "FullName").AsString());
    } catch (...) {
        TraceMsg("OfficeAppEvents.NoteCancelledSave");
    }
}

// The caller's pointer is empty before Disconnect runs, so it stays empty even when Disconnect
// raises, and the object is destroyed on leaving.
void DisconnectEvents(std::unique_ptr<TOfficeAppEvents>& events) {
    if (!events) return;
    const std::unique_ptr<TOfficeAppEvents> leaving = std::move(events);
    leaving->Disconnect();
}

}  // namespace sorvane
