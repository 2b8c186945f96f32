#pragma once
// The UI thread's message loop: posted work, window timers and watched file
// descriptors, all handled on the one thread that runs the loop. Modal dialogs run
// nested loops in which timers and descriptors keep being served, exactly as window
// messages keep arriving inside a modal loop on the desktop; busy flags in the
// handlers are what keeps that re-entrancy safe.
//
// Two backends: TPollMessageLoop (production: poll on the monotonic clock and the
// watched descriptors, SIGTERM/SIGHUP ending the session) and TVirtualMessageLoop
// (tests: time moves only through Advance, and a script stands in for the user
// whenever a loop would wait).
//
// An exception that leaves a handler leaves the loop call that ran it (handlers are
// expected to catch their own); the timer that ticked stays armed.
//
// In a library loaded by a program that publishes its loop (platform/win/UiLoopTable.h),
// the production loop is the program's: MessageLoop() then forwards everything to it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/rtl/DateTime.h"

struct pollfd;

namespace win {

class TTimer;

class TMessageLoop {
  public:
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;
    // Timers still bound to the loop stop running; they stay usable objects.
    virtual ~TMessageLoop();

    // The application's loop: serves everything until Terminate.
    void Run();
    // A nested loop, as a modal window runs one: serves everything until `until`
    // holds (true) or the application was told to terminate (false).
    bool RunNested(const std::function<bool()>& until);
    // Serves what is ready now without waiting.
    virtual void ProcessMessages();
    // Queues work for the loop; posted work runs before timers that are due.
    virtual void Post(std::function<void()> work);

    // Ends Run and every nested loop; stays set (the application is ending).
    virtual void Terminate();
    virtual bool Terminated() const { return FTerminated; }
    // 0 outside any loop, 1 inside Run (or the first nested loop), one more per nesting.
    virtual int Depth() const { return FDepth; }

    // Watches fd for poll `events`; the handler receives the returned events. The
    // loop does not own fd. Ids are never reused.
    virtual int WatchFd(int fd, short events, std::function<void(short revents)> handler);
    virtual void UnwatchFd(int id);

    // The end of the user's session; the loop terminates right after it returns.
    std::function<void()> OnEndSession;
    // What SIGTERM or SIGHUP does while Run runs: the windows are told (the hook of
    // SetEndSessionBroadcast), then OnEndSession, then Terminate.
    void EndSession();

    // Ctrl+C: while Run runs (nested loops included) and this is set when Run begins,
    // SIGINT comes to the loop and runs this handler there. Whoever needs Ctrl+C for a
    // while (a dialog on the terminal) swaps the handler and puts it back. Cleared
    // meanwhile, SIGINT ends the process as it would have.
    std::function<void()> OnInterrupt;

    // Milliseconds of the loop's monotonic clock.
    virtual std::int64_t NowMs() = 0;

    // What waits for the descriptors instead of poll, with poll's contract: the screen
    // backend, which serves the window system's events meanwhile and may return early
    // (0) when it reported any. It is asked also with no descriptor to wait for, since
    // window events can end its wait. Empty: poll.
    using TWaitFunction = std::function<int(pollfd* fds, unsigned long count, int timeoutMs)>;
    virtual void SetWait(TWaitFunction wait) { FWait = std::move(wait); }

  protected:
    TMessageLoop() = default;

    // Serves posted work, descriptors (waiting at most waitMs for them; -1 without
    // limit) and due timers. True when anything ran.
    bool Dispatch(int waitMs);
    // Milliseconds until the next timer is due (0 when posted work waits), -1 when none.
    int NextWaitMs();
    // Called when a loop found nothing to do and its condition does not hold yet.
    virtual void Idle(const std::function<bool()>& until) = 0;
    // A descriptor the backend polls besides the watched ones; its handler runs when ready.
    void SetBackendFd(int fd, std::function<void()> handler);
    // Incremented whenever anything is queued, served or the loop is terminated.
    std::uint64_t Activity() const { return FActivity; }
    // Fires the earliest armed timer when it is due at or before limitMs. True when one fired.
    bool FireNextTimer(std::int64_t limitMs);
    std::optional<std::int64_t> NextDueMs() const;
    bool RunPosted();
    bool PollFds(int waitMs);

    // Around the application's loop (Run), for what only it sets up.
    virtual void BeginRun() {}
    virtual void EndRun() {}
    void EnterDepth() { ++FDepth; }
    void LeaveDepth() { --FDepth; }

    // The loop of Run (until == nullptr) and RunNested.
    virtual bool RunUntil(const std::function<bool()>* until);
    // Starts a timer's count-down afresh (from now), and stops it.
    virtual void Arm(TTimer& timer);
    virtual void Disarm(TTimer& timer);
    // The timers bound to this loop.
    const std::set<TTimer*>& Timers() const { return FTimers; }

  private:
    friend class TTimer;
    struct TWatch {
        int Fd;
        short Events;
        std::function<void(short)> Handler;
    };
    using TTimerKey = std::pair<std::int64_t, std::uint64_t>;  // due time, arming order

    void Register(TTimer& timer) { FTimers.insert(&timer); }
    void Unregister(TTimer& timer);

    std::deque<std::function<void()>> FPosted;
    std::map<int, TWatch> FWatches;
    int FNextWatchId = 1;
    int FBackendFd = -1;
    std::function<void()> FBackendHandler;
    TWaitFunction FWait;
    std::set<TTimer*> FTimers;
    std::map<TTimerKey, TTimer*> FSchedule;
    std::uint64_t FArmSeq = 0;
    std::uint64_t FActivity = 0;
    bool FTerminated = false;
    int FDepth = 0;
};

// Production: waits in poll for the next due timer or a ready descriptor, on
// rtl::MonotonicMs. While Run runs, SIGTERM and SIGHUP end the session: OnEndSession
// runs on the loop, then the loop terminates.
class TPollMessageLoop : public TMessageLoop {
  public:
    TPollMessageLoop();
    ~TPollMessageLoop() override;
    std::int64_t NowMs() override;

  protected:
    void Idle(const std::function<bool()>& until) override;
    // The session-end signal handlers exist only while Run runs.
    void BeginRun() override;
    void EndRun() override;

  private:
    int FSignalPipe[2] = {-1, -1};
    bool FSignalsInstalled = false;
    bool FInterruptInstalled = false;
};

// Tests: a virtual clock that only Advance (and rtl::SleepMs through it) moves.
// Constructing one installs it as the process's loop and its clock as rtl::Clock();
// destroying it restores both.
class TVirtualMessageLoop : public TMessageLoop {
  public:
    TVirtualMessageLoop();
    ~TVirtualMessageLoop() override;
    std::int64_t NowMs() override { return FClock.MonotonicMs(); }
    rtl::TTestClock& Clock() { return FClock; }

    // Moves the clock forward by ms, firing every timer that comes due on the way in
    // time order (posted work and ready descriptors first at each step). May be called
    // from handlers and scripts, also inside nested loops; the clock never goes back.
    void Advance(std::int64_t ms);

    // The stand-in for the user: called whenever a loop would wait (Run, or a modal
    // dialog's nested loop, see Depth()). It may advance the clock, post work, close
    // the dialog or terminate. A loop that still has nothing to do afterwards would
    // wait forever, and raises rtl::Exception instead.
    std::function<void()> OnIdle;

  protected:
    void Idle(const std::function<bool()>& until) override;

  private:
    rtl::TTestClock FClock;
    TMessageLoop* FPreviousLoop;
    rtl::IClock* FPreviousClock;
};

// The window layer's hook, called first by EndSession of any loop: it sends the end
// of the session to the process's windows.
void SetEndSessionBroadcast(std::function<void()> broadcast);

// The process's loop: the installed one, else the production loop (created on first use):
// the program's loop when this module is a library of a program that publishes it, else
// a TPollMessageLoop of this module.
TMessageLoop& MessageLoop();
// Installs a loop (not owned); nullptr goes back to the production loop.
void SetMessageLoop(TMessageLoop* loop);

}  // namespace win
