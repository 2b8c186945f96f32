// A library that a test program loads: its own copy of the message loop and the clock,
// used as the add-in library uses them (a timer, posted work, a watched descriptor, a
// modal loop), with C functions through which the test drives it and reads what ran.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/rtl/DateTime.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Timers.h"

#define PROBE extern "C" __attribute__((visibility("default")))

namespace {

struct TProbe {
    std::unique_ptr<win::TTimer> Timer;
    int Ticks = 0;
    std::int64_t LastTickMs = 0;
    int FreeAfterTicks = 0;  // 0: never
    bool ThrowOnTick = false;
    int PostsRun = 0;
    int WatchId = 0;
    int Reads = 0;
    int Waits = 0;
    bool EndNested = false;
    std::string Error;
    win::TDebugOutputRecorder Debug;
};

TProbe& Probe() {
    static TProbe probe;
    return probe;
}

}  // namespace

// A timer of this library's loop; each tick records this library's monotonic clock.
// It frees itself from its handler at tick freeAfterTicks (0: never).
PROBE void ProbeStartTimer(std::uint32_t intervalMs, int freeAfterTicks) {
    TProbe& p = Probe();
    p.FreeAfterTicks = freeAfterTicks;
    p.Timer = std::make_unique<win::TTimer>();
    p.Timer->SetInterval(intervalMs);
    p.Timer->OnTimer = [&p](win::TTimer&) {
        ++p.Ticks;
        p.LastTickMs = rtl::MonotonicMs();
        if (p.Ticks == p.FreeAfterTicks) p.Timer.reset();
        if (p.ThrowOnTick) throw std::runtime_error("tick refused");
    };
}
PROBE void ProbeSetTimerEnabled(bool enabled) {
    if (Probe().Timer) Probe().Timer->SetEnabled(enabled);
}
PROBE void ProbeThrowOnTick(bool value) {
    Probe().ThrowOnTick = value;
}
PROBE int ProbeTicks() {
    return Probe().Ticks;
}
PROBE std::int64_t ProbeLastTickMs() {
    return Probe().LastTickMs;
}

PROBE double ProbeNowUtc() {
    return rtl::NowUtc();
}
PROBE std::int64_t ProbeMonotonicMs() {
    return rtl::MonotonicMs();
}
PROBE std::int64_t ProbeLoopNowMs() {
    return win::MessageLoop().NowMs();
}

PROBE void ProbePost() {
    win::MessageLoop().Post([] { ++Probe().PostsRun; });
}
PROBE int ProbePostsRun() {
    return Probe().PostsRun;
}
// This library's own ProcessMessages.
PROBE void ProbeProcessMessages() {
    win::MessageLoop().ProcessMessages();
}

// Watches fd for input; each time it is ready one byte is read.
PROBE void ProbeWatch(int fd) {
    Probe().WatchId = win::MessageLoop().WatchFd(fd, POLLIN, [fd](short) {
        char c;
        if (::read(fd, &c, 1) == 1) ++Probe().Reads;
    });
}
PROBE void ProbeUnwatch() {
    win::MessageLoop().UnwatchFd(Probe().WatchId);
}
PROBE int ProbeReads() {
    return Probe().Reads;
}

// A wait function of this library (as its screen backend sets one): poll, counted.
PROBE void ProbeSetWait() {
    win::MessageLoop().SetWait([](pollfd* fds, unsigned long count, int timeoutMs) {
        ++Probe().Waits;
        return ::poll(fds, count, timeoutMs);
    });
}
PROBE int ProbeWaits() {
    return Probe().Waits;
}

// A modal loop of this library until ProbeEndNested: 1 when it ended so, 0 when the
// loop terminated, -1 when it raised (ProbeError says what).
PROBE int ProbeRunNested() {
    TProbe& p = Probe();
    p.EndNested = false;
    try {
        return win::MessageLoop().RunNested([&p] { return p.EndNested; }) ? 1 : 0;
    } catch (const std::exception& e) {
        p.Error = e.what();
        return -1;
    }
}
PROBE void ProbeEndNested() {
    Probe().EndNested = true;
}
PROBE int ProbeDepth() {
    return win::MessageLoop().Depth();
}
PROBE const char* ProbeError() {
    return Probe().Error.c_str();
}

// The latest text of this library's debug output, "" when none.
PROBE const char* ProbeLastDebugText() {
    static std::string last;
    const auto texts = Probe().Debug.Texts();
    last = texts.empty() ? "" : texts.back();
    return last.c_str();
}
