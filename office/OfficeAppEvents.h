#pragma once
// The connection to an Office application's events: a sink advised on the connection
// point of the application's event interface, which hands every event to one handler.
// It connects only when asked to, attaches to the application object it is given, and
// never starts or quits the application. The Word, Excel and PowerPoint add-ins each
// own one.

#include <functional>
#include <memory>

#include "platform/com/ConnectionPoints.h"

namespace sorvane {

class TSorvaneNativeAddIn;

// The positional arguments of one event, in call order.
class TOfficeEventArgs {
  public:
    explicit TOfficeEventArgs(const com::DISPPARAMS& params) : FParams(params) {}

    std::uint32_t Count() const { return FParams.cArgs - FParams.cNamedArgs; }
    // The object argument at index, read through a reference; nullptr when missing or
    // not an object.
    com::TComPtr<com::IDispatch> Obj(std::uint32_t index) const;
    // The Boolean argument at index, read through a reference; false when missing.
    bool Bool(std::uint32_t index) const;
    // Writes a by-reference Boolean (Cancel) back to the application; false when the
    // argument is no such reference.
    bool SetBool(std::uint32_t index, bool value) const;

  private:
    const com::DISPPARAMS& FParams;
};

class TOfficeAppEvents {
  public:
    // Runs for every event; an exception it lets out is traced and dropped (the
    // application is told S_OK).
    using THandler = std::function<void(com::DISPID, const TOfficeEventArgs&)>;

    TOfficeAppEvents(const com::IID& eventIid, THandler handler);
    // Disconnects.
    ~TOfficeAppEvents();
    TOfficeAppEvents(const TOfficeAppEvents&) = delete;
    TOfficeAppEvents& operator=(const TOfficeAppEvents&) = delete;

    // Advises the sink on the application's connection point for the event interface.
    // Raises com::EOleSysError when the application raises no such events or refuses
    // the sink. An earlier connection is dropped first.
    void ConnectTo(com::IUnknown* application);
    // Unadvises; no event reaches the handler afterwards, also when the application
    // refuses to let the sink go. Nothing when not connected.
    void Disconnect();
    bool Connected() const { return FCookie != 0; }

  private:
    class TSink;

    com::IID FEventIid;
    THandler FHandler;
    com::TComPtr<TSink> FSink;
    com::TComPtr<com::IConnectionPoint> FPoint;
    com::DWORD FCookie = 0;
};

// An add-in's disconnection from its application's events: the sink leaves its owner
// first, so nothing reaches it through the owner while it unadvises. Nothing when none.
void DisconnectEvents(std::unique_ptr<TOfficeAppEvents>& events);


// ---- the add-ins' guards around their hosts' event handlers ----
// No exception leaves any of them; a failure is reported through the add-in under the
// context text, with the error box where showDialog or a Cancel is at stake.

void GuardedEvent(TSorvaneNativeAddIn& addIn, const char* context, bool showDialog,
                  const std::function<void()>& handler);

// What a handler that raised means for the event's Cancel.
enum class TRaisedCancel {
    rcCancel,             // the save or print stops
    rcCancelWorkingCopy,  // the close stops only for a container's working copy
};
// Runs handler with the event's Cancel (argument cancelIndex) and writes the outcome
// back to the application. The Cancel it returns is the one written.
bool GuardedCancelEvent(TSorvaneNativeAddIn& addIn, const char* context, com::IDispatch* doc,
                        const TOfficeEventArgs& args, std::uint32_t cancelIndex,
                        TRaisedCancel raised,
                        const std::function<void(com::VARIANT_BOOL&)>& handler);
// After a before-save event whose save is cancelled, for whatever reason: the module
// counts doc as unsaved. Nothing without a module; a failure is dropped.
void NoteCancelledSave(TSorvaneNativeAddIn& addIn, com::IDispatch* doc, bool cancelled);

}  // namespace sorvane
