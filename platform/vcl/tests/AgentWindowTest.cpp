/*
 * These tests drive utility windows through the shared window registry, first across two processes
 * and then inside one. In the first, a forked child serves a captioned window while the parent
 * finds it by class and caption, sends it texts and checks the answers. SIGTERM then ends the
 * child's loop. The child writes its log file only after that, so the parent has to wait for its
 * exit before reading. The second test ends the session through a virtual loop and compares the
 * order in which two windows get the messages.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Desktop.h"
#include "platform/win/MessageLoop.h"

namespace {

using namespace vcl;

class AgentWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array is required, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/svaw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FRoot = tmpl;
        // Set before the fork, so parent and child see the same runtime directory.
        setenv("XDG_RUNTIME_DIR", FRoot.c_str(), 1);
    }
    void TearDown() override { rtl::DeleteTree(FRoot); }
    std::string FRoot;
};

std::string Hex(const std::u16string& s) {
    std::string out;
    char buf[8];
    // Four digits per UTF-16 unit keep line breaks in a text from splitting a log line; a
    // character outside the basic plane becomes eight digits.
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

// The agent's side in a child process: a utility window whose procedure logs what it
// gets, served by the production loop until the session ends.
[[noreturn]] void RunAgent(const std::string& caption, const std::string& logPath) {
    // The window procedure captures this string by reference. That holds because the frame stays
    // alive until _exit.
    std::string log;
    TWindowRegistry& reg = Windows();
    const HWND h = reg.AllocateHWnd([&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // cbData counts bytes, so half of it is the length in UTF-16 units.
            const std::u16string text(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2);
            log += "COPYDATA " + std::to_string(cds->dwData) + " " + Hex(text) + "\n";
            if (text == u"slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // Adding 1 keeps the answer to an empty text apart from 0, which the parent gets when
            // nothing was delivered.
            return 1 + static_cast<LRESULT>(cds->cbData);
        }
        if (msg == WM_QUERYENDSESSION) {
            log += "QUERYENDSESSION\n";
            return 1;
        }
        if (msg == WM_ENDSESSION) {
            log += "ENDSESSION " + std::to_string(wParam) + "\n";
            return 0;
        }
        return 0;
    });
    // The parent searches by caption, so the window gets it once its procedure is in place.
    reg.SetCaption(h, caption);
    win::MessageLoop().Run();
    rtl::WriteFileAtomic(logPath, log);
    // Leaves without returning into the test runner copied by the fork, and without running its
    // exit handlers.
    _exit(0);
}

// Returns the window procedure's own answer. The structure only points at the text, so both must
// outlive the call.
LRESULT SendText(HWND h, std::uintptr_t dwData, const std::u16string& text) {
    COPYDATASTRUCT cds;
    cds.dwData = dwData;
    cds.cbData = static_cast<std::uint32_t>(text.size() * 2);
    cds.lpData = text.data();
    return Windows().SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

TEST_F(AgentWindowTest, AnotherProcessFindsTheWindowAndGetsItsAnswers) {
    const std::string caption = "SorvaneTool.Agent";
    const std::string logPath = FRoot + "/agent.log";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunAgent(caption, logPath);

    HWND h = 0;
    // Gives the child up to 100 tries, 50 ms apart, to start and set its caption.
    for (int i = 0; i < 100 && h == 0; ++i) {
        h = Windows().FindWindow(UtilWindowClass, caption);
        if (h == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Windows().GetWindowThreadProcessId(h), static_cast<std::uint32_t>(child));
    EXPECT_EQ(Windows().FindWindow(UtilWindowClass, caption), h);  // found again, still not told
    EXPECT_EQ(Windows().FindWindow(UtilWindowClass, "SorvaneTool.Other"), 0u);
    EXPECT_EQ(Windows().FindWindow("TForm", caption), 0u);

    const std::u16string request =
        u"classify\n/home/ann/\u00e9t\u00e9 \U0001F600.docx\r\n\u0000end";
    EXPECT_EQ(SendText(h, 0x1234, request), 1 + static_cast<LRESULT>(request.size() * 2));
    EXPECT_EQ(SendText(h, 0, u""), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendText(h, 7, u"slow"), 9);  // waited for, however long it takes
    // The child sleeps 1500 ms before answering, so 1400 leaves some slack while still proving
    // that the call blocked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));

    // Odd byte counts and other messages do not cross.
    COPYDATASTRUCT odd{0, 3, "abc"};
    // Delivered, three bytes would have been answered with 4 and the query below with 1. The log
    // compared later has no trace of either.
    EXPECT_EQ(Windows().SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&odd)), 0);
    EXPECT_EQ(Windows().SendMessage(h, WM_QUERYENDSESSION, 0, 0), 0);

    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit with 0 means the loop returned and the log was written, rather than the signal
    // killing the child.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rtl::ReadFileBytes(logPath), "COPYDATA 4660 " + Hex(request) +
                                               "\n"
                                               "COPYDATA 0 \n"
                                               "COPYDATA 7 " +
                                               Hex(u"slow") +
                                               "\n"
                                               "QUERYENDSESSION\n"
                                               "ENDSESSION 1\n");
    // The window is gone with its process.
    EXPECT_EQ(Windows().FindWindow(UtilWindowClass, caption), 0u);
    EXPECT_FALSE(Windows().IsWindow(h));
}

TEST_F(AgentWindowTest, InTheProcessTheWindowIsFoundOnceItHasItsCaption) {
    win::TVirtualMessageLoop loop;
    std::vector<std::string> got;
    auto proc = [&](const char* who) {
        // Answers 5 to ordinary messages so a passed-through result is recognisable, and 1 to the
        // query so the session may end.
        return [&got, who](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
            got.push_back(std::string(who) + " " + std::to_string(msg) + " " +
                          std::to_string(wParam));
            return msg == WM_QUERYENDSESSION ? 1 : 5;
        };
    };
    const HWND a = Windows().AllocateHWnd(proc("a"));
    const HWND b = Windows().AllocateHWnd(proc("b"));
    EXPECT_EQ(Windows().Info(a)->ClassName, "TPUtilWindow");
    EXPECT_FALSE(Windows().IsWindowVisible(a));
    EXPECT_EQ(Windows().FindWindow(UtilWindowClass, "Agent.A"), 0u);
    Windows().SetCaption(a, "Agent.A");
    EXPECT_EQ(Windows().FindWindow(UtilWindowClass, "Agent.A"), a);
    EXPECT_EQ(Windows().GetWindowThreadProcessId(a), static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(Windows().SendMessage(a, 0x400, 3, 0), 5);

    bool ended = false;
    loop.OnEndSession = [&] { ended = true; };
    // Both windows are asked (17) before either is told (22), in the order they were created.
    loop.EndSession();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(loop.Terminated());
    const std::vector<std::string> expected = {"a 1024 3", "a 17 0", "b 17 0", "a 22 1", "b 22 1"};
    EXPECT_EQ(got, expected);
    // The procedures refer to the local vector, so the windows must leave the shared registry
    // before the test returns.
    Windows().DestroyWindow(a);
    Windows().DestroyWindow(b);
    EXPECT_EQ(Windows().FindWindow(UtilWindowClass, "Agent.A"), 0u);
}

}  // namespace
