#pragma once
// A pseudo-terminal for the terminal way's tests: the forms are shown on its slave
// side; a script on another thread reads what they draw from the master side and
// types keys when the expected text has appeared.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ptytest {

class TPty {
  public:
    explicit TPty(int columns = 100, int rows = 40) {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
        const char* name = ptsname(Master);
        if (!name) return;
        Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        Resize(columns, rows);
    }
    ~TPty() {
        StopReading();
        if (Slave >= 0) close(Slave);
        if (Master >= 0) close(Master);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    bool Ok() const { return Master >= 0 && Slave >= 0; }

    void Resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(Master, TIOCSWINSZ, &ws);
    }

    // Collects what the slave side writes, on a thread of its own (the forms' writes
    // would block once the pseudo-terminal's buffer is full).
    void StartReading() {
        FStop = false;
        FReader = std::thread([this] {
            char buf[4096];
            while (!FStop) {
                pollfd p{Master, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = read(Master, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> lock(FMutex);
                FOut.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    void StopReading() {
        FStop = true;
        if (FReader.joinable()) FReader.join();
    }

    // What was written, with the terminal's own CR before each LF taken out again.
    std::string Output() const {
        std::string out;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            out = FOut;
        }
        std::string clean;
        clean.reserve(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            if (!(out[i] == '\r' && i + 2 < out.size() && out[i + 1] == '\r' && out[i + 2] == '\n'))
                clean += out[i];
        return clean;
    }
    std::size_t Mark() const { return Output().size(); }

    // Waits until text appears in the output after the mark.
    bool WaitFor(const std::string& text, std::size_t mark, int timeoutMs = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = Output();
            if (out.size() > mark && out.find(text, mark) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void Send(const std::string& keys) const {
        std::size_t done = 0;
        while (done < keys.size()) {
            const ssize_t n = write(Master, keys.data() + done, keys.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // The screen last drawn whole (after the last clear), or all output.
    static std::string LastScreen(const std::string& out) {
        const std::size_t at = out.rfind("\x1b[2J");
        return at == std::string::npos ? out : out.substr(at + 4);
    }

    int Master = -1;
    int Slave = -1;

  private:
    std::thread FReader;
    std::atomic<bool> FStop{false};
    mutable std::mutex FMutex;
    std::string FOut;
};

// The number the screen gives the line holding text ("  7 [ ] Tick me" -> "7"); ""
// when no numbered line holds it.
inline std::string NumberOf(const std::string& screen, const std::string& text) {
    std::size_t start = 0;
    while (start < screen.size()) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        const std::string line = screen.substr(start, end - start);
        start = end + 1;
        if (line.find(text) == std::string::npos) continue;
        std::size_t i = line.find_first_not_of(' ');
        if (i == std::string::npos) continue;
        std::size_t j = i;
        while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
        if (j > i) return line.substr(i, j - i);
    }
    return {};
}

// One step of a script: wait for text to be drawn, then type keys, in which "{text}"
// stands for the number of the line that holds text on the screen drawn last.
struct TStep {
    std::string WaitFor;
    std::string Keys;
};

inline std::string Expand(const std::string& keys, const std::string& screen, std::string& error) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != '{') {
            out += keys[i];
            continue;
        }
        const std::size_t close = keys.find('}', i);
        const std::string label = keys.substr(i + 1, close - i - 1);
        const std::string number = NumberOf(screen, label);
        if (number.empty()) error = "no numbered line holds \"" + label + "\"";
        out += number;
        i = close;
    }
    return out;
}

// Runs the steps on a thread; Join gives "" or what went wrong. A step that times out
// hangs up the terminal, so the dialogs get their cancel answer instead of waiting.
class TScript {
  public:
    TScript(TPty& pty, std::vector<TStep> steps) : FPty(pty), FSteps(std::move(steps)) {
        FMark = pty.Mark();
        FThread = std::thread([this] { Run(); });
    }
    ~TScript() { Join(); }
    std::string Join() {
        if (FThread.joinable()) FThread.join();
        return FError;
    }

  private:
    void Run() {
        std::size_t mark = FMark;
        for (const TStep& step : FSteps) {
            if (!step.WaitFor.empty() && !FPty.WaitFor(step.WaitFor, mark)) {
                FError = "\"" + step.WaitFor +
                         "\" was never drawn; the output ends with: " + FPty.Output().substr(mark);
                FPty.Send("\x1b");
                return;
            }
            std::string error;
            const std::string out = FPty.Output();
            const std::string keys = Expand(step.Keys, TPty::LastScreen(out.substr(mark)), error);
            if (!error.empty()) {
                FError = error + " in: " + TPty::LastScreen(out.substr(mark));
                return;
            }
            mark = FPty.Mark();
            FPty.Send(keys);
        }
    }

    TPty& FPty;
    std::vector<TStep> FSteps;
    std::size_t FMark = 0;
    std::thread FThread;
    std::string FError;
};

}  // namespace ptytest
