#include "platform/win/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <mutex>
#include <set>

#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

extern char** environ;

namespace win {

namespace {

using TClock = std::chrono::steady_clock;

std::string ProcPath(std::uint32_t pid, const char* what) {
    return "/proc/" + std::to_string(pid) + "/" + what;
}

std::optional<std::string> ReadProc(std::uint32_t pid, const char* what) {
    const int fd = ::open(ProcPath(pid, what).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > (64u << 20)) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        if (n < 0) {
            errno = err;
            return std::nullopt;
        }
        return text;
    }
    ::close(fd);
    return text;
}

std::string ReadLink(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    std::string target(buf, static_cast<std::size_t>(n));
    // An image replaced on disk while it runs still names its old path.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

// The real and effective user ids from the status file.
std::optional<std::pair<uid_t, uid_t>> Uids(std::uint32_t pid) {
    const std::optional<std::string> status = ReadProc(pid, "status");
    if (!status) return std::nullopt;
    for (std::string_view line : rtl::SplitLines(*status, false)) {
        if (line.substr(0, 4) != "Uid:") continue;
        std::vector<std::string> f;
        for (const std::string& part : rtl::SplitString(rtl::Trim(line.substr(4)), '\t'))
            if (!rtl::Trim(part).empty()) f.push_back(rtl::Trim(part));
        if (f.size() < 2) return std::nullopt;
        const auto real = rtl::TryStrToUInt64(f[0]);
        const auto eff = rtl::TryStrToUInt64(f[1]);
        if (!real || !eff) return std::nullopt;
        return std::make_pair(static_cast<uid_t>(*real), static_cast<uid_t>(*eff));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> SessionOf(std::uint32_t pid, uid_t user) {
    if (const std::optional<std::string> text = ReadProc(pid, "sessionid")) {
        const auto id = rtl::TryStrToUInt64(rtl::Trim(*text));
        // 4294967295 is "no audit session".
        if (id && *id < 0xFFFFFFFFull) return static_cast<std::uint32_t>(*id);
    }
    return static_cast<std::uint32_t>(user);
}

std::optional<TProcessEntry> Describe(std::uint32_t pid) {
    const auto uids = Uids(pid);
    if (!uids) return std::nullopt;
    TProcessEntry e;
    e.ProcessId = pid;
    e.User = uids->first;
    e.ImagePath = ReadLink(ProcPath(pid, "exe"));
    if (!e.ImagePath.empty()) {
        e.ImageName = rtl::ExtractFileName(e.ImagePath);
    } else if (const auto comm = ReadProc(pid, "comm")) {
        e.ImageName = rtl::TrimRight(*comm);
    }
    const auto session = SessionOf(pid, e.User);
    if (!session) return std::nullopt;
    e.SessionId = *session;
    return e;
}

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Waits until the process behind pidfd has ended, at most ms (negative: not at all).
bool WaitPidfd(int pidfd, std::int64_t ms) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    for (;;) {
        // Rounded up, so the wait never ends before the bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        const int n =
            ::poll(&p, 1, left > 0 ? static_cast<int>(left > INT_MAX ? INT_MAX : left) : 0);
        if (n > 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (left <= 0 || n < 0) return false;
    }
}

// Started programs nobody waits for any more; reaped whenever a program is started.
std::mutex gPendingMutex;
std::set<pid_t> gPending;

void ReapPending() {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    for (auto it = gPending.begin(); it != gPending.end();) {
        const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = gPending.erase(it);
        else
            ++it;
    }
}

int StatusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

TSpawned Spawn(const std::vector<std::string>& argv, const std::string& workingFolder,
               int stdoutFd) {
    TSpawned result;
    if (argv.empty() || argv[0].empty()) {
        result.Error = ENOENT;
        return result;
    }
    ReapPending();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.Error = rc;
        return result;
    }
    result.Pid = pid;
    return result;
}

}  // namespace

std::vector<TProcessEntry> ProcessSnapshot() {
    std::vector<TProcessEntry> all;
    DIR* dir = ::opendir("/proc");
    if (!dir) return all;
    while (const dirent* d = ::readdir(dir)) {
        const auto pid = rtl::TryStrToUInt64(d->d_name);
        if (!pid || *pid == 0 || *pid > 0xFFFFFFFFull) continue;
        if (auto e = Describe(static_cast<std::uint32_t>(*pid))) all.push_back(std::move(*e));
    }
    ::closedir(dir);
    return all;
}

std::optional<std::uint32_t> ProcessIdToSessionId(std::uint32_t processId) {
    const auto uids = Uids(processId);
    if (!uids) return std::nullopt;
    return SessionOf(processId, uids->first);
}

std::optional<std::vector<std::string>> ProcessModuleNames(std::uint32_t processId) {
    const std::optional<std::string> maps = ReadProc(processId, "maps");
    if (!maps) return std::nullopt;
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (std::string_view line : rtl::SplitLines(*maps, false)) {
        // address perms offset dev inode   path
        const std::size_t slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        std::string path(line.substr(slash));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        std::string name = rtl::ExtractFileName(path);
        if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    }
    return names;
}

std::optional<bool> IsProcessElevated(std::uint32_t processId) {
    const auto uids = Uids(processId);
    if (!uids) return std::nullopt;
    return uids->second == 0;
}

TEndResult EndProcess(const TProcessEntry& entry, std::int64_t boundMs) {
    TEndResult result;
    if (entry.ProcessId == 0 || entry.ProcessId > static_cast<std::uint32_t>(INT_MAX)) {
        result.Error = ESRCH;
        return result;
    }
    const int pidfd = PidfdOpen(static_cast<pid_t>(entry.ProcessId));
    if (pidfd < 0) {
        result.Error = errno;
        return result;
    }
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closeFd{pidfd};
    // The descriptor holds this process; the id alone could have gone to a new one.
    // It must still run the image the snapshot saw, for the same user.
    const std::optional<TProcessEntry> now = Describe(entry.ProcessId);
    if (!now || now->User != entry.User || now->ImagePath.empty() ||
        now->ImagePath != entry.ImagePath) {
        result.Error = now ? ESRCH : (errno != 0 ? errno : ESRCH);
        if (result.Error == ENOENT) result.Error = ESRCH;
        return result;
    }
    // The process read above is still the one the descriptor holds.
    if (PidfdSignal(pidfd, 0) != 0) {
        result.Error = errno;
        return result;
    }
    if (PidfdSignal(pidfd, SIGTERM) != 0) {
        result.Error = errno;
        return result;
    }
    result.Exited = WaitPidfd(pidfd, boundMs);
    if (!result.Exited) {
        PidfdSignal(pidfd, SIGKILL);
        WaitPidfd(pidfd, 1000);
    }
    // Our own child (tests start them) leaves no zombie behind.
    ::waitpid(static_cast<pid_t>(entry.ProcessId), nullptr, WNOHANG);
    return result;
}

TSpawned SpawnProgram(const std::vector<std::string>& argv, const std::string& workingFolder) {
    return Spawn(argv, workingFolder, -1);
}

std::optional<int> WaitProgram(pid_t pid, std::int64_t boundMs) {
    int status = 0;
    const int pidfd = PidfdOpen(pid);
    if (pidfd >= 0) {
        WaitPidfd(pidfd, boundMs);
        ::close(pidfd);
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusCode(status);
    if (r < 0) return -1;
    std::lock_guard<std::mutex> lock(gPendingMutex);
    gPending.insert(pid);
    return std::nullopt;
}

TCaptured RunCaptured(const std::vector<std::string>& argv, std::int64_t boundMs,
                      std::size_t maxBytes) {
    TCaptured out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return out;
    const TSpawned child = Spawn(argv, {}, fds[1]);
    ::close(fds[1]);
    if (child.Pid < 0) {
        ::close(fds[0]);
        return out;
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(boundMs > 0 ? boundMs : 0);
    char buf[4096];
    for (;;) {
        // Rounded up, so the wait never ends before the bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out.Output.size() < maxBytes)
            out.Output.append(
                buf, std::min(static_cast<std::size_t>(got), maxBytes - out.Output.size()));
    }
    ::close(fds[0]);
    const std::int64_t rest =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    const std::optional<int> status = WaitProgram(child.Pid, rest > 0 ? rest : 0);
    if (status) {
        out.Ended = true;
        out.Status = *status;
    } else {
        ::kill(child.Pid, SIGKILL);
        int st = 0;
        ::waitpid(child.Pid, &st, 0);
        std::lock_guard<std::mutex> lock(gPendingMutex);
        gPending.erase(child.Pid);
    }
    return out;
}

}  // namespace win
