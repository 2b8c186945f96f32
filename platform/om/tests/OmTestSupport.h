/*
 * Gives the Word object-model tests a scratch directory, a recording event sink, short late-bound
 * calls and a way to run shell commands. TAdvised connects a TEventSink to the application's
 * connection point; from then on events arrive in TEventSink::Invoke, which appends a line to
 * Events and then calls OnEvent. Get and Item chain property reads, and ErrorOf turns a raised
 * exception into text that a test can compare.
 */
#pragma once
// Shared pieces of the object-model tests: a private folder, a Word application with
// its driver, and an event sink that records Word's events and answers Cancel.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/LateBound.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"

namespace omtest {

// The directory is deleted with the object, so a path from File is good only while the object
// lives.
class TTempFolder {
  public:
    TTempFolder() {
        std::string pattern = "/tmp/om-test-XXXXXX";
        // mkdtemp writes the chosen name over the six X in place, so pattern holds the real path
        // only after this call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        FPath = pattern;
    }
    ~TTempFolder() { rtl::DeleteTree(FPath); }
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

struct IWordEvents : com::IDispatch {
    // The same id that TAdvised asks the application's connection point for, so the sink and the
    // point agree on the interface.
    static constexpr com::GUID InterfaceId = om::word::IID_WordApplicationEvents;
    using Base = com::IDispatch;
};

// Records "EventName(arg...)" lines; OnEvent may set by-reference arguments.
class TEventSink : public com::TDispatchObject<IWordEvents> {
  public:
    std::vector<std::string> Events;
    // Called after the line is recorded, so a handler finds its own event at the end of Events.
    std::function<void(com::DISPID, const om::TArgs&)> OnEvent;

    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t,
                        com::DISPPARAMS* params, com::VARIANT*, com::EXCEPINFO*,
                        std::uint32_t*) override {
        const om::TArgs args(*params);
        std::string name;
        switch (id) {
            case om::word::weDocumentOpen:
                name = "DocumentOpen";
                break;
            case om::word::weDocumentBeforeClose:
                name = "DocumentBeforeClose";
                break;
            case om::word::weDocumentBeforePrint:
                name = "DocumentBeforePrint";
                break;
            case om::word::weDocumentBeforeSave:
                name = "DocumentBeforeSave";
                break;
            case om::word::weNewDocument:
                name = "NewDocument";
                break;
            case om::word::weWindowActivate:
                name = "WindowActivate";
                break;
            case om::word::weWindowSelectionChange:
                name = "WindowSelectionChange";
                break;
            case om::word::weWindowBeforeRightClick:
                name = "WindowBeforeRightClick";
                break;
            default:
                // An id without a name is recorded by its number, so an unexpected event shows up
                // in a comparison instead of vanishing.
                name = "?" + std::to_string(id);
        }
        // Arguments count from zero: the document is 0, SaveAsUI is 1 and Cancel follows. A Save
        // As dialog gives DocumentBeforeSave(SaveAsUI), a plain save DocumentBeforeSave().
        if (id == om::word::weDocumentBeforeSave) name += args.Bool(1) ? "(SaveAsUI)" : "()";
        Events.push_back(name);
        if (OnEvent) OnEvent(id, args);
        return com::S_OK;
    }
};

// Advises a sink on the application's events for the sink's lifetime.
class TAdvised {
  public:
    TAdvised(com::IDispatch* app, com::TComPtr<TEventSink> sink) : FSink(std::move(sink)) {
        auto container = com::QueryInterfaceOf<com::IConnectionPointContainer>(app);
        com::OleCheck(
            container->FindConnectionPoint(om::word::IID_WordApplicationEvents, FPoint.put()));
        com::OleCheck(FPoint->Advise(static_cast<IWordEvents*>(FSink.get()), &FCookie));
    }
    ~TAdvised() { Unadvise(); }
    void Unadvise() {
        // A cookie of zero means not connected, so an explicit Unadvise followed by the destructor
        // disconnects once.
        if (FCookie) FPoint->Unadvise(FCookie);
        FCookie = 0;
    }
    TEventSink& Sink() { return *FSink; }

  private:
    com::TComPtr<TEventSink> FSink;
    com::TComPtr<com::IConnectionPoint> FPoint;
    com::DWORD FCookie = 0;
};

inline com::TComPtr<com::IDispatch> AsDispatch(com::IDispatch* p) {
    return com::TComPtr<com::IDispatch>(p);
}

// Late-bound steps the Word tests take often.
inline com::TComPtr<com::IDispatch> Get(com::IDispatch* obj, std::string_view name,
                                        std::vector<com::TVariant> args = {}) {
    return com::DispGet(obj, name, std::move(args)).AsDispatch();
}
inline com::TComPtr<com::IDispatch> Item(com::IDispatch* collection, com::TVariant key) {
    return com::DispGet(collection, "Item", {std::move(key)}).AsDispatch();
}
// Paragraphs(i).Range of a document.
inline com::TComPtr<com::IDispatch> ParagraphRange(com::IDispatch* doc, int i) {
    // The temporary pointers live until the end of the whole expression, which keeps the raw
    // pointers from get() valid along the chain.
    return Get(Item(Get(doc, "Paragraphs").get(), com::TVariant(i)).get(), "Range");
}
// The text a late-bound call raises, or "" when it does not.
inline std::string ErrorOf(const std::function<void()>& call) {
    // Only exceptions derived from std::exception become text; others pass through to the caller.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Runs a command and returns what it wrote (stdout and stderr); sets status.
inline std::string RunCommand(const std::string& command, int& status) {
    // The shell reads the command, so quoting is up to the caller. The redirection is appended at
    // the end and therefore belongs to the last command of a list.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    // This is the wait status and not the exit code: on Linux an exit code of 1 arrives as 256.
    // Zero means success in both.
    status = ::pclose(p);
    return out;
}

}  // namespace omtest
