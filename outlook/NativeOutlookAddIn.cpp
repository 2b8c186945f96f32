// The Outlook add-in object: connection, the event sinks and their bookkeeping, the
// routing of Outlook's events to the host, and the class's registration.

#include "outlook/NativeOutlookAddIn.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/DebugTrace.h"
#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookHost.h"
#include "outlook/OutlookItems.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Exceptions.h"
#include "platform/win/DebugOutput.h"

namespace sorvane {

namespace {

namespace ol = om::outlook;

// The result is empty when the source does not offer IDispatch.
TDispatchRef AsDispatch(com::IUnknown* source) {
    return com::QueryInterfaceOf<com::IDispatch>(source);
}

// COM promises a stable pointer only for IUnknown: two interface pointers to one object may
// differ, but their IUnknown pointers are equal. The sinks store this pointer as their source, so
// the lookups can compare addresses.
com::TComPtr<com::IUnknown> IdentityOf(com::IUnknown* object) {
    return com::QueryInterfaceOf<com::IUnknown>(object);
}

// The window collection's count and item; fetched again for every index.
std::int32_t WindowCount(com::IDispatch* app, const char* collection) {
    const TDispatchRef windows = com::DispGetObject(app, collection);
    return com::DispGet(windows.get(), "Count").AsInteger();
}

// Office collections count from 1, so the loops run from 1 up to and including the count. They
// read the count again on each pass, so a window that closes meanwhile shortens the loop.
TDispatchRef WindowAt(com::IDispatch* app, const char* collection, std::int32_t index) {
    const TDispatchRef windows = com::DispGetObject(app, collection);
    return com::DispCall(windows.get(), "Item", {com::TVariant(index)}).AsDispatch();
}

}  // namespace

// ---- the sink ----

TOutlookEventSink::TOutlookEventSink(com::IUnknown* Source, const com::IID& EventIID,
                                     TOutlookEventHandler OnEvent)
    : FSource(IdentityOf(Source)), FEventIID(EventIID), FOnEvent(std::move(OnEvent)) {
    // A source without connection points, or one that refuses the connection, leaves a sink with
    // cookie 0. It keeps its source and stays in its list but receives no events, and since the
    // lookups still find it, the connection is not tried again.
    const auto container = com::QueryInterfaceOf<com::IConnectionPointContainer>(Source);
    if (!container) return;
    com::TComPtr<com::IConnectionPoint> point;
    if (com::FAILED(container->FindConnectionPoint(EventIID, point.put())) || !point) return;
    com::DWORD cookie = 0;
    // The source may query this sink for the event interface during the call, so FEventIID must
    // already be set. A zero cookie counts as failure because Disconnect reads zero as not
    // connected.
    if (com::FAILED(point->Advise(static_cast<com::IDispatch*>(this), &cookie)) || cookie == 0)
        return;
    FPoint = std::move(point);
    FCookie = cookie;
}

// The source's references do not keep the sink alive, so the connection has to end before the
// memory goes.
TOutlookEventSink::~TOutlookEventSink() {
    Disconnect();
}

void TOutlookEventSink::Disconnect() {
    // The handler goes first, so an event that arrives during Unadvise finds nothing to run.
    FOnEvent = nullptr;
    if (FCookie != 0) {
        // The cookie is zeroed before the call, so a nested or second Disconnect does not unadvise
        // again.
        const com::DWORD cookie = std::exchange(FCookie, 0);
        // A source that refuses to let go no longer reaches the add-in anyway.
        if (FPoint) FPoint->Unadvise(cookie);
    }
    FOnEvent = nullptr;
    FPoint = nullptr;
    // From here the sink matches no object in the source lookups, so an event handler must read
    // Source before it releases its sink.
    FSource = nullptr;
}

// The key is the kind plus the sink's address as 16 hex digits: a sink at 0x1A2B gives
// "inspector:0000000000001A2B". The buffer has one more place for the terminator. The key stays
// the same for the sink's life, which lets a close event find the audit its activation opened.
std::string TOutlookEventSink::SessionKey(const char* kind) const {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    return std::string(kind) + hex;
}

com::HRESULT TOutlookEventSink::QueryInterface(const com::IID& iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    // Sources ask for the event interface by its own id, though calls arrive through IDispatch, so
    // all three ids get the same pointer. No reference is added because the sink does not count
    // any.
    if (iid == FEventIID || iid == com::IDispatch::InterfaceId ||
        iid == com::IUnknown::InterfaceId) {
        *object = static_cast<com::IDispatch*>(this);
        return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
}

// The owner frees the sink; references taken by the source do not keep it.
com::ULONG TOutlookEventSink::AddRef() {
    return static_cast<com::ULONG>(-1);
}

// Nothing is deleted here, however often the source releases.
com::ULONG TOutlookEventSink::Release() {
    return static_cast<com::ULONG>(-1);
}

com::HRESULT TOutlookEventSink::GetTypeInfoCount(std::uint32_t* count) {
    if (count == nullptr) return com::E_POINTER;
    *count = 0;
    // A count of zero tells callers not to ask for type information, in line with GetTypeInfo
    // below.
    return com::S_OK;
}

com::HRESULT TOutlookEventSink::GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return com::E_NOTIMPL;
}

com::HRESULT TOutlookEventSink::GetIDsOfNames(const com::IID&, com::LPOLESTR*, std::uint32_t,
                                              com::LCID, com::DISPID*) {
    return com::E_NOTIMPL;
}

// No exception crosses into the COM caller, and the source gets S_OK even when the handler failed.
// A handler that must stop an action has to do so through the event's cancel argument.
com::HRESULT TOutlookEventSink::Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t,
                                       com::DISPPARAMS* params, com::VARIANT*, com::EXCEPINFO*,
                                       std::uint32_t*) {
    // The depth shows that a call is still on this sink's stack. On a close event it is 1 while
    // the handler moves the sink to the closed list, and the decrement after the handler still
    // touches the sink. RefreshItemSinks therefore frees closed sinks only at depth 0.
    ++FInvokeDepth;
    try {
        // A copy: the handler may disconnect this sink while it runs.
        if (const TOutlookEventHandler handler = FOnEvent) handler(*this, id, params);
    } catch (const std::exception& e) {
        try {
            // Logging can itself throw, for which the inner catch leaves only a trace.
            if (AddInModule != nullptr)
                AddInModule->AddToLog("ERROR - Outlook event " + std::to_string(id) + ": " +
                                      e.what());
        } catch (...) {
            TraceMsg("NativeOutlookAddIn.TOutlookEventSink.Invoke");
        }
    } catch (...) {
        // Not an exception object: nothing to tell.
    }
    --FInvokeDepth;
    return com::S_OK;
}

// ---- connection ----

TSorvaneOutlookAddIn::~TSorvaneOutlookAddIn() {
    // The handlers capture this object, so the sinks go before anything they could reach.
    FreeSinks();
    // Released without a disconnection: the host goes before the application it uses.
    if (FModule) {
        // FHost only points at the host that the module owns, so it is cleared before the module
        // lets the host go.
        FHost = nullptr;
        FModule->SetHost(nullptr);
    }
    if (FApp) FApp->OnItemSend = nullptr;
}

TOutlookEventHandler TSorvaneOutlookAddIn::Handler(
    void (TSorvaneOutlookAddIn::*event)(TOutlookEventSink&, com::DISPID)) {
    // Adapts a method that needs no event arguments to the sink's handler type. NewWindow and
    // MailResponse do need them and get lambdas of their own.
    return [this, event](TOutlookEventSink& sink, com::DISPID id, com::DISPPARAMS*) {
        (this->*event)(sink, id);
    };
}

void TSorvaneOutlookAddIn::ConnectHost(com::IDispatch* Application) {
    FAppIntf = com::QueryInterfaceOf<ol::IOlApplication>(Application);
    // Thrown before anything is built, so a wrong application object leaves no half-made
    // connection.
    if (!FAppIntf) throw com::EOleSysError("Interface not supported", com::E_NOINTERFACE);
    // The lists must exist before the sweep at the end, because AddWindowSink does nothing without
    // them.
    FWindowSinks = std::make_unique<TSinkList>();
    FItemSinks = std::make_unique<TSinkList>();
    FClosedSinks = std::make_unique<TSinkList>();
    FApp = std::make_unique<ol::TOutlookApplication>();
    FApp->ConnectTo(FAppIntf.get());
    FModule = std::make_unique<TAddInModule>(nullptr);
    FModule->AttachNativeOutlook();
    auto host = std::make_unique<TOutlookHost>(FModule.get(), FApp.get());
    // The plain pointer is taken before the move, after which the local owner is empty.
    FHost = host.get();
    FModule->SetHost(std::move(host));
    FApp->OnItemSend = [this](ol::TOutlookApplication&, com::IDispatch* item,
                              com::VARIANT_BOOL& cancel) { ItemSend(item, cancel); };
    const TOutlookEventHandler newWindow = [this](TOutlookEventSink& sink, com::DISPID id,
                                                  com::DISPPARAMS* params) {
        NewWindow(sink, id, params);
    };
    // The collection sinks are connected before the sweep, so a window opened in between is still
    // noticed. One that is seen both ways gets a single sink, since AddWindowSink compares
    // identities.
    FInspectorsSink =
        std::make_unique<TOutlookEventSink>(com::DispGetObject(FAppIntf.get(), "Inspectors").get(),
                                            ol::IID_InspectorsEvents, newWindow);
    FExplorersSink = std::make_unique<TOutlookEventSink>(
        com::DispGetObject(FAppIntf.get(), "Explorers").get(), ol::IID_ExplorersEvents, newWindow);
    RefreshWindowSinks();
}

void TSorvaneOutlookAddIn::HostStartupComplete() {
    // Picks up windows that have appeared since ConnectHost; those already watched are skipped.
    RefreshWindowSinks();
}

void TSorvaneOutlookAddIn::DisconnectHost() {
    FreeSinks();
    if (FApp) {
        FApp->OnItemSend = nullptr;
        // The host was built on FApp, so it is dropped before FApp disconnects and is freed. The
        // module object itself is kept. A second call finds FApp empty and passes over this block.
        if (FModule) {
            FHost = nullptr;
            FModule->SetHost(nullptr);
            FModule->DetachNativeHost();
        }
        FApp->Disconnect();
        FApp.reset();
    }
    FAppIntf = nullptr;
}

void TSorvaneOutlookAddIn::FreeSinks() {
    // Each field is emptied before its sinks go, so that nothing freed is reached
    // through it meanwhile.
    std::unique_ptr<TOutlookEventSink> inspectors = std::move(FInspectorsSink);
    // The collection sinks go first, so no new window is announced while the lists are being
    // emptied. An event that still arrives finds a null list, and AddWindowSink and
    // RefreshItemSinks then return at once.
    inspectors.reset();
    std::unique_ptr<TOutlookEventSink> explorers = std::move(FExplorersSink);
    explorers.reset();
    std::unique_ptr<TSinkList> windows = std::move(FWindowSinks);
    windows.reset();
    std::unique_ptr<TSinkList> items = std::move(FItemSinks);
    items.reset();
    std::unique_ptr<TSinkList> closed = std::move(FClosedSinks);
    closed.reset();
}

// ---- window sinks ----

void TSorvaneOutlookAddIn::AddWindowSink(com::IDispatch* window, const com::IID& eventIID,
                                         const TOutlookEventHandler& handler) {
    if (window == nullptr || !FWindowSinks) return;
    const com::TComPtr<com::IUnknown> identity = IdentityOf(window);
    for (const auto& sink : *FWindowSinks)
        if (sink->Source() == identity.get()) return;
    FWindowSinks->push_back(std::make_unique<TOutlookEventSink>(window, eventIID, handler));
    // A new window can bring a new item. A sweep that adds three windows runs this three times,
    // and RefreshWindowSinks runs it once more for the case where no window was new but a
    // selection changed.
    RefreshItemSinks();
}

void TSorvaneOutlookAddIn::RefreshWindowSinks() {
    if (!FAppIntf) return;
    com::IDispatch* app = FAppIntf.get();
    for (std::int32_t i = 1; i <= WindowCount(app, "Explorers"); ++i)
        AddWindowSink(WindowAt(app, "Explorers", i).get(), ol::IID_ExplorerEvents_10,
                      Handler(&TSorvaneOutlookAddIn::ExplorerEvent));
    for (std::int32_t i = 1; i <= WindowCount(app, "Inspectors"); ++i)
        AddWindowSink(WindowAt(app, "Inspectors", i).get(), ol::IID_InspectorEvents_10,
                      Handler(&TSorvaneOutlookAddIn::InspectorEvent));
    RefreshItemSinks();
}

// Called from the sink's own close event, so the sink must not be destroyed here. It is
// disconnected and parked in the closed list until its call has returned.
void TSorvaneOutlookAddIn::ReleaseWindowSink(TOutlookEventSink& sink) {
    sink.Disconnect();
    if (!FWindowSinks || !FClosedSinks) return;
    // The search goes by address, because Disconnect has already cleared the source.
    const auto at = std::find_if(FWindowSinks->begin(), FWindowSinks->end(),
                                 [&](const auto& s) { return s.get() == &sink; });
    if (at == FWindowSinks->end()) return;
    FClosedSinks->push_back(std::move(*at));
    FWindowSinks->erase(at);
}

// The result points into the list and is good only while that sink stays there; closed windows are
// not found.
const TOutlookEventSink* TSorvaneOutlookAddIn::WindowSinkOf(com::IUnknown* window) const {
    const com::TComPtr<com::IUnknown> identity = IdentityOf(window);
    if (!FWindowSinks || !identity) return nullptr;
    for (const auto& sink : *FWindowSinks)
        if (sink->Source() == identity.get()) return sink.get();
    return nullptr;
}

const TOutlookEventSink* TSorvaneOutlookAddIn::ItemSinkOf(com::IUnknown* item) const {
    const com::TComPtr<com::IUnknown> identity = IdentityOf(item);
    if (!FItemSinks || !identity) return nullptr;
    for (const auto& sink : *FItemSinks)
        if (sink->Source() == identity.get()) return sink.get();
    return nullptr;
}

// ---- item sinks ----

void TSorvaneOutlookAddIn::AddItemCandidate(std::vector<com::TComPtr<com::IUnknown>>& candidates,
                                            com::IDispatch* item) {
    if (item == nullptr || !IsMarkableKind(item)) return;
    com::TComPtr<com::IUnknown> identity = IdentityOf(item);
    if (!identity) return;
    // An item open in an inspector and also selected in an explorer becomes one candidate.
    for (const auto& c : candidates)
        if (c.get() == identity.get()) return;
    candidates.push_back(std::move(identity));
}

void TSorvaneOutlookAddIn::RefreshItemSinks() {
    // Besides a missing connection, two states hold the refresh back: a reply or forward event in
    // progress, and a refresh already running, which the calls into Outlook below could otherwise
    // re-enter.
    if (!FItemSinks || !FAppIntf || FItemEventDepth > 0 || FRefreshingItemSinks) return;
    // The flag is cleared by a destructor, so a failing call into Outlook cannot block later
    // refreshes.
    struct TRefreshing {
        bool& Flag;
        explicit TRefreshing(bool& flag) : Flag(flag) { Flag = true; }
        ~TRefreshing() { Flag = false; }
    } refreshing(FRefreshingItemSinks);
    std::vector<com::TComPtr<com::IUnknown>> candidates;

    if (FClosedSinks) {
        // Running from the back, an erase shifts only entries already visited. An empty list ends
        // the loop at once.
        for (std::size_t i = FClosedSinks->size(); i-- > 0;)
            if ((*FClosedSinks)[i]->InvokeDepth() == 0)
                FClosedSinks->erase(FClosedSinks->begin() + static_cast<std::ptrdiff_t>(i));
    }

    com::IDispatch* app = FAppIntf.get();
    // All candidates are gathered before a sink is touched, so a failure while reading the windows
    // leaves the present item sinks as they were.
    for (std::int32_t i = 1; i <= WindowCount(app, "Inspectors"); ++i) {
        const TDispatchRef inspector = WindowAt(app, "Inspectors", i);
        AddItemCandidate(candidates,
                         com::DispGet(inspector.get(), "CurrentItem").AsDispatch().get());
    }
    for (std::int32_t i = 1; i <= WindowCount(app, "Explorers"); ++i) {
        const TDispatchRef explorer = WindowAt(app, "Explorers", i);
        const TDispatchRef selection = com::DispGetObject(explorer.get(), "Selection");
        // No selection or several selected items give no candidate from this explorer.
        if (com::DispGet(selection.get(), "Count").AsInteger() == 1)
            AddItemCandidate(
                candidates,
                com::DispCall(selection.get(), "Item", {com::TVariant(1)}).AsDispatch().get());
    }

    const auto isCandidate = [&](com::IUnknown* source) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const auto& c) { return c.get() == source; });
    };
    // Only the differences are applied. With sinks on A and B and candidates B and C, A is
    // dropped, B keeps its connection and C gets a new sink.
    for (std::size_t i = FItemSinks->size(); i-- > 0;) {
        auto at = FItemSinks->begin() + static_cast<std::ptrdiff_t>(i);
        if (isCandidate((*at)->Source())) continue;
        // Taken out of the list before it can be destroyed, so its disconnection does not run in
        // the middle of the erase.
        std::unique_ptr<TOutlookEventSink> gone = std::move(*at);
        FItemSinks->erase(at);
        // One still inside a call of its own waits with the closed windows.
        if (gone->InvokeDepth() > 0 && FClosedSinks) {
            gone->Disconnect();
            FClosedSinks->push_back(std::move(gone));
        }
    }
    const TOutlookEventHandler mailResponse = [this](TOutlookEventSink& sink, com::DISPID id,
                                                     com::DISPPARAMS* params) {
        MailResponse(sink, id, params);
    };
    for (const auto& candidate : candidates) {
        const bool has = std::any_of(FItemSinks->begin(), FItemSinks->end(),
                                     [&](const auto& s) { return s->Source() == candidate.get(); });
        if (!has)
            FItemSinks->push_back(std::make_unique<TOutlookEventSink>(
                candidate.get(), ol::IID_ItemEvents, mailResponse));
    }
}

// ---- events ----

void TSorvaneOutlookAddIn::NewWindow(TOutlookEventSink& sink, com::DISPID id,
                                     com::DISPPARAMS* params) {
    try {
        if (id != ol::oeNewWindow || params == nullptr || params->cArgs < 1) return;
        // The first event argument is the last of the array.
        com::IDispatch* window = ol::DispatchArg(&params->rgvarg[params->cArgs - 1]);
        if (window == nullptr) return;
        // Both collections share this handler, and the sink's address tells which one raised the
        // event.
        if (&sink == FInspectorsSink.get())
            AddWindowSink(window, ol::IID_InspectorEvents_10,
                          Handler(&TSorvaneOutlookAddIn::InspectorEvent));
        else
            AddWindowSink(window, ol::IID_ExplorerEvents_10,
                          Handler(&TSorvaneOutlookAddIn::ExplorerEvent));
    } catch (...) {
        ReportException("NewWindow", false);
    }
}

void TSorvaneOutlookAddIn::InspectorEvent(TOutlookEventSink& sink, com::DISPID id) {
    try {
        const std::string key = sink.SessionKey("inspector:");
        const TDispatchRef inspector = AsDispatch(sink.Source());
        if (id == ol::oeActivate) {
            // The audit has its own catch, so a failed read does not keep the item sinks and the
            // ribbon from being refreshed.
            try {
                if (FHost)
                    FHost->AuditRead(
                        com::DispGet(inspector.get(), "CurrentItem").AsDispatch().get(), key);
            } catch (...) {
                win::OutputDebugString("Sorvane: inspector read audit unavailable.");
            }
            RefreshItemSinks();
            RefreshSingleLineRibbon();
            if (FHost) FHost->InspectorActivated();
        } else if (id == ol::oeClose) {
            try {
                // The item is read while the sink still has its source. A failure is only traced,
                // and the audit and the sink are still closed below.
                if (FHost)
                    FHost->ResponseClosed(
                        com::DispGet(inspector.get(), "CurrentItem").AsDispatch().get());
            } catch (...) {
                TraceMsg("NativeOutlookAddIn.TSorvaneOutlookAddIn.InspectorEvent");
            }
            if (FModule) FModule->GetAudit().Close(key);
            ReleaseWindowSink(sink);
        }
    } catch (...) {
        ReportException("InspectorEvent", false);
    }
}

void TSorvaneOutlookAddIn::ExplorerEvent(TOutlookEventSink& sink, com::DISPID id) {
    try {
        const std::string key = sink.SessionKey("explorer:");
        if (id == ol::oeActivate || id == ol::oeSelectionChange) {
            try {
                // The entry stays empty when the pane is hidden, when not exactly one item is
                // selected, or when that item is not a mail.
                std::string entry;
                TDispatchRef item;
                const TDispatchRef explorer = AsDispatch(sink.Source());
                if (com::DispCall(explorer.get(), "IsPaneVisible", {com::TVariant(3)}).AsBool()) {
                    const TDispatchRef selection = com::DispGetObject(explorer.get(), "Selection");
                    if (com::DispGet(selection.get(), "Count").AsInteger() == 1) {
                        item =
                            com::DispCall(selection.get(), "Item", {com::TVariant(1)}).AsDispatch();
                        if (IsMailItem(item.get()))
                            entry = com::DispGet(item.get(), "EntryID").AsString();
                    }
                }
                // The last audit ends only when the entry changes. Selecting mail A closes the old
                // audit and stores A; activating the window again with A leaves it open; selecting
                // two mails gives an empty entry, which closes it. AuditRead still runs on each
                // event that has an entry.
                if (entry != sink.AuditItem()) {
                    if (FModule) FModule->GetAudit().Close(key);
                    sink.SetAuditItem(entry);
                }
                if (!entry.empty() && FHost) FHost->AuditRead(item.get(), key);
            } catch (...) {
                win::OutputDebugString("Sorvane: reading pane audit unavailable.");
            }
            RefreshItemSinks();
            if (id == ol::oeActivate) RefreshSingleLineRibbon();
        } else if (id == ol::oeClose) {
            if (FModule) FModule->GetAudit().Close(key);
            ReleaseWindowSink(sink);
        }
    } catch (...) {
        ReportException("ExplorerEvent", false);
    }
}

void TSorvaneOutlookAddIn::MailResponse(TOutlookEventSink& sink, com::DISPID id,
                                        com::DISPPARAMS* params) {
    if (id != ol::oeReply && id != ol::oeReplyAll && id != ol::oeForward) return;
    if (params == nullptr || params->cArgs != 2 || !FHost) return;
    // While this counter is above zero RefreshItemSinks returns at once, so the item sinks stay
    // unchanged even if the host's work opens a window.
    struct TItemEvent {
        std::int32_t& Depth;
        explicit TItemEvent(std::int32_t& depth) : Depth(depth) { ++Depth; }
        ~TItemEvent() { --Depth; }
    } itemEvent(FItemEventDepth);
    try {
        // Event arguments arrive in reverse order: the response is at index 1 and the cancel flag
        // at index 0. A missing response throws into the catch below and so cancels too.
        com::IDispatch* response = ol::DispatchArg(&params->rgvarg[1]);
        if (response == nullptr) throw rtl::Exception("Outlook did not supply the response email.");
        FHost->ResponseCreated(AsDispatch(sink.Source()).get(), response);
    } catch (...) {
        // A response the host could not process is cancelled, provided the event supplies a cancel
        // target.
        if (com::VARIANT_BOOL* cancel = ol::CancelTarget(&params->rgvarg[0]))
            *cancel = com::VARIANT_TRUE;
        ReportException("MailResponse", true);
    }
}

void TSorvaneOutlookAddIn::ItemSend(com::IDispatch* Item, com::VARIANT_BOOL& Cancel) {
    try {
        if (Cancel != com::VARIANT_FALSE) {
            // Another add-in or Outlook stopped it: only recorded.
            if (FHost) FHost->AuditSend(Item, false, "AlreadyCancelled");
            return;
        }
        if (!FHost) return;
        try {
            // The host may set Cancel itself. If it throws, the send is stopped, and the inner
            // catch lets the audit below still record that outcome.
            FHost->ItemSend(Item, Cancel);
        } catch (...) {
            Cancel = com::VARIANT_TRUE;
            ReportException("ItemSend", true);
        }
        // Recorded only once Cancel is final. A failure here goes to the outer catch, which leaves
        // Cancel alone.
        if (FHost) FHost->AuditSend(Item, Cancel == com::VARIANT_FALSE, "");
    } catch (...) {
        // The record failed; the send's outcome stands.
        ReportException("ItemSend", false);
    }
}

// ---- registration ----

namespace {

// Built during static initialisation, so the class is registered without a call from elsewhere,
// and kept until the module unloads.
const std::unique_ptr<TSorvaneNativeAddInFactory> OutlookAddInFactory =
    std::make_unique<TSorvaneNativeAddInFactory>(
        com::ComServer(), com::ComClassOf<TSorvaneOutlookAddIn>(), OutlookAddInClass.ClassId,
        OutlookAddInClass.ClassName, OutlookAddInClass.OfficeApp, OutlookAddInClass.Description);

}  // namespace

}  // namespace sorvane
