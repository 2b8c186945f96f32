#pragma once
// Window timers with the class library's semantics: a new timer is enabled with an
// interval of 1000 ms; it counts down while it is enabled and its interval is above
// 0, and its handler runs every interval on the UI thread's loop until it is
// disabled. Enabling an enabled timer changes nothing (it is not restarted);
// disabling and enabling again, or changing the interval, restarts the count-down.
// A handler may disable, re-arm or free its own timer.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/win/MessageLoop.h"

namespace win {

class TTimer;
class TTimerOwner;

using TTimerEvent = std::function<void(TTimer& sender)>;

class TTimer {
public:
    // A timer served by `loop` (the process's loop unless told otherwise).
    explicit TTimer(TMessageLoop& loop = MessageLoop());
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    ~TTimer();

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t ms);

    // Runs at every tick; a tick of a timer without a handler does nothing.
    TTimerEvent OnTimer;

    // The component that frees this timer, nullptr when its creator holds it.
    TTimerOwner* Owner() const { return FOwner; }

private:
    friend class TMessageLoop;
    friend class THostedMessageLoop;
    friend class TTimerOwner;
    // Stops the count-down and starts it afresh when the timer should run.
    void Restart();

    TMessageLoop* FLoop;
    TTimerOwner* FOwner = nullptr;
    bool FEnabled = true;
    std::uint32_t FInterval = 1000;
    // While armed: when the next tick is due and the key under which the loop keeps it
    // (for a loop hosted by the program's, the program's timer id).
    bool FArmed = false;
    std::int64_t FDueMs = 0;
    std::uint64_t FArmSeq = 0;
};

// Owns timers and frees them (newest first) when it goes, as a component frees the
// components it owns.
class TTimerOwner {
public:
    TTimerOwner() = default;
    TTimerOwner(const TTimerOwner&) = delete;
    TTimerOwner& operator=(const TTimerOwner&) = delete;
    virtual ~TTimerOwner();

    // A new timer owned by this object, served by the process's loop.
    TTimer& CreateTimer();
    // Frees an owned timer now; allowed from the timer's own handler.
    void FreeTimer(TTimer& timer);

private:
    std::vector<std::unique_ptr<TTimer>> FTimers;
};

}  // namespace win
