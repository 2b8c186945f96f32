#include "testkit/office_host/HostSession.h"

#include <stdlib.h>

#include <cstdio>

#include "platform/rtl/Exceptions.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Timers.h"

namespace testkit {

using namespace com;

namespace {

// The file a path names, links resolved; the path itself when it cannot be resolved.
std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string out = resolved;
    ::free(resolved);
    return out;
}

void Check(HRESULT hr, const std::string& call) {
    if (FAILED(hr)) throw rtl::Exception(call + " failed: " + HResultText(hr));
}

}  // namespace

THostSession::THostSession(std::string officeApp, IDispatch* application)
    : FOfficeApp(std::move(officeApp)), FApplication(application), FHost(FOfficeApp) {}

THostSession::~THostSession() {
    if (FStarted) {
        try {
            Stop();
        } catch (...) {
            // A destructor reports nothing; Stop was the caller's to call.
        }
    }
}

void THostSession::Start(const std::string& libraryPath, const std::string& ribbonId) {
    if (FStarted) throw rtl::Exception("The " + FOfficeApp + " session is started already.");
    {
        // The installer's registration: the library is loaded for it and let go again.
        TComLibrary library(libraryPath);
        Check(library.RegisterServer(), "DllRegisterServer of " + libraryPath);
    }
    // Office loads every add-in whose entry asks for start-up; this session hosts the
    // one the library serves.
    const std::string server = RealPath(libraryPath);
    FProgId.clear();
    for (const TOfficeAddInEntry& entry : FHost.RegisteredAddIns()) {
        if (!TOfficeTestHost::LoadsAtStartup(entry.LoadBehavior)) continue;
        try {
            if (RealPath(TOfficeTestHost::ServerPathOf(
                    TOfficeTestHost::ClassIdOfProgId(entry.ProgID))) != server)
                continue;
        } catch (const rtl::Exception&) {
            continue;  // an entry whose class is not registered is not ours
        }
        FProgId = entry.ProgID;
        break;
    }
    if (FProgId.empty())
        throw rtl::Exception("No add-in of " + libraryPath + " is registered to load at " +
                             FOfficeApp + "'s start-up.");
    FHost.LoadAddIn(FProgId);
    FStarted = true;
    FHost.SetApplication(FApplication.get());
    Check(FHost.Connect(ext_cm_Startup), "OnConnection");
    Check(FHost.AddInsUpdate(), "OnAddInsUpdate");
    ShowRibbon(ribbonId);
    Check(FHost.StartupComplete(), "OnStartupComplete");
}

void THostSession::ShowRibbon(const std::string& ribbonId) {
    if (!FStarted) throw rtl::Exception("The " + FOfficeApp + " session is not started.");
    const std::string xml = FHost.CustomUI(ribbonId);
    // An add-in without XML for a ribbon adds nothing to it.
    if (xml.empty()) return;
    auto ribbon = std::make_unique<TRibbonStandIn>(ribbonId, xml, FHost.Dispatch());
    if (FRibbonOutput) ribbon->SetOutput(FRibbonOutput);
    TRibbonStandIn& shown = *ribbon;
    FRibbons.push_back(std::move(ribbon));
    shown.Show();
}

TRibbonStandIn* THostSession::Ribbon(const std::string& ribbonId) const {
    for (const auto& r : FRibbons)
        if (r->RibbonId() == ribbonId) return r.get();
    return nullptr;
}

void THostSession::Click(const std::string& controlId) {
    for (const auto& r : FRibbons) {
        if (r->Find(controlId) != nullptr) {
            r->Click(controlId);
            return;
        }
    }
    throw rtl::Exception("No ribbon shown in " + FOfficeApp + " has the control " + controlId +
                         ".");
}

std::string THostSession::Label(const std::string& controlId) const {
    for (const auto& r : FRibbons)
        if (const TRibbonControl* c = r->Find(controlId)) return c->Label;
    return {};
}

bool THostSession::Visible(const std::string& controlId) const {
    for (const auto& r : FRibbons)
        if (r->Find(controlId) != nullptr) return r->Visible(controlId);
    return false;
}

int THostSession::InvalidateCount() const {
    int count = 0;
    for (const auto& r : FRibbons) count += r->InvalidateCount();
    return count;
}

void THostSession::Pump(std::int64_t ms) {
    PumpUntil([] { return false; }, ms);
}

bool THostSession::PumpUntil(const std::function<bool()>& cond, std::int64_t timeoutMs) {
    win::TMessageLoop& loop = win::MessageLoop();
    if (auto* virtualLoop = dynamic_cast<win::TVirtualMessageLoop*>(&loop)) {
        // The virtual clock moves only here: a millisecond at a time, so that cond is
        // seen as soon as it holds.
        virtualLoop->ProcessMessages();
        for (std::int64_t passed = 0; !cond(); ++passed) {
            if (passed >= timeoutMs) return false;
            virtualLoop->Advance(1);
        }
        return true;
    }
    loop.ProcessMessages();
    if (cond()) return true;
    if (timeoutMs <= 0) return false;
    bool timedOut = false;
    win::TTimer deadline(loop);
    deadline.SetInterval(static_cast<std::uint32_t>(timeoutMs));
    deadline.OnTimer = [&](win::TTimer& t) {
        t.SetEnabled(false);
        timedOut = true;
    };
    // The condition may change without any of the loop's work naming it (another
    // program's file): it is looked at every 20 ms as well.
    win::TTimer look(loop);
    look.SetInterval(20);
    look.OnTimer = [](win::TTimer&) {};
    bool met = false;
    loop.RunNested([&] {
        met = cond();
        return met || timedOut;
    });
    return met;
}

HRESULT THostSession::Stop() {
    if (!FStarted) return S_OK;
    FStarted = false;
    HRESULT failed = S_OK;
    const auto keep = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(failed)) failed = hr;
    };
    keep(FHost.BeginShutdown());
    keep(FHost.Disconnect(ext_dm_HostShutdown));
    // The ribbons let go of the add-in (and of their IRibbonUI) before it is released.
    for (const auto& r : FRibbons) r->Release();
    FRibbons.clear();
    const HRESULT canUnload = FHost.Unload();
    if (FAILED(failed))
        throw rtl::Exception("Shutting the add-in down failed: " + HResultText(failed));
    return canUnload;
}

// ---- the main job's lines -------------------------------------------------------------

void Step(const std::string& title, const std::string& detail) {
    std::string text = "\n==> " + title + "\n";
    if (!detail.empty()) text += "    " + detail + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace testkit
