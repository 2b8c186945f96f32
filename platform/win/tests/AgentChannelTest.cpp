#include "platform/win/AgentChannel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/MessageLoop.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/tests/RuntimeFolder.h"
#include "platform/win/Timers.h"

namespace {

using win::TAgentSendStatus;

const char* const AgentName = "SorvaneTool.Agent";

using AgentChannelTest = RuntimeFolderTest;

// Bytes through a pipe between the test and its child process.
struct TPipe {
    int Fd[2] = {-1, -1};
    TPipe() {
        if (pipe(Fd) != 0) std::abort();
    }
    ~TPipe() {
        close(Fd[0]);
        close(Fd[1]);
    }
    void Send(const std::string& s) {
        const std::uint32_t n = static_cast<std::uint32_t>(s.size());
        if (write(Fd[1], &n, sizeof n) != sizeof n) std::abort();
        if (n && write(Fd[1], s.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    std::string Receive() {
        std::uint32_t n = 0;
        if (read(Fd[0], &n, sizeof n) != sizeof n) return "<nothing>";
        std::string s(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = read(Fd[0], s.data() + got, n - got);
            if (r <= 0) return "<cut>";
            got += static_cast<std::size_t>(r);
        }
        return s;
    }
};

std::string Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

int WaitExit(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The agent process: takes the mutex, registers, reports "ready", runs its loop until
// told to end, then reports every request it received. A guard timer ends it should
// the test go wrong.
template <typename TSetup>
pid_t StartAgent(TPipe& report, TSetup setup) {
    const pid_t child = fork();
    if (child != 0) return child;
    int code = 0;
    {
        win::TPollMessageLoop loop;
        win::SetMessageLoop(&loop);
        std::vector<std::u16string> received;
        win::TNamedMutex mutex(AgentName);
        if (!mutex.Owned()) code = 10;
        auto servers = setup(received, loop);
        win::TTimer guard(loop);
        guard.SetInterval(10000);
        guard.OnTimer = [&](win::TTimer&) {
            code = 11;
            loop.Terminate();
        };
        report.Send("ready");
        loop.Run();
        std::string all;
        for (const auto& r : received) all += Bytes(r) + std::string("\0\0|", 3);
        report.Send(all);
        mutex.Close();
        win::SetMessageLoop(nullptr);
    }
    _exit(code);
}

// A later launch finds the agent's mutex taken and hands its request over; the
// agent's handler receives exactly the UTF-16 text sent and its result comes back.
TEST_F(AgentChannelTest, SecondProcessFindsMutexTakenAndDeliversRequest) {
    TPipe report;
    const pid_t agent = StartAgent(report, [](std::vector<std::u16string>& received, win::TMessageLoop& loop) {
        std::vector<std::unique_ptr<win::TAgentServer>> servers;
        servers.push_back(win::AgentChannel().Listen(AgentName, [&received, &loop](const std::u16string& r) {
            received.push_back(r);
            loop.Terminate();
            return 1;
        }));
        return servers;
    });
    ASSERT_EQ(report.Receive(), "ready");

    {
        win::TNamedMutex mutex(AgentName);
        EXPECT_TRUE(mutex.AlreadyExisted());
        EXPECT_FALSE(mutex.Owned());
    }
    // Lines joined by LF, a blank in a path, characters outside ASCII and outside the BMP.
    const std::u16string request = u"classify\n/home/u/Report 1.docx\n/home/u/\u00c4rger \U0001F600.pdf";
    const win::TAgentAnswer answer = win::AgentChannel().Send(AgentName, request, 5000);
    EXPECT_EQ(answer.Status, TAgentSendStatus::asAnswered);
    EXPECT_EQ(answer.Result, 1);

    EXPECT_EQ(report.Receive(), Bytes(request) + std::string("\0\0|", 3));
    EXPECT_EQ(WaitExit(agent), 0);

    // The agent is gone: its name leads nowhere and its mutex is free.
    EXPECT_EQ(win::AgentChannel().Send(AgentName, u"show", 1000).Status, TAgentSendStatus::asNotFound);
    EXPECT_TRUE(win::TNamedMutex(AgentName).Owned());
}

// A process of another user can neither send (the agent refuses it) nor pose as the
// agent (the sender refuses it). The kernel's answer is faked on one side each time.
TEST_F(AgentChannelTest, PeersOfAnotherUserAreRefused) {
    const auto otherUser = [](int) -> std::optional<uid_t> { return geteuid() + 1; };
    TPipe report;
    const pid_t agent = StartAgent(report, [&](std::vector<std::u16string>& received, win::TMessageLoop&) {
        // "Strict" sees every sender as another user; "Plain" checks for real.
        win::TSocketAgentChannel strict(otherUser);
        std::vector<std::unique_ptr<win::TAgentServer>> servers;
        auto record = [&received](const std::u16string& r) {
            received.push_back(r);
            return 7;
        };
        servers.push_back(strict.Listen("Agent.Strict", record));
        servers.push_back(win::AgentChannel().Listen("Agent.Plain", record));
        return servers;
    });
    ASSERT_EQ(report.Receive(), "ready");

    win::TSocketAgentChannel real;
    win::TSocketAgentChannel seesAgentAsStranger(otherUser);
    // Refused by the agent: the connection is closed unanswered, at once.
    const win::TAgentAnswer refused = real.Send("Agent.Strict", u"classify\n/tmp/x", 5000);
    EXPECT_EQ(refused.Status, TAgentSendStatus::asNoAnswer);
    // Refused by the sender: the request never leaves it; to the caller, no agent.
    EXPECT_EQ(seesAgentAsStranger.Send("Agent.Plain", u"classify\n/tmp/y", 5000).Status,
              TAgentSendStatus::asNotFound);
    // The control: the same agent answers a sender it can vouch for.
    const win::TAgentAnswer ok = real.Send("Agent.Plain", u"show", 5000);
    EXPECT_EQ(ok.Status, TAgentSendStatus::asAnswered);
    EXPECT_EQ(ok.Result, 7);

    // The end of the session ends the agent's loop.
    kill(agent, SIGTERM);
    EXPECT_EQ(report.Receive(), Bytes(u"show") + std::string("\0\0|", 3));
    EXPECT_EQ(WaitExit(agent), 0);
}

// Raw frames against a server on the test's own loop: what is handed on and what is
// dropped unanswered.
struct TFrameCase {
    const char* Name;
    std::vector<std::string> Writes;  // each write is followed by one pass of the loop
    bool Handled;
    std::u16string Expected;
};

std::string Frame(std::uint32_t declared, const std::string& payload) {
    std::string f;
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((declared >> (8 * i)) & 0xFF));
    return f + payload;
}

TEST_F(AgentChannelTest, FramesAreCheckedBeforeTheHandlerSeesThem) {
    const std::string ab("a\0b\0", 4);
    const std::vector<TFrameCase> cases = {
        {"whole", {Frame(4, ab)}, true, u"ab"},
        {"split over three writes",
         {Frame(4, ab).substr(0, 2), Frame(4, ab).substr(2, 3), Frame(4, ab).substr(5)},
         true,
         u"ab"},
        {"empty request", {Frame(0, "")}, true, u""},
        {"odd byte count", {Frame(3, "abc")}, false, u""},
        {"declared size beyond the limit", {Frame(win::TSocketAgentChannel::MaxRequestBytes + 2, ab)}, false, u""},
        {"closed half way", {Frame(8, ab)}, false, u""},
    };
    for (const TFrameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        win::TVirtualMessageLoop loop;
        win::TSocketAgentChannel channel;
        std::vector<std::u16string> received;
        auto server = channel.Listen(AgentName, [&](const std::u16string& r) {
            received.push_back(r);
            return -5;
        });
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = win::RuntimeObjectPath(AgentName, ".sock");
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        loop.ProcessMessages();  // accept
        for (const std::string& w : c.Writes) {
            ASSERT_EQ(write(fd, w.data(), w.size()), static_cast<ssize_t>(w.size()));
            loop.ProcessMessages();
        }
        shutdown(fd, SHUT_WR);
        loop.ProcessMessages();
        char reply[16];
        const ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (c.Handled) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], c.Expected);
            ASSERT_EQ(n, 8);
            EXPECT_EQ(std::string(reply, 8), Frame(4, std::string("\xFB\xFF\xFF\xFF", 4)));
        } else {
            EXPECT_TRUE(received.empty());
            EXPECT_LE(n, 0);  // closed without an answer
        }
        close(fd);
    }
}

// A connected socket of the test's own to the agent's name; -1 when it cannot connect.
int ConnectRaw(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = win::RuntimeObjectPath(name, ".sock");
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a raw connection sees now without waiting: "open" (nothing yet), "closed", or
// the number of answer bytes.
std::string PeerState(int fd) {
    char reply[16];
    const ssize_t n = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "open";
    if (n == 0) return "closed";
    return n < 0 ? "error" : std::to_string(n) + " bytes";
}

// Senders that connect and then stall (nothing sent, half a header, half a request)
// hold nothing up: the agent in another process answers a real request at once while
// 64 of them are open.
TEST_F(AgentChannelTest, AgentAnswersWhileStalledConnectionsAreOpen) {
    TPipe report;
    const pid_t agent = StartAgent(report, [](std::vector<std::u16string>& received, win::TMessageLoop& loop) {
        std::vector<std::unique_ptr<win::TAgentServer>> servers;
        servers.push_back(win::AgentChannel().Listen(AgentName, [&received, &loop](const std::u16string& r) {
            received.push_back(r);
            loop.Terminate();
            return 42;
        }));
        return servers;
    });
    ASSERT_EQ(report.Receive(), "ready");

    const std::string stalls[] = {"", Frame(8, "").substr(0, 2), Frame(8, std::string("a\0b\0", 4))};
    std::vector<int> stalled;
    for (int i = 0; i < 64; ++i) {
        const int fd = ConnectRaw(AgentName);
        ASSERT_GE(fd, 0) << i;
        const std::string& bytes = stalls[i % 3];
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        stalled.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    const win::TAgentAnswer answer = win::AgentChannel().Send(AgentName, u"show", 5000);
    EXPECT_EQ(answer.Status, TAgentSendStatus::asAnswered);
    EXPECT_EQ(answer.Result, 42);
    // Answered before any stalled sender could have been dropped for its deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(win::TSocketAgentChannel::RequestDeadlineMs / 2));
    EXPECT_EQ(report.Receive(), Bytes(u"show") + std::string("\0\0|", 3));
    EXPECT_EQ(WaitExit(agent), 0);
    for (int fd : stalled) close(fd);
}

// A sender that has not delivered its whole request by the deadline is closed; the
// listener stays and serves the next sender. Beyond the pending limit the oldest
// pending connection makes room for the newest.
TEST_F(AgentChannelTest, StalledSendersAreDroppedNeverTheListener) {
    win::TVirtualMessageLoop loop;
    win::TSocketAgentChannel channel;
    std::vector<std::u16string> received;
    auto server = channel.Listen(AgentName, [&](const std::u16string& r) {
        received.push_back(r);
        return 3;
    });
    const int silent = ConnectRaw(AgentName);
    const int halfHeader = ConnectRaw(AgentName);
    const int halfRequest = ConnectRaw(AgentName);
    ASSERT_EQ(write(halfHeader, "\x08\x00", 2), 2);
    ASSERT_EQ(write(halfRequest, Frame(8, std::string("a\0b\0", 4)).data(), 8), 8);
    loop.ProcessMessages();
    const std::int64_t deadline = win::TSocketAgentChannel::RequestDeadlineMs;
    loop.Advance(deadline - 1);
    for (int fd : {silent, halfHeader, halfRequest}) EXPECT_EQ(PeerState(fd), "open");
    loop.Advance(1);
    for (int fd : {silent, halfHeader, halfRequest}) EXPECT_EQ(PeerState(fd), "closed");

    // The listener still serves; a request sent in pieces within the deadline is answered.
    const int late = ConnectRaw(AgentName);
    ASSERT_EQ(write(late, Frame(4, "").data(), 4), 4);
    loop.ProcessMessages();
    loop.Advance(deadline - 1);
    ASSERT_EQ(write(late, "a\0b\0", 4), 4);
    loop.ProcessMessages();
    EXPECT_EQ(PeerState(late), "8 bytes");
    EXPECT_EQ(received, std::vector<std::u16string>{u"ab"});

    // One more than the limit: the oldest goes, the rest stay, and a real request is
    // still answered.
    std::vector<int> pending;
    for (std::size_t i = 0; i <= win::TSocketAgentChannel::MaxPendingConnections; ++i) {
        pending.push_back(ConnectRaw(AgentName));
        ASSERT_GE(pending.back(), 0) << i;
        loop.ProcessMessages();
    }
    EXPECT_EQ(PeerState(pending.front()), "closed");
    EXPECT_EQ(PeerState(pending[1]), "open");
    EXPECT_EQ(PeerState(pending.back()), "open");
    const int real = ConnectRaw(AgentName);
    ASSERT_EQ(write(real, Frame(2, std::string("x\0", 2)).data(), 6), 6);
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(PeerState(real), "8 bytes");
    EXPECT_EQ(received.back(), u"x");
    for (int fd : pending) close(fd);
    for (int fd : {silent, halfHeader, halfRequest, late, real}) close(fd);
}

// A newer server takes the name over; freeing the older one leaves the newer one
// registered. A sender that gave up waiting still had its request delivered.
TEST_F(AgentChannelTest, NewerServerTakesTheNameOver) {
    win::TVirtualMessageLoop loop;
    win::TSocketAgentChannel channel;
    std::vector<std::string> log;
    auto older = channel.Listen(AgentName, [&](const std::u16string&) {
        log.push_back("older");
        return 1;
    });
    auto newer = channel.Listen(AgentName, [&](const std::u16string& r) {
        log.push_back("newer " + std::string(r.begin(), r.end()));
        return 1;
    });
    older.reset();
    // Nobody serves the loop while this process waits for its own server.
    EXPECT_EQ(channel.Send(AgentName, u"open", 50).Status, TAgentSendStatus::asNoAnswer);
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"newer open"}));
    newer.reset();
    EXPECT_EQ(channel.Send(AgentName, u"open", 50).Status, TAgentSendStatus::asNotFound);
}

TEST(MemoryAgentChannel, DeliversToTheRegisteredHandler) {
    win::TMemoryAgentChannel channel;
    win::SetAgentChannel(&channel);
    EXPECT_EQ(win::AgentChannel().Send(AgentName, u"show", 0).Status, TAgentSendStatus::asNotFound);
    std::u16string got;
    auto older = channel.Listen(AgentName, [](const std::u16string&) { return 0; });
    auto server = channel.Listen(AgentName, [&](const std::u16string& r) {
        got = r;
        return 1;
    });
    older.reset();  // the name stays with the newer server
    const win::TAgentAnswer a = win::AgentChannel().Send(AgentName, u"classify\n/x", 0);
    EXPECT_EQ(a.Status, TAgentSendStatus::asAnswered);
    EXPECT_EQ(a.Result, 1);
    EXPECT_EQ(got, u"classify\n/x");
    server.reset();
    EXPECT_EQ(win::AgentChannel().Send(AgentName, u"show", 0).Status, TAgentSendStatus::asNotFound);
    win::SetAgentChannel(nullptr);
}

}  // namespace
