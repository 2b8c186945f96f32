#include "testkit/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace testkit {

namespace {

std::vector<std::string> ChildEnvironment(const TChildRun& run) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : run.Environment) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

void ReadSome(int& fd, std::string& into) {
    if (fd < 0) return;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

TRunningChild::TRunningChild(const TChildRun& run) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (run.TerminalFd < 0 && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
        return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (run.TerminalFd >= 0) {
        for (int target = 0; target <= 2; ++target)
            posix_spawn_file_actions_adddup2(&fa, run.TerminalFd, target);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, run.StdinPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    }
    if (!run.WorkingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&fa, run.WorkingFolder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A terminal child leads a session of its own, with the terminal as its own.
    if (run.TerminalFd >= 0) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    std::vector<char*> args;
    for (const std::string& a : run.Argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(run);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = run.Argv.empty()
                       ? EINVAL
                       : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    FOut = out[0];
    FErr = err[0];
    if (rc == 0) FPid = pid;
}

TRunningChild::~TRunningChild() {
    if (FPid > 0 && !FExit) {
        ::kill(FPid, SIGKILL);
        Wait(5000);
    }
    if (FOut >= 0) ::close(FOut);
    if (FErr >= 0) ::close(FErr);
}

void TRunningChild::Drain(int waitMs) {
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    if (FOut < 0 && FErr < 0) {
        if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return;
    }
    if (::poll(fds, 2, waitMs) <= 0) return;
    if (fds[0].revents != 0) ReadSome(FOut, FOutput);
    if (fds[1].revents != 0) ReadSome(FErr, FErrors);
}

std::optional<int> TRunningChild::Wait(std::int64_t timeoutMs) {
    if (FPid <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FExit) {
        int status = 0;
        const pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        Drain(10);
    }
    // What is still in the pipes; a descendant that keeps them open is not waited for.
    const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((FOut >= 0 || FErr >= 0) && std::chrono::steady_clock::now() < drainEnd) Drain(50);
    return FExit;
}

std::string TRunningChild::Output() {
    Drain(0);
    return FOutput;
}

std::string TRunningChild::Errors() {
    Drain(0);
    return FErrors;
}

TChildResult RunChild(const TChildRun& run, std::int64_t timeoutMs) {
    TRunningChild child(run);
    TChildResult result;
    if (!child.Started()) return result;
    const std::optional<int> code = child.Wait(timeoutMs);
    result.ExitCode = code.value_or(-1);
    result.Output = child.Output();
    result.Errors = child.Errors();
    return result;
}

}  // namespace testkit
