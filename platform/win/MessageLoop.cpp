#include "platform/win/MessageLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/Timers.h"
#include "platform/win/UiLoopTable.h"

namespace win {

namespace {

TMessageLoop* gInstalled = nullptr;

const char* const WaitForeverText = "The message loop would wait forever.";

// Write end of the self-pipe that turns session-end signals into loop work.
volatile sig_atomic_t gSignalFd = -1;
struct sigaction gOldTerm;
struct sigaction gOldHup;
struct sigaction gOldInt;

// The bytes through the pipe: which signal came.
constexpr char SessionByte = 1;
constexpr char InterruptByte = 2;

std::function<void()>& EndSessionBroadcast() {
    static std::function<void()> broadcast;
    return broadcast;
}

extern "C" void SessionSignal(int sig) {
    const int saved = errno;
    const int fd = gSignalFd;
    if (fd >= 0) {
        const char c = sig == SIGINT ? InterruptByte : SessionByte;
        const ssize_t n = write(fd, &c, 1);
        (void)n;  // a full pipe already says "end the session"
    }
    errno = saved;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMessageLoop

TMessageLoop::~TMessageLoop() {
    ForgetHostItems(*this);
    for (TTimer* t : FTimers) {
        t->FLoop = nullptr;
        t->FArmed = false;
    }
}

void TMessageLoop::Run() {
    BeginRun();
    struct TEnd {
        TMessageLoop& Loop;
        ~TEnd() { Loop.EndRun(); }
    } end{*this};
    RunUntil(nullptr);
}

bool TMessageLoop::RunNested(const std::function<bool()>& until) {
    return RunUntil(&until);
}

bool TMessageLoop::RunUntil(const std::function<bool()>* until) {
    ++FDepth;
    struct TLeave {
        int& Depth;
        ~TLeave() { --Depth; }
    } leave{FDepth};
    for (;;) {
        if (until && *until && (*until)()) return true;
        if (FTerminated) return false;
        if (!Dispatch(0)) Idle(until ? *until : std::function<bool()>());
    }
}

void TMessageLoop::ProcessMessages() {
    Dispatch(0);
}

void TMessageLoop::Post(std::function<void()> work) {
    FPosted.push_back(std::move(work));
    ++FActivity;
}

void TMessageLoop::Terminate() {
    FTerminated = true;
    ++FActivity;
}

void TMessageLoop::EndSession() {
    const std::function<void()> broadcast = EndSessionBroadcast();
    const std::function<void()> handler = OnEndSession;
    try {
        if (broadcast) broadcast();
        if (handler) handler();
    } catch (...) {
        Terminate();
        throw;
    }
    Terminate();
}

int TMessageLoop::WatchFd(int fd, short events, std::function<void(short)> handler) {
    const int id = FNextWatchId++;
    FWatches.emplace(id, TWatch{fd, events, std::move(handler)});
    ++FActivity;
    return id;
}

void TMessageLoop::UnwatchFd(int id) {
    FWatches.erase(id);
}

void TMessageLoop::SetBackendFd(int fd, std::function<void()> handler) {
    FBackendFd = fd;
    FBackendHandler = std::move(handler);
}

bool TMessageLoop::Dispatch(int waitMs) {
    // One posted item at a time, as one message at a time: the caller's condition
    // (a closed dialog, a terminated loop) is looked at after each.
    if (RunPosted()) return true;
    bool ran = PollFds(waitMs);
    if (FireNextTimer(NowMs())) ran = true;
    return ran;
}

bool TMessageLoop::RunPosted() {
    if (FPosted.empty()) return false;
    std::function<void()> work = std::move(FPosted.front());
    FPosted.pop_front();
    ++FActivity;
    if (work) work();
    return true;
}

int TMessageLoop::NextWaitMs() {
    if (!FPosted.empty()) return 0;
    const std::optional<std::int64_t> due = NextDueMs();
    if (!due) return -1;
    const std::int64_t wait = *due - NowMs();
    if (wait <= 0) return 0;
    return wait > 1000000000 ? 1000000000 : static_cast<int>(wait);
}

std::optional<std::int64_t> TMessageLoop::NextDueMs() const {
    if (FSchedule.empty()) return std::nullopt;
    return FSchedule.begin()->first.first;
}

bool TMessageLoop::PollFds(int waitMs) {
    std::vector<pollfd> fds;
    std::vector<int> ids;  // 0 for the backend's own descriptor
    fds.reserve(FWatches.size() + 1);
    if (FBackendFd >= 0) {
        fds.push_back(pollfd{FBackendFd, POLLIN, 0});
        ids.push_back(0);
    }
    for (const auto& [id, w] : FWatches) {
        fds.push_back(pollfd{w.Fd, w.Events, 0});
        ids.push_back(id);
    }
    if (fds.empty() && !FWait) {
        // Nothing could ever wake the wait: on a desktop another window would, here it
        // would hang the process.
        if (waitMs < 0) throw rtl::Exception(WaitForeverText);
        if (waitMs > 0) poll(nullptr, 0, waitMs);
        return false;
    }
    // The wait function may be replaced while it runs (its backend goes).
    const TWaitFunction wait = FWait;
    const int n = wait ? wait(fds.data(), fds.size(), waitMs) : poll(fds.data(), fds.size(), waitMs);
    if (n <= 0) return false;  // time-out, or a signal (its pipe is read next time)
    bool ran = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (ids[i] == 0) {
            if (FBackendFd == fds[i].fd && FBackendHandler) {
                const std::function<void()> h = FBackendHandler;
                ++FActivity;
                ran = true;
                h();
            }
            continue;
        }
        // A handler may have removed this watch (or any other) meanwhile.
        const auto it = FWatches.find(ids[i]);
        if (it == FWatches.end()) continue;
        const std::function<void(short)> h = it->second.Handler;
        ++FActivity;
        ran = true;
        if (h) h(fds[i].revents);
    }
    return ran;
}

bool TMessageLoop::FireNextTimer(std::int64_t limitMs) {
    if (FSchedule.empty()) return false;
    const auto first = FSchedule.begin();
    if (first->first.first > limitMs) return false;
    TTimer& timer = *first->second;
    // The next count-down starts now, before the handler runs: a handler that shows
    // a modal window sees its own timer tick again inside it, as on the desktop.
    Arm(timer);
    ++FActivity;
    // The handler may free the timer (and with it this function object).
    const TTimerEvent handler = timer.OnTimer;
    if (handler) handler(timer);
    return true;
}

void TMessageLoop::Arm(TTimer& timer) {
    Disarm(timer);
    timer.FDueMs = NowMs() + timer.FInterval;
    timer.FArmSeq = ++FArmSeq;
    timer.FArmed = true;
    FSchedule.emplace(TTimerKey{timer.FDueMs, timer.FArmSeq}, &timer);
}

void TMessageLoop::Disarm(TTimer& timer) {
    if (!timer.FArmed) return;
    FSchedule.erase(TTimerKey{timer.FDueMs, timer.FArmSeq});
    timer.FArmed = false;
}

void TMessageLoop::Unregister(TTimer& timer) {
    Disarm(timer);
    FTimers.erase(&timer);
}

// ---------------------------------------------------------------------------
// TPollMessageLoop

TPollMessageLoop::TPollMessageLoop() {
    if (pipe2(FSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        rtl::RaiseLastOSError("Cannot create the message loop's signal pipe");
}

TPollMessageLoop::~TPollMessageLoop() {
    EndRun();
    close(FSignalPipe[0]);
    close(FSignalPipe[1]);
}

std::int64_t TPollMessageLoop::NowMs() {
    return rtl::MonotonicMs();
}

void TPollMessageLoop::Idle(const std::function<bool()>&) {
    Dispatch(NextWaitMs());
}

void TPollMessageLoop::BeginRun() {
    if (FSignalsInstalled || gSignalFd >= 0) return;  // another loop serves the signals
    gSignalFd = FSignalPipe[1];
    struct sigaction sa {};
    sa.sa_handler = SessionSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &gOldTerm);
    sigaction(SIGHUP, &sa, &gOldHup);
    FInterruptInstalled = static_cast<bool>(OnInterrupt);
    if (FInterruptInstalled) sigaction(SIGINT, &sa, &gOldInt);
    FSignalsInstalled = true;
    SetBackendFd(FSignalPipe[0], [this] {
        char buf[64];
        bool session = false;
        int interrupts = 0;
        for (ssize_t n; (n = read(FSignalPipe[0], buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == InterruptByte)
                    ++interrupts;
                else
                    session = true;
            }
        }
        if (session) {
            EndSession();
            return;
        }
        for (int i = 0; i < interrupts && !Terminated(); ++i) {
            const std::function<void()> handler = OnInterrupt;
            if (!handler) {
                // Nobody takes Ctrl+C now: it does what it did before.
                sigaction(SIGINT, &gOldInt, nullptr);
                FInterruptInstalled = false;
                raise(SIGINT);
                return;
            }
            handler();
        }
    });
}

void TPollMessageLoop::EndRun() {
    if (!FSignalsInstalled) return;
    sigaction(SIGTERM, &gOldTerm, nullptr);
    sigaction(SIGHUP, &gOldHup, nullptr);
    if (FInterruptInstalled) sigaction(SIGINT, &gOldInt, nullptr);
    FInterruptInstalled = false;
    gSignalFd = -1;
    FSignalsInstalled = false;
    SetBackendFd(-1, {});
}

// ---------------------------------------------------------------------------
// TVirtualMessageLoop

TVirtualMessageLoop::TVirtualMessageLoop()
    : FPreviousLoop(gInstalled), FPreviousClock(&rtl::Clock()) {
    gInstalled = this;
    rtl::SetClock(&FClock);
}

TVirtualMessageLoop::~TVirtualMessageLoop() {
    if (gInstalled == this) gInstalled = FPreviousLoop;
    if (&rtl::Clock() == &FClock) rtl::SetClock(FPreviousClock);
}

void TVirtualMessageLoop::Advance(std::int64_t ms) {
    const std::int64_t target = NowMs() + (ms > 0 ? ms : 0);
    // Called by the test itself, Advance stands in for the application's loop.
    const bool outside = Depth() == 0;
    if (outside) EnterDepth();
    struct TLeave {
        TVirtualMessageLoop& Loop;
        bool Outside;
        ~TLeave() {
            if (Outside) Loop.LeaveDepth();
        }
    } leave{*this, outside};
    while (!Terminated()) {
        if (Dispatch(0)) continue;
        const std::optional<std::int64_t> due = NextDueMs();
        if (!due || *due > target) break;
        FClock.Advance(*due - NowMs());
    }
    if (NowMs() < target) FClock.Advance(target - NowMs());
}

void TVirtualMessageLoop::Idle(const std::function<bool()>& until) {
    if (!OnIdle) throw rtl::Exception(WaitForeverText);
    const std::uint64_t activity = Activity();
    const std::int64_t now = NowMs();
    const std::function<void()> idle = OnIdle;
    idle();
    if (Activity() == activity && NowMs() == now && !(until && until()))
        throw rtl::Exception(WaitForeverText);
}

// ---------------------------------------------------------------------------
// THostedMessageLoop

namespace {

// A handler of this module that failed inside the program's loop: the exception cannot
// go on into the program, so it is told here.
void ReportFailedHandler() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            OutputDebugString(std::string("A message loop handler failed: ") + e.what());
        } catch (...) {
            OutputDebugString("A message loop handler failed.");
        }
    } catch (...) {
    }
}

}  // namespace

// The loop of a library whose program publishes its own: everything runs on the program's
// loop, and this loop only keeps the library's handlers, which the program reaches
// through the callbacks below. What the library still has there when this loop goes (the
// library unloads) is taken back first.
class THostedMessageLoop : public TMessageLoop {
  public:
    explicit THostedMessageLoop(const SorvaneUiLoopTable& host) : FHost(host) {}
    ~THostedMessageLoop() override;

    std::int64_t NowMs() override { return FHost.now_ms(FHost.context); }
    void ProcessMessages() override;
    void Post(std::function<void()> work) override;
    void Terminate() override { FHost.terminate(FHost.context); }
    bool Terminated() const override { return FHost.terminated(FHost.context) != 0; }
    int Depth() const override { return FHost.depth(FHost.context); }
    int WatchFd(int fd, short events, std::function<void(short)> handler) override;
    void UnwatchFd(int id) override;
    void SetWait(TWaitFunction wait) override;

  protected:
    // The program's loop does the waiting.
    void Idle(const std::function<bool()>&) override {}
    bool RunUntil(const std::function<bool()>* until) override;
    void Arm(TTimer& timer) override;
    void Disarm(TTimer& timer) override;

  private:
    struct TPost {
        THostedMessageLoop* Loop;
        std::uint64_t HostId = 0;
        std::function<void()> Work;
    };
    struct TWatch {
        std::uint64_t HostId = 0;
        std::function<void(short)> Handler;
    };
    struct TUntil {
        const std::function<bool()>* Until;
        std::exception_ptr Error;
    };

    [[noreturn]] void RaiseHostError() const;
    static void Tick(void* timer) noexcept;
    static void RunPost(void* post) noexcept;
    static void Ready(void* watch, short revents) noexcept;
    static int Holds(void* until) noexcept;
    static int Wait(void* loop, pollfd* fds, unsigned long count, int timeoutMs) noexcept;

    const SorvaneUiLoopTable& FHost;
    std::map<TPost*, std::unique_ptr<TPost>> FPosts;
    std::map<int, std::unique_ptr<TWatch>> FWatches;
    int FNextWatchId = 1;
    TWaitFunction FWait;
};

THostedMessageLoop::~THostedMessageLoop() {
    for (TTimer* t : Timers()) Disarm(*t);
    for (const auto& [key, post] : FPosts) FHost.cancel_post(FHost.context, post->HostId);
    for (const auto& [id, watch] : FWatches) FHost.unwatch_fd(FHost.context, watch->HostId);
    if (FWait) FHost.set_wait(FHost.context, nullptr, nullptr);
}

void THostedMessageLoop::RaiseHostError() const {
    throw rtl::Exception(FHost.last_error(FHost.context));
}

bool THostedMessageLoop::RunUntil(const std::function<bool()>* until) {
    TUntil state{until, nullptr};
    const int result = FHost.run_nested(FHost.context, until ? Holds : nullptr, &state);
    // The condition's own exception leaves the loop here, as it would leave a loop of ours.
    if (state.Error) std::rethrow_exception(state.Error);
    if (result == SORVANE_UI_FAILED) RaiseHostError();
    return result == SORVANE_UI_HELD;
}

int THostedMessageLoop::Holds(void* data) noexcept {
    auto& state = *static_cast<TUntil*>(data);
    try {
        return *state.Until && (*state.Until)() ? 1 : 0;
    } catch (...) {
        state.Error = std::current_exception();
        return 1;
    }
}

void THostedMessageLoop::ProcessMessages() {
    if (FHost.process_messages(FHost.context) == SORVANE_UI_FAILED) RaiseHostError();
}

void THostedMessageLoop::Post(std::function<void()> work) {
    auto post = std::make_unique<TPost>();
    post->Loop = this;
    post->Work = std::move(work);
    TPost* const key = post.get();
    post->HostId = FHost.post(FHost.context, RunPost, key);
    if (post->HostId == 0) RaiseHostError();
    FPosts.emplace(key, std::move(post));
}

void THostedMessageLoop::RunPost(void* data) noexcept {
    auto* const key = static_cast<TPost*>(data);
    try {
        THostedMessageLoop& loop = *key->Loop;
        const auto it = loop.FPosts.find(key);
        if (it == loop.FPosts.end()) return;
        const std::unique_ptr<TPost> post = std::move(it->second);
        loop.FPosts.erase(it);
        if (post->Work) post->Work();
    } catch (...) {
        ReportFailedHandler();
    }
}

int THostedMessageLoop::WatchFd(int fd, short events, std::function<void(short)> handler) {
    auto watch = std::make_unique<TWatch>();
    watch->Handler = std::move(handler);
    watch->HostId = FHost.watch_fd(FHost.context, fd, events, Ready, watch.get());
    if (watch->HostId == 0) RaiseHostError();
    const int id = FNextWatchId++;
    FWatches.emplace(id, std::move(watch));
    return id;
}

void THostedMessageLoop::UnwatchFd(int id) {
    const auto it = FWatches.find(id);
    if (it == FWatches.end()) return;
    FHost.unwatch_fd(FHost.context, it->second->HostId);
    FWatches.erase(it);
}

void THostedMessageLoop::Ready(void* data, short revents) noexcept {
    try {
        // The handler may remove its own watch.
        const std::function<void(short)> handler = static_cast<TWatch*>(data)->Handler;
        if (handler) handler(revents);
    } catch (...) {
        ReportFailedHandler();
    }
}

void THostedMessageLoop::SetWait(TWaitFunction wait) {
    FWait = std::move(wait);
    if (FWait)
        FHost.set_wait(FHost.context, Wait, this);
    else
        FHost.set_wait(FHost.context, nullptr, nullptr);
}

int THostedMessageLoop::Wait(void* data, pollfd* fds, unsigned long count, int timeoutMs) noexcept {
    try {
        // The wait function may be replaced while it runs (its backend goes).
        const TWaitFunction wait = static_cast<THostedMessageLoop*>(data)->FWait;
        if (wait) return wait(fds, count, timeoutMs);
    } catch (...) {
        ReportFailedHandler();
    }
    return ::poll(fds, count, timeoutMs);
}

void THostedMessageLoop::Arm(TTimer& timer) {
    Disarm(timer);
    const std::uint64_t id = FHost.set_timer(FHost.context, timer.FInterval, Tick, &timer);
    if (id == 0) RaiseHostError();
    timer.FDueMs = NowMs() + timer.FInterval;
    timer.FArmSeq = id;
    timer.FArmed = true;
}

void THostedMessageLoop::Disarm(TTimer& timer) {
    if (!timer.FArmed) return;
    timer.FArmed = false;
    FHost.kill_timer(FHost.context, timer.FArmSeq);
}

void THostedMessageLoop::Tick(void* data) noexcept {
    try {
        // The program's timer counts down again already, as ours do before the handler.
        TTimer& timer = *static_cast<TTimer*>(data);
        timer.FDueMs = timer.FLoop->NowMs() + timer.FInterval;
        // The handler may free the timer (and with it this function object).
        const TTimerEvent handler = timer.OnTimer;
        if (handler) handler(timer);
    } catch (...) {
        ReportFailedHandler();
    }
}

// ---------------------------------------------------------------------------

void SetEndSessionBroadcast(std::function<void()> broadcast) {
    EndSessionBroadcast() = std::move(broadcast);
}

TMessageLoop& MessageLoop() {
    if (gInstalled) return *gInstalled;
    // Destroyed when the module goes (a library's at dlclose), taking its items along.
    static TMessageLoop* const production = []() -> TMessageLoop* {
        if (const SorvaneUiLoopTable* host = HostUiLoop()) {
            static THostedMessageLoop hosted(*host);
            return &hosted;
        }
        static TPollMessageLoop own;
        return &own;
    }();
    return *production;
}

void SetMessageLoop(TMessageLoop* loop) {
    gInstalled = loop;
}

}  // namespace win
