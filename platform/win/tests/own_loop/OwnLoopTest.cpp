// A program that does not publish its loop: the library it loads keeps its own loop and
// clock, as under a launcher that links none of ours.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/win/MessageLoop.h"
#include "platform/win/tests/LoopProbe.h"

namespace {

TEST(OwnLoop, ALibraryOfAProgramThatSharesNoLoopRunsOnItsOwn) {
    win::TVirtualMessageLoop loop;
    loop.Clock().SetUtc(30000.25);
    TLoopProbe probe;
    probe.Call("ProbeStartTimer", std::uint32_t{100}, 0);
    probe.Call("ProbePost");
    loop.Advance(1000);
    EXPECT_EQ(probe.Call<int>("ProbeTicks"), 0);
    EXPECT_EQ(probe.Call<int>("ProbePostsRun"), 0);
    EXPECT_GT(probe.Call<double>("ProbeNowUtc"), 40000.0);  // the system's clock
    probe.Call("ProbeProcessMessages");
    EXPECT_EQ(probe.Call<int>("ProbePostsRun"), 1);
}

}  // namespace
