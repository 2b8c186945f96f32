/*
 * Gives the process's arguments and the state of standard input, or the values a test has put in
 * their place. Args picks the override or the list read from /proc/self/cmdline, and ParamCount
 * and ParamStr work on the copy it returns. gMutex guards both overrides and is released before
 * the real sources are asked.
 */
#include "platform/win/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/win/ModuleInfo.h"

namespace win {

namespace {

std::mutex gMutex;
std::vector<std::string> gOverride;
std::optional<bool> gTerminal;

std::vector<std::string> ReadCommandLine() {
    std::string text;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        ::close(fd);
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends with a NUL, so "app\0-x\0\0" gives "app", "-x" and an empty argument,
    // while the last NUL adds nothing more.
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        args.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

std::vector<std::string> Args() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gOverride.empty()) return gOverride;
    }
    // Read once: the process may change its own argument area later.
    static const std::vector<std::string> real = ReadCommandLine();
    return real;
}

}  // namespace

int ParamCount() {
    const std::size_t n = Args().size();
    // The list is empty when /proc could not be read; without this test the unsigned n - 1 would
    // wrap round.
    return n == 0 ? 0 : static_cast<int>(n - 1);
}

std::string ParamStr(int index) {
    if (index == 0) return GetModuleFileName(nullptr);
    const std::vector<std::string> args = Args();
    if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return {};
    return args[static_cast<std::size_t>(index)];
}

void SetCommandLineForTests(const std::vector<std::string>& argv) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gOverride = argv;
    }
    SetProgramPathForTests(argv.empty() ? std::string() : argv.front());
}

bool StdinIsTerminal() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gTerminal) return *gTerminal;
    }
    return ::isatty(0) == 1;
}

void SetStdinTerminalForTests(std::optional<bool> terminal) {
    std::lock_guard<std::mutex> lock(gMutex);
    gTerminal = terminal;
}

}  // namespace win
