#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "platform/win/MessageLoop.h"
#include "platform/win/Timers.h"

namespace {

// Ctrl+C reaches the running loop as work on it, once per press; without a handler
// when Run begins, SIGINT keeps its own disposition.
TEST(MessageLoopInterrupt, CtrlCRunsTheHandlerOnTheLoop) {
    win::TPollMessageLoop loop;
    int presses = 0;
    loop.OnInterrupt = [&] {
        if (++presses == 2) loop.Terminate();
    };
    loop.Post([] { kill(getpid(), SIGINT); });
    loop.Post([] { kill(getpid(), SIGINT); });
    loop.Run();
    EXPECT_EQ(presses, 2);

    // After Run, the old disposition is back.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(MessageLoopInterrupt, WithoutAHandlerCtrlCDoesWhatItDidBefore) {
    EXPECT_EXIT(
        {
            win::TPollMessageLoop loop;
            loop.OnInterrupt = [] {};
            loop.Post([&] {
                loop.OnInterrupt = nullptr;
                kill(getpid(), SIGINT);
            });
            loop.Run();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
