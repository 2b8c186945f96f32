// Outlook's Application, its Inspectors and Explorers and their windows, and sending.

#include <algorithm>
#include <cstdio>

#include "platform/om/outlook/OutlookMime.h"
#include "platform/om/outlook/OutlookObjects.h"
#include "platform/rtl/Files.h"

namespace om::outlook {

namespace {

using com::TVariant;
using TMk = TMemberKind;

template <class T>
TVariant Obj(const com::TComPtr<T>& p) {
    return TVariant(static_cast<com::IDispatch*>(p.get()));
}

// The typed null picks the IDispatch constructor, so a client gets an object variant holding no
// object instead of an empty variant.
TVariant Nothing() {
    return TVariant(static_cast<com::IDispatch*>(nullptr));
}

TVariant ItemValue(TOlItem* item) {
    return item ? TVariant(item->Dispatch()) : Nothing();
}

// The editor is the item's own Word document. The cast goes through IWordDocument first to name
// the IDispatch base to use.
TVariant EditorValue(TOlItem* item) {
    if (!item) return Nothing();
    return TVariant(
        static_cast<com::IDispatch*>(static_cast<word::IWordDocument*>(&item->Editor())));
}

[[noreturn]] void RaiseIndex() {
    throw EOmError("Array index out of bounds.");
}

// Positions start at 1: with two windows, 1 and 2 are valid while 0 and 3 raise. Testing i < 1
// first keeps 0 and negative values away from the conversion to an unsigned index.
template <class W>
TVariant WindowAt(const std::vector<com::TComPtr<W>>& list, const TArgs& a) {
    const std::int32_t i = a.Int(0);
    if (i < 1 || static_cast<std::size_t>(i) > list.size()) RaiseIndex();
    return Obj(list[static_cast<std::size_t>(i - 1)]);
}

// Inspectors and Explorers: one object each, raising NewInspector / NewExplorer.
template <bool Inspectors>
class TOlWindows
    : public TOmObject<TOlWindows<Inspectors>, com::IDispatch, com::IConnectionPointContainer> {
  public:
    explicit TOlWindows(TOlApplication& app) : FApp(&app) {
        FEvents = FPoints.Add(Inspectors ? IID_InspectorsEvents : IID_ExplorersEvents);
    }
    static constexpr std::string_view ClassName = Inspectors ? "Inspectors" : "Explorers";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return false; }
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override {
        return FPoints.Find(iid, point);
    }
    void FireNew(com::IDispatch* window) {
        com::TDispParams params({TVariant(window)});
        FEvents->Fire(oeNewWindow, params.get());
    }

    static const TMemberTable<TOlWindows>& Members() {
        static const TMemberTable<TOlWindows> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The collection stores no windows; it reads the application's list at each call,
                 // so opened and closed windows show at once. The template flag settles the branch
                 // at compile time.
                 if constexpr (Inspectors)
                     return TVariant(static_cast<std::int32_t>(o.FApp->Inspectors().size()));
                 else
                     return TVariant(static_cast<std::int32_t>(o.FApp->Explorers().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 if constexpr (Inspectors)
                     return WindowAt(o.FApp->Inspectors(), a);
                 else
                     return WindowAt(o.FApp->Explorers(), a);
             },
             {}},
        };
        return table;
    }

  private:
    // A counted pointer here would make a cycle with the application's reference to this
    // collection, and neither would be freed.
    TOlApplication* FApp;  // the application owns this object
    com::TConnectionPoints FPoints;
    com::TComPtr<com::TConnectionPoint> FEvents;
};

// A snapshot: the constructor takes the item list by value, so later changes to the explorer's
// selection do not reach it. Its counted pointers keep the items alive as long as a client holds
// the object.
class TOlSelection : public TOmObject<TOlSelection> {
  public:
    explicit TOlSelection(std::vector<com::TComPtr<TOlItem>> items) : FItems(std::move(items)) {}
    static constexpr std::string_view ClassName = "Selection";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return false; }
    static const TMemberTable<TOlSelection>& Members() {
        static const TMemberTable<TOlSelection> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FItems.size())); },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || static_cast<std::size_t>(i) > o.FItems.size()) RaiseIndex();
                 return ItemValue(o.FItems[static_cast<std::size_t>(i - 1)].get());
             },
             {}},
        };
        return table;
    }

  private:
    std::vector<com::TComPtr<TOlItem>> FItems;
};

}  // namespace

// ---- inspectors -----------------------------------------------------------------------

TOlInspector::TOlInspector(TOlApplication& app, com::TComPtr<TOlItem> item)
    : FApp(&app), FItem(std::move(item)) {
    FEvents = FPoints.Add(IID_InspectorEvents_10);
}

com::HRESULT TOlInspector::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) {
    return FPoints.Find(iid, point);
}

com::HRESULT TOlInspector::Invoke(com::DISPID id, const com::IID& iid, com::LCID locale,
                                  std::uint16_t flags, com::DISPPARAMS* params,
                                  com::VARIANT* result, com::EXCEPINFO* excepInfo,
                                  std::uint32_t* argErr) {
    // A pending action runs before the call is carried out, so the call already sees what the
    // action changed. The exchange empties the field first; the action thus runs once, and a call
    // it makes to this window does not start it again.
    if (auto f = std::exchange(InsideNextCall, {})) f();
    return TOmObject::Invoke(id, iid, locale, flags, params, result, excepInfo, argErr);
}

void TOlInspector::Fire(TOutlookEvent id) {
    com::TDispParams params;
    FEvents->Fire(id, params.get());
}

// Raises on a closed window. NoteActivated comes before the event so that a handler asking for
// ActiveInspector already gets this window.
void TOlInspector::Activate() {
    if (FClosed) RaiseDeleted();
    FApp->NoteActivated(*this);
    Fire(oeActivate);
}

// Closing a closed window does nothing. FClosed is set after the event, so handlers still find the
// window open; NoteClosed then drops the application's reference, and keep holds the object until
// the method is done.
void TOlInspector::Close() {
    if (FClosed) return;
    com::TComPtr<TOlInspector> keep(this);
    Fire(oeClose);
    FClosed = true;
    FApp->NoteClosed(*this);
}

// WordEditor gives Nothing until EditorReady is set, so a client has to be ready for both answers.
const TMemberTable<TOlInspector>& TOlInspector::Members() {
    static const TMemberTable<TOlInspector> table = {
        {"CurrentItem",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return ItemValue(o.FItem.get()); },
         {}},
        {"WordEditor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return o.EditorReady ? EditorValue(o.FItem.get()) : Nothing(); },
         {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Activate();
             return TVariant();
         },
         {}},
        // Close(SaveMode): 0 save, 1 discard, 2 prompt (saved here).
        {"Close",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs& a) {
             // Modes 0 and 2 save the item before the close event fires. Mode 1 only skips the
             // save; nothing here takes back changes already made to the item.
             if (a.Int(0) != 1) o.FItem->Save();
             o.Close();
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- explorers ------------------------------------------------------------------------

TOlExplorer::TOlExplorer(TOlApplication& app) : FApp(&app) {
    FEvents = FPoints.Add(IID_ExplorerEvents_10);
}

com::HRESULT TOlExplorer::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) {
    return FPoints.Find(iid, point);
}

com::HRESULT TOlExplorer::Invoke(com::DISPID id, const com::IID& iid, com::LCID locale,
                                 std::uint16_t flags, com::DISPPARAMS* params, com::VARIANT* result,
                                 com::EXCEPINFO* excepInfo, std::uint32_t* argErr) {
    if (auto f = std::exchange(InsideNextCall, {})) f();
    return TOmObject::Invoke(id, iid, locale, flags, params, result, excepInfo, argErr);
}

void TOlExplorer::Fire(TOutlookEvent id) {
    com::TDispParams params;
    FEvents->Fire(id, params.get());
}

// Unlike an inspector, an explorer is not entered in the activation order; that list serves
// ActiveInspector alone.
void TOlExplorer::Activate() {
    if (FClosed) RaiseDeleted();
    Fire(oeActivate);
}

void TOlExplorer::Close() {
    if (FClosed) return;
    com::TComPtr<TOlExplorer> keep(this);
    Fire(oeClose);
    FClosed = true;
    FApp->NoteClosed(*this);
}

// Each read of Selection makes a new object from the explorer's present list, so a client has to
// read it again to see a change. ActiveInlineResponse and its editor give Nothing while
// InlineResponse is null.
const TMemberTable<TOlExplorer>& TOlExplorer::Members() {
    static const TMemberTable<TOlExplorer> table = {
        {"Selection",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlSelection>(o.Selection)); },
         {}},
        // IsPaneVisible(Pane): 3 is the reading pane.
        {"IsPaneVisible",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs& a) { return TVariant(a.Int(0) == 3 && o.ReadingPaneVisible); },
         {}},
        {"ActiveInlineResponse",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return ItemValue(o.InlineResponse.get()); },
         {}},
        {"ActiveInlineResponseWordEditor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return EditorValue(o.InlineResponse.get()); },
         {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Activate();
             return TVariant();
         },
         {}},
        {"Close",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Close();
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- application ----------------------------------------------------------------------

TOlApplication::TOlApplication() : FWord(com::MakeComObject<word::TWordApplication>()) {
    FEvents = FPoints.Add(IID_OutlookApplicationEvents);
    // Both collections are made once and kept, because event sinks connect to the object itself: a
    // new one per read would have no connections when FireNew runs. OpenInspector and OpenExplorer
    // cast these pointers back to their exact type, so nothing else may be stored in them.
    FInspectorsObj =
        com::TComPtr<com::IDispatch>(com::MakeComObject<TOlWindows<true>>(*this).get());
    FExplorersObj =
        com::TComPtr<com::IDispatch>(com::MakeComObject<TOlWindows<false>>(*this).get());
}

TOlApplication::~TOlApplication() {
    // Items hold their editors, windows their items: nothing points back once they go.
    FInspectors.clear();
    FExplorers.clear();
    // A meeting request holds a counted reference to its appointment, which is cleared here so
    // that items do not keep each other alive. MarkDeleted is for items a client still holds after
    // the application is gone.
    for (auto& item : FItems) {
        item->AssociatedAppointment = nullptr;
        item->MarkDeleted();
    }
}

com::HRESULT TOlApplication::FindConnectionPoint(const com::IID& iid,
                                                 com::IConnectionPoint** point) {
    return FPoints.Find(iid, point);
}

com::TComPtr<TOlItem> TOlApplication::NewItem(TItemKind kind) {
    auto item = com::MakeComObject<TOlItem>(*this, kind);
    FItems.push_back(item);
    return item;
}

// The list may hold the last reference, so keep must be taken before the erase; item is still used
// afterwards by MarkDeleted.
void TOlApplication::Forget(TOlItem& item) {
    com::TComPtr<TOlItem> keep(&item);
    std::erase_if(FItems, [&](const auto& i) { return i.get() == &item; });
    item.MarkDeleted();
}

std::vector<com::TComPtr<TOlItem>> TOlApplication::ItemsIn(TItemFolder folder) const {
    std::vector<com::TComPtr<TOlItem>> out;
    for (const auto& i : FItems)
        if (i->Folder == folder) out.push_back(i);
    return out;
}

// A fixed 32-character prefix and the serial as 16 hex digits make 48 characters, which fits the
// buffer with its terminator. The serial goes up before use, so each call gives a new ID; serial
// 10 ends in 000000000000000A.
std::string TOlApplication::NewEntryID() {
    char text[64];
    std::snprintf(text, sizeof text, "00000000A1B2C3D4E5F60718293A4B5C%016llX",
                  static_cast<unsigned long long>(++FEntrySerial));
    return text;
}

com::TComPtr<TOlInspector> TOlApplication::OpenInspector(const com::TComPtr<TOlItem>& item) {
    return OpenInspector(item, com::MakeComObject<TOlInspector>(*this, item));
}

com::TComPtr<TOlInspector> TOlApplication::OpenInspector(const com::TComPtr<TOlItem>& item,
                                                         com::TComPtr<TOlInspector> inspector) {
    (void)item;
    // Listed before the event, so a handler already finds the window in Inspectors.
    FInspectors.push_back(inspector);
    static_cast<TOlWindows<true>*>(FInspectorsObj.get())
        ->FireNew(static_cast<IOlInspector*>(inspector.get()));
    // A handler of the new-window event may already have closed the window, and Activate would
    // raise on it. The caller can thus get back a closed inspector.
    if (!inspector->IsDeleted()) inspector->Activate();
    return inspector;
}

com::TComPtr<TOlExplorer> TOlApplication::OpenExplorer() {
    auto explorer = com::MakeComObject<TOlExplorer>(*this);
    FExplorers.push_back(explorer);
    static_cast<TOlWindows<false>*>(FExplorersObj.get())
        ->FireNew(static_cast<IOlExplorer*>(explorer.get()));
    if (!explorer->IsDeleted()) explorer->Activate();
    return explorer;
}

// The last window activated and still open, or null. After A, B, A were activated the list is B,
// A; closing A makes B the answer.
TOlInspector* TOlApplication::ActiveInspector() const {
    return FActivations.empty() ? nullptr : FActivations.back();
}

void TOlApplication::NoteActivated(TOlInspector& inspector) {
    std::erase(FActivations, &inspector);
    FActivations.push_back(&inspector);
}

// FActivations holds plain pointers, so a closed window has to leave it here, or ActiveInspector
// could return one that is gone.
void TOlApplication::NoteClosed(TOlInspector& inspector) {
    std::erase(FActivations, &inspector);
    std::erase_if(FInspectors, [&](const auto& i) { return i.get() == &inspector; });
}

void TOlApplication::NoteClosed(TOlExplorer& explorer) {
    std::erase_if(FExplorers, [&](const auto& e) { return e.get() == &explorer; });
}

// Compares by object, not by ID, and returns the first match in opening order, or null. The
// pointer is borrowed from FInspectors.
TOlInspector* TOlApplication::InspectorOf(const TOlItem& item) const {
    for (const auto& i : FInspectors)
        if (&i->Item() == &item) return i.get();
    return nullptr;
}

// The first entry whose name, address or SMTP address matches wins. The empty check keeps an entry
// without an SMTP address from matching an empty query through that field. The result points into
// AddressBook and holds only while that entry stays in place.
const TAddressBookEntry* TOlApplication::LookUp(std::string_view nameOrAddress) const {
    for (const auto& e : AddressBook)
        if (SameName(e.Name, nameOrAddress) || SameName(e.Address, nameOrAddress) ||
            (!e.Smtp.empty() && SameName(e.Smtp, nameOrAddress)))
            return &e;
    return nullptr;
}

namespace {

// The meeting request an appointment with attendees goes out as.
com::TComPtr<TOlItem> MeetingRequestOf(TOlApplication& app, TOlItem& appointment) {
    auto request = app.NewItem(TItemKind::ikMeeting);
    request->Class = olMeetingRequest;
    request->Subject = appointment.Subject;
    request->SetBody(appointment.Body());
    request->AssociatedAppointment = com::TComPtr<TOlItem>(&appointment);
    for (const auto& r : appointment.Recipients()) request->Recipients().push_back(r);
    // Attachments are rebuilt because each one is made for its parent item; the appointment's own
    // objects would stay tied to the appointment.
    for (const auto& a : appointment.Attachments()) {
        auto copy = com::MakeComObject<TOlAttachment>(*request);
        copy->Bytes = a->Bytes;
        copy->FileName = a->FileName;
        copy->DisplayName = a->DisplayName;
        copy->Type = a->Type;
        request->Attachments().push_back(copy);
    }
    for (const auto& p : appointment.UserProperties()) {
        auto copy = request->AddUserProperty(p->Name, p->Type);
        copy->Value = p->Value;
        copy->Flags = p->Flags;
    }
    return request;
}

}  // namespace

// Sends an item as a message file. item is what the caller passed, sending what goes out: the same
// object, or for an appointment a new meeting request. False means the send was cancelled;
// failures raise.
bool TOlApplication::SendItem(TOlItem& item) {
    com::TComPtr<TOlItem> keep(&item);
    com::TComPtr<TOlItem> sending = keep;
    if (item.Kind() == TItemKind::ikAppointment) {
        if (item.Recipients().empty())
            throw EOmError("This appointment has no attendees to send to.");
        sending = MeetingRequestOf(*this, item);
    }
    // CancelNextSend works for one send: the exchange clears it as it is read. Handlers get the
    // value by reference and can still change it.
    com::VARIANT_BOOL cancel =
        std::exchange(CancelNextSend, false) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    {
        com::TDispParams params({TVariant(sending->Dispatch()), TVariant::ByRef(&cancel)});
        FEvents->Fire(oeItemSend, params.get());
    }
    if (cancel != com::VARIANT_FALSE) return false;

    TSentMessage sent;
    // A missing property counts as True; only one that is present and False turns UseTnef off.
    const com::TVariant* tnef =
        sending->Properties()->Find(TPropKey::FromId(PSETID_Common, PidLidUseTnef, 0x000B));
    sent.UseTnef = tnef == nullptr || tnef->AsBool();
    if (OutboxFolder.empty()) throw EOmError("No outbox folder is set.");
    rtl::ForceDirectories(OutboxFolder, true);
    // A folder may hold the messages of an earlier run: none of them is replaced.
    do {
        // The serial goes up at each try: from 0, with message1.eml and message2.eml present, the
        // file becomes message3.eml. It is kept between sends, so the next one starts with 4.
        sent.File =
            rtl::PathJoin(OutboxFolder, "message" + std::to_string(++FMessageSerial) + ".eml");
    } while (rtl::FileExists(sent.File));
    // Written before the sent state is set: if composing or writing raises, the item keeps its
    // folder and flags, and Sent gets no entry.
    rtl::WriteFileAtomic(sent.File, ComposeMessage(*sending, UserName, UserAddress), 0600);
    sent.Item = sending;
    Sent.push_back(sent);

    if (item.Kind() == TItemKind::ikAppointment) {
        // The appointment itself is only marked and saved; the request is what moves to the sent
        // items below.
        item.MeetingStatus = 1;
        item.Save();
    }
    sending->Properties()->Set(TPropKey::FromTag(PR_MESSAGE_FLAGS), TVariant(0x1));
    if (sending->EntryID.empty()) sending->EntryID = NewEntryID();
    sending->Folder = TItemFolder::ifSentItems;
    sending->Editor().Protection = 3;
    // Looks for item rather than sending: for an appointment, the open window shows the
    // appointment, not the request. Going through Close also fires the window's close event.
    if (TOlInspector* window = InspectorOf(item)) window->Close();
    for (const auto& e : FExplorers)
        if (e->InlineResponse.get() == &item) e->InlineResponse = nullptr;
    return true;
}

const TMemberTable<TOlApplication>& TOlApplication::Members() {
    static const TMemberTable<TOlApplication> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant("Outlook"); }, {}},
        {"Inspectors",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FInspectorsObj.get()); },
         {}},
        {"Explorers",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FExplorersObj.get()); },
         {}},
        {"ActiveInspector",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // Null when no open inspector has been activated; the client then gets Nothing.
             TOlInspector* i = o.ActiveInspector();
             return i ? TVariant(static_cast<com::IDispatch*>(static_cast<IOlInspector*>(i)))
                      : Nothing();
         },
         {}},
    };
    return table;
}

}  // namespace om::outlook
