#pragma once
// Shared pieces of the Excel and PowerPoint object-model tests: an event sink for an
// application's event interface that records "Event" lines by a table of names, and the
// oracle tools (Python, qpdf, pdftotext) run without a shell.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/common/OmDispatch.h"
#include "testkit/ZipBuilder.h"

namespace omtest {

template <const com::IID& Iid>
struct IAppEvents : com::IDispatch {
    static constexpr com::GUID InterfaceId = Iid;
    using Base = com::IDispatch;
};

// Records the names of the events it receives; OnEvent may set by-reference arguments.
template <const com::IID& Iid>
class TAppEventSink : public com::TDispatchObject<IAppEvents<Iid>> {
  public:
    explicit TAppEventSink(std::map<com::DISPID, std::string> names) : FNames(std::move(names)) {}
    std::vector<std::string> Events;
    std::function<std::string(com::DISPID, const om::TArgs&)> Describe;  // appended to the name
    std::function<void(com::DISPID, const om::TArgs&)> OnEvent;

    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t,
                        com::DISPPARAMS* params, com::VARIANT*, com::EXCEPINFO*,
                        std::uint32_t*) override {
        const om::TArgs args(*params);
        const auto it = FNames.find(id);
        std::string name = it == FNames.end() ? "?" + std::to_string(id) : it->second;
        if (Describe) name += Describe(id, args);
        Events.push_back(name);
        if (OnEvent) OnEvent(id, args);
        return com::S_OK;
    }

    // Advises the sink on the application's connection point for the sink's lifetime.
    void AdviseOn(com::IDispatch* app) {
        auto container = com::QueryInterfaceOf<com::IConnectionPointContainer>(app);
        com::OleCheck(container->FindConnectionPoint(Iid, FPoint.put()));
        com::OleCheck(FPoint->Advise(static_cast<IAppEvents<Iid>*>(this), &FCookie));
    }
    void Unadvise() {
        if (FCookie) FPoint->Unadvise(FCookie);
        FCookie = 0;
    }

  private:
    std::map<com::DISPID, std::string> FNames;
    com::TComPtr<com::IConnectionPoint> FPoint;
    com::DWORD FCookie = 0;
};

// Runs a Python script with arguments; the exit code, with the output in out.
inline int Python(const std::string& script, const std::vector<std::string>& args,
                  std::string& out) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::ProgramResult r = testkit::RunProgram(argv);
    out = r.output;
    return r.exitCode;
}

inline int Tool(const std::vector<std::string>& argv, std::string& out) {
    testkit::ProgramResult r = testkit::RunProgram(argv);
    out = r.output;
    return r.exitCode;
}

}  // namespace omtest
