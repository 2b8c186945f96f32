#include "tool/ToolAgent.h"

#include <exception>
#include <functional>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Forms.h"
#include "platform/win/MessageLoop.h"
#include "tool/AgentRendezvous.h"

namespace sorvane {

namespace {

constexpr std::uint32_t TickMs = 250;
// A batch runs once this long has passed without a new request.
constexpr std::int64_t BatchQuietMs = 500;
constexpr std::int64_t IdleEndMs = 15 * 60 * 1000;

}  // namespace

TToolAgent::TToolAgent() = default;

TToolAgent::~TToolAgent() {
    if (FWnd != 0) vcl::Windows().DestroyWindow(FWnd);
}

bool TToolAgent::Run(const std::string& request, TAgentMode mode) {
    FMode = mode;
    win::TMessageLoop& loop = win::MessageLoop();
    if (mode == TAgentMode::amPublished) {
        FWnd = vcl::Windows().AllocateHWnd(
            [this](vcl::UINT msg, vcl::WPARAM wParam, vcl::LPARAM lParam) {
                return WndProc(msg, wParam, lParam);
            });
        // The caption publishes the window: later launches find it from now on.
        vcl::Windows().SetCaption(FWnd, AgentWindowCaption);
    }
    FTimer = std::make_unique<win::TTimer>(loop);
    FRequests = {"recover", request};
    FStarted = FLastRequest = rtl::MonotonicMs();
    FTimer->SetInterval(TickMs);
    FTimer->OnTimer = [this](win::TTimer&) { TimerTick(); };

    const std::function<void()> previousInterrupt = loop.OnInterrupt;
    if (mode == TAgentMode::amTerminal) loop.OnInterrupt = [this] { Quit(); };

    std::unique_ptr<TAddInModule> module;
    struct TCleanUp {
        TToolAgent& Agent;
        std::unique_ptr<TAddInModule>& Module;
        win::TMessageLoop& Loop;
        std::function<void()> Interrupt;
        ~TCleanUp() {
            Module.reset();
            Agent.FTimer.reset();
            if (Agent.FWnd != 0) vcl::Windows().DestroyWindow(Agent.FWnd);
            Agent.FWnd = 0;
            Agent.FWatches.clear();
            Agent.FRequests.clear();
            Loop.OnInterrupt = Interrupt;
        }
    } cleanUp{*this, module, loop, previousInterrupt};

    module = std::make_unique<TAddInModule>(nullptr);
    module->AttachStandalone();
    FAttached = true;
    loop.Run();
    module->DetachNativeHost();
    return !FBatchRaised;
}

vcl::LRESULT TToolAgent::WndProc(vcl::UINT msg, vcl::WPARAM wParam, vcl::LPARAM lParam) {
    switch (msg) {
        case vcl::WM_COPYDATA: {
            // An agent that is ending refuses, so that the sender knows to try again.
            if (FEnding || lParam == 0) return 0;
            const auto* data = reinterpret_cast<const vcl::COPYDATASTRUCT*>(lParam);
            std::u16string units(data->cbData / 2, u'\0');
            if (!units.empty() && data->lpData != nullptr)
                std::copy_n(static_cast<const char16_t*>(data->lpData), units.size(), units.data());
            FRequests.push_back(rtl::Utf16ToUtf8(units));
            FLastRequest = rtl::MonotonicMs();
            return 1;
        }
        case vcl::WM_QUERYENDSESSION:
            return 1;
        case vcl::WM_ENDSESSION:
            (void)wParam;
            return 0;
        default:
            return 0;
    }
}

void TToolAgent::TimerTick() {
    if (FBusy || !FAttached) return;
    const std::int64_t now = rtl::MonotonicMs();
    if (!FRequests.empty()) {
        if (now - FLastRequest < BatchQuietMs) return;
        FBusy = true;
        std::vector<std::string> batch;
        batch.swap(FRequests);
        try {
            ProcessRequests(batch);
        } catch (const std::exception& e) {
            FBatchRaised = true;
            vcl::Application().ShowException(e);
        }
        FBusy = false;
        FFirstBatchDone = true;
        return;
    }
    if (FMode == TAgentMode::amTerminal && FFirstBatchDone && FWatches.empty()) {
        End();
        return;
    }
    if (FWatches.empty() && now - FStarted > IdleEndMs) End();
}

void TToolAgent::ProcessRequests(const std::vector<std::string>& batch) {
    for (const std::string& request : batch) {
        const std::vector<std::string_view> lines = rtl::SplitLines(request, false);
        if (lines.empty()) continue;
        if (lines.front() == "/quit") Quit();
        // The file commands, "open", "recover" and "certificates" join here as they land.
    }
}

void TToolAgent::Quit() {
    End();
}

void TToolAgent::End() {
    FEnding = true;
    win::MessageLoop().Terminate();
}

}  // namespace sorvane
