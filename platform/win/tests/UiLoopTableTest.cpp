// A library loaded by this program (which publishes its loop) runs its timers, posted
// work, watched descriptors, modal loops and clock on the program's virtual loop.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/rtl/DateTime.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Timers.h"
#include "platform/win/tests/LoopProbe.h"

namespace {

using win::TVirtualMessageLoop;

struct TPipe {
    int Fd[2] = {-1, -1};
    TPipe() { EXPECT_EQ(::pipe(Fd), 0); }
    ~TPipe() {
        ::close(Fd[0]);
        ::close(Fd[1]);
    }
    void Put(int bytes) {
        for (int i = 0; i < bytes; ++i) EXPECT_EQ(::write(Fd[1], "x", 1), 1);
    }
};

TEST(UiLoopTable, TheLibrarysTimersAndClockAreTheProgramsVirtualOnes) {
    TVirtualMessageLoop loop;
    loop.Clock().SetUtc(30000.25);
    TLoopProbe probe;
    EXPECT_EQ(probe.Call<double>("ProbeNowUtc"), 30000.25);
    const std::int64_t start = loop.NowMs();
    EXPECT_EQ(probe.Call<std::int64_t>("ProbeMonotonicMs"), start);
    EXPECT_EQ(probe.Call<std::int64_t>("ProbeLoopNowMs"), start);

    // 500 ms, periodic, restarted by disabling and enabling; frees itself at tick 3.
    probe.Call("ProbeStartTimer", std::uint32_t{500}, 3);
    loop.Advance(499);
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 0);
    loop.Advance(1);
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 1);
    EXPECT_EQ(probe.Call<std::int64_t>("ProbeLastTickMs"), start + 500);
    loop.Advance(200);
    probe.Call("ProbeSetTimerEnabled", false);
    probe.Call("ProbeSetTimerEnabled", true);
    loop.Advance(499);  // 1199: the count-down began again at 700
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 1);
    loop.Advance(1);
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 2);
    loop.Advance(500);
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 3);
    EXPECT_EQ(probe.Call<std::int64_t>("ProbeLastTickMs"), start + 1700);
    loop.Advance(5000);
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 3);
    EXPECT_EQ(probe.Call<double>("ProbeNowUtc"), loop.Clock().NowUtc());
}

TEST(UiLoopTable, AFailingLibraryHandlerIsReportedThereAndItsTimerKeepsTicking) {
    TVirtualMessageLoop loop;
    TLoopProbe probe;
    probe.Call("ProbeStartTimer", std::uint32_t{100}, 0);
    probe.Call("ProbeThrowOnTick", true);
    EXPECT_NO_THROW(loop.Advance(250));
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 2);
    EXPECT_EQ(std::string(probe.Call<const char*>("ProbeLastDebugText")),
              "A message loop handler failed: tick refused");
}

TEST(UiLoopTable, TheLibrarysPostedWorkWatchesAndWaitRunInTheProgramsLoop) {
    TVirtualMessageLoop loop;
    TLoopProbe probe;
    probe.Call("ProbePost");
    probe.Call("ProbePost");
    EXPECT_EQ(probe.Call<int>("ProbePostsRun"), 0);
    loop.Advance(0);
    EXPECT_EQ(probe.Call<int>("ProbePostsRun"), 2);

    TPipe pipe;
    probe.Call("ProbeWatch", pipe.Fd[0]);
    probe.Call("ProbeSetWait");
    pipe.Put(2);
    loop.ProcessMessages();
    EXPECT_EQ(probe.Call<int>("ProbeReads"), 1);
    loop.Advance(0);
    EXPECT_EQ(probe.Call<int>("ProbeReads"), 2);
    EXPECT_GE(probe.Call<int>("ProbeWaits"), 2);  // the program's loop waits through it

    probe.Call("ProbeUnwatch");
    pipe.Put(1);
    loop.Advance(10);
    EXPECT_EQ(probe.Call<int>("ProbeReads"), 2);
}

TEST(UiLoopTable, TheLibrarysModalLoopIsTheProgramsNestedLoop) {
    TVirtualMessageLoop loop;
    TLoopProbe probe;
    const std::int64_t start = loop.NowMs();
    // A program timer fires while the library's modal loop waits, and closes it.
    int depthAtTick = -1;
    win::TTimer timer(loop);
    timer.SetInterval(300);
    timer.OnTimer = [&](win::TTimer& t) {
        depthAtTick = probe.Call<int>("ProbeDepth");
        probe.Call("ProbeEndNested");
        t.SetEnabled(false);
    };
    loop.OnIdle = [&] { loop.Advance(100); };
    EXPECT_EQ(probe.Call<int>("ProbeDepth"), 0);
    EXPECT_EQ(probe.Call<int>("ProbeRunNested"), 1);
    EXPECT_EQ(depthAtTick, 1);
    EXPECT_EQ(loop.NowMs() - start, 300);

    // The program's loop failing reaches the library as its own loop's error would.
    loop.OnIdle = nullptr;
    EXPECT_EQ(probe.Call<int>("ProbeRunNested"), -1);
    EXPECT_EQ(std::string(probe.Call<const char*>("ProbeError")),
              "The message loop would wait forever.");

    loop.Terminate();
    EXPECT_EQ(probe.Call<int>("ProbeRunNested"), 0);
}

TEST(UiLoopTable, AnUnloadedLibraryLeavesNothingInTheProgramsLoopAndLoadsAgain) {
    TVirtualMessageLoop loop;
    TPipe pipe;
    {
        TLoopProbe probe;
        // The probe's timer object outlives its loop while the library unloads.
        probe.Call("ProbeStartTimer", std::uint32_t{100}, 0);
        probe.Call("ProbePost");
        probe.Call("ProbeWatch", pipe.Fd[0]);
        probe.Call("ProbeSetWait");
        loop.Advance(100);
        EXPECT_EQ(probe.Call<int>("ProbeTicks"), 1);
        probe.Call("ProbePost");  // still queued when the library goes
        probe.Unload();
        EXPECT_FALSE(TLoopProbe::Mapped());
    }
    // Anything of the library's left in the loop would run unmapped code here.
    pipe.Put(1);
    loop.Advance(60000);
    loop.ProcessMessages();

    TLoopProbe again;
    again.Call("ProbeStartTimer", std::uint32_t{100}, 0);
    again.Call("ProbePost");
    loop.Advance(100);
    EXPECT_EQ(again.Call<int>("ProbeTicks"), 1);
    EXPECT_EQ(again.Call<int>("ProbePostsRun"), 1);
    EXPECT_EQ(again.Call<double>("ProbeNowUtc"), loop.Clock().NowUtc());
}

}  // namespace
