// The terminal way on a real terminal: a probe program run in a tmux pane, answered
// with keys sent to the pane and read from its screen.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/tests/PtyHarness.h"

namespace {

// An empty result means either that the command printed nothing or that popen failed; SetUp relies
// on this, since "command -v" prints nothing for a program it can't find.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A file that can't be opened reads as "", so a caller that compares two files must also check
// that one of them has content, as EndProbe does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The settings "stty -a" lists, without the window size (a resize is no setting).
std::string Settings(std::string stty) {
    // Cuts from "rows " up to "line =": "baud; rows 24; columns 80; line = 0;" becomes "baud; line
    // = 0;". If either marker is absent or they come in the other order, the text stays whole.
    const std::size_t rows = stty.find("rows ");
    const std::size_t line = stty.find("line =");
    if (rows != std::string::npos && line != std::string::npos && line > rows)
        stty.erase(rows, line - rows);
    return stty;
}

// Gives each test its own tmux server, with its socket and the probe's files in a fresh temporary
// folder, so the user's own sessions stay out of it. A test calls StartProbe(n), sends keys, then
// calls EndProbe(n) with the same n, which names the run's files.
class TmuxProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Capture("command -v tmux").empty())
            GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        char dir[] = "/tmp/sorvane-tmux-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Set only once the folder exists, because TearDown takes an empty Dir to mean that there
        // is nothing to stop or delete.
        Dir = dir;
        // Reading /dev/null as the configuration keeps the user's tmux settings from changing keys
        // or layout.
        Tmux = "tmux -S " + Dir + "/sock -f /dev/null ";
        ASSERT_EQ(
            std::system((Tmux + "new-session -d -s p -x 80 -y 24 'env -u SORVANE_UI PS1=\"$ \" sh'")
                            .c_str()),
            0);
    }
    void TearDown() override {
        if (Dir.empty()) return;
        // The server has to be stopped while its socket still exists, so this comes before the
        // folder is deleted.
        std::system((Tmux + "kill-server 2>/dev/null").c_str());
        std::system(("rm -rf " + Dir).c_str());
    }

    std::string Pane() { return Capture(Tmux + "capture-pane -p -t p"); }
    void Keys(const std::string& keys) { std::system((Tmux + "send-keys -t p " + keys).c_str()); }
    // With -l tmux types the characters as they are instead of looking up key names such as Enter.
    // The text sits in single quotes for the shell, so it must not contain one.
    void Literal(const std::string& text) { Keys("-l '" + text + "'"); }

    // Polls the pane until pred holds; the pane as it was then ("" after the time-out).
    std::string WaitPane(const std::function<bool(const std::string&)>& pred,
                         int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const std::string pane = Pane();
            if (pred(pane)) return pane;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    std::string WaitText(const std::string& text) {
        return WaitPane([&](const std::string& p) { return p.find(text) != std::string::npos; });
    }

    // Starts run n of the probe between two "stty -a"; returns its screen once drawn.
    std::string StartProbe(int n) {
        const std::string k = std::to_string(n);
        // The typed command itself contains "run-1-done", the marker EndProbe waits for. The
        // leading clear wipes it, along with the screen of an earlier run, before the probe draws.
        Keys("-l 'clear; stty -a > " + Dir + "/before" + k + "; " + SORVANE_TERMINAL_PROBE + " " +
             Dir + "/result" + k + "; stty -a > " + Dir + "/after" + k + "; echo run-" + k +
             "-done'");
        Keys("Enter");
        // The title alone could be seen in a half-drawn screen, so the prompt must be there too
        // before keys are sent.
        return WaitPane([](const std::string& p) {
            return p.find("Terminal probe") != std::string::npos &&
                   p.find("\n>") != std::string::npos;
        });
    }
    // Waits for run n to end; its result line.
    std::string EndProbe(int n) {
        const std::string k = std::to_string(n);
        // The marker is echoed after the second stty, so once it shows, the result and both
        // settings files have been written.
        EXPECT_NE(WaitText("run-" + k + "-done"), "") << Pane();
        EXPECT_EQ(Settings(ReadFile(Dir + "/before" + k)), Settings(ReadFile(Dir + "/after" + k)))
            << "stty -a differs after run " << k;
        // Two missing files would compare equal above; this makes sure there was something to
        // compare.
        EXPECT_NE(ReadFile(Dir + "/before" + k), "");
        return ReadFile(Dir + "/result" + k);
    }

    std::string Dir;
    std::string Tmux;
};

TEST_F(TmuxProbe, AnswersWithKeysWithoutEchoingTheSecret) {
    const std::string screen = StartProbe(1);
    ASSERT_NE(screen, "") << Pane();
    EXPECT_NE(screen.find("Terminal probe\n==============\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  1 [] (Name)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  2 [] (PIN)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  3 <OK> (Enter)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Enter: OK; Esc: Cancel;"), std::string::npos) << screen;

    Literal(ptytest::NumberOf(screen, "(Name)"));
    Keys("Enter");
    ASSERT_NE(WaitText("New text for 1"), "") << Pane();
    Literal("Ann");
    Keys("Enter");
    std::string now = WaitText("[Ann]");
    ASSERT_NE(now, "") << Pane();
    Literal(ptytest::NumberOf(now, "(PIN)"));
    Keys("Enter");
    ASSERT_NE(WaitText("it is not shown"), "") << Pane();
    Literal("s3cr3t");
    // Nothing of it shows while it is typed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Pane().find("s3cr3t"), std::string::npos);
    Keys("Enter");
    // The mask has four stars for a PIN of six characters, so the screen doesn't give away its
    // length; the result file confirms that all six arrived.
    now = WaitText("[****]");
    ASSERT_NE(now, "") << Pane();
    EXPECT_EQ(now.find("s3cr3t"), std::string::npos);
    // Enter with nothing typed presses the default button, OK, whose modal result is 1.
    Keys("Enter");
    EXPECT_EQ(EndProbe(1), "result=1 name=Ann pin-length=6\n");
    EXPECT_EQ(Pane().find("s3cr3t"), std::string::npos);
}

TEST_F(TmuxProbe, EscAndCtrlCCancelAndTheTerminalComesBack) {
    ASSERT_NE(StartProbe(1), "") << Pane();
    Keys("Escape");
    EXPECT_EQ(EndProbe(1), "result=2 name= pin-length=0\n");

    ASSERT_NE(StartProbe(2), "") << Pane();
    // A probe killed by the signal would leave no result file, so result=2 shows that Ctrl-C was
    // handled as Cancel. This second run also shows that the pane is usable after the first.
    Keys("C-c");
    EXPECT_EQ(EndProbe(2), "result=2 name= pin-length=0\n");
}

TEST_F(TmuxProbe, RedrawsToTheNewWidthWhenResized) {
    const std::string wide = StartProbe(1);
    ASSERT_NE(wide, "") << Pane();
    EXPECT_NE(wide.find("a PIN and reports what"), std::string::npos) << wide;
    std::system((Tmux + "resize-window -t p -x 50 -y 24").c_str());
    // At 50 columns the indented line up to "and" takes 44, and " reports" would bring it to 52,
    // so the break must fall there. The redraw comes some time after the resize, hence the
    // polling; a trailing space is accepted either way.
    const std::string narrow = WaitPane([](const std::string& p) {
        return p.find("    This probe asks for a name and a PIN and \n") != std::string::npos ||
               p.find("    This probe asks for a name and a PIN and\n") != std::string::npos;
    });
    EXPECT_NE(narrow, "") << Pane();
    EXPECT_NE(narrow.find("\n>"), std::string::npos) << narrow;
    Keys("Enter");
    EXPECT_EQ(EndProbe(1), "result=1 name= pin-length=0\n");
}

}  // namespace
