#include "platform/vcl/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace vcl {

namespace {

// The terminals in raw mode and their settings from before, reachable from signal
// handlers and exit hooks (so plain data only).
constexpr int SlotCount = 4;
struct TSavedTerminal {
    volatile sig_atomic_t Used = 0;
    int Fd = -1;
    termios Saved{};
};
TSavedTerminal gSlots[SlotCount];
int gRawTerminals = 0;

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gOldActions[3];
struct sigaction gOldWinch;
bool gHandlersInstalled = false;
int gResizePipe[2] = {-1, -1};
std::terminate_handler gOldTerminate = nullptr;

void RestoreAll() {
    for (TSavedTerminal& s : gSlots)
        if (s.Used) tcsetattr(s.Fd, TCSANOW, &s.Saved);
}

extern "C" void OnEndingSignal(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    for (std::size_t i = 0; i < 3; ++i) {
        if (EndingSignals[i] != sig) continue;
        const struct sigaction& old = gOldActions[i];
        if (old.sa_flags & SA_SIGINFO) {
            if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
        } else if (old.sa_handler == SIG_DFL) {
            // The process ends: the terminal gets its settings back first.
            RestoreAll();
            signal(sig, SIG_DFL);
            raise(sig);
        } else if (old.sa_handler != SIG_IGN && old.sa_handler) {
            old.sa_handler(sig);
        }
    }
    errno = saved;
}

extern "C" void OnWinch(int) {
    const int saved = errno;
    if (gResizePipe[1] >= 0) {
        const char c = 1;
        const ssize_t n = write(gResizePipe[1], &c, 1);
        (void)n;  // a full pipe already says "resized"
    }
    errno = saved;
}

void AtExit() {
    RestoreAll();
}

[[noreturn]] void OnTerminate() {
    RestoreAll();
    if (gOldTerminate) gOldTerminate();
    std::abort();
}

void EnsureResizePipe() {
    if (gResizePipe[0] >= 0) return;
    if (pipe2(gResizePipe, O_CLOEXEC | O_NONBLOCK) != 0) gResizePipe[0] = gResizePipe[1] = -1;
}

void InstallHandlers() {
    if (gHandlersInstalled) return;
    static bool hooks = false;
    if (!hooks) {
        hooks = true;
        std::atexit(AtExit);
        gOldTerminate = std::set_terminate(OnTerminate);
    }
    EnsureResizePipe();
    struct sigaction sa {};
    sa.sa_sigaction = OnEndingSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < 3; ++i) sigaction(EndingSignals[i], &sa, &gOldActions[i]);
    struct sigaction winch {};
    winch.sa_handler = OnWinch;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, &gOldWinch);
    gHandlersInstalled = true;
}

// Puts back what was there, unless someone replaced ours meanwhile.
void RemoveHandlers() {
    if (!gHandlersInstalled) return;
    for (std::size_t i = 0; i < 3; ++i) {
        struct sigaction now {};
        sigaction(EndingSignals[i], nullptr, &now);
        if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnEndingSignal)
            sigaction(EndingSignals[i], &gOldActions[i], nullptr);
    }
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    if (now.sa_handler == OnWinch) sigaction(SIGWINCH, &gOldWinch, nullptr);
    gHandlersInstalled = false;
}

}  // namespace

TTerminal::TTerminal(int inFd, int outFd) : FIn(inFd), FOut(outFd) {}

TTerminal::~TTerminal() {
    if (FRawCount > 0) {
        FRawCount = 1;
        LeaveRaw();
    }
}

bool TTerminal::IsTerminal() const {
    return isatty(FIn) == 1 && isatty(FOut) == 1;
}

void TTerminal::EnterRaw() {
    if (FRawCount++ > 0) return;
    termios saved{};
    if (tcgetattr(FIn, &saved) != 0) return;  // no terminal: nothing to restore either
    int slot = -1;
    for (int i = 0; i < SlotCount; ++i)
        if (!gSlots[i].Used) {
            slot = i;
            break;
        }
    if (slot < 0) return;
    InstallHandlers();
    gSlots[slot].Fd = FIn;
    gSlots[slot].Saved = saved;
    gSlots[slot].Used = 1;
    FSlot = slot;
    ++gRawTerminals;
    termios raw = saved;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(FIn, TCSANOW, &raw);
}

void TTerminal::LeaveRaw() {
    if (FRawCount == 0 || --FRawCount > 0) return;
    if (FSlot < 0) return;
    tcsetattr(FIn, TCSANOW, &gSlots[FSlot].Saved);
    gSlots[FSlot].Used = 0;
    FSlot = -1;
    if (--gRawTerminals == 0) RemoveHandlers();
}

bool TTerminal::Write(std::string_view text) {
    while (!text.empty() && !FGone) {
        const ssize_t n = ::write(FOut, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{FOut, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        FGone = true;
    }
    return !FGone;
}

ssize_t TTerminal::ReadAvailable(char* buffer, std::size_t size) {
    if (FGone) return -1;
    pollfd p{FIn, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready <= 0) return 0;
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) FGone = true;
        return FGone ? -1 : 0;
    }
    for (;;) {
        const ssize_t n = ::read(FIn, buffer, size);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        // Readable yet nothing (or an error): the terminal hung up.
        FGone = true;
        return -1;
    }
}

int TTerminal::Columns() const {
    winsize ws{};
    if (ioctl(FOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col < 20 ? 20 : ws.ws_col;
    return 80;
}

int TTerminal::ResizeFd() {
    EnsureResizePipe();
    return gResizePipe[0];
}

void TTerminal::DrainResize() {
    if (gResizePipe[0] < 0) return;
    char buf[64];
    while (read(gResizePipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace vcl
