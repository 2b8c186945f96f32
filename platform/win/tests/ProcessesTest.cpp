#include "platform/win/Processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/win/ModuleInfo.h"

namespace {

std::optional<win::TProcessEntry> Entry(pid_t pid) {
    for (const win::TProcessEntry& e : win::ProcessSnapshot())
        if (e.ProcessId == static_cast<std::uint32_t>(pid)) return e;
    return std::nullopt;
}

// A started shell child; killed and reaped at the end if a test left it running.
struct Child {
    explicit Child(const std::string& script) {
        const win::TSpawned s = win::SpawnProgram({"/bin/sh", "-c", script}, "/");
        EXPECT_GT(s.Pid, 0) << s.Error;
        Pid = s.Pid;
    }
    ~Child() {
        if (Pid > 0 && ::kill(Pid, 0) == 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    bool Alive() const {
        int status = 0;
        return ::waitpid(Pid, &status, WNOHANG) == 0;
    }
    pid_t Pid = -1;
};

TEST(Processes, TheSnapshotDescribesThisProcess) {
    const std::optional<win::TProcessEntry> self = Entry(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ImagePath, win::GetModuleFileName(nullptr));
    EXPECT_EQ(self->ImageName, "win_tests");
    EXPECT_EQ(self->User, ::getuid());
    EXPECT_EQ(win::ProcessIdToSessionId(::getpid()), self->SessionId);
    EXPECT_EQ(win::IsProcessElevated(::getpid()), ::geteuid() == 0);

    const auto modules = win::ProcessModuleNames(::getpid());
    ASSERT_TRUE(modules);
    for (const char* name : {"win_tests", "libc.so.6"})
        EXPECT_EQ(std::count(modules->begin(), modules->end(), name), 1) << name;
}

TEST(Processes, AProcessThatIsGoneCannotBeQueriedOrEnded) {
    Child gone("exit 0");
    ::waitpid(gone.Pid, nullptr, 0);
    EXPECT_FALSE(win::ProcessIdToSessionId(static_cast<std::uint32_t>(gone.Pid)));
    EXPECT_FALSE(win::IsProcessElevated(static_cast<std::uint32_t>(gone.Pid)));
    EXPECT_FALSE(win::ProcessModuleNames(static_cast<std::uint32_t>(gone.Pid)));
    win::TProcessEntry entry;
    entry.ProcessId = static_cast<std::uint32_t>(gone.Pid);
    EXPECT_EQ(win::EndProcess(entry, 100).Error, ESRCH);
    entry.ProcessId = 0;
    EXPECT_EQ(win::EndProcess(entry, 100).Error, ESRCH);
}

TEST(Processes, EndingAsksFirstAndKillsAfterTheBound) {
    // Generous: a loaded machine may take a while to deliver the request and reap.
    constexpr int Bound = 1500;
    struct Case {
        const char* script;
        bool exitsWhenAsked;
    };
    const Case cases[] = {
        {"exec sleep 30", true},
        {"trap '' TERM; exec sleep 30", false},  // ignores the request to close
    };
    for (const Case& c : cases) {
        Child child(c.script);
        std::optional<win::TProcessEntry> entry;
        // Wait until the shell has become the sleeping program.
        for (int i = 0; i < 200; ++i) {
            entry = Entry(child.Pid);
            if (entry && entry->ImageName == "sleep") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(entry && entry->ImageName == "sleep") << c.script;
        const auto start = std::chrono::steady_clock::now();
        const win::TEndResult r = win::EndProcess(*entry, Bound);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_EQ(r.Error, 0) << c.script;
        EXPECT_EQ(r.Exited, c.exitsWhenAsked) << c.script;
        if (c.exitsWhenAsked)
            EXPECT_LT(ms, Bound) << c.script;
        else
            EXPECT_GE(ms, Bound) << c.script;
        EXPECT_NE(::kill(child.Pid, 0), 0) << c.script;  // gone and reaped
    }
}

TEST(Processes, AProcessWhoseImageChangedSinceTheSnapshotIsNotSignalled) {
    Child child("sleep 0.3; exec sleep 30");
    const std::optional<win::TProcessEntry> before = Entry(child.Pid);
    ASSERT_TRUE(before);
    ASSERT_NE(before->ImageName, "sleep");
    for (int i = 0; i < 300; ++i) {
        const auto now = Entry(child.Pid);
        if (now && now->ImageName == "sleep") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const win::TEndResult r = win::EndProcess(*before, 100);
    EXPECT_EQ(r.Error, ESRCH);
    EXPECT_TRUE(child.Alive());

    // Nor one of another user, as the snapshot saw it.
    win::TProcessEntry other = *Entry(child.Pid);
    other.User += 1;
    EXPECT_EQ(win::EndProcess(other, 100).Error, ESRCH);
    EXPECT_TRUE(child.Alive());
}

TEST(Processes, CapturedOutputAndTheBound) {
    const win::TCaptured ok = win::RunCaptured({"/bin/sh", "-c", "printf 'a b\\n'; exit 3"}, 5000);
    EXPECT_TRUE(ok.Ended);
    EXPECT_EQ(ok.Status, 3);
    EXPECT_EQ(ok.Output, "a b\n");
    const auto start = std::chrono::steady_clock::now();
    const win::TCaptured slow = win::RunCaptured({"/bin/sh", "-c", "exec sleep 30"}, 200);
    EXPECT_FALSE(slow.Ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(win::SpawnProgram({"sv-no-such-program"}, "/").Error, ENOENT);
}

}  // namespace
